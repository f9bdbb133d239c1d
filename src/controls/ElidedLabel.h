#pragma once

#include <QLabel>

// A one-line label that shortens its text in the middle with "…" when the
// text is wider than the label, and shows the whole text as its tooltip then.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
