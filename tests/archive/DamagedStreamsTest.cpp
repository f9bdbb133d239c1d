/*
 * Builds damaged, cut and unusual archives with Python fixture scripts, then opens, lists and
 * extracts each one through KLVArchive and checks the outcome. The helper text is prefixed to
 * every script, so a row's script can call flip, tar, cut, cut_zip and the other helpers. A
 * data-driven test runs in this order: create the fixture, open, load, extractAll, then wait for
 * the callback. It then compares the success flag, the error text and the files left under out
 * against the row. A second test empties PATH so that loading needs a decoder it cannot find.
 */
#include "KLVArchive.h"
#include "ProcessSetup.h"
#include "PythonFixtures.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Helpers for the fixtures: flip(path, at) flips the lowest bit of a byte
// (at: a fraction of the file), tar(path, members, mode) writes a tar of
// (name, data) members with tarfile ('w', 'w:gz', ...), noise(n) is n
// random bytes, which every compressor stores as they are, so that only a
// checksum sees a flipped bit.
const char *fixtureHelpers = R"(
import gzip, io, os, subprocess, tarfile, zipfile
def flip(path, at=0.5):
    data = bytearray(open(path, 'rb').read()); data[int(len(data) * at)] ^= 1; open(path, 'wb').write(data)
def noise(n):
    return os.urandom(n)
def tar(path, members, mode='w'):
    with tarfile.open(path, mode, format=tarfile.GNU_FORMAT) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name); info.size = len(data); info.mtime = 1700000000
            archive.addfile(info, io.BytesIO(data))
def tar_entries(path, entries, mode='w'):
    # entries: (name, data) files, (name, None) folders, (name, '->target')
    # symbolic links, (name, '=>target') hard links
    with tarfile.open(path, mode, format=tarfile.GNU_FORMAT) as archive:
        for name, data in entries:
            info = tarfile.TarInfo(name); info.mtime = 1700000000
            if data is None:
                info.type = tarfile.DIRTYPE; info.mode = 0o755; archive.addfile(info)
            elif isinstance(data, str):
                info.type = tarfile.SYMTYPE if data.startswith('->') else tarfile.LNKTYPE
                info.linkname = data[2:]; archive.addfile(info)
            else:
                info.size = len(data); archive.addfile(info, io.BytesIO(data))
def cut(path, at):
    data = open(path, 'rb').read(); open(path, 'wb').write(data[:int(len(data) * at)])
def zip_members(path, members, method=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path, 'w', method) as archive:
        for name, data in members:
            archive.writestr(name, data)
# Keeps the bytes of a zip before the first given signature of its
# directory (b'PK\1\2' its headers, b'PK\5\6' its end record), or before
# the middle of the data of its member number `inside`.
def cut_zip(path, before=None, inside=None):
    data = open(path, 'rb').read()
    if before is not None:
        end = data.find(before)
    else:
        member = zipfile.ZipFile(path).infolist()[inside]
        end = member.header_offset + 30 + len(member.filename) + member.compress_size // 2
    open(path, 'wb').write(data[:end])
# A pax tar of one sparse entry whose map (offset, length pairs) and stated
# size say what they like, with data for the map, and a plain file after it.
def pax_sparse(path, size, parts):
    data = b''.join(b'x' * length for offset, length in parts)
    info = tarfile.TarInfo('sparse'); info.size = len(data); info.mtime = 1700000000
    info.pax_headers = {'GNU.sparse.size': str(size), 'GNU.sparse.numblocks': str(len(parts)),
                        'GNU.sparse.map': ','.join('%d,%d' % part for part in parts)}
    with tarfile.open(path, 'w', format=tarfile.PAX_FORMAT) as archive:
        archive.addfile(info, io.BytesIO(data))
        other = tarfile.TarInfo('o.txt'); other.size = 1; archive.addfile(other, io.BytesIO(b'o'))
# A zip written to a stream that cannot seek, as servers write downloads:
# every member's sizes follow its data in a descriptor.
def stream_zip(path, members):
    class Stream:
        def __init__(self, out): self.out = out
        def write(self, data): return self.out.write(data)
        def flush(self): self.out.flush()
    with open(path, 'wb') as out, zipfile.ZipFile(Stream(out), 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, data in members:
            archive.writestr(name, data)
def compress(tool, path):
    subprocess.run([tool, '-q', '-f', path] + ([path + '.lz4'] if tool == 'lz4' else []), check=True)
# A tar whose compressed stream ends far past the end of the archive, as a
# tar padded by its writer does: what reads the archive alone stops long
# before the checksum at the stream's end.
def padded_tar(path, members):
    tar(path, members); open(path, 'ab').write(bytes(4 << 20))
)";

