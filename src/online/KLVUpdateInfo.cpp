/*
 * Decodes the update reply's JSON in two layers. decode needs an object with an integer "rc" and
 * an object "d". decodeInfo needs six typed keys in "d", plus "sha256" and "size" with the right
 * types when they are present. The newer-build test compares against runningBuildNumber, which
 * parses the application's build text.
 */
#include "KLVUpdateInfo.h"

#include "JsonFields.h"
#include "KLVSysConf.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

std::optional<KLVUpdateInfo> decodeInfo(const QJsonObject &object)
{
    using namespace JsonFields;
    const auto version = text(object, QStringLiteral("v"));
    const auto build = integer(object, QStringLiteral("b"));
    const auto message = text(object, QStringLiteral("msg"));
    const auto canIgnore = boolean(object, QStringLiteral("cign"));
    const auto format = text(object, QStringLiteral("fmt"));
    const auto url = text(object, QStringLiteral("url"));
    if (!version || !build || !message || !canIgnore || !format || !url)
        return std::nullopt;
    // The two optional fields start empty and are filled only by the checks below.
    KLVUpdateInfo info {*version, *build, *message, *canIgnore, *format, *url, std::nullopt, std::nullopt};

    // Optional, but when given they must be right: a wrong type fails the reply.
    const QString sha256Key = QStringLiteral("sha256");
    const QString sizeKey = QStringLiteral("size");
    if (!isAbsent(object, sha256Key)) {
        info.sha256 = text(object, sha256Key);
        if (!info.sha256)
            return std::nullopt;
    }
    if (!isAbsent(object, sizeKey)) {
        info.size = integer(object, sizeKey);
        if (!info.size)
            return std::nullopt;
    }
    return info;
}

} // namespace

bool KLVUpdateInfo::isVerifiable() const
{
    // The anchors make the pattern cover the whole string, so it must be exactly 64 hex digits;
    // the static compiles it once.
    static const QRegularExpression hexDigest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    // A size of 0 or less also makes the info unverifiable, even with a good digest.
    return sha256 && hexDigest.match(*sha256).hasMatch() && size && *size > 0;
}

bool KLVUpdateInfo::isNewVersion() const
{
    return isNewVersion(runningBuildNumber());
}

bool KLVUpdateInfo::isNewVersion(qint64 runningBuild) const
{
    // The comparison is strict, so an equal build is not new. When the running build text does not
    // parse, the running build is 0 and any positive buildVersion counts as new.
    return runningBuild < buildVersion;
}

std::optional<KLVUpdateResponse> KLVUpdateResponse::decode(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto resultCode = JsonFields::integer(object, QStringLiteral("rc"));
    const QJsonValue data = object.value(QStringLiteral("d"));
    if (!resultCode || !data.isObject())
        return std::nullopt;
    const std::optional<KLVUpdateInfo> info = decodeInfo(data.toObject());
    if (!info)
        return std::nullopt;
    // A nonzero result code still decodes; the caller decides what it means.
    return KLVUpdateResponse {*resultCode, *info};
}

qint64 buildNumberFromText(const QString &build)
{
    bool ok = false;
    const qint64 number = build.toLongLong(&ok, 10);
    // Example: "12a" or an empty text sets ok to false and yields 0.
    return ok ? number : 0;
}

qint64 runningBuildNumber()
{
    return buildNumberFromText(KLVSysConf::shared().appBuild());
}
