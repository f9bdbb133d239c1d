/*
 * Tests the volume list, the per-volume facts and the date labels of the data center. The shared
 * center takes its volumes from a source function that a test may replace and cleanup clears
 * again; notifyVolumesChanged makes it read that source anew. QtTest runs the slots in declaration
 * order, so the first sees the center before start, and a later one calls start, then mounts a
 * tmpfs to watch the mount watcher add and drop it. The date tests measure text widths and pick
 * the most detailed label style that fits.
 */
#include "KLVDataCenter.h"

#include <QFont>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>

namespace {

KLVVolume volumeAt(const QString &root)
{
    // A volume at root with an empty report, so every fact but the root and the name takes its
    // default.
    return KLVVolume(root, {});
}

QStringList rootsOf(const QList<KLVVolume> &volumes)
{
    QStringList roots;
    for (const KLVVolume &volume : volumes)
        roots.append(volume.root());
    return roots;
}

} // namespace

class KLVDataCenterTest : public QObject
{
    Q_OBJECT

private slots:
    // Clears any source a test installed, so the next test does not inherit it.
    void cleanup() { KLVDataCenter::shared().setVolumeSource({}); }

    // Runs first: nothing is listed or measured before start.
    void emptyAndUnmeasuredBeforeStart()
    {
        // Before start, no volumes are listed and each of the three date styles has width 0:
        // medium date with short time, short date with short time, and short date alone.
        QVERIFY(KLVDataCenter::shared().fileVolumes().isEmpty());
        const QList<KLVDateLabelStyle> expected {
            {DateFormatStyle::mediumStyle, DateFormatStyle::shortStyle, 0},
            {DateFormatStyle::shortStyle, DateFormatStyle::shortStyle, 0},
            {DateFormatStyle::shortStyle, DateFormatStyle::none, 0},
        };
        QCOMPARE(KLVDataCenter::shared().dateStyles(), expected);
    }

    // The source returns roots in any order. The expected list puts a nested root before the one
    // holding it, so .../Projects/Disk precedes /Volumes/Data, and / comes last; the two /mnt
    // roots, equal in length, keep the source's order.
    void volumesAreOrderedInnermostFirst()
    {
        KLVDataCenter::shared().setVolumeSource([] {
            return QList<KLVVolume> {volumeAt("/"), volumeAt("/mnt/b"), volumeAt("/Volumes/Data"), volumeAt("/mnt/a"),
                                     volumeAt("/Volumes/Data/Projects/Disk")};
        });
        // The list is read from the source on this notification.
        KLVDataCenter::shared().notifyVolumesChanged();
        QCOMPARE(rootsOf(KLVDataCenter::shared().fileVolumes()),
                 QStringList({"/Volumes/Data/Projects/Disk", "/Volumes/Data", "/mnt/b", "/mnt/a", "/"}));

        // A new list replaces the old one as a whole.
        KLVDataCenter::shared().setVolumeSource([] { return QList<KLVVolume> {volumeAt("/")}; });
        KLVDataCenter::shared().notifyVolumesChanged();
        QCOMPARE(rootsOf(KLVDataCenter::shared().fileVolumes()), QStringList({"/"}));
    }

    // With an empty report, the name is the root's last component, the volume counts as local, the
    // listed flags are false, the sizes are 0 and there is no uuid. A reported name replaces the
    // derived one, and a localized name takes precedence over both.
    void unreportedFactsTakeTheirDefaults()
    {
        const KLVVolume bare("/media/USB Stick", {});
        QCOMPARE(bare.name(), "USB Stick");
        QCOMPARE(bare.uuid(), std::nullopt);
        QVERIFY(bare.isLocal());
        QVERIFY(!bare.caseSensitive() && !bare.isReadOnly() && !bare.isRemovable() && !bare.isEjectable());
        QVERIFY(!bare.isInternal() && !bare.supportsHardLinks() && !bare.supportsJournaling());
        QCOMPARE(bare.totalSize(), 0);
        QCOMPARE(bare.availableSize(), 0);

        KLVVolume::Report report;
        report.name = "LABEL";
        QCOMPARE(KLVVolume("/media/x", report).name(), "LABEL");
        report.localizedName = "Label";
        report.isLocal = false;
        const KLVVolume named("/media/x", report);
        QCOMPARE(named.name(), "Label");
        QVERIFY(!named.isLocal());
    }

