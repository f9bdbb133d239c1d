/*
 * Builds and runs the single settings window. A toolbar of checkable actions, one per entry of
 * m_items, switches the content view between page widgets, and the page files fill and wire each
 * page's controls. show() reuses the window held in a file-scope QPointer or makes a new one, then
 * re-reads the pages; closing clears that pointer so the next show() starts over. selectPage shows
 * a page and limits its scroll area so the window fits the screen, which is rechecked after every
 * layout pass.
 */
#include "KLVSettingsWindowController.h"

#include "DesktopServices.h"
#include "KLVAnalytics.h"
#include "KLVGratitudeWindowController.h"
#include "KLVSettingsViewController.h"
#include "OrvanePage.h"
#include "ScreenFit.h"
#include "SettingsPageScrollArea.h"

#include "ui_KLVSettingsWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QLayout>

#include <algorithm>

namespace {

// Null before the first show() and after the window is destroyed, because QPointer clears itself
// then; show() and shared() rely on that.
QPointer<KLVSettingsWindowController> sharedController;

// The desktop theme's icon, or ours where the theme has none.
QIcon settingsIcon(const QString &themeName, const QString &imageName)
{
    // QIcon::fromTheme returns the bundled SVG named by imageName only when the theme has no icon
    // of that name.
    return QIcon::fromTheme(themeName, QIcon(QStringLiteral(":/pelkor/icons/%1.svg").arg(imageName)));
}

} // namespace

KLVSettingsWindowController *KLVSettingsWindowController::show()
{
    // A new window sends its screen view as it first shows; a shown one here.
    if (sharedController)
        KLVAnalytics::shared().screenview(QString::fromLatin1(staticMetaObject.className()));
    else
        sharedController = new KLVSettingsWindowController();
    sharedController->showWindow();
    // Each show(), first or repeated, re-reads the six pages that have update functions, so
    // changes made elsewhere appear in a window that stayed open.
    sharedController->updatePages();
    return sharedController;
}

KLVSettingsWindowController *KLVSettingsWindowController::shared()
{
    return sharedController;
}

// The order of m_items sets the toolbar order and must match the widget list in pageView, which
// maps an item's index to its page.
KLVSettingsWindowController::KLVSettingsWindowController()
    : ui(std::make_unique<Ui::KLVSettingsWindowController>())
    , m_items {
          {QStringLiteral("general"), tr("General"),
           settingsIcon(QStringLiteral("preferences-system"), QStringLiteral("icon_settings_general"))},
          {QStringLiteral("compression"), tr("Compression"),
           settingsIcon(QStringLiteral("archive-insert"), QStringLiteral("icon_add"))},
          {QStringLiteral("extraction"), tr("Extraction"),
           settingsIcon(QStringLiteral("archive-extract"), QStringLiteral("icon_extract"))},
          {QStringLiteral("openwith"), tr("Open With"),
           settingsIcon(QStringLiteral("preferences-desktop-default-applications"),
                        QStringLiteral("icon_filetype_associate"))},
          {QStringLiteral("passwords"), tr("Passwords"),
           settingsIcon(QStringLiteral("dialog-password"), QStringLiteral("icon_settings_passwords"))},
          {QStringLiteral("finder"), tr("Enhanced Finder"),
           settingsIcon(QStringLiteral("system-file-manager"), QStringLiteral("icon_settings_enhanced_finder"))},
          {QStringLiteral("permissions"), tr("Permissions"),
           settingsIcon(QStringLiteral("preferences-system-privacy"), QStringLiteral("icon_settings_permission"))},
      }
{
    windowDidLoad();
}

KLVSettingsWindowController::~KLVSettingsWindowController() = default;

void KLVSettingsWindowController::windowDidLoad()
{
    ui->setupUi(this);
    // A close button only: the window neither minimises nor zooms.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The group is exclusive, so checking one page's action unchecks the previous one;
    // selectedItemIdentifier relies on that.
    m_toolbarItems = new QActionGroup(this);
    for (const KLVSettingsItem &item : m_items) {
        QAction *action = ui->toolbar->addAction(item.icon, item.name);
        // The object name lets selectPage find the action with findChild, and the data is what
        // selectedItemIdentifier returns.
        action->setObjectName(item.id);
        action->setData(item.id);
        action->setCheckable(true);
        m_toolbarItems->addAction(action);
        // Pages are chosen from the keyboard too.
        ui->toolbar->widgetForAction(action)->setFocusPolicy(Qt::TabFocus);
        connect(action, &QAction::triggered, this, [this, id = item.id] { tabSelected(id); });
    }
    // No file-manager extension reads these switches on this desktop.
    ui->toolbar->findChild<QAction *>(QStringLiteral("finder"))->setVisible(false);
    // Hiding the toggle action keeps the toolbar from being hidden through its context menu.
    ui->toolbar->toggleViewAction()->setVisible(false);

    addCloseKeys();

    // The window takes the size of the page it shows, as far as the screen
    // has the room (fitPageToScreen).
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Must be set before selectPage, which dereferences m_content.
    m_content = ui->settingsViewController;
    selectPage(QStringLiteral("general"));

    connectSwitchPages();
    connectPasswordPages();
    connectPermissionsPage();
    ui->orvaneButton->setVisible(orvanePageURL().isValid());
    connect(ui->orvaneButton, &QAbstractButton::clicked, this, &KLVSettingsWindowController::onOrvaneClicked);
    connect(ui->gratitudeButton, &QAbstractButton::clicked, this, &KLVSettingsWindowController::onGratitudeClicked);
}

