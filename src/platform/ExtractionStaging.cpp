/*
 * Moves what an extraction wrote into a working folder inside the target out into the target
 * itself, either one entry at a time or, where possible, a whole folder in one rename. plan()
 * takes the items in order and builds a tree of Folder records keyed by staged relative path. A
 * folder is marked movable only when every entry below it keeps the same place relative to it.
 * run() applies stored modes and dates, then, when whole-folder moves are on, rules out folders
 * holding skipped, unwanted or unexpected entries, and walks the tree with move(). Every placement
 * passes EntryPaths::placeAbsolute and lstat checks, and results flow out only through the failed
 * and moved callbacks given to run(), so plan() must come first.
 */
#include "ExtractionStaging.h"

#include "EntryPaths.h"
#include "FileWrites.h"
#include "LocalNames.h"
#include "SystemError.h"
#include "TemporaryNames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Works on relative and absolute paths alike: "a/b/c" gives "a/b", and a name with no "/" gives an
// empty string, the working folder's own key.
QString parentOf(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    return slash < 0 ? QString() : relative.left(slash);
}

// Takes the setuid, setgid and sticky bits off a regular file, never through
// a link. The program that wrote it has ended: the name still holds what
// lstat saw.
bool dropSpecialBits(const QByteArray &path, mode_t mode)
{
    // The mode is masked to its permission bits, so the file type in st_mode never reaches
    // fchmodat; with no special bit set there is no call at all.
    constexpr mode_t specialBits = S_ISUID | S_ISGID | S_ISVTX;
    return (mode & specialBits) == 0
        || ::fchmodat(AT_FDCWD, path.constData(), mode & 07777 & ~specialBits, AT_SYMLINK_NOFOLLOW) == 0;
}

// Shared by refusal() and strays(), so an entry of the wrong type and a stray found while scanning
// read alike.
QString notHeldText(const QString &name)
{
    return QStringLiteral("%1 is not what the archive holds; it was not placed.").arg(name);
}

} // namespace

// m_madeFolders starts with the target, so makeFolders() never tries to create the target or
// anything above it.
ExtractionStaging::ExtractionStaging(const QString &target)
    : m_target(target)
    , m_linksStayIn(target)
    , m_madeFolders {target}
{
    // On the target's file system, so that every entry moves into place
    // with a rename; those of killed jobs go first.
    TemporaryNames::sweep(target);
    if (const std::optional<QString> made = TemporaryNames::makeFolder(target, u"extract"))
        m_staging = *made;
}

// The working folder goes with everything still in it: skipped, refused and unwanted entries
// included.
ExtractionStaging::~ExtractionStaging()
{
    if (isValid())
        FileWrites::removeTree(m_staging);
}

// Maps a path under the target to the same place under the working folder; the check for "/" after
// the prefix keeps "/tx" from matching a target "/t".
std::optional<QString> ExtractionStaging::stagedPath(const QString &path) const
{
    if (path == m_target)
        return m_staging;
    if (path.size() > m_target.size() && path.startsWith(m_target) && path.at(m_target.size()) == u'/')
        return m_staging + path.mid(m_target.size());
    return std::nullopt;
}

// With staging folder S and target T, "S/a/b" gives "T/a/b", or just "a/b" when asNames is set.
// "S/" is replaced first, so a bare S is only replaced afterwards.
QString ExtractionStaging::unstaged(const QString &text, bool asNames) const
{
    if (!isValid())
        return text;
    QString result = text;
    result.replace(m_staging + u'/', asNames ? QString() : m_target + u'/');
    return result.replace(m_staging, m_target);
}

