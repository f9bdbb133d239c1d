#include "K7Archive.h"

#include "EntryPaths.h"
#include "ExtractionStaging.h"
#include "K7Process.h"
#include "LocalNames.h"
#include "ReadBudget.h"
#include "SetReplacement.h"
#include "SystemError.h"
#include "TemporaryNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A listing that takes longer than this is taken as hung (a file that never
// ends, such as a pipe).
constexpr int listingTimeoutMs = 10 * 60 * 1000;
// The address space 7zz may use while it reads an archive: room for the
// largest dictionary 7-Zip writes (1.5 GiB) and its threads.
constexpr quint64 readingAddressSpace = quint64(4) << 30;
// Names on 7zz's command line up to this many bytes; beyond, in a list file.
constexpr qsizetype commandLineNamesLimit = 64 * 1024;
// A selection larger than this is extracted whole and the rest left unused:
// 7zz matches long name lists slowly.
constexpr qsizetype selectionNamesLimit = 20000;

// What an entry's listing says of its mode and date, which 7zz is kept
// from setting: they are set while placing.
ExtractionStaging::Attributes attributesOf(quint16 mode, const std::optional<QDateTime> &modified)
{
    ExtractionStaging::Attributes attributes;
    attributes.mode = mode;
    if (modified) {
        // Whole seconds downwards, for dates before 1970 too.
        const qint64 milliseconds = modified->toMSecsSinceEpoch();
        const qint64 seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
        attributes.modified = timespec {time_t(seconds), long(milliseconds - seconds * 1000) * 1000000};
    }
    return attributes;
}

const QStringList commonSwitches
    = {QStringLiteral("-bse2"), QStringLiteral("-sccUTF-8"), QStringLiteral("-scsUTF-8"), QStringLiteral("-spd")};

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// Whether 7zz finds the entry by this very name: it cleans names given to it
// ("a//b", "../x") and trims the lines of list files.
bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name.back().isSpace())
        return false;
    // Each component: not empty, not "." or "..".
    qsizetype componentStart = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const char16_t c = i < name.size() ? name.at(i).unicode() : u'/';
        if (c == u'\n' || c == u'\r' || c == u'\\')
            return false;
        if (c != u'/')
            continue;
        const QStringView component = QStringView(name).mid(componentStart, i - componentStart);
        if (component.isEmpty() || component == u"." || component == u"..")
            return false;
        componentStart = i + 1;
    }
    return true;
}

QString errorText(const K7Process::Result &result)
{
    QStringList lines;
    for (const QByteArray &line : result.errors.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty())
            lines << text;
    }
    if (!result.failure.isEmpty())
        lines.prepend(result.failure);
    if (lines.isEmpty() && result.started)
        lines << QStringLiteral("7zz ended with code %1.").arg(result.exitCode);
    return lines.join(u'\n');
}

// Why no private folder for the new archive could be made beside it, errno
// telling.
QString noOutputFolderText(const QString &archive)
{
    const int error = errno;
    return QStringLiteral("No working folder can be made in %1: %2")
        .arg(QFileInfo(archive).absolutePath(), systemError(error));
}

// The lists of names a run may pass to 7zz in the folder.
QStringList listsOf(const TemporaryNames::Folder &lists)
{
    QStringList files;
    for (const char *list : {"include", "exclude", "none", "remove"})
        files << lists.filePath(QLatin1String(list));
    return files;
}

// The files 7zz wrote for the temporary path: the file itself, its volumes
// (path.001, ...) and any working file of its own that starts with the name.
QStringList filesStartingWith(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath() + u'/';
    const QString prefix = info.fileName();
    QStringList found;
    // Compared as text: the name may hold characters a name filter reads as a pattern.
    for (const QString &name : LocalNames::namesIn(folder)) {
        const std::optional<struct stat> status = LocalNames::fileStatus(folder + name);
        if (name.startsWith(prefix) && status && !S_ISDIR(status->st_mode))
            found << folder + name;
    }
    return found;
}

// What 7zz may read of an archive: its paths, and for a first volume
// (name.001) every volume beside it.
QStringList volumesOf(const QStringList &paths)
{
    QStringList volumes = paths;
    if (paths.constFirst().endsWith(QLatin1String(".001")))
        volumes += filesStartingWith(paths.constFirst().chopped(3));
    return volumes;
}

void removeFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        ::unlink(LocalNames::encode(path).constData());
}

