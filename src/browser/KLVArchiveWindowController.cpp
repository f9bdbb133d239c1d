#include "KLVArchiveWindowController.h"

#include "KLVArchiveViewController.h"
#include "KLVConf.h"
#include "MultiVolumeNames.h"
#include "PathHelpers.h"

#include <QKeyEvent>
#include <QList>
#include <QPointer>
#include <QScreen>

#include <algorithm>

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

// The archive windows in the order they were shown, the latest last.
QList<QPointer<KLVArchiveWindowController>> &shownWindows()
{
    static QList<QPointer<KLVArchiveWindowController>> windows;
    return windows;
}

} // namespace

// The stored size is the window's inside (menu bar and content, without the
// frame), and it is restored as the same measure, so windows keep their size
// from one to the next, within what the screen can show. The first window
// opens centred; while others are shown, the next opens below and right of
// the one of them shown last (whichever closed meanwhile), as desktop
// programs cascade theirs, and starts again at the top left of the screen's
// area where it would leave it. It never opens exactly over another.
void KLVArchiveWindowController::showWindow()
{
    restoreSize(QSize(qRound(KLVConf::settings_default_window_width.value()),
                      qRound(KLVConf::settings_default_window_height.value())));
    QList<QPointer<KLVArchiveWindowController>> &windows = shownWindows();
    windows.removeIf([this](const QPointer<KLVArchiveWindowController> &window) {
        return !window || window == this || !window->isVisible() || !window->screen();
    });
    if (!windows.isEmpty()) {
        alignCenter = false;
        const KLVArchiveWindowController *previous = windows.constLast();
        const QRect area = previous->screen()->availableGeometry();
        const auto taken = [&windows](const QPoint &place) {
            return std::any_of(windows.cbegin(), windows.cend(),
                               [&place](const auto &window) { return window->frameGeometry().topLeft() == place; });
        };
        QRect frame = previous->frameGeometry();
        // As many steps as there are windows always reach a free place.
        for (qsizetype step = 0; step <= windows.size() && (step == 0 || taken(frame.topLeft())); ++step) {
            frame.translate(cascadeStep, cascadeStep);
            if (!area.contains(frame))
                frame.moveTopLeft(area.topLeft());
        }
        move(frame.topLeft());
    }
    KLVWindowController::showWindow();
    windows.append(this);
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
