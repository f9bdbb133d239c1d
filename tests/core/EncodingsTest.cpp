/*
 * Checks the text-encoding layer: decodeText for each KLVEncoding, KLVUtils::detectEncoding with
 * or without a chosen encoding, detectCharset and decodeName on groups of archive entry names, and
 * decodeTextContent guided by the charset from textCharsetOfLocale. One fixture table, built once,
 * supplies bytes and expected text for every encoding, and also proves that none is left out.
 * Further tests check raw-value names, QDataStream storage, labels and the archive extension list
 * of KLVFileTypeManager. Results pass through shown and quoted so that a failed comparison prints
 * readable text in the log.
 */
#include "EncodingDetection.h"
#include "KLVEncoding.h"
#include "KLVFileTypeManager.h"
#include "PathHelpers.h"
#include "TextContentDecoding.h"

#include <QSet>
#include <QStringEncoder>
#include <QTest>

// Lets QTest data columns and QFETCH hold these types.
Q_DECLARE_METATYPE(KLVEncoding)
Q_DECLARE_METATYPE(std::optional<KLVEncoding>)

namespace {

// A result as the test log should show it.
QString shown(const std::optional<QString> &text)
{
    // Keeps no text apart from empty text: an empty string prints as "" while a missing result
    // prints as <no text>.
    return text ? QStringLiteral("\"%1\"").arg(*text) : QStringLiteral("<no text>");
}

QString quoted(const QString &text)
{
    // Wraps expected text the same way shown wraps a result, so the two compare equal on success.
    return QStringLiteral("\"%1\"").arg(text);
}

// Letters of each encoding's own script, the bytes written by hand from the
// published code charts.
struct ScriptFixture
{
    // Used as the data row name in everyEncodingDecodesItsOwnScript.
    const char *name;
    KLVEncoding encoding;
    QByteArray bytes;
    QString text;
};

const QList<ScriptFixture> &scriptFixtures()
{
    // A static local is built once on first use and shared by the decoding rows and the coverage
    // check.
    static const QList<ScriptFixture> fixtures = [] {
        QList<ScriptFixture> list;
        const auto add
            = [&list](const char *name, KLVEncoding encoding, const QByteArray &bytes, const char16_t *text) {
                  // Converts the UTF-16 literal so that characters outside the Basic Multilingual
                  // Plane arrive as surrogate pairs.
                  list.append({name, encoding, bytes, QString::fromUtf16(text)});
              };
        using E = KLVEncoding;
        add("utf_8", E::utf_8, "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", u"caf\u00E9 \u65E5\U0001F600");
        // A byte-order mark in either order must be honoured.
        add("utf_16 big-endian mark", E::utf_16, QByteArray("\xFE\xFF\x00\x41\x65\xE5", 6), u"A\u65E5");
        add("utf_16 little-endian mark", E::utf_16, QByteArray("\xFF\xFE\x41\x00\xE5\x65", 6), u"A\u65E5");
        // These are the bytes that follow the big-endian mark, given without it, and they must
        // give the same text, so unmarked input is read big-endian.
        add("utf_16 without mark", E::utf_16, QByteArray("\x00\x41\x65\xE5", 4), u"A\u65E5");
        add("non_lossy_ascii", E::non_lossy_ascii, "caf\\351 \\u65E5\\ud83d\\ude00 a\\\\b",
            u"caf\u00E9 \u65E5\U0001F600 a\\b");
        add("gb18030", E::gb18030, "\xD6\xD0\xCE\xC4\x81\x30\x81\x30", u"\u4E2D\u6587\u0080");
        add("big5", E::big5, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587");
        add("mac_roman", E::mac_roman, "\x8E\xA5\xDB", u"\u00E9\u2022\u20AC");
        // Standard characters, one-byte additions, and the Mac's own mappings.
        add("mac_chinese_simplified", E::mac_chinese_simplified, "\xD6\xD0\xCE\xC4\x80\xFD\xA1\xA4\xA6\xD9",
            u"\u4E2D\u6587\u00FC\u00A9\u00B7\uFF0C");
        add("mac_chinese_traditional", E::mac_chinese_traditional, "\xA4\xA4\xA4\xE5\x80\xFE\xA1\x45\xA1\xF3",
            u"\u4E2D\u6587\\\u2122\u00B7\u2609");
        add("mac_japanese", E::mac_japanese, "\x93\xFA\x96\x7B\xB1", u"\u65E5\u672C\uFF71");
        add("mac_korean", E::mac_korean, "\xC7\xD1\xB1\xDB\x81\xA1\xAD", u"\uD55C\uAE00\u20A9\u301C");
        add("mac_arabic", E::mac_arabic, "\xC7\xE4\xD9\xD1\xC8\xEA\xC9\xB1",
            u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629\u0661");
        add("mac_hebrew", E::mac_hebrew, "\xF9\xEC\xE5\xED\xC0\xA6", u"\u05E9\u05DC\u05D5\u05DD\u05DC\u05B9\u20AA");
        add("mac_greek", E::mac_greek, "\xB6\xEC\xEC\xC0\xE4\xE1", u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1");
        add("mac_cyrillic", E::mac_cyrillic, "\x8F\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442");
        add("mac_central_european", E::mac_central_european, "\xFC\x97\x64\x90", u"\u0141\u00F3d\u017A");
        add("mac_turkish", E::mac_turkish, "\xDB\x9F\xDF\xDC\xDD", u"\u011F\u00FC\u015F\u0130\u0131");
        add("mac_icelandic", E::mac_icelandic, "\xDE\x97\xDD\xA0", u"\u00DE\u00F3\u00F0\u00DD");
        add("iso_latin_1", E::iso_latin_1, "\xE9\xE8\xFF", u"\u00E9\u00E8\u00FF");
        add("iso_latin_2", E::iso_latin_2, "\xB3\xF3\x64\xBC", u"\u0142\u00F3d\u017A");
        add("iso_latin_3", E::iso_latin_3, "\xA6\xB6\xF5", u"\u0124\u0125\u0121");
        add("iso_latin_4", E::iso_latin_4, "\xA2\xF1\xBD", u"\u0138\u0146\u014A");
        add("iso_latin_cyrillic", E::iso_latin_cyrillic, "\xBF\xE0\xD8\xD2\xD5\xE2",
            u"\u041F\u0440\u0438\u0432\u0435\u0442");
        add("iso_latin_arabic", E::iso_latin_arabic, "\xC7\xE4\xD9\xD1\xC8\xEA\xC9",
            u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629");
        add("iso_latin_greek", E::iso_latin_greek, "\xC5\xEB\xEB\xDC\xE4\xE1", u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1");
        add("iso_latin_hebrew", E::iso_latin_hebrew, "\xF9\xEC\xE5\xED", u"\u05E9\u05DC\u05D5\u05DD");
        add("iso_latin_5", E::iso_latin_5, "\xD0\xDD\xFE\xDC", u"\u011E\u0130\u015F\u00DC");
        add("iso_latin_6", E::iso_latin_6, "\xBF\xFE\xA3", u"\u014B\u00FE\u0122");
        add("iso_latin_thai", E::iso_latin_thai, "\xC0\xD2\xC9\xD2\xE4\xB7\xC2",
            u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22");
        add("iso_latin_7", E::iso_latin_7, "\xE0\xE8\xEB\xFE", u"\u0105\u010D\u0117\u017E");
        add("iso_latin_9", E::iso_latin_9, "\xA4\xBD\xA6", u"\u20AC\u0153\u0160");
        add("iso_latin_10", E::iso_latin_10, "\xAA\xBA\xDE\xFE\xC3\xE3", u"\u0218\u0219\u021A\u021B\u0102\u0103");
        add("dos_chinese_simplified", E::dos_chinese_simplified, "\xD6\xD0\x81\x40", u"\u4E2D\u4E02");
        add("dos_chinese_traditional", E::dos_chinese_traditional, "\xA4\xA4\xF9\xDD", u"\u4E2D\u2554");
        add("dos_latin_us", E::dos_latin_us, "\x82\xB0\xE1", u"\u00E9\u2591\u00DF");
        add("dos_japanese", E::dos_japanese, "\x93\xFA\x87\x40", u"\u65E5\u2460");
        add("dos_korean", E::dos_korean, "\xC7\xD1\x81\x41", u"\uD55C\uAC02");
        add("euc_chinese_simplified", E::euc_chinese_simplified, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587");
        // CNS 11643 plane 1 and, through the plane 2 shift, plane 2.
        add("euc_chinese_traditional", E::euc_chinese_traditional, "\xC4\xA1\x8E\xA2\xA1\xA1", u"\u4E00\u4E42");
        add("euc_japanese", E::euc_japanese, "\xC6\xFC\xCB\xDC\x8E\xB1", u"\u65E5\u672C\uFF71");
        add("euc_korean", E::euc_korean, "\xC7\xD1\xB1\xDB", u"\uD55C\uAE00");
        return list;
    }();
    return fixtures;
}

} // namespace

class EncodingsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyEncodingDecodesItsOwnScript_data()
    {
        QTest::addColumn<KLVEncoding>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        for (const ScriptFixture &fixture : scriptFixtures())
            QTest::newRow(fixture.name) << fixture.encoding << fixture.bytes << fixture.text;
    }

    void everyEncodingDecodesItsOwnScript()
    {
        QFETCH(KLVEncoding, encoding);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // decodeText and detectEncoding with the encoding chosen must give the same text for every
        // fixture.
        QCOMPARE(shown(decodeText(encoding, bytes)), quoted(text));
        // A chosen encoding decides alone.
        QCOMPARE(shown(KLVUtils::detectEncoding(bytes, encoding)), quoted(text));
    }

    void everyEncodingHasAScriptFixture()
    {
        QSet<KLVEncoding> covered;
        for (const ScriptFixture &fixture : scriptFixtures())
            covered.insert(fixture.encoding);
        // Fixtures can only name existing encodings, and allEncodings holds distinct cases, so
        // equal sizes mean each encoding has at least one fixture.
        QCOMPARE(covered.size(), allEncodings().size());
    }

    // Each row is truncated, has a bad trail byte, uses an unassigned code, or holds an escape out
    // of range; the decoder must reject it rather than substitute a character.
    void invalidBytesGiveNoText_data()
    {
        QTest::addColumn<KLVEncoding>("encoding");
        QTest::addColumn<QByteArray>("bytes");

        using E = KLVEncoding;
        const auto row = [](const char *name, KLVEncoding encoding, const QByteArray &bytes) {
            QTest::newRow(name) << encoding << bytes;
        };
        row("utf_8 stray continuation", E::utf_8, "a\x80");
        row("utf_8 encoded surrogate", E::utf_8, "\xED\xA0\x80");
        row("utf_8 truncated", E::utf_8, "\xE6\x97");
        row("utf_16 odd length", E::utf_16, QByteArray("\x00\x41\x00", 3));
        row("utf_16 lone surrogate", E::utf_16, QByteArray("\xD8\x00\x00\x41", 4));
        row("non_lossy_ascii eight-bit byte", E::non_lossy_ascii, "caf\xE9");
        row("non_lossy_ascii unknown escape", E::non_lossy_ascii, "a\\qb");
        row("non_lossy_ascii short escape", E::non_lossy_ascii, "\\u65");
        row("non_lossy_ascii bad hex", E::non_lossy_ascii, "\\u65g5");
        row("non_lossy_ascii octal above 0377", E::non_lossy_ascii, "\\400");
        row("non_lossy_ascii lone surrogate", E::non_lossy_ascii, "\\ud83d!");
        row("non_lossy_ascii trailing backslash", E::non_lossy_ascii, "a\\");
        row("gb18030 single 0x80", E::gb18030, "\x80");
        row("gb18030 truncated", E::gb18030, "\xD6\xD0\xCE");
        row("big5 truncated", E::big5, "\xA4\xA4\xA4");
        row("mac_chinese_simplified truncated", E::mac_chinese_simplified, "\xD6");
        row("mac_chinese_simplified bad trail", E::mac_chinese_simplified, "\xD6\x40");
        row("mac_chinese_simplified user-defined row", E::mac_chinese_simplified, "\xAA\xA1");
        row("mac_chinese_simplified outside GB 2312", E::mac_chinese_simplified, "\xA2\xA1");
        row("mac_chinese_traditional extension", E::mac_chinese_traditional, "\xC6\xA1");
        row("mac_chinese_traditional code page 950 euro", E::mac_chinese_traditional, "\xA3\xE1");
        row("mac_chinese_traditional truncated", E::mac_chinese_traditional, "\xA4");
        row("mac_japanese truncated", E::mac_japanese, "\x93");
        row("mac_japanese bad trail", E::mac_japanese, "\x93\x20");
        row("mac_korean 0xA0", E::mac_korean, "\xA0");
        row("mac_korean user-defined row", E::mac_korean, "\xC9\xA1");
        row("iso_latin_3 unassigned", E::iso_latin_3, "\xA5");
        row("iso_latin_arabic unassigned", E::iso_latin_arabic, "\xA1");
        row("iso_latin_greek unassigned", E::iso_latin_greek, "\xFF");
        row("iso_latin_hebrew unassigned", E::iso_latin_hebrew, "\xA1");
        row("iso_latin_thai unassigned", E::iso_latin_thai, "\xDB");
        row("dos_chinese_simplified truncated", E::dos_chinese_simplified, "\xD6");
        row("dos_chinese_traditional truncated", E::dos_chinese_traditional, "\xA4");
        row("dos_japanese 0x80", E::dos_japanese, "\x80");
        row("dos_korean truncated", E::dos_korean, "\xC7");
        row("euc_chinese_simplified truncated", E::euc_chinese_simplified, "\xD6");
        row("euc_chinese_traditional truncated", E::euc_chinese_traditional, "\x8E\xA2\xA1");
        row("euc_japanese truncated", E::euc_japanese, "\xC6");
        row("euc_korean bad trail", E::euc_korean, "\xC7\x41");
    }

    void invalidBytesGiveNoText()
    {
        QFETCH(KLVEncoding, encoding);
        QFETCH(QByteArray, bytes);
        QCOMPARE(shown(decodeText(encoding, bytes)), shown(std::nullopt));
        // A chosen encoding that fails gives no text from detection either; nothing else is tried.
        QCOMPARE(shown(KLVUtils::detectEncoding(bytes, encoding)), shown(std::nullopt));
    }

    // Sets that define every byte never fail, whatever the name holds.
    void fullSingleByteSetsDecodeEveryByte()
    {
        QByteArray everyByte;
        // Builds all 256 byte values in order, once each.
        for (int byte = 0; byte < 256; ++byte)
            everyByte.append(char(byte));
        const QList<KLVEncoding> fullSets
            = {KLVEncoding::mac_roman,     KLVEncoding::mac_arabic,           KLVEncoding::mac_greek,
               KLVEncoding::mac_cyrillic,  KLVEncoding::mac_central_european, KLVEncoding::mac_turkish,
               KLVEncoding::mac_icelandic, KLVEncoding::iso_latin_1,          KLVEncoding::iso_latin_2,
               KLVEncoding::iso_latin_4,   KLVEncoding::iso_latin_cyrillic,   KLVEncoding::iso_latin_5,
               KLVEncoding::iso_latin_6,   KLVEncoding::iso_latin_7,          KLVEncoding::iso_latin_9,
               KLVEncoding::iso_latin_10,  KLVEncoding::dos_latin_us};
        for (const KLVEncoding encoding : fullSets) {
            const std::optional<QString> text = decodeText(encoding, everyByte);
            // Each of these sets maps one byte to one character, so 256 bytes must give 256
            // characters; the message names the failing encoding by its raw value.
            QVERIFY2(text && text->size() == 256, qPrintable(rawValue(encoding)));
        }
        // Two Hebrew ligatures decode to a letter and its point.
        const std::optional<QString> hebrew = decodeText(KLVEncoding::mac_hebrew, everyByte);
        // Two characters more than the input.
        QVERIFY(hebrew && hebrew->size() == 258);
    }

    void japaneseIsDecodedAsJapanese()
    {
        // "日本語" in Shift_JIS would read as unrelated Chinese through GB 18030.
        const QByteArray bytes("\x93\xFA\x96\x7B\x8C\xEA");
        const QString japanese = QString::fromUtf16(u"\u65E5\u672C\u8A9E");
        QCOMPARE(shown(decodeText(KLVEncoding::mac_japanese, bytes)), quoted(japanese));
        QVERIFY(decodeText(KLVEncoding::gb18030, bytes) != std::optional(japanese));
        // The two encodings must not share one underlying decoder.
        QVERIFY(stringEncoding(KLVEncoding::mac_japanese) != stringEncoding(KLVEncoding::gb18030));
    }

    void sameLabelsDecodeDifferently()
    {
        // Labels are not unique, so code must identify encodings by the enum value; these pairs
        // share a label yet map the same byte to different characters.
        QCOMPARE(label(KLVEncoding::iso_latin_1), label(KLVEncoding::iso_latin_3));
        QCOMPARE(shown(decodeText(KLVEncoding::iso_latin_1, "\xA1")), quoted(QString::fromUtf16(u"\u00A1")));
        QCOMPARE(shown(decodeText(KLVEncoding::iso_latin_3, "\xA1")), quoted(QString::fromUtf16(u"\u0126")));
        QCOMPARE(label(KLVEncoding::iso_latin_2), label(KLVEncoding::iso_latin_4));
        QCOMPARE(shown(decodeText(KLVEncoding::iso_latin_2, "\xA2")), quoted(QString::fromUtf16(u"\u02D8")));
        QCOMPARE(shown(decodeText(KLVEncoding::iso_latin_4, "\xA2")), quoted(QString::fromUtf16(u"\u0138")));
        // Labels are shown as they stand.
        QCOMPARE(label(KLVEncoding::mac_arabic), QStringLiteral("Arbic (MacOS)"));
        QCOMPARE(label(KLVEncoding::iso_latin_9), QStringLiteral("Lester (ISO Latin)"));
        QCOMPARE(label(KLVEncoding::big5), QStringLiteral("BIG5"));
    }

    void rawValuesNameTheirCases()
    {
        // Raw values match exactly: no case folding, no aliases, no trimming, and an empty string
        // is rejected.
        QCOMPARE(encodingFromRaw(QStringLiteral("mac_japanese")), std::optional(KLVEncoding::mac_japanese));
        QCOMPARE(encodingFromRaw(QStringLiteral("euc_korean")), std::optional(KLVEncoding::euc_korean));
        for (const char *text : {"Mac_Japanese", "utf8", "UTF-8", "", " utf_8"})
            QCOMPARE(encodingFromRaw(QString::fromLatin1(text)), std::nullopt);

        QSet<KLVEncoding> cases;
        for (const KLVEncoding encoding : allEncodings()) {
            // Every encoding survives a round trip through its raw value.
            QCOMPARE(encodingFromRaw(rawValue(encoding)), std::optional(encoding));
            cases.insert(encoding);
        }
        // Fixes the number of cases at 40 and pins the order of allEncodings at both ends.
        QCOMPARE(cases.size(), 40);
        QCOMPARE(rawValue(allEncodings().first()), QStringLiteral("utf_8"));
        QCOMPARE(rawValue(allEncodings().last()), QStringLiteral("euc_korean"));
    }

    void serialisedAsTheRawValue()
    {
        QByteArray stored;
        {
            QDataStream out(&stored, QIODevice::WriteOnly);
            // An encoding is written as its raw-value string, so the same bytes read back as a
            // QString give the name.
            out << KLVEncoding::mac_chinese_traditional;
        }
        QDataStream asText(stored);
        QString raw;
        asText >> raw;
        QCOMPARE(raw, QStringLiteral("mac_chinese_traditional"));

        QDataStream in(stored);
        KLVEncoding encoding = KLVEncoding::utf_8;
        in >> encoding;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(encoding, KLVEncoding::mac_chinese_traditional);

        QByteArray corrupt;
        {
            QDataStream out(&corrupt, QIODevice::WriteOnly);
            out << QStringLiteral("mac_klingon");
        }
        QDataStream bad(corrupt);
        // An unknown name sets ReadCorruptData and leaves the target unchanged, so the preset
        // value must survive.
        encoding = KLVEncoding::utf_8;
        bad >> encoding;
        QCOMPARE(bad.status(), QDataStream::ReadCorruptData);
        QCOMPARE(encoding, KLVEncoding::utf_8);
    }

    // Without a chosen encoding, detection tries candidates in order. Empty input gives an empty
    // string rather than no text, and bytes valid in no candidate give no text.
    void detectionWithoutAnEncoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QString>>("text");

        QTest::newRow("plain ASCII") << QByteArray("readme.txt") << std::optional(QStringLiteral("readme.txt"));
        QTest::newRow("empty") << QByteArray() << std::optional(QString());
        // Valid in both: UTF-8 is tried first (GB 18030 would give U+8305).
        QTest::newRow("UTF-8 before GB 18030")
            << QByteArray("caf\xC3\xA9") << std::optional(QString::fromUtf16(u"caf\u00E9"));
        QTest::newRow("Chinese from a Windows archiver")
            << QByteArray("\xD6\xD0\xCE\xC4.txt") << std::optional(QString::fromUtf16(u"\u4E2D\u6587.txt"));
        QTest::newRow("neither") << QByteArray("\xFF\xFE\xFD") << std::optional<QString>();
        QTest::newRow("Russian in KOI8-R")
            << QByteArray("\xF0\xF2\xE9\xF7\xE5\xF4.txt") << std::optional(QStringLiteral("ПРИВЕТ.txt"));
    }

    // Each row encodes the names with a codec, expects detectCharset over all of them together to
    // name a charset (or none), and then expects decodeName to return every original name.
    void namesAreJudgedTogether_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<std::optional<QByteArray>>("charset");
        QTest::addColumn<bool>("oemMaker"); // written by DOS or Windows without the UTF-8 flag
        const auto none = std::optional<QByteArray>();
        QTest::newRow("all UTF-8") << "UTF-8" << QStringList {"報告.txt", "readme"} << none << false;
        QTest::newRow("Shift_JIS") << "Shift_JIS" << QStringList {"日本語のファイル.txt", "表計算/ソフト.xls"}
                                   << std::optional<QByteArray>("Shift_JIS") << false;
        QTest::newRow("GBK") << "GBK" << QStringList {"测试文档/报告.doc", "中文文件.txt", "图片/照片.jpg"}
                             << std::optional<QByteArray>("GB18030") << false;
        QTest::newRow("DOS Cyrillic") << "IBM866" << QStringList {"Привет.txt"} << std::optional<QByteArray>("ibm-866")
                                      << false;
        // Too little to judge: the fallback reads it as GB 18030.
        QTest::newRow("one short Chinese name") << "GBK" << QStringList {"中文.txt"} << none << false;
        // A DOS or Windows maker's names are in its OEM code page: Western,
        // Central European or Cyrillic DOS, or a Far East page that reads
        // the names as more letters; never a Windows page.
        const QStringList german {"Präsentation_Übersicht.pdf", "Müller/Größe und Maße.txt", "Bücher/Überblick.doc"};
        QTest::newRow("German from DOS") << "IBM850" << german << std::optional<QByteArray>("ibm-850") << true;
        QTest::newRow("Western DOS letters only code page 850 has")
            << "IBM850" << QStringList {"ÀÉÍÓÚ Ãngela São Tomé.txt", "Ôtez Ê.txt"}
            << std::optional<QByteArray>("ibm-850") << true;
        QTest::newRow("Czech from DOS") << "IBM852"
                                        << QStringList {"Příliš žluťoučký kůň.txt", "úpěl ďábelské ódy/Řeka.doc"}
                                        << std::optional<QByteArray>("ibm-852") << true;
        QTest::newRow("Russian from DOS") << "IBM866" << QStringList {"Документы/Отчёт за январь.txt", "Привет мир.txt"}
                                          << std::optional<QByteArray>("ibm-866") << true;
        QTest::newRow("one Western name from DOS")
            << "IBM850" << QStringList {"Øl.txt"} << std::optional<QByteArray>("ibm-850") << true;
        QTest::newRow("one Cyrillic name from DOS")
            << "IBM866" << QStringList {"Счёт.pdf"} << std::optional<QByteArray>("ibm-866") << true;
        QTest::newRow("GBK from Windows") << "GBK" << QStringList {"测试文档/报告.doc", "中文文件.txt", "图片/照片.jpg"}
                                          << std::optional<QByteArray>("GB18030") << true;
        QTest::newRow("two Chinese names from Windows")
            << "GBK" << QStringList {"测试文档/报告.doc", "中文文件.txt"} << std::optional<QByteArray>("GB18030") << true;
        QTest::newRow("Japanese from Windows with a one-sign name")
            << "Shift_JIS" << QStringList {"表計算/ソフト.txt", "日本語のファイル.txt", "表.txt"}
            << std::optional<QByteArray>("Shift_JIS") << true;
    }

    void namesAreJudgedTogether()
    {
        QFETCH(QString, codec);
        QFETCH(QStringList, names);
        QFETCH(std::optional<QByteArray>, charset);
        QFETCH(bool, oemMaker);
        // The codec name selects a Qt encoder; hasError below confirms that the names can be
        // written in it, otherwise the row would prove nothing.
        QStringEncoder encoder(codec.toLatin1().constData());
        QList<QByteArray> encoded;
        for (const QString &name : names)
            encoded << encoder.encode(name);
        QVERIFY(!encoder.hasError());
        // The views point into encoded, which must outlive them.
        const QList<QByteArrayView> views(encoded.cbegin(), encoded.cend());
        // The oemMaker flag narrows which code pages are considered, as the comment on the rows
        // explains.
        QCOMPARE(KLVUtils::detectCharset(views, oemMaker), charset);
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(shown(KLVUtils::decodeName(encoded.at(i), std::nullopt, charset)), quoted(names.at(i)));
    }

    void detectionWithoutAnEncoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QString>, text);
        QCOMPARE(shown(KLVUtils::detectEncoding(bytes, std::nullopt)), shown(text));
    }

    void aChosenEncodingTakesPrecedenceOverUtf8()
    {
        const QByteArray utf8("caf\xC3\xA9 \xE6\x97\xA5");
        // Valid UTF-8 is still read in the chosen one-byte set, so each UTF-8 byte becomes its own
        // character.
        QCOMPARE(shown(KLVUtils::detectEncoding(utf8, KLVEncoding::iso_latin_1)),
                 quoted(QString::fromUtf16(u"caf\u00C3\u00A9 \u00E6\u0097\u00A5")));
        // Not valid in the chosen encoding: no text, and no fallback to UTF-8.
        QCOMPARE(shown(KLVUtils::detectEncoding(utf8, KLVEncoding::euc_korean)), shown(std::nullopt));
    }

    // The text of a file: its byte-order mark, else UTF-8, else the
    // detector, with the locale's character set breaking ties.
    void textContentIsDecodedByWhatItHolds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<std::optional<QString>>("text");
        const QString french = QStringLiteral("La crème brûlée du maître, déjà vue.\n");
        const QString japanese = QStringLiteral("テスト文書です。\n");
        // WriteBom makes each encoder begin its output with a byte-order mark, which
        // decodeTextContent must find first.
        QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        QStringEncoder utf16be(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom);
        QStringEncoder utf32(QStringEncoder::Utf32LE, QStringEncoder::Flag::WriteBom);
        QStringEncoder shiftJis("Shift_JIS");
        const QByteArray sjis = shiftJis.encode(japanese);
        // Pins the sample at 17 bytes, the short length the row name relies on.
        QCOMPARE(sjis.size(), 17);
        QTest::newRow("UTF-16 LE, marked")
            << QByteArray(utf16.encode(french)) << QByteArray("C") << std::optional(french);
        QTest::newRow("UTF-16 BE, marked")
            << QByteArray(utf16be.encode(japanese)) << QByteArray("C") << std::optional(japanese);
        QTest::newRow("UTF-32 LE, marked")
            << QByteArray(utf32.encode(french)) << QByteArray("C") << std::optional(french);
        QTest::newRow("UTF-8, marked") << QByteArray("\xEF\xBB\xBF"
                                                     "caf\xC3\xA9")
                                       << QByteArray("ja_JP.UTF-8") << std::optional(QStringLiteral("café"));
        QTest::newRow("UTF-8") << french.toUtf8() << QByteArray("ja_JP.UTF-8") << std::optional(french);
        // The locale in some rows (Japanese) differs from the text's language, so the content, not
        // only the locale, must steer the result.
        QTest::newRow("Latin-1 French") << french.toLatin1() << QByteArray("fr_FR.UTF-8") << std::optional(french);
        QTest::newRow("Latin-1 French, two words") << QString("crème brûlée\n").toLatin1() << QByteArray("C")
                                                   << std::optional(QStringLiteral("crème brûlée\n"));
        QTest::newRow("Latin-1 French, Japanese locale")
            << french.toLatin1() << QByteArray("ja_JP.UTF-8") << std::optional(french);
        QTest::newRow("17 bytes of Shift_JIS, Japanese locale")
            << sjis << QByteArray("ja_JP.UTF-8") << std::optional(japanese);
        QTest::newRow("Shift_JIS named by the locale") << sjis << QByteArray("ja_JP.SJIS") << std::optional(japanese);
        QTest::newRow("Windows Cyrillic")
            << QByteArray(
                   QStringEncoder("windows-1251").encode(QStringLiteral("Привет, как дела? Это тестовый файл.\n")))
            << QByteArray("C") << std::optional(QStringLiteral("Привет, как дела? Это тестовый файл.\n"));
        // A marked input whose length does not fit the mark gives no text; no fallback from the
        // locale's set replaces it.
        QTest::newRow("a broken mark") << QByteArray("\xFF\xFE\x41") << QByteArray("C") << std::optional<QString>();
    }

    void textContentIsDecodedByWhatItHolds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, locale);
        QFETCH(std::optional<QString>, text);
        // The charset comes from the given locale string, not the process locale, so each row is
        // independent of the machine running it.
        QCOMPARE(shown(KLVUtils::decodeTextContent(bytes, KLVUtils::textCharsetOfLocale(locale))), shown(text));
    }

    // C and C.UTF-8 give the Western Windows set; a UTF-8 codeset is replaced by the region's
    // older set; a named non-UTF-8 codeset is kept as given; @euro picks ISO-8859-15; other
    // modifiers are ignored.
    void theLocaleNamesItsTextCharset_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("C") << QByteArray("C") << QByteArray("windows-1252");
        QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << QByteArray("windows-1252");
        QTest::newRow("Japanese, UTF-8") << QByteArray("ja_JP.UTF-8") << QByteArray("Shift_JIS");
        QTest::newRow("Japanese, EUC") << QByteArray("ja_JP.eucJP") << QByteArray("eucJP");
        QTest::newRow("Taiwan") << QByteArray("zh_TW.UTF-8") << QByteArray("Big5");
        QTest::newRow("China") << QByteArray("zh_CN.utf8") << QByteArray("GB18030");
        QTest::newRow("Polish with a modifier") << QByteArray("pl_PL.UTF-8@latin") << QByteArray("windows-1250");
        QTest::newRow("euro") << QByteArray("fr_FR@euro") << QByteArray("ISO-8859-15");
        QTest::newRow("French, Latin-1") << QByteArray("fr_FR.ISO-8859-1") << QByteArray("ISO-8859-1");
    }

    void theLocaleNamesItsTextCharset()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, charset);
        QCOMPARE(KLVUtils::textCharsetOfLocale(locale), charset);
    }

    void archiveTypesAreKnownByLowerCasedExtension()
    {
        const KLVFileTypeManager &types = KLVFileTypeManager::shared();
        // Fixes the sizes and ends of both lists, so adding or reordering a type must update this
        // test.
        QCOMPARE(types.extensions().size(), 30);
        QCOMPARE(types.utis().size(), 23);
        QCOMPARE(types.extensions().first(), QStringLiteral("zip"));
        QCOMPARE(types.extensions().last(), QStringLiteral("z01"));
        QCOMPARE(types.utis().first(), QStringLiteral("public.zip-archive"));
        QCOMPARE(types.utis().last(), QStringLiteral("com.microsoft.windows-executable"));
        // Every stored extension is lower-case, which lets lookups lower-case only the query.
        for (const QString &extension : types.extensions())
            QCOMPARE(extension, extension.toLower());

        // Only the last suffix counts, in any letter case, so .R00 and .ZIP match while .r02 does
        // not.
        QVERIFY(types.extensions().contains(lowercasedExtension(QStringLiteral("Backup.part.R00"))));
        QVERIFY(types.extensions().contains(lowercasedExtension(QStringLiteral("PHOTOS.ZIP"))));
        QVERIFY(!types.extensions().contains(lowercasedExtension(QStringLiteral("Backup.part.r02"))));
    }
};

QTEST_GUILESS_MAIN(EncodingsTest)
#include "EncodingsTest.moc"