// The volumes 7zz made of the temporary path, in order, with their suffixes.
QList<std::pair<QString, QString>> volumesOf(const QString &path)
{
    QList<std::pair<QString, QString>> volumes;
    for (const QString &file : filesStartingWith(path)) {
        const QString suffix = file.mid(path.size());
        if (suffix.size() >= 4 && suffix.at(0) == u'.'
            && std::all_of(suffix.cbegin() + 1, suffix.cend(), [](QChar c) { return c.isDigit(); }))
            volumes.append({file, suffix});
    }
    std::sort(volumes.begin(), volumes.end(), [](const auto &a, const auto &b) {
        return a.second.size() != b.second.size() ? a.second.size() < b.second.size() : a.second < b.second;
    });
    return volumes;
}

// Names for 7zz: on its command line after "--" while they are short, where
// nothing in them is read as a switch or a list file; else in a list file,
// given by a switch. Nothing when a name cannot be written to a list file.
struct NameArguments
{
    QStringList names;
    QString listSwitch;
};

std::optional<NameArguments> nameArguments(const QStringList &names, const QString &listPath, const QString &listSwitch)
{
    qsizetype bytes = 0;
    for (const QString &name : names)
        bytes += name.size() + 1;
    if (bytes <= commandLineNamesLimit)
        return NameArguments {names, {}};

    QByteArray text;
    text.reserve(bytes * 2);
    for (const QString &name : names) {
        if (!isPlainName(name))
            return std::nullopt;
        text += name.toUtf8();
        text += '\n';
    }
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate) || list.write(text) != text.size() || !list.flush())
        return std::nullopt;
    return NameArguments {{}, listSwitch + listPath};
}

QStringList absolutePaths(const QStringList &paths)
{
    QStringList absolute;
    absolute.reserve(paths.size());
    for (const QString &path : paths)
        absolute << QFileInfo(path).absoluteFilePath();
    return absolute;
}

} // namespace

std::optional<K7Archive::FileStamp> K7Archive::stampOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(LocalNames::encode(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                      quint64(info.st_ino)};
}

K7Archive::K7Archive(const QStringList &paths)
    : m_paths(absolutePaths(paths))
{
}

K7Archive::Ref K7Archive::initWithPaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return nullptr;
    return Ref(new K7Archive(paths));
}

K7Archive::Ref K7Archive::initWithPath(const QString &path)
{
    return initWithPaths({path});
}

void K7Archive::setProgram(const QString &path)
{
    K7Process::setProgram(path);
}

void K7Archive::setError(const QString &error)
{
    const QMutexLocker locker(&m_mutex);
    m_lastError = error;
}

QString K7Archive::lastError() const
{
    const QMutexLocker locker(&m_mutex);
    return m_lastError;
}

K7Archive::Table K7Archive::table() const
{
    const QMutexLocker locker(&m_mutex);
    return m_entries;
}

QList<K7ArchiveEntry::Ref> K7Archive::entriesOf(const Table &table, const Ref &archive)
{
    QList<K7ArchiveEntry::Ref> entries;
    if (!table)
        return entries;
    entries.reserve(table->size());
    table->forEach([&](const K7EntryRecord &record, qsizetype index) {
        entries.append(std::make_shared<K7ArchiveEntry>(record, archive, index));
    });
    return entries;
}

QList<K7ArchiveEntry::Ref> K7Archive::entries() const
{
    return entriesOf(table(), std::const_pointer_cast<K7Archive>(shared_from_this()));
}

void K7Archive::forEachEntry(const EntryHandler &visit) const
{
    if (const Table listed = table())
        listed->forEach(visit);
}

qsizetype K7Archive::entryCount() const
{
    const Table listed = table();
    return listed ? listed->size() : 0;
}

K7ArchiveEntry::Ref K7Archive::entryAt(qsizetype index) const
{
    const Table listed = table();
    if (!listed || index < 0 || index >= listed->size())
        return nullptr;
    return std::make_shared<K7ArchiveEntry>(listed->record(index),
                                            std::const_pointer_cast<K7Archive>(shared_from_this()), index);
}

qsizetype K7Archive::firstEncryptedFile() const
{
    const Table listed = table();
    return listed ? listed->firstEncryptedFile() : -1;
}

bool K7Archive::encryptedHeader() const
{
    const QMutexLocker locker(&m_mutex);
    return m_encryptedHeader;
}

bool K7Archive::encryptedFiles() const
{
    const QMutexLocker locker(&m_mutex);
    return m_encryptedFiles;
}

