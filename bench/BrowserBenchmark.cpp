// The archive window on large archives, driven offscreen as a person would:
// from opening to the rows shown (beside the engine's own open and list in
// the same run), sorting by each column, selecting all, expanding a folder of
// 100,000 entries, the longest time the main thread went without serving its
// event loop while the archive was opened and listed, what the outline's
// model keeps per entry, searching as a person types: a text pasted into
// the find bar (a search of the whole archive), one more letter (which narrows
// the last result) and a single letter that every file matches, each from the
// edit to the result shown, with the longest stall of the main thread meanwhile;
// and the side preview of a 5 MB text entry, from the selection to the text
// shown (extraction included; goal 0.5 s).
//
//   QT_QPA_PLATFORM=offscreen pelkor_bench_browser [runs]   (default 3; best run kept)

#include "EntryPreviewView.h"
#include "KLVArchive.h"
#include "KLVArchiveOutlineModel.h"
#include "KLVArchiveOutlineView.h"
#include "KLVArchiveViewController.h"
#include "KLVArchiveWindowController.h"
#include "KLVConf.h"
#include "ProcessSetup.h"
#include "StallWatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

bool makeZip(const QString &path, const QString &layout)
{
    // layout "tree": 1,000 folders of 100 files; "flat": one folder of 100,000 files.
    static const char script[] = R"(
import sys, zipfile
path, layout = sys.argv[1], sys.argv[2]
stamp = (2021, 3, 4, 5, 6, 7)
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    for i in range(100000):
        if layout == "tree":
            name = "d%04d/f%03d.%s" % (i // 100, i % 100, ("txt", "png", "pdf", "bin")[i % 4])
        else:
            name = "all/f%06d.%s" % (i, ("txt", "png", "pdf", "bin")[i % 4])
        z.writestr(zipfile.ZipInfo(name, stamp), b"x" * (i % 13))
)";
    return QProcess::execute(QStringLiteral("python3"),
                             {QStringLiteral("-c"), QString::fromLatin1(script), path, layout})
        == 0;
}

// Seconds the action takes, including the events it leaves for the loop and
// one paint of the outline.
double timed(KLVArchiveOutlineView *outline, const std::function<void()> &action)
{
    QElapsedTimer timer;
    timer.start();
    action();
    QCoreApplication::processEvents();
    outline->viewport()->repaint();
    return timer.nsecsElapsed() / 1e9;
}

struct Figures
{
    double engine = 1e9;
    double shown = 1e9;
    double openStall = 1e9;
    double listingStall = 1e9;
    double sort[KLVArchiveOutlineModel::columnTotal][2];
    double selectAll = 1e9;
    double expand = 1e9;
    double bytesPerEntry = 0;
    double searchWhole = 1e9;
    double searchNarrow = 1e9;
    double searchEveryFile = 1e9;
    double searchStall = 1e9;

    Figures()
    {
        for (auto &column : sort)
            column[0] = column[1] = 1e9;
    }
};

void engineOpenAndList(const QString &path, Figures &best)
{
    QElapsedTimer timer;
    timer.start();
    const KLVArchive::Ref archive = KLVArchive::open(path);
    archive->load();
    best.engine = std::min(best.engine, timer.nsecsElapsed() / 1e9);
}

// From an edit of the find field to its result shown; longestGap grows
// with the main thread's stalls meanwhile.
double searched(KLVArchiveViewController *browser, KLVArchiveOutlineView *outline, const std::function<void()> &edit,
                double &longestGap)
{
    StallWatch stalls;
    QElapsedTimer timer;
    timer.start();
    stalls.start();
    edit();
    while (browser->searching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    outline->viewport()->repaint();
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The repaint is the last thing the loop did before the watch stopped.
    longestGap = std::max(longestGap, stalls.stop());
    return seconds;
}

void search(KLVArchiveWindowController *window, Figures &best)
{
    KLVArchiveViewController *browser = window->viewController();
    auto *outline = window->findChild<KLVArchiveOutlineView *>(QStringLiteral("outlineView"));
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("searchTextField"));
    browser->startSearch();
    double longestGap = 0;
    const auto type = [field](const QString &text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field, &press);
    };
    // Pasted at once: one search of the whole archive.
    const double whole = searched(
        browser, outline, [&] { field->insert(QStringLiteral("f05")); }, longestGap);
    const double narrow = searched(
        browser, outline, [&] { type(QStringLiteral("5")); }, longestGap);
    field->clear();
    const double everyFile = searched(
        browser, outline, [&] { type(QStringLiteral("f")); }, longestGap);
    best.searchWhole = std::min(best.searchWhole, whole);
    best.searchNarrow = std::min(best.searchNarrow, narrow);
    best.searchEveryFile = std::min(best.searchEveryFile, everyFile);
    best.searchStall = std::min(best.searchStall, longestGap);
}

