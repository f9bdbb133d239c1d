/*
 * Runs the frameless start window: its buttons, drop areas and pop-up menus each turn a person's
 * action into one call on the KLVStartWindowRequests given at construction. Remembered state (pin,
 * expanded layout, position, recent files) is read from and written to KLVConf. The constructor
 * builds the layout, applies the saved pin and size, and connects focus changes to updateFloating,
 * so a pinned window steps down while another window of the program has focus. Painting, the mask
 * and the hand-made drag keep the rounded, frameless window drawn and movable.
 */
#include "KLVStartWindowController.h"

#include "ui_KLVStartWindowController.h"

#include "KLVAnalytics.h"
#include "KLVConf.h"
#include "KLVFeedbackWindowController.h"
#include "KLVFileTypeManager.h"
#include "KLVSecurityScopedCache.h"
#include "MenuTexts.h"
#include "MultiVolumeNames.h"
#include "OnlineServices.h"
#include "PathHelpers.h"
#include "ScreenFit.h"
#include "TypeIdentifiers.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace {

QIcon themedIcon(const QString &themeName, const QString &resource)
{
    // Prefers the desktop theme's icon of that name and falls back to the bundled picture under
    // :/pelkor/icons/.
    return QIcon::fromTheme(themeName, QIcon(QStringLiteral(":/pelkor/icons/") + resource));
}

// The desktop's icon for the file's type, by name only (the file may be gone).
QIcon fileIcon(const QString &path)
{
    // Matching by extension only means the file is not opened; the icon falls back from the type's
    // own theme icon to its generic one and then to the bundled archive picture.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(
        type.iconName(),
        QIcon::fromTheme(type.genericIconName(), themedIcon(QString(), QStringLiteral("archive.svg"))));
}

// 1 to 9, then 0 for the tenth.
QKeySequence recentFileKey(int index)
{
    // Index 0 gives "1", index 8 gives "9", and index 9 gives (9 + 1) % 10 = 0, so the tenth item
    // takes the 0 key.
    return QKeySequence(QString::number((index + 1) % 10));
}

// The keys a pop-up menu shows beside its items ("1", "c"): a menu popped up
// by itself belongs to no window, so Qt's shortcuts never see them. The menu
// takes them while it is open, as it takes its arrows.
class PopUpMenuKeys : public QObject
{
public:
    explicit PopUpMenuKeys(QMenu *menu)
        : QObject(menu)
        , m_menu(menu)
    {
        // The filter is parented to the menu, so it is deleted along with it.
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_menu || event->type() != QEvent::KeyPress)
            return false;
        const auto *press = static_cast<QKeyEvent *>(event);
        // A digit of the keypad is the same digit.
        const QKeySequence pressed(QKeyCombination(press->modifiers() & ~Qt::KeypadModifier, Qt::Key(press->key())));
        for (QAction *action : m_menu->actions()) {
            // Disabled actions and actions without a shortcut are skipped; the first action in
            // menu order whose shortcut matches wins.
            if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed) {
                // Closing before triggering means the menu is gone before the action's work
                // starts.
                m_menu->close();
                action->trigger();
                // Returning true consumes the press so the menu's own key handling does not also
                // act on it.
                return true;
            }
        }
        // Other keys, such as the arrows and Enter, fall through to the menu.
        return false;
    }

private:
    QMenu *m_menu;
};

QPainterPath roundedShape(const QSize &size)
{
    QPainterPath shape;
    // Both radii are cornerRadius (15); painting, the edge stroke and the mask all use this one
    // shape so they line up.
    shape.addRoundedRect(QRectF(QPointF(), size), KLVStartWindowController::cornerRadius,
                         KLVStartWindowController::cornerRadius);
    return shape;
}

} // namespace