bool K7Archive::openWithPassword(const std::optional<QString> &password, const EntryHandler &onEntry,
                                 const StopCheck &stopped)
{
    const QString &first = m_paths.constFirst();
    const auto fail = [this](const QString &error) {
        const QMutexLocker locker(&m_mutex);
        m_entries.reset();
        m_encryptedFiles = false;
        m_lastError = error;
        m_listedStamp.reset();
        return false;
    };
    if (!LocalNames::fileStatus(first))
        return fail(QStringLiteral("%1 does not exist.").arg(first));
    if (password && hasLineBreak(*password))
        return fail(QStringLiteral("A password with a line break cannot be used."));

    K7Process::Options options;
    options.arguments = QStringList {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-bsp0")}
        + commonSwitches + QStringList {QStringLiteral("--"), first};
    options.input = password;
    options.readable = volumesOf(m_paths);
    options.addressSpace = readingAddressSpace;
    // Read while 7zz writes it: the listing is never held whole as text,
    // and each entry is stored and handed on as soon as it is read.
    auto entries = std::make_shared<K7EntryTable>();
    bool anyEncrypted = false;
    // 7zz says no more of the archive than the archive reader may: as many
    // entries and name bytes as its size allows, and no more than a
    // kilobyte of the rest for each entry.
    qint64 inputSize = 0;
    for (const QString &volume : std::as_const(options.readable)) {
        if (const std::optional<struct stat> info = LocalNames::fileStatus(volume); info && S_ISREG(info->st_mode))
            inputSize += info->st_size;
    }
    qint64 entriesLeft = ReadBudget::headersAllowed(inputSize);
    qint64 nameBytesLeft = ReadBudget::nameBytesAllowed(inputSize);
    qint64 outputLeft = nameBytesLeft + entriesLeft * 1024;
    bool overListed = false;
    K7ListingParser parser([&](const K7EntryRecord &record, QByteArrayView utf8Name) {
        nameBytesLeft -= utf8Name.size();
        overListed = overListed || --entriesLeft < 0 || nameBytesLeft < 0;
        if (overListed)
            return;
        anyEncrypted = anyEncrypted || record.encrypted;
        entries->append(record, utf8Name);
        if (onEntry)
            onEntry(record, entries->size() - 1);
    });
    options.onOutput = [&](QByteArrayView piece) {
        outputLeft -= piece.size();
        overListed = overListed || outputLeft < 0;
        if (!overListed)
            parser.feed(piece);
    };
    options.onTick = [&](const std::optional<K7Process::Progress> &) { return !overListed && !(stopped && stopped()); };
    options.timeoutMs = listingTimeoutMs;
    const std::optional<FileStamp> stamp = stampOf(first);
    const K7Process::Result result = K7Process::run(options);
    if (!result.started)
        return fail(result.failure);
    if (overListed)
        return fail(ReadBudget::overListedReason());
    if (result.stopped)
        return fail(result.failure);

    const K7Listing listing = parser.finish();
    // 7zz asks for the password before it can read anything of an archive
    // whose names are encrypted.
    const bool namesEncrypted
        = parser.promptedBeforeEntries() || result.errors.contains("Cannot open encrypted archive");
    // 1 is 7zz's warning: the archive was read.
    const bool listed = result.exited && (result.exitCode == 0 || result.exitCode == 1) && listing.hasEntrySection;
    if (!listed) {
        fail(errorText(result));
        const QMutexLocker locker(&m_mutex);
        m_encryptedHeader = namesEncrypted;
        m_encryptedFiles = namesEncrypted;
        return false;
    }

    const QMutexLocker locker(&m_mutex);
    m_entries = std::move(entries);
    m_encryptedHeader = namesEncrypted;
    m_encryptedFiles = anyEncrypted;
    m_password = password;
    m_lastError.clear();
    m_listedStamp = stamp;
    return true;
}

bool K7Archive::reload(const EntryHandler &onEntry, const StopCheck &stopped)
{
    std::optional<QString> password;
    Table standing;
    {
        const QMutexLocker locker(&m_mutex);
        // The archive was just listed and has not changed since: the listing stands.
        if (m_listedStamp && m_listedStamp == stampOf(m_paths.constFirst())) {
            m_listedStamp.reset();
            standing = m_entries;
        }
        password = m_password;
    }
    if (standing) {
        if (onEntry)
            standing->forEach(onEntry);
        return true;
    }
    const bool opened = openWithPassword(password, onEntry, stopped);
    const QMutexLocker locker(&m_mutex);
    m_listedStamp.reset();
    return opened;
}

bool K7Archive::testEntry(const K7ArchiveEntry &entry, const QString &password)
{
    if (hasLineBreak(password))
        return false;
    K7Process::Options options;
    options.arguments = QStringList {QStringLiteral("t"), QStringLiteral("-bsp0"), QStringLiteral("-bso1")}
        + commonSwitches + QStringList {QStringLiteral("--"), m_paths.constFirst()};
    // 7zz cleans the names it is given, which may then match other entries
    // or none: such an entry is tested with the whole archive.
    if (isPlainName(entry.name()))
        options.arguments << entry.name();
    options.input = password;
    options.keepOutput = true;
    options.readable = volumesOf(m_paths);
    options.addressSpace = readingAddressSpace;
    const K7Process::Result result = K7Process::run(options);
    if (!result.succeeded()) {
        setError(errorText(result));
        return false;
    }
    // A name that matched nothing tests nothing and succeeds.
    return !result.output.contains("No files to process") && !result.output.contains("\nFiles: 0\n");
}

bool K7Archive::extractEntries(const QList<K7ArchiveEntry::Ref> &entries, const QString &atPath, const Naming &naming,
                               const std::optional<QString> &password, K7EntryExtractDelegate *delegate)
{
    if (password && hasLineBreak(*password)) {
        setError(QStringLiteral("A password with a line break cannot be used."));
        return false;
    }
    const std::optional<QString> target = EntryPaths::prepareTarget(atPath);
    if (!target) {
        setError(QStringLiteral("The folder %1 cannot be made.").arg(atPath));
        return false;
    }
    QString given = atPath;
    while (given.size() > 1 && given.endsWith(u'/'))
        given.chop(1);
    // Paths named below the folder as given, moved below its real path.
    const auto underTarget = [&](const QString &path) {
        if (given != u"/" && path.startsWith(given) && path.size() > given.size() && path.at(given.size()) == u'/')
            return *target + path.mid(given.size());
        return path;
    };

    const Table listed = table();
    const qsizetype listedCount = listed ? listed->size() : 0;
    QList<bool> chosen(listedCount, false);
    qsizetype distinct = 0;
    QList<K7ArchiveEntry::Ref> files;
    files.reserve(entries.size());
    for (const K7ArchiveEntry::Ref &entry : entries) {
        if (!entry || entry->isDirectory())
            continue;
        files.append(entry);
        if (entry->index() >= 0 && entry->index() < chosen.size() && !chosen.at(entry->index())) {
            chosen[entry->index()] = true;
            ++distinct;
        }
    }
    if (files.isEmpty())
        return true;

    // 7zz writes into a private folder of the job's, from where everything
    // moves into place.
    ExtractionStaging move(*target);
    if (!move.isValid()) {
        setError(QStringLiteral("No working folder can be made in %1: %2").arg(*target, systemError(errno)));
        return false;
    }
    const QString &staging = move.folder();

    // Everything is extracted without naming the entries: 7zz matches long
    // lists of names slowly.
    QStringList names;
    const qsizetype allFiles = listed ? listed->fileCount() : 0;
    const bool everything = distinct >= allFiles;
    if (!everything && files.size() <= selectionNamesLimit
        && std::all_of(files.cbegin(), files.cend(), [](const auto &e) { return isPlainName(e->name()); })) {
        for (const K7ArchiveEntry::Ref &entry : std::as_const(files))
            names << entry->name();
    }

    const TemporaryNames::Folder lists(QDir::tempPath(), u"names");
    // -snl: links are made as links; -snld20: every one, since 7zz writes
    // only into the working folder, and which may leave it is decided while
    // placing.
    QStringList arguments {QStringLiteral("x"),      QStringLiteral("-y"),
                           QStringLiteral("-aoa"),   QStringLiteral("-bso0"),
                           QStringLiteral("-bsp1"),  QStringLiteral("-snl"),
                           QStringLiteral("-snld20"), QStringLiteral("-o") + staging};
    arguments += commonSwitches;
    std::optional<NameArguments> selection;
    if (!names.isEmpty())
        selection = nameArguments(names, lists.filePath(QStringLiteral("names")), QStringLiteral("-i@"));
    if (selection && !selection->listSwitch.isEmpty())
        arguments << selection->listSwitch;
    arguments << QStringLiteral("--") << m_paths.constFirst();
    if (selection)
        arguments += selection->names;

    // Where each entry goes is worked out while 7zz runs.
    bool planned = false;
    const auto planMoves = [&] {
        if (planned)
            return;
        planned = true;
        const auto stagedPlace = [](const QString &name) {
            QString relative = EntryPaths::normalized(name, false);
            if (relative.endsWith(u'/'))
                relative.chop(1);
            return relative;
        };
        QList<ExtractionStaging::Item> items;
        items.reserve(files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const K7ArchiveEntry::Ref &file = files.at(i);
            items.append({int(i), stagedPlace(file->name()), underTarget(naming(file)), false, S_ISLNK(file->mode()),
                          attributesOf(file->mode(), file->modificationDate())});
        }
        QStringList unwanted;
        QHash<QString, ExtractionStaging::Attributes> folders;
        bool links = false;
        if (listed) {
            listed->forEach([&](const K7EntryRecord &record, qsizetype index) {
                links = links || S_ISLNK(record.mode);
                if (record.isDirectory)
                    folders.insert(stagedPlace(record.name), attributesOf(record.mode, record.modificationDate));
                // Extracted along with the rest, but not asked for.
                if (!selection && !record.isDirectory && !chosen.at(index))
                    unwanted << stagedPlace(record.name);
            });
        }
        move.setUnwanted(unwanted);
        move.setFolderAttributes(folders);
        move.setWholeFolders(!links);
        move.plan(items);
    };

    K7Process::Options options;
    options.arguments = arguments;
    options.input = password;
    options.readable = volumesOf(m_paths) << lists.filePath(QStringLiteral("names"));
    options.writableFolder = staging;
    options.addressSpace = readingAddressSpace;
    options.onTick = [&](const std::optional<K7Process::Progress> &step) {
        planMoves();
        if (!delegate)
            return true;
        return delegate->onEntryExtractUpdate(nullptr, step ? quint64(step->percent) : 0, 100);
    };
    const K7Process::Result result = K7Process::run(options);
    // 7zz names what it wrote by its path in the working folder: the entry's
    // name is shown instead.
    const auto failure = [&] { return move.unstaged(errorText(result), true); };
    // Moving into place is one more step that a stop prevents.
    const bool stopped
        = result.stopped || (result.started && options.onTick && !options.onTick(K7Process::Progress {100, {}}));
    if (!result.started || stopped || result.timedOut) {
        setError(stopped ? QStringLiteral("Stopped.") : failure());
        return false;
    }

    // 7zz names each entry it could not extract at the end of its message.
    bool failed = false;
    QSet<qsizetype> failedIndexes;
    const auto report = [&](const K7ArchiveEntry::Ref &entry, const QString &error) {
        failed = true;
        if (entry)
            failedIndexes.insert(entry->index());
        if (delegate)
            delegate->onEntryExtractFailed(entry, error);
    };
    QHash<QString, K7ArchiveEntry::Ref> byName;
    if (result.errors.contains("ERROR:")) {
        const QList<K7ArchiveEntry::Ref> all = entriesOf(listed, shared_from_this());
        // The chosen entries last, so that they win a name they share.
        for (const QList<K7ArchiveEntry::Ref> *list :
             std::initializer_list<const QList<K7ArchiveEntry::Ref> *> {&all, &files}) {
            for (const K7ArchiveEntry::Ref &entry : *list) {
                byName.insert(entry->name(), entry);
                byName.insert(EntryPaths::normalized(entry->name(), false), entry);
            }
        }
    }
    bool errors = false;
    for (const QByteArray &raw : result.errors.split('\n')) {
        const QString line = move.unstaged(QString::fromUtf8(raw).trimmed(), true);
        if (!line.startsWith(QLatin1String("ERROR:")))
            continue;
        errors = true;
        const QStringList parts = line.split(QStringLiteral(" : "));
        K7ArchiveEntry::Ref entry;
        for (qsizetype first = 1; first < parts.size() && !entry; ++first)
            entry = byName.value(parts.mid(first).join(QStringLiteral(" : ")));
        for (qsizetype i = 1; i < parts.size() && !entry; ++i)
            entry = byName.value(parts.at(i));
        // An entry extracted along with the chosen ones is not this job's.
        if (entry && !entry->isDirectory() && entry->index() < chosen.size() && !chosen.at(entry->index()))
            continue;
        report(entry, line);
    }
    if (!result.succeeded() && !errors)
        report(nullptr, failure());

    // Entries 7zz could not extract stay where they are.
    QSet<int> skipped;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (failedIndexes.contains(files.at(i)->index()))
            skipped.insert(int(i));
    }
    planMoves();
    // Why placing refused what 7zz wrote, when 7zz itself failed nothing.
    QStringList refused;
    move.run(
        skipped,
        [&](int id, const QString &error) {
            refused << error;
            report(files.at(id), error);
        },
        [&](int id) {
            if (delegate)
                delegate->onEntryExtractFinished(files.at(id));
        });
    for (const QString &stray : move.strays()) {
        refused << stray;
        report(nullptr, stray);
    }
    if (failed)
        setError(result.succeeded() ? refused.join(u'\n') : failure());
    return !failed;
}

