/*
 * Checks the junk-file filter and the folder walk built on it. The isJunkFile rows pin down, per
 * clean option, which names count as junk and when a deep check also looks at the folders above
 * the name. The listFiles tests walk one tree, built once in initTestCase under a temporary
 * folder, and compare what is listed for each option set, with and without folders. Further tests
 * cover the ignore-root-folder setting, given paths that are missing, links or named pipes, and
 * trailing slashes; init turns the setting off again before each test.
 */
#include "JunkFiles.h"
#include "KLVConf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Options = QList<KLVArchiveCleanOption>;
// Registers the option list with the meta-type system so QTest data columns and QFETCH can carry
// it.
Q_DECLARE_METATYPE(Options)

namespace {

// Short names for the five option groups, which keep each data row on one line.
constexpr auto windows = KLVArchiveCleanOption::windows_tempfiles;
constexpr auto macos = KLVArchiveCleanOption::macos_tempfiles;
constexpr auto git = KLVArchiveCleanOption::git;
constexpr auto svn = KLVArchiveCleanOption::svn;
constexpr auto hidden = KLVArchiveCleanOption::hidden;

// Makes the items below root: a trailing "/" makes a folder, anything else an
// empty file.
void makeItems(const QString &root, const QStringList &items)
{
    for (const QString &item : items) {
        if (item.endsWith(u'/')) {
            // mkpath also makes every missing parent, so "a/b/" needs no separate "a/" entry.
            QVERIFY(QDir().mkpath(root + u'/' + item));
        } else {
            // For a file, the parent folders are made first because QFile::open does not create
            // them; opening WriteOnly and letting the QFile close at the end of the scope leaves
            // an empty file.
            QVERIFY(QDir().mkpath(QFileInfo(root + u'/' + item).path()));
            QFile file(root + u'/' + item);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
}

// Sorts a copy, so callers can pass a temporary such as the result of split().
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The listed paths relative to base ("." for base itself), sorted, since the
// walk's order within a folder is the file system's.
QStringList relativeSorted(const QString &base, const QStringList &paths)
{
    QStringList relative;
    // The base itself maps to "." explicitly, so the walked root matches the "." entries in
    // listFiles_data.
    for (const QString &path : paths)
        relative << (path == base ? QStringLiteral(".") : QDir(base).relativeFilePath(path));
    return sorted(relative);
}

} // namespace

class JunkFilesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // A "root" subfolder of m_dir, so the walk sees only m_tree and the link, and the relative
    // paths of its items match the expected strings.
    QString m_root;

    // Every kind of item a selection may hold, junk of each group included.
    const QStringList m_tree {
        "a.txt",
        ".hidden.txt",
        "Thumbs.db",
        ".DS_Store",
        "__MACOSX/._a.txt",
        ".git/config",
        ".svn/entries",
        "my.git",
        ".github/ci.yml",
        "sub/b.txt",
        "sub/THUMBS.DB",
        "empty/",
        "Tool.app/Contents/info",
    };

private slots:
    // The tree and the linkdir symlink to sub are made once and shared by every test that uses
    // m_root; linkdir shows that a link to a folder is listed as an item but not entered.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath("root");
        makeItems(m_root, m_tree);
        QVERIFY(QFile::link(m_root + "/sub", m_root + "/linkdir"));
    }

    // ignoreRootFolder switches the setting on; turning it off before each test keeps m_root,
    // given alone to listFiles, listed itself as ".".
    void init() { KLVConf::settings_compress_ignore_root_folder.setValue(false); }

    // Each row gives a path, the enabled groups, whether the check is deep, and the expected
    // answer. A shallow check looks at the last name only, so "/x/__MACOSX/a.txt" is junk under
    // macos only when deep, since its name is a.txt. Names match whole and ignore case, so
    // THUMBS.DB and .GIT count, but my.git and .github do not.
    void isJunkFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("deep");
        QTest::addColumn<bool>("junk");

