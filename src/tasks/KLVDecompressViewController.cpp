/*
 * Drives one archive at a time through a chain of callbacks. openCurrentArchive opens the archive
 * and shows either the password panel or starts loadArchive. archiveLoaded records the outcome and
 * starts extractAll, and extractionFinished (or the trash step after it) calls openNextArchive,
 * which posts openCurrentArchive for the next index. Each archive gets a fresh Monitor shared with
 * the engine's jobs, so a cancel flips the flag the worker polls even after the view is gone. The
 * engine's completions hold only a QPointer guard and check it first. A password reaches the same
 * loadArchive either from the person, through submitPassword and passwordChecked, or from the
 * saved-password trial, whose callbacks the constructor wires.
 */
#include "KLVDecompressViewController.h"

#include "ui_KLVDecompressViewController.h"

#include "ArchivePasswordCheck.h"
#include "Dispatch.h"
#include "EntryPaths.h"
#include "FileWrites.h"
#include "KLVAlerts.h"
#include "KLVAnalytics.h"
#include "KLVConf.h"
#include "PasswordFields.h"
#include "PendingWork.h"
#include "SavedPasswordMenu.h"
#include "SavedPasswordTrial.h"

#include <QUrl>

#include <atomic>

namespace {

// The wait before the password panel raises the window, takes focus and starts the trial. It is
// also the wait before the field gets focus back once the candidates run out.
constexpr int panelDelayMs = 300;

// Removes what a cancelled extraction wrote: the new file or folder the
// engine made for the archive.
void removeOutput(const QString &path)
{
    FileWrites::removeTree(path);
}

} // namespace

// The job's side of the progress panel: the cancel flag the engine's worker
// polls, and the panel reached only while it exists.
class KLVDecompressViewController::Monitor : public KLVProgressMonitor
{
public:
    // The view is held through a QPointer, so once the window is gone, progress updates fall away
    // while the job keeps running.
    explicit Monitor(KLVDecompressViewController *view)
        : m_view(view)
    {
    }

    // Only the title and fraction reach the panel; the second text is ignored.
    void update(const std::optional<QString> &title, const std::optional<QString> &, double fraction) override
    {
        if (m_view)
            m_view->update(title, fraction);
    }
    // Nothing happens here when a job ends; the completions in loadArchive and archiveLoaded
    // handle the outcome.
    void finish() override { }
    // The worker reads this flag while cancel() sets it on the main thread, hence the atomic.
    bool isCanceled() const override { return m_canceled.load(); }
    void cancel() { m_canceled = true; }

private:
    QPointer<KLVDecompressViewController> m_view;
    std::atomic<bool> m_canceled {false};
};

// Wires the buttons and the Return key of both password fields, then gives the saved-password
// trial its callbacks.
KLVDecompressViewController::KLVDecompressViewController(const QStringList &files, const QString &toPath,
                                                         QWidget *parent)
    : KLVViewController(parent)
    , files(files)
    , toPath(toPath)
    , ui(std::make_unique<Ui::KLVDecompressViewController>())
    , m_trial(new SavedPasswordTrial(this))
{
    ui->setupUi(this);
    connect(ui->encryptConfirmButton, &QAbstractButton::clicked, this,
            &KLVDecompressViewController::onEncryptConfirmClicked);
    connect(ui->encryptCancelButton, &QAbstractButton::clicked, this,
            &KLVDecompressViewController::onEncryptCancelClicked);
    connect(ui->progressCancelButton, &QAbstractButton::clicked, this,
            &KLVDecompressViewController::onProgressCancelClicked);
    connect(ui->passwordEyeButton, &QAbstractButton::clicked, this, &KLVDecompressViewController::onPasswordEyeClicked);
    connect(ui->keychainButton, &QAbstractButton::clicked, this, &KLVDecompressViewController::onPasswordKeyClicked);
    connect(ui->tryPasswordsCancelButton, &QAbstractButton::clicked, this,
            &KLVDecompressViewController::onTryPasswordsCancelClicked);
    connect(ui->passwordTextField, &QLineEdit::returnPressed, this, &KLVDecompressViewController::onEncryptEntered);
    connect(ui->plainPasswordTextField, &QLineEdit::returnPressed, this,
            &KLVDecompressViewController::onEncryptEntered);

    // The member archive is read when the trial calls this, so each candidate is tested on the
    // archive open at that moment, just as a typed password is.
    m_trial->check = [this](const QString &candidate, SavedPasswordTrial::Answer answer) {
        checkArchivePassword(archive, candidate, this, std::move(answer));
    };
    m_trial->started = [this] { setTrying(true); };
    // A candidate is never shown in plain text.
    m_trial->showCandidate = [this](const QString &candidate) { ui->passwordTextField->setText(candidate); };
    // An accepted candidate needs no more input: the panel hides and the archive is listed again.
    m_trial->accepted = [this](const QString &) {
        setTrying(false);
        showPasswordPanel(false);
        loadArchive();
    };
    // When the trial stops, the fields are emptied and typing is enabled again.
    m_trial->stopped = [this] { candidatesExhausted(); };

    // The panel starts ready for typing, with the plain field hidden behind the masked one and no
    // busy indicator.
    setTrying(false);
    ui->plainPasswordTextField->hide();
    ui->encryptEnterIndicator->hide();
}