KLVStartWindowController::KLVStartWindowController(KLVStartWindowRequests &requests, QWidget *parent)
    : KLVWindowController(parent)
    , ui(std::make_unique<Ui::KLVStartWindowController>())
    , m_requests(requests)
    , m_recentMenu(new QMenu(this))
    , m_actionsMenu(new QMenu(this))
{
    ui->setupUi(this);
    m_recentMenu->setObjectName(QStringLiteral("recentFilesMenu"));
    m_actionsMenu->setObjectName(QStringLiteral("actionsMenu"));
    // Both pop-up menus get the key filter so their shown keys (digits, "c", "s") work while they
    // are open.
    new PopUpMenuKeys(m_recentMenu);
    new PopUpMenuKeys(m_actionsMenu);
    // Escape and Ctrl+W leave it, as the actions menu's Close does.
    addCloseKeys();

    // The painted shape is the window; the mask cuts its corners also where
    // no compositor draws the transparent ones.
    setWindowFlag(Qt::FramelessWindowHint);
    // The translucent background leaves everything outside the painted shape unpainted, which
    // paintEvent relies on.
    setAttribute(Qt::WA_TranslucentBackground);
    // Applied before the window is ever shown, so applyPinTop only changes the flag and shows
    // nothing.
    applyPinTop(KLVConf::settings_start_window_pintop.value());
    ui->actionPinTopButton->setChecked(KLVConf::settings_start_window_pintop.value());
    // Every change of the focused window re-decides whether the pinned window floats.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &KLVStartWindowController::updateFloating);

    // Each button's icon comes from the theme when it has one, drawn at 40 by 40 pixels, with the
    // bundled file as fallback.
    ui->openArchiveIcon->setPixmap(
        themedIcon(QStringLiteral("document-open"), QStringLiteral("archive-open.svg")).pixmap(40, 40));
    ui->createArchiveIcon->setPixmap(
        themedIcon(QStringLiteral("archive-insert"), QStringLiteral("archive-create.svg")).pixmap(40, 40));
    ui->encryptFilesIcon->setPixmap(
        themedIcon(QStringLiteral("document-encrypt"), QStringLiteral("encrypt.svg")).pixmap(40, 40));
    ui->decryptFilesIcon->setPixmap(
        themedIcon(QStringLiteral("document-decrypt"), QStringLiteral("decrypt.svg")).pixmap(40, 40));
    ui->actionRecentButton->setIcon(themedIcon(QStringLiteral("document-open-recent"), QStringLiteral("recent.svg")));
    ui->actionMoreButton->setIcon(themedIcon(QStringLiteral("view-more-horizontal"), QStringLiteral("actions.svg")));
    QIcon pin(QStringLiteral(":/pelkor/icons/pin.svg"));
    // The On state gives the checked (pinned) picture, so the button's look follows its checked
    // state without further code.
    pin.addFile(QStringLiteral(":/pelkor/icons/pin-on.svg"), QSize(), QIcon::Normal, QIcon::On);
    ui->actionPinTopButton->setIcon(pin);
    // Checked means collapsed: the button then offers to expand.
    QIcon collapse(QStringLiteral(":/pelkor/icons/collapse.svg"));
    collapse.addFile(QStringLiteral(":/pelkor/icons/expand.svg"), QSize(), QIcon::Normal, QIcon::On);
    ui->actionCollapseButton->setIcon(collapse);

    // Every drop area reports to this window, which tells the areas apart by pointer in
    // fileDropViewValidate and fileDropViewPerform.
    for (KLVFileDropView *area : {ui->mainDropView, ui->openArchiveDropView, ui->createArchiveDropView,
                                  ui->encryptFilesDropView, ui->decryptFilesDropView})
        area->delegate = this;

    connect(ui->openArchiveButton, &QAbstractButton::clicked, this, &KLVStartWindowController::onOpenArchiveClicked);
    connect(ui->createArchiveButton, &QAbstractButton::clicked, this,
            &KLVStartWindowController::onCreateArchiveClicked);
    connect(ui->encryptFilesButton, &QAbstractButton::clicked, this, &KLVStartWindowController::onEncryptFilesClicked);
    connect(ui->decryptFilesButton, &QAbstractButton::clicked, this, &KLVStartWindowController::onDecryptFilesClicked);
    connect(ui->actionRecentButton, &QAbstractButton::clicked, this, &KLVStartWindowController::onRecentClicked);
    connect(ui->actionPinTopButton, &QAbstractButton::clicked, this, &KLVStartWindowController::onPinTopClicked);
    connect(ui->actionCollapseButton, &QAbstractButton::clicked, this, &KLVStartWindowController::onLayoutClicked);
    connect(ui->actionMoreButton, &QAbstractButton::clicked, this, &KLVStartWindowController::onActionsClicked);

    // Applies the saved expanded state; false because the window is not yet placed, so there is no
    // screen to keep it on.
    layoutWindow(false);
    // With no saved frame the first show is centred; otherwise showWindow moves it to where it was
    // left.
    alignCenter = !KLVConf::startWindowFrame().has_value();
}

KLVStartWindowController::~KLVStartWindowController() = default;

