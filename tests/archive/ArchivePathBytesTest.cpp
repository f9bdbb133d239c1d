#include "KLVArchive.h"
#include "LocalNames.h"
#include "ProcessSetup.h"
#include "PythonFixtures.h"
#include "SharedSamples.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace {

// Each fixture is made in a folder "src" (the files the archive holds), then
// archived into the test's folder under a name given as bytes: pack(name,
// kind) with tarfile, zipfile or 7zz; split(name, parts) cuts it into
// numbered volumes.
const char *fixtureHelpers = R"(
import os, shutil, subprocess, tarfile, zipfile
os.makedirs('src')
open('src/one.txt', 'wb').write(b'one\n')
open('src/two.bin', 'wb').write(os.urandom(40000))
def pack(name, kind):
    files = ['one.txt', 'two.bin']
    if kind == 'tgz':
        with tarfile.open(name, 'w:gz') as archive:
            for file in files:
                archive.add(os.path.join('src', file), file)
    elif kind == 'zip':
        with open(name, 'wb') as file, zipfile.ZipFile(file, 'w') as archive:
            for file in files:
                archive.write(os.path.join('src', file), file)
    else:
        subprocess.run(['7zz', 'a', '-bso0', '-mx0', os.path.abspath(name)] + files, cwd='src', check=True)
def split(name, parts):
    data = open(name, 'rb').read(); os.remove(name)
    step = len(data) // parts + 1
    for index in range(parts):
        open(name + b'.%03d' % (index + 1), 'wb').write(data[index * step:(index + 1) * step])
def rar(name, sample):
    shutil.rmtree('src'); os.makedirs('src')
    shutil.copy(os.path.join(os.environ['PELKOR_FIXTURES'], 'rar', sample), name)
    subprocess.run(['bsdtar', '-xf', name, '-C', 'src'], check=True)
)";

// The files below a folder, by their names' bytes, with their contents.
QMap<QByteArray, QByteArray> filesBelow(const QByteArray &folder, const QByteArray &prefix = {})
{
    QMap<QByteArray, QByteArray> files;
    DIR *directory = ::opendir(folder.constData());
    if (!directory)
        return files;
    while (const dirent *item = ::readdir(directory)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat info
        {
        };
        if (::lstat(path.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            files.insert(filesBelow(path, prefix + name + '/'));
            continue;
        }
        std::ifstream file(path.constData(), std::ios::binary);
        const std::string contents {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        files.insert(prefix + name, QByteArray::fromStdString(contents));
    }
    ::closedir(directory);
    return files;
}

} // namespace

// Archives whose own names are not UTF-8 or hold a newline, each opened,
// listed and extracted whole as the program does it: the folder named after
// the archive comes out with the same bytes.
class ArchivePathBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ProcessSetup::prepare();
        ::umask(022);
    }

    void anyNameOpensListsAndExtracts_data()
    {
        QTest::addColumn<QString>("script");
        // The archive (its first volume) and the folder Extract All makes.
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QString>("tool"); // needed to make it; empty: python alone

        QTest::newRow("a latin-1 byte in a .tgz") << "pack(b'caf\\xe9.tgz', 'tgz')" << QByteArray("caf\xe9.tgz")
                                                  << QByteArray("caf\xe9") << "";
        QTest::newRow("a newline in a .zip") << "pack(b'a\\nb.zip', 'zip')" << QByteArray("a\nb.zip")
                                             << QByteArray("a\nb") << "";
        QTest::newRow("a byte 0xff in a .7z") << "pack(b'\\xff.7z', '7z')" << QByteArray("\xff.7z")
                                              << QByteArray("\xff") << "7zz";
        QTest::newRow("a split .zip with a newline") << "pack(b'a\\nb.zip', 'zip'); split(b'a\\nb.zip', 2)"
                                                     << QByteArray("a\nb.zip.001") << QByteArray("a\nb") << "";
        QTest::newRow("a split .7z with a latin-1 byte") << "pack(b'x\\xe9.7z', '7z'); split(b'x\\xe9.7z', 2)"
                                                         << QByteArray("x\xe9.7z.001") << QByteArray("x\xe9")
                                                         << "7zz";
        QTest::newRow("a latin-1 byte in a .rar") << "rar(b'r\\xe9.rar', 'rar5_multiple_files.rar')"
                                                  << QByteArray("r\xe9.rar") << QByteArray("r\xe9") << "bsdtar";
    }

    void anyNameOpensListsAndExtracts()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, archive);
        QFETCH(QByteArray, folder);
        QFETCH(QString, tool);
        if (!tool.isEmpty() && QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP("the tool that makes this fixture is not installed");
        if (script.contains(QLatin1String("rar(")))
            REQUIRE_SHARED_SAMPLE(QStringLiteral(PELKOR_FIXTURES_DIR "/rar"));
        qputenv("PELKOR_FIXTURES", PELKOR_FIXTURES_DIR);
        QTemporaryDir work;
        QVERIFY(runPython(work.path(), QString::fromUtf8(fixtureHelpers) + script));
        const QByteArray base = QFile::encodeName(work.path()) + '/';
        const QMap<QByteArray, QByteArray> expected = filesBelow(base + "src");
        QVERIFY(expected.size() > 1);

        const KLVArchive::Ref opened = KLVArchive::open(LocalNames::decode(base + archive));
        QVERIFY(opened);
        QVERIFY2(opened->load(), qPrintable(opened->lastError()));
        // A RAR is read by the RAR engine, which knows it by its first bytes.
        if (archive.endsWith(".rar"))
            QCOMPARE(opened->format(), qint64(KLVArchive::Format::rar));
        QCOMPARE(qsizetype(opened->root->children().size()), qsizetype(expected.size()));
        std::optional<bool> result;
        opened->extractAll(work.filePath(QStringLiteral("out")), [&](bool success) { result = success; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
        QVERIFY2(*result, qPrintable(opened->lastError()));

        QMap<QByteArray, QByteArray> wanted;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            wanted.insert(folder + '/' + it.key(), it.value());
        QCOMPARE(filesBelow(base + "out"), wanted);
    }
};

QTEST_GUILESS_MAIN(ArchivePathBytesTest)
#include "ArchivePathBytesTest.moc"