KLVDecompressViewController::~KLVDecompressViewController() = default;

void KLVDecompressViewController::viewWillAppear()
{
    // Clears labels left from an earlier showing and starts on the progress panel with the trial's
    // controls reset.
    KLVViewController::viewWillAppear();
    ui->progressTitleLabel->clear();
    ui->progressSubtitleLabel->clear();
    setTrying(false);
    showPasswordPanel(false);
}

void KLVDecompressViewController::viewDidAppear()
{
    KLVViewController::viewDidAppear();
    // The window finishes showing before the first archive is opened.
    Dispatch::toMain(this, [this] { openCurrentArchive(); });
}

void KLVDecompressViewController::windowWillClose()
{
    // canceled makes a late archiveLoaded return at once. The monitor's flag stops the engine's
    // job at its next poll and makes the extraction completion delete its output.
    canceled = true;
    m_trial->stop();
    if (m_monitor)
        m_monitor->cancel();
}

bool KLVDecompressViewController::waitsForPassword() const
{
    // True only while the password panel shows and no trial runs; the trial's label is visible
    // exactly while setTrying(true) holds.
    return !ui->encryptView->isHidden() && ui->tryPasswordsLabel->isHidden();
}

void KLVDecompressViewController::update(const std::optional<QString> &title, double fraction)
{
    progress = fraction;
    // The fraction is multiplied by 100 and truncated, so 0.427 shows 42. A missing title clears
    // the subtitle.
    ui->progressIndicator->setValue(int(fraction * 100));
    ui->progressSubtitleLabel->setText(title.value_or(QString()));
}

void KLVDecompressViewController::openCurrentArchive()
{
    if (currentIndex >= files.size()) {
        // The batch is over: the last job may still be revealing its output.
        m_monitor.reset();
        closeWindow();
        return;
    }
    // Each archive starts clean: the trial may run again, the fields are emptied, and a new
    // monitor brings an uncancelled flag. The old monitor stays with any job still holding it.
    m_triedPasswords = false;
    progress = 0;
    canceled = false;
    m_monitor = std::make_shared<Monitor>(this);
    ui->passwordTextField->clear();
    ui->plainPasswordTextField->clear();
    ui->progressIndicator->setValue(0);
    ui->progressSubtitleLabel->clear();

    const QString path = files.at(currentIndex);
    // The name is the text after the last slash, so "/a/b.zip" gives "b.zip"; with no slash,
    // lastIndexOf gives -1 and the whole path is kept.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (QWidget *frame = window()) {
        frame->setWindowTitle(tr("Extracting “%1”").arg(name));
        frame->setWindowFilePath(path);
    }
    ui->progressTitleLabel->setText(name);

    archive = KLVArchive::open(path);
    if (!archive) {
        // Nothing here can read it: say so and go on with the rest.
        showPasswordPanel(false);
        KLVUtils::alertCannotOpen(this, {path});
        openNextArchive();
        return;
    }
    // An archive that wants its password before it can be listed waits on the password panel;
    // listing starts once a password is accepted.
    if (archive->needsPassword()) {
        showPasswordPanel(true);
        return;
    }
    showPasswordPanel(false);
    loadArchive();
}

void KLVDecompressViewController::openNextArchive()
{
    ++currentIndex;
    // Posted, so that a long list of failures never nests.
    Dispatch::toMain(this, [this] { openCurrentArchive(); });
}

void KLVDecompressViewController::loadArchive()
{
    const QPointer<KLVDecompressViewController> guard(this);
    // Stays true until archiveLoaded runs; closeByKeys reads it through lists() to allow closing
    // during a listing.
    m_listing = true;
    archive->loadAsync(
        [guard](bool ok) {
            if (guard)
                guard->archiveLoaded(ok);
        },
        m_monitor);
}

