#include "TemporaryNames.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace TemporaryNames {

namespace {

constexpr QByteArrayView prefix = ".pelkor-";

bool processHasEnded(pid_t pid)
{
    // Another user's process answers EPERM: it is alive.
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

QByteArray nameFor(QByteArrayView what, quint64 random)
{
    QByteArray name;
    name.reserve(what.size() + 48);
    name.append(prefix).append(QByteArray::number(::getpid())).append('-');
    name.append(QByteArray::number(random, 16).rightJustified(16, '0')).append('-');
    return name.append(what.first(std::min<qsizetype>(what.size(), 200)));
}

QByteArray freeNameBeside(const QByteArray &path, QByteArrayView suffix)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash + 1);
    const QByteArray what = path.sliced(slash + 1).append(suffix);
    for (;;) {
        const QByteArray candidate = folder + nameFor(what, QRandomGenerator::system()->generate64());
        struct stat existing
        {
        };
        if (::lstat(candidate.constData(), &existing) != 0)
            return candidate;
    }
}

QString freePathBeside(const QString &path, QStringView suffix)
{
    return QFile::decodeName(freeNameBeside(QFile::encodeName(path), QFile::encodeName(suffix.toString())));
}

std::optional<QString> makeFolder(const QString &parent, QStringView what)
{
    const QByteArray folder = QFile::encodeName(parent) + '/';
    const QByteArray name = QFile::encodeName(what.toString());
    for (;;) {
        const QByteArray candidate = folder + nameFor(name, QRandomGenerator::system()->generate64());
        if (::mkdir(candidate.constData(), 0700) == 0)
            return QFile::decodeName(candidate);
        if (errno != EEXIST)
            return std::nullopt;
    }
}

Folder::Folder(const QString &parent, QStringView what)
    : m_path(makeFolder(parent, what))
{
}

Folder::~Folder()
{
    if (m_path)
        QDir(*m_path).removeRecursively();
}

std::optional<pid_t> ownerOf(QByteArrayView name)
{
    if (!name.startsWith(prefix))
        return std::nullopt;
    qint64 pid = 0;
    qsizetype i = prefix.size();
    // Up to ten digits, then the dash: never more than a pid_t holds.
    for (; i < name.size() && i - prefix.size() < 10 && name.at(i) >= '0' && name.at(i) <= '9'; ++i)
        pid = pid * 10 + (name.at(i) - '0');
    if (i == prefix.size() || i >= name.size() || name.at(i) != '-' || pid <= 0
        || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(pid);
}

int sweep(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR *directory = ::opendir(path.constData());
    if (!directory)
        return 0;
    const uid_t user = ::getuid();
    int removed = 0;
    while (const dirent *item = ::readdir(directory)) {
        const std::optional<pid_t> owner = ownerOf(QByteArrayView(item->d_name));
        if (!owner || !processHasEnded(*owner))
            continue;
        struct stat info
        {
        };
        if (::fstatat(::dirfd(directory), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != user)
            continue;
        const QString stale = QFile::decodeName(path + '/' + item->d_name);
        // removeRecursively removes links inside, never what they point to.
        const bool gone = S_ISDIR(info.st_mode) ? QDir(stale).removeRecursively()
                                                : ::unlinkat(::dirfd(directory), item->d_name, 0) == 0;
        if (gone)
            ++removed;
    }
    ::closedir(directory);
    return removed;
}

} // namespace TemporaryNames