// Places one top-level name at once, outside plan() and run(): only a regular file, with its
// special bits dropped, or a folder holding only files and folders.
bool ExtractionStaging::moveNew(const QString &name, bool folder)
{
    const QByteArray staged = LocalNames::encode(m_staging + u'/' + name);
    const QByteArray destination = LocalNames::encode(m_target + u'/' + name);
    struct stat info
    {
    };
    if (name.isEmpty() || name.contains(u'/') || ::lstat(staged.constData(), &info) != 0)
        return false;
    if (folder ? !S_ISDIR(info.st_mode) || !holdsOnlyFilesAndFolders(name)
               : !S_ISREG(info.st_mode) || !dropSpecialBits(staged, info.st_mode))
        return false;
    // RENAME_NOREPLACE makes the first attempt fail with EEXIST instead of replacing anything
    // already at the destination.
    if (::renameat2(AT_FDCWD, staged.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // A folder takes the place of an empty folder (rename(2) refuses any
    // other), such as one made for the job beforehand.
    return errno == EEXIST && folder && ::lstat(destination.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && ::rename(staged.constData(), destination.constData()) == 0;
}

// Staged relative paths of entries that must not be placed; run() keeps their folders from moving
// as a whole, so they stay behind and go with the working folder.
void ExtractionStaging::setUnwanted(const QStringList &staged)
{
    m_unwanted = staged;
}

// Gives a null string when the destination is not strictly below the target or cleans to nothing;
// plan() then treats the item as having no destination, which makes every folder above it
// unmovable.
QString ExtractionStaging::cleanDestination(const QString &destination) const
{
    if (destination.size() <= m_target.size() + 1 || !destination.startsWith(m_target)
        || destination.at(m_target.size()) != u'/')
        return QString();
    const QString relative = destination.mid(m_target.size() + 1);
    QString clean = EntryPaths::normalized(relative, false);
    if (clean.endsWith(u'/'))
        clean.chop(1);
    if (clean.isEmpty())
        return QString();
    // The usual case: already clean, kept without a copy.
    return clean == relative ? destination : m_target + u'/' + clean;
}

// Attributes are applied before the scan, so an item whose attributes fail joins m_skipped and
// marks its folders unmovable like any other skipped item.
void ExtractionStaging::run(const QSet<int> &skipped, const std::function<void(int, const QString &)> &failed,
                            const std::function<void(int)> &moved)
{
    m_failed = failed;
    m_moved = moved;
    m_skipped = skipped;
    applyAttributes();
    // Without whole-folder moves no Folder is ever movable, because each is given a null
    // destination, so the marking and scanning are only needed here.
    if (m_wholeFolders) {
        for (const QString &place : std::as_const(m_unwanted))
            markUnmovable(parentOf(place));
        for (const Item &item : std::as_const(m_items)) {
            if (m_skipped.contains(item.id))
                markUnmovable(parentOf(item.staged));
        }
        scan(QString());
    }
    move(QString());
}

// Items must come in tree order, folder by folder, for the pending list to work; an item seen out
// of order is still filed under its folder, only with more lookups.
void ExtractionStaging::plan(const QList<Item> &items)
{
    m_items = items;
    m_folders[QString()].movable = false; // the working folder itself stays

    // Entries come folder by folder: the folder of the one before is kept at
    // hand, and its items are filed when the folder changes.
    QString current;
    QString currentDestination;
    bool currentMovable = false;
    QList<int> pending;
    const auto file = [&] {
        if (!pending.isEmpty())
            m_folders[current].items += pending;
        pending.clear();
    };

    // A folder item registers itself as a Folder, through fileFolders() with its full length, and
    // is recorded in made so move() can create it even when it is empty.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString &relative = items.at(i).staged;
        const QString destination = m_wholeFolders ? cleanDestination(items.at(i).destination) : QString();
        if (items.at(i).folder) {
            file();
            fileFolders(relative, relative.size(), destination);
            m_folders[relative].made.append(int(i));
            // The next file finds its folder afresh.
            current = QString();
            currentMovable = false;
            continue;
        }
        const qsizetype last = relative.lastIndexOf(u'/');
        // last > 0 excludes top-level files, which go to the working folder's own record through
        // the slower path each time.
        if (last > 0 && last == current.size() && relative.startsWith(current)) {
            if (currentMovable) {
                const QStringView suffix = QStringView(relative).mid(last);
                // Only later files in the same folder are checked here; the first one was checked
                // by fileFolders(). For example, with currentDestination "/t/x/a", the file "a/f"
                // must go to exactly "/t/x/a/f".
                if (destination.isNull() || !destination.endsWith(suffix)
                    || QStringView(destination).left(destination.size() - suffix.size()) != currentDestination) {
                    markUnmovable(current);
                    currentMovable = false;
                }
            }
            pending.append(int(i));
            continue;
        }
        file();

        fileFolders(relative, last, destination);

        current = last < 0 ? QString() : relative.left(last);
        const Folder &folder = m_folders[current];
        currentDestination = folder.destination;
        currentMovable = folder.movable;
        pending.append(int(i));
    }
    file();
}

// Registers every folder above an entry, innermost first, and links each newly made record into
// its parent's folders list so itemsBelow() and move() can walk down.
void ExtractionStaging::fileFolders(const QString &relative, qsizetype last, const QString &destination)
{
    // A folder goes as a whole only where every entry below it lands at
    // the same place relative to it. Walking outwards, a folder already
    // seen at the same place vouches for every folder above it.
    QString unlinked; // a new folder not yet listed in its parent
    for (qsizetype slash = last; slash > 0; slash = relative.lastIndexOf(u'/', slash - 1)) {
        const QString folder = relative.left(slash);
        const QStringView suffix = QStringView(relative).mid(slash);
        QString implied;
        // For relative "a/b/c" and destination "/t/x/a/b/c", folder "a/b" implies "/t/x/a/b" and
        // then "a" implies "/t/x/a". A destination that is the target itself, or one that does not
        // end the same way, implies nothing.
        if (!destination.isNull() && destination.endsWith(suffix)
            && destination.size() - suffix.size() > m_target.size())
            implied = destination.left(destination.size() - suffix.size());
        auto found = m_folders.find(folder);
        if (found == m_folders.end()) {
            // A new folder is movable only when it has an implied place; it is linked to its
            // parent once the parent is reached on the next step.
            found = m_folders.insert(folder, Folder {implied, !implied.isNull(), {}, {}, {}});
            if (!unlinked.isNull())
                found->folders.append(unlinked);
            unlinked = folder;
            continue;
        }
        if (!unlinked.isNull())
            found->folders.append(unlinked);
        unlinked = QString();
        // A match stops the walk because the same suffix check has already run for every folder
        // above this one; a mismatch makes only this folder unmovable and goes on outwards.
        if (found->destination == implied)
            break;
        found->movable = false;
    }
    if (!unlinked.isNull())
        m_folders[QString()].folders.append(unlinked);
}

// Recurses through every listed folder even after a mismatch, so that each folder is judged on its
// own contents.
void ExtractionStaging::scan(const QString &relative)
{
    // A folder moves as a whole only when it holds its expected items and
    // folders and nothing else.
    const QString path = relative.isEmpty() ? m_staging : m_staging + u'/' + relative;
    DIR *directory = ::opendir(LocalNames::encode(path).constData());
    if (!directory) {
        markUnmovable(relative);
        return;
    }
    const Folder expected = m_folders.value(relative);
    qsizetype others = 0;
    qsizetype folders = 0;
    bool extra = false;
    while (const dirent *child = ::readdir(directory)) {
        if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0)
            continue;
        unsigned char type = child->d_type;
        // An entry whose type cannot be found by lstat is counted as a non-folder, so it still
        // upsets the item count.
        if (type == DT_UNKNOWN) {
            struct stat info
            {
            };
            const QByteArray full = LocalNames::encode(path) + '/' + child->d_name;
            type = ::lstat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        }
        if (type != DT_DIR) {
            ++others;
            continue;
        }
        const QString name = LocalNames::decode(child->d_name);
        const QString inner = relative.isEmpty() ? name : relative + u'/' + name;
        if (m_folders.contains(inner)) {
            ++folders;
            scan(inner);
        } else {
            extra = true;
        }
    }
    ::closedir(directory);
    // Non-folders are compared with file items only: folder items are their own records and are
    // counted among the folders.
    if (extra || others != expected.items.size() || folders != expected.folders.size())
        markUnmovable(relative);
}

// Also marks every ancestor up to the working folder, since a folder cannot move whole when
// something below it has to stay; paths with no record are passed over.
void ExtractionStaging::markUnmovable(QString relative)
{
    while (true) {
        const auto found = m_folders.find(relative);
        if (found != m_folders.end())
            found->movable = false;
        if (relative.isEmpty())
            return;
        relative = parentOf(relative);
    }
}

// Collects folder items before file items at each level, for m_moved after a whole-folder rename.
void ExtractionStaging::itemsBelow(const QString &relative, QList<int> &indexes) const
{
    const Folder &folder = m_folders[relative];
    indexes += folder.made;
    indexes += folder.items;
    for (const QString &inner : folder.folders)
        itemsBelow(inner, indexes);
}

// Works on a copy of the record, since makeItemFolder() and moveItem() do not change the tree.
void ExtractionStaging::move(const QString &relative)
{
    const Folder folder = m_folders.value(relative);
    // The working folder itself, with an empty key, is never renamed; its record is marked
    // unmovable in plan().
    if (!relative.isEmpty() && folder.movable) {
        const std::optional<QString> placed = EntryPaths::placeAbsolute(m_target, folder.destination);
        // rename(2) puts a folder in the place of nothing or of an empty
        // folder; anything else there is merged entry by entry below.
        if (placed && !placed->startsWith(m_staging + u'/') && isRealFolder(relative)
            && holdsOnlyFilesAndFolders(relative) && makeFolders(parentOf(*placed))
            && ::rename(LocalNames::encode(m_staging + u'/' + relative).constData(),
                        LocalNames::encode(*placed).constData())
                == 0) {
            QList<int> indexes;
            itemsBelow(relative, indexes);
            for (const int index : std::as_const(indexes))
                m_moved(m_items.at(index).id);
            return;
        }
    }
    // Folders are made first, so an empty folder entry still appears, and inner folders are
    // handled before files so a whole-folder rename can still take an empty place.
    for (const int index : folder.made) {
        if (!m_skipped.contains(m_items.at(index).id))
            makeItemFolder(m_items.at(index));
    }
    for (const QString &inner : folder.folders)
        move(inner);
    for (const int index : folder.items) {
        if (!m_skipped.contains(m_items.at(index).id))
            moveItem(m_items.at(index));
    }
}

// The staged file's parent must be a real folder all the way up, checked by lstat, before its name
// is trusted for the rename.
void ExtractionStaging::moveItem(const Item &item)
{
    const std::optional<QString> destination = EntryPaths::placeAbsolute(m_target, item.destination);
    if (item.staged.isEmpty() || !destination || destination->startsWith(m_staging + u'/')
        || !isRealFolder(parentOf(item.staged))) {
        m_failed(item.id, QStringLiteral("%1 cannot be placed safely.").arg(item.destination));
        return;
    }
    const QByteArray staged = LocalNames::encode(m_staging + u'/' + item.staged);
    struct stat info
    {
    };
    if (::lstat(staged.constData(), &info) != 0) {
        m_failed(item.id, QStringLiteral("%1 was not extracted.").arg(item.staged));
        return;
    }
    if (const std::optional<QString> refused = refusal(item, staged, info, *destination)) {
        m_failed(item.id, *refused);
        return;
    }
    if (!makeFolders(parentOf(*destination))) {
        m_failed(item.id, QStringLiteral("The folder for %1 cannot be made.").arg(*destination));
        return;
    }
    // rename(2) replaces a link at the destination and never follows it.
    if (::rename(staged.constData(), LocalNames::encode(*destination).constData()) != 0) {
        m_failed(item.id, QStringLiteral("%1: %2").arg(*destination, systemError(errno)));
        return;
    }
    m_moved(item.id);
}

// Answers the text to report, or nothing when the entry may be placed. A link is judged by the
// text actually stored on disk, not by what the archive said.
std::optional<QString> ExtractionStaging::refusal(const Item &item, const QByteArray &staged, const struct stat &info,
                                                  const QString &destination) const
{
    if (!item.link) {
        if (!S_ISREG(info.st_mode))
            return notHeldText(item.staged);
        if (!dropSpecialBits(staged, info.st_mode))
            return QStringLiteral("%1: %2").arg(item.staged, systemError(errno));
        return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode))
        return notHeldText(item.staged);
    char text[PATH_MAX];
    const ssize_t length = ::readlink(staged.constData(), text, sizeof text);
    // An unreadable or empty link text gives an empty target, which linkStaysInside() always
    // refuses.
    const QString target = length > 0 ? LocalNames::decode(QByteArray(text, length)) : QString();
    if (!EntryPaths::linkStaysInside(m_linksStayIn, destination, target))
        return QStringLiteral("The link %1 points outside the destination folder.").arg(item.staged);
    return std::nullopt;
}

