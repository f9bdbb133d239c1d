/*
 * Tests the shared helpers for size text, decimal text, calendar days, free file names,
 * identifiers, MD5 text and item sizes. Fixtures live in the anonymous namespace: FrenchUnits
 * answers two unit texts, makeItems creates files, folders and dangling links from a short
 * notation, and TimeZoneScope swaps TZ for one test. The formatFileSize rows set the default
 * locale and the KB base through KLVConf before each call, and cleanup resets the default locale
 * to C so no locale leaks into the next test.
 */
#include "SizesAndNames.h"
#include "KLVConf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <ctime>

namespace {

// Answers a few keys in French so the lookup can be seen.
class FrenchUnits : public QTranslator
{
public:
    // Claims to hold translations; with no file loaded, the base class would report itself empty.
    bool isEmpty() const override { return false; }
    // Only the KLVUtils context is answered; every other lookup gets a null string and falls back
    // to the English text.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null result lets the lookup fall through to the next translator or to the source text.
        if (QLatin1String(context) != QLatin1String("KLVUtils"))
            return {};
        if (QLatin1String(sourceText) == QLatin1String("%1 KB"))
            return QStringLiteral("%1 Ko");
        if (QLatin1String(sourceText) == QLatin1String("0 bytes"))
            return QStringLiteral("0 octet");
        return {};
    }
};

