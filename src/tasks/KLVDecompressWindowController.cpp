/*
 * Builds the extract window's content on first show from files and toPath, and passes the window's
 * closing and its close keys on to that content.
 */
#include "KLVDecompressWindowController.h"

#include "KLVDecompressViewController.h"

KLVDecompressWindowController::KLVDecompressWindowController(QWidget *parent)
    : KLVWindowController(parent)
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    addCloseKeys();
}

void KLVDecompressWindowController::showWindow()
{
    // The content is made once, so files or toPath changed after the first show are not seen.
    if (!m_content) {
        m_content = new KLVDecompressViewController(files, toPath, this);
        setCentralWidget(m_content);
    }
    KLVWindowController::showWindow();
}

KLVDecompressViewController *KLVDecompressWindowController::contentViewController() const
{
    return m_content;
}

void KLVDecompressWindowController::closeByKeys()
{
    // Extracting is stopped by the Cancel button only; a listing, which
    // writes nothing, by the keys too.
    if (m_content && (m_content->waitsForPassword() || m_content->lists()))
        close();
}

void KLVDecompressWindowController::onWindowWillClose()
{
    // The QPointer is null once the content has been deleted, and the call is then skipped.
    if (m_content)
        m_content->windowWillClose();
}