// Links are left out because a mode or date call on them would need to act on the link itself.
void ExtractionStaging::applyAttributes()
{
    for (const Item &item : std::as_const(m_items)) {
        if (item.link || m_skipped.contains(item.id) || (item.attributes.mode == 0 && !item.attributes.modified))
            continue;
        if (!apply(item.staged, item.attributes, false)) {
            m_failed(item.id, QStringLiteral("%1: %2").arg(item.staged, systemError(errno)));
            m_skipped.insert(item.id);
        }
    }
    // The deepest first: a folder's date is set once nothing more is made
    // in it. One that cannot be given its own keeps what it has.
    QStringList folders = m_folderAttributes.keys();
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.count(u'/') > b.count(u'/'); });
    for (const QString &folder : std::as_const(folders))
        apply(folder, m_folderAttributes.value(folder), true);
}

// Answers true when there is nothing to do, such as a missing entry or one of the wrong type, so
// only a failed chmod or date change reports an error.
bool ExtractionStaging::apply(const QString &relative, const Attributes &attributes, bool folder)
{
    // The writer has ended: a real folder on the way holds what lstat saw,
    // and the last name is never followed.
    const QByteArray path = LocalNames::encode(m_staging + u'/' + relative);
    struct stat info
    {
    };
    if (relative.isEmpty() || !isRealFolder(parentOf(relative)) || ::lstat(path.constData(), &info) != 0
        || (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)))
        return true;
    if (attributes.mode != 0
        && ::fchmodat(AT_FDCWD, path.constData(), attributes.mode & 0777, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!attributes.modified)
        return true;
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, *attributes.modified};
    return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Results are cached per folder, including for every folder below it, so repeated checks from
