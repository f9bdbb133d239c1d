#pragma once

#include "DesktopEntryExec.h"
#include "KLVAppIndexServiceItem.h"

#include <QString>
#include <QStringList>

#include <optional>

// Starting indexed applications and services on files, through the desktop
// entries' Exec lines (never a shell) and DesktopServices.
namespace ApplicationLaunch {

// What opens files with the application an entry file describes; nothing when
// the file is unreadable, not an application or has no Exec line.
std::optional<DesktopEntryAction> applicationAction(const QString &entryPath);
// The desktop action a service stands for: the action named by its message in
// the entry file named by its portName.
std::optional<DesktopEntryAction> serviceAction(const KLVAppIndexServiceItem &service);

// Opens the files with the application; false when it could not be started.
bool openWithApplication(const QString &entryPath, const QStringList &paths);
// Runs the service on the files; false when it could not be started.
bool performService(const KLVAppIndexServiceItem &service, const QStringList &paths);

} // namespace ApplicationLaunch
