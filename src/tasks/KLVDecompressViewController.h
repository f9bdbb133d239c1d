#pragma once

#include "KLVArchive.h"
#include "KLVViewController.h"
#include "Trash.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class KLVDecompressViewController;
}
class SavedPasswordTrial;

// The content of the extract window. It works through `files` in order: opens
// each archive, lists it, asks for its password when it needs one (after
// trying the saved passwords when that setting is on), extracts it into a new
// folder inside `toPath` (the engine picks the folder and reveals it), moves
// its volumes to the Trash when the person asked for that, and goes on to the
// next. It shows either the progress panel or the password panel.
//
// Failures do not stop the batch: an archive that cannot be opened, listed or
// extracted gets its alert and the next one starts. Cancel (in either panel,
// or the window closing) ends the batch: a running job stops at its next
// poll, what it wrote is removed, and nothing goes to the Trash.
//
// Main thread only; archive work runs on each archive's task queue.
class KLVDecompressViewController : public KLVViewController
{
    Q_OBJECT

public:
    KLVDecompressViewController(const QStringList &files, const QString &toPath, QWidget *parent = nullptr);
    ~KLVDecompressViewController() override;

    const QStringList files;
    const QString toPath;
    // The archive being worked on: its index in files, and its object.
    int currentIndex = 0;
    KLVArchive::Ref archive;
    // The last fraction reported.
    double progress = 0;
    // The person ended the batch.
    bool canceled = false;
    // Moves the volumes of an extracted archive to the Trash, when the person
    // asked for that; called on a worker.
    std::function<QStringList(const QStringList &volumes)> trash = moveToTrash;

    // The window is closing: a running job is cancelled.
    void windowWillClose();
    // The password panel waits for the person; no job runs meanwhile.
    bool waitsForPassword() const;
    // The archive is being listed, before anything is extracted.
    bool lists() const { return m_listing; }

public slots:
    void onEncryptConfirmClicked();
    void onEncryptEntered();
    void onEncryptCancelClicked();
    void onProgressCancelClicked();
    void onPasswordEyeClicked(bool checked);
    void onPasswordKeyClicked();
    void onTryPasswordsCancelClicked();

protected:
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    class Monitor;

    // The progress panel's side of the running job.
    void update(const std::optional<QString> &title, double fraction);

    void openCurrentArchive();
    void openNextArchive();
    void loadArchive();
    void archiveLoaded(bool ok);
    void extractionFinished(bool ok);
    void showPasswordPanel(bool show);
    void submitPassword();
    void passwordChecked(bool accepted);
    void startTryingPasswords();
    void setTrying(bool trying);
    void candidatesExhausted();
    void showPlainPassword(bool show);
    QString enteredPassword() const;
    void closeWindow();
    void recordEvent(const QString &action, const QMap<QString, QString> &parameters = {}) const;

    std::unique_ptr<Ui::KLVDecompressViewController> ui;
    SavedPasswordTrial *m_trial;
    // The saved passwords were tried for the current archive.
    bool m_triedPasswords = false;
    // The monitor of the current archive's listing and extraction.
    std::shared_ptr<Monitor> m_monitor;
    bool m_listing = false;
};
