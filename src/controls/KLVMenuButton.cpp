/*
 * Adds a resting fill on top of the action button's style.
 */
#include "KLVMenuButton.h"

KLVMenuButton::KLVMenuButton(QWidget *parent)
    : KLVActionButton(parent)
{
    // The base's constructor ran its own style only.
    applyStyle();
}

void KLVMenuButton::applyStyle()
{
    // The base sets the corner radius; both fills are then replaced.
    KLVActionButton::applyStyle();
    const bool dark = isDarkAppearance(this);
    const QColor colour = dark ? Qt::black : Qt::white;
    bgColor = colour;
    bgColor.setAlphaF(dark ? 0.2 : 0.3);
    hoverColor = colour;
    hoverColor.setAlphaF(0.5);
}
