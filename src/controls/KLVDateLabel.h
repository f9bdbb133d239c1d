#pragma once

#include "KLVDateLabelStyle.h"

#include <QDateTime>
#include <QLabel>
#include <QList>

#include <optional>

// A date in the most detailed style that fits the label's width, with words
// such as "Today" for nearby days; "--" without a date. Narrowing the label
// shortens the text when it is laid out again.
class KLVDateLabel : public QLabel
{
    Q_OBJECT

public:
    explicit KLVDateLabel(QWidget *parent = nullptr);

    std::optional<QDateTime> _date;
    // The measured styles as they were when the label was made, most detailed
    // first; later measurements do not reach it.
    QList<KLVDateLabelStyle> levelStyles;

    // Renders _date for the current width.
    virtual void updateText();

protected:
    void resizeEvent(QResizeEvent *event) override;
};
