/*
 * Keeps each run's private, append-only record of where it makes hidden names, in a file named by
 * the run's 16-hex-digit token under the state folder's pelkor/jobs, both folders private to the
 * person. The run's own record is opened on first need, begins with an "owner" line (pid, start
 * time, pid namespace), and then gains "folder", "made" and per-set "set", "aside", "new", "ready"
 * and "done" lines, each write synced before the call returns. A sweep takes other runs' records
 * under an exclusive flock, keeps only those whose owner has provably ended, hands their waiting
 * sets to SetReplacement::settle, removes leftover names that carry the record's token, and
 * appends "settled" per folder. Once every folder is settled the record file is deleted.
 */
#include "WorkRecord.h"

#include "FileWrites.h"
#include "LocalNames.h"
#include "SetReplacement.h"
#include "TemporaryNames.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WorkRecord {

namespace {

// Test hook: when set, gives the owner uid a status is judged by instead of st_uid.
std::function<uid_t(const struct stat &)> ownerForTests;
// Test hook: runs before each removal a settle makes, so a test can stop it between steps.
std::function<void()> settleStepForTests;

// Whether the person running the program owns what the status describes.
bool isPersons(const struct stat &info)
{
    return (ownerForTests ? ownerForTests(info) : info.st_uid) == ::getuid();
}

void settleStep()
{
    if (settleStepForTests)
        settleStepForTests();
}

using FolderKey = QPair<quint64, quint64>;

// Device and inode only: the size is left out, so a folder matches whatever its size.
FolderKey keyOf(const Identity &identity)
{
    return {quint64(identity.device), quint64(identity.inode)};
}

Identity identityOf(const struct stat &info)
{
    // Size counts only for regular files; any other kind gets 0.
    return {info.st_dev, info.st_ino, S_ISREG(info.st_mode) ? qint64(info.st_size) : 0};
}

std::optional<Identity> identityAt(int folder, const QByteArray &name)
{
    struct stat info
    {
    };
    // With AT_SYMLINK_NOFOLLOW a link is identified as itself, not as its target.
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return identityOf(info);
}

// A folder of ours: a real folder (not a link) the person owns, private.
bool isPrivateFolder(const QByteArray &path)
{
    // mkdir first with EEXIST accepted, so the folder exists either way; lstat then refuses a link
    // or a folder the person does not own.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || !isPersons(info)) {
        // Both a failed lstat and a refused folder report a permission refusal.
        errno = EACCES;
        return false;
    }
    // Any group or other permission bits are cleared; a failed chmod refuses the folder.
    return (info.st_mode & 077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

// The folder of the records, made private; nothing when it is refused.
std::optional<QByteArray> privateFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset or relative XDG_STATE_HOME falls back to $HOME/.local/state; without an absolute
    // HOME there is no folder.
    if (!QDir::isAbsolutePath(state)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return std::nullopt;
        state = home + QStringLiteral("/.local/state");
    }
    // Only the state folder is made with its parents; the two below are made and checked one by
    // one.
    if (!FileWrites::makeFolders(state))
        return std::nullopt;
    const QByteArray program = LocalNames::encode(state) + "/pelkor";
    const QByteArray records = program + "/jobs";
    if (!isPrivateFolder(program) || !isPrivateFolder(records))
        return std::nullopt;
    return records;
}

bool syncDescriptor(int fd)
{
    // A file system that cannot sync (EINVAL) has nothing to wait for.
    return ::fsync(fd) == 0 || errno == EINVAL;
}

void syncFolder(const QByteArray &path)
{
    // Syncing the folder makes a created or removed name last, not only the file's contents.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncDescriptor(fd);
        ::close(fd);
    }
}

bool appendLines(int fd, const QByteArray &lines)
{
    // A false result leaves it unknown how much of the lines reached the file.
    return FileWrites::writeAll(fd, lines.constData(), size_t(lines.size())) && syncDescriptor(fd);
}

QByteArray field(const QByteArray &bytes)
{
    // Percent-encoding leaves no space or line end in a field, so splitting lines on '\n' and
    // fields on ' ' recovers it.
    return bytes.toPercentEncoding();
}

QByteArray identityFields(const Identity &identity)
{
    // For device 2049, inode 12 and size 0 this gives "2049 12 0".
    return QByteArray::number(quint64(identity.device)) + ' ' + QByteArray::number(quint64(identity.inode)) + ' '
        + QByteArray::number(identity.size);
}

