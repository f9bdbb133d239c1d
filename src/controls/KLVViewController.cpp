/*
 * Turns the widget's show and hide events into view life-cycle calls, ignoring spontaneous ones
 * from the window system. The default viewDidAppear sends an analytics screen view.
 */
#include "KLVViewController.h"

#include "KLVAnalytics.h"

#include <QShowEvent>

KLVViewController::KLVViewController(QWidget *parent)
    : QWidget(parent)
{
}

void KLVViewController::viewDidAppear()
{
    KLVAnalytics::shared().screenview(QString::fromLatin1(metaObject()->className()));
}

void KLVViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    viewWillAppear();
    viewDidAppear();
}

void KLVViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        viewDidDisappear();
}
