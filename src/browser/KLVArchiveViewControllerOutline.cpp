// The outline side of the browser: sorting, expansion, the selection list and
// the mouse.
#include "DateColumnDelegate.h"
#include "KLVArchiveOutlineModel.h"
#include "KLVArchiveViewController.h"
#include "ui_KLVArchiveViewController.h"

#include <QHeaderView>
#include <QSet>
#include <QStyleOptionHeader>

#include <algorithm>
#include <deque>
#include <iterator>

namespace {

struct ColumnLimits
{
    int column;
    int maximum;
};

// Room for the usual texts, Name coming first: sizes up to "999.99 MB", a
// date with its time, the common kinds ("Plain Text Document"). Longer kinds
// are elided; the most detailed dates give way to a shorter style. Where the
// names shown need more room than these leave, they give way down to their
// minimums, Kind first, then the date, then the size.
constexpr ColumnLimits contentColumns[] {
    {KLVArchiveOutlineModel::kindColumn, 150},
    {KLVArchiveOutlineModel::modifiedColumn, 130},
    {KLVArchiveOutlineModel::sizeColumn, 90},
};

} // namespace

void KLVArchiveViewController::setUpColumns()
{
    // A narrow step per level leaves deep names their room.
    ui->outlineView->setIndentation(12);
    QHeaderView *header = ui->outlineView->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(KLVArchiveOutlineModel::nameColumn, QHeaderView::Stretch);
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (!m_fittingColumns && column != KLVArchiveOutlineModel::nameColumn)
            m_columnsSizedByPerson.insert(column);
    });
    // The rows a new tree or an opened folder shows may need other widths.
    m_columnFit.setSingleShot(true);
    m_columnFit.setInterval(0);
    connect(&m_columnFit, &QTimer::timeout, this, &KLVArchiveViewController::fitColumnsToContent);
    connect(m_model, &QAbstractItemModel::modelReset, &m_columnFit, qOverload<>(&QTimer::start));
    connect(ui->outlineView, &QTreeView::expanded, &m_columnFit, qOverload<>(&QTimer::start));
    connect(header, &QHeaderView::sortIndicatorChanged, &m_columnFit, qOverload<>(&QTimer::start));
    fitColumnsToContent();
}

int KLVArchiveViewController::narrowestColumnWidth(int column) const
{
    // Measured in the view's font. Sizes, and dates in their shortest style,
    // show whole below a title that shows whole; the room for the sort arrow
    // is kept only in the column sorted by. Kinds are elided: the room of
    // their title and arrow leaves a few letters of them.
    const KLVArchiveOutlineView *outline = ui->outlineView;
    const QHeaderView *header = outline->header();
    if (column == KLVArchiveOutlineModel::kindColumn)
        return header->sectionSizeHint(column);
    int title = header->sectionSizeHint(column);
    if (header->sortIndicatorSection() != column) {
        QStyleOptionHeader option;
        option.initFrom(header);
        option.text = m_model->headerData(column, Qt::Horizontal).toString();
        title = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
    }
    if (const auto *dates = qobject_cast<const DateColumnDelegate *>(outline->itemDelegateForColumn(column)))
        return std::max(title, dates->narrowestWidth(outline->font(), outline));
    return std::max(title, outline->sizeHintForColumn(column));
}

void KLVArchiveViewController::fitColumnsToContent()
{
    KLVArchiveOutlineView *outline = ui->outlineView;
    QHeaderView *header = outline->header();
    int widths[std::size(contentColumns)];
    int minimums[std::size(contentColumns)];
    int taken = 0;
    for (std::size_t i = 0; i < std::size(contentColumns); ++i) {
        const ColumnLimits &limits = contentColumns[i];
        const int content = std::max(header->sectionSizeHint(limits.column), outline->sizeHintForColumn(limits.column));
        minimums[i] = std::min(narrowestColumnWidth(limits.column), limits.maximum);
        widths[i] = m_columnsSizedByPerson.contains(limits.column) ? header->sectionSize(limits.column)
                                                                   : std::clamp(content, minimums[i], limits.maximum);
        taken += widths[i];
    }
    int missing
        = outline->sizeHintForColumn(KLVArchiveOutlineModel::nameColumn) - (outline->viewport()->width() - taken);
    m_fittingColumns = true;
    for (std::size_t i = 0; i < std::size(contentColumns); ++i) {
        const ColumnLimits &limits = contentColumns[i];
        if (m_columnsSizedByPerson.contains(limits.column))
            continue;
        const int given = std::clamp(missing, 0, widths[i] - minimums[i]);
        missing -= given;
        header->resizeSection(limits.column, widths[i] - given);
    }
    m_fittingColumns = false;
}