        QTest::newRow("no options") << "/x/.DS_Store" << Options {} << true << false;
        QTest::newRow("none enables nothing") << "/x/.git" << Options {KLVArchiveCleanOption::none} << true << false;

        QTest::newRow("thumbs.db any case") << "/x/THUMBS.DB" << Options {windows} << false << true;
        QTest::newRow("thumbs.db only as the name") << "/Thumbs.db/readme" << Options {windows} << true << false;

        QTest::newRow(".DS_Store") << "/x/.DS_Store" << Options {macos} << false << true;
        QTest::newRow("__MACOSX shallow tests the name") << "/x/__MACOSX/a.txt" << Options {macos} << false << false;
        QTest::newRow("__MACOSX deep") << "/x/__MACOSX/a.txt" << Options {macos} << true << true;
        QTest::newRow("__MACOSX as the name") << "/x/__MACOSX/" << Options {macos} << false << true;
        // The folder name is matched as a whole component: the earlier "a__b" neither matches nor
        // keeps the later "__MacOSX" from matching.
        QTest::newRow("__MacOSX after other underscores") << "a__b/__MacOSX/._c" << Options {macos} << true << true;
        QTest::newRow(".ds_store only as the name") << "/x/.DS_Store/a" << Options {macos} << true << false;

        QTest::newRow(".git name") << "repo/.git" << Options {git} << false << true;
        QTest::newRow(".git with trailing slash") << "repo/.git/" << Options {git} << false << true;
        QTest::newRow("inside .git deep") << "repo/.GIT/objects/ab" << Options {git} << true << true;
        QTest::newRow("inside .git shallow") << "repo/.git/objects/ab" << Options {git} << false << false;
        QTest::newRow("my.git is no git") << "repo/my.git" << Options {git} << true << false;
        QTest::newRow(".github is no git") << "repo/.github/ci.yml" << Options {git} << true << false;
        // The empty component from the double slash does not hide the .svn behind it.
        QTest::newRow(".svn deep") << "a//.svn/entries" << Options {svn} << true << true;
        QTest::newRow(".svn other group") << "a/.svn/entries" << Options {git} << true << false;

        QTest::newRow("hidden name") << "a/.env" << Options {hidden} << false << true;
        QTest::newRow("hidden folder deep") << "a/.cache/x/y" << Options {hidden} << true << true;
        QTest::newRow("hidden folder shallow") << "a/.cache/x/y" << Options {hidden} << false << false;
        QTest::newRow(".github is hidden") << "repo/.github/ci.yml" << Options {hidden} << true << true;
        // A leading "." or ".." step is not a hidden name, even in a deep check; a dotted name
        // after it still counts.
        QTest::newRow("./ prefix is no hidden name") << "./docs/readme.txt" << Options {hidden} << true << false;
        QTest::newRow("../ step is no hidden name") << "../docs/readme.txt" << Options {hidden} << true << false;
        QTest::newRow("hidden after ./") << "./docs/.env" << Options {hidden} << true << true;

