#include "KLVWindowController.h"

#include "KLVAnalytics.h"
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
    , m_quitAction(new QAction(tr("&Quit"), this))
{
    // Named, not QKeySequence::Quit: that one is empty under some keyboard
    // schemes, and Ctrl+Q is what this desktop's users type.
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quitAction, &QAction::triggered, this, [] {
        if (ShellHooks::shared().terminate)
            ShellHooks::shared().terminate();
    });
    addAction(m_quitAction);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon::fromTheme(QStringLiteral("pelkor"), QIcon(QStringLiteral(":/pelkor/icons/pelkor.svg"))));
    m_resizeSettled.setSingleShot(true);
    m_resizeSettled.setInterval(resizeSettleMs);
    connect(&m_resizeSettled, &QTimer::timeout, this, [this] { onWindowResized(); });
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
    show();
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
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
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
    if (isVisible())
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
