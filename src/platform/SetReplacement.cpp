#include "SetReplacement.h"

#include "LocalNames.h"
#include "SystemError.h"
#include "TemporaryNames.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SetReplacement {

namespace {

bool holdsName(const QByteArray &path)
{
    struct stat info
    {
    };
    return ::lstat(path.constData(), &info) == 0;
}

bool isRealFolder(const QByteArray &path)
{
    struct stat info
    {
    };
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.sliced(path.lastIndexOf('/') + 1);
}

// The folder a path names, by identity.
std::optional<std::pair<dev_t, ino_t>> folderIdentity(const QByteArray &path)
{
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return std::pair(info.st_dev, info.st_ino);
}

// Brings a file's data, or a folder's list of names, to the disk.
bool sync(const QByteArray &path)
{
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    // A file system that cannot sync (EINVAL) has nothing to wait for.
    const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return synced;
}

QString failure(const QByteArray &path)
{
    return QStringLiteral("%1: %2").arg(LocalNames::decode(path), systemError(errno));
}

// Whether what is at the name in the folder is that very file.
bool isAt(int folder, const QByteArray &name, const WorkRecord::Identity &identity)
{
    struct stat info
    {
    };
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == identity.device
        && info.st_ino == identity.inode && (!S_ISREG(info.st_mode) || info.st_size == identity.size);
}

// Moves a file to a name nothing holds, never over anything.
bool moveToFreeName(int folder, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the exclusive rename: a link, which fails when
    // the name is taken, then the old name goes.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return ::linkat(folder, from.constData(), folder, to.constData(), 0) == 0
        && ::unlinkat(folder, from.constData(), 0) == 0;
}

// Makes the moves in place of the files present, which lie in the folder of
// the moves' names.
QString replacePresent(QList<QByteArray> present, const QList<Move> &moves, const Rename &rename)
{
    if (moves.isEmpty())
        return QStringLiteral("There is nothing to put in place.");
    // An archive replaces files, never a folder and what it holds.
    for (const QByteArray &item : std::as_const(present)) {
        if (isRealFolder(item))
            return QStringLiteral("%1: a folder has this name, and an archive never replaces a folder.")
                .arg(LocalNames::decode(item));
    }
    // A file over a file needs no step aside: the rename replaces it at once.
    if (moves.size() == 1 && present.size() == 1 && present.constFirst() == LocalNames::encode(moves.constFirst().to))
        present.clear();

    // Every name in the target's folder, which the record knows by identity.
    const QByteArray folder = folderOf(LocalNames::encode(moves.constFirst().to));
    const std::optional<std::pair<dev_t, ino_t>> folderItself = folderIdentity(folder);
    if (!folderItself)
        return failure(folder);
    const auto inFolder = [&](const QByteArray &path) { return folderIdentity(folderOf(path)) == *folderItself; };
    for (const QByteArray &item : std::as_const(present)) {
        if (!inFolder(item))
            return QStringLiteral("%1: not in the folder of %2.")
                .arg(LocalNames::decode(item), LocalNames::decode(folder));
    }
    WorkRecord::SetJournal journal;
    for (const Move &move : moves) {
        QByteArray from = LocalNames::encode(move.from);
        const QByteArray to = LocalNames::encode(move.to);
        if (!inFolder(to))
            return QStringLiteral("%1: not in the folder of %2.")
                .arg(LocalNames::decode(to), LocalNames::decode(folder));
        if (!sync(from))
            return failure(from);
        // A file written in a private folder on the same disk (as 7zz
        // writes) first comes beside its name, under a hidden one.
        if (!inFolder(from)) {
            const QByteArray beside = TemporaryNames::freeNameBeside(to);
            if (::rename(from.constData(), beside.constData()) != 0)
                return failure(from);
            from = beside;
        }
        const std::optional<WorkRecord::Identity> identity = WorkRecord::identityOf(from);
        if (!identity)
            return failure(from);
        journal.placed.append({nameOf(to), nameOf(from), *identity});
    }
    for (const QByteArray &item : std::as_const(present)) {
        const std::optional<WorkRecord::Identity> identity = WorkRecord::identityOf(item);
        if (!identity)
            return failure(item);
        journal.aside.append({nameOf(item), nameOf(TemporaryNames::freeNameBeside(item)), *identity});
    }
    const auto pathOf = [&](const QByteArray &name) { return folder + '/' + name; };
    // Only a step that leaves no whole set behind (old items aside, or some
    // new volumes in) needs the record.
    std::optional<quint64> recorded;
    if (!present.isEmpty() || moves.size() > 1) {
        recorded = WorkRecord::beginSet(folder, journal);
        if (!recorded)
            return QStringLiteral("%1: the program cannot keep its record of the replacement: %2")
                .arg(LocalNames::decode(folder), systemError(errno));
    }
    const auto finished = [&] {
        if (recorded)
            WorkRecord::endSet(*recorded);
    };
    sync(folder);

    // Puts back what went aside; the error then names what could not come
    // back, and the journal stays for the sweep to bring it back later.
    qsizetype movedAside = 0;
    const auto bringBack = [&](QString error) {
        bool allBack = true;
        for (qsizetype i = movedAside - 1; i >= 0; --i) {
            const WorkRecord::SetFile &item = journal.aside.at(i);
            if (rename(pathOf(item.held).constData(), pathOf(item.name).constData()) != 0) {
                allBack = false;
                error += QStringLiteral("\n%1 could not be put back: it waits at %2")
                             .arg(LocalNames::decode(pathOf(item.name)), LocalNames::decode(pathOf(item.held)));
            }
        }
        if (allBack)
            finished();
        return error;
    };
    for (const WorkRecord::SetFile &item : std::as_const(journal.aside)) {
        if (rename(pathOf(item.name).constData(), pathOf(item.held).constData()) != 0)
            return bringBack(failure(pathOf(item.name)));
        ++movedAside;
    }

    QList<QByteArray> placed;
    for (const WorkRecord::SetFile &move : std::as_const(journal.placed)) {
        if (rename(pathOf(move.held).constData(), pathOf(move.name).constData()) != 0) {
            const QString error = failure(pathOf(move.name));
            for (const QByteArray &path : std::as_const(placed))
                ::unlink(path.constData());
            return bringBack(error);
        }
        placed << pathOf(move.name);
    }
    sync(folder);

    // The new set is whole: the old one may go, files only (a folder is
    // never replaced), and the record's entry after it.
    for (const WorkRecord::SetFile &item : std::as_const(journal.aside))
        ::unlink(pathOf(item.held).constData());
    finished();
    return {};
}

} // namespace

