/*
 * Switches the settings content between its pages by showing only the chosen direct child widget
 * and hiding every other one.
 */
#include "KLVSettingsViewController.h"

KLVSettingsViewController::KLVSettingsViewController(QWidget *parent)
    : KLVViewController(parent)
{
}

void KLVSettingsViewController::setView(QWidget *page)
{
    Q_ASSERT(page && page->parentWidget() == this);
    m_view = page;
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->setVisible(child == page);
}
