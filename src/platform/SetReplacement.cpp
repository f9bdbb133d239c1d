#include "SetReplacement.h"

#include "LocalNames.h"
#include "SystemError.h"
#include "TemporaryNames.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace SetReplacement {

namespace {

constexpr QByteArrayView journalSuffix = ".replacing";
// The journal's last line: without it the journal was cut short while it was
// written, before anything moved.
constexpr QByteArrayView journalEnd = "end";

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

void removeItem(const QByteArray &path)
{
    if (isRealFolder(path))
        QDir(LocalNames::decode(path)).removeRecursively();
    else
        ::unlink(path.constData());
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

// One journal line: what was at a name and where it waits, or a new file and
// its name. Paths percent-encoded, so that any bytes fit on a line.
struct JournalEntry
{
    QByteArray from;
    QByteArray to;
};

struct Journal
{
    QList<JournalEntry> aside; // from: the old item's name, to: where it waits
    QList<JournalEntry> placed; // from: the new file's written name, to: its name
};

QByteArray lineOf(QByteArrayView kind, const JournalEntry &entry)
{
    return kind.toByteArray() + ' ' + entry.from.toPercentEncoding() + ' ' + entry.to.toPercentEncoding() + '\n';
}

bool writeJournal(const QByteArray &path, const Journal &journal)
{
    QByteArray text;
    for (const JournalEntry &entry : journal.aside)
        text += lineOf("aside", entry);
    for (const JournalEntry &entry : journal.placed)
        text += lineOf("new", entry);
    text += journalEnd.toByteArray() + '\n';
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    bool written = ::write(descriptor, text.constData(), size_t(text.size())) == text.size();
    written = ::fsync(descriptor) == 0 && written;
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return written;
}

// Nothing when the journal cannot be read or was cut short; a journal of no
// lines when it was cut short before its end.
std::optional<Journal> readJournal(const QByteArray &path, bool &complete)
{
    QFile file;
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0 || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (descriptor >= 0)
            ::close(descriptor);
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    complete = lines.size() >= 2 && lines.at(lines.size() - 2) == journalEnd && lines.constLast().isEmpty();
    Journal journal;
    if (!complete)
        return journal;
    for (const QByteArray &line : lines.first(lines.size() - 2)) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3 || (fields.at(0) != "aside" && fields.at(0) != "new"))
            return std::nullopt;
        const JournalEntry entry {QByteArray::fromPercentEncoding(fields.at(1)),
                                  QByteArray::fromPercentEncoding(fields.at(2))};
        (fields.at(0) == "aside" ? journal.aside : journal.placed).append(entry);
    }
    return journal;
}

} // namespace

QString volumePath(const QString &path, int number)
{
    return path + QStringLiteral(".%1").arg(number, 3, 10, QLatin1Char('0'));
}

