// Builds the entry tree of a 200,000-entry listing the way a backend does and
// reports the time it takes and the memory the tree holds beyond the listing.
//
//   pelkor_bench_tree [entries] [--sized]
//
// --sized sizes the path index for the entries first, as a zip's listing does
// from its directory's count; without it the index grows as it fills, as in
// a listing of a format that does not say its count.

#include "KLVArchive.h"
#include "NodePool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <ctime>
#include <malloc.h>

namespace {

// The processor time of this thread: on a shared machine the wall time also
// counts the time others' work holds the processor.
qint64 threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The heap in use and the chunks the nodes are carved from.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd + NodePool::bytesHeld();
}

// Paths like "d123/s4/file098765.txt": 1000 folders of 10 subfolders each.
QList<QPair<QString, QByteArray>> makeListing(int entries)
{
    QList<QPair<QString, QByteArray>> listing;
    listing.reserve(entries);
    for (int i = 0; i < entries; ++i) {
        const QString path = QStringLiteral("d%1/s%2/file%3.txt")
                                 .arg((i / 200) % 1000)
                                 .arg(i % 10)
                                 .arg(i, 6, 10, QLatin1Char('0'));
        listing.append({path, path.toUtf8()});
    }
    return listing;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int entries = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200000;
    const bool sized = argc > 2 && QByteArray(argv[2]) == "--sized";
    const auto listing = makeListing(entries);

    const size_t before = heapInUse();
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = threadCpuMs();
    {
        KLVArchive archive({QStringLiteral("/bench/archive.zip")});
        if (sized)
            archive.nodeCache.reserve(listing.size());
        for (qsizetype i = 0; i < listing.size(); ++i) {
            // What a listing sets on every entry.
            const KLVArchiveNodeRef node = archive.nodeForPath(listing.at(i).first, false);
            node->setTag(i);
            node->setSize(1000 + i);
            node->setPackedSize(500 + i);
            node->setModifyDate(QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC));
            node->setRawPathName(listing.at(i).second);
            ++archive.fileCount;
        }
        archive.finishTree();
        archive.summary();
        const qint64 elapsed = timer.elapsed();
        const qint64 cpu = threadCpuMs() - cpuStart;
        const size_t held = heapInUse() - before;

        std::printf("entries: %d\n", entries);
        std::printf("build time: %lld ms (processor time %lld ms)\n", static_cast<long long>(elapsed),
                    static_cast<long long>(cpu));
        std::printf("memory above the listing: %zu bytes (%.1f bytes per entry)\n", held,
                    double(held) / double(entries));
        std::printf("summary: %s\n", qPrintable(*archive.digest));
    }
    return 0;
}