bool K7Archive::failCompression(const QString &error, K7EntryCompressDelegate *delegate)
{
    setError(error);
    if (delegate)
        delegate->onEntryCompressFailed(nullptr, error);
    return false;
}

bool K7Archive::createWithEntries(const QList<K7ArchiveEntry::Ref> &entries, bool solid,
                                  const std::optional<QString> &password, bool headerEncryption, int level,
                                  quint64 volumeSize, K7EntryCompressDelegate *delegate)
{
    const auto fail = [&](const QString &error) { return failCompression(error, delegate); };
    if (m_paths.size() != 1)
        return fail(QStringLiteral("A new archive is written to one path."));
    const std::optional<QString> secret = password && !password->isEmpty() ? password : std::nullopt;
    if (secret && hasLineBreak(*secret))
        return fail(QStringLiteral("A password with a line break cannot be used."));
    // What jobs killed before left beside the archive goes first.
    TemporaryNames::sweep(QFileInfo(m_paths.constFirst()).absolutePath());

    Ref source;
    bool fromFiles = false;
    for (const K7ArchiveEntry::Ref &entry : entries) {
        if (!entry)
            return fail(QStringLiteral("An entry is missing."));
        if (entry->sourcePath()) {
            fromFiles = true;
            continue;
        }
        const Ref owner = entry->archive();
        if (!owner || (source && source != owner))
            return fail(QStringLiteral("Entries of different archives cannot be written together."));
        source = owner;
    }
    if (source && fromFiles)
        return fail(QStringLiteral("Files and entries of an archive cannot be written together."));
    if (source)
        return createFromArchive(source, entries, secret, delegate);

    // Levels 0 to 5 as 7zz's store, fastest, fast, normal, maximum, ultra.
    static constexpr int levels[] = {0, 1, 3, 5, 7, 9};
    QStringList switches {QStringLiteral("-t7z"), QStringLiteral("-mx%1").arg(levels[std::clamp(level, 0, 5)]),
                          solid ? QStringLiteral("-ms=on") : QStringLiteral("-ms=off")};
    if (secret) {
        // Without a value 7zz reads the password from its standard input.
        switches << QStringLiteral("-p");
        if (headerEncryption)
            switches << QStringLiteral("-mhe=on");
    }
    if (volumeSize > 0)
        switches << QStringLiteral("-v%1b").arg(volumeSize);
    return createFromFiles(entries, switches, secret, delegate);
}