    // fileSystemReport turns a mount's type and options into facts: ntfs3 is case-sensitive unless
    // mounted with nocase; vfat, exfat and msdos are case-insensitive and have no links; cifs and
    // smb3 are neither local nor case-sensitive; and nfs4 is remote yet case-sensitive. Hard and
    // symbolic link support match in every row.
    void fileSystemTypeDecidesTheCaseRule_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("links");
        QTest::newRow("ext4") << "ext4" << QStringList {"rw", "relatime"} << true << true << true;
        QTest::newRow("tmpfs") << "tmpfs" << QStringList {} << true << true << true;
        QTest::newRow("vfat") << "vfat" << QStringList {} << false << true << false;
        QTest::newRow("exfat") << "exfat" << QStringList {} << false << true << false;
        QTest::newRow("msdos") << "msdos" << QStringList {} << false << true << false;
        QTest::newRow("ntfs3") << "ntfs3" << QStringList {"rw"} << true << true << true;
        QTest::newRow("ntfs3 nocase") << "ntfs3" << QStringList {"rw", "nocase"} << false << true << true;
        QTest::newRow("hfsplus") << "hfsplus" << QStringList {} << false << true << true;
        QTest::newRow("cifs") << "cifs" << QStringList {} << false << false << true;
        QTest::newRow("smb3") << "smb3" << QStringList {} << false << false << true;
        QTest::newRow("nfs4") << "nfs4" << QStringList {} << true << false << true;
    }
    void fileSystemTypeDecidesTheCaseRule()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, options);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, local);
        QFETCH(bool, links);
        const KLVVolume volume("/v", KLVDataCenter::fileSystemReport(type, options));
        QCOMPARE(volume.caseSensitive(), caseSensitive);
        QCOMPARE(volume.isLocal(), local);
        QCOMPARE(volume.supportsHardLinks(), links);
        QCOMPARE(volume.supportsSymbolicLinks(), links);
    }

    // Reads the real mount table, so the only fixed facts are that / is present and every root is
    // absolute.
    void systemVolumesIncludeTheRoot()
    {
        const QList<KLVVolume> volumes = KLVDataCenter::systemVolumes();
        QVERIFY(rootsOf(volumes).contains("/"));
        for (const KLVVolume &volume : volumes)
            QVERIFY2(volume.root().startsWith(u'/'), qPrintable(volume.root()));
    }

    // start fills the volume list and measures the three date styles, most detailed first: the
    // first two widths may tie, but the third must be narrower and still exceed 10.
    void startMeasuresTheDateStylesAndFollowsMounts()
    {
        KLVDataCenter::shared().start();
        QVERIFY(!KLVDataCenter::shared().fileVolumes().isEmpty());

        const QList<KLVDateLabelStyle> styles = KLVDataCenter::shared().dateStyles();
        QCOMPARE(styles.size(), 3);
        // Some languages write medium and short dates alike.
        QVERIFY(styles[0].maxWidth >= styles[1].maxWidth);
        QVERIFY(styles[1].maxWidth > styles[2].maxWidth);
        QVERIFY(styles[2].maxWidth > 10);

        // A real mount must reach the list through the mount watcher alone.
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        const QString root = mountPoint.path();
        // Mounting needs privileges the test may lack, so a failure skips the test instead of
        // failing it; size=64k keeps the tmpfs small.
        if (::mount("pelkor-test", QFile::encodeName(root).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount here: %1").arg(qt_error_string(errno))));
        // Unmounted on every way out, a failed check included.
        auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(root).constData()); });
        const auto listed = [&] { return rootsOf(KLVDataCenter::shared().fileVolumes()).contains(root); };
        // QTRY polls while running the event loop, so the watcher can report the new mount.
        QTRY_VERIFY(listed());
        // A tmpfs reports itself case-sensitive, as in the type table above.
        for (const KLVVolume &volume : KLVDataCenter::shared().fileVolumes()) {
            if (volume.root() == root)
                QVERIFY(volume.caseSensitive());
        }
        // The guard is dismissed so the unmount runs once, here, where its result is checked;
        // after it, the list must lose the root.
        unmount.dismiss();
        QCOMPARE(::umount(QFile::encodeName(root).constData()), 0);
        QTRY_VERIFY(!listed());
    }

    // Width grows with detail and with font size: the same date as a medium date with a time is
    // wider than as a short date alone, and going from 12 to 24 points widens it too.
    void dateTextWidthGrowsWithDetailAndFontSize()
    {
        const QDateTime date = QDateTime::fromSecsSinceEpoch(31464000, Qt::UTC);
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSizeF(12);
        QFont larger = font;
        larger.setPointSizeF(24);
        const qreal detailed = dateTextWidth(font, DateFormatStyle::mediumStyle, DateFormatStyle::shortStyle, date);
        const qreal brief = dateTextWidth(font, DateFormatStyle::shortStyle, DateFormatStyle::none, date);
        QVERIFY(brief > 0);
        QVERIFY(detailed > brief);
        QVERIFY(dateTextWidth(larger, DateFormatStyle::shortStyle, DateFormatStyle::none, date) > brief);
    }

    // Today and yesterday are written as distinct words without digits, while a date three years
    // back shows digits.
    void nearbyDaysAreWrittenAsWords()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Any script's digits.
        const QRegularExpression digit(QStringLiteral(R"(\d)"), QRegularExpression::UseUnicodePropertiesOption);
        const QString today = relativeDateText(DateFormatStyle::shortStyle, DateFormatStyle::none, now);
        const QString yesterday = relativeDateText(DateFormatStyle::shortStyle, DateFormatStyle::none, now.addDays(-1));
        const QString longAgo = relativeDateText(DateFormatStyle::shortStyle, DateFormatStyle::none, now.addYears(-3));
        QVERIFY2(!today.isEmpty() && !today.contains(digit), qPrintable(today));
        QVERIFY2(!yesterday.isEmpty() && !yesterday.contains(digit) && yesterday != today, qPrintable(yesterday));
        QVERIFY2(longAgo.contains(digit), qPrintable(longAgo));
        // A time alone carries no day word.
        QVERIFY(relativeDateText(DateFormatStyle::none, DateFormatStyle::shortStyle, now).contains(digit));
    }

    // With styles of widths 200, 100 and 50, the first whose width fits the space is used: 300
    // takes the first, 150 the second because 200 exceeds it, and 10, too narrow for any, falls
    // back to the last. For today, the narrowest label keeps the time and drops the date.
    void dateLabelsTakeTheMostDetailedStyleThatFits_data()
    {
        using S = DateFormatStyle;
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("dateStyle");
        QTest::addColumn<int>("timeStyle");
        const QDateTime old(QDate(2019, 3, 4), QTime(5, 6));
        const QDateTime today = QDateTime::currentDateTime();
        QTest::newRow("wide") << old << 300.0 << int(S::mediumStyle) << int(S::shortStyle);
        QTest::newRow("middle") << old << 150.0 << int(S::shortStyle) << int(S::shortStyle);
        QTest::newRow("narrow") << old << 10.0 << int(S::shortStyle) << int(S::none);
        QTest::newRow("wide, today") << today << 300.0 << int(S::mediumStyle) << int(S::shortStyle);
        QTest::newRow("narrow, today: the time alone") << today << 10.0 << int(S::none) << int(S::shortStyle);
    }

    void dateLabelsTakeTheMostDetailedStyleThatFits()
    {
        QFETCH(QDateTime, date);
        QFETCH(qreal, width);
        QFETCH(int, dateStyle);
        QFETCH(int, timeStyle);
        const QList<KLVDateLabelStyle> styles {{DateFormatStyle::mediumStyle, DateFormatStyle::shortStyle, 200},
                                               {DateFormatStyle::shortStyle, DateFormatStyle::shortStyle, 100},
                                               {DateFormatStyle::shortStyle, DateFormatStyle::none, 50}};
        QCOMPARE(dateLabelText(styles, date, width),
                 relativeDateText(DateFormatStyle(dateStyle), DateFormatStyle(timeStyle), date));
        // With no date, the label is two dashes whatever the width.
        QCOMPARE(dateLabelText(styles, std::nullopt, width), QStringLiteral("--"));
    }
};

// A GUI application object is needed, since the date widths are measured with fonts.
QTEST_MAIN(KLVDataCenterTest)
#include "KLVDataCenterTest.moc"
