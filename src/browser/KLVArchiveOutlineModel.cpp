/*
 * A tree model over archive nodes in which each index carries, as its internal pointer, the record
 * of the folder that holds its row. The top folder's record is fixed. Every other folder gets a
 * record in m_folders when a view first asks for its children, and that first request sorts it:
 * small folders at once, large ones on a worker. sort, holdOrder and that first request go through
 * startSort, which sorts copies of the child lists on a worker. installSort then swaps in the
 * sorted lists and remaps records and persistent indexes, unless a newer generation or a changed
 * child list has made the result stale.
 */
#include "KLVArchiveOutlineModel.h"

#include "Dispatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

namespace {

// Indexed by column number; the same strings are the source text of the translated headers.
const char *const columnIdentifiers[] = {"Name", "Size", "Modified", "Kind"};

// A folder of up to this many entries is sorted on the main thread when it is
// first shown, in a millisecond or two; a larger one on a worker.
constexpr qsizetype largestFolderSortedAtOnce = 2048;

// Lets a worker drop what a sort no longer needs: dropping the last hold on
// a large list touches every node in it.
template<typename Held> void releaseOnWorker(Held held)
{
    // Moving the value into a shared_ptr makes the lambda copyable, and the worker's reset drops
    // the value there rather than on the main thread.
    Dispatch::global([held = std::make_shared<Held>(std::move(held))]() mutable { held.reset(); });
}

} // namespace

// A new model sorts by name, ascending, until sort is called.
KLVArchiveOutlineModel::KLVArchiveOutlineModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_order(orderFor(nameColumn, true))
{
}

KLVArchiveOutlineModel::~KLVArchiveOutlineModel() = default;

QString KLVArchiveOutlineModel::columnIdentifier(int column)
{
    // An out-of-range column gives an empty string.
    if (column < 0 || column >= columnTotal)
        return {};
    return QString::fromLatin1(columnIdentifiers[column]);
}

void KLVArchiveOutlineModel::setRoot(const KLVArchiveNodeRef &root)
{
    beginResetModel();
    m_root = root;
    // The top record has no parent, row 0, and is not yet sorted.
    m_top = {root.data(), nullptr, 0, false};
    m_folders.clear();
    m_lastRecord = nullptr;
    // Records and the generation start over, so a sort still running against the old tree is
    // discarded when it returns.
    ++m_sortGeneration;
    m_sortsRunning = 0;
    if (m_root)
        sortNewFolder(m_top);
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
    // The internal pointer is the parent's record, and the row indexes that folder's children.
    return folderOf(index)->node->children().at(index.row()).data();
}

KLVArchiveOutlineModel::Folder *KLVArchiveOutlineModel::recordFor(const QModelIndex &index) const
{
    // An invalid index stands for the root, whose record is m_top.
    if (!index.isValid())
        return const_cast<Folder *>(&m_top);
    // A record is known by its parent's record and its row.
    if (m_lastRecord && m_lastRecord->parent == folderOf(index) && m_lastRecord->row == index.row())
        return m_lastRecord;
    KLVArchiveNode *node = nodeAt(index);
    // try_emplace inserts only when the node has no record. Element addresses in an unordered_map
    // survive later inserts, so the record pointers held in indexes stay valid.
    const auto [record, made] = m_folders.try_emplace(node, Folder {node, folderOf(index), index.row(), false});
    m_lastRecord = &record->second;
    // Its first child index is being made: the folder is shown from now on.
    if (made)
        const_cast<KLVArchiveOutlineModel *>(this)->sortNewFolder(record->second);
    return m_lastRecord;
}

KLVArchiveOutlineModel::Folder *KLVArchiveOutlineModel::recordOf(const KLVArchiveNode *node)
{
    // A folder never shown has no record and gives nullptr.
    if (node == m_top.node)
        return &m_top;
    const auto found = m_folders.find(node);
    return found == m_folders.end() ? nullptr : &found->second;
}

QList<int> KLVArchiveOutlineModel::rowPath(const QModelIndex &index) const
{
    QList<int> rows;
    if (!index.isValid())
        return rows;
    // Example: row 3 inside the folder at row 1, which is inside the folder at row 0 of the root,
    // gives [0, 1, 3].
    rows.append(index.row());
    for (const Folder *folder = folderOf(index); folder != &m_top; folder = folder->parent)
        rows.prepend(folder->row);
    return rows;
}

QModelIndexList KLVArchiveOutlineModel::foldersShown() const
{
    QModelIndexList folders;
    folders.reserve(qsizetype(m_folders.size()));
    for (const auto &[node, folder] : m_folders)
        folders.append(createIndex(folder.row, nameColumn, folder.parent));
    return folders;
}