void run(const QString &path, bool flat, Figures &best)
{
    // The engine alone, as the window uses it, before and after the window:
    // whichever runs second in a process finds the heap in a different state.
    engineOpenAndList(path, best);

    // The longest gap between two turns of the event loop while the window
    // opens the archive (on the main thread, inside the constructor) and
    // while the listing runs.
    QElapsedTimer timer;
    StallWatch stalls;
    timer.start();
    auto *window = new KLVArchiveWindowController(path);
    const double openSeconds = timer.nsecsElapsed() / 1e9;
    window->showWindow();
    KLVArchiveViewController *browser = window->viewController();
    auto *outline = window->findChild<KLVArchiveOutlineView *>(QStringLiteral("outlineView"));
    auto *model = qobject_cast<KLVArchiveOutlineModel *>(outline->model());
    stalls.start();
    while (browser->listingContent() || model->rowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    outline->viewport()->repaint();
    best.shown = std::min(best.shown, timer.nsecsElapsed() / 1e9);
    best.openStall = std::min(best.openStall, openSeconds);
    best.listingStall = std::min(best.listingStall, stalls.stop());

    if (flat) {
        const QModelIndex folder = model->index(0, 0);
        outline->collapse(folder);
        QCoreApplication::processEvents();
        best.expand = std::min(best.expand, timed(outline, [&] { outline->expand(folder); }));
    } else {
        outline->expandAll();
        QCoreApplication::processEvents();
    }
    // A sort ends on a worker: until its order is shown.
    const auto sort = [&](int column, Qt::SortOrder order) {
        outline->sortByColumn(column, order);
        while (model->sorting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    };
    for (int column = 0; column < KLVArchiveOutlineModel::columnTotal; ++column) {
        for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
            double &figure = best.sort[column][order == Qt::AscendingOrder];
            figure = std::min(figure, timed(outline, [&] { sort(column, order); }));
        }
    }
    sort(KLVArchiveOutlineModel::nameColumn, Qt::AscendingOrder);
    best.selectAll = std::min(best.selectAll, timed(outline, [&] { outline->selectAll(); }));
    best.bytesPerEntry = double(browser->outlineBookkeepingBytes()) / 100000;
    search(window, best);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engineOpenAndList(path, best);
}

void report(const char *title, const Figures &f, bool flat)
{
    static const char *const columns[] = {"Name", "Size", "Modified", "Kind"};
    std::printf("\n%s\n", title);
    std::printf("  engine open + list            %7.3f s\n", f.engine);
    std::printf("  window: open to rows shown    %7.3f s   ratio %.2f\n", f.shown, f.shown / f.engine);
    std::printf("  main thread: opening          %7.3f s (the factory runs in the window's constructor)\n",
                f.openStall);
    std::printf("  main thread: longest stall    %7.3f s while listing\n", f.listingStall);
    for (int column = 0; column < 4; ++column)
        std::printf("  sort by %-9s desc %6.3f s, asc %6.3f s\n", columns[column], f.sort[column][0],
                    f.sort[column][1]);
    std::printf("  select all                    %7.3f s\n", f.selectAll);
    if (flat)
        std::printf("  expand the 100,000-entry folder %5.3f s\n", f.expand);
    std::printf("  model bookkeeping             %7.1f bytes per entry\n", f.bytesPerEntry);
    std::printf("  search \"f05\", whole archive   %7.3f s (goal 0.3 s)\n", f.searchWhole);
    std::printf("  narrowing to \"f055\"           %7.3f s (goal 0.05 s)\n", f.searchNarrow);
    std::printf("  search \"f\", every file        %7.3f s\n", f.searchEveryFile);
    std::printf("  main thread: longest stall    %7.3f s while searching (goal 0.05 s)\n", f.searchStall);
}

bool makeTextZip(const QString &path)
{
    static const char script[] = R"(
import sys, zipfile
line = b"The quick brown fox jumps over the lazy dog, again and again and again.\n"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("other.txt", b"-")
    z.writestr("text.txt", (line * (5000000 // len(line) + 1))[:5000000])
)";
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path}) == 0;
}

// Seconds from selecting the 5 MB text entry to its text in the side
// preview, with its extraction into the preview folder.
double previewText(const QString &path)
{
    auto *window = new KLVArchiveWindowController(path);
    window->showWindow();
    KLVArchiveViewController *browser = window->viewController();
    auto *outline = window->findChild<KLVArchiveOutlineView *>(QStringLiteral("outlineView"));
    auto *model = qobject_cast<KLVArchiveOutlineModel *>(outline->model());
    auto *pane = window->findChild<EntryPreviewView *>(QStringLiteral("previewContentView"));
    while (browser->listingContent() || model->rowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QModelIndex text;
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->nodeAt(model->index(row, 0))->name() == QLatin1String("text.txt"))
            text = model->index(row, 0);
    bool shown = false;
    QObject::connect(pane, &EntryPreviewView::contentShown, pane, [&shown] { shown = true; });
    QElapsedTimer timer;
    timer.start();
    outline->selectionModel()->select(text, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    while (!shown)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    pane->repaint();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (pane->content() != EntryPreviewView::Content::text)
        std::fprintf(stderr, "the text entry was not shown as text\n");
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(QStringLiteral("tree.zip"));
    const QString flat = scratch.filePath(QStringLiteral("flat.zip"));
    if (!makeZip(tree, QStringLiteral("tree")) || !makeZip(flat, QStringLiteral("flat"))) {
        std::fprintf(stderr, "could not make the archives (python3)\n");
        return 1;
    }
    Figures treeFigures;
    Figures flatFigures;
    for (int i = 0; i < runs; ++i) {
        run(tree, false, treeFigures);
        run(flat, true, flatFigures);
    }
    report("1,000 folders x 100 files, all expanded", treeFigures, false);
    report("100,000 files in one folder", flatFigures, true);

    const QString text = scratch.filePath(QStringLiteral("text.zip"));
    if (!makeTextZip(text)) {
        std::fprintf(stderr, "could not make the text archive (python3)\n");
        return 1;
    }
    if (!KLVConf::settings_side_preview.value()) {
        std::printf("\nside preview: off in the settings, not measured\n");
        return 0;
    }
    double preview = 1e9;
    for (int i = 0; i < runs; ++i)
        preview = std::min(preview, previewText(text));
    std::printf("\nside preview of a 5 MB text entry, selected to shown %7.3f s (goal 0.5 s)\n", preview);
    return 0;
}
