/*
 * Qt Test suite for the archive window's find bar, run against zip files built in a temporary
 * directory. Most tests follow one path: open a listed window, start a search, set the options and
 * filter buttons, type into the field, then wait until the view controller stops searching. After
 * that they compare the sorted paths of the rows the outline shows against an expected list.
 * initTestCase builds the two archives that several tests share; other tests build small archives
 * of their own. Widgets are found by object name, so renaming one in the window breaks the lookup
 * here.
 */
#include "BrowserFixtures.h"
#include "ScriptedPresenter.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

using namespace BrowserFixtures;

namespace {

// Finds a child widget by object name and asserts that it exists, so callers use the pointer
// without checking it.
template<typename T> T *child(const KLVArchiveWindowController *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

QLineEdit *fieldOf(const KLVArchiveWindowController *window)
{
    return child<QLineEdit>(window, "searchTextField");
}

// Polls with the event loop running until the view controller no longer reports a search. It gives
// up after 30000 ms and returns false, which every caller turns into a QVERIFY failure.
bool waitForSearch(const KLVArchiveWindowController *window)
{
    return QTest::qWaitFor([window] { return !window->viewController()->searching(); }, 30000);
}

// The paths of the rows a person sees: the top rows and, below each expanded
// folder, its rows; sorted.
void collectVisible(const KLVArchiveOutlineView *outline, const KLVArchiveOutlineModel *model,
                    const QModelIndex &parent, QStringList &paths)
{
    // Rows under a collapsed folder are skipped even when the model holds them, so a folder that
    // "stays closed" shows only its own path.
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // A node without a path adds an empty string instead of being left out.
        paths.append(model->nodeAt(index)->path().value_or(QString()));
        if (outline->isExpanded(index))
            collectVisible(outline, model, index, paths);
    }
}

QStringList visibleRows(const KLVArchiveWindowController *window)
{
    QStringList paths;
    collectVisible(outlineOf(window), modelOf(window), {}, paths);
    // Sorting makes the comparison independent of row order in the outline, so the expected lists
    // below are written in sorted order.
    paths.sort();
    return paths;
}

// Switches the filter button that stands for the file type on.
void clickFilter(const KLVArchiveWindowController *window, int fileType)
{
    // Only these two buttons carry filters. The kind each stands for is read from its "fileType"
    // property, so the check does not depend on which button holds which kind.
    for (const char *name : {"subAction1", "subAction2"}) {
        QToolButton *button = child<QToolButton>(window, name);
        if (button->property("fileType").toInt() == fileType) {
            button->click();
            return;
        }
    }
    // Reached when neither button carries the asked-for kind, for example an image filter on an
    // archive without images.
    QFAIL("no filter button for the file type");
}

} // namespace

class SearchTest : public QObject
{
    Q_OBJECT

private:
    // Holds every zip the suite writes and is removed together with the test object.
    QTemporaryDir m_dir;
    // Eight entries: Docs/ and media/ with subfolders, bin/tool, and a top-level a.out.
    QString m_nested;
    // 200 folders of 100 files "dNNNN/fNNN.txt".
    QString m_large;

    // Returns an empty path when makeZip fails, so callers can test for that or let openListed
    // fail.
    QString zip(const QString &name, const QList<Entry> &entries)
    {
        const QString path = m_dir.filePath(name);
        return makeZip(path, entries) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_nested = zip(QStringLiteral("nested.zip"),
                       {{"Docs/Report.pdf", "r"},
                        {"Docs/notes/todo.txt", "t"},
                        {"Docs/notes/Plan.key", "p"},
                        {"media/photo.png", "png"},
                        {"media/raw/scan.JPG", "jpg"},
                        {"media/raw/notes.txt", "n"},
                        {"bin/tool", "x"},
                        {"a.out", "o"}});
        QVERIFY(!m_nested.isEmpty());
        m_large = m_dir.filePath(QStringLiteral("large.zip"));
        QVERIFY(makeZip(m_large, {}, {}, 200, 100));
    }