QModelIndex KLVArchiveOutlineModel::index(int row, int column, const QModelIndex &parent) const
{
    // Called for every row a view lays out: no look-up beyond the parent's.
    if (row < 0 || column < 0 || column >= columnTotal || parent.column() > 0)
        return {};
    const KLVArchiveNode *folder = parent.isValid() ? nodeAt(parent) : m_root.data();
    if (!folder || row >= folder->children().size())
        return {};
    // recordFor may make the parent's record here, and with it start the parent's first sort.
    return createIndex(row, column, recordFor(parent));
}

QModelIndex KLVArchiveOutlineModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    const Folder *folder = folderOf(index);
    if (folder == &m_top)
        return {};
    // A parent index always lies in the name column.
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
        // The raw date, or nothing when the node has none.
        if (const auto date = node->modifyDate())
            return *date;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags KLVArchiveOutlineModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Spares the view a look-up per row when it lays out a large folder.
    const Qt::ItemFlags leaf = nodeAt(index)->children().isEmpty() ? Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | leaf;
}

QVariant KLVArchiveOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Translated under the context of KLVArchiveViewController.
    return QCoreApplication::translate("KLVArchiveViewController", columnIdentifiers[section]);
}

EntryOrder KLVArchiveOutlineModel::orderFor(int column, bool ascending)
{
    switch (column) {
    case sizeColumn:
        return EntryOrder(EntryOrder::Key::size, ascending);
    case modifiedColumn:
        return EntryOrder(EntryOrder::Key::date, ascending);
    case kindColumn:
        return EntryOrder(EntryOrder::Key::kind, ascending);
    // Any other column, name included, sorts by name.
    default:
        return EntryOrder(EntryOrder::Key::name, ascending);
    }
}

// Static: sorts the root's children and, when the root holds a single folder, that folder's
// children too.
void KLVArchiveOutlineModel::sortFirstShown(KLVArchiveNode &root, int column, bool ascending)
{
    EntryOrder order = orderFor(column, ascending);
    order.sort(root);
    if (root.children().size() == 1 && root.children().constFirst()->isFolder())
        order.sort(*root.children().constFirst());
}

void KLVArchiveOutlineModel::sortNewFolder(Folder &folder)
{
    // While the order is held the folder keeps sorted false, and holdOrder(false) sorts it later.
    if (m_orderHeld)
        return;
    if (folder.node->children().size() <= largestFolderSortedAtOnce) {
        // No index lies in the folder yet, so nothing needs remapping.
        m_order.sort(*folder.node);
        folder.sorted = true;
        return;
    }
    // A folder of more than 2048 entries stays unsorted until installSort takes the worker's
    // result.
    startSort({&folder});
}

void KLVArchiveOutlineModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnTotal)
        return;
    m_order = orderFor(column, order == Qt::AscendingOrder);
    // The new generation voids any job still running, so its count starts again from zero.
    ++m_sortGeneration;
    m_sortsRunning = 0;
    if (!m_root)
        return;
    QList<Folder *> shown {&m_top};
    for (auto &[node, folder] : m_folders)
        shown.append(&folder);
    // Every shown folder is marked unsorted, so that releasing a hold sorts them all.
    for (Folder *folder : std::as_const(shown))
        folder->sorted = false;
    if (!m_orderHeld)
        startSort(shown);
}

void KLVArchiveOutlineModel::holdOrder(bool held)
{
    m_orderHeld = held;
    // Releasing a hold sorts every folder still unsorted.
    if (held || !m_root)
        return;
    QList<Folder *> unsorted;
    if (!m_top.sorted)
        unsorted.append(&m_top);
    for (auto &[node, folder] : m_folders)
        if (!folder.sorted)
            unsorted.append(&folder);
    if (!unsorted.isEmpty())
        startSort(unsorted);
}

