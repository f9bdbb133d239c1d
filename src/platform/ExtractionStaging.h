#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <time.h>

struct stat;

// The one place where what an extraction wrote reaches its real names, for
// every engine. The program that reads the archive (7zz, the archive
// reader) writes only into a working folder private to the job (mode 0700,
// a temporary name of ours, so that a killed job's is swept), made inside
// the target; the entries then move from there to where each belongs below
// the target, by rename(2), through the safe output module at the moment of
// each move. Whatever else the working folder holds stays there and goes
// with it.
//
// A working subfolder that holds exactly the expected entries, laid out as
// their destinations are, moves in one rename when its destination is free
// (or an empty folder): a new folder costs one rename, however large.
// Anything else moves entry by entry; a file replaces what holds its name,
// as writing it there would have.
//
// The program that wrote the working folder may have been taken over: every
// name that moves is looked at (lstat) on its way. A folder moves whole only
// when it holds folders and regular files alone, all the way down. A file
// item must be a regular file, a link item a link that leads to a place
// inside the output; a link, device, pipe or socket no item stands for is
// never placed. No file is placed with its setuid or setgid bit.
class ExtractionStaging
{
public:
    // The mode and date the archive gives what it holds, for a writer that
    // leaves them to placing: set in the working folder before anything
    // moves, never through a link and never with a set-id or sticky bit.
    struct Attributes
    {
        mode_t mode = 0; // with its type bits; 0: as written
        std::optional<timespec> modified;
    };

    struct Item
    {
        int id = 0;
        // Where the entry was written, relative to the working folder, clean.
        QString staged;
        // Where it belongs: an absolute path below the target.
        QString destination;
        // A folder made for its own entry, whose place is made if it cannot
        // move as a whole.
        bool folder = false;
        // A symbolic link the archive holds, the only kind of item placed as
        // a link.
        bool link = false;
        // Set on a file item only.
        Attributes attributes;
    };

    // target: the real path (links resolved) of the folder everything goes
    // below. Sweeps what killed jobs left there, then makes the working
    // folder (isValid false, errno telling why, when it cannot be made).
    explicit ExtractionStaging(const QString &target);
    // Removes the working folder with whatever is left in it.
    ~ExtractionStaging();
    ExtractionStaging(const ExtractionStaging &) = delete;
    ExtractionStaging &operator=(const ExtractionStaging &) = delete;

    bool isValid() const { return !m_staging.isEmpty(); }
    // The working folder, the one place the extracting program may write.
    const QString &folder() const { return m_staging; }
    const QString &target() const { return m_target; }
    // A path below the target as the same place in the working folder;
    // nothing for a path outside the target.
    std::optional<QString> stagedPath(const QString &path) const;

    // What the extracting program says, each path in the working folder
    // written as the path it stands for below the target, or (`asNames`) as
    // the path below it alone, an entry's name: no message shows the
    // working folder.
    QString unstaged(const QString &text, bool asNames = false) const;

    // The folder the links placed must lead into: the target unless set.
    void setLinksStayIn(const QString &folder) { m_linksStayIn = folder; }

    // Moves an item at the top of the working folder to the same name in the
    // target in one rename, when nothing holds that name there (or, for a
    // folder, an empty folder); a file only when it is a regular file, a
    // folder only when it is a real one holding only folders and regular
    // files. False when it cannot: it stays.
    bool moveNew(const QString &name, bool folder);

    // Places in the working folder that hold what is not to be moved (entries
    // not asked for, failed ones): the folders holding them move entry by entry.
    void setUnwanted(const QStringList &staged);
    // Whether folders may move as a whole. A program that may follow links
    // in the archive could have written into other folders than an entry
    // names: then everything moves entry by entry.
    void setWholeFolders(bool allowed) { m_wholeFolders = allowed; }

    // The attributes of folders in the working folder, by their path there:
    // a folder that moves as a whole keeps them.
    void setFolderAttributes(const QHash<QString, Attributes> &byStaged) { m_folderAttributes = byStaged; }

    // Works out where the items go, before they are there.
    void plan(const QList<Item> &items);
    // Moves every item of the plan but the skipped ones (they stay in the
    // working folder) and reports each as moved or failed.
    void run(const QSet<int> &skipped, const std::function<void(int id, const QString &error)> &failed,
             const std::function<void(int id)> &moved);

    // Why what was found inside the folders that were to move whole, and that
    // no item of the plan stands for, was not placed: links, devices, pipes
    // and sockets. Each one fails the job.
    QStringList strays() const;

private:
    struct Folder
    {
        QString destination; // where the folder as a whole would go; null: nowhere
        bool movable = true;
        QList<int> items; // indexes into the item list, directly inside
        QList<int> made; // indexes of the folder items that stand for this folder
        QStringList folders; // working subfolders directly inside
    };

    // The destination as the safe output module would spell it; null when it
    // does not lie below the target.
    QString cleanDestination(const QString &destination) const;
    // Files the folders of a staged path from `last` (a "/" in it, or its
    // end for a folder itself) outwards, with where each would go as a whole.
    void fileFolders(const QString &relative, qsizetype last, const QString &destination);
    void scan(const QString &relative);
    void markUnmovable(QString relative);
    void move(const QString &relative);
    void moveItem(const Item &item);
    void makeItemFolder(const Item &item);
    // Whether the working subfolder and every one above it is a real folder,
    // not a link.
    bool isRealFolder(const QString &relative);
    // Whether the working subfolder holds only folders and regular files, all
    // the way down; what else it holds is noted. Takes the setuid and setgid
    // bits off its files.
    bool holdsOnlyFilesAndFolders(const QString &relative);
    // Why an item found in the working folder as `info` says is not placed
    // at `destination`; nothing when it may be, a file's setuid and setgid
    // bits taken off.
    std::optional<QString> refusal(const Item &item, const QByteArray &staged, const struct stat &info,
                                   const QString &destination) const;
    void itemsBelow(const QString &relative, QList<int> &indexes) const;
    // Gives the files of the plan, then the folders, the attributes set for
    // them; an item whose attributes cannot be set fails and stays.
    void applyAttributes();
    // False, errno telling why, when what the working path names (a regular
    // file, or a folder) could not be given the attributes; true when it is
    // something else, which placing refuses.
    bool apply(const QString &relative, const Attributes &attributes, bool folder);
    bool makeFolders(const QString &path);

    const QString m_target;
    QString m_linksStayIn;
    QString m_staging;
    bool m_wholeFolders = true;
    QStringList m_unwanted;
    QList<Item> m_items;
    QSet<int> m_skipped;
    QHash<QString, Folder> m_folders; // by relative path; "" is the working folder
    QHash<QString, Attributes> m_folderAttributes;
    QSet<QString> m_madeFolders;
    QSet<QString> m_realFolders; // working subfolders found to be real folders
    QSet<QString> m_found; // working paths of links and special files found inside folders
    QHash<QString, bool> m_onlyFilesAndFolders; // working subfolders looked through
    std::function<void(int, const QString &)> m_failed;
    std::function<void(int)> m_moved;
};
