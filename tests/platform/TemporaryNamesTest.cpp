#include "TemporaryNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No process has this id: the system never hands out the largest pid_t.
constexpr pid_t endedProcess = INT_MAX;

QByteArray nameOwnedBy(pid_t pid, const char *what)
{
    return ".pelkor-" + QByteArray::number(pid) + "-00000000000000ab-" + what;
}

void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TemporaryNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void namesTellTheirOwner_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("owner"); // 0: not ours
        QTest::newRow("made here") << TemporaryNames::nameFor("a.zip", 7) << int(::getpid());
        QTest::newRow("another process") << nameOwnedBy(4242, "a.zip") << 4242;
        QTest::newRow("no name after") << QByteArray(".pelkor-17-") << 17;
        QTest::newRow("no process") << QByteArray(".pelkor-x1Yz9a") << 0;
        QTest::newRow("no dash after the id") << QByteArray(".pelkor-17") << 0;
        QTest::newRow("process 0") << QByteArray(".pelkor-0-aa-x") << 0;
        QTest::newRow("beyond any id") << QByteArray(".pelkor-99999999999-aa-x") << 0;
        QTest::newRow("signed") << QByteArray(".pelkor-+17-aa-x") << 0;
        QTest::newRow("not at the start") << QByteArray("x.pelkor-17-aa-x") << 0;
        QTest::newRow("another program") << QByteArray(".a.zip-17-00000000000000ab") << 0;
    }

    void namesTellTheirOwner()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, owner);
        QCOMPARE(TemporaryNames::ownerOf(name).value_or(0), owner);
    }

    void freeNamesAndFoldersAreOursAndFree()
    {
        QTemporaryDir scratch;
        const QString archive = scratch.filePath(QStringLiteral("archive.zip"));
        const QString beside = TemporaryNames::freePathBeside(archive, u".part");
        QCOMPARE(QFileInfo(beside).absolutePath(), scratch.path());
        QVERIFY(!QFileInfo::exists(beside));
        QVERIFY(beside.endsWith(QStringLiteral("-archive.zip.part")));
        QCOMPARE(TemporaryNames::ownerOf(QFile::encodeName(QFileInfo(beside).fileName())), std::optional(::getpid()));

        const std::optional<QString> folder = TemporaryNames::makeFolder(scratch.path(), u"extract");
        QVERIFY(folder);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(*folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QCOMPARE(TemporaryNames::ownerOf(QFile::encodeName(QFileInfo(*folder).fileName())), std::optional(::getpid()));
        QVERIFY(!TemporaryNames::makeFolder(scratch.filePath(QStringLiteral("missing")), u"extract"));
    }

    // A folder that could not be made names no file: nothing is written at
    // the root of the file system in its place.
    void aFolderNotMadeNamesNoFile()
    {
        QTemporaryDir scratch;
        const TemporaryNames::Folder folder(scratch.filePath(QStringLiteral("missing")), u"names");
        QVERIFY(!folder.isValid());
        QCOMPARE(folder.filePath(QStringLiteral("names")), QString());
    }

    void sweepingRemovesOnlyWhatEndedProcessesLeft()
    {
        QTemporaryDir scratch;
        const QDir folder(scratch.path());
        // Outside the swept folder: what a stale link or a link inside a
        // stale folder points at stays.
        QTemporaryDir elsewhere;
        const QString precious = elsewhere.filePath(QStringLiteral("precious"));
        writeFile(precious, "keep");

        const QString staleFile = folder.filePath(QString::fromLatin1(nameOwnedBy(endedProcess, "a.zip")));
        writeFile(staleFile);
        const QString staleFolder = folder.filePath(QString::fromLatin1(nameOwnedBy(endedProcess, "extract")));
        QVERIFY(QDir().mkpath(staleFolder + QStringLiteral("/deep")));
        writeFile(staleFolder + QStringLiteral("/deep/part"));
        QVERIFY(QFile::link(elsewhere.path(), staleFolder + QStringLiteral("/out")));
        const QString staleLink = folder.filePath(QString::fromLatin1(nameOwnedBy(endedProcess, "link")));
        QVERIFY(QFile::link(precious, staleLink));

        // Alive: this process, and process 1, which always runs.
        const QString mine = folder.filePath(QString::fromLatin1(TemporaryNames::nameFor("b.zip", 1)));
        writeFile(mine);
        const QString initsOwn = folder.filePath(QString::fromLatin1(nameOwnedBy(1, "c.zip")));
        writeFile(initsOwn);
        const QString other = folder.filePath(QStringLiteral(".pelkor-x1Yz9a"));
        writeFile(other);

        QCOMPARE(TemporaryNames::sweep(folder.path()), 3);
        for (const QString &gone : {staleFile, staleFolder, staleLink})
            QVERIFY2(!QFileInfo(gone).exists() && !QFileInfo(gone).isSymLink(), qPrintable(gone));
        for (const QString &kept : {mine, initsOwn, other, precious, elsewhere.path()})
            QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
        QCOMPARE(TemporaryNames::sweep(folder.filePath(QStringLiteral("missing"))), 0);
    }
};

QTEST_GUILESS_MAIN(TemporaryNamesTest)
#include "TemporaryNamesTest.moc"