void KLVDecompressViewController::archiveLoaded(bool ok)
{
    m_listing = false;
    // A cancel, by the window or inside the engine, drops the archive silently: no alert, no
    // event, and the batch does not go on.
    if (canceled || archive->lastJobCancelled())
        return;
    // Some archives ask for the password only while being listed. The panel then shows, and an
    // accepted password lists them again; m_triedPasswords keeps the trial from running a second
    // time.
    if (archive->needsPassword()) {
        showPasswordPanel(true);
        return;
    }
    // The usage event carries the format number and whether the archive is encrypted, as 0 or 1.
    const QMap<QString, QString> parameters {
        {QStringLiteral("fmt"), QString::number(archive->format())},
        {QStringLiteral("en"), QString::number(int(archive->encrypted))},
    };
    if (!ok) {
        recordEvent(QStringLiteral("decompress failed"), parameters);
        // The alert names the archive's volume paths, or the batch entry when none are known, and
        // the batch moves on.
        KLVUtils::alertExtractFailed(this, archive->paths.value_or(QStringList {files.at(currentIndex)}),
                                     archive->lastError());
        openNextArchive();
        return;
    }
    recordEvent(QStringLiteral("decompress success"), parameters);

    // The engine writes one new file or folder inside the target; it is
    // removed again when the person cancels, so no half extraction remains.
    const std::optional<QString> target = EntryPaths::prepareTarget(toPath);
    // Without a prepared target there is no known output, so a cancel then removes nothing, and
    // the job extracts into toPath itself.
    const std::optional<QString> output = target ? archive->extractFolder(*target) : std::nullopt;
    const QPointer<KLVDecompressViewController> guard(this);
    // These copies keep the archive and its monitor alive for the completion, even after
    // openNextArchive replaces the members.
    const KLVArchive::Ref extracted = archive;
    const std::shared_ptr<Monitor> monitor = m_monitor;
    // The completion outlives the window: a cancel closes it at once, and the
    // job ends later; the program waits for it before it quits.
    archive->extractAll(
        target.value_or(toPath),
        [guard, extracted, monitor, output, pending = PendingWork::begin()](bool ok) {
            // Output is deleted only when either side cancelled. The view hears the result only
            // when it still exists and nothing stopped the job.
            const bool stopped = monitor->isCanceled() || extracted->lastJobCancelled();
            if (stopped && output)
                removeOutput(*output);
            if (guard && !stopped)
                guard->extractionFinished(ok);
        },
        m_monitor);
}

void KLVDecompressViewController::extractionFinished(bool ok)
{
    // A failed extraction alerts and goes on. A good one with the remove setting on first moves
    // every volume to the Trash, and the next archive starts from that move's completion, whatever
    // list it returns.
    if (!ok) {
        KLVUtils::alertExtractFailed(this, archive->paths.value_or(QStringList {files.at(currentIndex)}),
                                     archive->lastError());
    } else if (KLVConf::settings_remove_archive_after_decompressed.value() && archive->paths) {
        // A volume that cannot be moved stays; the batch goes on.
        moveToTrashInBackground(
            *archive->paths, this, [this](const QStringList &) { openNextArchive(); }, trash);
        return;
    }
    openNextArchive();
}

void KLVDecompressViewController::showPasswordPanel(bool show)
{
    // Exactly one of the two panels is visible. Only showing the password panel schedules the
    // delayed raise, focus and one trial for this archive; hiding it schedules nothing.
    ui->encryptView->setVisible(show);
    ui->progressView->setVisible(!show);
    if (!show)
        return;
    Dispatch::toMainAfter(panelDelayMs, this, [this] {
        if (QWidget *frame = window()) {
            frame->raise();
            frame->activateWindow();
        }
        ui->passwordTextField->setFocus();
        startTryingPasswords();
    });
}

void KLVDecompressViewController::onEncryptConfirmClicked()
{
    recordEvent(QStringLiteral("encrypt confirm clicked"));
    submitPassword();
}

void KLVDecompressViewController::onEncryptEntered()
{
    recordEvent(QStringLiteral("encrypt entered"));
    submitPassword();
}

void KLVDecompressViewController::onEncryptCancelClicked()
{
    recordEvent(QStringLiteral("encrypt cancel clicked"));
    // Closing the window runs windowWillClose, which cancels whatever job is running.
    closeWindow();
}

void KLVDecompressViewController::onProgressCancelClicked()
{
    recordEvent(QStringLiteral("progress cancel clicked"));
    closeWindow();
}

