#include "KLVArchiveViewController.h"

#include "DateColumnDelegate.h"
#include "EntryPreviewWindow.h"
#include "FindBar.h"
#include "KLVAlerts.h"
#include "KLVArchiveOutlineModel.h"
#include "KLVConf.h"
#include "KLVDataCenter.h"
#include "KLVNoteBar.h"
#include "KLVProgressViewController.h"
#include "MultiVolumeNames.h"
#include "NotificationCenter.h"
#include "SizesAndNames.h"
#include "ui_KLVArchiveViewController.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QToolButton>

namespace {

constexpr int expandedCommentHeight = 180;
constexpr int collapsedCommentHeight = 30;

// The toolbar with its labelled buttons, or the strip that shows the same
// buttons as small icons.
struct ToolbarLook
{
    int height;
    int topMargin;
    int bottomMargin;
    int actionIconSize;
    Qt::ToolButtonStyle actionStyle;
    int actionMinimumWidth;
    int iconButtonSize;
};
constexpr ToolbarLook shownToolbar {90, 6, 7, 32, Qt::ToolButtonTextUnderIcon, 64, 22};
constexpr ToolbarLook toolbarStrip {24, 1, 1, 16, Qt::ToolButtonIconOnly, 0, 16};

} // namespace

KLVArchiveViewController::KLVArchiveViewController(const QString &path, KLVArchive::Ref archive, QWidget *parent)
    : KLVViewController(parent)
    , ui(std::make_unique<Ui::KLVArchiveViewController>())
    , m_model(new KLVArchiveOutlineModel(this))
    , m_noteBar(new KLVNoteBar(QString::fromLatin1(staticMetaObject.className()), this))
    , m_path(path)
    , m_archive(std::move(archive))
{
    // The listing runs while the window is built: what it hands over is
    // taken on a later turn of the event loop.
    m_listingContent = true;
    startListing();
    ui->setupUi(this);
    // Right below the toolbar.
    ui->mainLayout->insertWidget(ui->mainLayout->indexOf(ui->toolbarView) + 1, m_noteBar);

    KLVArchiveOutlineView *outline = ui->outlineView;
    outline->eventDelegate = this;
    outline->setModel(m_model);
    outline->setItemDelegateForColumn(KLVArchiveOutlineModel::modifiedColumn,
                                      new DateColumnDelegate(KLVDataCenter::shared().dateStyles(), outline));
    setUpColumns();
    outline->sortByColumn(KLVArchiveOutlineModel::nameColumn, Qt::AscendingOrder);
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &KLVArchiveViewController::selectionChanged);
    connect(outline, &QAbstractItemView::doubleClicked, this, &KLVArchiveViewController::onDoubleClicked);

    // The encodings are offered with the encoding menu; until then the
    // pop-up only says that names are detected.
    ui->textEncodingButton->clear();
    ui->textEncodingButton->addItem(tr("Autodetect Charset"));
    ui->textEncodingButton->setEnabled(false);
    buildEncodingMenu();
    connectActions();
    connectEntryMenuButtons();
    setUpPreviews();
    setUpSearch();

    m_dayChangeTimer.setSingleShot(true);
    m_dayChangeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dayChangeTimer, &QTimer::timeout, this, &KLVArchiveViewController::notifySystemClockChanged);
    NotificationCenter::instance().observe(Notifications::sizeUnitChanged, this,
                                           [this](const QVariant &) { notifySizeUnitChanged(); });
    NotificationCenter::instance().observe(Notifications::showToolbarChanged, this,
                                           [this](const QVariant &) { updateToolbarView(); });
    NotificationCenter::instance().observe(archiveRewritten, this, [this](const QVariant &object) {
        const QVariantList rewrite = object.toList();
        if (rewrite.value(1).value<QObject *>() != this)
            followRewriteElsewhere(rewrite.value(0).toString());
    });
    updateToolbarView();

    m_noteBar->updateNoteBar();
    updateViews();
    // The window opens with the keyboard in the entries, as file managers'
    // and archive managers' windows do, not on the first toolbar button.
    outline->setFocus();
}

KLVArchiveViewController::~KLVArchiveViewController()
{
    ui->outlineView->eventDelegate = nullptr;
    // A closed window's listing ends its reader and its tree at once, and
    // so do its previews.
    if (m_listing)
        m_listing->cancel();
    m_previews->cancel();
}

void KLVArchiveViewController::setArchive(KLVArchive::Ref archive)
{
    if (m_listing)
        m_listing->cancel();
    m_previews->cancel();
    m_previews = std::make_shared<KLVCancelFlag>();
    KLVProgressViewController::cancelJobsClosingWith(window());
    m_archive = std::move(archive);
    removeEncryptMask();
    if (!m_archive)
        return;
    m_listingContent = true;
    updateViews();
    startListing();
}

