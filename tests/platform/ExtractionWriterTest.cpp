#include "ExtractionWriter.h"
#include "FileSizeLimit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>

namespace {

using Outcome = ExtractionWriter::Outcome;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a whole file through the writer and gives it its name.
bool writeFile(ExtractionWriter &writer, std::string_view relative, const QByteArray &bytes, mode_t mode = 0644)
{
    return writer.beginFile(relative, mode) == Outcome::done && writer.write(bytes.constData(), size_t(bytes.size()), 0)
        && writer.endFile(-1, nullptr) && writer.placeFile();
}

// Writes a whole file through the writer and hands it to its placing threads.
bool handOver(ExtractionWriter &writer, std::string_view relative, const QByteArray &bytes)
{
    return writer.beginFile(relative, 0644) == Outcome::done && writer.write(bytes.constData(), size_t(bytes.size()), 0)
        && writer.endFile(-1, nullptr) && writer.placeFileLater();
}

// Every name below a folder, hidden ones included.
QStringList namesBelow(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    names.sort();
    return names;
}

} // namespace

class ExtractionWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void filesTakeTheirPlaceWithTheirModeAndDates()
    {
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("out"));
        ExtractionWriter writer(QFile::encodeName(target).toStdString());

        // Missing parents are made; an existing file and a link at the name
        // are replaced, the link's target untouched.
        QVERIFY(writeFile(writer, "a/b/c.txt", "first"));
        QVERIFY(writeFile(writer, "a/b/c.txt", "second"));
        QCOMPARE(readFile(target + QStringLiteral("/a/b/c.txt")), QByteArray("second"));
        QFile victim(scratch.filePath(QStringLiteral("victim")));
        QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("victim") == 6);
        victim.close();
        QVERIFY(QFile::link(victim.fileName(), target + QStringLiteral("/a/name")));
        QVERIFY(writeFile(writer, "a/name", "replaced"));
        QCOMPARE(readFile(victim.fileName()), QByteArray("victim"));
        QCOMPARE(readFile(target + QStringLiteral("/a/name")), QByteArray("replaced"));
        // A file too large to hold in memory is written as it comes, and
        // replaces what holds its name just the same.
        const QByteArray large(300000, 'l');
        QVERIFY(writeFile(writer, "a/b/c.txt", large));
        QCOMPARE(readFile(target + QStringLiteral("/a/b/c.txt")), large);

        // The mode is kept exactly, whatever the umask; the dates as given;
        // a stated size beyond the data is made up with zeros.
        const timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
        QCOMPARE(writer.beginFile("m.bin", 0666), Outcome::done);
        QVERIFY(writer.write("xy", 2, 0));
        QVERIFY(writer.endFile(6, times));
        QVERIFY(!QFile::exists(target + QStringLiteral("/m.bin"))); // not before it is placed
        QVERIFY(writer.placeFile());
        struct stat info
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(target + QStringLiteral("/m.bin")).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0666));
        QCOMPARE(info.st_mtim.tv_sec, time_t(1200000000));
        QCOMPARE(info.st_mtim.tv_nsec, 123456789L);
        QCOMPARE(info.st_atim.tv_sec, time_t(1000000000));
        QCOMPARE(readFile(target + QStringLiteral("/m.bin")), QByteArray("xy\0\0\0\0", 6));

        // A discarded file leaves nothing, not even its temporary.
        QCOMPARE(writer.beginFile("a/dropped.txt", 0644), Outcome::done);
        QVERIFY(writer.write("half", 4, 0));
        writer.discardFile();
        QCOMPARE(namesBelow(target), (QStringList {"a", "a/b", "a/b/c.txt", "a/name", "m.bin"}));
    }

    void nothingIsWrittenThroughLinksOrFiles()
    {
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("out"));
        const QString outside = scratch.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside) && QDir().mkpath(target + QStringLiteral("/real")));
        ExtractionWriter writer(QFile::encodeName(target).toStdString());
        QVERIFY(writeFile(writer, "real/first.txt", "1"));

        // Links planted before the extraction, and a folder the writer has
        // open already replaced by a link between two entries.
        QVERIFY(QFile::link(outside, target + QStringLiteral("/planted")));
        QVERIFY(QFile::link(QStringLiteral("../outside"), target + QStringLiteral("/relative")));
        QVERIFY(QFile(target + QStringLiteral("/file")).open(QIODevice::WriteOnly));
        QVERIFY(QDir(target).rename(QStringLiteral("real"), QStringLiteral("moved")));
        QVERIFY(QFile::link(outside, target + QStringLiteral("/real")));
        writer.forgetFolders();

        for (const std::string_view path : {"planted/x", "relative/x", "real/second.txt", "planted/deeper/x", "file/x",
                                            "../x", "a/../../x", "./x", "a//x", "..", ""}) {
            QCOMPARE(writer.beginFile(path, 0644), Outcome::unsafe);
            QCOMPARE(writer.makeFolder(path), Outcome::unsafe);
        }
        QCOMPARE(namesBelow(outside), QStringList());
        QCOMPARE(namesBelow(target), (QStringList {"file", "moved", "moved/first.txt", "planted", "real", "relative"}));
        // The writer goes on with what it may place.
        QVERIFY(writeFile(writer, "moved/second.txt", "2"));
        QCOMPARE(writer.makeFolder("planted"), Outcome::done); // exists: left as it is
        QCOMPARE(namesBelow(outside), QStringList());
    }

    void placingThreadsChangeTheTreeAsOneFileAtATime()
    {
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(target));
        QFile existing(target + QStringLiteral("/taken"));
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
        existing.close();
        ExtractionWriter writer(QFile::encodeName(target).toStdString());
        writer.placeOnThreads(3);

        // A name held already is replaced; a file handed over stands on the
        // way of a later entry below it and keeps a later folder entry of its
        // name from being made, as it would placed at once; a large file is
        // placed at once, between the others.
        QVERIFY(handOver(writer, "taken", "new"));
        QVERIFY(handOver(writer, "blocker", "b"));
        QCOMPARE(writer.beginFile("blocker/below.txt", 0644), Outcome::unsafe);
        QVERIFY(handOver(writer, "f", "f"));
        QCOMPARE(writer.makeFolder("f"), Outcome::done);
        const QByteArray large(300000, 'l');
        QVERIFY(handOver(writer, "large.bin", large));
        for (int n = 0; n < 500; ++n)
            QVERIFY(handOver(writer, QStringLiteral("d%1/f%2").arg(n % 7).arg(n).toStdString(), QByteArray::number(n)));
        QCOMPARE(writer.filesHandedOver(), uint64_t(503));

        std::vector<ExtractionWriter::Placed> placed = writer.takePlaced(true);
        std::sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.file < b.file; });
        QCOMPARE(placed.size(), size_t(503));
        for (size_t n = 0; n < placed.size(); ++n) {
            QCOMPARE(placed[n].file, uint64_t(n));
            QCOMPARE(placed[n].error, 0);
        }
        QVERIFY(writer.takePlaced(true).empty());
        QCOMPARE(readFile(target + QStringLiteral("/taken")), QByteArray("new"));
        QCOMPARE(readFile(target + QStringLiteral("/blocker")), QByteArray("b"));
        QCOMPARE(readFile(target + QStringLiteral("/f")), QByteArray("f"));
        QCOMPARE(readFile(target + QStringLiteral("/large.bin")), large);
        QCOMPARE(readFile(target + QStringLiteral("/d3/f430")), QByteArray("430"));
        QCOMPARE(namesBelow(target).size(), 4 + 7 + 500);
    }

    void placingThreadsReportWriteErrors()
    {
        QTemporaryDir scratch;
        ExtractionWriter writer(QFile::encodeName(scratch.path()).toStdString());
        writer.placeOnThreads(2);
        std::vector<ExtractionWriter::Placed> placed;
        {
            const FileSizeLimit limit(1000);
            QVERIFY(limit.applied());
            QVERIFY(handOver(writer, "fits.txt", "small"));
            QVERIFY(handOver(writer, "big.bin", QByteArray(5000, 'b')));
            placed = writer.takePlaced(true);
        }
        std::sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.file < b.file; });
        QCOMPARE(placed.size(), size_t(2));
        QCOMPARE(placed[0].error, 0);
        QCOMPARE(placed[1].error, EFBIG);
        QCOMPARE(namesBelow(scratch.path()), QStringList {QStringLiteral("fits.txt")});
    }

    void writeErrorsAreReported_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small file, written when placed") << 5000;
        QTest::newRow("large file, written as it comes") << 500000;
    }

    void writeErrorsAreReported()
    {
        // A file-size limit stands in for a full disk: the write comes back
        // short, then refused. Nothing is left, under its name or another.
        QFETCH(int, size);
        QTemporaryDir scratch;
        ExtractionWriter writer(QFile::encodeName(scratch.path()).toStdString());
        const QByteArray big(size, 'b');
        QCOMPARE(writer.beginFile("big.bin", 0644), Outcome::done);
        bool written = true;
        int error = 0;
        {
            const FileSizeLimit limit(1000);
            QVERIFY(limit.applied());
            errno = 0;
            written = writer.write(big.constData(), size_t(big.size()), 0) && writer.endFile(-1, nullptr)
                && writer.placeFile();
            error = errno;
        }
        QVERIFY(!written);
        QCOMPARE(error, EFBIG);
        writer.discardFile();
        QCOMPARE(namesBelow(scratch.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(ExtractionWriterTest)
#include "ExtractionWriterTest.moc"