QString volumePath(const QString &path, int number)
{
    return path + QStringLiteral(".%1").arg(number, 3, 10, QLatin1Char('0'));
}

QStringList replacedBy(const QString &target, bool writesVolumes, int newVolumes)
{
    QStringList present;
    if (holdsName(LocalNames::encode(target)))
        present << target;
    for (int number = 1; writesVolumes; ++number) {
        const QString volume = volumePath(target, number);
        if (holdsName(LocalNames::encode(volume)))
            present << volume;
        else if (number > newVolumes)
            break;
    }
    return present;
}

QString replace(const QString &target, const QList<Move> &moves, const Rename &rename)
{
    QList<QByteArray> present;
    if (!target.isEmpty()) {
        // A single new file replaces the file at its name only: volumes that
        // merely share that name belong to no archive it replaces.
        const bool writesVolumes = moves.size() > 1
            || (moves.size() == 1 && LocalNames::encode(moves.constFirst().to) != LocalNames::encode(target));
        for (const QString &item : replacedBy(target, writesVolumes, int(moves.size())))
            present << LocalNames::encode(item);
    }
    return replacePresent(present, moves, rename);
}

QString replaceOnly(const QStringList &replaced, const QList<Move> &moves, const Rename &rename)
{
    QList<QByteArray> present;
    for (const QString &item : replaced) {
        if (const QByteArray name = LocalNames::encode(item); holdsName(name))
            present << name;
    }
    for (const Move &move : moves) {
        if (const QByteArray name = LocalNames::encode(move.to); holdsName(name) && !present.contains(name))
            return QStringLiteral("%1 now holds a name of the new archive, and only what was named may be "
                                  "replaced.")
                .arg(move.to);
    }
    return replacePresent(present, moves, rename);
}

bool settle(int folder, const WorkRecord::SetJournal &journal, const std::function<void()> &step)
{
    const bool newSetWhole = std::all_of(journal.placed.cbegin(), journal.placed.cend(),
                                         [&](const auto &file) { return isAt(folder, file.name, file.identity); });
    if (newSetWhole) {
        bool settled = true;
        for (const WorkRecord::SetFile &old : journal.aside) {
            if (!isAt(folder, old.held, old.identity))
                continue;
            step();
            settled = ::unlinkat(folder, old.held.constData(), 0) == 0 && settled;
        }
        return settled;
    }
    // Undone: the new files leave their names, the old ones come back.
    bool settled = true;
    for (const WorkRecord::SetFile &file : journal.placed) {
        if (!isAt(folder, file.name, file.identity))
            continue;
        step();
        settled = ::unlinkat(folder, file.name.constData(), 0) == 0 && settled;
    }
    for (const WorkRecord::SetFile &old : journal.aside) {
        if (!isAt(folder, old.held, old.identity))
            continue;
        step();
        settled = moveToFreeName(folder, old.held, old.name) && settled;
    }
    return settled;
}

} // namespace SetReplacement
