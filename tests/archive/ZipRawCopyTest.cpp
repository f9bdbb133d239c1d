/*
 * Tests that removing, cleaning and adding through KLVArchive leave every untouched member
 * byte-identical: local header plus data, located and hashed by python. The result must stay
 * accepted by the same tools (unzip, 7zz, python's zipfile) that accepted the original. Fixtures
 * come from shell commands, python scripts, or byte patches on a zip made by zip. Archives that
 * fail readZipStoredMembers must either be rewritten with every member written anew or, when a
 * kept member is inconsistent, refused with the file unchanged. initTestCase fills the src folder
 * that the fixtures are zipped from, so it must run first. Other tests cover ZIP64 records, a
 * directory ordered unlike the file with a member larger than one copy block, and cancellation.
 */
#include "ZipRawCopy.h"
#include "KLVArchive.h"
#include "SettingsStore.h"
#include "WritingSupport.h"
#include "KLVArchiveDefault.h"
#include "CArchive.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <clocale>

using namespace WritingSupport;

// Changes made to a good zip's bytes.
using Patch = std::function<void(QByteArray &)>;
// Q_DECLARE_METATYPE lets a std::function be a QTest data column, so each rewrite row carries its
// own byte patch.
Q_DECLARE_METATYPE(Patch)

// Adding, removing and cleaning a ZIP copy the members that stay as they are
// stored; archives whose directory does not check out are rewritten whole.
class ZipRawCopyTest : public QObject
{
    Q_OBJECT

private:
    // Holds src/, new/ and every zip made during the run.
    QTemporaryDir m_scratch;
    QString path(const QString &name) const { return m_scratch.filePath(name); }

    // Each member's local header and data as stored, by name, located by
    // python's zipfile (which also resolves data put in front).
    QMap<QString, QByteArray> storedMembers(const QString &zip)
    {
        bool ok = false;
        // Python seeks to each header_offset and reads the 30-byte fixed local header, whose bytes
        // 26-30 give the name and extra lengths. It then hashes header, name, extra and compressed
        // data; a data descriptor after the data is not included. Each output line is "name hash".
        const QByteArray listing
            = runOutput("python3",
                        {"-c",
                         "import sys, zipfile, struct, hashlib\n"
                         "f = open(sys.argv[1], 'rb')\n"
                         "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                         "    f.seek(i.header_offset)\n"
                         "    h = f.read(30)\n"
                         "    n, m = struct.unpack('<HH', h[26:30])\n"
                         "    f.seek(i.header_offset)\n"
                         "    print(i.filename, hashlib.sha256(f.read(30 + n + m + i.compress_size)).hexdigest())\n",
                         zip},
                        &ok);
        QMap<QString, QByteArray> members;
        for (const QByteArray &line : listing.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // Any line that does not split into exactly two fields is skipped, such as the empty
            // line after the last entry.
            if (fields.size() == 2)
                members.insert(QString::fromUtf8(fields[0]), fields[1]);
        }
        // If python fails, the map is empty, so a comparison with an expected map fails instead of
        // passing on partial output.
        return ok ? members : QMap<QString, QByteArray>();
    }

    // The tools that accept the zip: unzip (warnings allowed; it knows no
    // AES), 7zz, and python's zipfile reading every member it can decrypt.
    QStringList acceptedBy(const QString &zip, const QString &password)
    {
        // Returns -1 for a timeout, a crash or a failure to start, kept apart from any exit code
        // the tools return.
        const auto exitCode = [](const QString &program, const QStringList &arguments) {
            QProcess process;
            process.start(program, arguments);
            return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit ? process.exitCode()
                                                                                                  : -1;
        };
        QStringList tools;
        const int unzip = exitCode("unzip", {"-tq", "-P", password, zip});
        // unzip exit code 1 means warnings only, which prefixed archives can cause, so it still
        // counts as accepted.
        if (unzip == 0 || unzip == 1)
            tools << "unzip";
        if (exitCode("7zz", {"t", "-bd", "-p" + password, zip}) == 0)
            tools << "7zz";
        // Members of compress_type 99 are skipped. Every other member is read in full, and read
        // raises on a bad CRC or a wrong password, which makes the exit code non-zero.
        if (exitCode("python3",
                     {"-c",
                      "import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "z.setpassword(sys.argv[2].encode())\n"
                      "for i in z.infolist():\n"
                      "    if i.compress_type != 99: z.read(i)\n",
                      zip, password})
            == 0)
            tools << "python";
        return tools;
    }

