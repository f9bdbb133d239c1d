/*
 * Describes one service and decides whether it takes a file selection; it also gives the service's
 * menu title and its JSON round trip. accepts reads requiredContext and sendTypes to learn whether
 * the service takes file paths. fromJson mirrors toJson's keys and refuses the item when a
 * required key is missing or a value has the wrong type.
 */
#include "KLVAppIndexServiceItem.h"

#include "IndexJson.h"
#include "TypeConformance.h"

namespace {

QString lastPiece(const QString &path)
{
    // Empty pieces are skipped, so "Viewer/Open/" gives "Open", while "" or "/" gives an empty
    // string.
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.constLast();
}

} // namespace

KLVAppIndexServiceItem::KLVAppIndexServiceItem(QString id, std::optional<QString> keyEquivalent,
                                               std::optional<QString> localName, std::optional<QString> message,
                                               std::optional<QString> portName)
    : id(std::move(id))
    , keyEquivalent(std::move(keyEquivalent))
    , localName(std::move(localName))
    , message(std::move(message))
    , portName(std::move(portName))
{
}

QString KLVAppIndexServiceItem::menuTitle() const
{
    // A localName whose last piece is empty, such as "/", falls back to id.
    if (localName) {
        if (const QString piece = lastPiece(*localName); !piece.isEmpty())
            return piece;
    }
    return lastPiece(id);
}

bool KLVAppIndexServiceItem::accepts(const KLVFileOpenTypes &files) const
{
    // A file without a uti is always let through. A service that both takes file paths and sends
    // filenames lets every file through. A service that does neither refuses any file that has a
    // uti. Otherwise each file's uti must conform to one of sendFileTypes. For example, sendTypes
    // ["NSFilenamesPboardType"] with an empty context and sendFileTypes ["public.image"] accepts
    // only files that typeConformsTo reports as images. An empty selection is accepted.
    const bool takesFilePaths = requiredContext.value(QStringLiteral("NSTextContent")) == QStringLiteral("FilePath");
    const bool sendsFilenames = sendTypes.contains(filenamesType);
    for (const KLVFileOpenType &file : files) {
        if (!file.uti || (takesFilePaths && sendsFilenames))
            continue;
        if ((!takesFilePaths && !sendsFilenames) || sendFileTypes.isEmpty())
            return false;
        if (std::none_of(sendFileTypes.cbegin(), sendFileTypes.cend(),
                         [&](const QString &type) { return typeConformsTo(*file.uti, type); }))
            return false;
    }
    return true;
}

QJsonObject KLVAppIndexServiceItem::toJson() const
{
    // The maps and lists are written even when empty, because fromJson requires all four keys.
    QJsonObject object {
        {QStringLiteral("id"), id},
        {QStringLiteral("kes"), IndexJson::fromTextMap(keyEquivalents)},
        {QStringLiteral("rctx"), IndexJson::fromTextMap(requiredContext)},
        {QStringLiteral("sfts"), QJsonArray::fromStringList(sendFileTypes)},
        {QStringLiteral("sts"), QJsonArray::fromStringList(sendTypes)},
    };
    IndexJson::insertOptional(object, QStringLiteral("ke"), keyEquivalent);
    IndexJson::insertOptional(object, QStringLiteral("lnm"), localName);
    IndexJson::insertOptional(object, QStringLiteral("msg"), message);
    IndexJson::insertOptional(object, QStringLiteral("pnm"), portName);
    return object;
}

std::optional<KLVAppIndexServiceItem> KLVAppIndexServiceItem::fromJson(const QJsonObject &object)
{
    using namespace IndexJson;
    const std::optional<QString> id = requiredText(object, QStringLiteral("id"));
    const std::optional<std::optional<QString>> keyEquivalent = optionalText(object, QStringLiteral("ke"));
    const std::optional<std::optional<QString>> localName = optionalText(object, QStringLiteral("lnm"));
    const std::optional<std::optional<QString>> message = optionalText(object, QStringLiteral("msg"));
    const std::optional<std::optional<QString>> portName = optionalText(object, QStringLiteral("pnm"));
    const std::optional<QMap<QString, QString>> keyEquivalents = requiredTextMap(object, QStringLiteral("kes"));
    const std::optional<QMap<QString, QString>> requiredContext = requiredTextMap(object, QStringLiteral("rctx"));
    const std::optional<QStringList> sendFileTypes = requiredTextList(object, QStringLiteral("sfts"));
    const std::optional<QStringList> sendTypes = requiredTextList(object, QStringLiteral("sts"));
    if (!id || !keyEquivalent || !localName || !message || !portName || !keyEquivalents || !requiredContext
        || !sendFileTypes || !sendTypes)
        return std::nullopt;
    // app is left empty here, since it is never stored.
    KLVAppIndexServiceItem item(*id, *keyEquivalent, *localName, *message, *portName);
    item.keyEquivalents = *keyEquivalents;
    item.requiredContext = *requiredContext;
    item.sendFileTypes = *sendFileTypes;
    item.sendTypes = *sendTypes;
    return item;
}
