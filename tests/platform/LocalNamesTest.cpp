#include "LocalNames.h"

#include <QRegularExpression>
#include <QTest>

class LocalNamesTest : public QObject
{
    Q_OBJECT

private slots:
    // Any bytes come back from their text; UTF-8 names are their plain text.
    void namesComeBackByteForByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ascii") << QByteArray("plain.txt") << true;
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9 \xf0\x9f\x93\x81.txt") << true;
        QTest::newRow("latin-1") << QByteArray("caf\xe9.txt") << false;
        QTest::newRow("latin-1 folder and file") << QByteArray("d\xe9j\xe0/x\xff.txt") << false;
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                      "b")
                                        << false;
        QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80") << false;
        QTest::newRow("cut short at the end") << QByteArray("euro\xe2\x82") << false;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf5\x80\x80\x80") << false;
        QTest::newRow("newline") << QByteArray("a\nb.zip") << true;
        QTest::newRow("lead before ascii") << QByteArray("\xc3"
                                                         "A")
                                           << false;
    }

    void namesComeBackByteForByte()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QCOMPARE(LocalNames::isUtf8(bytes), utf8);
        const QString text = LocalNames::decode(bytes);
        QCOMPARE(LocalNames::encode(text), bytes);
        if (utf8)
            QCOMPARE(text, QString::fromUtf8(bytes));
        // A file: URL carries them too (a drop, a second start's request),
        // and a regular expression finds what follows them.
        const QUrl url(LocalNames::fileUrl(QStringLiteral("/d/") + text + QStringLiteral(".001")));
        QVERIFY(url.isValid() && url.isLocalFile());
        QCOMPARE(LocalNames::encode(LocalNames::fromFileUrl(url)), "/d/" + bytes + ".001");
        QCOMPARE(LocalNames::searchable(text + QStringLiteral(".001")).size(), text.size() + 4);
        QVERIFY(QRegularExpression(QStringLiteral("\\.[0-9]{3}$"))
                    .match(LocalNames::searchable(text + QStringLiteral(".001")))
                    .hasMatch());
    }

    // What a file manager drops: its percent-encoding stands for the bytes.
    void aDroppedUrlGivesItsBytes()
    {
        QCOMPARE(LocalNames::encode(LocalNames::fromFileUrl(QUrl(QStringLiteral("file:///tmp/caf%E9%0A.tgz")))),
                 QByteArray("/tmp/caf\xe9\n.tgz"));
    }

    // Two names that differ in bytes differ in text.
    void differentBytesGiveDifferentText()
    {
        QVERIFY(LocalNames::decode("caf\xe9") != LocalNames::decode("caf\xe8"));
        QVERIFY(LocalNames::decode("caf\xe9") != LocalNames::decode("caf\xc3\xa9"));
    }
};

QTEST_GUILESS_MAIN(LocalNamesTest)
#include "LocalNamesTest.moc"
