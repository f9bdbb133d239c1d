// The browser's search: the find bar, the document and image filters, and the
// search itself, which runs on a worker over a tree nobody changes meanwhile
// and hands the pruned tree back to the main thread.
//
// One search runs at a time. The field stays open for typing while it runs;
// whatever changed meanwhile is searched for as soon as it ends, from the
// result it just installed when the pattern only grew.
#include "Dispatch.h"
#include "FindBar.h"
#include "KLVArchiveOutlineModel.h"
#include "KLVArchiveViewController.h"
#include "ui_KLVArchiveViewController.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace {

// However many folders hold matches, a search opens at most this many.
constexpr qsizetype maxExpandedFolders = 15;

// The filters, in the order their buttons are filled.
struct SubAction
{
    KLVArchiveNode::FileTypeFlag fileType;
    const char *icon;
    const char *toolTip;
};
const SubAction subActionTypes[] = {
    {KLVArchiveNode::document, "icon_document", QT_TRANSLATE_NOOP("KLVArchiveViewController", "Filter Documents")},
    {KLVArchiveNode::image, "icon_image", QT_TRANSLATE_NOOP("KLVArchiveViewController", "Filter Images")},
};

// The file type a filter button stands for; 0 on a button that shows none.
const char fileTypeProperty[] = "fileType";

QIcon searchIcon(bool active)
{
    return QIcon(active ? QStringLiteral(":/pelkor/icons/icon_search_active.svg")
                        : QStringLiteral(":/pelkor/icons/icon_search_normal.svg"));
}

QIcon subActionIcon(const char *name)
{
    QIcon icon;
    const QString base = QStringLiteral(":/pelkor/icons/") + QLatin1String(name);
    icon.addFile(base + QStringLiteral("_normal.svg"), {}, QIcon::Normal, QIcon::Off);
    icon.addFile(base + QStringLiteral("_active.svg"), {}, QIcon::Normal, QIcon::On);
    return icon;
}

} // namespace

void KLVArchiveViewController::setUpSearch()
{
    m_findBar = new FindBar(this);
    m_findBar->hide();
    ui->mainLayout->insertWidget(ui->mainLayout->indexOf(ui->toolbarView) + 1, m_findBar);
    connect(m_findBar, &FindBar::patternEdited, this, &KLVArchiveViewController::runSearch);
    connect(m_findBar, &FindBar::caseClicked, this, &KLVArchiveViewController::onFindOptionCaseClicked);
    connect(m_findBar, &FindBar::regexClicked, this, &KLVArchiveViewController::onFindOptionRegexClicked);
    connect(m_findBar, &FindBar::closeClicked, this, &KLVArchiveViewController::onFindCloseClicked);
    connect(m_findBar, &FindBar::escapePressed, this, &KLVArchiveViewController::escapePressed);
    connect(m_findBar, &FindBar::downPressed, this, &KLVArchiveViewController::moveIntoResults);
    connect(ui->searchButton, &QToolButton::clicked, this, &KLVArchiveViewController::onFindClicked);
    for (QToolButton *button : {ui->subAction1, ui->subAction2})
        connect(button, &QToolButton::clicked, this, [this, button] { onSubActionClicked(button); });
}

void KLVArchiveViewController::moveIntoResults()
{
    KLVArchiveOutlineView *outline = ui->outlineView;
    outline->setFocus();
    if (!outline->selectionModel()->hasSelection() && m_model->rowCount() > 0)
        outline->setCurrentIndex(m_model->index(0, KLVArchiveOutlineModel::nameColumn));
}

void KLVArchiveViewController::onFindClicked()
{
    recordEvent(QStringLiteral("find clicked"));
    startSearch();
}

void KLVArchiveViewController::startSearch()
{
    if (m_encryptMaskView)
        return;
    ui->searchButton->setIcon(searchIcon(true));
    m_findBar->show();
    m_findBar->searchTextField()->setFocus();
}

void KLVArchiveViewController::onFindOptionCaseClicked()
{
    recordEvent(QStringLiteral("find case clicked"));
    m_presearchOptionsChanged = true;
    runSearch();
}

void KLVArchiveViewController::onFindOptionRegexClicked()
{
    recordEvent(QStringLiteral("find regex clicked"));
    m_presearchOptionsChanged = true;
    runSearch();
}

void KLVArchiveViewController::onSubActionClicked(QAbstractButton *button)
{
    recordEvent(QStringLiteral("subaction clicked: %1").arg(button->property(fileTypeProperty).toInt()));
    runSearch();
}

void KLVArchiveViewController::onFindCloseClicked()
{
    recordEvent(QStringLiteral("find close clicked"));
    closeSearch();
}

void KLVArchiveViewController::escapePressed()
{
    if (!m_searching) {
        cancelOperation();
        return;
    }
    recordEvent(QStringLiteral("find escape clicked"));
    closeSearch();
}

void KLVArchiveViewController::cancelOperation()
{
    if (!m_encryptMaskView)
        closeSearch();
}

void KLVArchiveViewController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
        escapePressed();
        return;
    }
    KLVViewController::keyPressEvent(event);
}