void KLVSettingsWindowController::updatePages()
{
    updateGeneral();
    updateCompression();
    updateExtraction();
    updatePasswords();
    updateFinder();
    updatePermissions();
}

void KLVSettingsWindowController::tabSelected(const QString &identifier)
{
    sendEvent(identifier + QStringLiteral(" selected"));
    selectPage(identifier);
}

// Unknown identifiers return before anything changes. Otherwise the page is shown first so
// fitPageToScreen measures it, then its action is checked, which unchecks the old one through the
// group.
void KLVSettingsWindowController::selectPage(const QString &identifier)
{
    QWidget *page = pageView(identifier);
    if (!page)
        return;
    m_content->setView(page);
    fitPageToScreen();
    ui->toolbar->findChild<QAction *>(identifier)->setChecked(true);
}

void KLVSettingsWindowController::fitPageToScreen()
{
    const QWidget *page = m_content->view();
    auto *scrolled = page ? page->findChild<SettingsPageScrollArea *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    const QSize available = ScreenFit::availableInside(this);
    // A page without a scroll area of its own, or an empty screen area, leaves the current limit
    // as it is.
    if (!scrolled || available.isEmpty())
        return;
    // Measured from the sizes the layouts ask for, which are current when
    // the window lays itself out, rather than from the sizes it has then.
    const int whole = scrolled->sizeHint().height();
    // Room is the screen height minus everything but the scrolled part, whose present share is its
    // hint capped by its limit. Example: screen 800, window hint 1000, scrolled hint 700 with no
    // limit gives room 800 - 300 = 500, so the limit becomes 500. On the next pass the window hint
    // is 800 and the share 500, so room stays 500 and nothing changes. A page that fits has its
    // limit lifted.
    const int room = available.height() - (sizeHint().height() - std::min(whole, scrolled->maximumHeight()));
    scrolled->setMaximumHeight(whole > room ? std::max(room, 0) : QWIDGETSIZE_MAX);
}

void KLVSettingsWindowController::fitToScreen()
{
    // The page is limited first so the base class fits a window that already has its shortened
    // scroll area.
    fitPageToScreen();
    KLVWindowController::fitToScreen();
}

bool KLVSettingsWindowController::event(QEvent *event)
{
    const bool handled = KLVWindowController::event(event);
    // Each layout pass rechecks the limit, so a page switch or a change in the page's contents
    // refits it.
    if (event->type() == QEvent::LayoutRequest)
        fitPageToScreen();
    return handled;
}

QString KLVSettingsWindowController::selectedItemIdentifier() const
{
    const QAction *selected = m_toolbarItems->checkedAction();
    // Empty when no action is checked.
    return selected ? selected->data().toString() : QString();
}

QWidget *KLVSettingsWindowController::pageView(const QString &identifier) const
{
    // In the order of the items.
    const QList<QWidget *> pages {ui->generalPageView,   ui->compressionPageView, ui->extractionPageView,
                                  ui->openWithPageView,  ui->passwordPageView,    ui->finderPageView,
                                  ui->permissionPageView};
    // The n-th item's page is the n-th entry of pages; for example, "passwords" at index 4 gives
    // passwordPageView.
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        if (m_items[index].id == identifier)
            return pages[index];
    }
    return nullptr;
}

QUrl KLVSettingsWindowController::orvanePageURL()
{
    return orvanePageUrl(QStringLiteral("pelkors"));
}

void KLVSettingsWindowController::onOrvaneClicked()
{
    if (const QUrl url = orvanePageURL(); url.isValid())
        DesktopServices::current().openUrl(url);
}

void KLVSettingsWindowController::onGratitudeClicked()
{
    sendEvent(QStringLiteral("gratitude clicked"));
    KLVGratitudeWindowController::show();
}

void KLVSettingsWindowController::sendEvent(const QString &action)
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString());
}

void KLVSettingsWindowController::onWindowWillClose()
{
    // The next show() builds a new window, on General.
    if (sharedController == this)
        sharedController = nullptr;
}
