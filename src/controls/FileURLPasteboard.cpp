/*
 * Reads local file paths out of clipboard or drag data that carries the uri-list type, keeping
 * their order.
 */
#include "FileURLPasteboard.h"

#include "LocalNames.h"

#include <QMimeData>
#include <QUrl>

const QString &fileURLPasteboardType()
{
    static const QString type = QStringLiteral("text/uri-list");
    return type;
}

QStringList filePathsFromMimeData(const QMimeData *data)
{
    QStringList paths;
    // Null data, or data without that type, gives an empty list.
    if (!data || !data->hasFormat(fileURLPasteboardType()))
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths << LocalNames::fromFileUrl(url);
    }
    return paths;
}