void KLVArchiveViewController::updateSubActions()
{
    const KLVArchiveNode::FileType present
        = m_archive && m_archive->root ? m_archive->root->fileType() : KLVArchiveNode::FileType();
    const QList<QToolButton *> buttons {ui->subAction1, ui->subAction2};
    qsizetype next = 0;
    for (const SubAction &type : subActionTypes) {
        if (!present.testFlag(type.fileType))
            continue;
        QToolButton *button = buttons.at(next++);
        button->setProperty(fileTypeProperty, int(type.fileType));
        button->setIcon(subActionIcon(type.icon));
        button->setToolTip(tr(type.toolTip));
        button->setAccessibleName(tr(type.toolTip));
        button->show();
    }
    for (; next < buttons.size(); ++next) {
        buttons.at(next)->setProperty(fileTypeProperty, 0);
        buttons.at(next)->hide();
    }
}

KLVArchiveNode::FileType KLVArchiveViewController::subActionMask() const
{
    KLVArchiveNode::FileType mask;
    for (const QToolButton *button : {ui->subAction1, ui->subAction2})
        if (!button->isHidden() && button->isChecked())
            mask |= KLVArchiveNode::FileType::fromInt(button->property(fileTypeProperty).toInt());
    return mask;
}

KLVArchiveNodeRef KLVArchiveViewController::searchableTree() const
{
    // A listing installs its tree before it sorts it on the archive's queue.
    return m_archive && !m_listingContent ? m_archive->root : KLVArchiveNodeRef();
}

void KLVArchiveViewController::showArchiveTree()
{
    // A listing that runs shows its whole tree when it ends.
    if (m_listingContent)
        return;
    showTree(searchableTree());
}

void KLVArchiveViewController::searchTreeReplaced()
{
    ++m_searchGeneration;
    updateSubActions();
}

void KLVArchiveViewController::runSearch()
{
    if (m_listingContent)
        return; // the listing's end shows the whole new tree
    KLVArchiveNode::SearchOptions options;
    options.pattern = m_findBar->pattern();
    options.typeMask = subActionMask();
    options.caseSensitive = m_findBar->caseSensitive();
    options.isRegex = m_findBar->isRegex();

    if (options.pattern.isEmpty() && !options.typeMask) {
        // A search still running found what is no longer asked for.
        ++m_searchGeneration;
        m_searchPending = false;
        showArchiveTree();
        expandSingleTopFolder();
        updateViews();
        return;
    }
    if (m_searching) {
        m_searchPending = true;
        return;
    }

    // A longer text only matches names the shorter one matched, so the last
    // result holds every match; not so for an expression ("a" then "a|b").
    const bool narrows = !options.isRegex && options.typeMask == m_presearchFileType && !m_presearchOptionsChanged
        && !m_presearchPattern.isEmpty() && options.pattern.startsWith(m_presearchPattern);
    const KLVArchiveNodeRef base = narrows ? m_root : searchableTree();

    const quint64 generation = ++m_searchGeneration;
    m_searching = true;
    m_presearchOptionsChanged = false;
    // Sorting reorders the nodes in place, and the worker reads them: the
    // model sorts neither a click's columns nor newly shown folders meanwhile.
    ui->outlineView->header()->setSectionsClickable(false);
    m_model->holdOrder(true);
    updateViews();

    const QPointer<const QObject> guard(this);
    Dispatch::global([this, guard, base, options, generation] {
        QList<KLVArchiveNodeRef> folders;
        const KLVArchiveNodeRef result = base ? base->search(options, folders) : KLVArchiveNodeRef();
        Dispatch::toMain(guard, [this, generation, result, folders, options] {
            searchFinished(generation, result, folders, options);
        });
    });
}

void KLVArchiveViewController::searchFinished(quint64 generation, const KLVArchiveNodeRef &result,
                                              const QList<KLVArchiveNodeRef> &foldersToExpand,
                                              const KLVArchiveNode::SearchOptions &options)
{
    m_searching = false;
    ui->outlineView->header()->setSectionsClickable(true);
    m_model->holdOrder(false);
    if (generation == m_searchGeneration) {
        m_presearchFileType = options.typeMask;
        m_presearchPattern = options.pattern;
        showTree(result);
        expandSearchedFolders(foldersToExpand);
    }
    if (m_searchPending) {
        m_searchPending = false;
        runSearch();
    }
    if (!m_searching)
        updateViews();
}

void KLVArchiveViewController::expandSearchedFolders(const QList<KLVArchiveNodeRef> &folders)
{
    if (!m_root)
        return;
    for (const KLVArchiveNodeRef &folder : folders.first(std::min(folders.size(), maxExpandedFolders))) {
        // Rows through the model: a folder is sorted when its first row is asked for.
        QModelIndex index;
        for (const QString &part : folder->path().value_or(QString()).split(u'/', Qt::SkipEmptyParts)) {
            QModelIndex found;
            for (int row = 0; row < m_model->rowCount(index) && !found.isValid(); ++row) {
                const QModelIndex candidate = m_model->index(row, KLVArchiveOutlineModel::nameColumn, index);
                if (m_model->nodeAt(candidate)->nameView() == part)
                    found = candidate;
            }
            if (!found.isValid())
                break;
            index = found;
            ui->outlineView->expand(index);
        }
    }
}

void KLVArchiveViewController::closeSearch()
{
    if (m_encryptMaskView)
        return;
    for (QToolButton *button : {ui->subAction1, ui->subAction2})
        button->setChecked(false);
    ui->searchButton->setIcon(searchIcon(false));
    m_findBar->hide();
    m_findBar->reset();
    ++m_searchGeneration;
    m_searchPending = false;
    // What was selected among the matches is not selected in the whole tree.
    ui->outlineView->selectionModel()->reset();
    m_selectedItems.clear();
    updateViews();
    showArchiveTree();
    Dispatch::toMain(QPointer<const QObject>(this), [this] { expandSingleTopFolder(); });
}
