#pragma once

#include <QWidget>

// The base of every view controller: the content of a window. Subclasses
// hook into their view's life cycle; each time the view appears it is
// reported to analytics as a screen view named after the controller's class.
class KLVViewController : public QWidget
{
    Q_OBJECT

public:
    explicit KLVViewController(QWidget *parent = nullptr);

protected:
    // Around each time the view is shown or hidden by the program (not when
    // the window is merely minimised or covered).
    virtual void viewWillAppear() { }
    virtual void viewDidAppear();
    virtual void viewDidDisappear() { }

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
};
