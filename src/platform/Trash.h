#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

// Moves each path to the desktop's Trash, in order, going on after a failure.
// Answers the paths that could not be moved, empty when all went.
QStringList moveToTrash(const QStringList &paths);

// The same on a worker, since a move may copy across devices; then `done`
// runs on the main thread with the paths that could not be moved, unless the
// context is gone by then. The move counts as pending work, so quitting waits
// for it. Call it on the main thread.
void moveToTrashInBackground(const QStringList &paths, const QObject *context,
                             std::function<void(const QStringList &left)> done,
                             std::function<QStringList(const QStringList &)> trash = moveToTrash);
