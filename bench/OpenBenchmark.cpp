// Times KLVArchive::open on a large tar.gz: opening only looks at the file
// and picks the backend, so it must not depend on the archive's size (the
// listing runs later, on the archive's queue). The archive is made here, in a
// temporary folder, and deleted afterwards.
//
//   pelkor_bench_open [megabytes] [runs]     (default 600 MB, 50 runs)

#include "KLVArchive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Incompressible bytes, so that the compressed archive keeps its size.
bool writeNoise(const QString &path, qint64 megabytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<quint64> block(1 << 17); // 1 MB
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < megabytes; ++written) {
        for (quint64 &word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        if (file.write(reinterpret_cast<const char *>(block.data()), qint64(block.size() * sizeof(quint64)))
            != qint64(block.size() * sizeof(quint64)))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 600;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 50;

    QTemporaryDir work;
    const QString data = work.filePath(QStringLiteral("data.bin"));
    const QString archivePath = work.filePath(QStringLiteral("big.tar.gz"));
    std::printf("making a %lld MB tar.gz...\n", megabytes);
    if (!writeNoise(data, megabytes))
        return 1;
    QProcess maker;
    maker.setWorkingDirectory(work.path());
    maker.start(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("tar -cf - data.bin | gzip -1 > big.tar.gz")});
    if (!maker.waitForFinished(-1) || maker.exitCode() != 0)
        return 1;
    QFile::remove(data);
    std::printf("archive: %.0f MB\n", double(QFileInfo(archivePath).size()) / 1e6);

    std::vector<double> milliseconds;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const KLVArchive::Ref archive = KLVArchive::open(archivePath);
        milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!archive)
            return 1;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("open: best %.3f ms, median %.3f ms, worst %.3f ms over %d runs (goal: under 10 ms)\n",
                milliseconds.front(), milliseconds[milliseconds.size() / 2], milliseconds.back(), runs);
    return milliseconds[milliseconds.size() / 2] < 10.0 ? 0 : 2;
}
