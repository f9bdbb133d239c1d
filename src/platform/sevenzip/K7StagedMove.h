#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Moves what 7zz extracted into a private working folder to where each entry
// belongs below the target, by rename(2), through the safe output module at
// the moment of each move.
//
// A working subfolder that holds exactly the expected entries, laid out as
// their destinations are, moves in one rename when its destination is free
// (or an empty folder): a large tree then costs one rename per folder rather
// than one per file. Anything else moves entry by entry.
class K7StagedMove
{
public:
    struct Item
    {
        int id = 0;
        // Where 7zz put the entry, relative to the working folder, clean.
        QString staged;
        // Where it belongs: an absolute path below the target.
        QString destination;
    };

    // staging: the private working folder; target: the real path (links
    // resolved) of the folder everything goes below.
    K7StagedMove(const QString &staging, const QString &target);

    // Places in the working folder that hold what is not to be moved (entries
    // not asked for, failed ones): the folders holding them move entry by entry.
    void setUnwanted(const QStringList &staged);
    // Whether folders may move as a whole. Links in the archive could have
    // led 7zz to write into other folders than an entry names, so with
    // links everything moves entry by entry.
    void setWholeFolders(bool allowed) { m_wholeFolders = allowed; }

    // Works out where the items go, before they are there.
    void plan(const QList<Item> &items);
    // Moves every item of the plan but the skipped ones (they stay in the
    // working folder) and reports each as moved or failed.
    void run(const QSet<int> &skipped, const std::function<void(int id, const QString &error)> &failed,
             const std::function<void(int id)> &moved);

private:
    struct Folder
    {
        QString destination; // where the folder as a whole would go; null: nowhere
        bool movable = true;
        QList<int> items; // indexes into the item list, directly inside
        QStringList folders; // working subfolders directly inside
    };

    // The destination as the safe output module would spell it; null when it
    // does not lie below the target.
    QString cleanDestination(const QString &destination) const;
    void scan(const QString &relative);
    void markUnmovable(QString relative);
    void move(const QString &relative);
    void moveItem(const Item &item);
    void itemsBelow(const QString &relative, QList<int> &indexes) const;
    bool makeFolders(const QString &path);

    const QString m_staging;
    const QString m_target;
    bool m_wholeFolders = true;
    QStringList m_unwanted;
    QList<Item> m_items;
    QSet<int> m_skipped;
    QHash<QString, Folder> m_folders; // by relative path; "" is the working folder
    QSet<QString> m_madeFolders;
    std::function<void(int, const QString &)> m_failed;
    std::function<void(int)> m_moved;
};
