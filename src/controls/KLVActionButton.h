#pragma once

#include "KLVButton.h"

// The small action button: no fill at rest, a half-transparent white (light
// appearance) or black (dark) fill under the pointer, corners of 8. Its
// colours follow the appearance as it changes.
class KLVActionButton : public KLVButton
{
    Q_OBJECT

public:
    explicit KLVActionButton(QWidget *parent = nullptr);

    virtual void applyStyle();

protected:
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