void KLVArchiveViewController::sortEntries()
{
    const QHeaderView *header = ui->outlineView->header();
    m_model->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

void KLVArchiveViewController::expandSingleTopFolder()
{
    if (!m_root || m_root->children().size() != 1)
        return;
    const KLVArchiveNodeRef &top = m_root->children().constFirst();
    if (top->isFolder() && !top->isFolderFile())
        ui->outlineView->expand(m_model->index(0, KLVArchiveOutlineModel::nameColumn));
}

void KLVArchiveViewController::refreshSizeColumn()
{
    // Sizes are written as rows are drawn: redrawing the visible rows is enough.
    ui->outlineView->viewport()->update();
}

QList<KLVArchiveNodeRef> KLVArchiveViewController::reducedSelection(const QList<KLVArchiveNodeRef> &rowOrdered)
{
    // Paths are compared as whole components: a folder's path ends in "/",
    // so it is a prefix exactly of the paths of the entries inside it.
    std::vector<QString> paths;
    paths.reserve(rowOrdered.size());
    QSet<QStringView> selectedFolders;
    for (const KLVArchiveNodeRef &node : rowOrdered) {
        paths.push_back(node->path().value_or(QString()));
        if (node->isFolder() && paths.back().endsWith(u'/'))
            selectedFolders.insert(paths.back());
    }
    QSet<QStringView> foldersWithSelectionInside;
    if (!selectedFolders.isEmpty()) {
        for (const QString &path : paths) {
            for (qsizetype slash = path.indexOf(u'/'); slash >= 0 && slash < path.size() - 1;
                 slash = path.indexOf(u'/', slash + 1)) {
                const QStringView folder = QStringView(path).left(slash + 1);
                if (selectedFolders.contains(folder))
                    foldersWithSelectionInside.insert(folder);
            }
        }
    }

    QList<KLVArchiveNodeRef> reduced;
    reduced.reserve(rowOrdered.size());
    QSet<QStringView> listed;
    for (qsizetype i = 0; i < rowOrdered.size(); ++i) {
        const QString &path = paths.at(size_t(i));
        if (!path.isEmpty()) {
            if (foldersWithSelectionInside.contains(path) || listed.contains(path))
                continue;
            listed.insert(path);
        }
        reduced.append(rowOrdered.at(i));
    }
    return reduced;
}

void KLVArchiveViewController::selectionChanged()
{
    rebuildSelectedItems();
    updateViews();
    previewWindowFollowsSelection();
}

void KLVArchiveViewController::rebuildSelectedItems()
{
    // A selection range lies within one folder: a row's place in the outline
    // is its folder's place followed by its own row.
    struct Row
    {
        const QList<int> *folderPlace;
        int row;
        KLVArchiveNode *node;
        int at(qsizetype depth) const { return depth < folderPlace->size() ? folderPlace->at(depth) : row; }
        qsizetype depth() const { return folderPlace->size() + 1; }
    };
    const QItemSelection selection = ui->outlineView->selectionModel()->selection();
    std::deque<QList<int>> folderPlaces;
    std::vector<Row> rows;
    for (const QItemSelectionRange &range : selection) {
        const QModelIndex folder = range.parent();
        folderPlaces.push_back(m_model->rowPath(folder));
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back({&folderPlaces.back(), row, m_model->nodeAt(m_model->index(row, 0, folder))});
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        const qsizetype common = std::min(a.depth(), b.depth());
        for (qsizetype depth = 0; depth < common; ++depth)
            if (a.at(depth) != b.at(depth))
                return a.at(depth) < b.at(depth);
        return a.depth() < b.depth();
    });
    // Ranges of single cells can name a row more than once.
    rows.erase(std::unique(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.node == b.node; }),
               rows.end());

    QList<KLVArchiveNodeRef> ordered;
    ordered.reserve(qsizetype(rows.size()));
    for (const Row &row : rows)
        ordered.append(KLVArchiveNodeRef(row.node));
    m_selectedItems = reducedSelection(ordered);
}

