#include "BrowserFixtures.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QHeaderView>
#include <QTemporaryDir>

using namespace BrowserFixtures;

namespace {

KLVArchiveNodeRef nodeWithPath(const QString &path)
{
    KLVArchiveNodeRef node = KLVArchiveNode::create(path.endsWith(u'/') ? KLVArchiveNode::NodeType::folder
                                                                        : KLVArchiveNode::NodeType::file);
    node->setPath(path);
    return node;
}

QStringList pathsOf(const QList<KLVArchiveNodeRef> &nodes)
{
    QStringList paths;
    for (const KLVArchiveNodeRef &node : nodes)
        paths.append(node->path().value_or(QString()));
    return paths;
}

void clickHeader(KLVArchiveOutlineView *outline, int column)
{
    QHeaderView *header = outline->header();
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

} // namespace

class ArchiveOutlineTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_nested;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_nested = m_dir.filePath(QStringLiteral("nested.zip"));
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
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        KLVArchiveOutlineView *outline = outlineOf(window);
        outline->expandAll();
        for (int column = 0; column < KLVArchiveOutlineModel::columnTotal; ++column) {
            model->sort(column, Qt::DescendingOrder);
            model->sort(column, Qt::AscendingOrder);
        }
        model->sort(KLVArchiveOutlineModel::nameColumn, Qt::AscendingOrder);
        QCOMPARE(rowNames(model), (QStringList {"a", "b", "c.png", "m.txt", "noext"}));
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
        QVERIFY(!png.data(Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(indexOfPath(model, "a/").siblingAtColumn(KLVArchiveOutlineModel::kindColumn).data().toString(),
                 QStringLiteral("Folder"));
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
        QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                                   {QStringLiteral("-c"),
                                    QStringLiteral("cd '%1' && zip -q -r -P pw '%2' secret").arg(work.path(), path)}),
                 0);
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        const KLVArchiveOutlineModel *model = modelOf(window);
        QCOMPARE(indexOfPath(model, "secret/").data().toString(), QStringLiteral("secret"));
        QCOMPARE(indexOfPath(model, "secret/plan.txt").data().toString(), QStringLiteral("plan.txt *"));
        window->close();
    }

    void aSingleTopFolderOpensExpanded_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("expanded");
        QTest::newRow("one folder") << QList<Entry> {{"top/"}, {"top/a.txt", "a"}} << true;
        QTest::newRow("folder and file") << QList<Entry> {{"top/"}, {"top/a.txt", "a"}, {"b.txt", "b"}} << false;
        QTest::newRow("a bundle") << QList<Entry> {{"Tool.app/"}, {"Tool.app/x", "x"}} << false;
    }

    void aSingleTopFolderOpensExpanded()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(bool, expanded);
        const QString path = m_dir.filePath(QStringLiteral("%1.zip").arg(QTest::currentDataTag()));
        QVERIFY(makeZip(path, entries));
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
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

        clickHeader(outline, KLVArchiveOutlineModel::kindColumn);
        QCOMPARE(outline->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        // Folders first, then by kind text ("Document", "PNG Image", "Plain Text Document"), then name.
        const QStringList ascending = rowNames(model);
        QCOMPARE(ascending.mid(0, 2), (QStringList {"a", "b"}));
        QCOMPARE(rowNames(model, indexOfPath(model, "b/")), (QStringList {"inner", "z.txt"}));

        clickHeader(outline, KLVArchiveOutlineModel::kindColumn);
        QCOMPARE(outline->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QStringList reversed = ascending;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(rowNames(model), reversed);
        QCOMPARE(rowNames(model, indexOfPath(model, "b/")), (QStringList {"z.txt", "inner"}));

        QVERIFY(outline->isExpanded(indexOfPath(model, "b/")));
        QCOMPARE(pathsOf(window->viewController()->selectedItems()), QStringList {"b/z.txt"});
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
        outline->selectionModel()->select(folder, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        outline->selectionModel()->select(indexOfPath(model, "m.txt"),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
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
        QTest::newRow("names that contain one another")
            << QStringList {"a.txt", "ba.txt"} << QStringList {"a.txt", "ba.txt"};
        QTest::newRow("a folder whose path lies inside another's")
            << QStringList {"b/", "ab/c"} << QStringList {"b/", "ab/c"};
        QTest::newRow("a folder and a file inside") << QStringList {"d/", "d/x"} << QStringList {"d/x"};
        QTest::newRow("nested folders") << QStringList {"d/", "d/e/", "d/e/f"} << QStringList {"d/e/f"};
        QTest::newRow("order kept") << QStringList {"d/", "d/x", "x", "z/"} << QStringList {"d/x", "x", "z/"};
        QTest::newRow("the same path twice") << QStringList {"a.txt", "a.txt"} << QStringList {"a.txt"};
    }

    void selectionListKeepsInnerEntriesOnly()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, selection);
        QList<KLVArchiveNodeRef> nodes;
        for (const QString &path : rows)
            nodes.append(nodeWithPath(path));
        QCOMPARE(pathsOf(KLVArchiveViewController::reducedSelection(nodes)), selection);
    }

    void hundredThousandEntries()
    {
        const QString path = m_dir.filePath(QStringLiteral("large.zip"));
        QVERIFY(makeZip(path, {}, {}, 1000, 100));
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        KLVArchiveOutlineModel *model = modelOf(window);
        QCOMPARE(model->rowCount(), 1000);
        KLVArchiveOutlineView *outline = outlineOf(window);
        outline->expandAll();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->sort(KLVArchiveOutlineModel::sizeColumn, Qt::DescendingOrder);
        outline->selectAll();
        const QList<KLVArchiveNodeRef> &selected = window->viewController()->selectedItems();
        QCOMPARE(selected.size(), 100000);
        QVERIFY(!selected.constFirst()->isFolder());
        QVERIFY(model->bookkeepingBytes() <= 48 * 101000);
        window->close();
    }
};

QTEST_MAIN(ArchiveOutlineTest)
#include "ArchiveOutlineTest.moc"
