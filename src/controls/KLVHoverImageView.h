#pragma once

#include <QLabel>

class KLVHoverImageView;

// Told when the pointer enters and leaves a hover image view.
class KLVHoverImageViewDelegate
{
public:
    virtual ~KLVHoverImageViewDelegate() = default;
    virtual void hoverImageViewMouseEntered(KLVHoverImageView *view) = 0;
    virtual void hoverImageViewMouseExited(KLVHoverImageView *view) = 0;
};

// An image that tells its delegate when the pointer enters and leaves it,
// whether or not its window is active.
class KLVHoverImageView : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    KLVHoverImageViewDelegate *delegate = nullptr;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