// This run's record, made when the first hidden name needs it.
class OwnRecord
{
public:
    bool append(const QByteArray &lines)
    {
        // The lock keeps lines appended by different threads from mixing in the file.
        const QMutexLocker locker(&m_lock);
        return open() && appendLines(m_fd, lines);
    }

    // The number of the folder in the record, noted now if it is new.
    std::optional<int> folderNumber(const QByteArray &folder)
    {
        // realpath gives the absolute path with links and ".." resolved, which sweepEnded later
        // reopens; an empty folder means the current one.
        char resolved[PATH_MAX];
        const QByteArray path
            = ::realpath(folder.isEmpty() ? "." : folder.constData(), resolved) ? QByteArray(resolved) : QByteArray();
        struct stat info
        {
        };
        // A folder that cannot be resolved or stat'ed gives nothing and is not noted.
        if (path.isEmpty() || ::stat(path.constData(), &info) != 0)
            return std::nullopt;
        const QMutexLocker locker(&m_lock);
        const FolderKey key = keyOf(identityOf(info));
        // Keyed by device and inode, so a folder reached by any path is numbered once per run.
        if (const auto known = m_folders.constFind(key); known != m_folders.cend())
            return *known;
        // Numbers run 0, 1, 2 in order of first note; when the append fails the folder stays
        // unknown and the next call tries the same number again. For a folder at "/tmp/x" the line
        // reads "folder 0 <device> <inode> 0 %2Ftmp%2Fx".
        const int number = int(m_folders.size());
        const QByteArray line = "folder " + QByteArray::number(number) + ' ' + identityFields(identityOf(info)) + ' '
            + field(path) + '\n';
        if (!open() || !appendLines(m_fd, line))
            return std::nullopt;
        m_folders.insert(key, number);
        return number;
    }

    // Only uniqueness matters, so relaxed ordering is enough; set numbers start at 1.
    quint64 nextSetNumber() { return m_nextSet.fetchAndAddRelaxed(1); }

    // Drawn from the system random source and padded to 16 hex digits; it names both the record
    // file and every hidden name of the run.
    const QByteArray token = QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');

private:
    bool open()
    {
        if (m_fd >= 0)
            return true;
        // A failed open is remembered, so later calls fail at once instead of trying again.
        if (m_unavailable)
            return false;
        const TemporaryNames::Owner owner = TemporaryNames::currentOwner();
        const std::optional<QByteArray> folder = privateFolder();
        // A record whose owner cannot be told ended is never settled: none.
        m_unavailable = !folder || !owner.startTime || !owner.pidNamespace;
        if (m_unavailable)
            return false;
        const QByteArray path = *folder + '/' + token;
        // O_EXCL refuses a record that already exists with this token; O_APPEND keeps every write
        // at the end.
        m_fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const QByteArray line = "owner " + QByteArray::number(owner.pid) + ' ' + QByteArray::number(*owner.startTime)
            + ' ' + QByteArray::number(*owner.pidNamespace) + '\n';
        // A record without an owner line is rejected by parse, so failing to write it disables the
        // record for the rest of the run.
        if (m_fd < 0 || !appendLines(m_fd, line)) {
            m_unavailable = true;
            return false;
        }
        // Synced once the owner line is in, so the new file's name lasts as well.
        syncFolder(*folder);
        return true;
    }

    QMutex m_lock;
    int m_fd = -1;
    bool m_unavailable = false;
    QHash<FolderKey, int> m_folders;
    QAtomicInteger<quint64> m_nextSet {1};
};

// Never destroyed: the settings store writes its files (under hidden names
// the record notes) from its own destructor at exit.
OwnRecord &ownRecord()
{
    static OwnRecord *const record = new OwnRecord;
    return *record;
}

// A record as read back by a sweep.
struct RecordedFolder
{
    int number = 0;
    Identity identity;
    QByteArray path;
    // True from a "settled" line, or once settling here has appended one.
    bool settled = false;
};

struct RecordedSet
{
    quint64 number = 0;
    int folder = 0;
    // Filled from the set's "aside" and "new" lines.
    SetJournal journal;
    // Set by "ready", the last of a set's lines, so only a complete journal is ever settled.
    bool ready = false;
    bool done = false;
};

