/*
 * Makes and recognises the program's hidden temporary names, each built from a fixed prefix, a run
 * token, a random 64-bit number as 16 hex digits and a shortened name of what it stands for. The
 * token is the run's record token unless nameWithToken set another. Every folder a name is tried
 * in is noted in the run's record first, and folders made here are also noted as made, so a later
 * sweep knows it may remove them whole. The process identity (pid, start time, pid namespace) is
 * read at start and reread after a fork, and hasEnded checks a recorded identity against /proc to
 * tell whether that process is gone.
 */
#include "TemporaryNames.h"

#include "FileWrites.h"
#include "LocalNames.h"
#include "WorkRecord.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TemporaryNames {

namespace {

constexpr QByteArrayView prefix = ".pelkor-";

// The start time of the process in clock ticks after boot (field 22 of its
// stat line, after the name in parentheses, which may hold anything).
std::optional<quint64> startTimeOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold ')' or spaces, so only the last ')' reliably ends
    // it.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // Fields from the third (state) on.
    const QList<QByteArray> fields = line.sliced(nameEnd + 1).trimmed().split(' ');
    // Field 22, counted from one, sits at index 22 - 3 = 19 of a list whose index 0 is field 3.
    constexpr int startTimeField = 22 - 3;
    bool parsed = false;
    // value() gives an empty array past the end, so a short line fails to parse instead of reading
    // out of range.
    const quint64 start = fields.value(startTimeField).toULongLong(&parsed);
    return parsed ? std::optional(start) : std::nullopt;
}

// The inode of the namespace file that /proc/<process>/ns/pid leads to tells pid namespaces apart;
// stat follows the link to it.
std::optional<quint64> pidNamespaceOf(const char *process)
{
    struct stat info
    {
    };
    if (::stat((QByteArray("/proc/") + process + "/ns/pid").constData(), &info) != 0)
        return std::nullopt;
    return quint64(info.st_ino);
}

Owner readCurrentOwner()
{
    const pid_t pid = ::getpid();
    // Any part that /proc cannot give stays empty, and hasEnded never judges an owner that lacks
    // start time or namespace.
    return {pid, startTimeOf(pid), pidNamespaceOf("self")};
}

// Read once as the program starts, before a confined process (the reader)
// loses /proc; read again only in a child forked since.
Owner startingOwner = readCurrentOwner();
// The owner this process names what it makes after (nameAs).
std::optional<Owner> actingFor;
// The token its names carry instead of its own (nameWithToken).
std::optional<QByteArray> actingToken;

} // namespace

void nameAs(const Owner &owner)
{
    actingFor = owner;
}

Owner currentOwner()
{
    // An owner set by nameAs wins over the process's own identity for the rest of its life.
    if (actingFor)
        return *actingFor;
    // A forked child inherits startingOwner with its parent's pid; the differing pid is how the
    // child notices it must read its own.
    if (startingOwner.pid != ::getpid())
        startingOwner = readCurrentOwner();
    return startingOwner;
}

QByteArray prefixOf(QByteArrayView token)
{
    // The trailing '-' ends the token, so removeOwn and the sweep match exactly this run's names
    // by prefix.
    return prefix.toByteArray().append(token).append('-');
}

void nameWithToken(const QByteArray &token)
{
    actingToken = token;
}

QByteArray nameFor(QByteArrayView what, quint64 random)
{
    // For random 0xff and what "a.zip" the tail is "00000000000000ff-a.zip". With a 16-digit token
    // the fixed part is 8 + 16 + 1 + 16 + 1 = 42 bytes, so cutting what to 200 bytes keeps a name
    // at 242 bytes at most.
    return prefixOf(actingToken ? *actingToken : WorkRecord::token())
        .append(QByteArray::number(random, 16).rightJustified(16, '0'))
        .append('-')
        .append(what.first(std::min<qsizetype>(what.size(), 200)));
}

QByteArray freeNameBeside(const QByteArray &path, QByteArrayView suffix)
{
    // With no slash lastIndexOf gives -1, so the folder is empty (the current folder) and the
    // whole path names what.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash + 1);
    const QByteArray what = path.sliced(slash + 1).append(suffix);
    // Noted before any name is tried, so a name that appears here can be found through the record;
    // the result of the note is not checked.
    WorkRecord::noteFolder(folder);
    for (;;) {
        const QByteArray candidate = folder + nameFor(what, QRandomGenerator::system()->generate64());
        struct stat existing
        {
        };
        // lstat counts a dangling link as taken. The name is free only at this moment, which is
        // why writers still create it exclusively.
        if (::lstat(candidate.constData(), &existing) != 0)
            return candidate;
    }
}

QString freePathBeside(const QString &path, QStringView suffix)
{
    // The name is built on the bytes the system uses and only then turned back into a QString.
    return LocalNames::decode(freeNameBeside(LocalNames::encode(path), LocalNames::encode(suffix.toString())));
}

std::optional<QString> makeFolder(const QString &parent, QStringView what)
{
    const QByteArray folder = LocalNames::encode(parent) + '/';
    const QByteArray name = LocalNames::encode(what.toString());
    WorkRecord::noteFolder(folder);
    for (;;) {
        const QByteArray candidate = folder + nameFor(name, QRandomGenerator::system()->generate64());
        // mkdir checks and creates in one step; EEXIST means the random name was taken and the
        // loop draws another.
        if (::mkdir(candidate.constData(), 0700) == 0) {
            // Noted as made, so a sweep may remove this folder with its contents rather than only
            // when empty.
            WorkRecord::noteMadeFolder(candidate);
            return LocalNames::decode(candidate);
        }
        // Any other failure ends the attempt with errno still telling why.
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
    // Nothing to remove when makeFolder failed.
    if (m_path)
        FileWrites::removeTree(*m_path);
}

bool hasEnded(const Owner &owner)
{
    // Without both start time and namespace the owner can never be proven gone.
    if (!owner.startTime || !owner.pidNamespace)
        return false;
    const Owner self = currentOwner();
    // A pid from another namespace says nothing about processes here.
    if (!self.pidNamespace || *owner.pidNamespace != *self.pidNamespace)
        return false;
    // The owner's pid is this process's own: it ended only if this process started at another
    // time, having reused the pid.
    if (owner.pid == self.pid)
        return self.startTime && *self.startTime != *owner.startTime;
    // Signal 0 sends nothing; ESRCH means no process has the pid, while EPERM means one exists and
    // falls through.
    if (::kill(owner.pid, 0) != 0 && errno == ESRCH)
        return true;
    const std::optional<quint64> start = startTimeOf(owner.pid);
    // A process with the pid but another start time is a reuse; an unreadable start time is not
    // proof of an end.
    return start && *start != *owner.startTime;
}

int sweep(const QString &folder)
{
    return WorkRecord::sweep(folder);
}

int removeOwn(const QString &folder)
{
    const QByteArray own = prefixOf(WorkRecord::token());
    // O_NOFOLLOW refuses a link in the folder's place, and unlinkat works through this descriptor
    // rather than the path.
    const int fd = ::open(LocalNames::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // fdopendir takes over fd when it succeeds, so closedir closes it; on failure fd is closed by
    // hand.
    DIR *directory = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!directory) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(directory)) {
        // Names carry this run's record token, not one set by nameWithToken; unlinkat without
        // AT_REMOVEDIR leaves folders in place.
        if (QByteArrayView(entry->d_name).startsWith(own) && ::unlinkat(fd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(directory);
    return removed;
}

} // namespace TemporaryNames
