#pragma once

#include "KLVViewHelpers.h"

#include <QColor>
#include <QToolButton>

// The flat button of the program's windows: a rounded shape filled with
// bgColor at rest and hoverColor while the pointer is over the enabled
// button, an optional outline, and a title in titleColor at titleSize points.
// With every colour clear it draws as a plain tool button. Setting a colour
// does not repaint by itself.
class KLVButton : public QToolButton, public KLVHoverTracking
{
    Q_OBJECT
    Q_PROPERTY(QColor borderColor MEMBER borderColor)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(QColor bgColor MEMBER bgColor)
    Q_PROPERTY(QColor hoverColor MEMBER hoverColor)
    Q_PROPERTY(QColor titleColor READ titleColor WRITE setTitleColor)
    Q_PROPERTY(qreal titleSize READ titleSize WRITE setTitleSize)

public:
    explicit KLVButton(QWidget *parent = nullptr);

    QColor borderColor = Qt::transparent;
    qreal borderWidth = 0;
    qreal cornerRadius = 0;
    QColor bgColor = Qt::transparent;
    QColor hoverColor = Qt::transparent;

    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor &color);
    qreal titleSize() const { return m_titleSize; }
    void setTitleSize(qreal size);

    // The plain button does nothing on entering and leaving: it asks where
    // the pointer is whenever it paints.
    void mouseEntered() override { }
    void mouseExited() override { }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyTitleStyle();

    QColor m_titleColor = Qt::darkGray;
    qreal m_titleSize = 13;
};
