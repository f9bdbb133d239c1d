#pragma once

#include <QPushButton>

// A plain button that shows the pointing hand under the pointer.
class KLVClickableButton : public QPushButton
{
    Q_OBJECT

public:
    explicit KLVClickableButton(QWidget *parent = nullptr);
};
