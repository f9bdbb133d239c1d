/*
 * Replaces one file with another through POSIX calls, each routed through a FileOperations object
 * so that failures can be substituted, with paths encoded by LocalNames before every call.
 * replaceFile reads both files' permission bits, syncs the source, gives it the destination's bits
 * and tries one rename. Only when that rename fails with EXDEV does it fall back to
 * swapAcrossFileSystems, which moves the old file aside, copies the source in and then drops the
 * backup. fileStateOf and keepBothIfChanged let a rewrite confirm that the archive is still the
 * file it read before its result takes the archive's place.
 */
#include "FileReplacement.h"

#include "FileWrites.h"
#include "LocalNames.h"
#include "SizesAndNames.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return LocalNames::encode(path);
}

// Maps a POSIX 0 or -1 result to the 0-or-errno convention that every FileOperations method
// returns; errno is read at once, before another call can change it.
int errorOf(int result)
{
    return result == 0 ? 0 : errno;
}

// Copies every byte of one open file to another and syncs the copy.
int copyContent(int from, int to)
{
    // Reads in 1 MiB blocks, retrying a read that a signal interrupted; a count of 0 is end of
    // file and ends the loop.
    static constexpr size_t bufferSize = 1 << 20;
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), bufferSize);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        if (count == 0)
            break;
        if (!FileWrites::writeAll(to, buffer.constData(), size_t(count)))
            return errno ? errno : EIO;
    }
    // The copy is synced so that it is on disk before swapAcrossFileSystems removes the backup of
    // the old file.
    return ::fsync(to) == 0 ? 0 : errno;
}

// Moves the old file aside, copies the source into its place and brings the
// old file back when the copy fails.
bool swapAcrossFileSystems(const QString &destination, const QString &source, bool sourceIsDisposable, mode_t mode,
                           FileOperations &fileOperations)
{
    const QString backup = destination + QStringLiteral(".pelkor-temp");
    // A failed move leaves the destination untouched, so there is nothing to undo.
    if (fileOperations.rename(destination, backup) != 0)
        return false;
    // The destination's name is free now, which the exclusive create in copy needs.
    if (fileOperations.copy(source, destination, mode) != 0) {
        // copy has already unlinked its partial output, so this rename puts the old file back
        // under its own name.
        fileOperations.rename(backup, destination);
        return false;
    }
    // The new file is in place; a stale backup or source is only clutter.
    fileOperations.remove(backup);
    if (sourceIsDisposable)
        fileOperations.remove(source);
    return true;
}

} // namespace

QString realFilePath(const QString &path)
{
    // canonicalFilePath is empty when the path names nothing, so the given path is kept.
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

FileOperations &FileOperations::system()
{
    static FileOperations instance;
    return instance;
}

int FileOperations::rename(const QString &from, const QString &to)
{
    return errorOf(::rename(encoded(from).constData(), encoded(to).constData()));
}

int FileOperations::copy(const QString &from, const QString &to, mode_t mode)
{
    const int input = ::open(encoded(from).constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return errno;
    // O_EXCL makes this fail with EEXIST when `to` exists, so a copy never overwrites a file.
    const int output = ::open(encoded(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (output < 0) {
        const int error = errno;
        ::close(input);
        return error;
    }
    // The umask may have cleared bits that the replaced file had.
    int error = ::fchmod(output, mode) == 0 ? 0 : errno;
    if (error == 0)
        error = copyContent(input, output);
    ::close(input);
    if (::close(output) != 0 && error == 0)
        error = errno;
    // A failed copy unlinks what it created, so no partial file survives.
    if (error != 0)
        ::unlink(encoded(to).constData());
    return error;
}

int FileOperations::remove(const QString &path)
{
    return errorOf(::unlink(encoded(path).constData()));
}

int FileOperations::setMode(const QString &path, mode_t mode)
{
    return errorOf(::chmod(encoded(path).constData(), mode));
}

int FileOperations::sync(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = errorOf(::fsync(fd));
    ::close(fd);
    return error;
}

std::optional<mode_t> FileOperations::mode(const QString &path)
{
    struct stat info;
    if (::stat(encoded(path).constData(), &info) != 0)
        return std::nullopt;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return info.st_mode & 07777;
}

bool replaceFile(const QString &destination, const QString &source, bool sourceIsDisposable,
                 FileOperations &fileOperations)
{
    const std::optional<mode_t> destinationMode = fileOperations.mode(destination);
    const std::optional<mode_t> sourceMode = fileOperations.mode(source);
    // Both files must exist, since each one's bits are needed later.
    if (!destinationMode || !sourceMode)
        return false;
    // The content must be on disk before it takes the old file's name.
    if (fileOperations.sync(source) != 0 || fileOperations.setMode(source, *destinationMode) != 0)
        return false;
    const int error = fileOperations.rename(source, destination);
    if (error == 0)
        return true;
    // The source gets back its own bits, so a failed rename leaves it as it was.
    fileOperations.setMode(source, *sourceMode);
    // EXDEV means the two paths lie on different file systems, where rename cannot move a file.
    if (error != EXDEV)
        return false;
    return swapAcrossFileSystems(destination, source, sourceIsDisposable, *destinationMode, fileOperations);
}

std::optional<FileState> fileStateOf(const QString &path, bool followLinks)
{
    struct stat info
    {
    };
    const QByteArray name = encoded(path);
    if ((followLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0)
        return std::nullopt;
    // Modification time in nanoseconds: 2 s and 5 ns give 2000000005.
    return FileState {info.st_dev, info.st_ino, qint64(info.st_size),
                      qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

QString keepBothIfChanged(const QString &archive, const std::optional<FileState> &read, const QString &rewritten)
{
    // With no recorded state, or any field differing (device, inode, size or time), the result is
    // kept beside the archive instead.
    if (read && fileStateOf(archive) == read)
        return {};
    // A link never replaces what took the free name meanwhile.
    const QString kept = KLVUtils::uniquePath(archive);
    // link fails rather than replacing a file that took the name after uniquePath chose it.
    const bool keptAside = ::link(encoded(rewritten).constData(), encoded(kept).constData()) == 0;
    const QString changed = QCoreApplication::translate(
        "FileReplacement", "The archive changed on disk while it was being updated, so it was not replaced.");
    if (!keptAside)
        return changed;
    ::unlink(encoded(rewritten).constData());
    return changed + u' '
        + QCoreApplication::translate("FileReplacement", "This job's result is kept beside it: %1").arg(kept);
}