QString replace(const QString &target, const QList<Move> &moves, const Rename &rename)
{
    QList<QByteArray> present;
    if (!target.isEmpty()) {
        if (const QByteArray file = LocalNames::encode(target); holdsName(file))
            present << file;
        // Volumes the new ones meet, and those that follow them.
        for (int number = 1;; ++number) {
            const QByteArray volume = LocalNames::encode(volumePath(target, number));
            if (holdsName(volume))
                present << volume;
            else if (number > moves.size())
                break;
        }
    }
    // An archive replaces files, never a folder and what it holds.
    for (const QByteArray &item : std::as_const(present)) {
        if (isRealFolder(item))
            return QStringLiteral("%1: a folder has this name, and an archive never replaces a folder.")
                .arg(LocalNames::decode(item));
    }
    // A file over a file needs no step aside: the rename replaces it at once.
    if (moves.size() == 1 && present.size() == 1 && present.constFirst() == LocalNames::encode(moves.constFirst().to))
        present.clear();

    Journal journal;
    QSet<QByteArray> folders;
    for (const Move &move : moves) {
        const JournalEntry entry {LocalNames::encode(move.from), LocalNames::encode(move.to)};
        if (!sync(entry.from))
            return failure(entry.from);
        folders << folderOf(entry.from) << folderOf(entry.to);
        journal.placed << entry;
    }
    for (const QByteArray &item : std::as_const(present))
        journal.aside.append({item, TemporaryNames::freeNameBeside(item)});
    // Only a step that leaves no whole set behind (old items aside, or some
    // new volumes in) needs the journal.
    QByteArray journalPath;
    if (!present.isEmpty() || moves.size() > 1) {
        const QByteArray base = LocalNames::encode(target.isEmpty() ? moves.constFirst().to : target);
        journalPath = TemporaryNames::freeNameBeside(base, journalSuffix);
        folders << folderOf(journalPath);
        if (!writeJournal(journalPath, journal)) {
            const QString error = failure(journalPath);
            ::unlink(journalPath.constData());
            return error;
        }
    }
    for (const QByteArray &folder : std::as_const(folders))
        sync(folder);

    // Puts back what went aside; the error then names what could not come
    // back, and the journal stays for the sweep to bring it back later.
    qsizetype movedAside = 0;
    const auto bringBack = [&](QString error) {
        bool allBack = true;
        for (qsizetype i = movedAside - 1; i >= 0; --i) {
            const JournalEntry &item = journal.aside.at(i);
            if (rename(item.to.constData(), item.from.constData()) != 0) {
                allBack = false;
                error += QStringLiteral("\n%1 could not be put back: it waits at %2")
                             .arg(LocalNames::decode(item.from), LocalNames::decode(item.to));
            }
        }
        if (allBack && !journalPath.isEmpty())
            ::unlink(journalPath.constData());
        return error;
    };
    for (const JournalEntry &item : std::as_const(journal.aside)) {
        if (rename(item.from.constData(), item.to.constData()) != 0)
            return bringBack(failure(item.from));
        ++movedAside;
    }

    QList<QByteArray> placed;
    for (const JournalEntry &move : std::as_const(journal.placed)) {
        if (rename(move.from.constData(), move.to.constData()) != 0) {
            const QString error = failure(move.to);
            for (const QByteArray &path : std::as_const(placed))
                ::unlink(path.constData());
            return bringBack(error);
        }
        placed << move.to;
    }
    for (const QByteArray &folder : std::as_const(folders))
        sync(folder);

    // The new set is whole: the old one may go, and the journal after it.
    for (const JournalEntry &item : std::as_const(journal.aside))
        removeItem(item.to);
    if (!journalPath.isEmpty())
        ::unlink(journalPath.constData());
    return {};
}

bool isJournalName(QByteArrayView name)
{
    return name.endsWith(journalSuffix) && TemporaryNames::ownerOf(name);
}

QSet<QByteArray> settleInterrupted(const QByteArray &journalPath)
{
    bool complete = false;
    const std::optional<Journal> journal = readJournal(journalPath, complete);
    // A journal that cannot be understood keeps what it may speak of.
    if (!journal)
        return {nameOf(journalPath)};
    const bool allPlaced = complete
        && std::all_of(journal->placed.cbegin(), journal->placed.cend(),
                       [](const JournalEntry &move) { return holdsName(move.to) && !holdsName(move.from); });
    QSet<QByteArray> held;
    if (allPlaced) {
        for (const JournalEntry &item : journal->aside)
            removeItem(item.to);
    } else {
        // A new file is in place exactly when its written name is gone: the
        // old items left its name before any came in.
        for (const JournalEntry &move : journal->placed) {
            if (!holdsName(move.from) && holdsName(move.to))
                ::unlink(move.to.constData());
        }
        for (const JournalEntry &item : journal->aside) {
            if (!holdsName(item.to))
                continue;
            if (holdsName(item.from) || ::rename(item.to.constData(), item.from.constData()) != 0)
                held << nameOf(item.to);
        }
    }
    if (!held.isEmpty())
        return held << nameOf(journalPath);
    sync(folderOf(journalPath));
    ::unlink(journalPath.constData());
    return {};
}

} // namespace SetReplacement
