#pragma once

#include "KLVFileDropView.h"
#include "KLVStartWindowRequests.h"
#include "KLVWindowController.h"

#include <QPoint>
#include <QSize>

#include <memory>
#include <optional>

class QMenu;

namespace Ui {
class KLVStartWindowController;
}

// The small launcher shown when the program starts without files: drop areas
// and buttons for opening, creating, encrypting and decrypting, the recent
// files, pin on top, expand and collapse, and the actions menu. It hands every
// job to the program through its requests.
//
// Frameless, with a painted rounded shape and a mask that cuts the corners
// even without a compositor; moved by its background. Its expanded and pinned
// states and its position are kept in the settings. Pinned, it floats above
// other programs' windows only: while another window of this program is the
// active one, it steps down among the normal windows.
class KLVStartWindowController : public KLVWindowController, public KLVFileDropViewDelegate
{
    Q_OBJECT

public:
    static constexpr QSize expandedSize {485, 122};
    static constexpr QSize collapsedSize {268, 122};
    static constexpr int cornerRadius = 15;

    explicit KLVStartWindowController(KLVStartWindowRequests &requests, QWidget *parent = nullptr);
    ~KLVStartWindowController() override;

    // Shown centred the first time, afterwards where it was last left.
    void showWindow() override;

    bool fileDropViewValidate(KLVFileDropView *view, const QStringList &paths) override;
    bool fileDropViewPerform(KLVFileDropView *view, const QStringList &paths) override;

    // Opens as an archive by its name: a known archive extension or type, or
    // one volume of a numbered set.
    static bool isArchiveLike(const QString &path);

public slots:
    void onOpenArchiveClicked();
    void onCreateArchiveClicked();
    void onEncryptFilesClicked();
    void onDecryptFilesClicked();
    void onRecentClicked();
    void onRecentFilesClear();
    void onPinTopClicked();
    void onLayoutClicked();
    void onActionsClicked();
    void onSettingsClicked();
    void onFeedbackClicked();
    void onCloseClicked();

protected:
    void onWindowMoved() override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // The program's start window, asking the application delegate: only the
    // delegate makes it (KLVStartWindowControllerAppDelegate.cpp), so the
    // window links without the delegate elsewhere.
    friend class KLVAppDelegate;
    KLVStartWindowController();

    void layoutWindow(bool keepOnScreen);
    void applyPinTop(bool pinned);
    // Whether the window now floats: pinned, and no other window of the
    // program is in front.
    void updateFloating();
    void onRecentFileClicked(const QString &path);
    void popUp(QMenu *menu, QWidget *sender);
    void sendEvent(const QString &action);

    std::unique_ptr<Ui::KLVStartWindowController> ui;
    KLVStartWindowRequests &m_requests;
    QMenu *m_recentMenu;
    QMenu *m_actionsMenu;
    // Where the pointer took hold of the window, while it is moved by hand
    // because the window system would not move it.
    std::optional<QPoint> m_dragOffset;
};
