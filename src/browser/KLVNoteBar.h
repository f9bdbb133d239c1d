#pragma once

#include "KLVBrimothNews.h"
#include "KLVUpdateInfo.h"

#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

// The thin bar under an archive window's toolbar that announces one thing:
// a newer version of the program (the update the launch-time check found,
// read through ShellHooks::updateInfo), or else one unread news item. It is
// filled once; once clicked or closed it stays hidden for the life of its
// window. Main thread only.
class KLVNoteBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int shownHeight = 36;
    // The delay before the content appears with a shake.
    static constexpr int revealDelayMs = 1000;

    // analyticsCategory: the class name of the controller the bar belongs to.
    // The bar starts collapsed and hidden.
    KLVNoteBar(const QString &analyticsCategory, QWidget *parent);

    std::optional<KLVUpdateInfo> noteUpdateInfo;
    std::optional<KLVBrimothNews> noteNews;

    // Decides what the bar shows: the update when it is newer than this
    // build, else an unread news item, else nothing.
    void updateNoteBar();
    void showNoteBar(bool show);
    void onNoteClicked();
    void onCloseNoteClicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void loadIcon(const QString &address);

    const QString m_analyticsCategory;
    QWidget *m_content;
    QLabel *m_icon;
    QLabel *m_message;
    QToolButton *m_close;
};
