#include "SetReplacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// What holds the target's name and its volumes' names, with the contents.
QStringList underTheName(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("set.7z*")}, QDir::Files, QDir::Name))
        found << name + u'=' + QString::fromUtf8(readFile(folder + u'/' + name));
    return found;
}

} // namespace

class SetReplacementTest : public QObject
{
    Q_OBJECT

private slots:
    void aSetIsNeverAMix_data()
    {
        QTest::addColumn<QStringList>("before"); // suffixes of what holds the name
        QTest::addColumn<int>("newVolumes"); // 0: one file
        QTest::addColumn<int>("failingRename"); // 0: none fails
        const QStringList set {".001", ".002", ".003"};
        // Three old volumes go aside, then two new ones come in.
        for (int failing = 0; failing <= 5; ++failing)
            QTest::addRow("set over set, rename %d fails", failing) << set << 2 << failing;
        QTest::newRow("file over file") << QStringList {QString()} << 0 << 0;
        QTest::newRow("file over file, the rename fails") << QStringList {QString()} << 0 << 1;
        QTest::newRow("set over file and set") << (QStringList {QString()} + set) << 2 << 0;
        QTest::newRow("set over file, the second volume fails") << QStringList {QString()} << 2 << 3;
    }

    void aSetIsNeverAMix()
    {
        QFETCH(QStringList, before);
        QFETCH(int, newVolumes);
        QFETCH(int, failingRename);
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("set.7z"));
        for (const QString &suffix : before)
            writeFile(target + suffix, "old" + suffix.toUtf8());
        const QStringList old = underTheName(scratch.path());

        QList<SetReplacement::Move> moves;
        QStringList expected;
        for (int number = 1; number <= std::max(newVolumes, 1); ++number) {
            const QString written = scratch.filePath(QStringLiteral("written-%1").arg(number));
            writeFile(written, "new " + QByteArray::number(number));
            const QString to = newVolumes == 0 ? target : SetReplacement::volumePath(target, number);
            moves.append({written, to});
            expected << QFileInfo(to).fileName() + QStringLiteral("=new %1").arg(number);
        }

        int renames = 0;
        const QString error = SetReplacement::replace(target, moves, [&](const char *from, const char *to) {
            if (++renames == failingRename) {
                errno = EXDEV;
                return -1;
            }
            return std::rename(from, to);
        });

        QCOMPARE(error.isEmpty(), failingRename == 0);
        QCOMPARE(underTheName(scratch.path()), failingRename == 0 ? expected : old);
        // Nothing set aside stays; only new files not yet moved wait at their written names.
        for (const QString &name : QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(name.startsWith(QLatin1String("set.7z")) || name.startsWith(QLatin1String("written-")),
                     qPrintable(name));
    }

    // A single new file (Overwrite of src.zip) replaces the file at its name
    // only: plain files named like its volumes belong to no archive it
    // replaces and stay as they were.
    void aFileReplacesOnlyTheFileAtItsName()
    {
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("src.zip"));
        writeFile(target, "old");
        writeFile(target + QStringLiteral(".001"), "plain text 1");
        writeFile(target + QStringLiteral(".002"), "plain text 2");
        const QString written = scratch.filePath(QStringLiteral("written"));
        writeFile(written, "new");
        QCOMPARE(SetReplacement::replace(target, {{written, target}}), QString());
        QCOMPARE(readFile(target), QByteArray("new"));
        QCOMPARE(readFile(target + QStringLiteral(".001")), QByteArray("plain text 1"));
        QCOMPARE(readFile(target + QStringLiteral(".002")), QByteArray("plain text 2"));
        QCOMPARE(QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }

    // A replacement told what it may replace takes the place of exactly
    // that: a named file not at a new name goes too, and a new name that
    // something unnamed holds fails it before anything moves.
    void aNamedReplacementTakesThePlaceOfWhatWasNamed()
    {
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("src.zip"));
        writeFile(target + QStringLiteral(".001"), "old 1");
        writeFile(target + QStringLiteral(".002"), "old 2");
        writeFile(target + QStringLiteral(".003"), "plain text");
        QCOMPARE(SetReplacement::replacedBy(target, true),
                 (QStringList {target + QStringLiteral(".001"), target + QStringLiteral(".002"),
                               target + QStringLiteral(".003")}));
        const QStringList named {target + QStringLiteral(".001"), target + QStringLiteral(".002")};
        QList<SetReplacement::Move> moves;
        for (const char *volume : {".001", ".002", ".003"}) {
            const QString written = scratch.filePath(QStringLiteral("written") + QLatin1String(volume));
            writeFile(written, QByteArray("new") + volume);
            moves.append({written, target + QLatin1String(volume)});
        }
        QVERIFY(SetReplacement::replaceOnly(named, moves).contains(target + QStringLiteral(".003")));
        QCOMPARE(readFile(target + QStringLiteral(".001")), QByteArray("old 1"));
        QCOMPARE(readFile(target + QStringLiteral(".003")), QByteArray("plain text"));

        moves.removeLast();
        QCOMPARE(SetReplacement::replaceOnly(named + QStringList {target}, moves), QString());
        QCOMPARE(readFile(target + QStringLiteral(".001")), QByteArray("new.001"));
        QCOMPARE(readFile(target + QStringLiteral(".002")), QByteArray("new.002"));
        QCOMPARE(readFile(target + QStringLiteral(".003")), QByteArray("plain text"));
        QCOMPARE(QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }

    // A folder with the target's name, or a volume's, is never replaced:
    // nothing moves and the error says why.
    void aFolderIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("folderSuffix");
        QTest::addColumn<int>("newVolumes");
        QTest::newRow("file over folder") << QString() << 0;
        QTest::newRow("set over a folder named like a volume") << QStringLiteral(".002") << 2;
    }

    void aFolderIsNeverReplaced()
    {
        QFETCH(QString, folderSuffix);
        QFETCH(int, newVolumes);
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("set.7z"));
        QVERIFY(QDir().mkpath(target + folderSuffix));
        writeFile(target + folderSuffix + QStringLiteral("/inside"), "keep");
        QList<SetReplacement::Move> moves;
        for (int number = 1; number <= std::max(newVolumes, 1); ++number) {
            const QString written = scratch.filePath(QStringLiteral("written-%1").arg(number));
            writeFile(written, "new");
            moves.append({written, newVolumes == 0 ? target : SetReplacement::volumePath(target, number)});
        }
        const QString error = SetReplacement::replace(target, moves);
        QVERIFY2(error.contains(QLatin1String("folder")), qPrintable(error));
        QCOMPARE(readFile(target + folderSuffix + QStringLiteral("/inside")), QByteArray("keep"));
        QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                 1 + moves.size());
    }

    // What cannot be put back after a failed move is no silent loss: the
    // error says where the old archive waits.
    void whatCannotComeBackIsNamed()
    {
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("set.7z"));
        writeFile(target, "old");
        QList<SetReplacement::Move> moves;
        for (int number = 1; number <= 2; ++number) {
            const QString written = scratch.filePath(QStringLiteral("written-%1").arg(number));
            writeFile(written, "new");
            moves.append({written, SetReplacement::volumePath(target, number)});
        }

        // The old file goes aside, the first volume comes in, the second
        // fails, and the old file does not come back.
        QByteArray waiting;
        int renames = 0;
        const QString error = SetReplacement::replace(target, moves, [&](const char *from, const char *to) {
            ++renames;
            if (renames == 1)
                waiting = to;
            if (renames >= 3) {
                errno = EACCES;
                return -1;
            }
            return std::rename(from, to);
        });

        QCOMPARE(readFile(QFile::decodeName(waiting)), QByteArray("old"));
        QVERIFY2(error.contains(QFile::decodeName(waiting)), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(SetReplacementTest)
#include "SetReplacementTest.moc"