    // A copy of the zip with its bytes changed by the patch.
    QString patched(const QString &zip, const QString &name, const Patch &patch)
    {
        // Reads from the original and writes to a new name, so the original stays usable as a
        // reference.
        QByteArray bytes = readFile(zip);
        patch(bytes);
        writeFile(path(name), bytes);
        return path(name);
    }

private slots:
    void initTestCase()
    {
        // Sets the process's C character classification to UTF-8, so multibyte conversions in the
        // code under test treat names as UTF-8.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        QVERIFY(m_scratch.isValid());
        // Starts from empty settings so that stored options on the machine cannot change how
        // archives are written.
        SettingsStore::standard().clear();
        const QString folder = path("src");
        // keep.txt is a 21-byte line repeated 400 times, which gives 8,400 compressible bytes.
        // noise.bin is 200,000 bytes from noise(..., 7).
        writeFile(folder + "/keep.txt", QByteArray("kept as it is stored\n").repeated(400));
        writeFile(folder + "/gone.txt", "removed");
        // Thumbs.db is the member the windows_tempfiles clean is expected to remove.
        writeFile(folder + "/Thumbs.db", "junk");
        writeFile(folder + "/dir/noise.bin", noise(200000, 7));
        // added.txt lies outside src, so none of the source zips contains it.
        writeFile(path("new/added.txt"), QByteArray("added later\n").repeated(50));
    }

    void membersStayAsStored_data()
    {
        QTest::addColumn<QString>("make"); // a shell command run in the source folder; $0 is the zip
        QTest::addColumn<QString>("password");
        // Every row must zip these four files; before.size() checks for 4 members.
        const QString files = "keep.txt gone.txt Thumbs.db dir/noise.bin";
        QTest::newRow("zip") << "zip -q \"$0\" " + files << QString();
        QTest::newRow("zip streamed, data descriptors") << "zip -q - " + files + " > \"$0\"" << QString();
        QTest::newRow("python") << "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], \"w\", "
                                   "zipfile.ZIP_DEFLATED); [z.write(f) for f in sys.argv[2:]]' \"$0\" "
                + files << QString();
        // force_zip64 on non-seekable stdout makes python write ZIP64 data descriptors. Piping
        // through cat keeps stdout a pipe even though the output ends in a file.
        QTest::newRow("python streamed, ZIP64 descriptors")
            << "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED); "
               "[z.open(f, \"w\", force_zip64=True).write(open(f, \"rb\").read()) for f in sys.argv[1:]]; z.close()' "
                + files + " | cat > \"$0\""
            << QString();
        QTest::newRow("7zz aes256") << "7zz a -bd -tzip -mem=AES256 -psecret \"$0\" " + files << "secret";
        QTest::newRow("traditional encryption") << "zip -q -P secret \"$0\" " + files << "secret";
        // The 7-byte "MZ stub" goes in front of the zip. The intermediate z.zip is deleted from
        // src afterwards so that later rows do not pick it up.
        QTest::newRow("data in front") << "zip -q z.zip " + files + " && printf 'MZ stub' | cat - z.zip > \"$0\""
                                       << QString();
        QTest::newRow("data in front, offsets adjusted")
            << "zip -q z.zip " + files + " && printf 'MZ stub' | cat - z.zip > \"$0\" && zip -qA \"$0\"" << QString();
    }

