#pragma once

#include "KLVHoverEvents.h"

#include <QComboBox>

// A pop-up button that is dimmed (alpha 0.3) while the pointer is elsewhere
// and fully opaque while it is over it.
class KLVHoverPopUpButton : public KLVHoverEvents<QComboBox>
{
    Q_OBJECT

public:
    explicit KLVHoverPopUpButton(QWidget *parent = nullptr);

    void mouseEntered() override;
    void mouseExited() override;
};
