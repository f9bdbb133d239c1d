/*
 * Builds the update request from the client query, sends it through OnlineServices::get, and turns
 * the reply into an alert, the update prompt or nothing. start is the entry point. When requestUrl
 * yields nothing, start returns at once and neither handler runs. Otherwise the completion lambda
 * carries the manual flag and the handlers to handleReply, which runs only while the context
 * lives.
 */
#include "KLVUpdateCheck.h"

#include "KLVAlerts.h"
#include "KLVAppUpdateController.h"
#include "KLVConf.h"
#include "OnlineServices.h"
#include "SettingsStore.h"

#include <QCoreApplication>

namespace KLVUpdateCheck {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("KLVUpdateCheck", text);
}

qint64 lastNotifiedVersionCode()
{
    const QVariant stored = SettingsStore::standard().value(KLVConf::Keys::lastNotifiedVersionCode);
    // A stored value of any other type, or no value, counts as 0, so an automatic check then
    // prompts for any newer build.
    return stored.typeId() == QMetaType::LongLong ? stored.toLongLong() : 0;
}

void handleReply(bool manual, const OnlineServices::Reply &reply, const Handlers &handlers)
{
    const std::optional<KLVUpdateResponse> response
        = reply.answered ? KLVUpdateResponse::decode(reply.body) : std::nullopt;
    if (!response || response->resultCode != 0) {
        if (manual)
            KLVUtils::alert(nullptr, tr("Network failure!"));
        return;
    }
    const KLVUpdateInfo &info = response->data;
    if (handlers.replied)
        handlers.replied(info);
    // Here `replied` has already seen the info; only the prompt and the alerts are skipped.
    if (!manual && !KLVConf::settings_auto_update.value()) {
        if (handlers.showStartWindow)
            handlers.showStartWindow();
        return;
    }
    if (info.isNewVersion()) {
        // Example: running build 100, offered 120, last notified 120. Since 120 < 120 is false,
        // the automatic check stays silent, while a manual one still prompts.
        if (manual || lastNotifiedVersionCode() < info.buildVersion)
            KLVAppUpdateController::show(info);
    } else if (manual) {
        KLVUtils::alert(nullptr, tr("You are already using the latest version!"));
    }
    if (handlers.showStartWindow)
        handlers.showStartWindow();
}

} // namespace

std::optional<QUrl> requestUrl(bool manual)
{
    QUrlQuery query = OnlineServices::clientQuery();
    query.addQueryItem(QStringLiteral("fmt"), QStringLiteral("deb"));
    if (manual)
        query.addQueryItem(QStringLiteral("force"), QStringLiteral("1"));
    return OnlineServices::serviceUrl(OnlineServices::updateServiceAddress(), QStringLiteral("/api/v1/version/latest"),
                                      query);
}

void start(bool manual, const QObject *context, Handlers handlers, std::chrono::milliseconds timeout)
{
    const std::optional<QUrl> url = requestUrl(manual);
    if (!url)
        return;
    OnlineServices::get(*url, context, timeout,
                        [manual, handlers = std::move(handlers)](const OnlineServices::Reply &reply) {
                            handleReply(manual, reply, handlers);
                        });
}

} // namespace KLVUpdateCheck