void KLVStartWindowController::showWindow()
{
    KLVWindowController::showWindow();
    // Only the saved top-left is used; the size always comes from layoutWindow.
    if (const std::optional<QRectF> frame = KLVConf::startWindowFrame())
        move(frame->topLeft().toPoint());
}

bool KLVStartWindowController::isArchiveLike(const QString &path)
{
    const QString extension = lowercasedExtension(path);
    const KLVFileTypeManager &types = KLVFileTypeManager::shared();
    // Example: "a.zip" passes by its extension, and a name that stripVolumeSuffix changes passes
    // as one volume of a set even when its extension is unknown.
    if (extension == QLatin1String("zip") || extension == QLatin1String("rar") || types.extensions().contains(extension)
        || stripVolumeSuffix(path) != path)
        return true;
    // Every other type the engine reads, as the open panel accepts them.
    return !extension.isEmpty() && types.utis().contains(TypeIdentifiers::identifierForExtension(extension));
}

bool KLVStartWindowController::fileDropViewValidate(KLVFileDropView *view, const QStringList &paths)
{
    // The open areas accept a drop when at least one dropped path is archive-like; the others are
    // only skipped later.
    if (view == ui->mainDropView || view == ui->openArchiveDropView)
        return std::any_of(paths.cbegin(), paths.cend(), isArchiveLike);
    const bool takesAnyFile
        = view == ui->createArchiveDropView || view == ui->encryptFilesDropView || view == ui->decryptFilesDropView;
    // The other three areas take any non-empty list; an area not named here refuses everything.
    return takesAnyFile && !paths.isEmpty();
}

bool KLVStartWindowController::fileDropViewPerform(KLVFileDropView *view, const QStringList &paths)
{
    // Checked again here so perform never acts on a list validate would refuse; a refused drop
    // returns false and records nothing.
    if (!fileDropViewValidate(view, paths))
        return false;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    // Dropped paths are remembered in the bookmark cache before any request is made.
    KLVSecurityScopedCache::shared().addURLs(urls);
    if (view == ui->createArchiveDropView) {
        m_requests.compressFiles(paths);
        return true;
    }
    if (view == ui->openArchiveDropView) {
        // A drop on the open area goes to decompressFiles as a whole list, archive-like or not.
        m_requests.decompressFiles(paths);
        return true;
    }
    if (view == ui->encryptFilesDropView) {
        m_requests.encryptFiles(paths);
        return true;
    }
    if (view == ui->decryptFilesDropView) {
        m_requests.decryptFiles(paths);
        return true;
    }
    // The main area opens each archive-like path in its own window and records it as recent; other
    // paths are ignored, yet the drop still reports success.
    for (const QString &path : paths) {
        if (isArchiveLike(path))
            m_requests.openAndRecordRecent(path);
    }
    return true;
}

void KLVStartWindowController::onOpenArchiveClicked()
{
    sendEvent(QStringLiteral("open archive"));
    // The window is passed as owner so the choose panel is window-modal over it.
    m_requests.chooseArchivesToOpen(this);
}

void KLVStartWindowController::onCreateArchiveClicked()
{
    sendEvent(QStringLiteral("create archive"));
    m_requests.chooseFilesToCompress(this);
}

void KLVStartWindowController::onEncryptFilesClicked()
{
    sendEvent(QStringLiteral("encrypt files"));
    m_requests.chooseFilesToEncrypt(this);
}

void KLVStartWindowController::onDecryptFilesClicked()
{
    sendEvent(QStringLiteral("decrypt files"));
    m_requests.chooseFilesToDecrypt(this);
}

void KLVStartWindowController::onRecentClicked()
{
    // Rebuilt from the settings on every click, so the menu shows the current list; clearing first
    // keeps old items from piling up.
    m_recentMenu->clear();
    const QStringList paths = KLVConf::recentFiles();
    const QFont menuFont = m_recentMenu->font();
    for (int i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        // Only the file name is shown, cut to 400 pixels in the menu's font; the full path is kept
        // in the item's data and tooltip.
        const QString name = truncateToWidth(lastComponent(QLatin1Char('/'), path), menuFont, 400);
        QAction *item = m_recentMenu->addAction(fileIcon(path), literalMenuText(name));
        item->setData(path);
        item->setToolTip(path);
        // Only the first maximumRecentFiles items get a number key, in the 1 to 9, then 0 order of
        // recentFileKey.
        if (i < KLVConf::maximumRecentFiles) {
            item->setShortcut(recentFileKey(i));
            item->setShortcutVisibleInContextMenu(true);
        }
        // The path is captured by value, so each item opens its own file.
        connect(item, &QAction::triggered, this, [this, path] { onRecentFileClicked(path); });
    }
    // Clear appears only when there is something to clear; its "c" key is served by PopUpMenuKeys.
    if (!paths.isEmpty()) {
        m_recentMenu->addSeparator();
        QAction *clear = m_recentMenu->addAction(tr("Clear"), this, &KLVStartWindowController::onRecentFilesClear);
        clear->setShortcut(QKeySequence(QStringLiteral("c")));
        clear->setShortcutVisibleInContextMenu(true);
    }
    m_recentMenu->setToolTipsVisible(true);
    // An empty menu has nothing to show and no size: popped up on X11 it
    // stays unseen from then on while it takes keys and clicks.
    if (!m_recentMenu->isEmpty())
        popUp(m_recentMenu, ui->actionRecentButton);
}

