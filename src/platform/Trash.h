#pragma once

#include <QStringList>

// Moves each path to the desktop's Trash, in order, going on after a failure.
// Answers the paths that could not be moved, empty when all went.
QStringList moveToTrash(const QStringList &paths);
