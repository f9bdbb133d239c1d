#pragma once

#include "KLVViewController.h"

// The settings window's content. It holds the pages of the window and shows
// one of them at a time as its view; the others stay hidden, so the window
// takes the size of the page shown.
class KLVSettingsViewController : public KLVViewController
{
    Q_OBJECT

public:
    explicit KLVSettingsViewController(QWidget *parent = nullptr);

    // Shows the page, one of this view's children, and hides the others.
    void setView(QWidget *page);
    QWidget *view() const { return m_view; }

private:
    QWidget *m_view = nullptr;
};