bool K7Archive::createFromFiles(const QList<K7ArchiveEntry::Ref> &entries, const QStringList &switches,
                                const std::optional<QString> &password, K7EntryCompressDelegate *delegate)
{
    const auto fail = [&](const QString &error) { return failCompression(error, delegate); };

    // 7zz stores names relative to its working folder: the folder all
    // entries share, which their names follow.
    QString base;
    QSet<QString> keptFolders;
    for (const K7ArchiveEntry::Ref &entry : entries) {
        const QString &name = entry->name();
        const QString &path = *entry->sourcePath();
        if (!isPlainName(name) || !path.endsWith(name) || path.size() == name.size()
            || path.at(path.size() - name.size() - 1) != u'/')
            return fail(QStringLiteral("%1 cannot be stored under the name %2.").arg(path, name));
        const QString folder = path.left(path.size() - name.size());
        if (base.isNull())
            base = folder;
        else if (folder != base)
            return fail(QStringLiteral("The entries do not share one folder."));
        if (entry->isDirectory() && !entry->isSymbolicLink())
            keptFolders.insert(name);
    }

    // 7zz adds a named folder with everything below it: name the top-level
    // items and leave out, by name, whatever below them was not chosen.
    QStringList topLevel;
    QHash<QString, qsizetype> keptInside; // kept folder -> its kept items directly inside
    for (const K7ArchiveEntry::Ref &entry : entries) {
        const QString &name = entry->name();
        const qsizetype last = name.lastIndexOf(u'/');
        const QString parent = last < 0 ? QString() : name.left(last);
        bool inside = last > 0 && keptFolders.contains(parent);
        if (inside)
            ++keptInside[parent];
        for (qsizetype slash = name.indexOf(u'/'); slash > 0 && !inside && slash < last;
             slash = name.indexOf(u'/', slash + 1))
            inside = keptFolders.contains(name.left(slash));
        if (!inside)
            topLevel << name;
    }
    QStringList excluded;
    QSet<QString> kept; // made only when something is left out
    for (const QString &folder : std::as_const(keptFolders)) {
        const QByteArray path = LocalNames::encode(base + folder);
        DIR *directory = ::opendir(path.constData());
        if (!directory)
            return fail(QStringLiteral("%1 cannot be read: %2").arg(base + folder, systemError(errno)));
        // Kept items exist, so as many items as kept means none to leave out.
        qsizetype count = 0;
        while (const dirent *item = ::readdir(directory)) {
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                ++count;
        }
        if (count != keptInside.value(folder)) {
            if (kept.isEmpty()) {
                for (const K7ArchiveEntry::Ref &entry : entries)
                    kept.insert(entry->name());
            }
            ::rewinddir(directory);
            while (const dirent *item = ::readdir(directory)) {
                if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
                    continue;
                const QString name = folder + u'/' + LocalNames::decode(item->d_name);
                if (!kept.contains(name))
                    excluded << name;
            }
        }
        ::closedir(directory);
    }

    const TemporaryNames::Folder lists(QDir::tempPath(), u"names");
    if (!lists.isValid())
        return fail(QStringLiteral("No private folder for the name lists: %1").arg(systemError(errno)));
    const TemporaryNames::Folder output(QFileInfo(m_paths.constFirst()).absolutePath(), u"compress");
    if (!output.isValid())
        return fail(noOutputFolderText(m_paths.constFirst()));
    // 7zz reads what was chosen and the lists of names, nothing else.
    QStringList readable = listsOf(lists);
    for (const QString &name : std::as_const(topLevel))
        readable << base + name;
    QStringList arguments {QStringLiteral("a"),    QStringLiteral("-bso0"), QStringLiteral("-bsp1"),
                           QStringLiteral("-snl"), QStringLiteral("-r-"),   QStringLiteral("-sse")};
    arguments += switches;
    arguments += commonSwitches;
    if (!excluded.isEmpty()) {
        const auto named = nameArguments(excluded, lists.filePath(QStringLiteral("exclude")), QStringLiteral("-x@"));
        if (!named)
            return fail(QStringLiteral("A name cannot be passed to 7zz."));
        if (!named->listSwitch.isEmpty())
            arguments << named->listSwitch;
        for (const QString &name : named->names)
            arguments << QStringLiteral("-x!") + name;
    }
    QStringList trailing;
    if (topLevel.isEmpty()) {
        // An empty list: without one 7zz would add the whole working folder.
        QFile none(lists.filePath(QStringLiteral("none")));
        if (!none.open(QIODevice::WriteOnly))
            return fail(none.errorString());
        arguments << QStringLiteral("-i@") + none.fileName();
    } else {
        const auto named = nameArguments(topLevel, lists.filePath(QStringLiteral("include")), QStringLiteral("-i@"));
        if (!named)
            return fail(QStringLiteral("A name cannot be passed to 7zz."));
        if (!named->listSwitch.isEmpty())
            arguments << named->listSwitch;
        trailing = named->names;
    }
    const QString temporary = output.filePath(QFileInfo(m_paths.constFirst()).fileName());
    arguments << QStringLiteral("--") << temporary;
    arguments += trailing;
    return runWrite(arguments, base, readable, temporary, password, delegate);
}

