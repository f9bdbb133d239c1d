#pragma once

#include "../archive/WritingSupport.h"
#include "KLVArchiveOutlineModel.h"
#include "KLVArchiveOutlineView.h"
#include "KLVArchiveViewController.h"
#include "KLVArchiveWindowController.h"
#include "KLVProgressViewController.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Archives and windows for the browser's tests.
namespace BrowserFixtures {

struct Entry
{
    QString name; // a folder's ends in "/"
    QByteArray data = {};
};

// Writes a zip with python3's zipfile: the entries in order (stored, dated
// 2020-05-17 10:30), then, when generating, folders × files more entries
// "dNNNN/fNNN.txt" of a few bytes each, and the archive comment.
inline bool makeZip(const QString &path, const QList<Entry> &entries, const QString &comment = {},
                    int generatedFolders = 0, int filesPerFolder = 0)
{
    static const char script[] = R"(
import json, sys, zipfile
spec = json.load(sys.stdin)
stamp = (2020, 5, 17, 10, 30, 0)
with zipfile.ZipFile(spec["path"], "w", zipfile.ZIP_STORED) as z:
    for name, data in spec["entries"]:
        z.writestr(zipfile.ZipInfo(name, stamp), data.encode("latin-1"))
    for d in range(spec["folders"]):
        for f in range(spec["files"]):
            z.writestr(zipfile.ZipInfo("d%04d/f%03d.txt" % (d, f), stamp), b"x" * (f % 7))
    if spec["comment"]:
        z.comment = spec["comment"].encode()
)";
    QJsonArray list;
    for (const Entry &entry : entries)
        list.append(QJsonArray {entry.name, QString::fromLatin1(entry.data)});
    const QJsonObject spec {{"path", path},
                            {"entries", list},
                            {"comment", comment},
                            {"folders", generatedFolders},
                            {"files", filesPerFolder}};
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    python.write(QJsonDocument(spec).toJson());
    python.closeWriteChannel();
    return python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// A new folder inside the test's temporary folder, for one case's archives
// and outputs.
inline QString freshFolder(const QTemporaryDir &dir)
{
    for (int made = 1;; ++made) {
        const QString folder = dir.filePath(QStringLiteral("case%1").arg(made));
        if (!QFileInfo::exists(folder)) {
            QDir().mkpath(folder);
            return folder;
        }
    }
}

// Clicks the window's button of that name, which must be enabled.
inline void click(const QWidget *window, const char *name)
{
    auto *button = window->findChild<QAbstractButton *>(QString::fromLatin1(name));
    QVERIFY2(button && button->isEnabled(), name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// A shown window for the path, once its listing has ended (null when it
// never ends).
inline KLVArchiveWindowController *openListed(const QString &path)
{
    auto *window = new KLVArchiveWindowController(path);
    window->showWindow();
    if (!QTest::qWaitFor([window] { return !window->viewController()->listingContent(); }, 60000))
        return nullptr;
    return window;
}

// Waits for the job a click started: its progress sheet comes and goes.
inline bool waitForJob(const QWidget *window)
{
    return QTest::qWaitFor([window] { return window->findChild<KLVProgressViewController *>(); }, 10000)
        && QTest::qWaitFor([window] { return !window->findChild<KLVProgressViewController *>(); }, 60000);
}

inline KLVArchiveOutlineView *outlineOf(const KLVArchiveWindowController *window)
{
    return window->findChild<KLVArchiveOutlineView *>(QStringLiteral("outlineView"));
}

inline KLVArchiveOutlineModel *modelOf(const KLVArchiveWindowController *window)
{
    return qobject_cast<KLVArchiveOutlineModel *>(outlineOf(window)->model());
}

inline QString statusOf(const KLVArchiveWindowController *window)
{
    const auto *selection = window->findChild<QLabel *>(QStringLiteral("bottomSelectionTextField"));
    return window->findChild<QLabel *>(QStringLiteral("bottomStatusTextField"))->text()
        + (selection->isVisibleTo(window) ? selection->text() : QString());
}

// The row of an entry path ("a/b.txt", "a/"), found through the model.
inline QModelIndex indexOfPath(const KLVArchiveOutlineModel *model, const QString &path)
{
    QModelIndex parent;
    QModelIndex found;
    for (const QString &name : path.split(u'/', Qt::SkipEmptyParts)) {
        found = {};
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex candidate = model->index(row, 0, parent);
            if (model->nodeAt(candidate)->name() == name) {
                found = candidate;
                break;
            }
        }
        if (!found.isValid())
            return {};
        parent = found;
    }
    return found;
}

// Selects the rows of the entry paths, and only them.
inline void selectPaths(KLVArchiveWindowController *window, const QStringList &paths)
{
    const KLVArchiveOutlineModel *model = modelOf(window);
    QItemSelectionModel *selection = outlineOf(window)->selectionModel();
    selection->clearSelection();
    for (const QString &path : paths) {
        const QModelIndex index = indexOfPath(model, path);
        QVERIFY2(index.isValid(), qPrintable(path));
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// The names of the rows below parent, in order.
inline QStringList rowNames(const KLVArchiveOutlineModel *model, const QModelIndex &parent = {})
{
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row)
        names.append(model->data(model->index(row, 0, parent)).toString());
    return names;
}

// Every file below the folder, by its path inside it, sorted.
inline QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// What bsdtar lists in the archive, sorted.
inline QStringList entriesOf(const QString &archive)
{
    bool ok = false;
    QStringList entries = QString::fromUtf8(WritingSupport::runOutput(QStringLiteral("bsdtar"), {"-tf", archive}, &ok))
                              .split(u'\n', Qt::SkipEmptyParts);
    entries.sort();
    return ok ? entries : QStringList {QStringLiteral("bsdtar failed")};
}

} // namespace BrowserFixtures