void KLVArchiveOutlineModel::startSort(const QList<Folder *> &folders)
{
    // The job reads lists of its own: the tree may be reordered meanwhile.
    auto sorted = std::make_shared<std::vector<SortedFolder>>();
    sorted->reserve(size_t(folders.size()));
    for (const Folder *folder : folders)
        sorted->push_back({KLVArchiveNodeRef(folder->node), folder->node->children(), {}, {}, {}});
    const quint64 generation = m_sortGeneration;
    ++m_sortsRunning;
    const QPointer<const QObject> guard(this);
    // Key and direction are passed by value, since m_order may change before the job runs.
    Dispatch::global([this, guard, generation, key = m_order.key(), ascending = m_order.ascending(), sorted] {
        EntryOrder order(key, ascending);
        for (SortedFolder &folder : *sorted) {
            const std::vector<int> rows = order.rowsInOrder(folder.children);
            // An empty result leaves newRows empty, which installSort takes as a folder already in
            // order.
            if (rows.empty())
                continue;
            folder.sortedChildren = EntryOrder::reordered(folder.children, rows);
            folder.newRows.resize(rows.size());
            for (size_t row = 0; row < rows.size(); ++row) {
                // rows lists old rows in new order, and newRows inverts it: rows {2, 0, 1} gives
                // newRows[2] = 0, newRows[0] = 1, newRows[1] = 2.
                folder.newRows[size_t(rows[row])] = int(row);
                const KLVArchiveNode *before = folder.children.at(qsizetype(row)).data();
                const KLVArchiveNode *after = folder.sortedChildren.at(qsizetype(row)).data();
                // Pairs the node at this row before and after the sort when either is a folder;
                // keepsRowShapes checks these pairs.
                if (before != after && (before->isFolder() || after->isFolder()))
                    folder.foldersMoved.emplace_back(before, after);
            }
        }
        Dispatch::toMain(guard, [this, generation, sorted]() mutable { installSort(generation, std::move(sorted)); });
    });
}

void KLVArchiveOutlineModel::installSort(quint64 generation, SortedFolders sorted)
{
    // Whatever happens here, the lists are dropped on a worker.
    const auto release = qScopeGuard([&sorted] { releaseOnWorker(std::move(sorted)); });
    // A stale generation is not counted down, because a newer sort has already set the count to
    // zero.
    if (generation != m_sortGeneration)
        return;
    --m_sortsRunning;
    // Held, the folders stay unsorted and are sorted again on release.
    if (m_orderHeld)
        return;

    std::unordered_map<Folder *, const SortedFolder *> reordered;
    for (const SortedFolder &folder : *sorted) {
        Folder *record = recordOf(folder.node.data());
        // A folder whose children changed since is left as it is.
        if (!record || !record->node->children().isSharedWith(folder.children))
            continue;
        if (folder.newRows.empty())
            record->sorted = true;
        else
            reordered.emplace(record, &folder);
    }
    if (reordered.empty())
        return;
    const bool shapeKept = std::all_of(reordered.cbegin(), reordered.cend(),
                                       [this](const auto &folder) { return keepsRowShapes(*folder.second); });

    // Sent before any row or record changes, as the model's layout rules need.
    emit layoutAboutToBeChanged({}, VerticalSortHint);
    // Sorting moves rows only within their folder.
    const auto newRow = [&reordered](Folder *folder, int row) {
        const auto found = reordered.find(folder);
        return found == reordered.end() ? row : found->second->newRows[size_t(row)];
    };
    for (auto &[node, folder] : m_folders)
        folder.row = newRow(folder.parent, folder.row);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before) {
        Folder *folder = folderOf(index);
        // Each persistent index keeps its folder and column and takes its row's new place.
        after.append(createIndex(newRow(folder, index.row()), index.column(), folder));
    }
    std::vector<QList<KLVArchiveNodeRef>> replaced;
    replaced.reserve(reordered.size());
    for (auto &[record, folder] : reordered) {
        // The old list is kept so that its last release happens on a worker.
        replaced.push_back(record->node->children());
        record->node->setChildren(folder->sortedChildren);
        record->sorted = true;
    }
    releaseOnWorker(std::move(replaced));
    changePersistentIndexList(before, after);
    if (shapeKept)
        emit layoutShapeKept();
    emit layoutChanged({}, VerticalSortHint);
}

bool KLVArchiveOutlineModel::keepsRowShapes(const SortedFolder &folder) const
{
    // A folder no view has asked the children of has no record; files hold
    // no rows.
    return std::none_of(folder.foldersMoved.cbegin(), folder.foldersMoved.cend(), [this](const auto &move) {
        const auto &[before, after] = move;
        // The shape changes when a moved folder has a record, or when the two nodes at a row
        // differ in having children.
        return m_folders.count(before) > 0 || m_folders.count(after) > 0
            || before->children().isEmpty() != after->children().isEmpty();
    });
}

qsizetype KLVArchiveOutlineModel::bookkeepingBytes() const
{
    // One record per shown folder in a node-based hash: the record, its key,
    // the hash node's link and cached hash, and the bucket pointer.
    const qsizetype perFolder = sizeof(Folder) + sizeof(void *) * 4;
    return qsizetype(m_folders.size()) * perFolder + qsizetype(m_folders.bucket_count()) * sizeof(void *);
}
