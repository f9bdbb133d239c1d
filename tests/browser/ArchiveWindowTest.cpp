#include "../archive/RawZip.h"
#include "BrowserFixtures.h"
#include "Dispatch.h"
#include "KLVConf.h"
#include "KLVDataCenter.h"
#include "KLVDateLabelStyle.h"
#include "ManyEntriesZip.h"
#include "NotificationCenter.h"
#include "ReadBudget.h"
#include "ScriptedPresenter.h"
#include "SizesAndNames.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProxyStyle>
#include <QScreen>
#include <QSemaphore>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>

using namespace BrowserFixtures;

namespace {

// Records the text each item of a view is drawn with, and what of it shows:
// the text elided to the room the style leaves it beside the icon, within
// the text margins, as the style elides it.
class DrawnTexts : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
            item && element == CE_ItemViewItem) {
            texts.insert(item->index, item->text);
            const int margin = pixelMetric(PM_FocusFrameHMargin, nullptr, widget) + 1;
            const int room = subElementRect(SE_ItemViewItemText, item, widget).width() - 2 * margin;
            shown.insert(item->index, item->fontMetrics.elidedText(item->text, item->textElideMode, room));
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    mutable QHash<QModelIndex, QString> texts;
    mutable QHash<QModelIndex, QString> shown;
};

// The bytes this process has read from files and pipes so far.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The archive readers this process has started and not collected.
int readersRunning()
{
    int running = 0;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile children(tasks.next() + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            QFile name(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
            if (!pid.trimmed().isEmpty() && name.open(QIODevice::ReadOnly)
                && name.readAll().startsWith("pelkor-reader"))
                ++running;
        }
    }
    return running;
}

bool showsWhole(const QLabel *label)
{
    return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}

} // namespace

class ArchiveWindowTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_sample;

    QString pathOf(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_sample = pathOf(QStringLiteral("sample.zip"));
        QVERIFY(makeZip(m_sample,
                        {{"docs/"},
                         {"docs/readme.txt", "hello"},
                         {"docs/notes.txt", "0123456789"},
                         {"a.txt", "abc"},
                         {"ba.txt", "abcd"},
                         {"empty.txt"},
                         {"empties/"},
                         {"empties/zero.txt"}},
                        QStringLiteral("Release notes")));
    }

    void statusLineFollowsTheSelection_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("selectionText");
        QTest::newRow("nothing") << QStringList() << QString();
        QTest::newRow("files") << QStringList {"a.txt", "ba.txt"}
                               << QStringLiteral("Selected %1 (2 Files)").arg(formatFileSize(7));
        QTest::newRow("a folder") << QStringList {"docs/"}
                                  << QStringLiteral("Selected %1 (1 Folders)").arg(formatFileSize(15));
        QTest::newRow("files and folders")
            << QStringList {"a.txt", "docs/"}
            << QStringLiteral("Selected %1 (1 Files and 1 Folders)").arg(formatFileSize(18));
        QTest::newRow("a folder and a file inside it")
            << QStringList {"docs/", "docs/notes.txt"}
            << QStringLiteral("Selected %1 (1 Files)").arg(formatFileSize(10));
        QTest::newRow("only empty entries")
            << QStringList {"empty.txt", "empties/"} << QStringLiteral("Selected -- (1 Files and 1 Folders)");
    }

    void statusLineFollowsTheSelection()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, selectionText);
        auto *window = new KLVArchiveWindowController(m_sample);
        QCOMPARE(statusOf(window), QStringLiteral("Loading..."));
        window->showWindow();
        QVERIFY(QTest::qWaitFor([window] { return !window->viewController()->listingContent(); }));
        const QString digest = window->viewController()->archive()->digest.value_or(QString());
        QVERIFY(digest.startsWith(QStringLiteral("Archive ")));
        selectPaths(window, selected);
        QCOMPARE(statusOf(window), selectionText.isEmpty() ? digest : digest + QStringLiteral("  |  ") + selectionText);
        window->close();
    }

    // At the window's default size the summary and the selection both show
    // whole; in a narrower window the summary gives way, never the selection.
    void statusLineShowsSummaryAndSelectionWhole()
    {
        // A summary of a few KB in 5 files and 4 folders.
        const QString path = pathOf(QStringLiteral("summary.zip"));
        const QByteArray text(600, 't');
        QVERIFY(makeZip(path,
                        {{"a/"},
                         {"b/"},
                         {"c/"},
                         {"d/"},
                         {"a/1.txt", text},
                         {"b/2.txt", text},
                         {"c/3.txt", text},
                         {"d/4.txt", text},
                         {"5.txt", "ab"}}));
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        selectPaths(window, {"5.txt"});
        const auto *summary = window->findChild<QLabel *>(QStringLiteral("bottomStatusTextField"));
        const auto *selection = window->findChild<QLabel *>(QStringLiteral("bottomSelectionTextField"));
        QTRY_VERIFY(showsWhole(summary) && showsWhole(selection));

        window->resize(window->minimumSizeHint().width(), window->height());
        QTRY_VERIFY(!showsWhole(summary));
        QVERIFY(showsWhole(selection));
        window->close();
    }

    // The Modified column writes a date as fully as its width allows in the
    // outline's own font: with room for the short date and time, both show.
    void datesShowAsFullyAsTheColumnAllows()
    {
        // As the program does at launch.
        KLVDataCenter::shared().measureDateStyles();
        KLVArchiveWindowController *window = openListed(m_sample);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        const QModelIndex date
            = indexOfPath(modelOf(window), "a.txt").siblingAtColumn(KLVArchiveOutlineModel::modifiedColumn);
        const QDateTime when = date.data(KLVArchiveOutlineModel::dateRole).toDateTime();
        const QString withTime = relativeDateText(DateFormatStyle::shortStyle, DateFormatStyle::shortStyle, when);
        outline->header()->resizeSection(date.column(), outline->fontMetrics().horizontalAdvance(withTime) + 20);

        DrawnTexts drawn;
        outline->setStyle(&drawn);
        outline->viewport()->grab();
        outline->setStyle(nullptr);
        QCOMPARE(drawn.texts.value(date), withTime);
        window->close();
    }

    void listedArchiveShowsItsCommentAndNoSpinner()
    {
        KLVArchiveWindowController *window = openListed(m_sample);
        QVERIFY(window);
        const auto *comment = window->findChild<QPlainTextEdit *>(QStringLiteral("bottomCommentTextView"));
        QCOMPARE(comment->toPlainText(), QStringLiteral("Release notes"));
        QVERIFY(window->findChild<QWidget *>(QStringLiteral("bottomCommentView"))->isVisible());
        QVERIFY(!window->findChild<QWidget *>(QStringLiteral("dataLoadingIndicator"))->isVisible());
        const auto *encoding = window->findChild<QComboBox *>(QStringLiteral("textEncodingButton"));
        QCOMPARE(encoding->currentText(), QStringLiteral("Autodetect Charset"));
        // A zip offers the 40 name encodings in six groups.
        QVERIFY(encoding->isEnabled());
        QCOMPARE(encoding->count(), 1 + 6 + 40);

        // The toggle collapses the comment to the strip of the whole toggle,
        // without the text, and expands it again.
        auto *toggle = window->findChild<QAbstractButton *>(QStringLiteral("commentToggleButton"));
        const auto *bar = window->findChild<QWidget *>(QStringLiteral("bottomCommentView"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(comment->toPlainText(), QString());
        QVERIFY(!comment->isVisible());
        QVERIFY(bar->height() >= 30);
        QTRY_COMPARE(toggle->height(), toggle->sizeHint().height());
        QVERIFY(bar->rect().contains(toggle->geometry()));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(comment->toPlainText(), QStringLiteral("Release notes"));
        QVERIFY(comment->isVisible());
        QCOMPARE(bar->height(), 180);
        window->close();
    }

    void unreadableArchivesAlertOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QStringLiteral("garbage.zip") << QByteArray(4096, 'g');
        QTest::newRow("empty file") << QStringLiteral("empty.zip") << QByteArray();
        QTest::newRow("missing") << QStringLiteral("missing.zip") << QByteArray();
    }

    void unreadableArchivesAlertOnce()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString path = pathOf(name);
        if (name != QStringLiteral("missing.zip")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        presenter.enqueue(Presenter::firstButtonResponse);
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        QTRY_COMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("Open failed!"));
        QCOMPARE(presenter.alerts.constFirst().informativeText, QStringLiteral("Can't recognize document format"));
        // Later refreshes do not alert again, and nothing is shown as if it were the archive.
        window->viewController()->updateViews();
        QTest::qWait(50);
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(statusOf(window), path);
        QCOMPARE(modelOf(window)->rowCount(), 0);
        QVERIFY(!window->findChild<QWidget *>(QStringLiteral("dataLoadingIndicator"))->isVisible());
        window->close();
    }

    // A ZIP cut inside the data of an entry, its directory lost, shows the
    // entries before the cut, as its local headers give them.
    void aCutArchiveShowsWhatItHolds()
    {
        const QString whole = pathOf(QStringLiteral("whole.zip"));
        QVERIFY(makeZip(whole, {{"small.txt", "small"}, {"large.bin", QByteArray(20000, 'L')}, {"after.txt", "a"}}));
        QFile file(whole);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString path = pathOf(QStringLiteral("truncated.zip"));
        QFile cut(path);
        QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cut.write(file.read(10000));
        cut.close();
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        QTRY_VERIFY(rowNames(modelOf(window)).contains(QStringLiteral("small.txt")));
        QVERIFY(!rowNames(modelOf(window)).contains(QStringLiteral("after.txt")));
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }

    // A ZIP holding one name marked UTF-8 and the same bytes unmarked (a
    // legacy name) shows a row for each: as many rows as it counts files.
    void aNameMarkedUtf8AndNotShowsTwoRows()
    {
        const QString path = pathOf(QStringLiteral("both-forms.zip"));
        const QByteArray cafe = QStringLiteral("café.txt").toUtf8();
        const QByteArray zip = RawZip::rawZip({{cafe, "utf-8", 0x0800}, {cafe, "legacy"}, {"b.txt", "b"}});
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(zip) == zip.size());
        file.close();
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        QStringList rows = rowNames(modelOf(window));
        rows.sort();
        QCOMPARE(rows,
                 (QStringList {QStringLiteral("b.txt"), QStringLiteral("café (2).txt"), QStringLiteral("café.txt")}));
        QCOMPARE(int(window->viewController()->archive()->fileCount), 3);
        window->close();
    }

    void anArchiveWithEncryptedNamesWaitsForItsPassword()
    {
        const QString path = pathOf(QStringLiteral("names.7z"));
        QFile plain(pathOf(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("text");
        plain.close();
        QCOMPARE(QProcess::execute(QStringLiteral("7zz"), {"a", "-bso0", "-ppw", "-mhe=on", path, plain.fileName()}),
                 0);
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(path);
        QVERIFY(window);
        QCOMPARE(statusOf(window), QStringLiteral("Opening: %1").arg(path));
        QVERIFY(presenter.alerts.isEmpty());
        QCOMPARE(modelOf(window)->rowCount(), 0);
        window->close();
    }

    void titleIsTheNameOfTheWholeSet_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("archive") << QStringLiteral("sample.zip") << QStringLiteral("sample.zip");
        QTest::newRow("numbered volume") << QStringLiteral("set.zip.001") << QStringLiteral("set.zip");
        QTest::newRow("rar part") << QStringLiteral("set.part1.rar") << QStringLiteral("set.rar");
    }

    void titleIsTheNameOfTheWholeSet()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        auto *window = new KLVArchiveWindowController(pathOf(name));
        QCOMPARE(window->windowTitle(), title);
        window->close();
    }

    // At the default size, Name takes the room the other columns leave, so
    // the names of a three-deep entry show whole; the other columns take what
    // they show, sizes and kinds whole, and a width the person gave one is
    // kept when the outline shows another tree.
    void nameTakesTheRoomAtTheDefaultSize()
    {
        KLVConf::settings_default_window_width.reset();
        KLVConf::settings_default_window_height.reset();
        const QString deep = pathOf(QStringLiteral("deep.zip"));
        QVERIFY(makeZip(deep,
                        {{"Quarterly reports/"},
                         {"Quarterly reports/Northern region/"},
                         {"Quarterly reports/Northern region/March figures/"},
                         {"Quarterly reports/Northern region/March figures/summary.txt", "s"},
                         {"Board minutes.txt", "m"}}));
        KLVArchiveWindowController *window = openListed(deep);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        outline->expandAll();
        const QHeaderView *header = outline->header();
        const int name = header->sectionSize(KLVArchiveOutlineModel::nameColumn);
        for (int column : {KLVArchiveOutlineModel::sizeColumn, KLVArchiveOutlineModel::modifiedColumn,
                           KLVArchiveOutlineModel::kindColumn}) {
            QVERIFY2(name > header->sectionSize(column), qPrintable(QString::number(column)));
            QVERIFY(header->sectionSize(column) >= header->sectionSizeHint(column));
        }
        QVERIFY2(name >= outline->sizeHintForColumn(KLVArchiveOutlineModel::nameColumn),
                 qPrintable(QStringLiteral("%1 < %2").arg(name).arg(
                     outline->sizeHintForColumn(KLVArchiveOutlineModel::nameColumn))));
        // The sizes and the kinds ("Plain Text Document") show whole, once
        // the columns are fitted to the opened rows.
        for (int column : {KLVArchiveOutlineModel::sizeColumn, KLVArchiveOutlineModel::kindColumn})
            QTRY_VERIFY2(header->sectionSize(column) >= outline->sizeHintForColumn(column),
                         qPrintable(QStringLiteral("column %1: %2 < %3")
                                        .arg(column)
                                        .arg(header->sectionSize(column))
                                        .arg(outline->sizeHintForColumn(column))));

        outline->header()->resizeSection(KLVArchiveOutlineModel::kindColumn, 61);
        window->viewController()->setArchive(KLVArchive::open(deep));
        QVERIFY(QTest::qWaitFor([window] { return !window->viewController()->listingContent(); }));
        QCOMPARE(header->sectionSize(KLVArchiveOutlineModel::kindColumn), 61);
        window->close();
    }

    // At the default size a name five folders down shows forty characters
    // or more before it is cut.
    void aNameFiveFoldersDownShowsFortyCharacters()
    {
        KLVConf::settings_default_window_width.reset();
        KLVConf::settings_default_window_height.reset();
        const QString name = QStringLiteral("deep-file-name-of-the-quarterly-report-for-the-board.txt");
        const QString deep = pathOf(QStringLiteral("five-deep.zip"));
        QVERIFY(makeZip(deep, {{"Reports/Northern/March/Week 2/Drafts/" + name, "d"}}));
        KLVArchiveWindowController *window = openListed(deep);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        outline->expandAll();
        QModelIndex index = outline->model()->index(0, 0);
        for (int depth = 0; depth < 5; ++depth)
            index = outline->model()->index(0, 0, index);
        QCOMPARE(index.data().toString(), name);
        // Once the columns are fitted to the opened rows.
        DrawnTexts drawn;
        outline->setStyle(&drawn);
        const auto shown = [&] {
            outline->viewport()->grab();
            return drawn.shown.value(index);
        };
        QTRY_VERIFY2(shown().startsWith(name.left(40)), qPrintable(shown()));
        outline->setStyle(nullptr);
        window->close();
    }

    // A stored size larger than the screen opens inside the screen and stays
    // stored for a larger one; a maximised window's size is not stored.
    void windowsFitTheScreenAndMaximisingIsNotStored()
    {
        KLVConf::settings_default_window_width.setValue(5000);
        KLVConf::settings_default_window_height.setValue(4000);
        KLVArchiveWindowController *large = openListed(m_sample);
        QVERIFY(large);
        const QRect available = large->screen()->availableGeometry();
        QVERIFY2(available.contains(large->frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(large->width()).arg(large->height())));
        QTest::qWait(400);
        QCOMPARE(KLVConf::settings_default_window_width.value(), 5000.0);
        QCOMPARE(KLVConf::settings_default_window_height.value(), 4000.0);
        large->close();

        KLVConf::settings_default_window_width.setValue(620);
        KLVConf::settings_default_window_height.setValue(400);
        KLVArchiveWindowController *window = openListed(m_sample);
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(620, 400));
        window->showMaximized();
        QTRY_VERIFY(window->width() > 620);
        QTest::qWait(400);
        QCOMPARE(KLVConf::settings_default_window_width.value(), 620.0);
        QCOMPARE(KLVConf::settings_default_window_height.value(), 400.0);
        window->close();
    }

    void windowsOpenAtTheLastSizeWithoutGrowing()
    {
        KLVConf::settings_default_window_width.setValue(650);
        KLVConf::settings_default_window_height.setValue(450);
        KLVArchiveWindowController *first = openListed(m_sample);
        QVERIFY(first);
        QCOMPARE(first->size(), QSize(650, 450));
        first->resize(720, 500);
        QTRY_COMPARE(KLVConf::settings_default_window_width.value(), 720.0);
        QCOMPARE(KLVConf::settings_default_window_height.value(), 500.0);
        KLVArchiveWindowController *second = openListed(m_sample);
        QVERIFY(second);
        QCOMPARE(second->size(), QSize(720, 500));
        QTest::qWait(400);
        QCOMPARE(KLVConf::settings_default_window_height.value(), 500.0);
        first->close();
        second->close();
    }

    // New windows cascade from the one shown last instead of covering it,
    // and stay inside the screen's area.
    void newWindowsCascade()
    {
        KLVConf::settings_default_window_width.setValue(400);
        KLVConf::settings_default_window_height.setValue(300);
        QList<QPointer<KLVArchiveWindowController>> windows;
        for (int i = 0; i < 3; ++i) {
            windows << openListed(m_sample);
            QVERIFY(windows.constLast());
        }
        const QRect available = windows.constFirst()->screen()->availableGeometry();
        for (int i = 1; i < windows.size(); ++i) {
            const QPoint step = windows.at(i)->pos() - windows.at(i - 1)->pos();
            QVERIFY2(step.x() > 0 && step.y() > 0 && step.x() < 100 && step.y() < 100,
                     qPrintable(QStringLiteral("%1, %2").arg(step.x()).arg(step.y())));
            QVERIFY(available.contains(windows.at(i)->frameGeometry()));
        }
        // The last one closed, the next takes a place of its own, not the
        // centre the first one took.
        windows.takeLast()->close();
        windows << openListed(m_sample);
        QVERIFY(windows.constLast());
        for (int i = 0; i + 1 < windows.size(); ++i)
            QVERIFY(windows.at(i)->pos() != windows.constLast()->pos());
        for (const QPointer<KLVArchiveWindowController> &window : std::as_const(windows))
            window->close();
    }

    // A window opens with the keyboard in its entries.
    void aWindowOpensWithTheKeyboardInItsEntries()
    {
        QPointer<KLVArchiveWindowController> window = openListed(m_sample);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(QApplication::focusWidget(), outlineOf(window));
        window->close();
    }

    // Keeps a picture of the window in each appearance in PELKOR_ARTIFACT_DIR
    // when that is set, for a person to look at.
    void windowDrawsInLightAndDarkAppearance()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        KLVConf::settings_default_window_width.setValue(720);
        KLVConf::settings_default_window_height.setValue(420);
        for (const qint64 appearance : {1, 2}) {
            KLVConf::applyAppearance(appearance);
            KLVArchiveWindowController *window = openListed(m_sample);
            QVERIFY(window);
            outlineOf(window)->expandAll();
            selectPaths(window, {"docs/notes.txt", "a.txt"});
            QCoreApplication::processEvents();
            const QImage image = window->grab().toImage();
            QVERIFY(!image.isNull());
            const QString folder = qEnvironmentVariable("PELKOR_ARTIFACT_DIR");
            if (!folder.isEmpty())
                QVERIFY(
                    image.save(QStringLiteral("%1/archive-window-%2.png")
                                   .arg(folder, appearance == 1 ? QStringLiteral("light") : QStringLiteral("dark"))));
            window->close();
        }
        KLVConf::applyAppearance(0);
    }

    void closingAWindowReleasesItsArchiveAtOnce()
    {
        const QString other = pathOf(QStringLiteral("other.zip"));
        QVERIFY(makeZip(other, {{"x.txt", "x"}}));
        QPointer<KLVArchiveWindowController> first = openListed(m_sample);
        QPointer<KLVArchiveWindowController> second = openListed(other);
        QVERIFY(first && second);
        const QString firstPreview = first->viewController()->archive()->previewRoot.value_or(QString());
        const QString secondPreview = second->viewController()->archive()->previewRoot.value_or(QString());
        QVERIFY(QFileInfo(firstPreview).isDir());
        QVERIFY(KLVWindowController::openControllers().contains(first));

        first->close();
        QVERIFY(!QFileInfo::exists(firstPreview));
        QVERIFY(!KLVWindowController::openControllers().contains(first));
        QTRY_VERIFY(!first);
        QVERIFY(QFileInfo(secondPreview).isDir());
        QCOMPARE(rowNames(modelOf(second)), QStringList {"x.txt"});
        second->close();
        QTRY_VERIFY(!QFileInfo::exists(secondPreview));
    }

    // A window closed while its archive is still being listed ends the
    // listing: its reader is gone at once, and its archive and tree with it.
    void closingAWindowDuringItsListingEndsIt()
    {
        const QString tar = pathOf(QStringLiteral("slow.tar"));
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import io, sys, tarfile\n"
                                     "with tarfile.open(sys.argv[1], 'w') as tar:\n"
                                     "    info = tarfile.TarInfo('a.txt'); info.size = 1\n"
                                     "    tar.addfile(info, io.BytesIO(b'a'))\n"),
                      tar});
        QVERIFY(python.waitForFinished(120000) && python.exitCode() == 0);
        // The reader sends an entry a tenth of a second, without end.
        qputenv("PELKOR_TEST_READER_FAULT", "slow:detect");
        QPointer<KLVArchiveWindowController> window = new KLVArchiveWindowController(tar);
        window->showWindow();
        const std::weak_ptr<KLVArchive> archive = window->viewController()->archive();
        QTRY_VERIFY_WITH_TIMEOUT(readersRunning() == 1, 20000);
        QVERIFY(window->viewController()->listingContent());

        window->close();
        QTRY_VERIFY(!window);
        QTRY_COMPARE(readersRunning(), 0);
        QTRY_VERIFY(archive.expired());
        qunsetenv("PELKOR_TEST_READER_FAULT");
    }

    // A window closed while it extracts ends the extraction too: its reader
    // is gone at once, and nothing of the file it was writing is left.
    void closingAWindowDuringItsExtractionEndsIt()
    {
        const QString folder = freshFolder(m_dir);
        const QString zip = folder + QStringLiteral("/big.zip");
        QByteArray data(4 << 20, '\0');
        for (qsizetype n = 0; n < data.size(); ++n)
            data[n] = char(n * 7 + n / 251);
        QVERIFY(makeZip(zip, {{QStringLiteral("big.bin"), data}}));
        // The reader stops for good once it has written its first block; only
        // the close may end it, long before its stall limit. No idle reader
        // is kept beside it while the switch is set.
        ReadBudget::setStallLimit(std::chrono::minutes(10));
        qputenv("PELKOR_TEST_READER_FAULT", "spin:extract");
        QPointer<KLVArchiveWindowController> window = openListed(zip);
        QVERIFY(window);
        const std::weak_ptr<KLVArchive> archive = window->viewController()->archive();
        const int idle = readersRunning();
        click(window, "extractAllActionButton");
        QTRY_VERIFY_WITH_TIMEOUT(readersRunning() == idle + 1, 20000);

        window->close();
        QTRY_VERIFY(!window);
        QTRY_VERIFY_WITH_TIMEOUT(readersRunning() == idle, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(archive.expired(), 60000);
        qunsetenv("PELKOR_TEST_READER_FAULT");
        ReadBudget::setStallLimit(std::chrono::seconds(30));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList {QStringLiteral("big.zip")});
    }

    // The same for a large ZIP, which the program lists itself: the listing
    // stops at its next entry and reads no further into the directory.
    void closingAWindowDuringItsZipListingEndsIt()
    {
        // 70,000 entries whose directory takes some 17 MB.
        const QString zip = pathOf(QStringLiteral("many.zip"));
        const int entries = 70000;
        const qint64 directoryBytes = qint64(entries) * (46 + 200);
        QVERIFY(writeManyEntriesZip(zip, entries, 200));
        // Every free worker held, so that the window is closed with its
        // listing queued behind them: the listing starts cancelled.
        const int workers = Dispatch::pool().maxThreadCount() - Dispatch::pool().activeThreadCount();
        const auto held = std::make_shared<QSemaphore>();
        const auto release = std::make_shared<QSemaphore>();
        for (int n = 0; n < workers; ++n)
            Dispatch::global([held, release] {
                held->release();
                release->acquire();
            });
        QVERIFY(held->tryAcquire(workers, 60000));
        const qint64 readBefore = bytesRead();
        QPointer<KLVArchiveWindowController> window = new KLVArchiveWindowController(zip);
        window->showWindow();
        const std::weak_ptr<KLVArchive> archive = window->viewController()->archive();
        QVERIFY(window->viewController()->listingContent());
        window->close();
        release->release(workers);

        QTRY_VERIFY(!window);
        QTRY_VERIFY_WITH_TIMEOUT(archive.expired(), 30000);
        const qint64 read = bytesRead() - readBefore;
        QVERIFY2(read < directoryBytes / 4, qPrintable(QString::number(read)));
    }

    // "Show the toolbar" switches every open window at once between the
    // labelled toolbar and the strip of small icons, and back.
    void theToolbarFollowsItsSettingLive()
    {
        KLVArchiveWindowController *window = openListed(m_sample);
        QVERIFY(window);
        auto *toolbar = window->findChild<QWidget *>(QStringLiteral("toolbarView"));
        auto *add = window->findChild<QToolButton *>(QStringLiteral("addActionButton"));
        const auto showToolbar = [](bool shown) {
            KLVConf::settings_show_toolbar.setValue(shown);
            NotificationCenter::instance().post(Notifications::showToolbarChanged);
        };
        QTRY_COMPARE(toolbar->height(), 90);
        QCOMPARE(add->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

        showToolbar(false);
        QTRY_COMPARE(toolbar->height(), 24);
        QCOMPARE(add->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QVERIFY(add->isVisibleTo(window));
        QVERIFY(add->geometry().bottom() < 24);
        // The outline moves up under the strip.
        QTRY_COMPARE(window->findChild<QWidget *>(QStringLiteral("splitView"))->y(), toolbar->geometry().bottom() + 1);
        const QString folder = qEnvironmentVariable("PELKOR_ARTIFACT_DIR");
        if (!folder.isEmpty())
            QVERIFY(window->grab().save(folder + QStringLiteral("/archive-window-toolbar-strip.png")));

        // A window opened meanwhile starts as the setting says.
        KLVArchiveWindowController *second = openListed(m_sample);
        QVERIFY(second);
        QTRY_COMPARE(second->findChild<QWidget *>(QStringLiteral("toolbarView"))->height(), 24);
        second->close();

        showToolbar(true);
        QTRY_COMPARE(toolbar->height(), 90);
        QCOMPARE(add->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        window->close();
    }

    // Buttons that show only an icon are named for screen readers and
    // explained by their tooltips.
    void iconButtonsHaveNamesAndTooltips()
    {
        const QString mixed = pathOf(QStringLiteral("mixed.zip"));
        QVERIFY(makeZip(mixed, {{"a.pdf", "p"}, {"b.png", "i"}}));
        KLVArchiveWindowController *window = openListed(mixed);
        QVERIFY(window);
        for (const char *name :
             {"subAction1", "subAction2", "searchButton", "encryptedIconImageView", "noteCloseButton",
              "searchCloseButton", "searchOptionCaseButton", "searchOptionRegexButton"}) {
            const auto *button = window->findChild<QAbstractButton *>(QLatin1String(name));
            QVERIFY2(button, name);
            QVERIFY2(!button->accessibleName().isEmpty(), name);
            QVERIFY2(!button->toolTip().isEmpty(), name);
        }
        window->close();
    }
};

QTEST_MAIN(ArchiveWindowTest)
#include "ArchiveWindowTest.moc"