void KLVStartWindowController::onRecentFileClicked(const QString &path)
{
    sendEvent(QStringLiteral("recent file clicked"));
    m_requests.openRecentFile(path);
}

void KLVStartWindowController::onRecentFilesClear()
{
    m_requests.clearRecents();
}

void KLVStartWindowController::onPinTopClicked()
{
    // The click has already toggled the button, so its checked state is the new choice; it is
    // saved first and then applied.
    const bool pinned = ui->actionPinTopButton->isChecked();
    KLVConf::settings_start_window_pintop.setValue(pinned);
    applyPinTop(pinned);
}

void KLVStartWindowController::applyPinTop(bool pinned)
{
    // Nothing changes when the flag already matches, which keeps a shown window from being hidden
    // and shown again for nothing.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == pinned)
        return;
    // Changing a window's flags hides it; a shown window is shown again where it was.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, pinned);
    if (shown)
        show();
}

void KLVStartWindowController::showEvent(QShowEvent *event)
{
    KLVWindowController::showEvent(event);
    // Before the window appears: shown behind another window, it does not float.
    updateFloating();
}

void KLVStartWindowController::updateFloating()
{
    QWindow *handle = windowHandle();
    if (!handle)
        return;
    // The window's own pop-ups and dialogs are no other window.
    QWindow *active = QGuiApplication::focusWindow();
    // Walks up from the focused window through transient parents, stopping at this window or at
    // any pop-up: a dialog owned by this window reaches the handle, while an archive window of the
    // program ends at null.
    while (active && active != handle && active->type() != Qt::Popup)
        active = active->transientParent();
    // Another window is in front only when the program has a focused window and the walk ended at
    // null; with no focused window, as when another program is active, a pinned window floats.
    const bool anotherInFront = QGuiApplication::focusWindow() && !active;
    const bool floating = windowFlags().testFlag(Qt::WindowStaysOnTopHint) && !anotherInFront;
    // The native window alone changes layer: changing the widget's flags would hide it.
    if (handle->flags().testFlag(Qt::WindowStaysOnTopHint) != floating)
        handle->setFlag(Qt::WindowStaysOnTopHint, floating);
}

void KLVStartWindowController::onLayoutClicked()
{
    // Checked means collapsed, so expanded is its opposite.
    const bool expanded = !ui->actionCollapseButton->isChecked();
    KLVConf::settings_start_window_expanded.setValue(expanded);
    // The file managers offer encryption exactly when this window shows it.
    KLVSharedConf::settings_finder_ex_context_menu_show_encrypt.setValue(expanded);
    // The window may now grow or shrink, so it is kept on its screen.
    layoutWindow(true);
}

void KLVStartWindowController::layoutWindow(bool keepOnScreen)
{
    const bool expanded = KLVConf::settings_start_window_expanded.value();
    // The button is set from the setting, so the saved state and the button agree from
    // construction on.
    ui->actionCollapseButton->setChecked(!expanded);
    ui->actionCollapseButton->setToolTip(expanded ? tr("Collapse") : tr("Expand"));
    ui->encryptMenuItemView->setHidden(!expanded);
    ui->decryptMenuItemView->setHidden(!expanded);
    const QSize size = expanded ? expandedSize : collapsedSize;
    // A fixed size: the person cannot resize the window, only switch between 485 and 268 pixels
    // wide, both 122 high.
    setFixedSize(size);
    // Growing near an edge of this window's own screen moves the window so
    // that all of it stays on that screen.
    if (keepOnScreen)
        ScreenFit::fit(this, size);
}

