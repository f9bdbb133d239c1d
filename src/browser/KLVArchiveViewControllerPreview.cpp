// The previews of the browser: the side pane beside the outline and the
// preview window that Space opens. Both show an entry's copy in the archive's
// preview folder, extracted there once.
#include "EntryPreviewView.h"
#include "EntryPreviewWindow.h"
#include "KLVAnalytics.h"
#include "KLVArchiveViewController.h"
#include "KLVConf.h"
#include "NotificationCenter.h"
#include "PendingWork.h"
#include "ui_KLVArchiveViewController.h"

#include <QFileInfo>
#include <QPushButton>
#include <QToolButton>

void KLVArchiveViewController::setUpPreviews()
{
    const bool shown = KLVConf::settings_side_preview.value();
    ui->previewView->setVisible(shown);
    ui->sidePreviewButton->setChecked(shown);
    // Three quarters for the outline, whose columns need room, when opened
    // and when the window grows.
    ui->splitView->setStretchFactor(0, 3);
    ui->splitView->setStretchFactor(1, 1);
    ui->splitView->setSizes({3000, 1000});
    ui->previewView->installEventFilter(this);
    connect(ui->sidePreviewButton, &QAbstractButton::clicked, this, &KLVArchiveViewController::onSidePreviewClicked);
    connect(ui->previewButton, &QAbstractButton::clicked, this, &KLVArchiveViewController::onPreviewClicked);
    NotificationCenter::instance().observe(Notifications::autoPreviewFilesChanged, this,
                                           [this](const QVariant &) { autoPreviewSettingsChanged(); });
}

bool KLVArchiveViewController::previewPreparing() const
{
    return m_preparingQuickLook || !m_previewFileWaiters.isEmpty();
}

void KLVArchiveViewController::extractPreviewFile(const KLVArchiveNodeRef &node, std::function<void(bool success)> done)
{
    // The pane and the window may ask for the same entry at once (Down in
    // the window): one extraction answers both.
    const QString path = m_archive->previewPath(node);
    QList<std::function<void(bool)>> &waiters = m_previewFileWaiters[path];
    waiters.append(std::move(done));
    if (waiters.size() > 1)
        return;
    m_archive->preview(
        {node},
        [this, path, pending = PendingWork::begin()](bool success) {
            for (const std::function<void(bool)> &waiter : m_previewFileWaiters.take(path))
                waiter(success);
        },
        m_previews);
}

// The side pane.

void KLVArchiveViewController::autoPreviewSettingsChanged()
{
    refreshSidePreview(false);
}

void KLVArchiveViewController::onSidePreviewClicked()
{
    const bool show = ui->previewView->isHidden();
    ui->previewView->setVisible(show);
    ui->sidePreviewButton->setChecked(show);
    if (show)
        refreshSidePreview(false);
    KLVConf::settings_side_preview.setValue(show);
}

void KLVArchiveViewController::onPreviewClicked()
{
    refreshSidePreview(true);
}

void KLVArchiveViewController::stepSidePreview(int by)
{
    const qsizetype count = m_selectedItems.size();
    if (count == 0)
        return;
    m_previewIndex = int((m_previewIndex + by + count) % count);
    refreshSidePreview(false);
}

bool KLVArchiveViewController::previewsAtOnce(const KLVArchiveNode &node, const QString &previewFile, bool force)
{
    const KLVArchiveNode::FileType kind = node.fileType();
    if (node.isFolder())
        return true;
    if (kind.testFlag(KLVArchiveNode::image) && KLVConf::settings_auto_preview_images.value())
        return true;
    if (kind.testFlag(KLVArchiveNode::document) && KLVConf::settings_auto_preview_documents.value())
        return true;
    const bool large = node.size() >= 0 && quint64(node.size()) > KLVConf::settings_auto_preview_max_file_size.value();
    return !large || force || QFileInfo::exists(previewFile);
}

