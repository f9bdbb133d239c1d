#include "KLVArchiveWindowController.h"

#include "KLVArchiveViewController.h"
#include "KLVConf.h"
#include "MultiVolumeNames.h"
#include "PathHelpers.h"

#include <QKeyEvent>
#include <QPointer>
#include <QScreen>

KLVArchiveWindowController::KLVArchiveWindowController(const QString &path, QWidget *parent)
    : KLVWindowController(parent)
    , path(path)
    , m_viewController(new KLVArchiveViewController(path, KLVArchive::open(path), this))
{
    setWindowTitle(stripVolumeSuffix(lastComponent(u'/', path)));
    setWindowFilePath(path);
    setCentralWidget(m_viewController);
}

namespace {

// The archive window shown last, which the next one cascades from.
QPointer<KLVArchiveWindowController> &lastShownWindow()
{
    static QPointer<KLVArchiveWindowController> window;
    return window;
}

} // namespace

// The stored size is the window's inside (menu bar and content, without the
// frame), and it is restored as the same measure, so windows keep their size
// from one to the next, within what the screen can show. The first window
// opens centred; while one is shown, the next opens below and right of the
// one shown last, as desktop programs cascade theirs, and starts again at the
// top left of the screen's area where it would leave it.
void KLVArchiveWindowController::showWindow()
{
    restoreSize(QSize(qRound(KLVConf::settings_default_window_width.value()),
                      qRound(KLVConf::settings_default_window_height.value())));
    const QPointer<KLVArchiveWindowController> previous = lastShownWindow();
    if (previous && previous != this && previous->isVisible() && previous->screen()) {
        alignCenter = false;
        const QRect area = previous->screen()->availableGeometry();
        QRect frame = previous->frameGeometry().translated(cascadeStep, cascadeStep);
        if (!area.contains(frame))
            frame.moveTopLeft(area.topLeft());
        move(frame.topLeft());
    }
    KLVWindowController::showWindow();
    lastShownWindow() = this;
}

void KLVArchiveWindowController::onWindowResized()
{
    KLVConf::settings_default_window_width.setValue(width());
    KLVConf::settings_default_window_height.setValue(height());
}

void KLVArchiveWindowController::onWindowWillClose()
{
    m_viewController->setArchive(nullptr);
}

void KLVArchiveWindowController::keyPressEvent(QKeyEvent *event)
{
    if (m_viewController->handleKeyDown(event))
        return;
    KLVWindowController::keyPressEvent(event);
}