void KLVStartWindowController::onActionsClicked()
{
    m_actionsMenu->clear();
    // The desktop has no application menu: its entries are offered here.
    m_actionsMenu->addAction(tr("About Pelkor"), this, [this] { m_requests.showAbout(); });
    // The update check appears only when OnlineServices reports it available; Feedback likewise
    // only when its window is available.
    if (OnlineServices::updateCheckAvailable())
        m_actionsMenu->addAction(tr("Check for Updates..."), this, [this] { m_requests.checkForUpdates(); });
    QAction *settings = m_actionsMenu->addAction(tr("Settings"), this, &KLVStartWindowController::onSettingsClicked);
    settings->setShortcut(QKeySequence(QStringLiteral("s")));
    settings->setShortcutVisibleInContextMenu(true);
    if (KLVFeedbackWindowController::isAvailable())
        m_actionsMenu->addAction(tr("Feedback"), this, &KLVStartWindowController::onFeedbackClicked);
    m_actionsMenu->addSeparator();
    // Close's "c" and Settings' "s" keys act through PopUpMenuKeys while the menu is open.
    QAction *close = m_actionsMenu->addAction(tr("Close"), this, &KLVStartWindowController::onCloseClicked);
    close->setShortcut(QKeySequence(QStringLiteral("c")));
    close->setShortcutVisibleInContextMenu(true);
    popUp(m_actionsMenu, ui->actionMoreButton);
}

void KLVStartWindowController::onFeedbackClicked()
{
    m_requests.sendFeedback();
}

void KLVStartWindowController::onSettingsClicked()
{
    sendEvent(QStringLiteral("settings clicked"));
    m_requests.showSettings();
}

void KLVStartWindowController::onCloseClicked()
{
    sendEvent(QStringLiteral("start close clicked"));
    close();
}

void KLVStartWindowController::popUp(QMenu *menu, QWidget *sender)
{
    // Opens the menu at the button's left edge, 5 pixels below its bottom, in screen coordinates.
    menu->popup(sender->mapToGlobal(QPoint(0, sender->height() + 5)));
}

void KLVStartWindowController::sendEvent(const QString &action)
{
    // The class name from the meta-object becomes the analytics category and the action its name;
    // the third field is left empty.
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString());
}

void KLVStartWindowController::onWindowMoved()
{
    // Each move stores the whole geometry; showWindow later reads back only its top-left.
    KLVConf::saveStartWindowFrame(QRectF(geometry()));
}

void KLVStartWindowController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedShape(size());
    // Filled with the palette's window colour inside the rounded shape; outside it stays
    // transparent.
    painter.fillPath(shape, palette().color(QPalette::Window));
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.15);
    // The edge path is one pixel smaller and shifted half a pixel so the 1-pixel line sits on
    // pixel centres inside the window: at 485 wide it runs from 0.5 to 484.5 and covers pixels 0
    // through 484. An alpha of 0.15 on the text colour keeps the border faint.
    painter.strokePath(roundedShape(size() - QSize(1, 1)).translated(0.5, 0.5), QPen(edge, 1));
}

void KLVStartWindowController::resizeEvent(QResizeEvent *event)
{
    KLVWindowController::resizeEvent(event);
    // The mask follows every size change; built from a polygon, it has hard edges, while the
    // painted shape inside is antialiased.
    setMask(QRegion(roundedShape(size()).toFillPolygon().toPolygon()));
}

void KLVStartWindowController::mousePressEvent(QMouseEvent *event)
{
    // Presses on the background reach the window: it moves with the pointer.
    if (event->button() != Qt::LeftButton) {
        KLVWindowController::mousePressEvent(event);
        return;
    }
    // Accepted so the left press does not travel on to a parent.
    event->accept();
    // When the window system takes over the move, nothing more is tracked here.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    // Example: the pointer at (600, 400) with the window at (500, 300) keeps an offset of (100,
    // 100); the pointer at (650, 420) then moves the window to (550, 320).
    m_dragOffset = event->globalPosition().toPoint() - pos();
}

void KLVStartWindowController::mouseMoveEvent(QMouseEvent *event)
{
    // Without a hand-held drag, moves go to the base class.
    if (!m_dragOffset) {
        KLVWindowController::mouseMoveEvent(event);
        return;
    }
    move(event->globalPosition().toPoint() - *m_dragOffset);
    event->accept();
}

void KLVStartWindowController::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the left release ends a hand-held drag; every other release goes to the base class.
    if (m_dragOffset && event->button() == Qt::LeftButton) {
        m_dragOffset.reset();
        event->accept();
        return;
    }
    KLVWindowController::mouseReleaseEvent(event);
}