void KLVArchiveViewController::startListing()
{
    const QPointer<const QObject> guard(this);
    if (!m_archive) {
        // Nothing could be made for the path: unreadable, told once the
        // window is up.
        Dispatch::toMain(guard, [this] { archiveLoaded(false); });
        return;
    }
    m_archive->setOwner(this);
    const std::weak_ptr<KLVArchive> listed = m_archive;
    m_listing = std::make_shared<KLVCancelFlag>();
    m_archive->loadAsync(
        [this, listed](bool loaded) {
            if (listed.lock() == m_archive)
                archiveLoaded(loaded);
        },
        m_listing);
}

void KLVArchiveViewController::archiveLoaded(bool loaded)
{
    m_listingFailed = !loaded;
    m_archiveNeedPassword = m_archive && m_archive->needsPassword();
    if (!loaded || isUnreadable() || namesLocked()) {
        m_listingContent = false;
        updateViews();
        updateCommentView(true);
        return;
    }

    reloadTree();
}

void KLVArchiveViewController::reloadTree()
{
    // A large folder takes a while to sort: sort what is shown first on the
    // archive's queue before it is shown, so the window never stalls; the
    // model sorts the other folders as they are shown.
    const QHeaderView *header = ui->outlineView->header();
    const int column = header->sortIndicatorSection();
    const bool ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
    const KLVArchive::Ref archive = m_archive;
    const QPointer<const QObject> guard(this);
    archive->taskQueue->async([this, guard, archive, column, ascending] {
        KLVArchiveOutlineModel::sortFirstShown(*archive->root, column, ascending);
        Dispatch::toMain(guard, [this, archive, column, ascending] {
            if (archive == m_archive)
                showListedTree(column, ascending);
        });
    });
}

void KLVArchiveViewController::followRewriteElsewhere(const QString &path)
{
    if (!m_archive || QFileInfo(path).canonicalFilePath() != QFileInfo(m_path).canonicalFilePath())
        return;
    // A job shown over this window reads the old archive: it ends first.
    if (auto *sheet = window()->findChild<KLVProgressViewController *>()) {
        connect(
            sheet, &QObject::destroyed, this, [this, path] { followRewriteElsewhere(path); }, Qt::QueuedConnection);
        return;
    }
    setArchive(KLVArchive::open(m_path));
}

void KLVArchiveViewController::showListedTree(int sortedColumn, bool ascending)
{
    m_listingContent = false;
    searchTreeReplaced();
    m_model->setArchiveEncrypted(m_archive->encrypted != KLVArchiveEncryptMode::unencrypt);
    showTree(m_archive->root);
    // The person may have clicked a column while the listing ran.
    const QHeaderView *header = ui->outlineView->header();
    if (header->sortIndicatorSection() != sortedColumn
        || (header->sortIndicatorOrder() == Qt::AscendingOrder) != ascending)
        sortEntries();
    expandSingleTopFolder();
    updateViews();
    updateCommentView(true);
    // What the find bar shows is searched for in the new tree.
    if (!m_findBar->isHidden() && (!m_findBar->pattern().isEmpty() || subActionMask()))
        runSearch();
}

bool KLVArchiveViewController::namesLocked() const
{
    return m_archive && m_archive->encrypted == KLVArchiveEncryptMode::meta && m_archiveNeedPassword;
}

bool KLVArchiveViewController::isUnreadable() const
{
    if (!m_archive || m_archive->format() == qint64(KLVArchiveFormat::empty))
        return true;
    return m_listingFailed && !namesLocked();
}

QStringList KLVArchiveViewController::volumePaths() const
{
    if (m_archive && m_archive->paths && !m_archive->paths->isEmpty())
        return *m_archive->paths;
    return {m_path};
}

QString KLVArchiveViewController::archiveName() const
{
    const QStringList paths = volumePaths();
    return paths.size() == 1 ? paths.constFirst() : stripVolumeSuffix(paths.constFirst());
}

