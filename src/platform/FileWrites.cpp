#include "FileWrites.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

QByteArray hiddenNameFor(QByteArrayView name, quint64 random, QByteArrayView suffix)
{
    // Cut, so that the name stays within what any folder allows.
    QByteArray hidden;
    hidden.reserve(name.size() + suffix.size() + 18);
    hidden.append('.').append(name.first(std::min<qsizetype>(name.size(), 200))).append('-');
    return hidden.append(QByteArray::number(random, 16).rightJustified(16, '0')).append(suffix);
}

QByteArray freeNameBeside(const QByteArray &path, const QByteArray &suffix)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash + 1);
    const QByteArrayView name = QByteArrayView(path).sliced(slash + 1);
    for (;;) {
        const QByteArray candidate = folder + hiddenNameFor(name, QRandomGenerator::system()->generate64(), suffix);
        struct stat existing
        {
        };
        if (::lstat(candidate.constData(), &existing) != 0)
            return candidate;
    }
}

bool makePrivateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool replaceFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporaryPath = target + ".XXXXXX";
    const int fd = ::mkstemp(temporaryPath.data()); // creates the file with mode 0600
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes.constData(), size_t(bytes.size())) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporaryPath.constData(), target.constData()) == 0)
        return true;
    const int error = errno;
    ::unlink(temporaryPath.constData());
    errno = error;
    return false;
}

mode_t creationMask()
{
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
    return 022;
}

timespec timespecFromMSecs(qint64 msecsSinceEpoch)
{
    const qint64 seconds = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    return {time_t(seconds), long((msecsSinceEpoch - seconds * 1000) * 1000000)};
}

bool setModificationDate(const QString &path, const QDateTime &date)
{
    if (!date.isValid())
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, timespecFromMSecs(date.toMSecsSinceEpoch())};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace FileWrites
