#pragma once

#include <QProxyStyle>

// The program's style: Fusion, with the frames of check boxes and radio
// buttons seen in a dark appearance too. Fusion draws those frames a little
// darker than the window, which on a dark window leaves an empty box or
// ring invisible; over a dark window they are drawn lighter than it instead.
class IndicatorStyle : public QProxyStyle
{
public:
    IndicatorStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
