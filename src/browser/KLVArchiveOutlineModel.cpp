#include "KLVArchiveOutlineModel.h"

#include <QCoreApplication>

namespace {

const char *const columnIdentifiers[] = {"Name", "Size", "Modified", "Kind"};

} // namespace

KLVArchiveOutlineModel::KLVArchiveOutlineModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

KLVArchiveOutlineModel::~KLVArchiveOutlineModel() = default;

QString KLVArchiveOutlineModel::columnIdentifier(int column)
{
    if (column < 0 || column >= columnTotal)
        return {};
    return QString::fromLatin1(columnIdentifiers[column]);
}

void KLVArchiveOutlineModel::setRoot(const KLVArchiveNodeRef &root)
{
    beginResetModel();
    m_root = root;
    m_top.node = root.data();
    m_folders.clear();
    endResetModel();
}

void KLVArchiveOutlineModel::setArchiveEncrypted(bool encrypted)
{
    if (m_archiveEncrypted == encrypted)
        return;
    m_archiveEncrypted = encrypted;
    if (rowCount() > 0)
        emit dataChanged(index(0, nameColumn), index(rowCount() - 1, nameColumn), {Qt::DisplayRole});
}

KLVArchiveNode *KLVArchiveOutlineModel::nodeAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return folderOf(index)->node->children().at(index.row()).data();
}

KLVArchiveOutlineModel::Folder *KLVArchiveOutlineModel::recordFor(const QModelIndex &index) const
{
    if (!index.isValid())
        return const_cast<Folder *>(&m_top);
    KLVArchiveNode *node = nodeAt(index);
    return &m_folders.try_emplace(node, Folder {node, folderOf(index), index.row()}).first->second;
}

QList<int> KLVArchiveOutlineModel::rowPath(const QModelIndex &index) const
{
    QList<int> rows;
    if (!index.isValid())
        return rows;
    rows.append(index.row());
    for (const Folder *folder = folderOf(index); folder != &m_top; folder = folder->parent)
        rows.prepend(folder->row);
    return rows;
}

QModelIndex KLVArchiveOutlineModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    return createIndex(row, column, recordFor(parent));
}

QModelIndex KLVArchiveOutlineModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    const Folder *folder = folderOf(index);
    if (folder == &m_top)
        return {};
    return createIndex(folder->row, nameColumn, folder->parent);
}

int KLVArchiveOutlineModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const KLVArchiveNode *node = parent.isValid() ? nodeAt(parent) : m_root.data();
    return node ? int(node->children().size()) : 0;
}

int KLVArchiveOutlineModel::columnCount(const QModelIndex &) const
{
    return columnTotal;
}

bool KLVArchiveOutlineModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QString KLVArchiveOutlineModel::nameText(const KLVArchiveNode &node) const
{
    QString text = node.columnText(columnIdentifier(nameColumn));
    // Folders never get the marker, even when they hold encrypted files.
    if (!node.isFolder() && m_archiveEncrypted && node.encrypted() != KLVArchiveEncryptMode::unencrypt)
        text += QStringLiteral(" *");
    return text;
}

QVariant KLVArchiveOutlineModel::data(const QModelIndex &index, int role) const
{
    const KLVArchiveNode *node = nodeAt(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case nameColumn:
            return nameText(*node);
        case sizeColumn:
            return node->columnText(columnIdentifier(sizeColumn));
        case kindColumn:
            return m_kinds.kindOf(*node).text;
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (index.column() == nameColumn)
            return m_kinds.kindOf(*node).icon;
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == sizeColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case dateRole:
        if (const auto date = node->modifyDate())
            return *date;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags KLVArchiveOutlineModel::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

QVariant KLVArchiveOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return QCoreApplication::translate("KLVArchiveViewController", columnIdentifiers[section]);
}

void KLVArchiveOutlineModel::sortTree(KLVArchiveNode &root, int column, bool ascending)
{
    switch (column) {
    case nameColumn:
        root.sortByName(ascending);
        break;
    case sizeColumn:
        root.sortBySize(ascending);
        break;
    case modifiedColumn:
        root.sortByDate(ascending);
        break;
    case kindColumn:
        root.sortByKind(ascending);
        break;
    default:
        break;
    }
}

void KLVArchiveOutlineModel::sort(int column, Qt::SortOrder order)
{
    if (!m_root || column < 0 || column >= columnTotal)
        return;
    emit layoutAboutToBeChanged({}, VerticalSortHint);

    // Sorting moves rows only within their folder: remember each persistent
    // index's node, and find it again among its folder's reordered children.
    const QModelIndexList before = persistentIndexList();
    QList<const KLVArchiveNode *> nodesBefore;
    nodesBefore.reserve(before.size());
    for (const QModelIndex &index : before)
        nodesBefore.append(nodeAt(index));

    sortTree(*m_root, column, order == Qt::AscendingOrder);

    std::unordered_map<const Folder *, QHash<const KLVArchiveNode *, int>> rowsOf;
    const auto newRow = [&rowsOf](const Folder *folder, const KLVArchiveNode *node) {
        auto [entry, made] = rowsOf.try_emplace(folder);
        if (made) {
            const QList<KLVArchiveNodeRef> &children = folder->node->children();
            entry->second.reserve(children.size());
            for (int row = 0; row < children.size(); ++row)
                entry->second.insert(children.at(row).data(), row);
        }
        return entry->second.value(node, -1);
    };
    for (auto &[node, folder] : m_folders)
        folder.row = newRow(folder.parent, node);

    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        Folder *folder = folderOf(before.at(i));
        after.append(createIndex(newRow(folder, nodesBefore.at(i)), before.at(i).column(), folder));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, VerticalSortHint);
}

qsizetype KLVArchiveOutlineModel::bookkeepingBytes() const
{
    // One record per shown folder in a node-based hash: the record, its key,
    // the hash node's link and cached hash, and the bucket pointer.
    const qsizetype perFolder = sizeof(Folder) + sizeof(void *) * 4;
    return qsizetype(m_folders.size()) * perFolder + qsizetype(m_folders.bucket_count()) * sizeof(void *);
}
