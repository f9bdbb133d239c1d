#pragma once

#include "KLVArchiveNode.h"

#include <QUrl>

#include <functional>

// One entry dragged out of the archive browser: the node and the place the
// file manager asked for it. `finish` belongs to the browser; the engine does
// not touch it.
struct KLVDropItem
{
    KLVArchiveNodeRef node;
    QUrl url;
    std::function<void(bool success)> finish;
};
