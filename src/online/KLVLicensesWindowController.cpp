/*
 * Builds the licences window from the bundled licence resource, turning each blank line into an
 * HTML line break, and shows it as one shared window for the run.
 */
#include "KLVLicensesWindowController.h"

#include "ui_KLVLicensesWindowController.h"

#include "InformationWindows.h"

#include <QFile>
#include <QTextCursor>

KLVLicensesWindowController::KLVLicensesWindowController()
    : ui(std::make_unique<Ui::KLVLicensesWindowController>())
{
    ui->setupUi(this);
    setUpInformationWindow(this);
    QFile text(QStringLiteral(":/pelkor/licenses.html"));
    text.open(QIODevice::ReadOnly);
    QTextCursor end(ui->contentTextView->document());
    // The text goes after whatever the form already holds in the document.
    end.movePosition(QTextCursor::End);
    end.insertHtml(htmlFromLicenseText(QString::fromUtf8(text.readAll())));
    // The view starts at the top of the text rather than where the insertion ended.
    ui->contentTextView->moveCursor(QTextCursor::Start);
}

KLVLicensesWindowController::~KLVLicensesWindowController() = default;

void KLVLicensesWindowController::show()
{
    showSharedWindow(s_shared);
}

QString KLVLicensesWindowController::htmlFromLicenseText(const QString &text)
{
    QString html = text;
    // "a\n\nb" becomes "a<br/>b"; a single newline stays and counts as white space in HTML.
    return html.replace(QStringLiteral("\n\n"), QStringLiteral("<br/>"));
}