struct Record
{
    TemporaryNames::Owner owner;
    QList<RecordedFolder> folders;
    // Device and inode of folders the run made itself; only these may be removed with their
    // contents.
    QSet<FolderKey> madeFolders;
    QList<RecordedSet> sets;

    // The pointer points into sets and must not be kept past an append to it.
    RecordedSet *set(quint64 number)
    {
        const auto found
            = std::find_if(sets.begin(), sets.end(), [&](const RecordedSet &s) { return s.number == number; });
        return found == sets.end() ? nullptr : &*found;
    }
    RecordedFolder *folder(int number)
    {
        const auto found
            = std::find_if(folders.begin(), folders.end(), [&](const RecordedFolder &f) { return f.number == number; });
        return found == folders.end() ? nullptr : &*found;
    }
    // A set waits when it is ready but has no "done" line yet.
    bool hasWaitingSet(int folder) const
    {
        return std::any_of(sets.cbegin(), sets.cend(),
                           [&](const RecordedSet &s) { return s.folder == folder && s.ready && !s.done; });
    }
};

// Empty text fails to parse too, so a missing field gives nothing.
std::optional<quint64> number(const QByteArray &text)
{
    bool parsed = false;
    const quint64 value = text.toULongLong(&parsed);
    return parsed ? std::optional(value) : std::nullopt;
}

std::optional<Identity> identityFrom(const QList<QByteArray> &fields, qsizetype first)
{
    const std::optional<quint64> device = number(fields.value(first));
    const std::optional<quint64> inode = number(fields.value(first + 1));
    const std::optional<quint64> size = number(fields.value(first + 2));
    if (!device || !inode || !size)
        return std::nullopt;
    return Identity {dev_t(*device), ino_t(*inode), qint64(*size)};
}

// Nothing for a record that cannot be understood: it keeps all it speaks of.
// A last line cut short (no line end) was never acted on and is left out.
std::optional<Record> parse(const QByteArray &text)
{
    Record record;
    QList<QByteArray> lines = text.split('\n');
    // split leaves whatever follows the last '\n' as the last element: empty for a whole file, a
    // cut-short line otherwise, and dropped either way.
    lines.removeLast();
    for (const QByteArray &line : std::as_const(lines)) {
        const QList<QByteArray> fields = line.split(' ');
        // split always gives at least one element, so constFirst has one to read.
        const QByteArray &kind = fields.constFirst();
        if (kind == "owner" && fields.size() == 4) {
            const std::optional<quint64> pid = number(fields.at(1));
            // A pid of 0 stands for a record with no owner, and one above INT_MAX cannot be a
            // pid_t.
            if (!pid || *pid == 0 || *pid > quint64(INT_MAX))
                return std::nullopt;
            // Start time or namespace may fail to parse and stay empty; hasEnded then never calls
            // the owner gone, so the record is kept. A second owner line replaces the first.
            record.owner = {pid_t(*pid), number(fields.at(2)), number(fields.at(3))};
        } else if (kind == "folder" && fields.size() == 6) {
            const std::optional<quint64> folder = number(fields.at(1));
            const std::optional<Identity> identity = identityFrom(fields, 2);
            if (!folder || !identity)
                return std::nullopt;
            // The path is percent-decoded; the folder counts as unsettled until a later "settled"
            // line names it.
            record.folders.append({int(*folder), *identity, QByteArray::fromPercentEncoding(fields.at(5)), false});
        } else if (kind == "made" && fields.size() == 4) {
            const std::optional<Identity> identity = identityFrom(fields, 1);
            if (!identity)
                return std::nullopt;
            record.madeFolders.insert(keyOf(*identity));
        } else if (kind == "set" && fields.size() == 3) {
            const std::optional<quint64> set = number(fields.at(1));
            const std::optional<quint64> folder = number(fields.at(2));
            // A set must name a folder listed on an earlier line.
            if (!set || !folder || !record.folder(int(*folder)))
                return std::nullopt;
            record.sets.append({*set, int(*folder), {}, false, false});
        } else if ((kind == "aside" || kind == "new") && fields.size() == 7) {
            const std::optional<quint64> set = number(fields.at(1));
            const std::optional<Identity> identity = identityFrom(fields, 4);
            RecordedSet *recorded = set ? record.set(*set) : nullptr;
            if (!recorded || !identity)
                return std::nullopt;
            // "aside" lines fill the journal's aside list and "new" lines its placed list; a set
            // must be announced before its lines.
            const SetFile file {QByteArray::fromPercentEncoding(fields.at(2)),
                                QByteArray::fromPercentEncoding(fields.at(3)), *identity};
            (kind == "aside" ? recorded->journal.aside : recorded->journal.placed).append(file);
        } else if ((kind == "ready" || kind == "done") && fields.size() == 2) {
            const std::optional<quint64> set = number(fields.at(1));
            RecordedSet *recorded = set ? record.set(*set) : nullptr;
            if (!recorded)
                return std::nullopt;
            (kind == "ready" ? recorded->ready : recorded->done) = true;
        } else if (kind == "settled" && fields.size() == 2) {
            const std::optional<quint64> folder = number(fields.at(1));
            RecordedFolder *recorded = folder ? record.folder(int(*folder)) : nullptr;
            if (!recorded)
                return std::nullopt;
            recorded->settled = true;
        } else {
            // An unknown kind or a wrong field count makes the whole record unreadable, and it is
            // then left as it is.
            return std::nullopt;
        }
    }
    // Every name of a record is a plain name inside its folder.
    for (const RecordedSet &set : std::as_const(record.sets)) {
        for (const QList<SetFile> *files : {&set.journal.aside, &set.journal.placed}) {
            for (const SetFile &file : *files) {
                for (const QByteArray &name : {file.name, file.held}) {
                    // Names are later used relative to the folder's descriptor; an empty name,
                    // ".", "..", a slash or a NUL would reach elsewhere.
                    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0'))
                        return std::nullopt;
                }
            }
        }
    }
    // Without an owner line nobody can be judged ended.
    if (record.owner.pid == 0)
        return std::nullopt;
    return record;
}

