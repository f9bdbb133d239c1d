#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// What the program asks of the desktop: opening files, folders and addresses
// with their default handlers, showing items in the file manager, and starting
// programs. The shared instance talks to the real desktop; tests install their
// own so that nothing is opened or launched.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    // Hands the address to the desktop's handler for it; false when that fails.
    virtual bool openUrl(const QUrl &url) = 0;
    // Whether the desktop has an application for the file's type.
    virtual bool hasApplicationFor(const QString &path) = 0;
    // Shows the items selected in a file-manager window.
    virtual void showItemsInFileManager(const QStringList &paths) = 0;
    // Starts the program with exactly these arguments, never through a shell,
    // and does not wait for it; false when it could not be started. It reads
    // nothing from this program and writes nothing to its output.
    virtual bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
        = 0;
    // The executable a bare program name stands for on the PATH; empty when
    // there is none.
    virtual QString findProgram(const QString &name);

    static DesktopServices &current();
    // Replaces the shared instance; nullptr brings back the real desktop.
    static void install(DesktopServices *services);

    // How the real desktop opens an address. Opening needs the display, which
    // the engine's libraries do not link, so the program sets it at start;
    // until then opening an address fails.
    using UrlOpener = bool (*)(const QUrl &url);
    static void setSystemUrlOpener(UrlOpener opener);
};
