#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// The program's own account of the hidden files it makes, so that what a
// killed run leaves behind can be cleared without taking orders from
// anything found on disk.
//
// Each run keeps one record in a private folder ($XDG_STATE_HOME/pelkor/jobs,
// mode 0700, refused unless the person owns it): its owner (process id,
// start time, pid namespace), a random token that every hidden name of the
// run carries, each folder it makes hidden names in by identity (device,
// inode) and path, each folder it makes by identity, and, before a set
// replacement moves anything, each old file set aside and each new file
// written by identity (device, inode, size).
//
// Once the owner has provably ended, a sweep settles the record: under an
// exclusive lock on it (so the start sweep and a job's sweep never settle
// one record at once), in each folder found again by its identity, it
// finishes or undoes the replacements (SetReplacement::settle) and removes
// the hidden names that carry the record's token, files owned by the person
// only, and folders whole only when the record made that very folder. A
// folder that cannot be found keeps the record while a set-aside old set
// waits in it. Names without the token of an ended record are never touched.
namespace WorkRecord {

// What a file or folder is, whatever its name.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    bool operator==(const Identity &) const = default;
};

// The identity of what is at the path (not following a final link).
std::optional<Identity> identityOf(const QByteArray &path);

// The random token this run's hidden names carry (16 hex digits).
QByteArray token();

// Notes that hidden names are made in the folder. False when no record can
// be kept (the private folder is refused, or a confined process cannot
// write it): such names are then never swept.
bool noteFolder(const QByteArray &folder);

// Notes a folder this run made, which a sweep may then remove whole.
bool noteMadeFolder(const QByteArray &folder);

// One file of a set replacement: its name in the folder, the hidden name
// it is held under (where an old file waits, or where a new one was
// written) and its identity.
struct SetFile
{
    QByteArray name;
    QByteArray held;
    Identity identity;
};

struct SetJournal
{
    QList<SetFile> aside; // the old files
    QList<SetFile> placed; // the new files
};

// Writes the replacement into the record, synced, before anything moves;
// its number, or nothing (with errno telling why) when it cannot be kept.
std::optional<quint64> beginSet(const QByteArray &folder, const SetJournal &journal);

// The replacement ended as its owner left it: finished, or undone whole.
void endSet(quint64 number);

// A job's sweep: settles in the folder what ended runs left there. Gives
// how many hidden names were removed.
int sweep(const QString &folder);

// The start sweep: settles every record of an ended run, each folder found
// at its path or, after a move, among the candidates by its identity.
int sweepEnded(const QStringList &candidates);

// Where the records are kept.
QString recordsFolder();

// For tests, where files of other users cannot be made: who owns what (the
// file's own owner unless set), and a call made before each step a settle
// takes on disk.
void setOwnerForTests(std::function<uid_t(const struct stat &)> owner);
void setSettleStepForTests(std::function<void()> step);

} // namespace WorkRecord
