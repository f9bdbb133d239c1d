/*
 * Holds one application record: it matches a file selection, finds its icon and round-trips
 * through the cache's short-keyed JSON. toJson writes the sets as arrays and leaves out absent
 * optionals and a false terminal. fromJson reads every key with IndexJson and refuses the record
 * when any required value is missing or mistyped, or when any service fails. It then builds the
 * record through the constructor and sets localName and terminal afterwards, since the constructor
 * takes neither. canOpenAll and applicableServices check that the entry file still exists before
 * matching anything.
 */
#include "KLVAppIndexData.h"

#include "IndexJson.h"
#include "KLVConf.h"
#include "TypeConformance.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

// Duplicate strings in the stored list collapse into one.
QSet<QString> toSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// QSet has no fixed order, so the same set may be written in a different array order each time.
// Reading turns the array back into a set, so the order never matters.
QJsonArray toArray(const QSet<QString> &set)
{
    QJsonArray array;
    for (const QString &text : set)
        array.append(text);
    return array;
}

} // namespace

// Members are initialised in declaration order, so path and metaModifiedTime come last even though
// they are the first parameters. Each one moves from its own parameter, so the order does not
// change any value. localName starts absent and terminal false.
KLVAppIndexData::KLVAppIndexData(QString path, qint64 metaModifiedTime, QString filename, QString name,
                                 QString identifier, QString version, std::optional<QString> versionShort,
                                 std::optional<QString> exec, std::optional<QString> icon, QSet<QString> exts,
                                 QSet<QString> utis, QList<KLVAppIndexServiceItem> services,
                                 QStringList ubiContainerIds)
    : filename(std::move(filename))
    , name(std::move(name))
    , identifier(std::move(identifier))
    , version(std::move(version))
    , versionShort(std::move(versionShort))
    , exec(std::move(exec))
    , icon(std::move(icon))
    , exts(std::move(exts))
    , utis(std::move(utis))
    , services(std::move(services))
    , ubiContainerIds(std::move(ubiContainerIds))
    , path(std::move(path))
    , metaModifiedTime(metaModifiedTime)
{
}

QIcon KLVAppIndexData::iconImage() const
{
    // An empty Icon counts as none. An absolute path is accepted only if it renders a 16-pixel
    // pixmap. If it does not, the code goes straight to the generic icon and never tries the
    // theme, because the theme branch is the else of the absolute test.
    if (icon && !icon->isEmpty()) {
        if (QFileInfo(*icon).isAbsolute()) {
            if (const QIcon fromFile(*icon); !fromFile.pixmap(16).isNull())
                return fromFile;
        } else if (const QIcon themed = QIcon::fromTheme(*icon); !themed.isNull()) {
            return themed;
        }
    }
    return KLVConf::applicationIcon();
}

bool KLVAppIndexData::canOpen(const KLVFileOpenType &file) const
{
    // An exact extension match wins first. Otherwise a file with no uti cannot match. A file with
    // a uti matches when typeConformsTo reports it conforms to any of the declared utis.
    if (file.ext && exts.contains(*file.ext))
        return true;
    if (!file.uti)
        return false;
    return std::any_of(utis.cbegin(), utis.cend(),
                       [&](const QString &type) { return typeConformsTo(*file.uti, type); });
}

bool KLVAppIndexData::canOpenAll(const KLVFileOpenTypes &files) const
{
    // The existence check runs on every call, so an entry deleted since the last scan stops
    // matching at once. all_of over an empty selection is true.
    if (!QFileInfo::exists(path))
        return false;
    return std::all_of(files.cbegin(), files.cend(), [this](const KLVFileOpenType &file) { return canOpen(file); });
}

QList<KLVAppIndexServiceItem> KLVAppIndexData::applicableServices(const KLVFileOpenTypes &files) const
{
    QList<KLVAppIndexServiceItem> applicable;
    if (!QFileInfo::exists(path))
        return applicable;
    // Services keep their stored order, and each decides for itself through accepts.
    for (const KLVAppIndexServiceItem &service : services)
        if (service.accepts(files))
            applicable << service;
    return applicable;
}