    // A filter of 0 means that no filter button is clicked. The rows column holds the sorted paths
    // expected to be visible.
    void patternsOptionsAndFiltersShowTheMatchingRows_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("rows");
        // A folder whose own name matches comes whole but stays closed; the
        // folders that lead to other matches open.
        QTest::newRow("plain") << "note" << false << false << 0
                               << QStringList {"Docs/", "Docs/notes/", "media/", "media/raw/", "media/raw/notes.txt"};
        // "plan" finds Plan.key only while case is ignored; the next row, with the case button on,
        // finds nothing.
        QTest::newRow("plain, any case") << "plan" << false << false << 0
                                         << QStringList {"Docs/", "Docs/notes/", "Docs/notes/Plan.key"};
        QTest::newRow("plain, case-sensitive") << "plan" << true << false << 0 << QStringList {};
        QTest::newRow("expression") << "^[a-z]+\\.txt$" << false << true << 0
                                    << QStringList {"Docs/",  "Docs/notes/", "Docs/notes/todo.txt",
                                                    "media/", "media/raw/",  "media/raw/notes.txt"};
        // Docs matches, so it comes whole but closed. Report.pdf and Plan.key also start with a
        // capital, but they lie inside it and stay hidden; scan.JPG starts lowercase.
        QTest::newRow("expression, case-sensitive") << "^[A-Z]" << true << true << 0 << QStringList {"Docs/"};
        // Extension case is ignored: both .png and .JPG count as images. bin/tool and a.out fall
        // under neither filter.
        QTest::newRow("images, no text") << "" << false << false << int(KLVArchiveNode::image)
                                         << QStringList {"media/", "media/photo.png", "media/raw/",
                                                         "media/raw/scan.JPG"};
        QTest::newRow("documents, no text")
            << "" << false << false << int(KLVArchiveNode::document)
            << QStringList {
                   "Docs/",  "Docs/Report.pdf", "Docs/notes/",        "Docs/notes/Plan.key", "Docs/notes/todo.txt",
                   "media/", "media/raw/",      "media/raw/notes.txt"};
        QTest::newRow("documents: a folder never matches by name")
            << "notes" << false << false << int(KLVArchiveNode::document)
            << QStringList {"media/", "media/raw/", "media/raw/notes.txt"};
        // photo.png holds an "o"; scan.JPG is an image but has none.
        QTest::newRow("images and text") << "o" << false << false << int(KLVArchiveNode::image)
                                         << QStringList {"media/", "media/photo.png"};
        // An expression that fails to compile gives an empty result and, as the body checks, no
        // alert. As plain text, "[" simply occurs in no name.
        QTest::newRow("an expression that does not compile") << "[" << false << true << 0 << QStringList {};
        QTest::newRow("the same text, plain") << "[" << false << false << 0 << QStringList {};
    }

    void patternsOptionsAndFiltersShowTheMatchingRows()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, regex);
        QFETCH(int, filter);
        QFETCH(QStringList, rows);
        // Alerts raised during the test collect in presenter.alerts. None are expected, not even
        // for the bad expression.
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(m_nested);
        QVERIFY(window);
        // Options and filter are set before typing, so the first search already uses them.
        window->viewController()->startSearch();
        if (caseSensitive)
            child<QToolButton>(window, "searchOptionCaseButton")->click();
        if (regex)
            child<QToolButton>(window, "searchOptionRegexButton")->click();
        if (filter)
            clickFilter(window, filter);
        QTest::keyClicks(fieldOf(window), pattern);
        QVERIFY(waitForSearch(window));
        QCOMPARE(visibleRows(window), rows);
        // The view controller has no root exactly when nothing matched.
        QCOMPARE(!window->viewController()->root(), rows.isEmpty());
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }

    // Columns: the archive's entries, the kinds of the buttons that show, in button order, and
    // their tooltips.
    void filterButtonsFollowTheKindsTheArchiveHolds_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QStringList>("toolTips");
        QTest::newRow("documents and images") << QList<Entry> {{"a.png", "a"}, {"d/b.pdf", "b"}}
                                              << QList<int> {KLVArchiveNode::document, KLVArchiveNode::image}
                                              << QStringList {"Filter Documents", "Filter Images"};
        // With a single kind it takes subAction1, and subAction2 is hidden.
        QTest::newRow("images only, in the first place")
            << QList<Entry> {{"d/a.png", "a"}, {"c.bin", "c"}} << QList<int> {KLVArchiveNode::image}
            << QStringList {"Filter Images"};
        QTest::newRow("neither") << QList<Entry> {{"c.bin", "c"}} << QList<int> {} << QStringList {};
    }

    void filterButtonsFollowTheKindsTheArchiveHolds()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QList<int>, shown);
        QFETCH(QStringList, toolTips);
        // The data tag names the file, so each row writes its own zip.
        const QString path = zip(QStringLiteral("%1.zip").arg(QTest::currentDataTag()), entries);
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        QList<int> tags;
        QStringList tips;
        for (const char *name : {"subAction1", "subAction2"}) {
            const QToolButton *button = child<QToolButton>(window, name);
            // A button is hidden exactly when it carries no kind, that is, when its fileType is 0.
            QCOMPARE(button->isHidden(), button->property("fileType").toInt() == 0);
            if (!button->isHidden()) {
                tags.append(button->property("fileType").toInt());
                tips.append(button->toolTip());
            }
        }
        QCOMPARE(tags, shown);
        QCOMPARE(tips, toolTips);
        window->close();
    }

    void aGrowingTextNarrowsTheLastResultAndAnExpressionSearchesEverything()
    {
        const QString path = zip(QStringLiteral("grow.zip"), {{"ab.txt", "1"}, {"a.txt", "2"}, {"b.bin", "3"}});
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        // The archive's own tree, which is separate from the tree the search shows.
        KLVArchiveNodeRef archiveTree = browser->archive()->root;
        browser->startSearch();
        QLineEdit *field = fieldOf(window);
        QTest::keyClicks(field, QStringLiteral("a"));
        QVERIFY(waitForSearch(window));
        QCOMPARE(visibleRows(window), (QStringList {"a.txt", "ab.txt"}));

        // Taken from the archive's own tree behind the window's back, an
        // entry stays findable only in the result of "a": that is where "ab"
        // looks, and only there.
        QVERIFY(archiveTree->removeChild(QStringLiteral("ab.txt")));
        // "ab" starts with "a", so only the last result is searched. It still holds ab.txt, which
        // the archive's tree no longer holds.
        QTest::keyClicks(field, QStringLiteral("b"));
        QVERIFY(waitForSearch(window));
        QCOMPARE(visibleRows(window), QStringList {"ab.txt"});
        // Back to "a", which "ab" does not begin with: the whole archive again.
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(waitForSearch(window));
        QCOMPARE(visibleRows(window), QStringList {"a.txt"});

        // An expression that grows may match more: after "a", "a|b" finds b.bin.
        field->clear();
        child<QToolButton>(window, "searchOptionRegexButton")->click();
        QTest::keyClicks(field, QStringLiteral("a"));
        QVERIFY(waitForSearch(window));
        QCOMPARE(visibleRows(window), QStringList {"a.txt"});
        // Inserted at the cursor, which sits after "a", giving "a|b".
        field->insert(QStringLiteral("|b"));
        QVERIFY(waitForSearch(window));
        QCOMPARE(visibleRows(window), (QStringList {"a.txt", "b.bin"}));
        window->close();
    }

    void theFieldTakesKeysWhileASearchRunsAndHeadersWaitForIt()
    {
        KLVArchiveWindowController *window = openListed(m_large);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        const QHeaderView *header = outlineOf(window)->header();
        browser->startSearch();
        QLineEdit *field = fieldOf(window);
        // Nothing reaches the main thread between these keys: the first
        // starts a search, the rest arrive while it runs.
        QTest::keyClicks(field, QStringLiteral("f09"));
        // The search runs off the main thread, so it is still under way right after the keys.
        QVERIFY(browser->searching());
        QVERIFY(field->isEnabled());
        // Header sections cannot be clicked to sort while the search runs; they become clickable
        // again when it ends.
        QVERIFY(!header->sectionsClickable());
        QVERIFY(waitForSearch(window));
        QVERIFY(header->sectionsClickable());
        QCOMPARE(field->text(), QStringLiteral("f09"));
        // Every folder holds ten matches; only the first fifteen open.
        QCOMPARE(visibleRows(window).size(), 200 + 15 * 10);
        window->close();
    }

    // Escape closes the bar while the "f001" search still runs. Its late result must not replace
    // the tree, so the root stays the archive's tree with its 200 folders.
    void aResultThatArrivesAfterClosingIsDropped()
    {
        KLVArchiveWindowController *window = openListed(m_large);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        const KLVArchiveNodeRef archiveTree = browser->root();
        browser->startSearch();
        QTest::keyClicks(fieldOf(window), QStringLiteral("f001"));
        QVERIFY(browser->searching());
        QTest::keyClick(fieldOf(window), Qt::Key_Escape);
        QVERIFY(waitForSearch(window));
        QCOMPARE(browser->root(), archiveTree);
        QCOMPARE(modelOf(window)->rowCount(), 200);
        window->close();
    }

    void closingPutsTheWholeTreeBack()
    {
        const QString path
            = zip(QStringLiteral("single.zip"), {{"top/a.png", "a"}, {"top/b.txt", "b"}, {"top/sub/c.png", "c"}});
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        const KLVArchiveNodeRef archiveTree = browser->root();
        // The bar starts hidden and appears only through onFindClicked.
        QWidget *findBar = child<QWidget>(window, "searchView");
        QVERIFY(findBar->isHidden());
        // The clear button comes with the bar, not with the window.
        QVERIFY(!fieldOf(window)->isClearButtonEnabled());
        // Opening the bar shows it, turns on the clear button and puts focus in the field.
        browser->onFindClicked();
        QVERIFY(!findBar->isHidden());
        QVERIFY(fieldOf(window)->isClearButtonEnabled());
        QCOMPARE(window->focusWidget(), fieldOf(window));
        child<QToolButton>(window, "searchOptionCaseButton")->click();
        clickFilter(window, KLVArchiveNode::image);
        QTest::keyClicks(fieldOf(window), QStringLiteral("c"));
        QVERIFY(waitForSearch(window));
        QCOMPARE(visibleRows(window), (QStringList {"top/", "top/sub/", "top/sub/c.png"}));
        selectPaths(window, {"top/sub/c.png"});
        QCOMPARE(browser->selectedItems().size(), 1);

        // Closing clears the text, the options, the filters and the selection, and puts the
        // archive's own tree back as root.
        child<QToolButton>(window, "searchCloseButton")->click();
        QVERIFY(findBar->isHidden());
        QCOMPARE(browser->root(), archiveTree);
        QVERIFY(browser->selectedItems().isEmpty());
        QVERIFY(fieldOf(window)->text().isEmpty());
        QVERIFY(!child<QToolButton>(window, "searchOptionCaseButton")->isChecked());
        for (const char *name : {"subAction1", "subAction2"})
            QVERIFY(!child<QToolButton>(window, name)->isChecked());
        // The filter buttons are unchecked but stay shown, since this archive holds images and
        // documents.
        QVERIFY(!child<QToolButton>(window, "subAction1")->isHidden());
        // The single top folder opens again, after the reload.
        QTRY_VERIFY(outlineOf(window)->isExpanded(modelOf(window)->index(0, 0)));
        QCOMPARE(visibleRows(window), (QStringList {"top/", "top/a.png", "top/b.txt", "top/sub/"}));
        window->close();
    }

    // Down in the find field moves into the results, on the first row.
    void downFromTheFieldMovesIntoTheResults()
    {
        KLVArchiveWindowController *window = openListed(m_nested);
        QVERIFY(window);
        // The window must be active for the focus checks that follow to hold.
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->viewController()->startSearch();
        QTest::keyClicks(fieldOf(window), QStringLiteral("notes"));
        QVERIFY(waitForSearch(window));
        // Down moves focus to the outline, makes the first result row current and selects it, and
        // the field keeps its text.
        QTest::keyClick(fieldOf(window), Qt::Key_Down);
        KLVArchiveOutlineView *outline = outlineOf(window);
        QCOMPARE(QApplication::focusWidget(), outline);
        QCOMPARE(outline->currentIndex(), modelOf(window)->index(0, 0));
        QCOMPARE(window->viewController()->selectedItems().size(), 1);
        QCOMPARE(fieldOf(window)->text(), QStringLiteral("notes"));
        window->close();
    }
};

// Creates the application object the widgets need and runs every private slot in order, so
// initTestCase has built both archives first.
QTEST_MAIN(SearchTest)
#include "SearchTest.moc"
