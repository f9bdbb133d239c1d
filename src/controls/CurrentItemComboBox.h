#pragma once

#include <QComboBox>

// A pop-up button (of text items) as wide as its current item rather than its
// widest one, so that a long entry of its list takes no room from its
// neighbours; the list itself still opens wide enough for every entry.
class CurrentItemComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit CurrentItemComboBox(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
