/*
 * Supplies the opaque and dimmed alphas that the shared hover handling switches between.
 */
#include "KLVHoverPopUpButton.h"

KLVHoverPopUpButton::KLVHoverPopUpButton(QWidget *parent)
    : KLVHoverEvents<QComboBox>(parent)
{
}

void KLVHoverPopUpButton::mouseEntered()
{
    setAlphaValue(this, 1.0);
}

void KLVHoverPopUpButton::mouseExited()
{
    setAlphaValue(this, 0.3);
}
