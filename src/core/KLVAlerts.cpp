/*
 * Builds alert requests and hands them to the presenter that Presenter::current() returns. The
 * public alerts all go through runAlert, which fills in a default OK button and a default button
 * title. The failure alerts add a "Request Help" button for a single rar, zip or 7z file that
 * exists and is no larger than maximumFeedbackFileSize, and choosing that button composes a
 * feedback mail with the file attached.
 */
#include "KLVAlerts.h"

#include "DesktopActions.h"
#include "PathHelpers.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace KLVUtils {

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("KLVUtils", text);
}

bool offersRequestHelp(const QStringList &files)
{
    // Help is offered only for exactly one file.
    if (files.size() != 1)
        return false;
    const QString &file = files.constFirst();
    static const QStringList mailable {QStringLiteral("rar"), QStringLiteral("zip"), QStringLiteral("7z")};
    if (!mailable.contains(lowercasedExtension(file)))
        return false;
    const QFileInfo info(file);
    // A file that no longer exists gets no help offer, since its size could not be sent.
    return info.exists() && info.size() <= maximumFeedbackFileSize;
}

// The failure alert; "Request Help" mails the file with the given subject.
void alertFailure(const QObject *owner, const QString &message, const QString &informativeText,
                  const QString &feedbackSubject, const QStringList &files)
{
    QStringList buttons {localized("OK")};
    const bool requestHelp = offersRequestHelp(files);
    if (requestHelp)
        buttons << localized("Request Help");
    const int response = runAlert(owner, message, informativeText, Presenter::AlertStyle::critical, buttons);
    // The second button response answers to "Request Help", the title added second.
    if (requestHelp && response == Presenter::secondButtonResponse)
        composeFeedbackMail(feedbackSubject, files);
}

} // namespace

void alert(const QObject *owner, const QString &message)
{
    runAlert(owner, message, QString(), Presenter::AlertStyle::warning);
}

void alertInformative(const QObject *owner, const QString &message, const QString &informativeText)
{
    runAlert(owner, message, informativeText, Presenter::AlertStyle::warning);
}

int runAlert(const QObject *owner, const QString &message, const QString &informativeText, Presenter::AlertStyle style,
             const QStringList &buttonTitles, const QString &defaultTitle, std::optional<int> escResponse)
{
    Presenter::AlertRequest request;
    request.owner = owner;
    request.message = message;
    request.informativeText = informativeText;
    request.style = style;
    // With no titles given there is a single OK button, which is also the default.
    if (buttonTitles.isEmpty()) {
        request.buttonTitles = QStringList {localized("OK")};
        request.defaultTitle = request.buttonTitles.constFirst();
    } else {
        request.buttonTitles = buttonTitles;
        // An empty default title falls back to the first given title.
        request.defaultTitle = defaultTitle.isEmpty() ? buttonTitles.constFirst() : defaultTitle;
    }
    request.escapeResponse = escResponse;
    return Presenter::current().runAlert(request);
}

void alertCannotOpen(const QObject *owner, const QStringList &files)
{
    const QString reason = localized("Can't recognize document format");
    // The reason serves both as the alert's informative text and as the feedback mail's subject.
    alertFailure(owner, localized("Open failed!"), reason, reason, files);
}

void alertExtractFailed(const QObject *owner, const QStringList &files, const QString &reason)
{
    const QString message = localized("Extract failed!");
    QString informativeText
        = localized("The file could not be extracted properly, you can feedback this file for help.");
    if (!reason.isEmpty())
        informativeText += QStringLiteral("\n\n") + reason;
    alertFailure(owner, message, informativeText, message, files);
}

void alertLeftOut(const QObject *owner, const QStringList &paths)
{
    // The left-out paths follow the explanation, one per line.
    runAlert(owner, localized("Some items were left out."),
             localized("Sockets, named pipes and devices cannot be stored in an archive:") + u'\n' + paths.join(u'\n'),
             Presenter::AlertStyle::warning);
}

} // namespace KLVUtils
