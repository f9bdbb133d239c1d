// The password side of the browser: the lock icon, the overlay over an
// archive whose names are encrypted, the password sheet and the gates that
// actions pass before they read or rewrite entries.
#include "ArchivePasswordCheck.h"
#include "KLVAlerts.h"
#include "KLVArchiveViewController.h"
#include "KLVEnterPasswordViewController.h"
#include "ui_KLVArchiveViewController.h"

#include <QIcon>
#include <QToolButton>

#include <algorithm>

// Decides when an archive password is still owed and runs the password prompt, the lock icon and
// the overlay. archiveGateShut reports whether a password is still needed. passArchiveGate and
// passSelectionGate run an action at once, or only after askArchivePassword's sheet ends accepted.
// checkPassword verifies a typed password and hands the result to passwordChecked, which either
// refocuses the overlay or removes it and starts the listing. For a preview overlay it only
// refreshes the side pane. showEncryptMaskIfNeeded keeps the lock icon in step with
// m_archiveNeedPassword and raises the overlay while names are locked.
bool KLVArchiveViewController::archiveGateShut() const
{
    return m_archive && m_archive->needsPassword() && m_archiveNeedPassword;
}

void KLVArchiveViewController::passArchiveGate(std::function<void()> action)
{
    if (!archiveGateShut()) {
        action();
        return;
    }
    // The action is moved into the continuation and runs only on acceptance; a refused or
    // cancelled sheet drops it.
    askArchivePassword([action = std::move(action)](bool accepted) {
        if (accepted)
            action();
    });
}

bool KLVArchiveViewController::selectionGateShut() const
{
    // True only for a non-empty selection with no encrypted node. An empty selection therefore
    // falls through to the archive gate, while two plain files pass even when the archive needs a
    // password.
    const bool noneEncrypted = !m_selectedItems.isEmpty()
        && std::none_of(m_selectedItems.cbegin(), m_selectedItems.cend(),
                        [](const KLVArchiveNodeRef &node) { return node->isEncrypted(); });
    return !noneEncrypted && archiveGateShut();
}

void KLVArchiveViewController::passSelectionGate(std::function<void()> action)
{
    if (selectionGateShut())
        passArchiveGate(std::move(action));
    else
        action();
}

void KLVArchiveViewController::askArchivePassword(std::function<void(bool accepted)> continuation)
{
    if (!m_enterPasswordViewController)
        m_enterPasswordViewController = new KLVEnterPasswordViewController(this);
    KLVEnterPasswordViewController *sheet = m_enterPasswordViewController;
    sheet->archive = m_archive;
    // The sheet can finish after this controller is gone; the guard then returns without calling
    // the continuation at all.
    const QPointer<KLVArchiveViewController> guard(this);
    sheet->finishCallback = [this, guard, continuation](const std::optional<QString> &password) {
        if (!guard)
            return;
        // A cancelled sheet (no value) and an empty password both count as refusal.
        if (!password || password->isEmpty()) {
            continuation(false);
            return;
        }
        // Acceptance is judged by asking the archive, which the sheet was given, not by the typed
        // text, and the flag is refreshed from that answer.
        m_archiveNeedPassword = m_archive && m_archive->needsPassword();
        if (m_archiveNeedPassword) {
            KLVUtils::runAlert(this, tr("Password incorrect!"), QString(), Presenter::AlertStyle::warning);
            continuation(false);
            return;
        }
        updateViews();
        continuation(true);
    };
    sheet->presentAsSheet(this);
}

void KLVArchiveViewController::onPasswordClicked()
{
    recordEvent(QStringLiteral("password clicked"));
    // With the overlay up, the lock sends focus to its field instead of opening a second prompt.
    if (m_encryptMaskView) {
        m_encryptMaskView->focusPasswordField();
        return;
    }
    const auto confirmed = [this] { KLVUtils::alert(this, tr("Password confirmed!")); };
    if (!archiveGateShut()) {
        confirmed();
        return;
    }
    askArchivePassword([confirmed](bool accepted) {
        if (accepted)
            confirmed();
    });
}

void KLVArchiveViewController::checkPassword(const QString &password, std::function<void(bool accepted)> completion)
{
    if (!m_archive) {
        // Without an archive nothing is checked, so the answer just mirrors the current flag.
        completion(!m_archiveNeedPassword);
        return;
    }
    // The pane's overlay may be gone by the answer; what it was raised for is
    // known now.
    const bool forPreview = m_encryptMaskView && m_encryptMaskView->action == ENCRYPT_MASK_ACTION_PREVIEW;
    checkArchivePassword(m_archive, password, this,
                         [this, forPreview, completion = std::move(completion)](bool accepted) {
                             // Acceptance is inverted into the needs-password flag that
                             // passwordChecked stores.
                             passwordChecked(!accepted, forPreview, completion);
                         });
}

void KLVArchiveViewController::passwordChecked(bool needsPassword, bool forPreview,
                                               const std::function<void(bool)> &completion)
{
    m_archiveNeedPassword = needsPassword;
    if (m_archiveNeedPassword) {
        // In both branches completion runs before the overlay is touched.
        completion(false);
        if (m_encryptMaskView)
            m_encryptMaskView->focusPasswordField();
        return;
    }
    completion(true);
    if (forPreview) {
        // The names were readable all along: only the pane has more to show.
        removePreviewMask();
        refreshSidePreview(false);
        return;
    }
    removeEncryptMask();
    // The flag is set before updateViews and startListing, so showEncryptMaskIfNeeded does not
    // raise the overlay again during the listing.
    m_listingContent = true;
    updateViews();
    startListing();
}

void KLVArchiveViewController::removeEncryptMask()
{
    if (!m_encryptMaskView)
        return;
    m_encryptMaskView->hide();
    // The pointer is cleared at once, so later checks see no overlay while deletion waits for the
    // event loop.
    m_encryptMaskView->deleteLater();
    m_encryptMaskView = nullptr;
}

bool KLVArchiveViewController::showEncryptMaskIfNeeded()
{
    const bool encrypted = m_archive && m_archive->encrypted != KLVArchiveEncryptMode::unencrypt;
    QToolButton *lock = ui->encryptedIconImageView;
    lock->setIcon(QIcon(m_archiveNeedPassword ? QStringLiteral(":/pelkor/icons/lock-yellow.svg")
                                              : QStringLiteral(":/pelkor/icons/unlock-gray.svg")));
    lock->setToolTip(m_archiveNeedPassword ? tr("Enter the password") : tr("Password accepted"));
    // The lock shows for any encryption mode; the icon and tooltip follow only the flag.
    lock->setVisible(encrypted);
    // No overlay is raised if one exists, a listing runs, or the names are readable; true means a
    // new overlay went up.
    if (m_encryptMaskView || m_listingContent || !namesLocked())
        return false;

    auto *mask = new KLVEncryptMaskView(ui->containerView);
    m_encryptMaskView = mask;
    mask->delegate = this;
    mask->setGeometry(ui->containerView->rect());
    mask->raise();
    mask->show();
    mask->showPlainPassword(false);
    mask->focusPasswordField();
    mask->startTryingPasswords();
    ui->dataLoadingIndicator->hide();
    ui->bottomStatusTextField->setText(tr("Opening: %1").arg(archiveName()));
    return true;
}
