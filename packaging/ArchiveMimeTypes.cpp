// Build tool: copies a template, replacing @ARCHIVE_MIME_TYPES@ with the MIME
// types of the files the program opens as archives, each followed by ';'. The
// list comes from the program's own type table, so the desktop entry and the
// file-manager actions offer exactly what the open panel accepts.
//
//   pelkor_archive_mime_types TEMPLATE OUTPUT

#include "KLVFileTypeManager.h"
#include "TypeIdentifiers.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace {

// In the order of the type table, extensions first; types the MIME database
// does not know are left out.
QStringList archiveMimeTypes()
{
    const KLVFileTypeManager &table = KLVFileTypeManager::shared();
    QStringList identifiers;
    for (const QString &extension : table.extensions()) {
        const QString identifier = TypeIdentifiers::identifierForExtension(extension);
        if (!TypeIdentifiers::isDynamic(identifier))
            identifiers.append(identifier);
    }
    identifiers.append(table.utis());

    QStringList types;
    for (const QString &identifier : identifiers) {
        const QString type = TypeIdentifiers::mimeTypeForIdentifier(identifier);
        if (!type.isEmpty() && !types.contains(type))
            types.append(type);
    }
    return types;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: pelkor_archive_mime_types TEMPLATE OUTPUT\n", stderr);
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QByteArray text = input.readAll();
    text.replace("@ARCHIVE_MIME_TYPES@", (archiveMimeTypes().join(u';') + u';').toUtf8());

    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly) || output.write(text) != text.size() || !output.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