void KLVDecompressViewController::onPasswordEyeClicked(bool checked)
{
    recordEvent(QStringLiteral("password eye clicked"));
    showPlainPassword(checked);
}

void KLVDecompressViewController::onPasswordKeyClicked()
{
    recordEvent(QStringLiteral("password key clicked"));
    // The first callback fills both fields, so the text is the same whichever field is visible;
    // the second submits it as if confirmed.
    SavedPasswordMenu::popUp(ui->keychainButton,
                             {[this](const QString &password) {
                                  ui->passwordTextField->setText(password);
                                  ui->plainPasswordTextField->setText(password);
                              },
                              [this] { submitPassword(); }});
}

void KLVDecompressViewController::onTryPasswordsCancelClicked()
{
    // Only the trial stops; the password panel stays up for typed input.
    m_trial->stop();
}

QString KLVDecompressViewController::enteredPassword() const
{
    return PasswordFields::visibleText(ui->passwordTextField, ui->plainPasswordTextField);
}

void KLVDecompressViewController::submitPassword()
{
    const QString password = enteredPassword();
    // One check at a time: nothing happens while the indicator shows a pending check or the trial
    // runs, and nothing happens with no archive or an empty field.
    if (password.isEmpty() || !archive || m_trial->isRunning() || ui->encryptEnterIndicator->isVisible())
        return;
    // The fields stay disabled until passwordChecked, so the text being tested is the text on
    // screen.
    ui->encryptEnterIndicator->show();
    ui->passwordTextField->setEnabled(false);
    ui->plainPasswordTextField->setEnabled(false);
    // Tested on the archive's queue: a slow backend never freezes the window.
    checkArchivePassword(archive, password, this, [this](bool accepted) { passwordChecked(accepted); });
}

void KLVDecompressViewController::passwordChecked(bool accepted)
{
    ui->encryptEnterIndicator->hide();
    ui->passwordTextField->setEnabled(true);
    ui->plainPasswordTextField->setEnabled(true);
    if (!accepted) {
        KLVUtils::runAlert(this, tr("Password incorrect!"), QString(), Presenter::AlertStyle::warning, {tr("OK")});
        // The field lost the focus while it was disabled; the next try starts
        // there, with the text selected.
        QLineEdit *field = ui->plainPasswordTextField->isHidden() ? ui->passwordTextField : ui->plainPasswordTextField;
        field->setFocus();
        field->selectAll();
        return;
    }
    // An accepted password lists the archive again, now through the progress panel.
    showPasswordPanel(false);
    loadArchive();
}

void KLVDecompressViewController::startTryingPasswords()
{
    // Once per archive, even when the panel comes back after the listing.
    if (m_triedPasswords)
        return;
    m_triedPasswords = true;
    m_trial->start();
}

void KLVDecompressViewController::setTrying(bool trying)
{
    // While the trial runs, the person can neither type, reveal nor pick a password; the input
    // buttons give way to the trial's label and its cancel button.
    ui->passwordTextField->setEnabled(!trying);
    ui->plainPasswordTextField->setEnabled(!trying);
    ui->passwordEyeButton->setEnabled(!trying);
    ui->keychainButton->setEnabled(!trying);
    ui->inputButtonsView->setHidden(trying);
    ui->tryPasswordsLabel->setHidden(!trying);
    ui->tryPasswordsCancelButton->setHidden(!trying);
}

void KLVDecompressViewController::candidatesExhausted()
{
    // The last candidate shown is cleared, so no saved password stays in the field; focus comes
    // back after the delay.
    ui->passwordTextField->clear();
    ui->plainPasswordTextField->clear();
    setTrying(false);
    Dispatch::toMainAfter(panelDelayMs, this, [this] { ui->passwordTextField->setFocus(); });
}

void KLVDecompressViewController::showPlainPassword(bool show)
{
    // Keeps the eye button in step when this is called from somewhere other than the button
    // itself.
    ui->passwordEyeButton->setChecked(show);
    PasswordFields::showPlain(ui->passwordTextField, ui->plainPasswordTextField, show);
}

void KLVDecompressViewController::closeWindow()
{
    // Cancels first, then closes the enclosing window; when the view is itself the top-level
    // window, window() returns this and nothing is closed.
    windowWillClose();
    if (QWidget *frame = window(); frame && frame != this)
        frame->close();
}

void KLVDecompressViewController::recordEvent(const QString &action, const QMap<QString, QString> &parameters) const
{
    // Events are grouped under the class name and carry no label.
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString(), parameters);
}