void KLVArchiveViewController::showTree(const KLVArchiveNodeRef &root)
{
    // Read from the ranges: asking the selection model row by row whether a
    // row is selected walks every range for each row, seconds for a large
    // selection made of many ranges.
    QSet<QString> selectedPaths;
    for (const QItemSelectionRange &range : ui->outlineView->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (const std::optional<QString> path = m_model->nodeAt(m_model->index(row, 0, range.parent()))->path())
                selectedPaths.insert(*path);
    m_root = root;
    m_model->setRoot(m_root);
    selectRowsOfPaths(selectedPaths);
}

void KLVArchiveViewController::selectRowsOfPaths(const QSet<QString> &paths)
{
    // Only the folders that lead to a selected path are walked.
    QSet<QString> leadingFolders;
    for (const QString &path : paths)
        for (qsizetype slash = path.indexOf(u'/'); slash >= 0 && slash < path.size() - 1;
             slash = path.indexOf(u'/', slash + 1))
            leadingFolders.insert(path.left(slash + 1));

    KLVArchiveOutlineView *outline = ui->outlineView;
    QItemSelection selection;
    QModelIndex first;
    const int lastColumn = KLVArchiveOutlineModel::columnTotal - 1;
    // Gives whether a row at or below the folder was selected.
    const auto walk = [&](const auto &self, const QModelIndex &folder) -> bool {
        const int rows = m_model->rowCount(folder);
        bool found = false;
        int runStart = -1;
        for (int row = 0; row <= rows; ++row) {
            const KLVArchiveNode *node = row < rows ? m_model->nodeAt(m_model->index(row, 0, folder)) : nullptr;
            const QString path = node ? node->path().value_or(QString()) : QString();
            const bool selected = node && paths.contains(path);
            // Neighbouring rows go in as one range.
            found = found || selected;
            if (selected && runStart < 0)
                runStart = row;
            if (!selected && runStart >= 0) {
                selection.select(m_model->index(runStart, 0, folder), m_model->index(row - 1, lastColumn, folder));
                if (!first.isValid())
                    first = m_model->index(runStart, 0, folder);
                runStart = -1;
            }
            if (node && node->isFolder() && leadingFolders.contains(path)) {
                const QModelIndex index = m_model->index(row, 0, folder);
                if (self(self, index)) {
                    outline->expand(index);
                    found = true;
                }
            }
        }
        return found;
    };
    if (m_root && !paths.isEmpty())
        walk(walk, QModelIndex());
    outline->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Selecting nothing over nothing is no change the outline reports.
    rebuildSelectedItems();
    if (first.isValid())
        outline->scrollTo(first);
}

QList<KLVArchiveNodeRef> KLVArchiveViewController::entriesActedOn() const
{
    const KLVArchiveNodeRef archiveTree = m_archive ? m_archive->root : KLVArchiveNodeRef();
    if (!archiveTree || m_root == archiveTree)
        return m_selectedItems;
    // A search result holds the archive's own nodes where it shows them
    // whole, and pruned copies of the folders it shows in part.
    QList<KLVArchiveNodeRef> entries;
    const auto add = [&](const auto &self, const KLVArchiveNodeRef &node) -> void {
        const std::optional<QString> path = node->path();
        if (!node->isFolder() || !path || archiveTree->find(*path) == node) {
            entries.append(node);
            return;
        }
        for (const KLVArchiveNodeRef &child : node->children())
            self(self, child);
    };
    for (const KLVArchiveNodeRef &node : m_selectedItems)
        add(add, node);
    return entries;
}

void KLVArchiveViewController::onDoubleClicked()
{
    // Also while the side preview extracts: the first click of a double
    // click has just started that, and the archive's queue runs one job at a
    // time.
    QSet<const KLVArchiveNode *> folders;
    for (const KLVArchiveNodeRef &node : std::as_const(m_selectedItems))
        if (node->isFolder())
            folders.insert(node.data());
    // It acts on the selection, not on the clicked row alone: selected
    // folders open or close, and only a selection without folders opens.
    if (folders.isEmpty()) {
        openSelection();
        return;
    }
    KLVArchiveOutlineView *outline = ui->outlineView;
    for (const QModelIndex &index : outline->selectionModel()->selectedRows(KLVArchiveOutlineModel::nameColumn))
        if (folders.contains(m_model->nodeAt(index)))
            outline->setExpanded(index, !outline->isExpanded(index));
}
