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

Q_DECLARE_METATYPE(TemporaryNames::Owner)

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
        QTest::newRow("with start and namespace") << QByteArray(".pelkor-17_880_4026531836-aa-x") << 17;
        QTest::newRow("start without namespace") << QByteArray(".pelkor-17_880-aa-x") << 0;
        QTest::newRow("empty namespace") << QByteArray(".pelkor-17_880_-aa-x") << 0;
        QTest::newRow("another program") << QByteArray(".a.zip-17-00000000000000ab") << 0;
    }

    void namesTellTheirOwner()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, owner);
        const std::optional<TemporaryNames::Owner> found = TemporaryNames::ownerOf(name);
        QCOMPARE(found ? int(found->pid) : 0, owner);
    }

    void freeNamesAndFoldersAreOursAndFree()
    {
        QTemporaryDir scratch;
        const QString archive = scratch.filePath(QStringLiteral("archive.zip"));
        const QString beside = TemporaryNames::freePathBeside(archive, u".part");
        QCOMPARE(QFileInfo(beside).absolutePath(), scratch.path());
        QVERIFY(!QFileInfo::exists(beside));
        QVERIFY(beside.endsWith(QStringLiteral("-archive.zip.part")));
        QCOMPARE(TemporaryNames::ownerOf(QFile::encodeName(QFileInfo(beside).fileName()))->pid, ::getpid());

        const std::optional<QString> folder = TemporaryNames::makeFolder(scratch.path(), u"extract");
        QVERIFY(folder);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(*folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QCOMPARE(TemporaryNames::ownerOf(QFile::encodeName(QFileInfo(*folder).fileName()))->pid, ::getpid());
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

    void ownersAreJudgedByIdStartAndNamespace_data();
    void ownersAreJudgedByIdStartAndNamespace();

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

// A process id alone says nothing of a process in another pid namespace (a
// sandboxed or containerised instance sharing the folder), nor of one that
// took over an ended process's id: the start time and the namespace do.
void TemporaryNamesTest::ownersAreJudgedByIdStartAndNamespace_data()
{
    const TemporaryNames::Owner self = TemporaryNames::currentOwner();
    QVERIFY(self.startTime && self.pidNamespace);
    const quint64 otherNamespace = *self.pidNamespace + 1;
    QTest::addColumn<TemporaryNames::Owner>("owner");
    QTest::addColumn<bool>("ended");
    QTest::newRow("this process") << self << false;
    QTest::newRow("an earlier process with this id")
        << TemporaryNames::Owner {self.pid, *self.startTime - 1, self.pidNamespace} << true;
    QTest::newRow("no such process here") << TemporaryNames::Owner {endedProcess, 1, self.pidNamespace} << true;
    QTest::newRow("a process in another namespace") << TemporaryNames::Owner {endedProcess, 1, otherNamespace} << false;
    QTest::newRow("another namespace, an id in use here")
        << TemporaryNames::Owner {self.pid, *self.startTime - 1, otherNamespace} << false;
    QTest::newRow("an older version's name, ended") << TemporaryNames::Owner {endedProcess, {}, {}} << true;
}

void TemporaryNamesTest::ownersAreJudgedByIdStartAndNamespace()
{
    QFETCH(TemporaryNames::Owner, owner);
    QFETCH(bool, ended);
    QTemporaryDir scratch;
    const QByteArray name = TemporaryNames::nameOwnedBy(owner, "a.zip", 1);
    QCOMPARE(TemporaryNames::ownerOf(name)->pid, owner.pid);
    QCOMPARE(TemporaryNames::hasEnded(*TemporaryNames::ownerOf(name)), ended);
    writeFile(scratch.filePath(QString::fromLatin1(name)));
    QCOMPARE(TemporaryNames::sweep(scratch.path()), ended ? 1 : 0);
}

QTEST_GUILESS_MAIN(TemporaryNamesTest)
#include "TemporaryNamesTest.moc"
