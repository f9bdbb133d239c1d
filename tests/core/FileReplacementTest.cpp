/*
 * Tests replaceFile, which puts a source file's content at an existing destination path while
 * keeping the destination's permission bits. When rename reports EXDEV it takes a copy route
 * instead, and the tests expect the old file to be back if that route fails, with no backup file
 * left beside the destination. ScriptedOperations injects chosen errno values for rename, copy and
 * sync and otherwise delegates to the real operations, so each failure path runs against real
 * files. Each test gets a temporary directory holding a destination with mode 0754 and a source
 * with mode 0600 in a tmp subfolder, and checks contents, modes and leftovers.
 */
#include "FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Returns a marker instead of empty data, so a missing file never compares equal to an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// QVERIFY and QCOMPARE in a void helper only return from the helper on failure; the test is still
// marked failed.
void writeFile(const QString &path, const QByteArray &content, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    // chmod after writing because the mode given at creation is narrowed by the umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Returns 0 when stat fails, which matches none of the modes used here; the 07777 mask keeps
// permission, setuid, setgid and sticky bits and drops the file type.
mode_t modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Real file operations, except for the failures a test asks for.
class ScriptedOperations : public FileOperations
{
public:
    // rename(from, to) fails with the error for exactly these two paths.
    QString failingRenameFrom;
    QString failingRenameTo;
    // Zero leaves every rename to the real operation.
    int renameError = 0;
    // When nonzero, every copy fails with this errno without touching any file.
    int copyError = 0;
    int syncError = 0;

    // Results are errno values with 0 for success, the convention the tests also check on the real
    // operations, for example EEXIST from copy.
    int rename(const QString &from, const QString &to) override
    {
        if (renameError && from == failingRenameFrom && to == failingRenameTo)
            return renameError;
        return FileOperations::rename(from, to);
    }
    int copy(const QString &from, const QString &to, mode_t mode) override
    {
        return copyError ? copyError : FileOperations::copy(from, to, mode);
    }
    // When nonzero, sync fails for every path.
    int sync(const QString &path) override { return syncError ? syncError : FileOperations::sync(path); }
};

// Differs from sourceMode, so a destination that took the source's mode would be detected.
constexpr mode_t destinationMode = 0754;
constexpr mode_t sourceMode = 0600;

} // namespace

class FileReplacementTest : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    QString m_destination;
    QString m_source;
    // Backup name beside the destination; no test may leave it behind.
    QString m_backup;

    // The state every failed replacement must leave: both files with their original content and
    // mode, and no backup.
    void expectUntouched()
    {
        QCOMPARE(contentOf(m_destination), "old archive");
        QCOMPARE(modeOf(m_destination), destinationMode);
        QCOMPARE(contentOf(m_source), "new archive");
        QCOMPARE(modeOf(m_source), sourceMode);
        QVERIFY(!QFile::exists(m_backup));
    }

