/*
 * Builds the Share menu entries for a set of local files. Each entry has a translated title, a
 * theme icon and the function that performs it. Copy puts the files on the clipboard as local-file
 * URLs, and Email hands the paths to the desktop mail helper.
 */
#include "SharingService.h"

#include "DesktopActions.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("SharingService", text);
}

void copyFiles(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    // The clipboard takes ownership of this QMimeData, so it is not deleted here.
    auto *data = new QMimeData;
    data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data);
}

} // namespace

QList<SharingService> SharingService::servicesForItems(const QStringList &paths)
{
    QList<SharingService> services;
    // With no files the menu offers nothing, not even Copy.
    if (paths.isEmpty())
        return services;
    services << SharingService {localized("Copy"), QIcon::fromTheme(QStringLiteral("edit-copy")), copyFiles};
    if (KLVUtils::canMailFiles())
        services << SharingService {localized("Email…"), QIcon::fromTheme(QStringLiteral("mail-message-new")),
                                    KLVUtils::mailFiles};
    return services;
}
