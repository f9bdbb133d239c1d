#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <ctime>
#include <optional>
#include <sys/types.h>

// Low-level writes every engine and store shares: whole buffers to a
// descriptor, and dates set on what extraction made; and the one way a
// store reads its own file back.
namespace FileWrites {

// Writes every byte, going on after short writes and interrupted calls.
// False on any failure, with errno telling why.
bool writeAll(int fd, const void *data, size_t length);

// Creates the folder and any missing parents, by the path's bytes (QDir's
// mkpath would make a name that is not UTF-8 into another one). True when
// the folder is there afterwards.
bool makeFolders(const QString &folder);

// Removes the file, link or folder at the path with everything beneath it,
// by the path's bytes, never following a link (QDir's removeRecursively
// would take a name that is not UTF-8 for another one). True when nothing
// is left there.
bool removeTree(const QString &path);

// Creates the folder and any missing parents, and makes the folder itself
// private to its owner (mode 0700). False when it cannot be created.
bool makePrivateFolder(const QString &folder);

// Replaces the file's contents at once or not at all: the bytes go to a new
// file beside it (mode 0600), are synced and renamed over the path. On
// failure the path is untouched, the new file removed and errno tells why.
bool replaceFileAtomically(const QString &path, const QByteArray &bytes);

// The process's file-creation mask, read without changing it (setting and
// restoring it would let another thread create files without it).
mode_t creationMask();

// The contents of a regular file; nothing when it is absent, unreadable or
// anything else (a pipe, a socket, a device, a folder), with errno telling
// why. Never blocks on what stands at the path: a named pipe put in place of
// a settings file cannot hold up a start.
std::optional<QByteArray> readRegularFile(const QString &path);

// A moment as the system takes it. Before 1970 the seconds round down, so the
// nanoseconds stay within 0 to 999,999,999.
timespec timespecFromMSecs(qint64 msecsSinceEpoch);

// Gives the path (a folder, a file or a link itself) this modification time,
// leaving its access time; never follows a link, which an entry may have
// planted where a folder was expected. False when it cannot be set.
bool setModificationDate(const QString &path, const QDateTime &date);

} // namespace FileWrites