// A record of an ended run, held under its lock while it is settled.
class EndedRecord
{
public:
    EndedRecord(const QByteArray &folder, const QByteArray &token)
        : m_path(folder + '/' + token)
        , m_token(token)
    {
        // This run's own record is never treated as ended; m_record stays empty, so isValid is
        // false.
        if (token == ownRecord().token)
            return;
        // O_NONBLOCK and LOCK_NB skip a record another sweep holds instead of waiting. A link
        // count of 0 means it was settled and unlinked after this open.
        m_fd = ::open(m_path.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat info
        {
        };
        // Another settle holds it, or has just settled and removed it.
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)
            || !isPersons(info) || info.st_nlink == 0)
            return;
        QByteArray text(qsizetype(info.st_size), '\0');
        // A read shorter than the size seen by fstat abandons the record.
        if (::pread(m_fd, text.data(), size_t(text.size()), 0) != text.size())
            return;
        m_record = parse(text);
        // The record of a running owner, or one not provably gone, is left alone.
        if (m_record && !TemporaryNames::hasEnded(m_record->owner))
            m_record.reset();
    }
    ~EndedRecord()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    EndedRecord(const EndedRecord &) = delete;
    EndedRecord &operator=(const EndedRecord &) = delete;

    bool isValid() const { return m_record.has_value(); }
    Record &record() { return *m_record; }

    // Settles what the record left in the folder open at fd; how many
    // hidden names went.
    int settleFolder(int fd, RecordedFolder *recorded)
    {
        // Aside names of sets that could not be settled; removeHiddenNames must spare them.
        QSet<QByteArray> held;
        for (RecordedSet &set : m_record->sets) {
            // Without a recorded folder no set runs, yet the record's hidden names in this folder
            // are still removed.
            if (!recorded || set.folder != recorded->number || !set.ready || set.done)
                continue;
            if (SetReplacement::settle(fd, set.journal, settleStep)) {
                // done is true only if the line was synced; otherwise the set counts as waiting at
                // the next sweep.
                set.done = appendLines(m_fd, "done " + QByteArray::number(set.number) + '\n');
            } else {
                // A set that could not settle keeps its aside files, and they keep the folder
                // unsettled.
                for (const SetFile &file : std::as_const(set.journal.aside))
                    held << file.held;
            }
        }
        const int removed = removeHiddenNames(fd, held);
        syncDescriptor(fd);
        // A folder that still holds any name of an unsettled set stays unsettled.
        if (recorded && held.isEmpty())
            markSettled(recorded);
        return removed;
    }

    // A folder whose path and identity are lost: kept while an old set
    // waits in it.
    void dropUnlessWaiting(RecordedFolder *recorded)
    {
        // With no set waiting, giving up on the folder loses nothing a journal needs.
        if (!m_record->hasWaitingSet(recorded->number))
            markSettled(recorded);
    }

    // Removes the record once nothing it speaks of waits.
    void finishIfSettled()
    {
        if (!std::all_of(m_record->folders.cbegin(), m_record->folders.cend(),
                         [](const RecordedFolder &folder) { return folder.settled; }))
            return;
        // The record goes only when every folder is settled; syncing the records folder makes the
        // removal last.
        settleStep();
        ::unlink(m_path.constData());
        syncFolder(m_path.left(m_path.lastIndexOf('/')));
    }

