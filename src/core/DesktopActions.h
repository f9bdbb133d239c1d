#pragma once

#include "DesktopEntryExec.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// Opening and revealing files, running desktop services on them, and the
// feedback mails. Everything goes through DesktopServices::current(); call
// these on the main thread.
namespace KLVUtils {

// Opens each file with its default application, in order; each file that
// cannot be opened gets its own "Open failed!" alert, over the owner's window,
// and the rest go on.
void openFile(const QObject *owner, const QStringList &paths);

// After an extraction, when the person asked for it: opens the output folder,
// or shows the output file in the file manager.
void revealExtracted(const QString &path);

// Runs the desktop action on the files; false for no files, an unusable Exec
// line or a program that could not be started. A program that wants a
// terminal runs in the desktop's terminal, and is not started without one.
bool performServiceOnFiles(const DesktopEntryAction &service, const QStringList &paths);

// What starts a command in the desktop's terminal: xdg-terminal-exec where
// it is installed, otherwise the system's x-terminal-emulator with -e; the
// command's own words follow. Nothing when there is no terminal.
std::optional<QStringList> terminalLauncher();

// A mail to us with the subject and the body, the program and system versions
// appended, through the desktop's mail program.
void sendFeedback(const QString &subject, const QString &body);

// A mail to us with the files attached; nothing happens without a mail program.
void composeFeedbackMail(const QString &subject, const QStringList &files);

// Whether the desktop's mail program is there to send files.
bool canMailFiles();
// A new mail in the desktop's mail program with the files attached.
void mailFiles(const QStringList &files);

// Where feedback mails go; empty when this build sends none.
QString feedbackAddress();

} // namespace KLVUtils
