#pragma once

#include "WorkRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

// How a newly written archive takes its name: one file at the target, or a
// set of volumes at target.001, target.002, … The new files, written under
// hidden names, are synced with their folder first. Whatever held the name
// before (a file, a folder, the volumes of an earlier set when volumes are
// written, any mix) is then moved aside before the first new file goes in, so that nobody ever sees a
// set mixing old and new volumes; it comes back when a move fails, and is
// removed once every new file is in place. A file over a file is one rename,
// which replaces it at once. A folder holding one of the names is never
// replaced: the replacement fails before anything moves.
//
// So that one whole set survives a kill or a power cut at any step, the
// run's private record (WorkRecord) holds, before anything moves, each old
// file set aside and each new file by its identity. When the run has ended,
// a sweep settles it (settle): a replacement that had every new file in
// place is finished, any other is undone, the old set coming back under its
// names. The one place where engines and windows put their output.
namespace SetReplacement {

// One written file and the name it takes.
struct Move
{
    QString from;
    QString to;
};

// ::rename, or a stand-in that fails where a test wants it to.
using Rename = std::function<int(const char *from, const char *to)>;

// Volume n (from 1) of a set named after the path: path.001, …, path.1000.
QString volumePath(const QString &path, int number);

// What a new archive at the target replaces: the file at the target and,
// when volumes are written, the volumes under its name from .001 on, as far
// as they follow each other or the new set reaches (newVolumes).
QStringList replacedBy(const QString &target, bool writesVolumes, int newVolumes = 0);

// Makes the moves in place of what holds the target's name (replacedBy).
// Empty on success; otherwise why it failed: the new files moved so far are
// removed, the others stay at their written names, and what was there is
// back, or named in the error with the name it waits under.
QString replace(const QString &target, const QList<Move> &moves, const Rename &rename = ::rename);
// The same, in place of exactly the files named (those still there): a new
// file whose name anything else holds fails it before anything moves.
QString replaceOnly(const QStringList &replaced, const QList<Move> &moves, const Rename &rename = ::rename);

// Finishes or undoes a replacement whose run ended while it went on, in the
// folder open at the descriptor, each step decided by the identity of what
// is at a name: a new file is removed only when it is still that new file,
// an old one put back only where the name is free. True once settled; false
// when an old file must keep waiting (its name holds something else). The
// step is called before each change on disk.
bool settle(int folder, const WorkRecord::SetJournal &journal, const std::function<void()> &step);

} // namespace SetReplacement
