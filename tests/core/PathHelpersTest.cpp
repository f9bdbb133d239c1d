/*
 * Tests free text and path helpers: splitting on a separator, trimming, joining and sanitizing
 * names, character offsets that respect surrogate pairs and combining marks, regular-expression
 * capture lists, truncation in the middle to a pixel width, and type identifiers of files on disk.
 * It also tests path comparison that follows the case rule of the volume holding a path. Those
 * comparisons replace the shared KLVDataCenter volume list through useVolumes. The cleanup slot
 * resets that list to empty after every test, so no row's mounts reach the next test.
 */
#include "PathHelpers.h"
#include "KLVDataCenter.h"
#include "VolumePaths.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A mount point to report as a volume: its root path and whether names on it are case sensitive.
struct Mount
{
    QString root;
    bool caseSensitive;
};

// Installs a volume source that builds one KLVVolume per mount, setting only the case-sensitivity
// field of a default report. It then announces the change; tests call it before each comparison
// that depends on volumes.
void useVolumes(const QList<Mount> &mounts)
{
    // The lambda captures the list by value, so the source stays valid after the caller's argument
    // is gone.
    KLVDataCenter::shared().setVolumeSource([mounts] {
        QList<KLVVolume> volumes;
        for (const Mount &mount : mounts) {
            KLVVolume::Report report;
            report.supportsCaseSensitiveNames = mount.caseSensitive;
            volumes.append(KLVVolume(mount.root, report));
        }
        return volumes;
    });
    KLVDataCenter::shared().notifyVolumesChanged();
}

} // namespace

class PathHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls cleanup after each test function, so an empty volume list is restored whatever
    // a test installed.
    void cleanup() { useVolumes({}); }

    // Rows show that the component is taken after the last separator, with a trailing separator
    // skipped. The root gives an empty string, and a name without a separator comes back whole.
    void lastComponentTakesTheTextAfterTheLastSeparator_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file name") << QChar(u'/') << "/a/b.zip"
                                   << "b.zip";
        QTest::newRow("trailing separator ignored") << QChar(u'/') << "a/b/"
                                                    << "b";
        QTest::newRow("no separator") << QChar(u'/') << "name"
                                      << "name";
        QTest::newRow("extension as typed") << QChar(u'.') << "a.tar.GZ"
                                            << "GZ";
        QTest::newRow("root") << QChar(u'/') << "/"
                              << "";
        // A slash followed by a combining mark forms one character with it, so no split happens
        // there and the whole text comes back.
        QTest::newRow("combining mark after the separator") << QChar(u'/') << u"a/\u0301b"_qs << u"a/\u0301b"_qs;
    }
    void lastComponentTakesTheTextAfterTheLastSeparator()
    {
        QFETCH(QChar, separator);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(lastComponent(separator, text), expected);
    }

    // With keep false the separator goes with the removed component; with keep true it stays. A
    // separator at index 0 never counts, so "/abc" and "/" come back unchanged rather than empty.
    void deletingLastComponentNeverTakesTheFirstCharacter_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("separator in first position") << QChar(u'/') << false << "/abc"
                                                     << "/abc";
        QTest::newRow("kept separator") << QChar(u'.') << true << "a.b.c"
                                        << "a.b.";
        QTest::newRow("parent folder") << QChar(u'/') << false << "/a/b/c"
                                       << "/a/b";
        QTest::newRow("trailing separator skipped") << QChar(u'/') << false << "/a/b/"
                                                    << "/a";
        QTest::newRow("one character") << QChar(u'/') << false << "/"
                                       << "/";
        QTest::newRow("no separator") << QChar(u'.') << true << "name"
                                      << "name";
        // Each emoji is a surrogate pair of two UTF-16 units, and the cut falls at the last "."
        // counted in whole characters.
        QTest::newRow("characters, not code units")
            << QChar(u'.') << false << u"\U0001F600.\U0001F600.x"_qs << u"\U0001F600.\U0001F600"_qs;
    }
    void deletingLastComponentNeverTakesTheFirstCharacter()
    {
        QFETCH(QChar, separator);
        QFETCH(bool, keep);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(deletingLastComponent(separator, keep, text), expected);
    }

    void plainTextHelpers()
    {
        // A "/" is added only when the first part lacks one. A leading "/" of the second part is
        // dropped only in that case, so "/a/" plus "/b" keeps both slashes.
        QCOMPARE(joinPath("/a/", "/b"), "/a//b");
        QCOMPARE(joinPath("/a", "b"), "/a/b");
        QCOMPARE(joinPath("/a", ""), "/a/");
        QCOMPARE(joinPath("/a", "/b"), "/a/b");

        // Whitespace is trimmed at both ends. "/", "\", "?", "%", "*", "|", quotes and angle
        // brackets are removed, while ":" and an inner space stay.
        QCOMPARE(sanitizeFileName("  a/b:c?.zip\n"), "ab:c.zip");
        QCOMPARE(sanitizeFileName("\t\\?%*|\"<>x y "), "x y");

        // Leading "../" and "./" steps are removed repeatedly, but a ".." after the first real
        // component stays. "..a" is a name, not a step.
        QCOMPARE(stripRelativePrefix("../.././a/../b"), "a/../b");
        QCOMPARE(stripRelativePrefix("..a"), "..a");

        // Only the text after the last dot counts, lower-cased. A leading dot alone, no dot, or a
        // trailing dot each give an empty extension.
        QCOMPARE(lowercasedExtension("/x/A.TAR.GZ"), "gz");
        QCOMPARE(lowercasedExtension(".profile"), "");
        QCOMPARE(lowercasedExtension("README"), "");
        QCOMPARE(lowercasedExtension("a."), "");

        // Runs of the separator collapse to one and the ends are trimmed. Each word's first
        // character is upper-cased and the rest left as is, so an inner capital stays, and
        // non-ASCII letters are upper-cased too.
        QCOMPARE(capitalizedWords(u' ', "  open  with iTunes "), "Open With ITunes");
        QCOMPARE(capitalizedWords(u' ', u"\u00e9t\u00e9 x"_qs), u"\u00c9t\u00e9 X"_qs);
    }

    void trailingSlashes()
    {
        QCOMPARE(withTrailingSlash("/a"), QStringLiteral("/a/"));
        QCOMPARE(withTrailingSlash("/a/"), QStringLiteral("/a/"));
        QCOMPARE(withoutTrailingSlashes("/a//"), QStringLiteral("/a"));
        QCOMPARE(withoutTrailingSlashes("/a"), QStringLiteral("/a"));
        QCOMPARE(withoutTrailingSlashes("//"), QStringLiteral("/")); // the root stays
    }

    // Offsets count characters, not UTF-16 units. Negative offsets count from the end, and
    // out-of-range offsets clamp to 0 or to the text length.
    void stringIndexAtOffsetCountsCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("index");
        const QString emoji = u"a\U0001F600e\u0301z"_qs; // a, 😀 (2 units), é (2 units), z
        QTest::newRow("start") << emoji << 0 << 0;
        // Offset 2 passes "a" and the two-unit emoji, landing at index 3.
        QTest::newRow("after surrogate pair") << emoji << 2 << 3;
        // The text is 6 units long. -1 steps back over "z" to index 5, and -2 also steps over the
        // two-unit e with its accent, landing at 3.
        QTest::newRow("from the end") << emoji << -1 << 5;
        QTest::newRow("before combining pair") << emoji << -2 << 3;
        // 9 is past the 6 units and clamps to 6; -9 clamps to 0.
        QTest::newRow("past the end") << emoji << 9 << 6;
        QTest::newRow("before the start") << emoji << -9 << 0;
    }
    void stringIndexAtOffsetCountsCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, offset);
        QFETCH(int, index);
        QCOMPARE(stringIndexAtOffset(text, offset), index);
    }

    // Both paths lie under "/Volumes/Data", so the innermost mount decides case whatever order the
    // list gives. A case-insensitive one makes "A" and "a" the same; a case-sensitive one, or no
    // matching mount, keeps them different.
    void isSamePathFollowsTheCaseRuleOfTheInnermostVolume_data()
    {
        QTest::addColumn<QList<Mount>>("mounts");
        QTest::addColumn<bool>("same");
        QTest::newRow("case-insensitive volume") << QList<Mount> {{"/Volumes/Data", false}, {"/", true}} << true;
        QTest::newRow("case-sensitive volume") << QList<Mount> {{"/Volumes/Data", true}, {"/", false}} << false;
        QTest::newRow("no volume holds it") << QList<Mount> {{"/Other", false}} << false;
        QTest::newRow("inner mount listed after the outer one")
            << QList<Mount> {{"/", true}, {"/Volumes/Data", false}} << true;
    }
    void isSamePathFollowsTheCaseRuleOfTheInnermostVolume()
    {
        QFETCH(QList<Mount>, mounts);
        QFETCH(bool, same);
        useVolumes(mounts);
        QCOMPARE(isSamePath("/Volumes/Data/A", "/Volumes/Data/a/"), same);
        // In every row, a trailing slash alone does not make two paths differ.
        QVERIFY(isSamePath("/Volumes/Data/a", "/Volumes/Data/a/"));
    }

    // A folder contains itself only when it is the root. Non-recursive checks accept only direct
    // children, and an empty folder contains nothing. Case follows the volume the folder is on.
    void pathContains_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("contains");
        QTest::newRow("not itself") << "/a" << true << "/a" << false;
        QTest::newRow("not itself with slash") << "/a" << true << "/a/" << false;
        QTest::newRow("child") << "/a" << true << "/a/b" << true;
        QTest::newRow("root contains root") << "/" << true << "/" << true;
        QTest::newRow("grandchild, not recursive") << "/a" << false << "/a/b/c" << false;
        QTest::newRow("child, not recursive") << "/a/" << false << "/a/b" << true;
        QTest::newRow("top level in root") << "/" << false << "/a" << true;
        QTest::newRow("sibling with a longer name") << "/a" << true << "/ab/c" << false;
        QTest::newRow("empty folder") << "" << true << "/a" << false;
        QTest::newRow("case on a sensitive volume") << "/home/A" << true << "/home/a/b" << false;
        QTest::newRow("case on an insensitive volume") << "/media/usb/A" << true << "/media/usb/a/b" << true;
        QTest::newRow("case, not recursive") << "/media/usb/A" << false << "/media/usb/a/b" << true;
    }
    void pathContains()
    {
        QFETCH(QString, folder);
        QFETCH(bool, recursive);
        QFETCH(QString, path);
        QFETCH(bool, contains);
        // "/" is case-sensitive and "/media/usb" case-insensitive for every row, so the case rows
        // depend on which of the two holds the folder.
        useVolumes({{"/", true}, {"/media/usb", false}});
        QCOMPARE(::pathContains(folder, recursive, path), contains);
    }

    void regexMatches()
    {
        const auto options = QRegularExpression::CaseInsensitiveOption;
        // The result lists the whole match and then every capture group, with an empty string for
        // an unmatched optional group. Only the first match, "12-C", is used, though "34x-d" also
        // matches.
        QCOMPARE(regexFirstMatch(R"((\d+)(x)?-(\w))", options, "ab 12-C 34x-d"), QStringList({"12-C", "12", "", "C"}));
        QCOMPARE(regexFirstMatch("z", options, "abc"), std::nullopt);
        // An invalid pattern gives nullopt, the same as no match in the first-match form.
        QCOMPARE(regexFirstMatch("(", options, "abc"), std::nullopt);

        const auto all = regexAllMatches(R"((\d)(x)?)", options, "1 2X");
        QCOMPARE(all, QList<QStringList>({{"1", "1", ""}, {"2X", "2", "X"}}));
        // Here no match gives an empty list while an invalid pattern gives nullopt, so the two
        // cases can be told apart.
        QCOMPARE(regexAllMatches("z", options, "abc"), QList<QStringList>());
        QCOMPARE(regexAllMatches("(", options, "abc"), std::nullopt);
    }

    void truncateToWidthShortensInTheMiddle()
    {
        const QFont font;
        const QFontMetricsF metrics(font);
        const QString text = QStringLiteral("The-beginning-of-a-rather-long-file-name-and-its-end.zip");
        // A width equal to the text's measured advance leaves it unchanged. With no font, a short
        // text at a large width is unchanged too.
        QCOMPARE(truncateToWidth(text, font, metrics.horizontalAdvance(text)), text);
        QCOMPARE(truncateToWidth("short", std::nullopt, 10000), "short");

        // At half the width the result must be a prefix of the original, then "...", then a suffix
        // of it. It needs at least one character on each side and fewer characters than the
        // original.
        const qreal maxWidth = metrics.horizontalAdvance(text) / 2;
        const QString shortened = truncateToWidth(text, font, maxWidth);
        const qsizetype dots = shortened.indexOf("...");
        QVERIFY(dots > 0);
        QVERIFY(text.startsWith(shortened.left(dots)));
        QVERIFY(text.endsWith(shortened.mid(dots + 3)));
        QVERIFY(shortened.size() > 3 + dots);
        QVERIFY(shortened.size() < text.size());
        // Summed character widths can differ a little from the drawn width.
        QVERIFY(metrics.horizontalAdvance(shortened) <= maxWidth + metrics.averageCharWidth());

        const QString narrower = truncateToWidth(text, font, maxWidth / 2);
        // Halving the width again must drop more characters.
        QVERIFY(narrower.size() < shortened.size());

        // Nothing fits beside the dots: no character appears twice.
        QCOMPARE(truncateToWidth(text, font, 0), QStringLiteral("..."));
    }

    void typeIdentifierOfFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // Writes text so the file is non-empty when its type is looked up.
        text.write("plain words\n");
        text.close();
        // A folder maps to "public.folder", the text file to "public.plain-text", and a path that
        // does not exist gives nullopt.
        QCOMPARE(::typeIdentifierOfFile(dir.path()), QStringLiteral("public.folder"));
        QCOMPARE(::typeIdentifierOfFile(text.fileName()), QStringLiteral("public.plain-text"));
        QCOMPARE(::typeIdentifierOfFile(dir.filePath("missing.zip")), std::nullopt);
    }
};

QTEST_MAIN(PathHelpersTest)
#include "PathHelpersTest.moc"
