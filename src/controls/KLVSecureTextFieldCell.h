#pragma once

#include "KLVTextFieldCell.h"

// The padded text field for passwords: what is typed shows as dots.
class KLVSecureTextFieldCell : public KLVTextFieldCell
{
    Q_OBJECT

public:
    explicit KLVSecureTextFieldCell(QWidget *parent = nullptr);
};