bool K7Archive::createFromArchive(const Ref &source, const QList<K7ArchiveEntry::Ref> &entries,
                                  const std::optional<QString> &password, K7EntryCompressDelegate *delegate)
{
    const auto fail = [&](const QString &error) { return failCompression(error, delegate); };
    if (source->paths().size() != 1)
        return fail(QStringLiteral("7zz cannot rewrite an archive split into volumes."));

    // The source without the entries not asked for; 7zz deletes by name.
    QSet<qsizetype> keptIndexes;
    QSet<QString> keptNames;
    for (const K7ArchiveEntry::Ref &entry : entries) {
        keptIndexes.insert(entry->index());
        keptNames.insert(entry->name());
    }
    QStringList removed;
    std::optional<QString> unnamable;
    if (const Table listed = source->table()) {
        listed->forEach([&](const K7EntryRecord &record, qsizetype index) {
            if (keptIndexes.contains(index) || unnamable)
                return;
            if (keptNames.contains(record.name) || !isPlainName(record.name))
                unnamable = record.name;
            removed << record.name;
        });
    }
    if (unnamable)
        return fail(QStringLiteral("%1 cannot be left out by its name.").arg(*unnamable));

    // 7zz edits a copy in a private folder, the one place it may read or
    // write the archive.
    const TemporaryNames::Folder output(QFileInfo(m_paths.constFirst()).absolutePath(), u"compress");
    if (!output.isValid())
        return fail(noOutputFolderText(m_paths.constFirst()));
    const QString temporary = output.filePath(QFileInfo(m_paths.constFirst()).fileName());
    if (!QFile::copy(source->paths().constFirst(), temporary))
        return fail(QStringLiteral("%1 cannot be copied.").arg(source->paths().constFirst()));
    if (removed.isEmpty())
        return runWrite({}, {}, {}, temporary, password, delegate);

    const TemporaryNames::Folder lists(QDir::tempPath(), u"names");
    const auto named = nameArguments(removed, lists.filePath(QStringLiteral("remove")), QStringLiteral("-i@"));
    if (!lists.isValid() || !named)
        return fail(QStringLiteral("The entries to leave out cannot be passed to 7zz."));
    QStringList arguments {QStringLiteral("d"), QStringLiteral("-bso0"), QStringLiteral("-bsp1")};
    arguments += commonSwitches;
    if (!named->listSwitch.isEmpty())
        arguments << named->listSwitch;
    arguments << QStringLiteral("--") << temporary;
    arguments += named->names;
    return runWrite(arguments, {}, listsOf(lists), temporary, password, delegate);
}

