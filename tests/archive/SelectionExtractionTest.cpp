// Extracting some members of a ZIP reads them from where its central
// directory puts them; what it writes must be what extracting the whole
// archive writes.

#include "KLVArchive.h"
#include "ZipMemberStream.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The files of the fixtures: the selection is every file under d/ but
// d/other.txt, which lies between chosen ones; top.txt keeps two items at the
// top, so that a whole extraction keeps every path.
const QStringList chosenFiles {QStringLiteral("d/plain.txt"), QStringLiteral("d/private.bin"),
                               QStringLiteral("d/sub/run.sh")};

const char *const makeTree = R"(
import os
os.makedirs('d/sub', exist_ok=True)
files = [('d/plain.txt', b'plain text\n' * 300, 0o644), ('d/other.txt', b'other\n', 0o644),
         ('d/private.bin', os.urandom(5000), 0o600), ('d/sub/run.sh', b'#!/bin/sh\necho hi\n', 0o755),
         ('top.txt', b'top\n', 0o640)]
for n, (name, data, mode) in enumerate(files):
    with open(name, 'wb') as f: f.write(data)
    os.chmod(name, mode)
    os.utime(name, (1500000000 + n * 1000, 1600000000 + n * 86400))
)";

// Writes the tree's files with python's zipfile: `options` are ZipFile.open's
// for each member, `unseekable` sends the archive through a pipe-like
// stream, so that every member defers its sizes to a data descriptor.
QString pythonZip(const char *compression, const char *options, bool unseekable)
{
    return QString::fromLatin1(R"(
import io, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open('a.zip', 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw) if %1 else raw, 'w', zipfile.%2) as z:
        for name in ['d/plain.txt', 'd/other.txt', 'd/private.bin', 'd/sub/run.sh', 'top.txt']:
            with open(name, 'rb') as f, z.open(zipfile.ZipInfo.from_file(name), 'w'%3) as member:
                member.write(f.read())
)")
        .arg(unseekable ? "True" : "False", compression, options);
}

bool run(const QString &folder, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(u' ') << process.readAllStandardError();
        return false;
    }
    return true;
}

bool python(const QString &folder, const QString &script)
{
    return run(folder, QStringLiteral("python3"), {QStringLiteral("-c"), script});
}

// Rewrites fields of the central directory header of one member: each
// (offset into the fixed header, struct format, value).
QString patchDirectory(const QString &name, const QString &fields)
{
    return QStringLiteral(R"(
import struct
data = bytearray(open('a.zip', 'rb').read())
at = data.rfind(b'PK\x05\x06')
count, size, start = struct.unpack('<HII', data[at + 10:at + 20])
for _ in range(count):
    name_size, extra_size, comment_size = struct.unpack('<HHH', data[start + 28:start + 34])
    if data[start + 46:start + 46 + name_size] == b'%1':
        for offset, form, value in [%2]:
            struct.pack_into(form, data, start + offset, value)
    start += 46 + name_size + extra_size + comment_size
open('a.zip', 'wb').write(data)
)")
        .arg(name, fields);
}

struct Written
{
    QByteArray bytes;
    mode_t mode = 0;
    qint64 modified = 0;
    qint64 accessed = 0;

    friend bool operator==(const Written &, const Written &) = default;
};

char *toString(const Written &written)
{
    return qstrdup(QStringLiteral("%1 bytes, mode %2, modified %3, accessed %4")
                       .arg(written.bytes.size())
                       .arg(written.mode, 0, 8)
                       .arg(written.modified)
                       .arg(written.accessed)
                       .toUtf8()
                       .constData());
}

// The file as extracted; its dates are taken before it is read.
std::optional<Written> written(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    Written file {{}, info.st_mode, info.st_mtime, info.st_atime};
    QFile data(path);
    if (!data.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.bytes = data.readAll();
    return file;
}

bool extractSelection(const KLVArchive::Ref &archive, const QStringList &paths, const QString &folder)
{
    QList<KLVArchiveNodeRef> nodes;
    QHash<QString, QString> outputs;
    for (const QString &path : paths) {
        nodes << archive->root->find(path);
        outputs.insert(path, folder + u'/' + path);
    }
    std::optional<bool> outcome;
    archive->extractEntries(nodes, 0, outputs, false, [&](bool ok) { outcome = ok; });
    return QTest::qWaitFor([&] { return outcome.has_value(); }, 60000) && *outcome;
}

bool extractAll(const KLVArchive::Ref &archive, const QString &folder)
{
    std::optional<bool> outcome;
    archive->extractAll(folder, [&](bool ok) { outcome = ok; });
    return QTest::qWaitFor([&] { return outcome.has_value(); }, 60000) && *outcome;
}

std::unique_ptr<ZipMemberStream> streamOf(const QString &archive, const QStringList &paths)
{
    return ZipMemberStream::open(QFile::encodeName(archive).toStdString(), [&](const std::string &path, mode_t) {
        return paths.contains(QString::fromStdString(path));
    });
}

} // namespace

