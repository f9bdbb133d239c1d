#pragma once

#include "KLVAnalytics.h"
#include "KLVBatchCrypto.h"
#include "KLVViewController.h"
#include "KLVWindowController.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

// What the encrypt and decrypt windows share: the files, Confirm and Cancel,
// the close keys, the progress sheet of the batch job and the result alert.
//
// Main thread only. A batch job cannot stop halfway without leaving a file
// half replaced, so its progress sheet offers no Cancel: the sheet stays up
// until the job reports. After a success the window closes half a second
// after the alert; after a failure it stays with what was typed.
class FileCryptoViewController : public KLVViewController
{
    Q_OBJECT

public:
    QStringList files;

    // From the start of the batch job until it reported.
    bool jobRunning() const { return m_jobRunning; }

public slots:
    virtual void onConfirmClicked() = 0;
    void onCancelClicked();
    // Escape and Ctrl+W.
    void cancelOperation();

protected:
    // The texts of one kind of job.
    struct JobTexts
    {
        QString successEvent;
        QString failureEvent;
        QString completeMessage;
        QString failedMessage;
    };
    using StartJob = std::function<void(KLVProgressMonitorRef monitor, KLVBatchCrypto::ResultHandler finished)>;

    FileCryptoViewController(const QStringList &files, QWidget *parent);

    // Shows the file names in label, one line, elided in the middle.
    void showFiles(QLabel *label) const;
    // Confirm and Return in any of the fields run onConfirmClicked.
    void connectConfirm(QAbstractButton *confirm, QAbstractButton *cancel, const QList<QLineEdit *> &fields);
    // The typed password, or nothing after telling the person it is empty.
    std::optional<QString> typedPassword(const QLineEdit *field) const;
    // Starts the job with a progress sheet over this view; the result is
    // reported with texts.
    void runJob(const StartJob &start, const JobTexts &texts);
    void sendEvent(const QString &action, const KLVAnalytics::Parameters &parameters = {}) const;
    // The job reports to this view and is dropped when the view is gone.
    KLVBatchCrypto::Environment jobEnvironment() const;

private:
    void jobFinished(const KLVBatchCrypto::Result &result, const JobTexts &texts);
    void closeWindow();

    bool m_jobRunning = false;
};

// The window of an encrypt or decrypt request: set files, then showWindow();
// its content is made then.
class FileCryptoWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    QStringList files;
    // Not used: the files are converted in place.
    QString toPath;

    void showWindow() override;
    FileCryptoViewController *contentViewController() const { return m_content; }

protected:
    FileCryptoWindowController(const QString &title, QWidget *parent);
    virtual FileCryptoViewController *makeContent() = 0;
    void closeByKeys() override;

private:
    QPointer<FileCryptoViewController> m_content;
};
