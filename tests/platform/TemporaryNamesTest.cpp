#include "TemporaryNames.h"
#include "WorkRecord.h"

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

// A name as an older version of the program gave it.
QByteArray olderVersionName(pid_t pid, const char *what)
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
    void freeNamesAndFoldersAreOursAndFree()
    {
        QTemporaryDir scratch;
        const QString archive = scratch.filePath(QStringLiteral("archive.zip"));
        const QString beside = TemporaryNames::freePathBeside(archive, u".part");
        QCOMPARE(QFileInfo(beside).absolutePath(), scratch.path());
        QVERIFY(!QFileInfo::exists(beside));
        QVERIFY(beside.endsWith(QStringLiteral("-archive.zip.part")));
        const QByteArray ours = TemporaryNames::prefixOf(WorkRecord::token());
        QVERIFY(QFile::encodeName(QFileInfo(beside).fileName()).startsWith(ours));

        const std::optional<QString> folder = TemporaryNames::makeFolder(scratch.path(), u"extract");
        QVERIFY(folder);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(*folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QVERIFY(QFile::encodeName(QFileInfo(*folder).fileName()).startsWith(ours));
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

    // Names of ended processes of an older version, names of this run and
    // names that merely look like ours: none is in the record of an ended
    // run, so a sweep touches none of them.
    void aSweepRemovesNothingItHasNoRecordOf()
    {
        QTemporaryDir scratch;
        const QDir folder(scratch.path());
        const QString olderFile = folder.filePath(QString::fromLatin1(olderVersionName(endedProcess, "a.zip")));
        writeFile(olderFile);
        const QString olderFolder = folder.filePath(QString::fromLatin1(olderVersionName(endedProcess, "extract")));
        QVERIFY(QDir().mkpath(olderFolder + QStringLiteral("/deep")));
        writeFile(olderFolder + QStringLiteral("/deep/part"));
        const QString mine = folder.filePath(QString::fromLatin1(TemporaryNames::nameFor("b.zip", 1)));
        writeFile(mine);
        const QString notes = folder.filePath(QStringLiteral(".pelkor-notes.txt"));
        writeFile(notes);

        QCOMPARE(TemporaryNames::sweep(folder.path()), 0);
        for (const QString &kept : {olderFile, olderFolder + QStringLiteral("/deep/part"), mine, notes})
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
    QTest::newRow("known by its id alone") << TemporaryNames::Owner {endedProcess, {}, {}} << false;
}

void TemporaryNamesTest::ownersAreJudgedByIdStartAndNamespace()
{
    QFETCH(TemporaryNames::Owner, owner);
    QFETCH(bool, ended);
    QCOMPARE(TemporaryNames::hasEnded(owner), ended);
}

QTEST_GUILESS_MAIN(TemporaryNamesTest)
#include "TemporaryNamesTest.moc"
