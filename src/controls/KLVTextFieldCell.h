#pragma once

#include <QLineEdit>

// A text field whose text keeps leftPadding and rightPadding pixels from the
// sides, inside its frame.
class KLVTextFieldCell : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(qreal leftPadding READ leftPadding WRITE setLeftPadding)
    Q_PROPERTY(qreal rightPadding READ rightPadding WRITE setRightPadding)

public:
    explicit KLVTextFieldCell(QWidget *parent = nullptr);

    qreal leftPadding() const { return textMargins().left(); }
    void setLeftPadding(qreal padding);
    qreal rightPadding() const { return textMargins().right(); }
    void setRightPadding(qreal padding);
};
