#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QIODevice;

// One central-directory entry: its name exactly as stored (entries are matched
// by these bytes, so nothing is decoded) and its comment.
struct ZipEntryComment
{
    QByteArray rawName;
    // Cut at the first NUL; absent when the stored length is 0.
    std::optional<QByteArray> comment;

    friend bool operator==(const ZipEntryComment &, const ZipEntryComment &) = default;
};

struct ZipComments
{
    // The comment of the end record, cut at the first NUL; absent when its
    // stored length is 0. A length running past the end of the file gives
    // the bytes that are there.
    std::optional<QByteArray> archiveComment;
    // In central-directory order. A header that is cut off, malformed or runs
    // past the directory ends the list: only the entries before it are given.
    QList<ZipEntryComment> entries;

    friend bool operator==(const ZipComments &, const ZipComments &) = default;
};

// Reads the archive comment and the entry comments of a ZIP file, bytes as
// stored, from its end record (or the ZIP64 form of it) and central directory.
// Data before the archive (a self-extractor) is allowed, with or without
// offsets adjusted for it. Nothing is read beyond the device's end, and what
// is kept is bounded by the device's size, whatever it holds.
//
// Empty when the device is not a seekable, readable one, when no end record
// describes a directory found in it, or when the directory is split across
// disks. The device's position is moved.
std::optional<ZipComments> readZipComments(QIODevice &file);
std::optional<ZipComments> readZipComments(const QString &path);