    void membersStayAsStored()
    {
        QFETCH(QString, make);
        QFETCH(QString, password);
        // The data tag with spaces replaced gives each row its own file, for example
        // raw-7zz-aes256.zip.
        const QString zip = path(QString("raw-%1.zip").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        QProcess maker;
        maker.setWorkingDirectory(path("src"));
        // The row's command runs as the sh -c script, with the zip path as $0.
        maker.start("sh", {"-c", make, zip});
        QVERIFY(maker.waitForFinished() && maker.exitCode() == 0);
        QFile::remove(path("src/z.zip"));
        // Only the 7zz row's command contains "AES" (-mem=AES256).
        const bool aes = make.contains("AES");
        // What the tools make of the archive as made (7zz takes no prefix
        // with offsets left as they were) stays so after each change.
        const QStringList tools = acceptedBy(zip, password);
        // At least two tools must accept the original, so the later equality of tool lists means
        // something. Which tools accept it is recorded rather than fixed.
        QVERIFY2(tools.size() >= 2, qPrintable(tools.join(u' ')));
        // For the prefix rows these 7 bytes are the stub; for the others they are just the start
        // of the zip.
        const QByteArray front = readFile(zip).left(7);
        const QMap<QString, QByteArray> before = storedMembers(zip);
        QCOMPARE(before.size(), 4);

        // Removing and cleaning need no password: nothing is decrypted.
        auto archive = opened(zip);
        JobEnd removal;
        // find gives the node to remove. The removal reports through completion and monitor, and
        // wait blocks until the job ends.
        archive->removeNodes({archive->root->find("gone.txt")}, removal.completion(), removal.monitor);
        QVERIFY(removal.wait() && removal.success);
        QVERIFY(!archive->root->find("gone.txt"));
        JobEnd cleaning;
        archive->clean({KLVArchive::CleanOption::windows_tempfiles}, cleaning.completion(), cleaning.monitor);
        QVERIFY(cleaning.wait() && cleaning.success);
        // Removal and cleaning must not change which tools accept the archive.
        QCOMPARE(acceptedBy(zip, password), tools);
        QMap<QString, QByteArray> expected = before;
        expected.remove("gone.txt");
        expected.remove("Thumbs.db");
        // Every surviving member's header and data hash is unchanged, which shows it was copied as
        // stored and not recompressed.
        QCOMPARE(storedMembers(zip), expected);

        // A new member is compressed and encrypted as before, with the password.
        archive = opened(zip, password);
        JobEnd addition;
        // With std::nullopt as the first argument the file lands at the root, as the find below
        // confirms.
        archive->addFiles(std::nullopt, {path("new/added.txt")}, addition.completion(), addition.monitor);
        QVERIFY(addition.wait() && addition.success);
        QVERIFY(archive->root->find("added.txt"));
        QCOMPARE(acceptedBy(zip, password), tools);
        const QMap<QString, QByteArray> after = storedMembers(zip);
        // QMap keys come back sorted, so this order does not depend on member order in the file.
        QCOMPARE(after.keys(), QStringList({"added.txt", "dir/noise.bin", "keep.txt"}));
        QCOMPARE(after.value("keep.txt"), expected.value("keep.txt"));
        QCOMPARE(after.value("dir/noise.bin"), expected.value("dir/noise.bin"));
        // The prefix is kept at the front after the rewrite.
        QCOMPARE(readFile(zip).left(7), front);
        // The new member uses the archive's existing method: aes256 for the 7zz row, zipcrypt when
        // only a password was given, and the empty string for unencrypted rows.
        QCOMPARE(carchive_zip_encryption(QFile::encodeName(zip).constData()),
                 std::optional<std::string>(aes                      ? "aes256"
                                                : password.isEmpty() ? ""
                                                                     : "zipcrypt"));
    }

    // 70,000 members force ZIP64 end records. After one is removed, 69,999 still exceed 65,535, so
    // the rewritten directory must keep ZIP64 records and carry the archive comment across.
    void zip64RecordsWhenTheDirectoryNeedsThem()
    {
        const QString zip = path("zip64.zip");
        QVERIFY(run("python3",
                    {"-c",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.comment = b'many'\n"
                     "    for n in range(70000): z.writestr('f%05d' % n, str(n))\n",
                     zip}));
        auto archive = opened(zip);
        JobEnd job;
        archive->removeNodes({archive->root->find("f00001")}, job.completion(), job.monitor);
        QVERIFY(job.wait() && job.success);
        const std::optional<ZipStoredMembers> stored = readZipStoredMembers(zip);
        QVERIFY(stored);
        QCOMPARE(stored->members.size(), 69999);
        QCOMPARE(stored->comment, QByteArray("many"));
        QVERIFY(run("unzip", {"-tq", zip}));
        // Reading f69999 checks that offsets past the removed member still resolve.
        QVERIFY(run("python3",
                    {"-c",
                     "import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "assert len(z.infolist()) == 69999 and z.read('f69999') == b'69999'\n",
                     zip}));
    }

    void membersOutOfFileOrderAndLargerThanABlock()
    {
        // The directory lists the members in another order than the file
        // holds them: "b c" and "a big" lie together, "d" alone; "big" takes
        // more than one copy block.
        const QString zip = path("order.zip");
        // 9 << 20 is 9 MiB of noise, stored uncompressed, so its data spans more than one copy
        // block.
        writeFile(path("big.bin"), noise(9 << 20, 3));
        // The file order is a, big, b, c, gone, d. The script takes the entry count, directory
        // size and offset from the end record at +10..+20, and walks 46-byte headers plus the
        // name, extra and comment lengths at +28..+34. It then rewrites the directory in the order
        // 2,3,4,5,0,1: b, c, gone, d, a, big.
        QVERIFY(run("python3",
                    {"-c",
                     "import sys, zipfile, struct\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "    z.writestr('a.txt', 'first\\n' * 50)\n"
                     "    z.write(sys.argv[2], 'big.bin', zipfile.ZIP_STORED)\n"
                     "    for n in 'bc': z.writestr(n + '.txt', n * 300)\n"
                     "    z.writestr('gone.txt', 'removed')\n"
                     "    z.writestr('d.txt', 'last\\n' * 40)\n"
                     "data = open(sys.argv[1], 'rb').read()\n"
                     "end = data.rindex(b'PK\\x05\\x06')\n"
                     "count, size, at = struct.unpack('<HII', data[end + 10:end + 20])\n"
                     "start, headers = at, []\n"
                     "for _ in range(count):\n"
                     "    n, m, k = struct.unpack('<HHH', data[at + 28:at + 34])\n"
                     "    headers.append(data[at:at + 46 + n + m + k])\n"
                     "    at += 46 + n + m + k\n"
                     "directory = b''.join(headers[i] for i in [2, 3, 4, 5, 0, 1])\n"
                     "open(sys.argv[1], 'wb').write(data[:start] + directory + data[end:])\n",
                     zip, path("big.bin")}));
        QMap<QString, QByteArray> expected = storedMembers(zip);
        // All six members must be located before the removal.
        QCOMPARE(expected.size(), 6);

        auto archive = opened(zip);
        JobEnd job;
        archive->removeNodes({archive->root->find("gone.txt")}, job.completion(), job.monitor);
        QVERIFY(job.wait() && job.success);
        expected.remove("gone.txt");
        QCOMPARE(storedMembers(zip), expected);
        // Without a prefix or AES, all three tools must accept the result.
        QCOMPARE(acceptedBy(zip, QString()), QStringList({"unzip", "7zz", "python"}));
        const std::optional<ZipStoredMembers> stored = readZipStoredMembers(zip);
        QVERIFY(stored);
        QStringList names;
        for (const ZipStoredMember &member : stored->members)
            names << QString::fromUtf8(member.rawName());
        // The result follows the directory's order with gone.txt dropped, not the order of the
        // data in the file.
        QCOMPARE(names, QStringList({"b.txt", "c.txt", "d.txt", "a.txt", "big.bin"}));
        // Progress runs through what the members hold, to the whole of it.
        const QList<double> fractions = job.monitor->fractions;
        QVERIFY(std::is_sorted(fractions.cbegin(), fractions.cend()));
        QCOMPARE(fractions.constLast(), 1.0);
    }

    void cancelledRemovalLeavesTheArchive()
    {
        const QString zip = path("cancel.zip");
        QVERIFY(run("sh", {"-c", "cd \"$1\" && zip -q \"$0\" keep.txt gone.txt", zip, path("src")}));
        const QByteArray before = sha256(zip);
        auto archive = opened(zip);
        JobEnd job;
        // Cancelled before the job starts. The job still reports success, but the unchanged hash,
        // the node still present and the absence of a leftover ".cancel.zip-" file show nothing
        // was done.
        job.monitor->cancel();
        archive->removeNodes({archive->root->find("gone.txt")}, job.completion(), job.monitor);
        QVERIFY(job.wait() && job.success);
        QCOMPARE(sha256(zip), before);
        QVERIFY(archive->root->find("gone.txt"));
        // Hidden files are listed too, so a dot-named temporary left behind would be found.
        QCOMPARE(QDir(path("")).entryList(QDir::Files | QDir::Hidden).filter(".cancel.zip-"), QStringList());
    }

    void directoriesThatDoNotCheckOutAreRewrittenWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Patch>("patch");
        // A kept member named otherwise by its local header, or whose data
        // overlap another member's, is never copied: the rewrite fails.
        QTest::addColumn<bool>("refused");
        // The first central header (PK\x01\x02) and the last end record (PK\x05\x06).
        const auto directoryAt = [](const QByteArray &zip) { return zip.indexOf("PK\x01\x02"); };
        const auto endAt = [](const QByteArray &zip) { return zip.lastIndexOf("PK\x05\x06"); };
        // Inserts an 8-byte archive extra data record before the directory. The end record's
        // offset at +16 is then set to at + 8, so it still points at the directory; the archive is
        // rewritten whole.
        QTest::newRow("archive extra data record") << "extra-record.zip" << Patch([=](QByteArray &zip) {
            const qsizetype at = directoryAt(zip);
            zip.insert(at, QByteArray("PK\x06\x08\0\0\0\0", 8));
            qToLittleEndian<quint32>(quint32(at + 8), zip.data() + endAt(zip) + 16);
        }) << false;
        // Sets 0x20 in the high byte of the first central header's flags (+9).
        QTest::newRow("encrypted directory flag") << "flag.zip" << Patch([=](QByteArray &zip) {
            zip[directoryAt(zip) + 9] = char(zip[directoryAt(zip) + 9] | 0x20);
        }) << false;
        // Byte 30 is the first name byte of the first local header, so that member's local name no
        // longer matches the directory.
        QTest::newRow("local name differs") << "name.zip" << Patch([](QByteArray &zip) { zip[30] = 'X'; }) << true;
        QTest::newRow("two headers, one member") << "twice.zip" << Patch([=](QByteArray &zip) {
            const qsizetype second = zip.indexOf("PK\x01\x02", directoryAt(zip) + 4);
            // Sets the second central header's local offset (+42) to 0, so two headers point at
            // the first member.
            qToLittleEndian<quint32>(0, zip.data() + second + 42);
        }) << true;
        QTest::newRow("data runs into the next member") << "long.zip" << Patch([=](QByteArray &zip) {
            const qsizetype first = directoryAt(zip);
            const quint32 size = qFromLittleEndian<quint32>(zip.constData() + first + 20);
            // Grows the first member's compressed size (+20) by 100, so its data reaches into the
            // next member.
            qToLittleEndian<quint32>(size + 100, zip.data() + first + 20);
        }) << true;
    }

