/*
 * Hosts the compress form in a window whose content is made only on the first showWindow, from
 * files and toPath as they stand then; later changes to them do not reach it. The close keys close
 * the window only while no job runs, and a plain Return is first offered to the content's default
 * button.
 */
#include "KLVCompressWindowController.h"

#include "KLVCompressViewController.h"

#include <QKeyEvent>

KLVCompressWindowController::KLVCompressWindowController(QWidget *parent)
    : KLVWindowController(parent)
{
    setWindowTitle(tr("Create a new archive"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    addCloseKeys();
}

void KLVCompressWindowController::showWindow()
{
    if (!m_content) {
        resize(KLVCompressViewController::defaultWidth, height());
        m_content = new KLVCompressViewController(files, toPath, this);
        setCentralWidget(m_content);
    }
    KLVWindowController::showWindow();
}

KLVCompressViewController *KLVCompressWindowController::contentViewController() const
{
    return m_content;
}

void KLVCompressWindowController::closeByKeys()
{
    // A running job is stopped by its Cancel button only.
    if (!m_content || !m_content->jobRunning())
        close();
}

void KLVCompressWindowController::keyPressEvent(QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries the keypad modifier, so that modifier is masked out. Return with Shift,
    // Ctrl or similar, or a Return the content declines, goes on to the base class.
    if (returnKey && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && m_content
        && m_content->pressDefaultButton())
        return;
    KLVWindowController::keyPressEvent(event);
}

void KLVCompressWindowController::onWindowWillClose()
{
    if (m_content)
        m_content->windowWillClose();
}
