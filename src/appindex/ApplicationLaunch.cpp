/*
 * Turns a desktop entry file, or one of its "Desktop Action" groups, into a DesktopEntryAction and
 * passes it with the paths to KLVUtils::performServiceOnFiles. applicationAction reads the main
 * group and accepts only Type=Application. serviceAction reads the action group named by the
 * service's message, in the file named by its portName. Both build the action through actionOf,
 * which takes Exec, Name and Icon from the chosen group but always takes Path and Terminal from
 * the main group.
 */
#include "ApplicationLaunch.h"

#include "DesktopActions.h"
#include "DesktopEntryFile.h"
#include "KLVAppManager.h"

namespace ApplicationLaunch {

namespace {

const QString entryGroup = QStringLiteral("Desktop Entry");

// Nothing comes back for an unread entry or an absent or empty Exec. Name is the localized name
// when a preferred language exists and the group has one; otherwise it is the plain name, or
// empty.
std::optional<DesktopEntryAction> actionOf(const std::optional<DesktopEntryFile> &entry, const QString &entryPath,
                                           const QString &group)
{
    if (!entry)
        return std::nullopt;
    const std::optional<QString> exec = entry->rawValue(group, QStringLiteral("Exec"));
    if (!exec || exec->isEmpty())
        return std::nullopt;
    DesktopEntryAction action;
    action.exec = *exec;
    action.name = entry->string(group, QStringLiteral("Name")).value_or(QString());
    if (const std::optional<QString> language = KLVAppManager::preferredLanguage())
        action.name = entry->localizedString(group, QStringLiteral("Name"), *language).value_or(action.name);
    action.workingDirectory = entry->string(entryGroup, QStringLiteral("Path")).value_or(QString());
    // The group's own Icon wins; an action group without one falls back to the main entry's Icon,
    // so an action shows its application's icon.
    action.icon = entry->string(group, QStringLiteral("Icon"))
                      .value_or(entry->string(entryGroup, QStringLiteral("Icon")).value_or(QString()));
    action.entryFilePath = entryPath;
    // Only the exact raw text "true" turns the terminal on; any other value, or none, leaves it
    // off.
    action.terminal = entry->rawValue(entryGroup, QStringLiteral("Terminal")) == QStringLiteral("true");
    return action;
}

} // namespace

std::optional<DesktopEntryAction> applicationAction(const QString &entryPath)
{
    const std::optional<DesktopEntryFile> entry = DesktopEntryFile::read(entryPath);
    if (!entry || entry->rawValue(entryGroup, QStringLiteral("Type")) != QStringLiteral("Application"))
        return std::nullopt;
    return actionOf(entry, entryPath, entryGroup);
}

std::optional<DesktopEntryAction> serviceAction(const KLVAppIndexServiceItem &service)
{
    // Without both a portName and a message there is no entry file or action group to read, so
    // nothing is started.
    if (!service.portName || !service.message)
        return std::nullopt;
    return actionOf(DesktopEntryFile::read(*service.portName), *service.portName,
                    QStringLiteral("Desktop Action ") + *service.message);
}

bool openWithApplication(const QString &entryPath, const QStringList &paths)
{
    const std::optional<DesktopEntryAction> action = applicationAction(entryPath);
    // When the entry yields no action, nothing is launched and false comes back.
    return action && KLVUtils::performServiceOnFiles(*action, paths);
}

bool performService(const KLVAppIndexServiceItem &service, const QStringList &paths)
{
    const std::optional<DesktopEntryAction> action = serviceAction(service);
    return action && KLVUtils::performServiceOnFiles(*action, paths);
}

} // namespace ApplicationLaunch