// Makes the listed items below root: a trailing "/" makes a folder, a leading
// "@" a link to a missing target, anything else an empty file.
void makeItems(const QString &root, const QStringList &items)
{
    for (const QString &item : items) {
        if (item.startsWith(u'@')) {
            // The link points at missing-target, which is never created, so it dangles; mid(1)
            // drops the "@".
            QVERIFY(QFile::link(root + QStringLiteral("/missing-target"), root + u'/' + item.mid(1)));
        } else if (item.endsWith(u'/')) {
            // mkpath also creates any missing parent folders.
            QVERIFY(QDir().mkpath(root + u'/' + item));
        } else {
            QFile file(root + u'/' + item);
            // A QVERIFY failure here returns only from this helper, but the failure is still
            // recorded against the calling test.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
}

// Switches the process's local time zone for one test.
class TimeZoneScope
{
public:
    // Keeps the old value and whether TZ was set at all, so the destructor can tell an empty TZ
    // from an unset one; tzset makes the C library reread TZ.
    explicit TimeZoneScope(const QByteArray &zone)
        : m_saved(qgetenv("TZ"))
        , m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneScope()
    {
        // Restores the earlier state and calls tzset again so later tests see the original zone.
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

} // namespace

class SizesAndNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // unit is the KB base, 1000 or 1024. KB shows no decimals, MB one, GB and TB two: 1500000000
    // bytes over 1000 cubed is 1.5, shown as 1.50 GB. The 999999 row gives 999.999 KB, which
    // rounds to 1000 KB and stays in KB rather than moving to 1.0 MB.
    void formatFileSize_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("unit");
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("expected");

        const QString en = QStringLiteral("en_US");
        QTest::newRow("1000: zero") << en << 1000LL << 0ULL << "0 bytes";
        QTest::newRow("1000: one") << en << 1000LL << 1ULL << "1 byte";
        QTest::newRow("1000: 999") << en << 1000LL << 999ULL << "999 bytes";
        QTest::newRow("1000: 1000") << en << 1000LL << 1000ULL << "1 KB";
        QTest::newRow("1000: 999999 rounds up") << en << 1000LL << 999999ULL << "1000 KB";
        QTest::newRow("1000: 1000000") << en << 1000LL << 1000000ULL << "1.0 MB";
        QTest::newRow("1000: 1500000000") << en << 1000LL << 1500000000ULL << "1.50 GB";
        // Half-way amounts round to the even digit, as printf rounds them.
        QTest::newRow("1000: 2.5 KB to even") << en << 1000LL << 2500ULL << "2 KB";
        QTest::newRow("1000: 3.5 KB to even") << en << 1000LL << 3500ULL << "4 KB";
        // 1250000 bytes is 1.25 MB; with one decimal the tie goes to the even digit, giving 1.2,
        // while 1.75 gives 1.8.
        QTest::newRow("1000: 1.25 MB to even") << en << 1000LL << 1250000ULL << "1.2 MB";
        QTest::newRow("1000: 1.75 MB to even") << en << 1000LL << 1750000ULL << "1.8 MB";
        QTest::newRow("1000: 1.125 GB to even") << en << 1000LL << 1125000000ULL << "1.12 GB";
        // 2560 over 1024 is 2.5, which rounds to 2; with base 1024 the label is still KB.
        QTest::newRow("1024: 2.5 KiB to even") << en << 1024LL << 2560ULL << "2 KB";
        QTest::newRow("1000: 2.5 TB") << en << 1000LL << 2500000000000ULL << "2.50 TB";
        // TB is the largest unit: 5000000000000000 over 1000 to the fourth is 5000, shown with two
        // decimals.
        QTest::newRow("1000: thousands of TB") << en << 1000LL << 5000000000000000ULL << "5000.00 TB";
        // The unknownFileSize marker prints as "--" under either base.
        QTest::newRow("1000: unknown") << en << 1000LL << unknownFileSize << "--";
        // Byte counts use the locale's grouping, but 1048575 over 1024 gives 1023.999 KB, which
        // rounds to 1024 and is not grouped.
        QTest::newRow("1024: 1023 grouped") << en << 1024LL << 1023ULL << "1,023 bytes";
        QTest::newRow("1024: 1024") << en << 1024LL << 1024ULL << "1 KB";
        QTest::newRow("1024: 1023.999 KB, not grouped") << en << 1024LL << 1048575ULL << "1024 KB";
        QTest::newRow("1024: 1048576") << en << 1024LL << 1048576ULL << "1.0 MB";
        QTest::newRow("1024: 1.5 GiB") << en << 1024LL << 1610612736ULL << "1.50 GB";
        QTest::newRow("1024: unknown") << en << 1024LL << unknownFileSize << "--";
        // German groups with "." and uses "," for decimals, while the unit text stays the same.
        QTest::newRow("German bytes") << "de_DE" << 1024LL << 1023ULL << "1.023 bytes";
        QTest::newRow("German decimals") << "de_DE" << 1000LL << 1500000000ULL << "1,50 GB";
        // The same 1.50 GB amount must come out in the locale's own digits and decimal sign.
        QTest::newRow("Arabic digits") << "ar_EG" << 1000LL << 1500000000ULL << "\u0661\u066B\u0665\u0660 GB";
        QTest::newRow("German half-way") << "de_DE" << 1000LL << 1250000ULL << "1,2 MB";
    }

    void formatFileSize()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, unit);
        QFETCH(quint64, bytes);
        QFETCH(QString, expected);

        QLocale::setDefault(QLocale(locale));
        // The base is set through the persisted setting, so formatFileSize must read it on every
        // call.
        KLVConf::settings_file_size_1k.setValue(unit);
        QCOMPARE(::formatFileSize(bytes), expected);
    }

    void unitTextsAreTranslatedByTheirEnglishText()
    {
        FrenchUnits french;
        QVERIFY(QCoreApplication::installTranslator(&french));
        KLVConf::settings_file_size_1k.setValue(1000);
        // The lookup key is the English text in context KLVUtils: KB and zero have French entries,
        // MB has none and stays English.
        const QString kilobytes = ::formatFileSize(2000);
        const QString zero = ::formatFileSize(0);
        const QString megabytes = ::formatFileSize(2000000);
        // Removed before any QCOMPARE, since a failed compare returns early and would leave a
        // translator installed that points at a destroyed local.
        QCoreApplication::removeTranslator(&french);

        QCOMPARE(kilobytes, QStringLiteral("2 Ko"));
        QCOMPARE(zero, QStringLiteral("0 octet"));
        QCOMPARE(megabytes, QStringLiteral("2.0 MB"));
    }

    void shortestDecimalAlwaysShowsAFraction()
    {
        // A whole number still gets ".0"; very large values switch to exponent form, and infinity
        // prints as "inf".
        QCOMPARE(shortestDecimal(412), QStringLiteral("412.0"));
        QCOMPARE(shortestDecimal(180.5), QStringLiteral("180.5"));
        QCOMPARE(shortestDecimal(0.1), QStringLiteral("0.1"));
        QCOMPARE(shortestDecimal(1e20), QStringLiteral("1e+20"));
        QCOMPARE(shortestDecimal(std::numeric_limits<double>::infinity()), QStringLiteral("inf"));
    }

    void isSameDayComparesCalendarDays()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Compared with today's local date: the UTC form of the same moment still counts, while a
        // day, month or year away does not, nor does an invalid QDateTime.
        QVERIFY(isSameDay(now));
        QVERIFY(isSameDay(startOfDay(now)));
        QVERIFY(isSameDay(now.toUTC()));
        QVERIFY(!isSameDay(now.addDays(-1)));
        QVERIFY(!isSameDay(now.addDays(1)));
        QVERIFY(!isSameDay(now.addYears(-1)));
        QVERIFY(!isSameDay(now.addMonths(1)));
        QVERIFY(!isSameDay(QDateTime()));
    }

    void startOfDayIsLocalMidnight()
    {
        const QDateTime afternoon(QDate(2021, 3, 14), QTime(15, 30, 45, 250));
        // The date is kept and the time becomes local midnight; applying it twice changes nothing,
        // and an invalid input stays invalid.
        QCOMPARE(startOfDay(afternoon), QDateTime(QDate(2021, 3, 14), QTime(0, 0)));
        QCOMPARE(startOfDay(startOfDay(afternoon)), startOfDay(afternoon));
        QVERIFY(!startOfDay(QDateTime()).isValid());
    }

    void startOfDayTakesTheFirstMomentWhenMidnightIsSkipped()
    {
        // Clocks went from 00:00 straight to 01:00 there that day.
        TimeZoneScope zone("America/Sao_Paulo");
        const QDateTime noon(QDate(2018, 11, 4), QTime(12, 0));
        // The first moment of that day is 01:00 local, which the next line shows is 03:00 UTC.
        QCOMPARE(startOfDay(noon), QDateTime(QDate(2018, 11, 4), QTime(1, 0)));
        QCOMPARE(startOfDay(noon).toUTC(), QDateTime(QDate(2018, 11, 4), QTime(3, 0), Qt::UTC));
    }

    // existing items are created first with makeItems' notation. A trailing number goes on
    // counting past taken names, 0 is not taken as a number, only the last extension is split off,
    // and folders take the number at the end unless the name ends in exactly ".app". A dot in a
    // parent folder is not an extension, and dangling links count as taken even though their
    // targets are missing.
    void uniquePath_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        QTest::newRow("free") << QStringList() << "report.zip"
                              << "report.zip";
        QTest::newRow("taken") << QStringList {"report.zip"} << "report.zip"
                               << "report 2.zip";
        QTest::newRow("2 taken too") << QStringList {"report.zip", "report 2.zip"} << "report.zip"
                                     << "report 3.zip";
        QTest::newRow("numbered continues") << QStringList {"report 4.zip"} << "report 4.zip"
                                            << "report 5.zip";
        QTest::newRow("numbered skips taken") << QStringList {"report 4.zip", "report 5.zip"} << "report 4.zip"
                                              << "report 6.zip";
        QTest::newRow("0 is no number") << QStringList {"take 0.txt"} << "take 0.txt"
                                        << "take 0 2.txt";
        QTest::newRow("only the last extension") << QStringList {"archive.tar.gz"} << "archive.tar.gz"
                                                 << "archive.tar 2.gz";
        QTest::newRow("file without extension") << QStringList {"notes"} << "notes"
                                                << "notes 2";
        QTest::newRow("folder") << QStringList {"Photos/"} << "Photos"
                                << "Photos 2";
        QTest::newRow("numbered folder") << QStringList {"Photos 2/"} << "Photos 2"
                                         << "Photos 3";
        QTest::newRow("package folder") << QStringList {"Tool.app/"} << "Tool.app"
                                        << "Tool 2.app";
        QTest::newRow("package test is exact") << QStringList {"Tool.APP/"} << "Tool.APP"
                                               << "Tool.APP 2";
        QTest::newRow("folder with a dot") << QStringList {"Photos.2021/"} << "Photos.2021"
                                           << "Photos.2021 2";
        QTest::newRow("dot in a parent folder") << QStringList {"b.c/", "b.c/file"} << "b.c/file"
                                                << "b.c/file 2";
        QTest::newRow("dangling link") << QStringList {"@report.zip"} << "report.zip"
                                       << "report 2.zip";
        QTest::newRow("dangling numbered link") << QStringList {"report.zip", "@report 2.zip"} << "report.zip"
                                                << "report 3.zip";
    }

    void uniquePath()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        makeItems(dir.path(), existing);
        // uniquePath is given and returns absolute paths.
        QCOMPARE(KLVUtils::uniquePath(dir.filePath(path)), dir.filePath(expected));
    }

    void numberedPathCountsUpFromTheGivenNumber()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        makeItems(dir.path(), {"Take 7.wav", "Take 8.wav"});
        // Counting starts at the given number itself: 7 and 8 are taken as .wav, so 9. With no
        // extension, "Take 7" is free and 7 is used as is.
        QCOMPARE(numberedPath(dir.filePath("Take"), ".wav", 7), dir.filePath("Take 9.wav"));
        QCOMPARE(numberedPath(dir.filePath("Take"), QString(), 7), dir.filePath("Take 7"));
    }

    void uniqueIDsAreFreshHexWithoutHyphens()
    {
        // 32 uppercase hex digits with no hyphens; two calls must differ.
        static const QRegularExpression form(QStringLiteral("^[0-9A-F]{32}$"));
        const QString first = KLVUtils::uniqueID();
        const QString second = KLVUtils::uniqueID();
        QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
        QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
        QVERIFY(first != second);
    }

    void md5Hex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // Digests are lowercase hex of the text's UTF-8 bytes; the last row has non-ASCII
        // characters, so the encoding decides the result.
        QTest::newRow("empty") << ""
                               << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("abc") << "abc"
                             << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("message digest") << "message digest"
                                        << "f96b697d7cb7938d525a2f31aaf161d0";
        QTest::newRow("UTF-8 bytes") << QStringLiteral("Pelkor – ü.zip") << "2ea684faa57587647154feb9f005ba56";
    }

    void md5Hex()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(::md5Hex(text), digest);
    }

    void fileSizeReadsTheItemItself()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("data.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(5000, 'x')), 5000);
        file.close();
        makeItems(dir.path(), {"empty.txt"});
        // The target is the relative text data.bin, eight characters long, so the link's own size
        // differs from the 5000-byte file.
        QVERIFY(QFile::link(QStringLiteral("data.bin"), dir.filePath("link")));

        QCOMPARE(KLVUtils::fileSize(dir.filePath("data.bin")), std::optional<quint64>(5000));
        // An empty file gives 0, which is distinct from nullopt; only a missing item or an empty
        // path gives nullopt.
        QCOMPARE(KLVUtils::fileSize(dir.filePath("empty.txt")), std::optional<quint64>(0));
        // A link's own size is the length of its target text.
        QCOMPARE(KLVUtils::fileSize(dir.filePath("link")), std::optional<quint64>(8));
        QCOMPARE(KLVUtils::fileSize(dir.filePath("missing")), std::nullopt);
        QCOMPARE(KLVUtils::fileSize(QString()), std::nullopt);
    }
};

// Only a QCoreApplication is made, which is enough for translators, locales and files.
QTEST_GUILESS_MAIN(SizesAndNamesTest)
#include "SizesAndNamesTest.moc"
