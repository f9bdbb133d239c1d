#pragma once

#include "FileReplacement.h"

#include <QHash>
#include <QString>
#include <QStringList>

// What "remove files after compressing" may take away: exactly what the new
// archive holds. A compression notes each item it puts in as it lists it;
// afterwards only items still as they were go, a folder whole only when all
// it holds went into the archive. A file that appeared or changed while the
// job ran, or was left out, stays, and so do the folders above it.
namespace CompressedSources {

// The items an archive holds, by path, each as it was when listed (links
// not followed).
using Held = QHash<QString, FileState>;

// The state of each listed item, as it is now.
Held stateOf(const QStringList &items);

// Of the sources, the paths to remove, in walk order: each source the archive
// holds whole, else the largest items below it that it holds whole.
QStringList removable(const QStringList &sources, const Held &held);

} // namespace CompressedSources