    void directoriesThatDoNotCheckOutAreRewrittenWhole()
    {
        QFETCH(QString, name);
        QFETCH(Patch, patch);
        QFETCH(bool, refused);
        const QString made = path("made-" + name);
        QVERIFY(run("sh", {"-c", "cd \"$1\" && zip -q \"$0\" keep.txt gone.txt Thumbs.db", made, path("src")}));
        // The unpatched zip must pass readZipStoredMembers, so any failure below comes from the
        // patch alone.
        QVERIFY(readZipStoredMembers(made));
        const QString zip = patched(made, name, patch);
        QVERIFY(!readZipStoredMembers(zip));
        // The library still reads it, and rewrites it whole: every member
        // is written anew.
        auto archive = opened(zip);
        QVERIFY(archive->root->find("Thumbs.db"));
        const QByteArray before = sha256(zip);
        JobEnd job;
        archive->removeNodes({archive->root->find("Thumbs.db")}, job.completion(), job.monitor);
        QVERIFY(job.wait());
        // The job finishes either way; it succeeds exactly when the row is not refused.
        QCOMPARE(job.success, !refused);
        if (refused) {
            // A refused rewrite must leave the file byte-identical.
            QCOMPARE(sha256(zip), before);
            return;
        }
        const QList<QByteArray> rewritten = storedMembers(zip).values();
        QVERIFY(!rewritten.isEmpty());
        // No member of the result may hash like one from the original, because every member is
        // written anew.
        for (const QByteArray &member : storedMembers(made).values())
            QVERIFY(!rewritten.contains(member));
    }
};

// Same GUI-less main and moc include as for the other test.
QTEST_GUILESS_MAIN(ZipRawCopyTest)
#include "ZipRawCopyTest.moc"
