/*
 * Runs the write check and the folder-panel flow. run answers at once when the folder passes the
 * check. Otherwise it opens a non-blocking panel whose filter and completion each capture a copy
 * of this object. finish caches the chosen folders and, when not choosable, rejects a folder that
 * is neither the requested path nor passes pathContains. It then re-checks writability and reports
 * through the callback.
 */
#include "KLVEnsureWritable.h"

#include "KLVAlerts.h"
#include "KLVSecurityScopedCache.h"
#include "LocalNames.h"
#include "PathHelpers.h"
#include "Presenter.h"
#include "VolumePaths.h"

#include <QCoreApplication>
#include <QUrl>

#include <unistd.h>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("KLVEnsureWritable", text);
}

} // namespace

// The default check asks access for write permission on the path encoded to local bytes.
KLVEnsureWritable::KLVEnsureWritable(const QString &path, bool choosable, Callback callback, WritableCheck isWritable,
                                     const QObject *owner)
    : m_path(path)
    , m_choosable(choosable)
    , m_callback(std::move(callback))
    , m_isWritable(
          isWritable
              ? std::move(isWritable)
              : [](const QString &folder) { return ::access(LocalNames::encode(folder).constData(), W_OK) == 0; })
    , m_owner(owner)
{
}

bool KLVEnsureWritable::shouldEnable(const QString &candidate) const
{
    return m_choosable || isSamePath(candidate, m_path);
}

void KLVEnsureWritable::run()
{
    if (m_isWritable(m_path)) {
        m_callback(m_path);
        return;
    }

    Presenter::OpenPanelRequest request;
    request.owner = m_owner;
    request.directory = m_path;
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.allowsMultipleSelection = false;
    if (m_choosable) {
        request.message = localized("Select target path");
        request.prompt = localized("Choose");
    } else {
        request.prompt = localized("Authorize");
    }
    // Copies of this request outlive the caller's object while the panel is open.
    request.shouldEnable = [self = *this](const QString &candidate) { return self.shouldEnable(candidate); };
    Presenter::current().beginOpenPanel(request, [self = *this](const QStringList &chosen) { self.finish(chosen); });
}

void KLVEnsureWritable::finish(const QStringList &chosen) const
{
    // An empty selection means the panel was cancelled.
    if (chosen.isEmpty()) {
        m_callback(std::nullopt);
        return;
    }
    QList<QUrl> urls;
    for (const QString &folder : chosen)
        urls << QUrl::fromLocalFile(folder);
    // Every chosen folder is added to the bookmark cache before the checks below, even one that is
    // then rejected.
    KLVSecurityScopedCache::shared().addURLs(urls);

    // Multiple selection is off, so only the first entry matters.
    const QString &folder = chosen.constFirst();
    if (!m_choosable && !isSamePath(folder, m_path) && !pathContains(folder, true, m_path)) {
        m_callback(std::nullopt);
        return;
    }
    // Choosing a folder in the panel grants nothing on this system: one that
    // still cannot be written is no target.
    if (!m_isWritable(folder)) {
        // The person is told why, and the callback still gets nothing.
        KLVUtils::alertInformative(m_owner, localized("The folder can't be written to."), folder);
        m_callback(std::nullopt);
        return;
    }
    m_callback(folder);
}