private slots:
    void init()
    {
        // Deleted in cleanup, so each test starts with a fresh directory.
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        // The source lives in the same directory tree, so a real rename succeeds unless the
        // operations inject an error.
        QVERIFY(QDir().mkpath(m_dir->filePath("tmp")));
        m_destination = m_dir->filePath("Archive.zip");
        m_source = m_dir->filePath("tmp/rewrite.zip");
        m_backup = m_destination + ".pelkor-temp";
        writeFile(m_destination, "old archive", destinationMode);
        writeFile(m_source, "new archive", sourceMode);
    }
    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
    }

    void renameKeepsTheReplacedFilesMode()
    {
        QVERIFY(replaceFile(m_destination, m_source, true));
        QCOMPARE(contentOf(m_destination), "new archive");
        // The destination keeps 0754 although the source was 0600, so the old mode is applied to
        // the new content.
        QCOMPARE(modeOf(m_destination), destinationMode);
        QVERIFY(!QFile::exists(m_source));
        QVERIFY(!QFile::exists(m_backup));
    }

    void otherFailuresLeaveBothFilesUntouched_data()
    {
        QTest::addColumn<int>("renameError");
        QTest::addColumn<int>("syncError");
        QTest::newRow("rename refused") << EACCES << 0;
        QTest::newRow("rename i/o error") << EIO << 0;
        QTest::newRow("source cannot be synced") << 0 << EIO;
    }
    void otherFailuresLeaveBothFilesUntouched()
    {
        QFETCH(int, renameError);
        QFETCH(int, syncError);
        ScriptedOperations operations;
        operations.failingRenameFrom = m_source;
        operations.failingRenameTo = m_destination;
        operations.renameError = renameError;
        operations.syncError = syncError;
        // In the sync row no rename is intercepted, so the failure comes from sync alone.
        QVERIFY(!replaceFile(m_destination, m_source, true, operations));
        expectUntouched();
    }

    void missingDestinationIsAFailure()
    {
        QVERIFY(QFile::remove(m_destination));
        // With no destination to take a mode from, the call fails and the source stays in place.
        QVERIFY(!replaceFile(m_destination, m_source, true));
        QCOMPARE(contentOf(m_source), "new archive");
        QVERIFY(!QFile::exists(m_destination));
    }

    void acrossFileSystemsTheCopyTakesTheOldMode_data()
    {
        QTest::addColumn<bool>("disposable");
        QTest::newRow("disposable source") << true;
        QTest::newRow("source kept") << false;
    }
    void acrossFileSystemsTheCopyTakesTheOldMode()
    {
        QFETCH(bool, disposable);
        ScriptedOperations operations;
        operations.failingRenameFrom = m_source;
        operations.failingRenameTo = m_destination;
        // EXDEV from the source-to-destination rename sends replaceFile down its copy route.
        operations.renameError = EXDEV;
        // A strict umask must not narrow the copy's mode.
        const mode_t oldMask = ::umask(0077);
        const bool replaced = replaceFile(m_destination, m_source, disposable, operations);
        ::umask(oldMask);
        QVERIFY(replaced);
        QCOMPARE(contentOf(m_destination), "new archive");
        QCOMPARE(modeOf(m_destination), destinationMode);
        QVERIFY(!QFile::exists(m_backup));
        // A disposable source is removed after copying; a kept one stays with its own mode.
        QCOMPARE(QFile::exists(m_source), !disposable);
        if (!disposable)
            QCOMPARE(modeOf(m_source), sourceMode);
    }

    void acrossFileSystemsAFailedCopyPutsTheOldFileBack()
    {
        ScriptedOperations operations;
        operations.failingRenameFrom = m_source;
        operations.failingRenameTo = m_destination;
        operations.renameError = EXDEV;
        // The copy fails with ENOSPC, and the old file must be restored.
        operations.copyError = ENOSPC;
        QVERIFY(!replaceFile(m_destination, m_source, true, operations));
        expectUntouched();
    }

    void acrossFileSystemsAnUnmovableDestinationIsAFailure()
    {
        // Renaming onto the destination reports EXDEV and moving the destination away is refused,
        // so the copy route cannot start.
        struct Operations : ScriptedOperations
        {
            QString destination;
            int rename(const QString &from, const QString &to) override
            {
                if (to == destination)
                    return EXDEV;
                if (from == destination)
                    return EACCES;
                return ScriptedOperations::rename(from, to);
            }
        } operations;
        operations.destination = m_destination;
        QVERIFY(!replaceFile(m_destination, m_source, true, operations));
        expectUntouched();
    }

    void realCopyRemovesNoPartialFile()
    {
        // Reading a folder fails after the copy was created.
        const QString target = m_dir->filePath("copy");
        // Copying a directory creates the target and then fails on reading; the partial target
        // must be gone afterwards.
        QVERIFY(FileOperations::system().copy(m_dir->filePath("tmp"), target, 0644) != 0);
        QVERIFY(!QFile::exists(target));
        // An existing file is never overwritten by a copy.
        QCOMPARE(FileOperations::system().copy(m_source, m_destination, 0644), EEXIST);
        QCOMPARE(contentOf(m_destination), "old archive");
    }

    void realCrossFileSystemReplacement()
    {
        // Skipped unless /dev/shm exists and reports a different device from the temporary
        // directory.
        const QString otherFileSystem = QStringLiteral("/dev/shm");
        struct stat here, there;
        if (::stat(QFile::encodeName(m_dir->path()).constData(), &here) != 0
            || ::stat(QFile::encodeName(otherFileSystem).constData(), &there) != 0 || here.st_dev == there.st_dev)
            QSKIP("no second file system to replace across");
        // QTemporaryDir replaces the trailing XXXXXX with random characters.
        QTemporaryDir elsewhere(otherFileSystem + "/pelkor-replace-XXXXXX");
        QVERIFY(elsewhere.isValid());
        const QString source = elsewhere.filePath("rewrite.zip");
        writeFile(source, "new archive", sourceMode);
        // Uses the real operations, so rename itself reports EXDEV.
        QVERIFY(replaceFile(m_destination, source, true));
        QCOMPARE(contentOf(m_destination), "new archive");
        QCOMPARE(modeOf(m_destination), destinationMode);
        QVERIFY(!QFile::exists(source));
        QVERIFY(!QFile::exists(m_backup));
    }
};

QTEST_GUILESS_MAIN(FileReplacementTest)
#include "FileReplacementTest.moc"