private:
    void markSettled(RecordedFolder *recorded)
    {
        // settled becomes true only if the line was synced.
        recorded->settled = appendLines(m_fd, "settled " + QByteArray::number(recorded->number) + '\n');
    }

    // The names carrying the record's token, but those an unsettled set
    // still holds: files and links of the person, a folder whole only when
    // the record made it, and otherwise only when empty.
    int removeHiddenNames(int fd, const QSet<QByteArray> &held)
    {
        const QByteArray prefix = TemporaryNames::prefixOf(m_token);
        // A duplicate, because closedir closes what fdopendir took while fd still belongs to the
        // caller. It shares fd's offset, so the listing is rewound to start at the first entry.
        const int listing = ::dup(fd);
        DIR *directory = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!directory) {
            if (listing >= 0)
                ::close(listing);
            return 0;
        }
        ::rewinddir(directory);
        // Names are gathered first and removed afterwards, so the folder does not change while it
        // is listed.
        QList<QByteArray> names;
        while (const dirent *item = ::readdir(directory)) {
            const QByteArray name(item->d_name);
            if (name.startsWith(prefix) && !held.contains(name))
                names << name;
        }
        ::closedir(directory);
        int removed = 0;
        for (const QByteArray &name : std::as_const(names)) {
            struct stat info
            {
            };
            // Only what the person owns is touched, and a link is judged as itself.
            if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !isPersons(info))
                continue;
            settleStep();
            bool gone = false;
            // Files and links are unlinked; a folder the record made goes whole, through
            // /proc/self/fd so the open folder is used rather than its recorded path; any other
            // folder goes only when empty, since rmdir fails otherwise.
            if (!S_ISDIR(info.st_mode))
                gone = ::unlinkat(fd, name.constData(), 0) == 0;
            else if (m_record->madeFolders.contains(keyOf(identityOf(info))))
                gone = FileWrites::removeTree(
                    LocalNames::decode("/proc/self/fd/" + QByteArray::number(fd) + '/' + name));
            else
                gone = ::unlinkat(fd, name.constData(), AT_REMOVEDIR) == 0;
            removed += gone ? 1 : 0;
        }
        return removed;
    }

    QByteArray m_path;
    QByteArray m_token;
    int m_fd = -1;
    std::optional<Record> m_record;
};

// The tokens of the records kept; empty when there are none.
QList<QByteArray> recordedTokens(const QByteArray &folder)
{
    QList<QByteArray> tokens;
    DIR *directory = ::opendir(folder.constData());
    if (!directory)
        return tokens;
    while (const dirent *item = ::readdir(directory)) {
        const QByteArray name(item->d_name);
        // Record files are named by exactly 16 hex digits; anything else in the folder is passed
        // over.
        if (name.size() == 16
            && std::all_of(name.cbegin(), name.cend(), [](char c) { return std::isxdigit(uchar(c)) != 0; }))
            tokens << name;
    }
    ::closedir(directory);
    return tokens;
}

// The folder at the path, opened, when it is the one of this identity.
int openFolder(const QByteArray &path, const std::optional<Identity> &expected)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info
    {
    };
    // With no expected identity any folder is taken; otherwise device and inode must match, so a
    // path that now names another folder is refused.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && (!expected || keyOf(identityOf(info)) == keyOf(*expected)))
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

std::optional<Identity> identityOf(const QByteArray &path)
{
    return identityAt(AT_FDCWD, path);
}

QByteArray token()
{
    // This run's token, which the first call draws.
    return ownRecord().token;
}

bool noteFolder(const QByteArray &folder)
{
    // Opens the run's record when it is first needed, then writes the folder line unless the
    // folder is already known.
    return ownRecord().folderNumber(folder).has_value();
}