void KLVArchiveViewController::updateViews()
{
    QLabel *status = ui->bottomStatusTextField;
    // The selection's part of the status line has a label of its own, shown
    // whole; the summary before it gives way when the line is short.
    ui->bottomSelectionTextField->hide();
    // The strip of More and Share shows under a selection only. Hidden, it
    // keeps its room, so the toolbar does not shift as the selection changes.
    ui->bottomActionsView->setVisible(KLVConf::settings_bottom_actions.value() && !m_selectedItems.isEmpty());
    m_previewIndex = 0;
    refreshSidePreview(false);
    if (showEncryptMaskIfNeeded())
        return;
    updateActionButtons(false);
    if (!m_listingContent && namesLocked()) {
        // The overlay is up: everything but the names can be worked on.
        updateActionButtons(true);
        ui->dataLoadingIndicator->hide();
        status->setText(tr("Opening: %1").arg(archiveName()));
        return;
    }
    if (m_listingContent) {
        ui->dataLoadingIndicator->show();
        status->setText(tr("Loading..."));
        return;
    }
    if (m_searching) {
        ui->dataLoadingIndicator->show();
        return;
    }
    ui->dataLoadingIndicator->hide();
    if (isUnreadable()) {
        status->setText(archiveName());
        if (!m_malformArchiveAlerted) {
            m_malformArchiveAlerted = true;
            KLVUtils::alertCannotOpen(this, volumePaths());
        }
        return;
    }
    updateActionButtons(true);
    status->setText(m_archive->digest.value_or(QString()));
    if (!m_selectedItems.isEmpty()) {
        ui->bottomSelectionTextField->setText(QStringLiteral("  |  ") + selectionText());
        ui->bottomSelectionTextField->show();
    }
}

QString KLVArchiveViewController::selectionText() const
{
    qint64 total = 0;
    bool hasTotal = false;
    int files = 0;
    int folders = 0;
    for (const KLVArchiveNodeRef &node : m_selectedItems) {
        if (node->size() > 0) {
            total += node->size();
            hasTotal = true;
        }
        if (node->isFolder())
            ++folders;
        else
            ++files;
    }
    const QString size = hasTotal ? formatFileSize(quint64(total)) : QStringLiteral("--");
    if (folders == 0)
        return tr("Selected %1 (%2 Files)").arg(size).arg(files);
    if (files == 0)
        return tr("Selected %1 (%2 Folders)").arg(size).arg(folders);
    return tr("Selected %1 (%2 Files and %3 Folders)").arg(size).arg(files).arg(folders);
}

void KLVArchiveViewController::updateCommentView(bool expanded)
{
    const QString comment = m_archive ? m_archive->comment.value_or(QString()) : QString();
    if (comment.isEmpty()) {
        ui->bottomCommentView->setFixedHeight(0);
        ui->bottomCommentView->hide();
        return;
    }
    ui->bottomCommentTextView->setPlainText(expanded ? comment : QString());
    // Collapsed, the bar is the strip of its toggle, whole in any font.
    ui->bottomCommentTextView->setVisible(expanded);
    ui->bottomCommentView->setFixedHeight(
        expanded ? expandedCommentHeight : std::max(collapsedCommentHeight, ui->commentLayout->minimumSize().height()));
    ui->bottomCommentView->show();
}

void KLVArchiveViewController::updateToolbarView()
{
    const ToolbarLook &look = KLVConf::settings_show_toolbar.value() ? shownToolbar : toolbarStrip;
    ui->toolbarView->setFixedHeight(look.height);
    QMargins margins = ui->toolbarLayout->contentsMargins();
    margins.setTop(look.topMargin);
    margins.setBottom(look.bottomMargin);
    ui->toolbarLayout->setContentsMargins(margins);
    // Every action stays at hand in the strip, as a small icon with its tooltip.
    for (QToolButton *button : ui->toolbarView->findChildren<QToolButton *>()) {
        if (qobject_cast<KLVActionButton *>(button)) {
            button->setToolButtonStyle(look.actionStyle);
            button->setIconSize(QSize(look.actionIconSize, look.actionIconSize));
            button->setMinimumWidth(look.actionMinimumWidth);
        } else {
            button->setIconSize(QSize(look.iconButtonSize, look.iconButtonSize));
        }
    }
}

void KLVArchiveViewController::viewWillAppear()
{
    updateCommentView(true);
}

void KLVArchiveViewController::viewDidAppear()
{
    KLVViewController::viewDidAppear();
    scheduleDayChange();
}

void KLVArchiveViewController::viewDidDisappear()
{
    m_dayChangeTimer.stop();
    // A window of its own: it would outlive the archive window's closing.
    if (m_previewWindow)
        m_previewWindow->close();
}

void KLVArchiveViewController::scheduleDayChange()
{
    // The next midnight, even for a timer that fired a moment before the
    // midnight it was set for.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime nextMidnight = startOfDay(now.addSecs(24 * 60 * 60 - 60));
    m_dayChangeTimer.start(std::chrono::milliseconds(std::max<qint64>(now.msecsTo(nextMidnight), 1)));
}

void KLVArchiveViewController::notifySystemClockChanged()
{
    // Relative dates ("Today") are written when rows are drawn.
    ui->outlineView->viewport()->update();
    // Every midnight, not only the first.
    if (isVisible())
        scheduleDayChange();
}

void KLVArchiveViewController::notifySizeUnitChanged()
{
    refreshSizeColumn();
}

qsizetype KLVArchiveViewController::outlineBookkeepingBytes() const
{
    return m_model->bookkeepingBytes();
}
