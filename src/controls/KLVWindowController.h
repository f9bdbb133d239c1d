#pragma once

#include <QMainWindow>
#include <QSet>
#include <QTimer>

class QAction;

// The base of every window of the program. It gives windows the program icon,
// reports each shown window to analytics as a screen view, keeps shown
// controllers alive until their window closes, and turns window events into
// three hooks that subclasses override.
//
// A controller is a top-level window that deletes itself when closed: create
// it with new, call showWindow() and drop the pointer. Main thread only.
class KLVWindowController : public QMainWindow
{
    Q_OBJECT

public:
    explicit KLVWindowController(QWidget *parent = nullptr);
    ~KLVWindowController() override;

    // Whether showWindow() centres the window on its screen.
    bool alignCenter = true;

    // Shows the window and brings it to the front, centred when alignCenter;
    // from then on openControllers() holds the controller until its window
    // closes. Showing a shown window again centres it again.
    virtual void showWindow();

    // The controllers whose windows are shown.
    static const QSet<KLVWindowController *> &openControllers();

    // Reports the window to analytics as a screen view named after the
    // controller's class (no module prefix, as every screen view of the
    // program). showWindow() does it once; a window shown again reports itself.
    void sendScreenView();

    // Ctrl+Q in any window ends the program by its quit rule
    // (ShellHooks::terminate); a window's File menu offers this action.
    QAction *quitAction() const { return m_quitAction; }

protected:
    // Escape and Ctrl+W run closeByKeys(), for the windows a person leaves
    // with them: the start window and the task windows.
    void addCloseKeys();
    // A window that runs a job stays while it runs.
    virtual void closeByKeys() { close(); }

    // Once at the end of a resize of the shown window, not during it.
    virtual void onWindowResized() { }
    virtual void onWindowMoved() { }
    // Exactly once, when the window closes.
    virtual void onWindowWillClose() { }

    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void centerOnScreen();

    // Resize events come in bursts while a person drags the frame; the hook
    // runs once the burst has been quiet this long.
    static constexpr int resizeSettleMs = 250;
    QTimer m_resizeSettled;
    QAction *m_quitAction;
    bool m_screenViewSent = false;
    bool m_closed = false;
};
