#include "TemporaryNames.h"

#include "FileWrites.h"
#include "LocalNames.h"
#include "SetReplacement.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>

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

// The start time of the process in clock ticks after boot (field 22 of its
// stat line, after the name in parentheses, which may hold anything).
std::optional<quint64> startTimeOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // Fields from the third (state) on.
    const QList<QByteArray> fields = line.sliced(nameEnd + 1).trimmed().split(' ');
    constexpr int startTimeField = 22 - 3;
    bool parsed = false;
    const quint64 start = fields.value(startTimeField).toULongLong(&parsed);
    return parsed ? std::optional(start) : std::nullopt;
}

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
    return {pid, startTimeOf(pid), pidNamespaceOf("self")};
}

// Read once as the program starts, before a confined process (the reader)
// loses /proc; read again only in a child forked since.
Owner startingOwner = readCurrentOwner();
// The owner this process names what it makes after (nameAs).
std::optional<Owner> actingFor;

// Decimal digits from i on, no more than a quint64 holds.
std::optional<quint64> readNumber(QByteArrayView name, qsizetype &i)
{
    const qsizetype start = i;
    quint64 number = 0;
    for (; i < name.size() && i - start < 19 && name.at(i) >= '0' && name.at(i) <= '9'; ++i)
        number = number * 10 + quint64(name.at(i) - '0');
    if (i == start || (i < name.size() && name.at(i) >= '0' && name.at(i) <= '9'))
        return std::nullopt;
    return number;
}

} // namespace

void nameAs(const Owner &owner)
{
    actingFor = owner;
}

Owner currentOwner()
{
    if (actingFor)
        return *actingFor;
    if (startingOwner.pid != ::getpid())
        startingOwner = readCurrentOwner();
    return startingOwner;
}

QByteArray nameOwnedBy(const Owner &owner, QByteArrayView what, quint64 random)
{
    QByteArray name;
    name.reserve(what.size() + 80);
    name.append(prefix).append(QByteArray::number(owner.pid));
    if (owner.startTime && owner.pidNamespace)
        name.append('_')
            .append(QByteArray::number(*owner.startTime))
            .append('_')
            .append(QByteArray::number(*owner.pidNamespace));
    name.append('-').append(QByteArray::number(random, 16).rightJustified(16, '0')).append('-');
    return name.append(what.first(std::min<qsizetype>(what.size(), 200)));
}

QByteArray nameFor(QByteArrayView what, quint64 random)
{
    return nameOwnedBy(currentOwner(), what, random);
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
    return LocalNames::decode(freeNameBeside(LocalNames::encode(path), LocalNames::encode(suffix.toString())));
}

std::optional<QString> makeFolder(const QString &parent, QStringView what)
{
    const QByteArray folder = LocalNames::encode(parent) + '/';
    const QByteArray name = LocalNames::encode(what.toString());
    for (;;) {
        const QByteArray candidate = folder + nameFor(name, QRandomGenerator::system()->generate64());
        if (::mkdir(candidate.constData(), 0700) == 0)
            return LocalNames::decode(candidate);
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
        FileWrites::removeTree(*m_path);
}

std::optional<Owner> ownerOf(QByteArrayView name)
{
    if (!name.startsWith(prefix))
        return std::nullopt;
    qsizetype i = prefix.size();
    const std::optional<quint64> pid = readNumber(name, i);
    if (!pid || *pid == 0 || *pid > quint64(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    Owner owner {pid_t(*pid), std::nullopt, std::nullopt};
    if (i < name.size() && name.at(i) == '_') {
        owner.startTime = readNumber(name, ++i);
        if (!owner.startTime || i >= name.size() || name.at(i) != '_')
            return std::nullopt;
        owner.pidNamespace = readNumber(name, ++i);
        if (!owner.pidNamespace)
            return std::nullopt;
    }
    if (i >= name.size() || name.at(i) != '-')
        return std::nullopt;
    return owner;
}

bool hasEnded(const Owner &owner)
{
    if (!owner.startTime || !owner.pidNamespace) {
        // A name of an older version: another user's process answers EPERM,
        // so it is alive.
        return owner.pid != ::getpid() && ::kill(owner.pid, 0) != 0 && errno == ESRCH;
    }
    const Owner self = currentOwner();
    if (!self.pidNamespace || *owner.pidNamespace != *self.pidNamespace)
        return false;
    if (owner.pid == self.pid)
        return self.startTime && *self.startTime != *owner.startTime;
    if (::kill(owner.pid, 0) != 0 && errno == ESRCH)
        return true;
    const std::optional<quint64> start = startTimeOf(owner.pid);
    return start && *start != *owner.startTime;
}

int sweep(const QString &folder)
{
    const QByteArray path = LocalNames::encode(folder);
    DIR *directory = ::opendir(path.constData());
    if (!directory)
        return 0;
    const uid_t user = ::getuid();
    // Replacements their owners left unfinished are settled before anything
    // goes: what one of them still needs stays.
    QSet<QByteArray> held;
    while (const dirent *item = ::readdir(directory)) {
        const QByteArrayView name(item->d_name);
        if (!SetReplacement::isJournalName(name))
            continue;
        const std::optional<Owner> owner = ownerOf(name);
        if (owner && hasEnded(*owner))
            held.unite(SetReplacement::settleInterrupted(path + '/' + item->d_name));
    }
    ::rewinddir(directory);
    int removed = 0;
    while (const dirent *item = ::readdir(directory)) {
        const std::optional<Owner> owner = ownerOf(QByteArrayView(item->d_name));
        if (!owner || !hasEnded(*owner) || held.contains(QByteArray(item->d_name)))
            continue;
        struct stat info
        {
        };
        if (::fstatat(::dirfd(directory), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != user)
            continue;
        const QString stale = LocalNames::decode(path + '/' + item->d_name);
        // Links inside are removed, never what they point to.
        const bool gone = S_ISDIR(info.st_mode) ? FileWrites::removeTree(stale)
                                                : ::unlinkat(::dirfd(directory), item->d_name, 0) == 0;
        if (gone)
            ++removed;
    }
    ::closedir(directory);
    return removed;
}

} // namespace TemporaryNames
