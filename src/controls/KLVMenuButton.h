#pragma once

#include "KLVActionButton.h"

// An action button with a visible resting fill: white at 0.3 (light
// appearance) or black at 0.2 (dark), and the same colour at 0.5 under the
// pointer.
class KLVMenuButton : public KLVActionButton
{
    Q_OBJECT

public:
    explicit KLVMenuButton(QWidget *parent = nullptr);

    void applyStyle() override;
};
