/*
 * Tests the archive outline: its tree model, the view that shows it, and the selection reduction
 * of the archive view controller. Archives are built as zip files in a temporary folder, or node
 * trees are built in memory and handed to a model directly. Most tests start a sort, wait for the
 * model to stop reporting sorting(), and then check the row order, expansion, selection and where
 * rows are laid out. CountingModel counts index() calls, which stands for how many rows the view
 * lays out after a sort. collatedOrder recomputes the expected order on its own, so the model's
 * sort can be checked against it.
 */
#include "BrowserFixtures.h"
#include "SizesAndNames.h"

#include <QAbstractItemModelTester>
#include <QCollator>
#include <QDir>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

using namespace BrowserFixtures;

namespace {

// A trailing slash makes the node a folder, as archive paths mark folders; the path is stored as
// given, slash included.
KLVArchiveNodeRef nodeWithPath(const QString &path)
{
    KLVArchiveNodeRef node = KLVArchiveNode::create(path.endsWith(u'/') ? KLVArchiveNode::NodeType::folder
                                                                        : KLVArchiveNode::NodeType::file);
    node->setPath(path);
    return node;
}

// A node with no path contributes an empty string, so the list keeps one entry per node and its
// length always matches the input.
QStringList pathsOf(const QList<KLVArchiveNodeRef> &nodes)
{
    QStringList paths;
    for (const KLVArchiveNodeRef &node : nodes)
        paths.append(node->path().value_or(QString()));
    return paths;
}

// The order the outline has always shown: stable, by the standard
// collator's keys; by kind, folders first, then the kind texts as collated.
QStringList collatedOrder(QList<KLVArchiveNodeRef> nodes, int column, bool ascending)
{
    const QCollator collator = standardCollator();
    // Stable sort matters: names whose collator keys compare equal keep their child order, so the
    // model's sort must also keep that order for the lists to match. For the kind column, folders
    // go before files when ascending and after them when descending; only then are kind texts
    // compared, and names break any remaining tie.
    std::stable_sort(nodes.begin(), nodes.end(), [&](const KLVArchiveNodeRef &x, const KLVArchiveNodeRef &y) {
        int order = 0;
        if (column == KLVArchiveOutlineModel::kindColumn) {
            if (x->isFolder() != y->isFolder())
                return ascending ? x->isFolder() : y->isFolder();
            order = collator.compare(x->typeComment(), y->typeComment());
        }
        if (order == 0)
            order = collator.sortKey(*x->name()).compare(collator.sortKey(*y->name()));
        return ascending ? order < 0 : order > 0;
    });
    QStringList names;
    for (const KLVArchiveNodeRef &node : nodes)
        names.append(*node->name());
    return names;
}

// Counts the indexes asked for: an outline asks for one per row it lays out.
class CountingModel : public KLVArchiveOutlineModel
{
public:
    // Mutable because index() is const; tests reset it to zero before the step they measure.
    mutable int indexesMade = 0;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        ++indexesMade;
        return KLVArchiveOutlineModel::index(row, column, parent);
    }
};

// Shown as the archive window shows it.
void showOutline(KLVArchiveOutlineView &outline, KLVArchiveOutlineModel *model)
{
    // Uniform heights and extended selection match the window's outline, so layout counts and
    // selection behaviour carry over to the real window.
    outline.setUniformRowHeights(true);
    outline.setSelectionMode(QAbstractItemView::ExtendedSelection);
    outline.setModel(model);
    outline.resize(600, 400);
    outline.show();
}

void clickHeader(KLVArchiveOutlineView *outline, int column)
{
    QHeaderView *header = outline->header();
    // The point is the middle of the section in header viewport coordinates:
    // sectionViewportPosition already takes horizontal scrolling into account, and the y value is
    // half the header height.
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

} // namespace

