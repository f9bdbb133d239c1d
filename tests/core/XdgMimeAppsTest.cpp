/*
 * Checks how XdgMimeApps picks the applications for a MIME type from desktop entries, a
 * mimeapps.list and a folder's mimeinfo.cache, all written under Qt's writable standard locations.
 * Each test writes the files it needs, and init clears the applications folder and the user list
 * before every test function and data row. The one-call lookup applicationsForMimeType reads
 * everything at the moment it is called. An Associations value keeps what it read until
 * withListsReadAgain builds a new one, and listsUnchanged reports whether a list file still
 * matches what was read.
 */
#include "XdgMimeApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

namespace {

// A type no system installs, so only this test's entries answer for it.
const QString testType = QStringLiteral("application/x-pelkor-test");

// The folder that desktop entries are written to; the expected results name entries by their path
// relative to it.
QString applicationsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications";
}

// Creates any missing parent folders first, so an entry such as vendor/viewer.desktop can be
// written. Returns false when the file cannot be opened or fewer bytes are written than given,
// which the callers turn into a failed QVERIFY.
bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A minimal application entry whose MimeType key lists only the given type, ending with the
// semicolon that the list syntax uses.
QByteArray entryFor(const QString &mimeType)
{
    return "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %F\nMimeType=" + mimeType.toUtf8() + ";\n";
}

} // namespace

class XdgMimeAppsTest : public QObject
{
    Q_OBJECT

private slots:
    // Removing both the folder and the list keeps one row's entries and defaults from reaching the
    // next row; the results are ignored because the files may not exist yet.
    void init()
    {
        QDir(applicationsFolder()).removeRecursively();
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/mimeapps.list");
    }

    // In the subfolder row, vendor/viewer.desktop is expected as vendor-viewer.desktop, with the
    // folder joined to the name by a dash. A default moves b ahead of a. A removed association
    // hides the only entry, and a default that names an uninstalled entry yields nothing.
    void entriesAndListsDecideTheApplications_data()
    {
        QTest::addColumn<QStringList>("declaringEntries");
        QTest::addColumn<QByteArray>("mimeappsList");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing") << QStringList {} << QByteArray() << QStringList {};
        QTest::newRow("an entry that declares the type")
            << QStringList {"viewer.desktop"} << QByteArray() << QStringList {"viewer.desktop"};
        QTest::newRow("an entry in a subfolder")
            << QStringList {"vendor/viewer.desktop"} << QByteArray() << QStringList {"vendor-viewer.desktop"};
        QTest::newRow("the default comes first")
            << QStringList {"a.desktop", "b.desktop"}
            << QByteArray("[Default Applications]\napplication/x-pelkor-test=b.desktop;\n")
            << QStringList {"b.desktop", "a.desktop"};
        QTest::newRow("a removed association")
            << QStringList {"viewer.desktop"}
            << QByteArray("[Removed Associations]\napplication/x-pelkor-test=viewer.desktop;\n") << QStringList {};
        QTest::newRow("a default that is not installed")
            << QStringList {} << QByteArray("[Default Applications]\napplication/x-pelkor-test=gone.desktop;\n")
            << QStringList {};
    }

    void entriesAndListsDecideTheApplications()
    {
        QFETCH(QStringList, declaringEntries);
        QFETCH(QByteArray, mimeappsList);
        QFETCH(QStringList, expected);
        for (const QString &entry : std::as_const(declaringEntries))
            QVERIFY(write(applicationsFolder() + '/' + entry, entryFor(testType)));
        // An empty list means the row has no mimeapps.list, so none is written and the file that
        // init removed stays absent.
        if (!mimeappsList.isEmpty())
            QVERIFY(write(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/mimeapps.list",
                          mimeappsList));
        QCOMPARE(XdgMimeApps::applicationsForMimeType(testType), expected);
    }

    // A folder's cache stands for its entries' declarations; what it names
    // must still be installed.
    // A default chosen after the associations were read: they see that a
    // list changed, and read again they put it first.
    void aChangedListIsReadAgain()
    {
        QVERIFY(write(applicationsFolder() + "/a.desktop", entryFor(testType)));
        QVERIFY(write(applicationsFolder() + "/b.desktop", entryFor(testType)));
        const QString list = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/mimeapps.list";
        QVERIFY(write(list, "[Default Applications]\napplication/x-pelkor-test=b.desktop;\n"));
        const XdgMimeApps::Associations read = XdgMimeApps::Associations::read();
        QCOMPARE(read.applicationsFor(testType).value(0), QStringLiteral("b.desktop"));
        QVERIFY(read.listsUnchanged());
        // Besides naming a different default, the new content is one byte longer than the first.
        QVERIFY(write(list, "[Default Applications]\napplication/x-pelkor-test=a.desktop;\n\n"));
        // The value that was read keeps its answers; only its comparison with the file on disk now
        // fails.
        QVERIFY(!read.listsUnchanged());
        const XdgMimeApps::Associations again = read.withListsReadAgain();
        QVERIFY(again.listsUnchanged());
        QCOMPARE(again.applicationsFor(testType).value(0), QStringLiteral("a.desktop"));
    }

    // The cache names gone.desktop, which is not installed, and listed.desktop, whose entry
    // declares another type. The expected answer is listed.desktop alone, so the cache overrides
    // the entries' own MimeType keys and uninstalled names are dropped. unlisted.desktop is not
    // returned while the cache exists.
    void aFolderCacheDeclaresForItsEntries()
    {
        QVERIFY(write(applicationsFolder() + "/listed.desktop", entryFor("text/x-other")));
        QVERIFY(write(applicationsFolder() + "/unlisted.desktop", entryFor(testType)));
        QVERIFY(write(applicationsFolder() + "/mimeinfo.cache",
                      "[MIME Cache]\napplication/x-pelkor-test=gone.desktop;listed.desktop;\n"));
        const XdgMimeApps::Associations associations = XdgMimeApps::Associations::read();
        QCOMPARE(associations.applicationsFor(testType), QStringList {"listed.desktop"});
        // Read once: later changes wait for the next reading.
        QVERIFY(QFile::remove(applicationsFolder() + "/mimeinfo.cache"));
        QCOMPARE(associations.applicationsFor(testType), QStringList {"listed.desktop"});
        // A fresh lookup without the cache falls back to the entries' own declarations and finds
        // unlisted.desktop.
        QCOMPARE(XdgMimeApps::applicationsForMimeType(testType), QStringList {"unlisted.desktop"});
    }
};

QTEST_MAIN(XdgMimeAppsTest)
#include "XdgMimeAppsTest.moc"