// move() and moveNew() list each folder only once.
bool ExtractionStaging::holdsOnlyFilesAndFolders(const QString &relative)
{
    if (const auto known = m_onlyFilesAndFolders.constFind(relative); known != m_onlyFilesAndFolders.cend())
        return *known;
    const QByteArray path = LocalNames::encode(m_staging + u'/' + relative);
    const int descriptor = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *directory = descriptor < 0 ? nullptr : ::fdopendir(descriptor);
    if (!directory) {
        if (descriptor >= 0)
            ::close(descriptor);
        m_onlyFilesAndFolders.insert(relative, false);
        return false;
    }
    bool only = true;
    // There is no early exit, and the recursive call comes before "&& only", so the whole tree is
    // walked and every non-file is recorded in m_found for strays().
    while (const dirent *child = ::readdir(directory)) {
        if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0)
            continue;
        const QByteArray full = path + '/' + child->d_name;
        const QString inner = relative + u'/' + LocalNames::decode(child->d_name);
        struct stat info
        {
        };
        if (::lstat(full.constData(), &info) != 0)
            only = false;
        else if (S_ISDIR(info.st_mode))
            only = holdsOnlyFilesAndFolders(inner) && only;
        else if (!S_ISREG(info.st_mode)) {
            m_found.insert(inner);
            only = false;
        } else if (!dropSpecialBits(full, info.st_mode)) {
            only = false;
        }
    }
    ::closedir(directory);
    m_onlyFilesAndFolders.insert(relative, only);
    return only;
}

