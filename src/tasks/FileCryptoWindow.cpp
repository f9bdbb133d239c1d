/*
 * Implements what the encrypt and decrypt windows share. The window controller makes its content
 * view on the first showWindow and passes the close keys on to it. The view wires Confirm, Cancel
 * and Return, checks the typed password and runs one batch job under a progress sheet that cannot
 * be cancelled. runJob sets m_jobRunning, and closeByKeys reads it to keep the window open until
 * jobFinished clears it and reports the outcome through alerts and usage events. Subclasses supply
 * onConfirmClicked and makeContent.
 */
#include "FileCryptoWindow.h"

#include "KLVAlerts.h"
#include "KLVProgressViewController.h"
#include "PendingWork.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {

// How long the window stays after the success alert.
constexpr int closeDelayMs = 500;

} // namespace

FileCryptoViewController::FileCryptoViewController(const QStringList &files, QWidget *parent)
    : KLVViewController(parent)
    , files(files)
{
}

void FileCryptoViewController::onCancelClicked()
{
    sendEvent(QStringLiteral("cancel clicked"));
    closeWindow();
}

void FileCryptoViewController::cancelOperation()
{
    sendEvent(QStringLiteral("canceled"));
    closeWindow();
}

// The label gets the bare file names joined by commas, and the tooltip gets the full paths, one
// per line. Before the label has been laid out its width is 0, so 420 pixels is used as the
// eliding width.
void FileCryptoViewController::showFiles(QLabel *label) const
{
    QStringList names;
    for (const QString &path : files)
        names << QFileInfo(path).fileName();
    const QString text = names.join(QStringLiteral(", "));
    label->setToolTip(files.join(QLatin1Char('\n')));
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width() > 0 ? label->width() : 420));
}

void FileCryptoViewController::connectConfirm(QAbstractButton *confirm, QAbstractButton *cancel,
                                              const QList<QLineEdit *> &fields)
{
    connect(confirm, &QAbstractButton::clicked, this, &FileCryptoViewController::onConfirmClicked);
    connect(cancel, &QAbstractButton::clicked, this, &FileCryptoViewController::onCancelClicked);
    for (QLineEdit *field : fields)
        connect(field, &QLineEdit::returnPressed, this, &FileCryptoViewController::onConfirmClicked);
}

std::optional<QString> FileCryptoViewController::typedPassword(const QLineEdit *field) const
{
    // Taken as typed: spaces at either end belong to the password.
    const QString password = field->text();
    if (password.isEmpty()) {
        KLVUtils::alert(this, tr("Please enter the password!"));
        return std::nullopt;
    }
    return password;
}

void FileCryptoViewController::runJob(const StartJob &start, const JobTexts &texts)
{
    // The sheet is parented to this view and offers no Cancel, so only the job's own report ends
    // it.
    auto *sheet = new KLVProgressViewController(this);
    sheet->setCancelable(false);
    // A file half converted is never left behind: the program waits for the
    // job before it quits.
    m_jobRunning = true;
    // The finish handler holds a PendingWork token until it runs. The guard skips jobFinished when
    // this view was destroyed while the job ran.
    start(sheet->beginJob(),
          [this, guard = QPointer<FileCryptoViewController>(this), texts,
           pending = PendingWork::begin()](const KLVBatchCrypto::Result &result) {
              if (guard)
                  jobFinished(result, texts);
          });
    sheet->presentAsSheet(this);
}

void FileCryptoViewController::jobFinished(const KLVBatchCrypto::Result &result, const JobTexts &texts)
{
    // Cleared before anything else, so the close keys work again whichever way the job ended.
    m_jobRunning = false;
    // On a failure the window stays open with what was typed. Only the reason goes to the usage
    // event; the message goes to the alert.
    if (const std::optional<KLVBatchCrypto::Failure> &failure = result.failure) {
        // The reason names no file: file names never reach the usage report.
        sendEvent(texts.failureEvent, {{QStringLiteral("err"), failure->reason}});
        KLVUtils::alertInformative(this, texts.failedMessage, failure->message);
        return;
    }
    sendEvent(texts.successEvent);
    // leftOut lists the hidden files the job did not convert. They are named in the alert's
    // informative text.
    if (result.leftOut.isEmpty())
        KLVUtils::alert(this, texts.completeMessage);
    else
        KLVUtils::alertInformative(
            this, texts.completeMessage,
            tr("Hidden files were left out:\n%1").arg(result.leftOut.join(QStringLiteral(", "))));
    // The timer is tied to this view, so it does not fire if the view is destroyed within the 500
    // ms.
    QTimer::singleShot(closeDelayMs, this, &FileCryptoViewController::closeWindow);
}

void FileCryptoViewController::sendEvent(const QString &action, const KLVAnalytics::Parameters &parameters) const
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString(), parameters);
}

KLVBatchCrypto::Environment FileCryptoViewController::jobEnvironment() const
{
    KLVBatchCrypto::Environment environment;
    environment.context = this;
    return environment;
}

void FileCryptoViewController::closeWindow()
{
    // Closes the top-level window only when this view sits inside one; a view that is its own
    // window is left open.
    if (QWidget *shown = window(); shown && shown != this)
        shown->close();
}

FileCryptoWindowController::FileCryptoWindowController(const QString &title, QWidget *parent)
    : KLVWindowController(parent)
{
    setWindowTitle(title);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    addCloseKeys();
}

void FileCryptoWindowController::closeByKeys()
{
    // The batch job cannot stop halfway: the window stays until it reports.
    if (m_content && !m_content->jobRunning())
        m_content->cancelOperation();
}

void FileCryptoWindowController::showWindow()
{
    // The content is made on the first show, after files has been set. m_content is a QPointer, so
    // content that was destroyed is made again on the next show.
    if (!m_content) {
        m_content = makeContent();
        setCentralWidget(m_content);
    }
    KLVWindowController::showWindow();
}