class ArchiveOutlineTest : public QObject
{
    Q_OBJECT

private:
    // Holds every zip the tests build; it lives as long as the test object, so all slots can share
    // it.
    QTemporaryDir m_dir;
    // The zip with nested folders that most slots open.
    QString m_nested;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_nested = m_dir.filePath(QStringLiteral("nested.zip"));
        // Entries are listed out of order (b before a) so that a correct result depends on
        // sorting. The content "c" is one byte, which is the "1 byte" checked for c.png.
        QVERIFY(makeZip(m_nested,
                        {{"b/"},
                         {"b/inner/"},
                         {"b/inner/deep.txt", "deep"},
                         {"b/z.txt", "zz"},
                         {"a/"},
                         {"a/photo.png", "png"},
                         {"m.txt", "mmm"},
                         {"c.png", "c"},
                         {"noext", "n"}}));
    }

    void modelPassesTheModelTesterWhileSortedAndExpanded()
    {
        KLVArchiveWindowController *window = openListed(m_nested);
        QVERIFY(window);
        KLVArchiveOutlineModel *model = modelOf(window);
        // The tester checks the model's invariants on every signal it emits, including the row
        // moves of each sort below.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        KLVArchiveOutlineView *outline = outlineOf(window);
        outline->expandAll();
        // Every column is sorted in both orders with all folders open, so each reorder happens
        // under the tester while rows are expanded.
        for (int column = 0; column < KLVArchiveOutlineModel::columnTotal; ++column) {
            for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
                model->sort(column, order);
                // sort() finishes asynchronously, so each pass waits until sorting() turns false
                // before starting the next.
                QTRY_VERIFY(!model->sorting());
            }
        }
        // Ending on name ascending leaves a known order to compare; inside b, the folder inner and
        // the file z.txt compare by name.
        model->sort(KLVArchiveOutlineModel::nameColumn, Qt::AscendingOrder);
        QTRY_COMPARE(rowNames(model), (QStringList {"a", "b", "c.png", "m.txt", "noext"}));
        QCOMPARE(rowNames(model, indexOfPath(model, "b/")), (QStringList {"inner", "z.txt"}));
        window->close();
    }

    void cellsShowNamesSizesDatesAndKinds()
    {
        KLVArchiveWindowController *window = openListed(m_nested);
        QVERIFY(window);
        const KLVArchiveOutlineModel *model = modelOf(window);
        const QModelIndex png = indexOfPath(model, "c.png");
        QCOMPARE(png.siblingAtColumn(KLVArchiveOutlineModel::sizeColumn).data().toString(), QStringLiteral("1 byte"));
        QCOMPARE(png.siblingAtColumn(KLVArchiveOutlineModel::kindColumn).data().toString(),
                 QStringLiteral("PNG Image"));
        // c.png must carry an icon in the first column in addition to its text.
        QVERIFY(!png.data(Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(indexOfPath(model, "a/").siblingAtColumn(KLVArchiveOutlineModel::kindColumn).data().toString(),
                 QStringLiteral("Folder"));
        // The date comes from a custom role rather than the display text, so the check does not
        // depend on the locale's date format.
        QCOMPARE(png.data(KLVArchiveOutlineModel::dateRole).toDateTime().date(), QDate(2020, 5, 17));
        window->close();
    }

    void encryptedFilesAreMarkedAndFoldersAreNot()
    {
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("secret")));
        QFile file(work.filePath(QStringLiteral("secret/plan.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plan");
        file.close();
        const QString path = m_dir.filePath(QStringLiteral("locked.zip"));
        // Runs the zip tool through a shell with password pw, from inside the work folder so the
        // stored paths start at secret/. An exit code of 0 is required before the archive is
        // opened.
        QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                                   {QStringLiteral("-c"),
                                    QStringLiteral("cd '%1' && zip -q -r -P pw '%2' secret").arg(work.path(), path)}),
                 0);
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        const KLVArchiveOutlineModel *model = modelOf(window);
        // Only the file is encrypted, so only its name gets the " *" mark; the folder's name is
        // shown bare.
        QCOMPARE(indexOfPath(model, "secret/").data().toString(), QStringLiteral("secret"));
        QCOMPARE(indexOfPath(model, "secret/plan.txt").data().toString(), QStringLiteral("plan.txt *"));
        window->close();
    }

    void aSingleTopFolderOpensExpanded_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("expanded");
        // Only an archive whose single top entry is an ordinary folder opens with that folder
        // expanded.
        QTest::newRow("one folder") << QList<Entry> {{"top/"}, {"top/a.txt", "a"}} << true;
        QTest::newRow("folder and file") << QList<Entry> {{"top/"}, {"top/a.txt", "a"}, {"b.txt", "b"}} << false;
        // A top folder whose name ends in .app is expected to stay closed even when it is the only
        // top entry.
        QTest::newRow("a bundle") << QList<Entry> {{"Tool.app/"}, {"Tool.app/x", "x"}} << false;
    }

    void aSingleTopFolderOpensExpanded()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(bool, expanded);
        // The data tag names the zip, for example "one folder.zip", so each row writes its own
        // file.
        const QString path = m_dir.filePath(QStringLiteral("%1.zip").arg(QTest::currentDataTag()));
        QVERIFY(makeZip(path, entries));
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        // Row 0, column 0 is the single top entry in every data row.
        QCOMPARE(outlineOf(window)->isExpanded(modelOf(window)->index(0, 0)), expanded);
        window->close();
    }

    void sortingByKindTwiceReversesAndKeepsExpansionAndSelection()
    {
        KLVArchiveWindowController *window = openListed(m_nested);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        const KLVArchiveOutlineModel *model = modelOf(window);
        outline->expand(indexOfPath(model, "b/"));
        outline->selectionModel()->select(indexOfPath(model, "b/z.txt"),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);

        // A real header click goes through the view's sort path; the first click must sort
        // ascending.
        clickHeader(outline, KLVArchiveOutlineModel::kindColumn);
        QCOMPARE(outline->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        QTRY_VERIFY(!model->sorting());
        // Folders first, then by kind text ("Document", "PNG Image", "Plain Text Document"), then name.
        const QStringList ascending = rowNames(model);
        QCOMPARE(ascending.mid(0, 2), (QStringList {"a", "b"}));
        QCOMPARE(rowNames(model, indexOfPath(model, "b/")), (QStringList {"inner", "z.txt"}));

        clickHeader(outline, KLVArchiveOutlineModel::kindColumn);
        QCOMPARE(outline->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QTRY_VERIFY(!model->sorting());
        // The whole top level is expected to reverse: no two top rows tie on folder flag, kind and
        // name, so the descending comparator mirrors the ascending one exactly.
        QStringList reversed = ascending;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(rowNames(model), reversed);
        QCOMPARE(rowNames(model, indexOfPath(model, "b/")), (QStringList {"z.txt", "inner"}));

        // b was expanded and b/z.txt selected before both sorts; each must survive the rows
        // moving, both in the view and in the controller's list of selected items.
        QVERIFY(outline->isExpanded(indexOfPath(model, "b/")));
        QCOMPARE(pathsOf(window->viewController()->selectedItems()), QStringList {"b/z.txt"});
        // isRowSelected takes a row and a parent, so the row is checked under its new position
        // inside b.
        QVERIFY(
            outline->selectionModel()->isRowSelected(indexOfPath(model, "b/z.txt").row(), indexOfPath(model, "b/")));
        window->close();
    }

    void doubleClickTogglesTheSelectedFolders()
    {
        KLVArchiveWindowController *window = openListed(m_nested);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        const KLVArchiveOutlineModel *model = modelOf(window);
        const QModelIndex folder = indexOfPath(model, "a/");
        // A folder and a file are both selected, so the toggle has to act on the folder while a
        // file is also selected.
        outline->selectionModel()->select(folder, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        outline->selectionModel()->select(indexOfPath(model, "m.txt"),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The signal is emitted directly instead of simulating a mouse click; whatever handles it
        // opens the folder, and the second emit closes it again.
        emit outline->doubleClicked(folder);
        QVERIFY(outline->isExpanded(folder));
        emit outline->doubleClicked(folder);
        QVERIFY(!outline->isExpanded(folder));
        window->close();
    }

    void selectionListKeepsInnerEntriesOnly_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("selection");
        // The first two rows show that containment is decided by whole path segments: ba.txt does
        // not lie inside a.txt, and ab/c does not lie inside b/, so both entries are kept.
        QTest::newRow("names that contain one another")
            << QStringList {"a.txt", "ba.txt"} << QStringList {"a.txt", "ba.txt"};
        QTest::newRow("a folder whose path lies inside another's")
            << QStringList {"b/", "ab/c"} << QStringList {"b/", "ab/c"};
        // A folder is dropped when a selected entry lies inside it, because the inner entry
        // already accounts for it.
        QTest::newRow("a folder and a file inside") << QStringList {"d/", "d/x"} << QStringList {"d/x"};
        QTest::newRow("nested folders") << QStringList {"d/", "d/e/", "d/e/f"} << QStringList {"d/e/f"};
        // Survivors keep their input order; z/ stays because nothing selected lies inside it.
        QTest::newRow("order kept") << QStringList {"d/", "d/x", "x", "z/"} << QStringList {"d/x", "x", "z/"};
        // Duplicate paths collapse to a single entry.
        QTest::newRow("the same path twice") << QStringList {"a.txt", "a.txt"} << QStringList {"a.txt"};
    }

    void selectionListKeepsInnerEntriesOnly()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, selection);
        QList<KLVArchiveNodeRef> nodes;
        for (const QString &path : rows)
            nodes.append(nodeWithPath(path));
        // reducedSelection is static, so it is tested on bare nodes without a window.
        QCOMPARE(pathsOf(KLVArchiveViewController::reducedSelection(nodes)), selection);
    }

    void sortsKeepTheCollatorsOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        // The list mixes case, leading zeros, digit runs of different lengths, punctuation and dot
        // names, so the collator's ordering rules decide many of the pairs.
        const QStringList ascii {"file2.txt", "file10.txt",    "file02.txt", "File1.TXT", "file1.txt", "007",
                                 "7",         "x9y",           "x10y",       "1.5",       "1.10",      "0",
                                 "00",        "Readme",        "readme",     "README.md", "b",         "B",
                                 "a",         "a-b",           "a_b",        "ab",        "a b",       "a.b",
                                 "a~b",       ".hidden",       "..double",   ".a",        "_under",    "-dash",
                                 " space",    "Docs/",         "docs2/",     ".config/",  "z.png",     "y.PNG",
                                 "notes.pdf", "archive.tar.gz"};
        QTest::newRow("ASCII") << ascii;
        QTest::newRow("accents and CJK") << ascii
                + QStringList {"école.txt", "ecole.txt", "Éclair.png", "zèbre",  "naïve", "resume", "résumé",
                               "文件.txt",  "中文/",     "日本語.png", "한국어", "Ärger", "über2",  "über10"};
        // Every printable ASCII character, digits and letters most often.
        QStringList random;
        // A fixed seed makes the random names identical on every run, so any failure can be
        // reproduced.
        QRandomGenerator generator(39);
        const QString common = QStringLiteral("aAbB0019 ._-~zZ(");
        for (int i = 0; i < 2000; ++i) {
            QString name;
            // Lengths run from 1 to 8. About one character in three is any printable ASCII
            // character from 0x20 to 0x7E; the rest are drawn from the common set, so names often
            // share prefixes and tie.
            for (int length = 1 + generator.bounded(8); name.size() < length;)
                name += generator.bounded(3) == 0 ? QChar(char16_t(0x20 + generator.bounded(95)))
                                                  : common.at(generator.bounded(common.size()));
            // Names containing a slash are skipped, because the test reads a trailing slash as a
            // folder mark and children must be single names.
            if (!name.contains(u'/'))
                random.append(name);
        }
        QTest::newRow("random ASCII") << random;
    }

    void sortsKeepTheCollatorsOrder()
    {
        QFETCH(QStringList, names);
        const KLVArchiveNodeRef root = KLVArchiveNode::create(KLVArchiveNode::NodeType::folder);
        for (const QString &name : names) {
            const bool folder = name.endsWith(u'/');
            // The trailing slash is chopped off, so the child's name has no slash and only the
            // flag marks it as a folder.
            root->appendChild(folder ? name.chopped(1) : name, folder);
        }
        KLVArchiveOutlineModel model;
        model.setRoot(root);
        for (const int column : {KLVArchiveOutlineModel::nameColumn, KLVArchiveOutlineModel::kindColumn}) {
            for (const bool ascending : {false, true}) {
                model.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
                QTRY_VERIFY(!model.sorting());
                QStringList shown = rowNames(&model);
                // Each pass compares against an order computed independently from the same
                // children, and the size check catches rows that were lost or duplicated.
                QCOMPARE(shown, collatedOrder(root->children(), column, ascending));
                QCOMPARE(shown.size(), names.size());
            }
        }
    }

    // Reordering files only, the outline shows other entries in the same
    // rows: it draws them and does not lay out every row again.
    void sortingFilesKeepsTheLayoutAndFollowsSelection()
    {
        // With 20000 files, the bound below of files / 10 allows at most 2000 index() calls, far
        // fewer than one per row.
        constexpr int files = 20000;
        const KLVArchiveNodeRef root = KLVArchiveNode::create(KLVArchiveNode::NodeType::folder);
        const KLVArchiveNodeRef folder = root->appendChild(QStringLiteral("all"), true);
        for (int file = 0; file < files; ++file)
            folder->appendChild(QStringLiteral("f%1.txt").arg(file), false);
        CountingModel model;
        model.setRoot(root);
        KLVArchiveOutlineView outline;
        showOutline(outline, &model);
        const QModelIndex all = model.index(0, 0);
        outline.expand(all);
        // Expanding can start work in the model, so the test waits for it and then drains events
        // before the count is taken.
        QTRY_VERIFY(!model.sorting());
        QCoreApplication::processEvents();
        const QModelIndex chosen = model.index(5, 0, all);
        const KLVArchiveNode *chosenNode = model.nodeAt(chosen);
        // setCurrentIndex both selects the row and makes it current, so both can be checked once
        // the row has moved.
        outline.selectionModel()->setCurrentIndex(chosen,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

        // Only index() calls caused by the sort and the repaint after it are counted.
        model.indexesMade = 0;
        outline.sortByColumn(KLVArchiveOutlineModel::nameColumn, Qt::DescendingOrder);
        QTRY_VERIFY(!model.sorting());
        QCoreApplication::processEvents();
        // repaint() paints right away, so the index calls of drawing are included in the count.
        outline.viewport()->repaint();
        QVERIFY2(model.indexesMade < files / 10, qPrintable(QString::number(model.indexesMade)));

        // The first name under all is expected to be f19999.txt in descending name order.
        QCOMPARE(rowNames(&model, all).first(), QStringLiteral("f19999.txt"));
        const QModelIndexList selected = outline.selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(model.nodeAt(selected.first()), chosenNode);
        QCOMPARE(model.nodeAt(outline.currentIndex()), chosenNode);
        // The rows are where the outline finds them.
        QVERIFY(outline.isExpanded(all));
        // Each row's visual rect must map back to the same index, so laid-out positions agree with
        // the new order.
        for (const QModelIndex &row : {all, model.index(0, 0, all), model.index(3, 0, all)})
            QCOMPARE(outline.indexAt(outline.visualRect(row).center()), row);
    }

    // A new order that moves opened folders is laid out for the rows shown
    // at once and for the others a few thousand rows a turn of the event
    // loop, so that the main thread keeps serving. Counted in rows laid out
    // a turn, not timed: a busy machine stretches any time.
    void sortingOpenedFoldersLaysOutAFewRowsATurn()
    {
        // 100 folders of 1000 files give 100000 rows. The bound below, folders * files / 4, allows
        // at most 25000 of them to be laid out in a single turn.
        constexpr int folders = 100;
        constexpr int files = 1000;
        const KLVArchiveNodeRef root = KLVArchiveNode::create(KLVArchiveNode::NodeType::folder);
        for (int folder = 0; folder < folders; ++folder) {
            const KLVArchiveNodeRef parent
                = root->appendChild(QStringLiteral("d%1").arg(folder, 3, 10, QLatin1Char('0')), true);
            for (int file = 0; file < files; ++file)
                parent->appendChild(QStringLiteral("f%1.txt").arg(file, 4, 10, QLatin1Char('0')), false);
        }
        CountingModel model;
        model.setRoot(root);
        KLVArchiveOutlineView outline;
        showOutline(outline, &model);
        outline.expandAll();
        QTRY_VERIFY(!model.sorting());
        // Shown now, at the bottom in the new order.
        const QModelIndex chosen = model.index(5, 0, model.index(0, 0));
        const KLVArchiveNode *chosenNode = model.nodeAt(chosen);
        outline.selectionModel()->setCurrentIndex(chosen,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();

        int mostInOneTurn = 0;
        int madeBefore = model.indexesMade;
        QTimer turns;
        turns.setInterval(0);
        // A zero-interval timer fires once per event-loop turn, so each firing measures the
        // index() calls made since the previous turn.
        connect(&turns, &QTimer::timeout, [&] {
            mostInOneTurn = std::max(mostInOneTurn, model.indexesMade - madeBefore);
            madeBefore = model.indexesMade;
        });
        turns.start();
        outline.sortByColumn(KLVArchiveOutlineModel::nameColumn, Qt::DescendingOrder);
        QTRY_VERIFY(!model.sorting());
        QCoreApplication::processEvents();
        // The rows shown are those of the new order with every folder open.
        const int lastShownY = outline.viewport()->height() - 2;
        QCOMPARE(outline.indexAt(QPoint(1, 1)).data().toString(), QStringLiteral("d099"));
        QCOMPARE(outline.indexBelow(outline.indexAt(QPoint(1, 1))).data().toString(), QStringLiteral("f0999.txt"));
        QCOMPARE(outline.indexAt(QPoint(1, lastShownY)).parent().data().toString(), QStringLiteral("d099"));
        // reopeningFolders() reports that the view is still re-expanding folders in batches; the
        // per-turn maximum is only final once it is false.
        QTRY_VERIFY(!outline.reopeningFolders());
        turns.stop();
        QVERIFY2(mostInOneTurn <= folders * files / 4, qPrintable(QString::number(mostInOneTurn)));

        // Every folder must be open again after the batched re-expansion.
        for (int row = 0; row < folders; ++row)
            QVERIFY(outline.isExpanded(model.index(row, 0)));
        const QModelIndexList selected = outline.selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(model.nodeAt(selected.first()), chosenNode);
        QCOMPARE(model.nodeAt(outline.currentIndex()), chosenNode);
        const QModelIndex lastFolder = model.index(folders - 1, 0);
        for (const QModelIndex &row : {lastFolder, model.index(0, 0, lastFolder), outline.currentIndex()})
            QCOMPARE(outline.indexAt(outline.visualRect(row).center()), row);
    }

    // The sort runs on a worker: sort() leaves the order as it is, and a
    // timer of 10 ms keeps firing until the new order is installed.
    void theMainThreadKeepsServingWhileAMillionEntriesSort()
    {
        const KLVArchiveNodeRef root = KLVArchiveNode::create(KLVArchiveNode::NodeType::folder);
        // 1000 folders of 1000 files make a million entries.
        for (int folder = 0; folder < 1000; ++folder) {
            const KLVArchiveNodeRef parent = root->appendChild(QStringLiteral("d%1").arg(folder), true);
            for (int file = 0; file < 1000; ++file)
                parent->appendChild(QStringLiteral("f%1.%2").arg(file).arg(file % 3 ? "txt" : "png"), false);
        }
        KLVArchiveOutlineModel model;
        model.setRoot(root);
        // Every folder shown, so every folder is sorted.
        for (int row = 0; row < model.rowCount(); ++row)
            QVERIFY(model.index(0, 0, model.index(row, 0)).isValid());

        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        for (const int column : {KLVArchiveOutlineModel::nameColumn, KLVArchiveOutlineModel::kindColumn}) {
            const QStringList before = rowNames(&model, model.index(0, 0));
            ticks = 0;
            ticker.start();
            model.sort(column, Qt::DescendingOrder);
            QVERIFY(model.sorting());
            // While the worker runs, the model still shows the old order.
            QCOMPARE(rowNames(&model, model.index(0, 0)), before);
            // qWaitFor keeps the event loop running, so the ticker can fire while the sort is in
            // progress; the wait gives up after 60000 ms.
            QVERIFY(QTest::qWaitFor([&] { return !model.sorting(); }, 60000));
            ticker.stop();
            // At least one tick proves the main thread handled timer events during the sort.
            QVERIFY(ticks > 0);
            // In both descending sorts, f999.png is expected to come first.
            QCOMPARE(rowNames(&model, model.index(0, 0)).first(), QStringLiteral("f999.png"));
        }
    }

    void hundredThousandEntries()
    {
        const QString path = m_dir.filePath(QStringLiteral("large.zip"));
        QVERIFY(makeZip(path, {}, {}, 1000, 100));
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        KLVArchiveOutlineModel *model = modelOf(window);
        // The archive's top level has 1000 rows.
        QCOMPARE(model->rowCount(), 1000);
        KLVArchiveOutlineView *outline = outlineOf(window);
        outline->expandAll();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->sort(KLVArchiveOutlineModel::sizeColumn, Qt::DescendingOrder);
        QTRY_VERIFY(!model->sorting());
        outline->selectAll();
        const QList<KLVArchiveNodeRef> &selected = window->viewController()->selectedItems();
        // selectAll yields 100000 entries with a file first, so the reduced list has no folders at
        // its head.
        QCOMPARE(selected.size(), 100000);
        QVERIFY(!selected.constFirst()->isFolder());
        // 1000 top rows and 100000 files make 101000 nodes, so the bound allows the model at most
        // 48 bookkeeping bytes per node.
        QVERIFY(model->bookkeepingBytes() <= 48 * 101000);
        window->close();
    }
};

QTEST_MAIN(ArchiveOutlineTest)
#include "ArchiveOutlineTest.moc"