bool K7Archive::runWrite(const QStringList &arguments, const QString &workingDirectory, const QStringList &readable,
                         const QString &temporaryPath, const std::optional<QString> &password,
                         K7EntryCompressDelegate *delegate)
{
    const auto fail = [&](const QString &error) {
        // Whatever 7zz wrote, every volume included, goes.
        removeFiles(filesStartingWith(temporaryPath));
        setError(error);
        if (delegate)
            delegate->onEntryCompressFailed(nullptr, error);
        return false;
    };

    if (!arguments.isEmpty()) {
        K7Process::Options options;
        options.arguments = arguments;
        options.workingDirectory = workingDirectory;
        options.input = password;
        // It reads only what it is given and writes only in the private
        // folder of the new archive, within the memory of a reading run.
        options.readable = readable;
        options.writableFolder = QFileInfo(temporaryPath).absolutePath();
        options.addressSpace = readingAddressSpace;
        options.onTick = [&](const std::optional<K7Process::Progress> &step) {
            if (!delegate)
                return true;
            return delegate->onEntryCompressUpdate(nullptr, step ? quint64(step->percent) : 0, 100);
        };
        const K7Process::Result result = K7Process::run(options);
        if (!result.succeeded())
            return fail(errorText(result));
        // A stop that came as 7zz finished still leaves nothing behind.
        if (!options.onTick(K7Process::Progress {100, {}}))
            return fail(QStringLiteral("Stopped."));
    }

    // Into place only now that the archive is complete.
    const QString &destination = m_paths.constFirst();
    QList<SetReplacement::Move> moves;
    if (QFileInfo::exists(temporaryPath)) {
        moves.append({temporaryPath, destination});
    } else {
        for (const auto &[volume, suffix] : volumesOf(temporaryPath))
            moves.append({volume, destination + suffix});
    }
    if (moves.isEmpty())
        return fail(QStringLiteral("7zz wrote no archive."));
    const QString placing = SetReplacement::replace(destination, moves);
    if (!placing.isEmpty())
        return fail(placing);
    removeFiles(filesStartingWith(temporaryPath));
    setError(QString());
    if (delegate)
        delegate->onEntryCompressFinished(nullptr);
    return true;
}