void KLVArchiveViewController::refreshSidePreview(bool force)
{
    if (!m_archive || ui->previewView->isHidden())
        return;
    // Whatever an earlier refresh still extracts or reads is not shown now.
    ++m_sidePreviewGeneration;
    ui->previewButton->hide();
    ui->previewMessageLabel->show();
    ui->previewContentView->hide();
    ui->previewContentView->clear();
    ui->previewProgressIndicator->hide();
    removePreviewMask();
    if (m_previewIndex < 0 || m_previewIndex >= m_selectedItems.size())
        return;

    ui->previewMessageLabel->hide();
    const KLVArchiveNodeRef node = m_selectedItems.at(m_previewIndex);
    const QString path = m_archive->previewPath(node);
    if (!previewsAtOnce(*node, path, force)) {
        ui->previewButton->show();
        return;
    }
    // A folder shows its card: nothing is extracted for it.
    if (node->isFolder()) {
        showSidePreview(true, node, path);
        return;
    }
    if (node->isEncrypted() && m_archive->needsPassword()) {
        raisePreviewMask();
        return;
    }
    ui->previewProgressIndicator->show();
    const quint64 generation = m_sidePreviewGeneration;
    extractPreviewFile(node, [this, generation, node, path](bool success) {
        if (generation == m_sidePreviewGeneration)
            showSidePreview(success, node, path);
    });
}

void KLVArchiveViewController::showSidePreview(bool success, const KLVArchiveNodeRef &node, const QString &path)
{
    ui->previewProgressIndicator->hide();
    if (!success)
        return;
    ui->previewContentView->show();
    ui->previewContentView->showEntry(node, path);
}

void KLVArchiveViewController::raisePreviewMask()
{
    // The overlay over the outline, when it is up, asks for the same password.
    if (m_encryptMaskView)
        return;
    auto *mask = new KLVEncryptMaskView(ui->previewView);
    m_encryptMaskView = mask;
    mask->action = ENCRYPT_MASK_ACTION_PREVIEW;
    mask->delegate = this;
    mask->setGeometry(ui->previewView->rect());
    mask->raise();
    mask->show();
    // A new overlay shows the secure field already. The focus stays in the
    // outline, so that the arrow keys go on moving through the entries; the
    // person clicks the field to type a password.
    mask->startTryingPasswords();
}

void KLVArchiveViewController::removePreviewMask()
{
    // Only the pane's own: the overlay over the outline stays until the
    // archive's names are unlocked.
    if (m_encryptMaskView && m_encryptMaskView->action == ENCRYPT_MASK_ACTION_PREVIEW)
        removeEncryptMask();
}

// The preview window.

void KLVArchiveViewController::quickLookSelection()
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), QStringLiteral("preview start"),
                                 QString(), {{QStringLiteral("c"), QString::number(m_selectedItems.size())}});
    if (m_previewWindow) {
        m_previewWindow->close();
        return;
    }
    if (previewPreparing() || m_selectedItems.isEmpty())
        return;
    // Folders show their cards: only files are extracted.
    QList<KLVArchiveNodeRef> files;
    for (const KLVArchiveNodeRef &node : std::as_const(m_selectedItems))
        if (!node->isFolder())
            files.append(node);
    if (files.isEmpty()) {
        showPreviewWindow();
        return;
    }
    passSelectionGate([this, files] {
        m_preparingQuickLook = true;
        prepareEntries(files, [this](const QStringList &preparedPaths) {
            m_preparingQuickLook = false;
            if (!preparedPaths.isEmpty())
                showPreviewWindow();
        });
    });
}

EntryPreviewWindow *KLVArchiveViewController::previewWindow() const
{
    return m_previewWindow;
}

void KLVArchiveViewController::showPreviewWindow()
{
    if (!m_previewWindow) {
        m_previewWindow = new EntryPreviewWindow(ui->outlineView, this);
        connect(m_previewWindow, &EntryPreviewWindow::currentItemChanged, this,
                &KLVArchiveViewController::showPreviewWindowItem);
    }
    m_previewWindow->setItems(m_selectedItems);
    m_previewWindow->show();
    m_previewWindow->raise();
    m_previewWindow->activateWindow();
}

void KLVArchiveViewController::previewWindowFollowsSelection()
{
    if (m_previewWindow)
        m_previewWindow->setItems(m_selectedItems);
}

void KLVArchiveViewController::showPreviewWindowItem()
{
    EntryPreviewWindow *window = m_previewWindow;
    const KLVArchiveNodeRef node = window->currentItem();
    if (!node || !m_archive) {
        window->previewView()->clear();
        return;
    }
    const QString path = m_archive->previewPath(node);
    if (node->isFolder() || QFileInfo::exists(path)) {
        window->previewView()->showEntry(node, path);
        return;
    }
    // An entry the selection reached after the window opened is extracted
    // now; the window shows it if it still stands on it then.
    window->previewView()->clear();
    const QPointer<EntryPreviewWindow> guard(window);
    extractPreviewFile(node, [guard, node, path](bool success) {
        if (success && guard && guard->currentItem() == node)
            guard->previewView()->showEntry(node, path);
    });
}
