#pragma once

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

// Short messages in a dark bubble over a view that fade out by themselves,
// and a dimmed cover with a spinning indicator over a view while work runs.
// Both are transparent to the pointer: they never take a click.

// How a toast or an activity cover looks and fades. Durations in milliseconds.
struct ToastStyle
{
    qreal fontSize = 16;
    qreal horizontalPadding = 10;
    qreal verticalPadding = 5;
    qreal cornerRadius = 6;
    QColor backgroundColor = Qt::black;
    QColor textColor = Qt::white;
    int fadeInOutDuration = 1000;
    int fadeInOutDelay = 1000;
    QSize bubbleInset {10, 5};
    QSize activitySize {100, 100};

    QFont font() const;

    // The toast's look.
    static ToastStyle defaultStyle() { return {}; }
    // The activity cover's: quick fades and a black indicator box at 0.8.
    static ToastStyle indicatorStyle();
};

class ToastView : public QWidget
{
    Q_OBJECT

public:
    ToastView(const QString &message, QWidget *parent);

    const QString message;
    const ToastStyle style;
    // The message's size in the style's font; nothing for an empty message.
    const QSize labelSize;

    // The bubble, centred in the view: the label with the paddings around it.
    QRect bubbleRect() const;

    // Fades out after the style's delay and removes the toast.
    void fadeOut();

protected:
    void paintEvent(QPaintEvent *event) override;
};

class ActivityView : public QWidget
{
    Q_OBJECT

public:
    explicit ActivityView(QWidget *parent);

    const ToastStyle style = ToastStyle::indicatorStyle();

    // Whether the cover is fading out on its way to removal.
    bool isLeaving() const { return m_leaving; }
    void leave();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_spin;
    int m_step = 0;
    bool m_leaving = false;
};

// A toast over the view, covering it; it removes itself after about 2 s.
ToastView *showToast(QWidget *view, const QString &message);

// Covers the view with the activity cover, fading it in. A view has at most
// one: a cover already shown is kept, one still fading out is replaced.
ActivityView *showActivity(QWidget *view);
// Fades the view's cover out and removes it; nothing without one.
void hideActivity(QWidget *view);
