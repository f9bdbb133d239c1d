/*
 * Thin wrappers over POSIX calls that take paths as text, turn them into bytes through
 * LocalNames::encode and report failures through errno. removeTree recurses through
 * removeContents, makePrivateFolder builds on makeFolders, and replaceFileAtomically writes
 * through writeAll. readRegularFile checks what it opened before reading from it.
 */
#include "FileWrites.h"

#include "LocalNames.h"
#include "TemporaryNames.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace FileWrites {

bool writeAll(int fd, const void *data, size_t length)
{
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of zero bytes would loop forever, so it counts as a failure, with EIO set so
            // that errno still gives a reason.
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

bool makeFolders(const QString &folder)
{
    const QByteArray path = LocalNames::encode(folder);
    // The search starts after the first byte so that an absolute path's leading slash makes no
    // empty step: "/a/b" tries "/a", then "/a/b" once no slash is left.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray step = slash < 0 ? path : path.left(slash);
        // A folder another thread or process made meanwhile is as good.
        if (!step.isEmpty() && ::mkdir(step.constData(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    // EEXIST also covers a file standing in the folder's place, so the result must be checked to
    // be a folder.
    const std::optional<struct stat> status = LocalNames::fileStatus(folder);
    return status && S_ISDIR(status->st_mode);
}

namespace {

// Empties the folder open at fd (closed here), depth first.
bool removeContents(int fd)
{
    // On success the stream owns fd, and closedir below closes it.
    DIR *directory = ::fdopendir(fd);
    if (!directory) {
        ::close(fd);
        return false;
    }
    bool removed = true;
    while (const dirent *item = ::readdir(directory)) {
        const std::string_view name(item->d_name);
        if (name == "." || name == "..")
            continue;
        // Trying unlink first removes files and links themselves, never their targets, with no
        // extra status call.
        if (::unlinkat(fd, item->d_name, 0) == 0)
            continue;
        // Unlinking a folder fails with EISDIR on Linux, or with EPERM as POSIX allows. O_NOFOLLOW
        // means a link is never entered.
        if (errno == EISDIR || errno == EPERM) {
            const int inner = ::openat(fd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // removed is tested last so that an earlier failure does not stop the remaining
            // entries from being tried, while the result still stays false.
            removed = inner >= 0 && removeContents(inner) && ::unlinkat(fd, item->d_name, AT_REMOVEDIR) == 0 && removed;
        } else {
            removed = false;
        }
    }
    ::closedir(directory);
    return removed;
}

} // namespace

bool removeTree(const QString &path)
{
    const QByteArray name = LocalNames::encode(path);
    // unlink takes a file or link itself. ENOENT means nothing is there, which counts as done.
    if (::unlink(name.constData()) == 0 || errno == ENOENT)
        return true;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a real folder opens here. Once emptied, it is removed by name.
    return fd >= 0 && removeContents(fd) && ::rmdir(name.constData()) == 0;
}

bool makePrivateFolder(const QString &folder)
{
    if (!makeFolders(folder))
        return false;
    // Only the last folder is narrowed. Parents made on the way keep 0777 less the creation mask.
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool replaceFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = LocalNames::encode(path);
    QByteArray temporaryPath;
    int fd = -1;
    do {
        // O_EXCL never opens an existing file or link, so a name taken in the meantime just draws
        // another.
        temporaryPath = TemporaryNames::freeNameBeside(target);
        fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
        return false;
    // fsync comes before rename so that the bytes reach the disk before the name moves to them.
    const bool written = writeAll(fd, bytes.constData(), size_t(bytes.size())) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporaryPath.constData(), target.constData()) == 0)
        return true;
    // unlink may overwrite errno, which must still tell why the write or rename failed.
    const int error = errno;
    ::unlink(temporaryPath.constData());
    errno = error;
    return false;
}

mode_t creationMask()
{
    // The mode "e" opens the file with close-on-exec. The Umask line holds the mask in octal, read
    // with %o.
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    // When the file cannot be read or holds no Umask line, the common default is assumed.
    return 022;
}

std::optional<QByteArray> readRegularFile(const QString &path)
{
    // Opened without waiting: opening a pipe for reading waits for a writer.
    const int fd = ::open(LocalNames::encode(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Every return closes the descriptor, keeping errno from the failing call rather than from
    // close.
    const auto closeFile = qScopeGuard([fd] {
        const int error = errno;
        ::close(fd);
        errno = error;
    });
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    QByteArray contents;
    // The size is only a hint. Reading goes on until end of file, so a file that grew or shrank is
    // read as it now is.
    contents.reserve(qsizetype(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return contents;
        contents.append(buffer, got);
    }
}

timespec timespecFromMSecs(qint64 msecsSinceEpoch)
{
    // Division truncates toward zero, so a negative count is shifted first. For example, -1500 ms
    // gives (-2499)/1000 = -2 seconds and (-1500 + 2000) * 1,000,000 = 500,000,000 ns.
    const qint64 seconds = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    return {time_t(seconds), long((msecsSinceEpoch - seconds * 1000) * 1000000)};
}

bool setModificationDate(const QString &path, const QDateTime &date)
{
    if (!date.isValid())
        return false;
    // The first entry is the access time, left as it is by UTIME_OMIT. The second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, timespecFromMSecs(date.toMSecsSinceEpoch())};
    return ::utimensat(AT_FDCWD, LocalNames::encode(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace FileWrites
