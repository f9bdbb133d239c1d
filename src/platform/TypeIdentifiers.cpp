/*
 * Maps type identifiers to MIME types and back through a fixed table whose MIME names are first
 * made canonical by this system's database, so aliases reach the same row. What the table lacks
 * falls through to the database: a MIME type stands for itself, and an extension the database does
 * not know gets a "dyn.ext." identifier. Extension lookups and descriptions are kept per key in
 * mutex-guarded memos, since the database's answers stay the same while the program runs.
 */
#include "TypeIdentifiers.h"

#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>

#include <functional>
#include <mutex>
#include <utility>

namespace {

// Identifier and MIME type, one pair per type the program tells apart. Add new
// types here.
const std::pair<const char *, const char *> identifierTable[] = {
    {"public.folder", "inode/directory"},
    {"public.symlink", "inode/symlink"},
    {"public.data", "application/octet-stream"},
    {"public.plain-text", "text/plain"},
    {"public.html", "text/html"},
    {"public.xml", "application/xml"},
    {"public.json", "application/json"},
    {"public.rtf", "text/rtf"},
    {"public.jpeg", "image/jpeg"},
    {"public.png", "image/png"},
    {"public.tiff", "image/tiff"},
    {"public.heic", "image/heic"},
    {"public.svg-image", "image/svg+xml"},
    {"com.compuserve.gif", "image/gif"},
    {"com.microsoft.bmp", "image/bmp"},
    {"org.webmproject.webp", "image/webp"},
    {"com.adobe.pdf", "application/pdf"},
    {"public.mpeg-4", "video/mp4"},
    {"public.mp3", "audio/mpeg"},
    {"public.zip-archive", "application/zip"},
    {"org.7-zip.7-zip-archive", "application/x-7z-compressed"},
    {"com.rarlab.rar-archive", "application/vnd.rar"},
    {"public.tar-archive", "application/x-tar"},
    {"org.gnu.gnu-zip-archive", "application/gzip"},
    {"public.bzip2-archive", "application/x-bzip2"},
    {"org.tukaani.xz-archive", "application/x-xz"},
};

QString canonicalMimeName(const QString &name)
{
    // mimeTypeForName resolves an alias to its canonical name; an unknown name gives an invalid
    // type and so "".
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    return type.isValid() ? type.name() : QString();
}

struct Maps
{
    QHash<QString, QString> mimeByIdentifier;
    QHash<QString, QString> identifierByMime;
};

// Built once, with the MIME names as this system's database spells them.
Maps buildMaps()
{
    Maps maps;
    for (const auto &[identifier, mimeName] : identifierTable) {
        // When this system's database does not know the type, the table's own spelling is kept so
        // the row still maps both ways.
        QString mime = canonicalMimeName(QString::fromLatin1(mimeName));
        if (mime.isEmpty())
            mime = QString::fromLatin1(mimeName);
        maps.mimeByIdentifier.insert(QString::fromLatin1(identifier), mime);
        // A later row with the same canonical MIME type would replace an earlier one in this
        // direction.
        maps.identifierByMime.insert(mime, QString::fromLatin1(identifier));
    }
    return maps;
}

const Maps &maps()
{
    // Built on first use; the language makes this initialisation happen once even with several
    // threads.
    static const Maps instance = buildMaps();
    return instance;
}

// Answers of the MIME database, which never changes while the program runs,
// kept per question: listings ask the same few questions for every entry.
class Memo
{
public:
    // The first lock only looks; compute runs unlocked, so two threads asking for the same new key
    // may both compute and the later insert replaces the earlier. Empty answers are kept too.
    QString value(const QString &key, const std::function<QString(const QString &)> &compute)
    {
        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_values.constFind(key);
            if (found != m_values.cend())
                return *found;
        }
        const QString computed = compute(key);
        const std::lock_guard lock(m_mutex);
        m_values.insert(key, computed);
        return computed;
    }

private:
    std::mutex m_mutex;
    QHash<QString, QString> m_values;
};

} // namespace

namespace TypeIdentifiers {

QString mimeTypeForIdentifier(const QString &identifier)
{
    const auto found = maps().mimeByIdentifier.constFind(identifier);
    // A known identifier answers from the table; anything else is tried as a MIME name, giving its
    // canonical form or "".
    if (found != maps().mimeByIdentifier.cend())
        return *found;
    return canonicalMimeName(identifier);
}

QString identifierForMimeType(const QString &mimeType)
{
    // Aliases are made canonical to meet the table's keys; an unknown type is kept as given and,
    // with no row, comes back unchanged.
    QString mime = canonicalMimeName(mimeType);
    if (mime.isEmpty())
        mime = mimeType;
    return maps().identifierByMime.value(mime, mime);
}

QString identifierForFile(const QString &path)
{
    // mimeTypeForFile judges by name and content; a file it cannot place gets the default type.
    return identifierForMimeType(QMimeDatabase().mimeTypeForFile(path).name());
}

QString identifierForExtension(const QString &extension)
{
    static Memo memo;
    return memo.value(extension, [](const QString &extension) {
        // A made-up file name lets the database match its name patterns on the extension alone; of
        // several candidates the first is taken.
        const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QStringLiteral("file.") + extension);
        // For an extension "qqq" the database does not know, the answer is "dyn.ext.qqq".
        if (types.isEmpty())
            return QStringLiteral("dyn.ext.") + extension;
        return identifierForMimeType(types.constFirst().name());
    });
}

bool isDynamic(const QString &identifier)
{
    return identifier.startsWith(QLatin1String("dyn."));
}

QString localizedDescription(const QString &identifier)
{
    // Answered before the memo, so dynamic identifiers never fill it.
    if (isDynamic(identifier))
        return {};
    static Memo memo;
    return memo.value(identifier, [](const QString &identifier) {
        const QMimeType type = QMimeDatabase().mimeTypeForName(mimeTypeForIdentifier(identifier));
        // The default type is plain data, so it gets "" as an unknown type does.
        if (!type.isValid() || type.isDefault())
            return QString();
        return type.comment();
    });
}

} // namespace TypeIdentifiers
