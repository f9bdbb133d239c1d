#include "KLVWindowController.h"

#include "KLVAnalytics.h"
#include "ScreenFit.h"
#include "ShellHooks.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QScreen>

namespace {

QSet<KLVWindowController *> &shownControllers()
{
    static QSet<KLVWindowController *> controllers;
    return controllers;
}

} // namespace

KLVWindowController::KLVWindowController(QWidget *parent)
    : QMainWindow(parent)
    , m_quitAction(addQuitAction(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon::fromTheme(QStringLiteral("pelkor"), QIcon(QStringLiteral(":/pelkor/icons/pelkor.svg"))));
    m_resizeSettled.setSingleShot(true);
    m_resizeSettled.setInterval(resizeSettleMs);
    connect(&m_resizeSettled, &QTimer::timeout, this, &KLVWindowController::resizeSettled);
}

QAction *KLVWindowController::addQuitAction(QWidget *window)
{
    auto *quit = new QAction(tr("&Quit"), window);
    // Named, not QKeySequence::Quit: that one is empty under some keyboard
    // schemes, and Ctrl+Q is what this desktop's users type.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, window, [window] {
        if (ShellHooks::shared().quit)
            ShellHooks::shared().quit(window);
    });
    window->addAction(quit);
    return quit;
}

KLVWindowController::~KLVWindowController()
{
    shownControllers().remove(this);
}

const QSet<KLVWindowController *> &KLVWindowController::openControllers()
{
    return shownControllers();
}

void KLVWindowController::showWindow()
{
    if (alignCenter)
        centerOnScreen();
    if (!isVisible())
        m_fitAfterFraming = true;
    show();
    // Where the platform frames the window at once, its frame fits now.
    fitToScreen();
    // A window asked to show without activating stays where the window manager puts it.
    if (!testAttribute(Qt::WA_ShowWithoutActivating)) {
        raise();
        activateWindow();
    }
    if (!m_screenViewSent) {
        m_screenViewSent = true;
        sendScreenView();
    }
    shownControllers().insert(this);
}

void KLVWindowController::addCloseKeys()
{
    auto *closeKeys = new QAction(this);
    // Ctrl+W whatever the keyboard scheme, and the scheme's own Close.
    QList<QKeySequence> keys {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence &close : QKeySequence::keyBindings(QKeySequence::Close))
        if (!keys.contains(close))
            keys << close;
    closeKeys->setShortcuts(keys);
    connect(closeKeys, &QAction::triggered, this, [this] { closeByKeys(); });
    addAction(closeKeys);
}

void KLVWindowController::sendScreenView()
{
    KLVAnalytics::shared().screenview(QString::fromLatin1(metaObject()->className()));
}

void KLVWindowController::centerOnScreen()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(available.center());
    move(ScreenFit::placedInside(frame, available));
}

void KLVWindowController::restoreSize(const QSize &size)
{
    m_restoredSize = size;
    fitToScreen();
}

void KLVWindowController::fitToScreen()
{
    if (m_restoredSize)
        m_fittedSize = ScreenFit::fit(this, *m_restoredSize);
    else
        ScreenFit::fit(this, size());
}

void KLVWindowController::resizeSettled()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const bool restored = m_restoredSize && size() == m_fittedSize;
    // The first settled resize of a shown window may come from the window
    // manager's framing: the frame's size is known from then on.
    if (m_fitAfterFraming) {
        m_fitAfterFraming = false;
        if (restored || !m_restoredSize)
            fitToScreen();
    }
    if (restored && m_fittedSize != *m_restoredSize)
        return;
    if (!restored)
        m_restoredSize.reset();
    onWindowResized();
}

void KLVWindowController::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible())
        m_resizeSettled.start();
}

void KLVWindowController::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (!isVisible())
        return;
    // The window manager's framing may only move the window.
    if (m_fitAfterFraming)
        m_resizeSettled.start();
    onWindowMoved();
}

void KLVWindowController::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted() || m_closed)
        return;
    m_closed = true;
    m_resizeSettled.stop();
    onWindowWillClose();
    shownControllers().remove(this);
}
