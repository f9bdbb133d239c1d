#include "KLVArchiveWindowController.h"

#include "KLVArchiveViewController.h"
#include "KLVConf.h"
#include "MultiVolumeNames.h"
#include "PathHelpers.h"

#include <QKeyEvent>

KLVArchiveWindowController::KLVArchiveWindowController(const QString &path, QWidget *parent)
    : KLVWindowController(parent)
    , path(path)
    , m_viewController(new KLVArchiveViewController(path, KLVArchive::open(path), this))
{
    setWindowTitle(stripVolumeSuffix(lastComponent(u'/', path)));
    setWindowFilePath(path);
    setCentralWidget(m_viewController);
}

// The stored size is the window's inside (menu bar and content, without the
// frame), and it is restored as the same measure, so windows keep their size
// from one to the next, within what the screen can show.
void KLVArchiveWindowController::showWindow()
{
    restoreSize(QSize(qRound(KLVConf::settings_default_window_width.value()),
                      qRound(KLVConf::settings_default_window_height.value())));
    KLVWindowController::showWindow();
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