// Reports links, devices and other non-files found while checking folders, except those the plan
// itself meant to place, in sorted order.
QStringList ExtractionStaging::strays() const
{
    QSet<QString> planned;
    for (const Item &item : m_items)
        planned.insert(item.staged);
    QStringList texts;
    for (const QString &found : m_found) {
        if (!planned.contains(found))
            texts << notHeldText(found);
    }
    texts.sort();
    return texts;
}

// Each folder is checked from the working folder downwards and cached only once it and all its
// parents have passed.
bool ExtractionStaging::isRealFolder(const QString &relative)
{
    // Whatever wrote into the working folder may have left a link where a
    // folder belongs: a move through it would take a file from anywhere.
    if (relative.isEmpty() || m_realFolders.contains(relative))
        return true;
    struct stat info
    {
    };
    if (!isRealFolder(parentOf(relative))
        || ::lstat(LocalNames::encode(m_staging + u'/' + relative).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    m_realFolders.insert(relative);
    return true;
}

// A folder entry is not renamed from the working folder; it is made anew at its destination, and
// its staged copy stays behind.
void ExtractionStaging::makeItemFolder(const Item &item)
{
    const std::optional<QString> destination = EntryPaths::placeAbsolute(m_target, item.destination);
    if (!destination || destination->startsWith(m_staging + u'/')) {
        m_failed(item.id, QStringLiteral("%1 cannot be placed safely.").arg(item.destination));
        return;
    }
    if (!makeFolders(*destination)) {
        m_failed(item.id, QStringLiteral("The folder %1 cannot be made.").arg(*destination));
        return;
    }
    m_moved(item.id);
}

// Climbs from the path until it reaches the target or a folder made before, then creates the
// missing ones outermost first. For "/t/a/b" under "/t" that is "/t/a" and then "/t/a/b".
bool ExtractionStaging::makeFolders(const QString &path)
{
    // Every folder between the target and the path; the safe output module
    // has checked that what exists on the way is a real folder.
    QStringList missing;
    QString folder = path;
    while (folder.size() > m_target.size() && !m_madeFolders.contains(folder)) {
        missing.prepend(folder);
        folder = parentOf(folder);
    }
    for (const QString &step : std::as_const(missing)) {
        const QByteArray name = LocalNames::encode(step);
        // An existing real folder counts as made; anything else already at that name, a link
        // included, stops the whole chain.
        if (::mkdir(name.constData(), 0777) != 0) {
            struct stat info
            {
            };
            if (errno != EEXIST || ::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                return false;
        }
        m_madeFolders.insert(step);
    }
    return true;
}
