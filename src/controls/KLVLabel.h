#pragma once

#include <QLabel>

// A label that never takes the pointer: clicks reach whatever lies beneath.
class KLVLabel : public QLabel
{
    Q_OBJECT

public:
    explicit KLVLabel(QWidget *parent = nullptr);
};
