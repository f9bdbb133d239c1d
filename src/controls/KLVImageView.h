#pragma once

#include <QLabel>

// A decorative image that never takes the pointer: clicks, drags and wheel
// turns reach the views beneath.
class KLVImageView : public QLabel
{
    Q_OBJECT

public:
    explicit KLVImageView(QWidget *parent = nullptr);
};