// Runs the helper definitions followed by a row's script as one program with the given folder as
// its working place, so relative names such as 'r.gz' land in that folder; the result of runPython
// is returned unchanged.
bool python(const QString &folder, const QString &script)
{
    return runPython(folder, QString::fromUtf8(fixtureHelpers) + script);
}

using Files = QMap<QString, QByteArray>;

} // namespace

// Damaged, cut and unusual compressed streams and tars, each opened, listed
// and extracted whole as the program does it (through the archive reader).
class DamagedStreamsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any row, so every extraction below happens in a process prepared the same
    // way.
    void initTestCase()
    {
        // A fixed umask of 022 makes the permissions of created files and folders independent of
        // the umask inherited from whoever starts the test.
        ProcessSetup::prepare();
        ::umask(022);
    }

    // Each row gives a fixture script, the archive it leaves, an optional tool it needs, whether
    // extraction succeeds, the files expected under out and the texts the error must or must not
    // contain.
    void everyStreamIsCheckedAndEveryWholeEntrySaved_data()
    {
        // Python code run in the temporary folder, with the helpers defined in front of it.
        QTest::addColumn<QString>("script");
        // Path of the fixture relative to the temporary folder; its base name also names the
        // folder extracted into when the archive holds more than one entry at the top (t.tar.gz
        // gives t/).
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("tool"); // needed to make it; empty: python alone
        QTest::addColumn<bool>("succeeds");
        // What the extraction leaves (file: contents; "*" any contents, "?"
        // any or none).
        QTest::addColumn<Files>("files");
        // Texts the failure holds; what it must not hold after a "!".
        QTest::addColumn<QStringList>("says");

        // Gives "1\n2\n...500\n", the same text the gzipped text row writes with '%d\n' for n in
        // range(1, 501).
        const QByteArray numbers = [] {
            QByteArray text;
            for (int n = 1; n <= 500; ++n)
                text += QByteArray::number(n) + '\n';
            return text;
        }();

        // gzip -1 keeps the random bytes almost as they are, so the bit flipped at the middle
        // changes stored data and only the CRC can catch it; nothing may be left under out.
        QTest::newRow("a flipped bit in a lone .gz")
            << "open('r', 'wb').write(noise(100000)); subprocess.run(['gzip', '-1', 'r'], check=True); flip('r.gz')"
            << "r.gz"
            << "gzip" << false << Files {} << QStringList {"The data of r is damaged (checksum mismatch)."};
        // Two gzip members written one after the other; a flip at 0.75 lands in the second, and
        // "!recognized" requires the failure to be a checksum error rather than a refusal to read
        // the format.
        QTest::newRow("a flipped bit in a second .gz member")
            << "members = [noise(100000), noise(100000)]; "
               "open('r.gz', 'wb').write(b''.join(gzip.compress(data, 1) for data in members)); flip('r.gz', 0.75)"
            << "r.gz"
            << "" << false << Files {} << QStringList {"The data of r is damaged (checksum mismatch).", "!recognized"};
        // The flip at 0.6 falls after a.txt, so a.txt must come out whole while r may be missing
        // or partial; the error must still name a.txt in its list of what may be damaged.
        QTest::newRow("a flipped bit in a .tar.gz")
            << "tar('t.tar.gz', [('a.txt', b'first'), ('r', noise(100000))], 'w:gz'); flip('t.tar.gz', 0.6)"
            << "t.tar.gz"
            << "" << false << Files {{"t/a.txt", "first"}, {"t/r", "?"}}
            << QStringList {"damaged", "may be damaged", "a.txt"};
        // The 4 MiB of zeros appended by padded_tar mean that a reader stopping at the tar's own
        // end never reaches the zstd checksum; the row still demands "checksum mismatch".
        QTest::newRow("a flipped bit in a .tar.zst") << "padded_tar('t.tar', [('a.txt', b'first'), ('r', "
                                                        "noise(300000))]); compress('zstd', 't.tar'); flip('t.tar.zst')"
                                                     << "t.tar.zst"
                                                     << "zstd" << false << Files {{"t/a.txt", "first"}, {"t/r", "?"}}
                                                     << QStringList {"checksum mismatch", "may be damaged"};
        // Same as the zstd row but compressed with lz4, whose extra output-name argument is
        // supplied by compress.
        QTest::newRow("a flipped bit in a .tar.lz4") << "padded_tar('t.tar', [('a.txt', b'first'), ('r', "
                                                        "noise(300000))]); compress('lz4', 't.tar'); flip('t.tar.lz4')"
                                                     << "t.tar.lz4"
                                                     << "lz4" << false << Files {{"t/a.txt", "first"}, {"t/r", "?"}}
                                                     << QStringList {"checksum mismatch", "may be damaged"};
        // An empty gzip stream must still produce a file e of length zero and count as success.
        QTest::newRow("an empty .gz") << "gzip.open('e.gz', 'wb').close()"
                                      << "e.gz"
                                      << "" << true << Files {{"e", ""}} << QStringList {};
        // The real gzip tool compresses the 500-line text; extraction drops the .gz suffix, giving
        // n.txt at the top because a lone stream is not placed in a folder.
        QTest::newRow("a gzipped text") << "open('n.txt', 'w').write(''.join('%d\\n' % n for n in range(1, 501))); "
                                           "subprocess.run(['gzip', 'n.txt'], check=True)"
                                        << "n.txt.gz"
                                        << "gzip" << true << Files {{"n.txt", numbers}} << QStringList {};
        // A single xz stream of one line is decoded into v.json with its text unchanged.
        QTest::newRow("a one-line JSON in xz")
            << "open('v.json', 'w').write('{\"a\": 1, \"b\": [2, 3]}\\n'); compress('xz', 'v.json')"
            << "v.json.xz"
            << "xz" << true << Files {{"v.json", "{\"a\": 1, \"b\": [2, 3]}\n"}} << QStringList {};
        // tarfile in 'a' mode adds a second d/f after d/g; the later entry must win, so d/f holds
        // "new" and the run still succeeds.
        QTest::newRow("a newer version appended to a tar")
            << "tar('u.tar', [('d/f', b'old'), ('d/g', b'g')]); "
               "archive = tarfile.open('u.tar', 'a'); info = tarfile.TarInfo('d/f'); info.size = 3; "
               "archive.addfile(info, io.BytesIO(b'new')); archive.close()"
            << "u.tar"
            << "" << true << Files {{"d/f", "new"}, {"d/g", "g"}} << QStringList {};
        // tar rf appends a second f.txt; the extracted file must hold the appended "newer".
        QTest::newRow("a lone file appended again to a tar")
            << "open('f.txt', 'w').write('old'); subprocess.run(['tar', 'cf', 'one.tar', 'f.txt'], check=True); "
               "open('f.txt', 'w').write('newer'); subprocess.run(['tar', 'rf', 'one.tar', 'f.txt'], check=True)"
            << "one.tar"
            << "tar" << true << Files {{"f.txt", "newer"}} << QStringList {};
        // A lone stream is named after its archive, whatever its header stores.
        QTest::newRow("a gzip that stores another name")
            << "open('data.txt', 'w').write('hello\\n'); subprocess.run(['gzip', 'data.txt'], check=True); "
               "os.rename('data.txt.gz', 'plain.txt.gz')"
            << "plain.txt.gz"
            << "gzip" << true << Files {{"plain.txt", "hello\n"}} << QStringList {};
        // The file x clashes with the folder x that already holds in.txt; the run fails, keeps the
        // other entries, and the error names x but never a path x/x.
        QTest::newRow("a file and a folder of one path")
            << "tar_entries('ff.tar', [('x/', None), ('x/in.txt', b'in'), ('x', b'file'), ('o.txt', b'o')])"
            << "ff.tar"
            << "" << false << Files {{"ff/x/in.txt", "in"}, {"ff/o.txt", "o"}} << QStringList {"x", "!x/x"};
        // The one folder at the top becomes the folder extracted into: a file
        // of its path is the later entry there too, never a name inside it.
        QTest::newRow("a file after the folder at the top")
            << "tar_entries('ft.tar', [('x/', None), ('x/in.txt', b'in'), ('x', b'file')])"
            << "ft.tar"
            << "" << false << Files {{"x/in.txt", "in"}} << QStringList {"same path", "!x/x", "!.pelkor"};
        // The zip lists the folder implied by a/b.txt before the file a; only a/b.txt is kept and
        // the error speaks of the same path, without a/a or .pelkor.
        QTest::newRow("a file after a folder of its path in a zip")
            << "zip_members('ff.zip', [('a/b.txt', b'in'), ('a', b'file')])"
            << "ff.zip"
            << "" << false << Files {{"a/b.txt", "in"}} << QStringList {"same path", "!a/a", "!.pelkor"};
        // Here the file a comes first, so it stays, and a/b.txt, which would need a as a folder,
        // is the entry reported.
        QTest::newRow("a folder after a file of its path in a zip")
            << "zip_members('ff.zip', [('a', b'file'), ('a/b.txt', b'in')])"
            << "ff.zip"
            << "" << false << Files {{"a", "file"}} << QStringList {"a/b.txt", "!.pelkor"};
        // With o.txt also present the extraction goes below ff/, and the error must mention
        // a/b.txt and where a folder is needed.
        QTest::newRow("a folder after a file of its path in a zip of more")
            << "zip_members('ff.zip', [('a', b'file'), ('a/b.txt', b'in'), ('o.txt', b'o')])"
            << "ff.zip"
            << "" << false << Files {{"ff/a", "file"}, {"ff/o.txt", "o"}}
            << QStringList {"a/b.txt", "where a folder", "!.pelkor"};
        // lnk points at sub, so lnk/file would be written through a link the archive itself made;
        // that entry is refused, o.txt still comes out, and the error names lnk/file but not
        // lnk/lnk.
        QTest::newRow("a path through a link the archive made")
            << "tar_entries('l.tar', [('sub/', None), ('lnk', '->sub'), ('lnk/file', b'in'), ('o.txt', b'o')])"
            << "l.tar"
            << "" << false << Files {{"l/o.txt", "o"}} << QStringList {"lnk/file", "!lnk/lnk"};
        // Each later regular file replaces the link of its name, including c, whose earlier link
        // pointed to ../out, so all three plain files are extracted and the run succeeds.
        QTest::newRow("a link replaced by a later file")
            << "tar_entries('lf.tar', [('a', '->b'), ('b', b'b'), ('a', b'file'), ('c', '->../out'), ('c', b'c')])"
            << "lf.tar"
            << "" << true << Files {{"lf/a", "file"}, {"lf/b", "b"}, {"lf/c", "c"}} << QStringList {};
        // An empty link target fails only that entry; "!outside" requires it not to be reported as
        // a link leaving the tree.
        QTest::newRow("a link without a target")
            << "tar_entries('e.tar', [('empty', '->'), ('o.txt', b'o')])"
            << "e.tar"
            << "" << false << Files {{"e/o.txt", "o"}} << QStringList {"The link empty has no target", "!outside"};
        // The target climbs three levels out of d1/d2/d3 and comes back down into d1, which stays
        // inside the extracted tree, so reading the link gives the x of d1/d2/other/file.
        QTest::newRow("a link to the top of the tree from the folder at the top")
            << "tar_entries('l.tar', [('d1/d2/d3/link', '->../../../d1/d2/other/file'), ('d1/d2/other/file', b'x')])"
            << "l.tar"
            << "" << true << Files {{"d1/d2/d3/link", "x"}, {"d1/d2/other/file", "x"}} << QStringList {};
        // A member with an empty name fails the run, but a.txt and b.txt before and after it are
        // extracted, and the error must not use the text "Not extracted".
        QTest::newRow("an entry without a name") << "tar('e.tar', [('a.txt', b'a'), ('', b'x'), ('b.txt', b'b')])"
                                                 << "e.tar"
                                                 << "" << false << Files {{"e/a.txt", "a"}, {"e/b.txt", "b"}}
                                                 << QStringList {"has no name", "!Not extracted"};
        // Each member takes 512 header bytes plus 20480 data bytes, so c.tar is 64000 bytes padded
        // to 71680; a cut at 60 % keeps 43008 bytes, past b's end at 41984, so a and b are whole
        // and c is lost.
        QTest::newRow("a cut tar")
            << "tar('c.tar', [('a', noise(20000)), ('b', b'b' * 20000), ('c', noise(20000))]); cut('c.tar', 0.6)"
            << "c.tar"
            << "" << false << Files {{"c/a", "*"}, {"c/b", QByteArray(20000, 'b')}}
            << QStringList {"incomplete", "!recognize"};
        // Compressed, a and c stay near 400000 bytes each while b shrinks, so a cut at 80 % falls
        // inside c; a and b must come out and the error must call the archive incomplete, not
        // unrecognized.
        QTest::newRow("a cut tar.gz")
            << "tar('c.tar.gz', [('a', noise(400000)), ('b', b'b' * 20000), ('c', noise(400000))], 'w:gz'); "
               "cut('c.tar.gz', 0.8)"
            << "c.tar.gz"
            << "" << false << Files {{"c/a", "*"}, {"c/b", QByteArray(20000, 'b')}}
            << QStringList {"incomplete", "!recognize"};
        // Cut at 30 %, a tar.gz of folders, files and links gives every entry
        // that ended before the cut (as far as d28, as GNU tar gives them),
        // past the end of the first block the decoder hands on.
        Files groups {{"g/d29/f.bin", "?"}, {"g/d29/link", "?"}, {"g/d29/hard", "?"}};
        // Marks every entry of folders d00 to d28 as present with any contents; d29, which the cut
        // may split, is allowed either way. arg(n, 2, 10, '0') gives the two-digit names the
        // script writes with '%02d'.
        for (int n = 0; n <= 28; ++n) {
            for (const char *name : {"f.bin", "link", "hard"})
                groups.insert(QStringLiteral("g/d%1/%2").arg(n, 2, 10, QChar(u'0')).arg(QLatin1String(name)), "*");
        }
        // Each of the 100 folders holds a seeded random file, a symbolic link to it and a hard
        // link to it, so the expected contents cover links of both kinds as well as plain data.
        QTest::newRow("a tar.gz of links and folders cut at 30 %")
            << "import random; tar_entries('g.tar.gz', [entry for n in range(100) for entry in "
               "[('d%02d' % n, None), ('d%02d/f.bin' % n, random.Random(n).randbytes(2000)), "
               "('d%02d/link' % n, '->f.bin'), ('d%02d/hard' % n, '=>d%02d/f.bin' % n)]], 'w:gz'); "
               "cut('g.tar.gz', 0.3)"
            << "g.tar.gz"
            << "" << false << groups << QStringList {"incomplete", "!recognize"};
        // A zip whose directory is lost is read from its members' own
        // headers, as far as they go; it is known by its first header alone.
        const QString threeMembers
            = "zip_members('z.zip', [('a', noise(3000)), ('b', b'b' * 3000), ('c', noise(3000))], %1); ";
        // Cutting before the first central directory header and renaming to .bin leaves neither
        // the directory nor a zip suffix, so the reader must recognize the archive from its first
        // local header and walk the members from there.
        QTest::newRow("a zip cut before its directory")
            << threeMembers.arg("zipfile.ZIP_DEFLATED")
                + "cut_zip('z.zip', before=b'PK\\1\\2'); os.rename('z.zip', 'z.bin')"
            << "z.bin"
            << "" << false << Files {{"z/a", "*"}, {"z/b", QByteArray(3000, 'b')}, {"z/c", "*"}}
            << QStringList {"incomplete", "!recognize"};
        // Stored members with the directory headers kept but the end record removed; all three
        // members must still come out whole.
        QTest::newRow("a zip without its end record")
            << threeMembers.arg("zipfile.ZIP_STORED") + "cut_zip('z.zip', before=b'PK\\5\\6')"
            << "z.zip"
            << "" << false << Files {{"z/a", "*"}, {"z/b", QByteArray(3000, 'b')}, {"z/c", "*"}}
            << QStringList {"incomplete", "!recognize"};
        // inside=2 cuts halfway through c's data, so only a and b can be extracted.
        QTest::newRow("a zip cut inside a member")
            << threeMembers.arg("zipfile.ZIP_STORED") + "cut_zip('z.zip', inside=2)"
            << "z.zip"
            << "" << false << Files {{"z/a", "*"}, {"z/b", QByteArray(3000, 'b')}}
            << QStringList {"incomplete", "!recognize"};
        // A sparse file is written whole, holes and all, a hole at its end
        // included; a map that lies about where its data go fails its entry.
        QTest::newRow("a sparse file that ends in a hole")
            << "open('sp', 'wb').write(b'head'); os.truncate('sp', 4 << 20); "
               "subprocess.run(['tar', '--sparse', '-cf', 'sp.tar', 'sp'], check=True)"
            << "sp.tar"
            << "tar" << true << Files {{"sp", QByteArray("head") + QByteArray((4 << 20) - 4, '\0')}} << QStringList {};
        // The map puts a second part far beyond the stated size of 1000, so the sparse entry fails
        // while o.txt after it is still extracted.
        QTest::newRow("a sparse map past the stated size")
            << "pax_sparse('m.tar', 1000, [(0, 5), (1000000000000, 5)])"
            << "m.tar"
            << "" << false << Files {{"m/o.txt", "o"}} << QStringList {"sparse map", "sparse"};
        // The two parts cover 0 to 500 and 100 to 600, so they overlap; the entry fails the same
        // way as the map past its size.
        QTest::newRow("a sparse map whose parts overlap")
            << "pax_sparse('m.tar', 1000, [(0, 500), (100, 500)])"
            << "m.tar"
            << "" << false << Files {{"m/o.txt", "o"}} << QStringList {"sparse map", "sparse"};
        // The name holds a byte that is not valid UTF-8, written through surrogateescape; the
        // expected file shows it extracted as %FF while the run still succeeds.
        QTest::newRow("a pax name of raw bytes")
            << "archive = tarfile.open('r.tar', 'w', format=tarfile.PAX_FORMAT, errors='surrogateescape'); "
               "[archive.addfile(info, io.BytesIO(data)) for info, data in "
               "[(tarfile.TarInfo(name), data) for name, data in [('raw_\\udcff_name.txt', b'x'), ('o.txt', b'o')]] "
               "if setattr(info, 'size', len(data)) is None]; archive.close()"
            << "r.tar"
            << "" << true << Files {{"r/raw_%FF_name.txt", "x"}, {"r/o.txt", "o"}} << QStringList {};
        // Cut anywhere, a zip of data descriptors gives every member whole
        // before the cut.
        for (const auto &[cut, whole] : {std::pair {30, 3}, {60, 6}, {95, 9}}) {
            // The member just after the last whole one may be cut anywhere, so it is allowed to be
            // present or absent.
            Files before {{QStringLiteral("d/m%1.txt").arg(whole), "?"}};
            // With the cut at 30 % the members m0 to m2 must be whole; at 60 % m0 to m5, and at 95
            // % m0 to m8.
            for (int n = 0; n < whole; ++n)
                before.insert(QStringLiteral("d/m%1.txt").arg(n), "*");
            // The row name goes through printf-style formatting, hence %d and %%, while
            // QString::arg replaces only %1, leaving Python's '%d' intact and putting 0.3, 0.6 or
            // 0.95 into the cut call.
            QTest::addRow("a zip of data descriptors cut at %d %%", cut)
                << QStringLiteral(
                       "import random; stream_zip('d.zip', [('m%d.txt' % n, random.Random(n).randbytes(3000) "
                       "+ b'x' * 3000) for n in range(10)]); cut('d.zip', %1)")
                       .arg(cut / 100.0)
                << "d.zip"
                << "" << false << before << QStringList {"incomplete", "!recognize"};
        }
        // The end record in a cut zip's last bytes that belongs to a stored
        // zip is not the archive's.
        QTest::newRow("a zip cut after a stored zip")
            << "inner = io.BytesIO(); zip_members(inner, [('x.txt', b'inner x'), ('y.txt', b'inner y')]); "
               "zip_members('o.zip', [('a.txt', b'a'), ('inner.zip', inner.getvalue()), ('c.bin', noise(20000))]); "
               "cut_zip('o.zip', inside=2)"
            << "o.zip"
            << "" << false << Files {{"o/a.txt", "a"}, {"o/inner.zip", "*"}, {"o/c.bin", "?"}}
            << QStringList {"incomplete", "!recognize"};
        // lzop's files are decoded by lzop itself, confined as 7zz is.
        QTest::newRow("an lzop tar") << "tar('t.tar', [('a.txt', b'first'), ('b.txt', b'second')]); "
                                        "compress('lzop', 't.tar')"
                                     << "t.tar.lzo"
                                     << "lzop" << true << Files {{"t/a.txt", "first"}, {"t/b.txt", "second"}}
                                     << QStringList {};
        // One bit is flipped inside the third header block; only a, whose data comes before it,
        // must be extracted, and the error must not claim that the archive was cut short.
        QTest::newRow("a tar header whose checksum fails")
            << "tar('h.tar', [('a', b'a' * 600), ('b', b'b'), ('c', b'c')]); "
               "data = bytearray(open('h.tar', 'rb').read()); data[1536 + 100] ^= 1; open('h.tar', 'wb').write(data)"
            << "h.tar"
            << "" << false << Files {{"a", QByteArray(600, 'a')}} << QStringList {"!cut short"};
    }

    // Runs one row: makes the fixture, opens and loads it, extracts it all, then checks the
    // result, the error text and the files left.
    void everyStreamIsCheckedAndEveryWholeEntrySaved()
    {
        QFETCH(QString, script);
        QFETCH(QString, archive);
        QFETCH(QString, tool);
        QFETCH(bool, succeeds);
        QFETCH(QStringList, says);
        QFETCH(Files, files);
        // Rows that need an outside program are skipped rather than failed when that program is
        // not on PATH.
        if (!tool.isEmpty() && QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP("the tool that makes this fixture is not installed");
        // A fresh folder per row keeps the fixture files and out of one row away from the next.
        QTemporaryDir work;
        QVERIFY(python(work.path(), script));

        const KLVArchive::Ref opened = KLVArchive::open(work.filePath(archive));
        QVERIFY(opened);
        // A damaged archive may fail its listing, showing what it listed.
        const bool loaded = opened->load();
        QVERIFY(loaded || !succeeds);
        std::optional<bool> result;
        // Extraction ends by calling back with its success; the optional stays empty until then.
        opened->extractAll(work.filePath(QStringLiteral("out")), [&](bool success) { result = success; });
        // qWaitFor processes events while polling, which lets the callback be delivered; a row
        // that has not finished after 60 seconds fails here.
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
        const QString error = opened->lastError();
        // The error text is printed with the failure so that a wrong outcome shows its cause.
        QVERIFY2(*result == succeeds, qPrintable(error));
        // Texts starting with "!" must be absent from the error, and all others present.
        for (const QString &text : says) {
            if (text.startsWith(u'!'))
                QVERIFY2(!error.contains(text.mid(1)), qPrintable(error));
            else
                QVERIFY2(error.contains(text), qPrintable(error));
        }
        // Maps each file found under out, by its path relative to out, to its contents.
        Files found = filesBelow(work.filePath(QStringLiteral("out")));
        // An expected "*" replaces the found contents only when the file exists, so a missing file
        // still fails; "?" is copied in whether or not the file exists. For example, expected
        // {t/a.txt: first, t/r: ?} matches a found {t/a.txt: first}.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if ((it.value() == "*" && found.contains(it.key())) || it.value() == "?")
                found[it.key()] = it.value();
        }
        QCOMPARE(found, files);
    }

    // Without the program its compression needs, the archive says which.
    void aMissingDecodingProgramIsNamed()
    {
        // The fixture is a short fixed header followed by 200 filler bytes under a .lzo name,
        // which is enough to be taken for that compression without being decodable.
        QTemporaryDir work;
        QFile archive(work.filePath(QStringLiteral("t.tar.lzo")));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        archive.write(QByteArray("\x89LZO\0\r\n\x1a\n", 9) + QByteArray(200, 'x'));
        archive.close();
        // PATH is pointed at the temporary folder, which holds no programs, so the decoder cannot
        // be found while the archive is opened and loaded.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", work.path().toUtf8());
        const KLVArchive::Ref opened = KLVArchive::open(archive.fileName());
        const bool loaded = opened && opened->load();
        // PATH is restored before any check, because a failing QVERIFY returns at once and would
        // otherwise leave it empty for later tests.
        qputenv("PATH", path);
        QVERIFY(opened);
        QVERIFY(!loaded);
        // Loading must fail and the error must name the missing program.
        QVERIFY2(opened->lastError().contains(QStringLiteral("needs the program lzop")),
                 qPrintable(opened->lastError()));
    }
};

// The tests need an event loop, for qWaitFor, but no GUI, so a core application drives them.
QTEST_GUILESS_MAIN(DamagedStreamsTest)
#include "DamagedStreamsTest.moc"
