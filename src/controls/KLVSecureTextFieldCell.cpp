/*
 * The padded field with password echo, so typed characters are masked.
 */
#include "KLVSecureTextFieldCell.h"

KLVSecureTextFieldCell::KLVSecureTextFieldCell(QWidget *parent)
    : KLVTextFieldCell(parent)
{
    setEchoMode(QLineEdit::Password);
}
