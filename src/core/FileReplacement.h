#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <sys/types.h>

// The file-system calls a file replacement makes. Each returns 0 or the errno
// value of its failure. Tests substitute failures that running as root cannot
// provoke.
class FileOperations
{
public:
    virtual ~FileOperations() = default;

    static FileOperations &system();

    virtual int rename(const QString &from, const QString &to);
    // Creates `to`, which must not exist, with the content of `from` and the
    // given permission bits, and syncs it to disk. Leaves no partial copy.
    virtual int copy(const QString &from, const QString &to, mode_t mode);
    virtual int remove(const QString &path);
    virtual int setMode(const QString &path, mode_t mode);
    // Flushes the file's content to disk.
    virtual int sync(const QString &path);
    // The permission bits of what lies at path, following links.
    virtual std::optional<mode_t> mode(const QString &path);
};

// The file a path names, links followed: a rewrite replaces the real file (in
// its own folder, under its own name) and leaves a link to it as it was. The
// path itself when it names nothing.
QString realFilePath(const QString &path);

// Puts the file at source in the place of the file at destination, keeping the
// destination's permission bits. Done by one atomic rename when both lie on
// the same file system. Across file systems the old file is first moved aside
// to destination + ".pelkor-temp" and put back if the copy fails. A failure
// returns false with both files as they were. The source is consumed, except
// that a source that is not disposable survives a copy across file systems.
bool replaceFile(const QString &destination, const QString &source, bool sourceIsDisposable,
                 FileOperations &fileOperations = FileOperations::system());

// What a file is and when it was last written.
struct FileState
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileState &) const = default;
};

// The state of the file a path names, links followed unless not asked to;
// nothing when none.
std::optional<FileState> fileStateOf(const QString &path, bool followLinks = true);

// Before a rewrite puts its result in place of an archive: whether the
// archive is still the file the rewrite read. When another program changed
// it meanwhile, the result is kept beside it under a free name instead, and
// the text for the person says so; empty when the archive is unchanged.
QString keepBothIfChanged(const QString &archive, const std::optional<FileState> &read, const QString &rewritten);
