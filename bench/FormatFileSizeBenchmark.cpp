// Formats the sizes of a 100,000-row outline, one call per row, with the size
// unit set in the settings file, and reports the time it takes.
//
//   pelkor_bench_sizes [rows]

#include "KLVConf.h"
#include "SizesAndNames.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Time this thread spent on a processor: steadier than the clock on a
// machine shared with other work.
double threadMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Settings of its own, never the person's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication application(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;

    KLVConf::settings_file_size_1k.setValue(1024);
    SettingsStore::flushAll();

    // Sizes spread over every unit, from bytes to terabytes.
    QList<quint64> sizes;
    sizes.reserve(rows);
    for (int i = 0; i < rows; ++i)
        sizes.append((quint64(i) * 2654435761U) >> (i % 40));

    // The best of several rounds: the machine may be shared with other work.
    constexpr int rounds = 10;
    double best = 0;
    qsizetype characters = 0;
    for (int round = 0; round < rounds; ++round) {
        characters = 0;
        const double start = threadMilliseconds();
        for (const quint64 size : std::as_const(sizes))
            characters += formatFileSize(size).size();
        const double spent = threadMilliseconds() - start;
        best = round == 0 ? spent : std::min(best, spent);
    }
    std::printf("formatFileSize, %d calls: %.1f ms on the processor, best of %d rounds (%.0f ns per call; %lld "
                "characters)\n",
                rows, best, rounds, best * 1e6 / rows, static_cast<long long>(characters));
    return 0;
}
