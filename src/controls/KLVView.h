#pragma once

#include <QColor>
#include <QWidget>

// A panel with a rounded fill and a 2-pixel border. With both colours clear it
// draws nothing of its own. Setting a colour does not repaint by itself.
class KLVView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor borderColor MEMBER borderColor)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(QColor bgColor MEMBER bgColor)

public:
    explicit KLVView(QWidget *parent = nullptr);

    QColor borderColor = Qt::transparent;
    qreal cornerRadius = 0;
    QColor bgColor = Qt::transparent;

protected:
    void paintEvent(QPaintEvent *event) override;
};
