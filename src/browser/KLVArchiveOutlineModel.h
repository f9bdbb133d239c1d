#pragma once

#include "EntryKindCache.h"
#include "EntryOrder.h"
#include "KLVArchiveNode.h"

#include <QAbstractItemModel>

#include <memory>
#include <unordered_map>
#include <vector>

// The entry tree of an archive as rows of the outline: the children of a root
// node, with the columns Name, Size, Modified and Kind. The model reads the
// nodes directly and keeps no copy of them; sorting reorders the tree itself
// and remaps the view's persistent indexes, so expansion and selection
// survive.
//
// Only the folders the view has shown are kept in the sort order: a folder is
// sorted when it is first shown, a small one at once, a large one on a
// worker. A click on a column sorts the shown folders on a worker too, and the
// new order is installed on the main thread when it is ready; a sort that ends
// after the tree was replaced or another sort was asked is dropped.
//
// Nodes know neither their parent nor their row, so the model keeps both for
// each folder whose children the view has asked for: an index's internal
// pointer is the record of the folder that holds it. Files cost nothing.
//
// Main thread only; the tree must not change while the model shows it,
// except through sort().
class KLVArchiveOutlineModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { nameColumn = 0, sizeColumn, modifiedColumn, kindColumn, columnTotal };
    // The modification date of the row's node (a QDateTime, or nothing).
    static constexpr int dateRole = Qt::UserRole + 1;

    explicit KLVArchiveOutlineModel(QObject *parent = nullptr);
    ~KLVArchiveOutlineModel() override;

    // The column identifiers, which are also the sort keys: "Name", "Size",
    // "Modified", "Kind".
    static QString columnIdentifier(int column);

    // Shows the children of root; nothing without one.
    void setRoot(const KLVArchiveNodeRef &root);
    const KLVArchiveNodeRef &root() const { return m_root; }
    // Entries get the " *" marker only while the archive as a whole is encrypted.
    void setArchiveEncrypted(bool encrypted);

    // The node of the row; null for an invalid index.
    KLVArchiveNode *nodeAt(const QModelIndex &index) const;
    // The rows of each index's parent folder, outermost first, then its own:
    // positions in the outline's order compare as these lists do.
    QList<int> rowPath(const QModelIndex &index) const;
    // The folders whose rows a view has asked for, in no order: the only
    // folders a view may have opened.
    QModelIndexList foldersShown() const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Every row can be dragged out; drops are the outline's own business.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts by the column's key and direction, on a worker.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Whether a sort runs on a worker and its order is not shown yet.
    bool sorting() const { return m_sortsRunning > 0; }
    // While held, the tree keeps its order, as a worker reads it; what is
    // shown or sorted meanwhile is sorted when it is released.
    void holdOrder(bool held);

    // Sorts the rows a new tree shows first by the column's key: the top
    // level, and a lone top folder, which opens at once. Safe on any thread
    // while no model shows the tree.
    static void sortFirstShown(KLVArchiveNode &root, int column, bool ascending);

    // What the model holds beyond the tree itself, in bytes.
    qsizetype bookkeepingBytes() const;

signals:
    // Sent between layoutAboutToBeChanged() and layoutChanged() when a new
    // order moved entries only between rows whose children no view has laid
    // out, each to a row that had children exactly when the entry has: every
    // row keeps its place and shape in a view's layout, only what it shows
    // changed, so a view need not lay out its rows again.
    void layoutShapeKept();

private:
    struct Folder
    {
        KLVArchiveNode *node;
        Folder *parent;
        int row;
        // Whether the children are in the sort order.
        bool sorted;
    };
    // One folder's children as a sort job found them, and in the new order.
    struct SortedFolder
    {
        KLVArchiveNodeRef node;
        QList<KLVArchiveNodeRef> children;
        QList<KLVArchiveNodeRef> sortedChildren;
        // The new row of each child; empty when the order stays.
        std::vector<int> newRows;
        // Each row a folder leaves or comes to: the child it showed and the
        // one it shows in the new order.
        std::vector<std::pair<const KLVArchiveNode *, const KLVArchiveNode *>> foldersMoved;
    };
    using SortedFolders = std::shared_ptr<std::vector<SortedFolder>>;

    Folder *folderOf(const QModelIndex &index) const { return static_cast<Folder *>(index.internalPointer()); }
    // The record of the folder at the index, made on first use.
    Folder *recordFor(const QModelIndex &index) const;
    Folder *recordOf(const KLVArchiveNode *node);
    // Whether the new order moves no entry whose children a view may have
    // laid out, and leaves each row with children exactly when it had them.
    bool keepsRowShapes(const SortedFolder &folder) const;
    QString nameText(const KLVArchiveNode &node) const;

    static EntryOrder orderFor(int column, bool ascending);
    // Brings a folder no index lies in yet into the sort order.
    void sortNewFolder(Folder &folder);
    void startSort(const QList<Folder *> &folders);
    void installSort(quint64 generation, SortedFolders sorted);

    KLVArchiveNodeRef m_root;
    bool m_archiveEncrypted = false;
    Folder m_top {nullptr, nullptr, 0, false};
    mutable std::unordered_map<const KLVArchiveNode *, Folder> m_folders;
    // The record recordFor() gave last: a view lays out a folder's rows one
    // after the other, each asking for the folder's record.
    mutable Folder *m_lastRecord = nullptr;
    mutable EntryKindCache m_kinds;
    EntryOrder m_order;
    // Counts the sorts asked and the trees shown: a sort job of another
    // generation is dropped.
    quint64 m_sortGeneration = 0;
    int m_sortsRunning = 0;
    bool m_orderHeld = false;
};