        // Junk when any enabled group matches; the duplicate svn changes nothing.
        QTest::newRow("any enabled group") << "a/.svn" << Options {hidden, windows, svn, svn} << false << true;
        QTest::newRow("plain file, all groups")
            << "Docs/Report.txt" << Options {windows, macos, git, svn, hidden} << true << false;
    }

    // The row paths are not created on disk.
    void isJunkFile()
    {
        QFETCH(QString, path);
        QFETCH(Options, options);
        QFETCH(bool, deep);
        QFETCH(bool, junk);
        QCOMPARE(KLVUtils::isJunkFile(path, options, deep), junk);
    }

    // Each row lists, relative to m_root, what the walk of the shared tree returns. A junk folder
    // drops out with everything inside it: under hidden, .git/config goes with .git although
    // config is no hidden name. Without folders, plain folders such as sub and empty vanish, but
    // Tool.app stays as an item next to its own contents, and linkdir is listed but never entered.
    void listFiles_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("includeFolders");
        QTest::addColumn<QString>("expected");

        // "." is the walked folder itself.
        QTest::newRow("everything")
            << Options {} << true
            << ". a.txt .hidden.txt Thumbs.db .DS_Store __MACOSX __MACOSX/._a.txt .git .git/config "
               ".svn .svn/entries my.git .github .github/ci.yml sub sub/b.txt sub/THUMBS.DB empty "
               "Tool.app Tool.app/Contents Tool.app/Contents/info linkdir";
        QTest::newRow("files, bundles and links only")
            << Options {} << false
            << "a.txt .hidden.txt Thumbs.db .DS_Store __MACOSX/._a.txt .git/config .svn/entries my.git .github/ci.yml "
               "sub/b.txt sub/THUMBS.DB Tool.app Tool.app/Contents/info linkdir";
        // Even with every group on, my.git, the empty folder and the bundle stay.
        QTest::newRow("every group") << Options {windows, macos, git, svn, hidden} << true
                                     << ". a.txt my.git sub sub/b.txt empty Tool.app Tool.app/Contents "
                                        "Tool.app/Contents/info linkdir";
        QTest::newRow("windows") << Options {windows} << false
                                 << "a.txt .hidden.txt .DS_Store __MACOSX/._a.txt .git/config .svn/entries my.git "
                                    ".github/ci.yml sub/b.txt Tool.app Tool.app/Contents/info linkdir";
        QTest::newRow("macos") << Options {macos} << true
                               << ". a.txt .hidden.txt Thumbs.db .git .git/config .svn .svn/entries my.git .github "
                                  ".github/ci.yml sub sub/b.txt sub/THUMBS.DB empty Tool.app Tool.app/Contents "
                                  "Tool.app/Contents/info linkdir";
        QTest::newRow("git and svn") << Options {git, svn} << false
                                     << "a.txt .hidden.txt Thumbs.db .DS_Store __MACOSX/._a.txt my.git .github/ci.yml "
                                        "sub/b.txt sub/THUMBS.DB Tool.app Tool.app/Contents/info linkdir";
        // hidden keeps __MACOSX, whose name has no leading dot, but drops the ._a.txt inside it.
        QTest::newRow("hidden") << Options {hidden} << true
                                << ". a.txt Thumbs.db __MACOSX my.git sub sub/b.txt sub/THUMBS.DB empty Tool.app "
                                   "Tool.app/Contents Tool.app/Contents/info linkdir";
    }

    void listFiles()
    {
        QFETCH(Options, options);
        QFETCH(bool, includeFolders);
        QFETCH(QString, expected);

        const QStringList listed = KLVUtils::listFiles({m_root}, options, includeFolders);
        // Both sides are sorted because the order within a folder comes from the file system; the
        // order that matters is checked next.
        QCOMPARE(relativeSorted(m_root, listed), sorted(expected.split(u' ')));
        // Depth first: a folder comes before what is inside it.
        for (qsizetype i = 0; i < listed.size(); ++i) {
            // indexOf gives -1 when the parent is not listed, as for the root's own parent or when
            // folders are left out, so only listed parents constrain the order. Example: sub/b.txt
            // at index 9 passes with sub at 8 and fails with sub at 10.
            const qsizetype parent = listed.indexOf(QFileInfo(listed[i]).path());
            QVERIFY2(parent < i, qPrintable(listed[i]));
        }
    }

    // With the setting on, a lone given folder is replaced by its contents; with two given paths
    // the setting has no effect. The missing path counts as one of the two, so "one" stays listed
    // although nothing else is. A bundle given alone is still listed itself.
    void ignoreRootFolder_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<bool>("includeFolders");
        QTest::addColumn<bool>("ignoreRoot");
        QTest::addColumn<QStringList>("expected");

        const QStringList one {"one"};
        const QStringList contents {"one/x.txt", "one/y"};
        QTest::newRow("one folder, setting on") << one << true << true << contents;
        QTest::newRow("one folder, setting off") << one << true << false << QStringList {"one"} + contents;
        // Without folders, the empty one/y drops out and one itself is not listed.
        QTest::newRow("one folder without folders") << one << false << false << QStringList {"one/x.txt"};
        QTest::newRow("two folders, setting on") << QStringList {"one", "two"} << true << true
                                                 << QStringList {"one"} + contents + QStringList {"two", "two/z.txt"};
        QTest::newRow("a missing path still counts")
            << QStringList {"missing", "one"} << true << true << QStringList {"one"} + contents;
        QTest::newRow("lone bundle, setting on")
            << QStringList {"Tool.app"} << true << true << QStringList {"Tool.app", "Tool.app/info"};
    }

    void ignoreRootFolder()
    {
        QFETCH(QStringList, given);
        QFETCH(bool, includeFolders);
        QFETCH(bool, ignoreRoot);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A fresh tree per row keeps these paths short and apart from m_root.
        makeItems(dir.path(), {"one/x.txt", "one/y/", "two/z.txt", "Tool.app/info"});
        // Set after init has reset it and before listFiles reads it.
        KLVConf::settings_compress_ignore_root_folder.setValue(ignoreRoot);

        QStringList paths;
        for (const QString &name : given)
            paths << dir.filePath(name);
        QCOMPARE(relativeSorted(dir.path(), KLVUtils::listFiles(paths, {}, includeFolders)), expected);
    }

    // With every group on and no folders, given paths are kept as they are: a given .DS_Store and
    // a link to a folder are listed, neither filtered nor entered; a dangling link is listed; a
    // missing path is dropped; and a given .git folder is walked, so its config appears. The
    // comparison is unsorted, so the output keeps the given order.
    void givenPathsAreListedAsTheyAre()
    {
        const Options all {windows, macos, git, svn, hidden};
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The link points at a name that is never made, so it dangles.
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));

        const QStringList given {m_root + "/.DS_Store", m_root + "/linkdir", dir.filePath("dangling"),
                                 dir.filePath("missing"), m_root + "/.git"};
        const QStringList expected {m_root + "/.DS_Store", m_root + "/linkdir", dir.filePath("dangling"),
                                    m_root + "/.git/config"};
        QCOMPARE(KLVUtils::listFiles(given, all, false), expected);
    }

    // Named pipes are neither listed nor walked but are reported through leftOut, whether they
    // were given or found in the walk. walked/.DS_Store is also a pipe, yet the macos group drops
    // it as junk, so it is not reported.
    void specialFilesAreLeftOutAndNamed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        makeItems(dir.path(), {"walked/keep.txt", "walked/sub/"});
        // mkfifo returns 0 on success; 0600 gives the owner read and write.
        for (const char *pipe : {"walked/pipe", "walked/sub/pipe", "walked/.DS_Store", "given.pipe"})
            QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(pipe)).constData(), 0600), 0);

        QStringList leftOut;
        const QStringList listed = KLVUtils::listFiles({dir.filePath("walked"), dir.filePath("given.pipe")},
                                                       {KLVArchiveCleanOption::macos_tempfiles}, false, &leftOut);
        QCOMPARE(relativeSorted(dir.path(), listed), QStringList {"walked/keep.txt"});
        QCOMPARE(relativeSorted(dir.path(), leftOut), (QStringList {"given.pipe", "walked/pipe", "walked/sub/pipe"}));
    }

    // A given "sub/" must be joined with each name without doubling the slash.
    void aTrailingSlashGivesNoDoubleSlash()
    {
        const QStringList listed = KLVUtils::listFiles({m_root + "/sub/"}, {}, false);
        QCOMPARE(relativeSorted(m_root, listed), (QStringList {"sub/THUMBS.DB", "sub/b.txt"}));
        // Each listed path is also checked for "//" directly, apart from the relative comparison
        // above.
        for (const QString &path : listed)
            QVERIFY2(!path.contains("//"), qPrintable(path));
    }
};

// Uses a QCoreApplication, since no test here needs a GUI.
QTEST_GUILESS_MAIN(JunkFilesTest)
#include "JunkFilesTest.moc"