QJsonObject KLVAppIndexData::toJson() const
{
    QJsonArray encodedServices;
    for (const KLVAppIndexServiceItem &service : services)
        encodedServices.append(service.toJson());
    // An entry is written with every required key that fromJson demands. Sets become arrays and
    // the list of container ids is written as it stands.
    QJsonObject object {
        {QStringLiteral("fnm"), filename},
        {QStringLiteral("nm"), name},
        {QStringLiteral("id"), identifier},
        {QStringLiteral("v"), version},
        {QStringLiteral("exts"), toArray(exts)},
        {QStringLiteral("utis"), toArray(utis)},
        {QStringLiteral("servs"), encodedServices},
        {QStringLiteral("ubiids"), QJsonArray::fromStringList(ubiContainerIds)},
        {QStringLiteral("path"), path},
        {QStringLiteral("mmtm"), metaModifiedTime},
    };
    IndexJson::insertOptional(object, QStringLiteral("lcnm"), localName);
    IndexJson::insertOptional(object, QStringLiteral("vs"), versionShort);
    IndexJson::insertOptional(object, QStringLiteral("exe"), exec);
    IndexJson::insertOptional(object, QStringLiteral("ico"), icon);
    // Only true is written, and fromJson reads a missing "term" as false, so both states survive
    // the round trip.
    if (terminal)
        object.insert(QStringLiteral("term"), true);
    return object;
}

std::optional<KLVAppIndexData> KLVAppIndexData::fromJson(const QJsonObject &object)
{
    using namespace IndexJson;
    const std::optional<QString> filename = requiredText(object, QStringLiteral("fnm"));
    const std::optional<QString> name = requiredText(object, QStringLiteral("nm"));
    const std::optional<std::optional<QString>> localName = optionalText(object, QStringLiteral("lcnm"));
    const std::optional<QString> identifier = requiredText(object, QStringLiteral("id"));
    const std::optional<QString> version = requiredText(object, QStringLiteral("v"));
    const std::optional<std::optional<QString>> versionShort = optionalText(object, QStringLiteral("vs"));
    const std::optional<std::optional<QString>> exec = optionalText(object, QStringLiteral("exe"));
    const std::optional<std::optional<QString>> icon = optionalText(object, QStringLiteral("ico"));
    const std::optional<QStringList> exts = requiredTextList(object, QStringLiteral("exts"));
    const std::optional<QStringList> utis = requiredTextList(object, QStringLiteral("utis"));
    const std::optional<QStringList> ubiContainerIds = requiredTextList(object, QStringLiteral("ubiids"));
    const std::optional<QString> path = requiredText(object, QStringLiteral("path"));
    const std::optional<qint64> metaModifiedTime = requiredInteger(object, QStringLiteral("mmtm"));
    const QJsonValue encodedServices = object.value(QStringLiteral("servs"));
    // Written only when true.
    const QJsonValue terminal = object.value(QStringLiteral("term"));
    // All keys are read before this single check, so any one failure refuses the record. "term"
    // may be absent or a boolean; a null or a string refuses it.
    if (!filename || !name || !localName || !identifier || !version || !versionShort || !exec || !icon || !exts || !utis
        || !ubiContainerIds || !path || !metaModifiedTime || !encodedServices.isArray()
        || !(terminal.isUndefined() || terminal.isBool()))
        return std::nullopt;

    QList<KLVAppIndexServiceItem> services;
    // An element that is not an object, or any service whose fromJson fails, refuses the whole
    // application, not just that service.
    for (const QJsonValue service : encodedServices.toArray()) {
        std::optional<KLVAppIndexServiceItem> item
            = service.isObject() ? KLVAppIndexServiceItem::fromJson(service.toObject()) : std::nullopt;
        if (!item)
            return std::nullopt;
        services << std::move(*item);
    }
    KLVAppIndexData app(*path, *metaModifiedTime, *filename, *name, *identifier, *version, *versionShort, *exec, *icon,
                        toSet(*exts), toSet(*utis), std::move(services), *ubiContainerIds);
    // The constructor takes neither localName nor terminal. toBool on an undefined value gives
    // false.
    app.localName = *localName;
    app.terminal = terminal.toBool();
    return app;
}
