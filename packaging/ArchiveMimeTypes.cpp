// Build tool: copies a template, replacing @ARCHIVE_MIME_TYPES@ with the MIME
// types of the files the program opens as archives, each followed by ';'. The
// list starts from the program's own type table, so the desktop entry and the
// file-manager actions offer what the open panel accepts, and the MIME
// database adds what desktops look up instead: the aliases of those types,
// and the types derived from them that wrap an archive ("*.tar.xz" is an xz
// file holding a tar).
//
//   pelkor_archive_mime_types TEMPLATE OUTPUT

#include "KLVFileTypeManager.h"
#include "TypeIdentifiers.h"

#include <QFile>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace {

// In the order of the type table, extensions first; types the MIME database
// does not know are left out.
QStringList tableMimeTypes()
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

// Whether the type is a compressed form of a type in `read`: one of its name
// patterns, less its last extension, names a file of such a type ("*.tar.xz"
// less ".xz" is a tar). Documents that are zip files inside (".docx", ".odt")
// or compressed (".pdf.gz") are not archives to the person and stay out.
bool wrapsArchive(const QMimeType &type, const QStringList &read)
{
    const QMimeDatabase database;
    for (const QString &pattern : type.globPatterns()) {
        const qsizetype lastDot = pattern.lastIndexOf(u'.');
        if (!pattern.startsWith(QLatin1String("*.")) || lastDot <= 1)
            continue;
        const QString inner = QStringLiteral("file") + pattern.mid(1, lastDot - 1);
        const QMimeType innerType = database.mimeTypeForFile(inner, QMimeDatabase::MatchExtension);
        if (std::any_of(read.cbegin(), read.cend(), [&](const QString &name) { return innerType.inherits(name); }))
            return true;
    }
    return false;
}

// The table's types, then the derived ones and the aliases, each in name
// order: every file made from the list gets the same list.
QStringList archiveMimeTypes()
{
    const QStringList read = tableMimeTypes();
    const QMimeDatabase database;
    QStringList derived;
    for (const QMimeType &type : database.allMimeTypes()) {
        const bool fromRead = !read.contains(type.name())
            && std::any_of(read.cbegin(), read.cend(), [&](const QString &name) { return type.inherits(name); });
        if (fromRead && wrapsArchive(type, read))
            derived.append(type.name());
    }
    derived.sort();
    const QStringList types = read + derived;
    // Desktop entries of other programs, and older databases, may name a
    // type by an alias; only real media types are named ("zz-application/…"
    // aliases are not).
    QStringList aliases;
    for (const QString &name : types) {
        const QString mediaType = name.section(u'/', 0, 0) + u'/';
        for (const QString &alias : database.mimeTypeForName(name).aliases())
            if (alias.startsWith(mediaType) && !types.contains(alias) && !aliases.contains(alias))
                aliases.append(alias);
    }
    aliases.sort();
    return types + aliases;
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
