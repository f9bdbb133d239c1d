/*
 * Checks the path rules for unpacking archive entries under a target folder. It tests whether a
 * link's text resolves inside the target, and how entry names are normalized: climbs and leading
 * slashes are dropped, and folders gain a trailing slash. It also checks how paths past the depth
 * or length limits are cut to a place that can be listed, how undecodable bytes in names are
 * percent-escaped, and how places are resolved on disk without passing through links or files. The
 * string functions are table-driven; the last two slots build real folders and links in a
 * temporary directory.
 */
#include "EntryPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class EntryPathsTest : public QObject
{
    Q_OBJECT

private slots:
    void linksMustKeepToTheTarget_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("inside");
        // Link text resolves against the link's own folder: "/t/a/l" with "b.txt" means
        // "/t/a/b.txt", inside "/t".
        QTest::newRow("beside") << "/t/a/l"
                                << "b.txt" << true;
        QTest::newRow("down") << "/t/l"
                              << "./a/b/c" << true;
        // "/t/a/b/l" with "../../x" reaches "/t/x", so the top itself counts as inside.
        QTest::newRow("up to the top") << "/t/a/b/l"
                                       << "../../x" << true;
        QTest::newRow("the top itself") << "/t/a/l"
                                        << ".." << true;
        // "/t/a/l" with "../../x" reaches "/x", above "/t".
        QTest::newRow("one too high") << "/t/a/l"
                                      << "../../x" << false;
        // Out and back in by the target's own name: the top of an archive's
        // tree whose one folder became the target.
        QTest::newRow("back in from above") << "/t/a/b/l"
                                            << "../../../t/a/x" << true;
        QTest::newRow("into a folder beside") << "/t/l"
                                              << "../u/x" << false;
        // This row passes only if whole path components are compared, since "/tt/x" begins with
        // the text "/t".
        QTest::newRow("into a folder named alike") << "/t/l"
                                                   << "../tt/x" << false;
        QTest::newRow("absolute") << "/t/l"
                                  << "/t/x" << false;
        // "b/../x" would land at "/t/a/x", inside the target, yet a climb after a name is refused.
        QTest::newRow("climb after a name") << "/t/a/l"
                                            << "b/../x" << false;
        QTest::newRow("empty") << "/t/l"
                               << "" << false;
        // The link itself stands outside the target, so even a plain target is refused.
        QTest::newRow("not under the target") << "/u/l"
                                              << "x" << false;
    }

    void linksMustKeepToTheTarget()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(bool, inside);
        QCOMPARE(EntryPaths::linkStaysInside(QStringLiteral("/t"), link, target), inside);
    }

    void normalized_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "a/b.txt" << false << "a/b.txt";
        QTest::newRow("folder gains slash") << "a/b" << true << "a/b/";
        // Leading climbs are dropped, not resolved.
        QTest::newRow("climbing") << "../../e.txt" << false << "e.txt";
        // Each ".." is dropped rather than applied, so the "a" it would have removed stays:
        // "a/../../x" gives "a/x".
        QTest::newRow("inner climb") << "a/../../x" << false << "a/x";
        QTest::newRow("absolute") << "/abs/y" << false << "abs/y";
        // A trailing slash in the entry survives even with isFolder false, while "." parts and
        // doubled slashes go.
        QTest::newRow("dots and doubles") << ".//a/./b//" << false << "a/b/";
        // Nothing left gives the empty string, with no lone slash even for a folder.
        QTest::newRow("only dots") << "../.." << true << "";
        QTest::newRow("dots in names stay") << "..a/b..c/...d" << false << "..a/b..c/...d";
        QTest::newRow("ending in a dot") << "a/." << false << "a";
        // A final ".." is dropped like an inner one: "a/b/.." gives "a/b", not "a".
        QTest::newRow("ending in two dots") << "a/b/.." << false << "a/b";
        QTest::newRow("empty") << "" << false << "";
    }

    void normalized()
    {
        QFETCH(QString, entry);
        QFETCH(bool, isFolder);
        QTEST(EntryPaths::normalized(entry, isFolder), "expected");
    }

    // A path past the limits is listed under its first components, within
    // both limits, its last kept component standing for the entry.
    void pathsTooDeepAreListedWithinTheLimits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("tooDeep");
        QTest::addColumn<QString>("place");
        // deepestPath - 1 copies of "a/" followed by "b" make exactly deepestPath components, the
        // deepest allowed.
        const QString deepest = QStringLiteral("a/").repeated(EntryPaths::deepestPath - 1) + u'b';
        QTest::newRow("as deep as may be") << deepest << false << QString();
        QTest::newRow("a folder as deep") << deepest + u'/' << false << QString();
        QTest::newRow("one deeper") << deepest + QStringLiteral("/c") << true << deepest;
        // 200000 levels are cut back to deepestPath components, so the last one kept is an "a".
        QTest::newRow("far deeper") << QStringLiteral("a/").repeated(200000) + u'z' << true
                                    << QStringLiteral("a/").repeated(EntryPaths::deepestPath - 1) + u'a';
        // "d/" plus longestPath - 2 characters is exactly longestPath characters, so one more
        // character is too long.
        const QString longName = QString(EntryPaths::longestPath - 2, u'n');
        QTest::newRow("as long as may be") << QStringLiteral("d/") + longName << false << QString();
        QTest::newRow("one longer") << QStringLiteral("d/") + longName + u'n' << true
                                    << QStringLiteral("d/") + longName;
        // A single component longer than the limit is cut to longestPath characters.
        QTest::newRow("one name too long") << QString(EntryPaths::longestPath + 5, u'x') + QStringLiteral("/y") << true
                                           << QString(EntryPaths::longestPath, u'x');
    }

    void pathsTooDeepAreListedWithinTheLimits()
    {
        QFETCH(QString, path);
        QFETCH(bool, tooDeep);
        QCOMPARE(EntryPaths::isTooDeep(path), tooDeep);
        if (!tooDeep)
            return;
        const QString place = EntryPaths::tooDeepPlace(path);
        QTEST(place, "place");
        // The place returned must itself be within both limits.
        QVERIFY(!EntryPaths::isTooDeep(place));
    }

    void escapedNamesKeepEveryByte_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("invalid bytes") << QByteArray("a\xff\xfe.txt") << "a%FF%FE.txt";
        QTest::newRow("valid characters stay")
            << QByteArray("d\xc3\xa9j\xc3\xa0/\x80") << QString::fromUtf8("déjà/%80");
        // A literal percent becomes %25, so every % in the result begins an escape.
        QTest::newRow("percent itself") << QByteArray("100%\xff") << "100%25%FF";
        QTest::newRow("cut character") << QByteArray("x\xe2\x82") << "x%E2%82";
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "%C0%AF";
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << "%ED%A0%80";
    }

    void escapedNamesKeepEveryByte()
    {
        QFETCH(QByteArray, raw);
        QTEST(EntryPaths::escapedName(raw), "expected");
    }

    void placesStayInsideTheTargetAndNeverThroughLinks()
    {
        QTemporaryDir scratch;
        // "out/deep" does not exist yet; prepareTarget creates it and returns its path without a
        // trailing slash.
        const auto target = EntryPaths::prepareTarget(scratch.filePath(QStringLiteral("out/deep")));
        QVERIFY(target);
        QVERIFY(QFileInfo(*target).isDir());
        QVERIFY(!target->endsWith(u'/'));

        QCOMPARE(EntryPaths::place(*target, QStringLiteral("../../e.txt")),
                 std::optional(*target + QStringLiteral("/e.txt")));
        QCOMPARE(EntryPaths::place(*target, QStringLiteral("/abs/y")),
                 std::optional(*target + QStringLiteral("/abs/y")));
        // ".." normalizes to nothing, so there is no place for it.
        QCOMPARE(EntryPaths::place(*target, QStringLiteral("..")), std::nullopt);

        // A link planted inside the target is never walked through.
        QVERIFY(QFile::link(scratch.path(), *target + QStringLiteral("/escape")));
        // place walks the real folders: "escape" is a link, so nothing under it gets a place.
        QCOMPARE(EntryPaths::place(*target, QStringLiteral("escape/x")), std::nullopt);
        // The link itself may be replaced by a file of the same name.
        QCOMPARE(EntryPaths::place(*target, QStringLiteral("escape")),
                 std::optional(*target + QStringLiteral("/escape")));
        // A file where a folder is needed cannot hold the entry.
        QFile plain(*target + QStringLiteral("/plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        // "plain" is a file, so nothing can go beneath it.
        QCOMPARE(EntryPaths::place(*target, QStringLiteral("plain/x")), std::nullopt);

        // The part below the target is normalized as in normalized(): "a/../../b" gives "a/b".
        QCOMPARE(EntryPaths::placeAbsolute(*target, *target + QStringLiteral("/a/../../b")),
                 std::optional(*target + QStringLiteral("/a/b")));
        QCOMPARE(EntryPaths::placeAbsolute(*target, scratch.filePath(QStringLiteral("elsewhere"))), std::nullopt);
        // "deep-sibling" shares the target's text as a prefix but is another folder.
        QCOMPARE(EntryPaths::placeAbsolute(*target, *target + QStringLiteral("-sibling/x")), std::nullopt);
    }

    void targetsResolveLinks()
    {
        QTemporaryDir scratch;
        QVERIFY(QDir(scratch.path()).mkdir(QStringLiteral("real")));
        QVERIFY(QFile::link(scratch.filePath(QStringLiteral("real")), scratch.filePath(QStringLiteral("alias"))));
        const auto target = EntryPaths::prepareTarget(scratch.filePath(QStringLiteral("alias")));
        // The alias link is resolved to the canonical path of the real folder.
        QCOMPARE(target, std::optional(QFileInfo(scratch.filePath(QStringLiteral("real"))).canonicalFilePath()));
    }
};

QTEST_GUILESS_MAIN(EntryPathsTest)
#include "EntryPathsTest.moc"
