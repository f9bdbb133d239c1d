/*
 * Provides the process-wide DesktopServices: current() hands out an installed object when there is
 * one, else a system implementation built on first use. The system one opens URLs through the
 * function given to setSystemUrlOpener, asks the file manager over the session bus, and starts
 * programs detached with their standard streams on the null device. The opener and the installed
 * object are held in atomics, so setting and reading them do not race.
 */
#include "DesktopServices.h"

#include "XdgMimeApps.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

namespace {

// Null until setSystemUrlOpener is called; openUrl returns false meanwhile.
std::atomic<DesktopServices::UrlOpener> systemUrlOpener {nullptr};

class SystemDesktopServices : public DesktopServices
{
public:
    bool openUrl(const QUrl &url) override
    {
        const UrlOpener opener = systemUrlOpener.load();
        return opener && opener(url);
    }

    bool hasApplicationFor(const QString &path) override { return XdgMimeApps::hasApplicationFor(path); }

    // Asks the file manager over D-Bus; when none answers, the folder that
    // holds the first item is opened instead.
    void showItemsInFileManager(const QStringList &paths) override
    {
        if (paths.isEmpty())
            return;
        QStringList uris;
        for (const QString &path : paths)
            uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString();

        // Worked out before the call, so the same fallback serves both when no bus is connected
        // and when the asynchronous call fails.
        const QUrl parent = QUrl::fromLocalFile(QFileInfo(paths.constFirst()).absolutePath());
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openUrl(parent);
            return;
        }
        // The watcher has no parent and deletes itself once the reply arrives, whether the call
        // succeeded or not.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, watcher, parent] {
            if (watcher->isError())
                openUrl(parent);
            watcher->deleteLater();
        });
    }

    bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory) override
    {
        // A bare name is looked up in PATH here, so that the program started is
        // the one found, never something a shell would make of the text.
        const QString executable = program.contains(u'/') ? program : findProgram(program);
        if (executable.isEmpty())
            return false;
        QProcess process;
        process.setProgram(executable);
        process.setArguments(arguments);
        if (!workingDirectory.isEmpty())
            process.setWorkingDirectory(workingDirectory);
        // All three streams go to the null device, so the program started neither waits for input
        // nor writes into this program's terminal.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Reports only whether the process could be started, not how it ends.
        return process.startDetached();
    }
};

std::atomic<DesktopServices *> installedServices {nullptr};

} // namespace

QString DesktopServices::findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

DesktopServices &DesktopServices::current()
{
    // An installed object is used as it is and never deleted here; install(nullptr) brings back
    // the system implementation.
    if (DesktopServices *services = installedServices.load())
        return *services;
    static SystemDesktopServices system;
    return system;
}

void DesktopServices::install(DesktopServices *services)
{
    // Only the pointer is stored, so the object must stay alive for as long as current() can
    // return it.
    installedServices.store(services);
}

void DesktopServices::setSystemUrlOpener(UrlOpener opener)
{
    systemUrlOpener.store(opener);
}
