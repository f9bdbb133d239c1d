/*
 * Desktop actions built on DesktopServices::current(): opening and revealing files, running a
 * desktop entry's action, and writing mails through the mail program. Every launch goes through
 * startDetached with an explicit argument list, so no text is parsed by a shell. Feedback mails
 * need a non-empty feedbackAddress() and return silently otherwise. The anonymous helpers build
 * the attachment arguments, the version footer and the percent-encoded mailto fields.
 */
#include "DesktopActions.h"

#include "DesktopServices.h"
#include "KLVAlerts.h"
#include "KLVConf.h"
#include "KLVSysConf.h"
#include "PathHelpers.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QUrl>

namespace KLVUtils {

namespace {

// Passed as a bare name, so it is looked up in PATH at each launch, the same lookup canMailFiles
// makes beforehand.
const QString mailProgram = QStringLiteral("xdg-email");

// Translations are looked up under the "KLVUtils" context.
QString localized(const char *text)
{
    return QCoreApplication::translate("KLVUtils", text);
}

// Each file gets its own flag: {"a", "b"} becomes --attach a --attach b, and no files give an
// empty list.
QStringList attachmentArguments(const QStringList &files)
{
    QStringList arguments;
    for (const QString &file : files)
        arguments << QStringLiteral("--attach") << file;
    return arguments;
}

// Starts with two blank lines so the versions stand apart from any text before them.
QString versionFooter()
{
    KLVSysConf &facts = KLVSysConf::shared();
    return QStringLiteral("\n\nPelkor ") + facts.formattedAppVersion() + QStringLiteral(", Linux ")
        + facts.formattedSystemVersion();
}

// Encodes every reserved character, "&", "=" and "?" included, so the subject
// and the body cannot end early or add fields of their own.
QString queryValue(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

bool canMailFiles()
{
    return !QStandardPaths::findExecutable(mailProgram).isEmpty();
}

void mailFiles(const QStringList &files)
{
    DesktopServices::current().startDetached(
        mailProgram, QStringList {QStringLiteral("--utf8")} + attachmentArguments(files), QString());
}

QString feedbackAddress()
{
    return QStringLiteral(PELKOR_FEEDBACK_ADDRESS);
}

void openFile(const QObject *owner, const QStringList &paths)
{
    DesktopServices &desktop = DesktopServices::current();
    for (const QString &path : paths) {
        // Both checks must pass: a file with no associated application is never handed to openUrl,
        // and a failed open alerts as well.
        if (desktop.hasApplicationFor(path) && desktop.openUrl(QUrl::fromLocalFile(path)))
            continue;
        alertInformative(owner, localized("Open failed!"), localized("Can't open this type of file."));
    }
}

void revealExtracted(const QString &path)
{
    // The setting gates both branches; when it is off, nothing is opened or shown.
    if (!KLVConf::settings_open_after_extracted.value())
        return;
    DesktopServices &desktop = DesktopServices::current();
    if (typeIdentifierOfFile(path) == QStringLiteral("public.folder"))
        desktop.openUrl(QUrl::fromLocalFile(path));
    else
        desktop.showItemsInFileManager({path});
}

bool performServiceOnFiles(const DesktopEntryAction &service, const QStringList &paths)
{
    if (paths.isEmpty())
        return false;
    const std::optional<QList<CommandLine>> commands = expandExecLine(service, paths);
    if (!commands)
        return false;
    // Only a terminal action needs a launcher; otherwise the prefix is empty and the command runs
    // as expanded.
    const std::optional<QStringList> terminal = service.terminal ? terminalLauncher() : QStringList();
    if (!terminal)
        return false;
    bool started = true;
    for (const CommandLine &command : *commands) {
        const CommandLine run = *terminal + command;
        // startDetached comes first in the && so every command is attempted even after one fails;
        // the result is false if any failed.
        started = DesktopServices::current().startDetached(run.constFirst(), run.mid(1), service.workingDirectory)
            && started;
    }
    return started;
}

std::optional<QStringList> terminalLauncher()
{
    DesktopServices &desktop = DesktopServices::current();
    if (const QString launcher = desktop.findProgram(QStringLiteral("xdg-terminal-exec")); !launcher.isEmpty())
        return QStringList {launcher};
    if (const QString emulator = desktop.findProgram(QStringLiteral("x-terminal-emulator")); !emulator.isEmpty())
        return QStringList {emulator, QStringLiteral("-e")};
    return std::nullopt;
}

void sendFeedback(const QString &subject, const QString &body)
{
    const QString address = feedbackAddress();
    if (address.isEmpty())
        return;
    // The address keeps its "@" literal while every other reserved character is encoded; the
    // footer joins the body before encoding.
    const QString url = QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(address, "@"))
        + QStringLiteral("?subject=") + queryValue(subject) + QStringLiteral("&body=")
        + queryValue(body + versionFooter());
    DesktopServices::current().startDetached(mailProgram, {QStringLiteral("--utf8"), url}, QString());
}

void composeFeedbackMail(const QString &subject, const QStringList &files)
{
    const QString address = feedbackAddress();
    if (address.isEmpty())
        return;
    QStringList arguments {QStringLiteral("--utf8"), QStringLiteral("--subject"), subject, QStringLiteral("--body"),
                           versionFooter()};
    // The address goes last, after the options, as the recipient; the body holds only the version
    // footer.
    arguments << attachmentArguments(files) << address;
    DesktopServices::current().startDetached(mailProgram, arguments, QString());
}

} // namespace KLVUtils