bool noteMadeFolder(const QByteArray &folder)
{
    const std::optional<Identity> identity = identityOf(folder);
    // Size 0, as identityOf gives for any folder; only device and inode enter the key a sweep
    // compares.
    return identity && ownRecord().append("made " + identityFields({identity->device, identity->inode, 0}) + '\n');
}

std::optional<quint64> beginSet(const QByteArray &folder, const SetJournal &journal)
{
    OwnRecord &own = ownRecord();
    const std::optional<int> folderNumber = own.folderNumber(folder);
    if (!folderNumber)
        return std::nullopt;
    const quint64 set = own.nextSetNumber();
    const QByteArray number = QByteArray::number(set);
    // All lines of a set go in one append ending with "ready"; a write cut short leaves no ready
    // line, so no sweep acts on a partial journal.
    QByteArray lines = "set " + number + ' ' + QByteArray::number(*folderNumber) + '\n';
    for (const SetFile &file : journal.aside)
        lines += "aside " + number + ' ' + field(file.name) + ' ' + field(file.held) + ' '
            + identityFields(file.identity) + '\n';
    for (const SetFile &file : journal.placed)
        lines += "new " + number + ' ' + field(file.name) + ' ' + field(file.held) + ' ' + identityFields(file.identity)
            + '\n';
    lines += "ready " + number + '\n';
    // When the lines cannot be appended, no set number is given.
    if (!own.append(lines))
        return std::nullopt;
    return set;
}

void endSet(quint64 number)
{
    // A failed append goes unreported; the set then stays ready without done in the record.
    ownRecord().append("done " + QByteArray::number(number) + '\n');
}

// Settles every ended run's record against one folder only, the folder a job works in.
int sweep(const QString &folder)
{
    const std::optional<QByteArray> records = privateFolder();
    const int fd = openFolder(LocalNames::encode(folder), std::nullopt);
    if (!records || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    // The opened folder's identity, compared by device and inode with each record's folders.
    const std::optional<Identity> here = identityAt(fd, ".");
    int removed = 0;
    for (const QByteArray &token : recordedTokens(*records)) {
        // Each ended record stays locked while handled, and the lock goes when `ended` is
        // destroyed at the end of the pass.
        EndedRecord ended(*records, token);
        if (!ended.isValid())
            continue;
        QList<RecordedFolder> &folders = ended.record().folders;
        // Only unsettled entries match; for a folder the record does not list, settleFolder still
        // removes that record's hidden names here.
        const auto recorded = std::find_if(folders.begin(), folders.end(), [&](const RecordedFolder &f) {
            return !f.settled && here && keyOf(f.identity) == keyOf(*here);
        });
        removed += ended.settleFolder(fd, recorded == folders.end() ? nullptr : &*recorded);
        ended.finishIfSettled();
    }
    ::close(fd);
    return removed;
}

// Settles every folder of every ended run's record, wherever the folders are.
int sweepEnded(const QStringList &candidates)
{
    const std::optional<QByteArray> records = privateFolder();
    if (!records)
        return 0;
    int removed = 0;
    for (const QByteArray &token : recordedTokens(*records)) {
        EndedRecord ended(*records, token);
        if (!ended.isValid())
            continue;
        for (RecordedFolder &recorded : ended.record().folders) {
            if (recorded.settled)
                continue;
            // The recorded path first, then each candidate in turn, until one opens as the
            // recorded folder.
            int fd = openFolder(recorded.path, recorded.identity);
            for (qsizetype i = 0; fd < 0 && i < candidates.size(); ++i)
                fd = openFolder(LocalNames::encode(candidates.at(i)), recorded.identity);
            // A folder that cannot be found is given up unless a set still waits in it.
            if (fd < 0) {
                ended.dropUnlessWaiting(&recorded);
                continue;
            }
            removed += ended.settleFolder(fd, &recorded);
            ::close(fd);
        }
        ended.finishIfSettled();
    }
    return removed;
}

QString recordsFolder()
{
    // When the folder cannot be made or is refused, this decodes an empty byte array.
    return LocalNames::decode(privateFolder().value_or(QByteArray()));
}

void setOwnerForTests(std::function<uid_t(const struct stat &)> owner)
{
    ownerForTests = std::move(owner);
}

void setSettleStepForTests(std::function<void()> step)
{
    settleStepForTests = std::move(step);
}

} // namespace WorkRecord
