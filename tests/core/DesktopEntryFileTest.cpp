/*
 * Checks DesktopEntryFile, the reader for desktop entry files. parse turns the text into groups of
 * keys, and the other calls read one key of one group: rawValue as written, string with its
 * escapes applied, list split on unescaped semicolons, boolean, and localizedString for the best
 * language variant. Missing groups or keys give no value or an empty list rather than failing.
 */
#include "DesktopEntryFile.h"

#include <QTest>

class DesktopEntryFileTest : public QObject
{
    Q_OBJECT

private slots:
    void valuesListsAndGroups()
    {
        // Parses text with a comment, a key before any group, spaces around '=', a repeated key,
        // escapes, a list with empty and escaped items, and two groups.
        const DesktopEntryFile entry
            = DesktopEntryFile::parse(QStringLiteral("# comment\n"
                                                     "Ignored=before any group\n"
                                                     "[Desktop Entry]\n"
                                                     "Name = My\\sViewer\n"
                                                     "Name=second line of a key is ignored\n"
                                                     "Exec=viewer \"a\\\\b\" %F\n"
                                                     "MimeType=text/plain;image/png;;a\\;b;c\\\\;\n"
                                                     "Hidden=true\n"
                                                     "NoDisplay=True\n"
                                                     "[Desktop Action new]\n"
                                                     "Name=New\n"));
        QVERIFY(entry.hasGroup("Desktop Entry"));
        QVERIFY(entry.hasGroup("Desktop Action new"));
        // A key that comes before the first group header is dropped, not stored under an empty
        // group name.
        QVERIFY(!entry.rawValue("", "Ignored"));
        // Spaces around '=' are trimmed, the first value of a repeated key wins, and \s becomes a
        // space.
        QCOMPARE(entry.string("Desktop Entry", "Name"), QString("My Viewer"));
        // rawValue keeps the escapes exactly as written; only string and list apply them.
        QCOMPARE(entry.rawValue("Desktop Entry", "Exec"), QString("viewer \"a\\\\b\" %F"));
        QCOMPARE(entry.list("Desktop Entry", "MimeType"), QStringList({"text/plain", "image/png", "a;b", "c\\"}));
        QVERIFY(entry.boolean("Desktop Entry", "Hidden"));
        // Only the lowercase "true" counts as true; "True" reads as false.
        QVERIFY(!entry.boolean("Desktop Entry", "NoDisplay"));
        QCOMPARE(entry.string("Desktop Action new", "Name"), QString("New"));
        QVERIFY(!entry.string("Desktop Action new", "Exec"));
        // A missing group gives an empty list rather than an error.
        QVERIFY(entry.list("Desktop Action other", "Exec").isEmpty());
    }

    // The codeset is stripped from the language, and the full language_COUNTRY@MODIFIER key is
    // tried before shorter forms. A country with no entry falls back to the bare language, and
    // with no matching variant at all the result is empty rather than the unlocalized Name.
    void localizedKeys_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("language and country") << "de_DE" << std::optional<QString>("Betrachter (DE)");
        QTest::newRow("codeset ignored") << "de_DE.UTF-8" << std::optional<QString>("Betrachter (DE)");
        QTest::newRow("modifier") << "de_DE@euro" << std::optional<QString>("Betrachter (Euro)");
        QTest::newRow("other country falls back to the language") << "de_AT" << std::optional<QString>("Betrachter");
        QTest::newRow("language alone") << "de" << std::optional<QString>("Betrachter");
        QTest::newRow("no variant") << "fr_FR" << std::optional<QString>();
    }

    void localizedKeys()
    {
        QFETCH(QString, language);
        QFETCH(std::optional<QString>, expected);
        const DesktopEntryFile entry = DesktopEntryFile::parse(QStringLiteral("[Desktop Entry]\n"
                                                                              "Name=Viewer\n"
                                                                              "Name[de]=Betrachter\n"
                                                                              "Name[de_DE]=Betrachter (DE)\n"
                                                                              "Name[de_DE@euro]=Betrachter (Euro)\n"));
        QCOMPARE(entry.localizedString("Desktop Entry", "Name", language), expected);
    }
};

QTEST_GUILESS_MAIN(DesktopEntryFileTest)
#include "DesktopEntryFileTest.moc"
