// The archive reader process: how long one pass takes from the request to
// its answer on a one-entry archive (the reader's start, request to first
// record, is part of it), and opening and listing a tar.gz of many small
// entries through the reader beside bsdtar -tf, each side its own process.
//
//   pelkor_bench_reader [entries] [runs]
//   (defaults: 100000 entries; 50 runs of the one-entry pass)

#include "ChildRun.h"
#include "KLVArchive.h"
#include "ProcessSetup.h"
#include "ReaderProcess.h"
#include "carchive/CArchive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool python(const QString &script)
{
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script}) == 0;
}

QString makeTar(const QString &path, int entries)
{
    python(QStringLiteral("import io, tarfile\n"
                          "with tarfile.open('%1', 'w:gz') as tar:\n"
                          "    for i in range(%2):\n"
                          "        data = b'entry %d\\n' % i * 8\n"
                          "        info = tarfile.TarInfo('d%03d/f%06d.txt' % (i // 1000, i))\n"
                          "        info.size = len(data)\n"
                          "        tar.addfile(info, io.BytesIO(data))\n")
               .arg(path)
               .arg(entries));
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--engine-list")) {
        const KLVArchive::Ref archive = KLVArchive::open(arguments.at(2));
        return archive && archive->load() ? 0 : 1;
    }
    const int entries = arguments.size() > 1 ? arguments.at(1).toInt() : 100000;
    const int runs = arguments.size() > 2 ? arguments.at(2).toInt() : 50;
    QTemporaryDir work;

    const QByteArray one = QFile::encodeName(makeTar(work.filePath(QStringLiteral("one.tar.gz")), 1));
    std::vector<double> passes;
    for (int run = 0; run < runs; ++run) {
        CArchive *record = carchive_new(one.constData());
        QElapsedTimer clock;
        clock.start();
        const int result = ReaderProcess::run(ReaderProtocol::Pass::detect, *record);
        passes.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (result != 0 || record->entries.size() != 1)
            std::printf("the pass failed: %s\n", record->_error.c_str());
        carchive_free(&record);
    }
    std::sort(passes.begin(), passes.end());
    std::printf("%-34s best %6.2f ms, median %6.2f ms, worst %6.2f ms (%d runs) | goal 10 ms\n",
                "reader pass, one entry", passes.front(), passes[passes.size() / 2], passes.back(), runs);

    const QString many = makeTar(work.filePath(QStringLiteral("many.tar.gz")), entries);
    const Measure ours = measure({application.applicationFilePath(), QStringLiteral("--engine-list"), many});
    const Measure theirs = measure({QStringLiteral("bsdtar"), QStringLiteral("-tf"), many});
    std::printf("%-34s ours %7.3f s | bsdtar %7.3f s | time ratio %.2f%s | goal 1.0\n", "open and list tar.gz",
                ours.seconds, theirs.seconds, ours.seconds / theirs.seconds,
                ours.ok && theirs.ok ? "" : "  (a run failed)");
    return 0;
}