class SelectionExtractionTest : public QObject
{
    Q_OBJECT

private slots:
    void aSelectionIsWrittenAsTheWholeExtractionWritesIt_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("password");
        const QString pythonProgram = QStringLiteral("python3");
        const auto script = [](const QString &text) { return QStringList {QStringLiteral("-c"), text}; };
        QTest::newRow("stored") << pythonProgram << script(pythonZip("ZIP_STORED", "", false)) << QString();
        QTest::newRow("deflated, zip -r")
            << QStringLiteral("zip") << QStringList {"-q", "-r", "-6", "a.zip", "d", "top.txt"} << QString();
        QTest::newRow("ZIP64") << pythonProgram << script(pythonZip("ZIP_DEFLATED", ", force_zip64=True", false))
                               << QString();
        QTest::newRow("data descriptor") << pythonProgram << script(pythonZip("ZIP_DEFLATED", "", true)) << QString();
        QTest::newRow("data descriptor, stored")
            << pythonProgram << script(pythonZip("ZIP_STORED", "", true)) << QString();
        QTest::newRow("data descriptor, ZIP64")
            << pythonProgram << script(pythonZip("ZIP_DEFLATED", ", force_zip64=True", true)) << QString();
        QTest::newRow("ZipCrypto, zip -e")
            << QStringLiteral("zip") << QStringList {"-q", "-r", "-P", "secret", "a.zip", "d", "top.txt"}
            << QStringLiteral("secret");
        QTest::newRow("ZipCrypto, 7zz") << QStringLiteral(
            "7zz") << QStringList {"a", "-tzip", "-bso0", "-mem=ZipCrypto", "-psecret", "a.zip", "d", "top.txt"}
                                        << QStringLiteral("secret");
        QTest::newRow("AES") << QStringLiteral("7zz")
                             << QStringList {"a", "-tzip", "-bso0", "-mem=AES256", "-psecret", "a.zip", "d", "top.txt"}
                             << QStringLiteral("secret");
    }

    void aSelectionIsWrittenAsTheWholeExtractionWritesIt()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, password);
        QTemporaryDir work;
        QVERIFY(python(work.path(), QString::fromLatin1(makeTree)));
        QVERIFY(run(work.path(), program, arguments));
        const QString path = work.filePath(QStringLiteral("a.zip"));
        // The selection is read member by member, not by the full pass.
        const std::unique_ptr<ZipMemberStream> stream = streamOf(path, chosenFiles);
        QVERIFY(stream);
        QCOMPARE(stream->memberCount(), size_t(chosenFiles.size()));

        const KLVArchive::Ref archive = KLVArchive::open(path);
        QVERIFY(archive && archive->load());
        if (!password.isEmpty())
            archive->setPassword(password);
        const QString selected = work.filePath(QStringLiteral("selected"));
        const QString whole = work.filePath(QStringLiteral("whole"));
        QVERIFY(extractSelection(archive, chosenFiles, selected));
        QVERIFY(extractAll(archive, whole));
        for (const QString &file : chosenFiles) {
            const std::optional<Written> fromSelection = written(selected + u'/' + file);
            const std::optional<Written> fromWhole = written(whole + QStringLiteral("/a/") + file);
            QVERIFY2(fromSelection && fromWhole, qPrintable(file));
            QCOMPARE(*fromSelection, *fromWhole);
        }
        QVERIFY(!QFile::exists(selected + QStringLiteral("/d/other.txt")));
    }

    // Members the selection does not take are not read at all: a damaged one
    // before the chosen member stops a whole pass, not the selection.
    void aChosenMemberIsReadPastADamagedOne()
    {
        QTemporaryDir work;
        QVERIFY(python(work.path(), QString::fromLatin1(makeTree)));
        QVERIFY(python(work.path(), pythonZip("ZIP_DEFLATED", "", false)));
        QVERIFY(python(work.path(), QStringLiteral(R"(
data = bytearray(open('a.zip', 'rb').read())
header = data.find(b'd/other.txt') - 30
assert data[header:header + 4] == b'PK\x03\x04'
data[header] = 0
open('a.zip', 'wb').write(data)
)")));
        const KLVArchive::Ref archive = KLVArchive::open(work.filePath(QStringLiteral("a.zip")));
        QVERIFY(archive && archive->load());
        const QString selected = work.filePath(QStringLiteral("selected"));
        QVERIFY(extractSelection(archive, {QStringLiteral("d/sub/run.sh")}, selected));
        QCOMPARE(written(selected + QStringLiteral("/d/sub/run.sh"))->bytes, QByteArray("#!/bin/sh\necho hi\n"));
    }

    // An encrypted member that defers to a data descriptor, extracted
    // without its password, fails; the plain member after it is still read.
    void aFailedMemberLeavesTheNextOneReadable()
    {
        QTemporaryDir work;
        QVERIFY(python(work.path(), QString::fromLatin1(makeTree)));
        QVERIFY(run(work.path(), QStringLiteral("zip"), {"-q", "-r", "-P", "secret", "a.zip", "d"}));
        QVERIFY(run(work.path(), QStringLiteral("zip"), {"-q", "a.zip", "top.txt"}));
        const QString path = work.filePath(QStringLiteral("a.zip"));
        const QStringList paths {QStringLiteral("d/plain.txt"), QStringLiteral("top.txt")};
        QVERIFY(streamOf(path, paths));
        const KLVArchive::Ref archive = KLVArchive::open(path);
        QVERIFY(archive && archive->load());
        const QString selected = work.filePath(QStringLiteral("selected"));
        QVERIFY(!extractSelection(archive, paths, selected));
        QVERIFY(!QFile::exists(selected + QStringLiteral("/d/plain.txt")));
        QCOMPARE(written(selected + QStringLiteral("/top.txt"))->bytes, QByteArray("top\n"));
    }

    // A directory that points a member outside the file, past its end or
    // into another member's bytes: nothing is read for it from where it
    // cannot be, and where the listing shows it, extracting it fails as
    // extracting the whole archive does.
    void aMemberTheDirectoryMisplacesFails_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("listed");
        // Fixed-header offsets: 20 compressed size, 42 local header offset.
        QTest::newRow("local header past the end")
            << pythonZip("ZIP_DEFLATED", "", false) + patchDirectory("d/sub/run.sh", "(42, '<I', 0x7ffffff0)")
            << QStringLiteral("d/sub/run.sh") << false;
        QTest::newRow("data past the end")
            << pythonZip("ZIP_STORED", "", true) + patchDirectory("d/sub/run.sh", "(20, '<I', 0x7ffffff0)")
            << QStringLiteral("d/sub/run.sh") << true;
        // Its data run into d/other.txt's local header.
        QTest::newRow("data overlapping the next member")
            << pythonZip("ZIP_STORED", "", true) + patchDirectory("d/plain.txt", "(20, '<I', 3340)")
            << QStringLiteral("d/plain.txt") << true;
    }

    void aMemberTheDirectoryMisplacesFails()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, member);
        QFETCH(bool, listed);
        QTemporaryDir work;
        QVERIFY(python(work.path(), QString::fromLatin1(makeTree)));
        QVERIFY(python(work.path(), fixture));
        const QString path = work.filePath(QStringLiteral("a.zip"));
        QVERIFY(!streamOf(path, {member}));
        const KLVArchive::Ref archive = KLVArchive::open(path);
        QVERIFY(archive);
        archive->load();
        QCOMPARE(bool(archive->root->find(member)), listed);
        if (!listed)
            return;
        const QString selected = work.filePath(QStringLiteral("selected"));
        QVERIFY(!extractSelection(archive, {member}, selected));
        QVERIFY(!QFile::exists(selected + u'/' + member));
    }
};

QTEST_GUILESS_MAIN(SelectionExtractionTest)
#include "SelectionExtractionTest.moc"
