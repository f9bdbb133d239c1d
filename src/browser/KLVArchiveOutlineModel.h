#pragma once

#include "EntryKindCache.h"
#include "KLVArchiveNode.h"

#include <QAbstractItemModel>

#include <memory>
#include <unordered_map>

// The entry tree of an archive as rows of the outline: the children of a root
// node, with the columns Name, Size, Modified and Kind. The model reads the
// nodes directly and keeps no copy of them; sorting reorders the tree itself
// and remaps the view's persistent indexes, so expansion and selection
// survive.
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

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Every row can be dragged out; drops are the outline's own business.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts the whole tree by the column's key and direction.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Sorts the children of every folder below root by the column's key.
    // Safe on any thread while no model shows the tree.
    static void sortTree(KLVArchiveNode &root, int column, bool ascending);

    // What the model holds beyond the tree itself, in bytes.
    qsizetype bookkeepingBytes() const;

private:
    struct Folder
    {
        KLVArchiveNode *node;
        Folder *parent;
        int row;
    };

    Folder *folderOf(const QModelIndex &index) const { return static_cast<Folder *>(index.internalPointer()); }
    // The record of the folder at the index, made on first use.
    Folder *recordFor(const QModelIndex &index) const;
    QString nameText(const KLVArchiveNode &node) const;

    KLVArchiveNodeRef m_root;
    bool m_archiveEncrypted = false;
    Folder m_top {nullptr, nullptr, 0};
    mutable std::unordered_map<const KLVArchiveNode *, Folder> m_folders;
    mutable EntryKindCache m_kinds;
};
