#pragma once

#include "KLVWindowController.h"

class KLVArchiveViewController;

// The window of one archive: titled with the archive's (set) name, its content
// the browser of the archive the factory makes for the path. Every archive
// window opens at the size the person last gave one, and releases its archive
// (and the archive's preview folder) as soon as it closes.
//
//     auto *window = new KLVArchiveWindowController(path);
//     window->showWindow(); // the window deletes itself when closed
class KLVArchiveWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    explicit KLVArchiveWindowController(const QString &path, QWidget *parent = nullptr);

    // The archive's absolute path, as given.
    const QString path;
    KLVArchiveViewController *viewController() const { return m_viewController; }

    // Opens at the stored size, then shows: centred, or cascaded from the
    // archive window shown last while that one is up.
    void showWindow() override;
    // How far each window opens below and right of the one before.
    static constexpr int cascadeStep = 28;

protected:
    void onWindowResized() override;
    void onWindowWillClose() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    KLVArchiveViewController *m_viewController;
};
