// A program killed in the middle of a job, for the tests of what such a
// program leaves behind. It kills itself with SIGKILL, as a person or the
// system would, at the point the test names:
//
//   KilledJob rewrite ARCHIVE ENTRY... N
//       removes the entries and dies when the rewrite asks for the N-th time
//       whether to stop;
//   KilledJob 7zz PIDFILE
//       runs 7zz (PELKOR_7ZZ: a stand-in that writes its process id to
//       PIDFILE) from a worker, as jobs do, and dies once it runs;
//   KilledJob compress TARGET SOURCE N
//       compresses SOURCE to a zip written under a hidden name beside
//       TARGET, as the compress window does, and dies when the job asks for
//       the N-th time whether to stop;
//   KilledJob replace TARGET VOLUMES STEP
//       writes a set of VOLUMES new volumes ("new 1", …) under hidden names
//       beside TARGET and puts it in place of what holds the name; dies at
//       step STEP: just before rename (STEP + 1) / 2 when STEP is odd, just
//       after rename STEP / 2 when it is even;
//   KilledJob add ARCHIVE SOURCE N
//       adds SOURCE to ARCHIVE (which may be a link) and dies when the job
//       asks for the N-th time whether to stop;
//   KilledJob settle STEP
//       runs the start sweep on the records of ended runs and dies just
//       before its STEP-th step on disk (0: never);
//   KilledJob settle-paused MARKER
//       runs the start sweep, and before its first step on disk creates
//       MARKER.paused and waits until MARKER.go exists.
//
// Exits with 0 when the job ends before that point, 2 when it cannot start.
#include "Dispatch.h"
#include "K7Process.h"
#include "KLVArchive.h"
#include "SetReplacement.h"
#include "TemporaryNames.h"
#include "WorkRecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <utility>

namespace {

class KillingMonitor : public KLVProgressMonitor
{
public:
    explicit KillingMonitor(int question)
        : m_question(question)
    {
    }
    void update(const std::optional<QString> &, const std::optional<QString> &, double) override { }
    void finish() override { }
    bool isCanceled() const override
    {
        if (++m_asked == m_question)
            std::raise(SIGKILL);
        return false;
    }

private:
    const int m_question;
    mutable std::atomic<int> m_asked {0};
};

int rewrite(const QString &path, const QStringList &entries, int question)
{
    const KLVArchive::Ref archive = KLVArchive::open(path);
    if (!archive || !archive->load())
        return 2;
    QList<KLVArchiveNodeRef> nodes;
    for (const QString &entry : entries) {
        if (const KLVArchiveNodeRef node = archive->root->find(entry))
            nodes << node;
        else
            return 2;
    }
    archive->removeNodes(
        nodes, [](bool) { QCoreApplication::exit(0); }, std::make_shared<KillingMonitor>(question));
    return QCoreApplication::exec();
}

int runSevenZip(const QString &pidFile)
{
    Dispatch::global([pidFile] {
        K7Process::Options options;
        options.arguments = {QStringLiteral("i")};
        // Where the stand-in, confined as 7zz is, may write its process id.
        options.writableFolder = QFileInfo(pidFile).absolutePath();
        options.onTick = [pidFile](const std::optional<K7Process::Progress> &) {
            if (QFileInfo(pidFile).size() > 0)
                std::raise(SIGKILL);
            return true;
        };
        K7Process::run(options);
        Dispatch::toMain([] { QCoreApplication::exit(0); });
    });
    return QCoreApplication::exec();
}

int compress(const QString &target, const QString &source, int question)
{
    const KLVArchive::Ref archive
        = KLVArchive::create(TemporaryNames::freePathBeside(target, u".part"), KLVArchiveFormat::zip);
    if (!archive)
        return 2;
    KLVArchive::CompressOptions options;
    options.files = {source};
    archive->compress(
        options, [](bool) { QCoreApplication::exit(0); }, std::make_shared<KillingMonitor>(question));
    return QCoreApplication::exec();
}

int replaceSet(const QString &target, int volumes, int step)
{
    const QString written = TemporaryNames::freePathBeside(target, u".part");
    QList<SetReplacement::Move> moves;
    for (int number = 1; number <= volumes; ++number) {
        QFile volume(SetReplacement::volumePath(written, number));
        if (!volume.open(QIODevice::NewOnly) || volume.write("new " + QByteArray::number(number)) <= 0)
            return 2;
        moves.append({volume.fileName(), SetReplacement::volumePath(target, number)});
    }
    int renames = 0;
    const QString error = SetReplacement::replace(target, moves, [&](const char *from, const char *to) {
        ++renames;
        if (step == 2 * renames - 1)
            std::raise(SIGKILL);
        const int result = std::rename(from, to);
        if (step == 2 * renames)
            std::raise(SIGKILL);
        return result;
    });
    return error.isEmpty() ? 0 : 1;
}

int add(const QString &path, const QString &source, int question)
{
    const KLVArchive::Ref archive = KLVArchive::open(path);
    if (!archive || !archive->load())
        return 2;
    archive->addFiles(
        std::nullopt, {source}, [](bool) { QCoreApplication::exit(0); }, std::make_shared<KillingMonitor>(question));
    return QCoreApplication::exec();
}

int settle(int step)
{
    int steps = 0;
    WorkRecord::setSettleStepForTests([&] {
        if (++steps == step)
            std::raise(SIGKILL);
    });
    WorkRecord::sweepEnded({});
    return 0;
}

int settlePaused(const QString &marker)
{
    bool paused = false;
    WorkRecord::setSettleStepForTests([&] {
        if (std::exchange(paused, true))
            return;
        QFile pausedMarker(marker + QStringLiteral(".paused"));
        if (!pausedMarker.open(QIODevice::WriteOnly))
            std::raise(SIGKILL);
        while (!QFileInfo::exists(marker + QStringLiteral(".go")))
            QThread::msleep(10);
    });
    WorkRecord::sweepEnded({});
    return paused ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString job = arguments.value(1);
    if (job == QLatin1String("rewrite") && arguments.size() >= 5)
        return rewrite(arguments.at(2), arguments.mid(3, arguments.size() - 4), arguments.constLast().toInt());
    if (job == QLatin1String("7zz") && arguments.size() == 3)
        return runSevenZip(arguments.at(2));
    if (job == QLatin1String("compress") && arguments.size() == 5)
        return compress(arguments.at(2), arguments.at(3), arguments.at(4).toInt());
    if (job == QLatin1String("replace") && arguments.size() == 5)
        return replaceSet(arguments.at(2), arguments.at(3).toInt(), arguments.at(4).toInt());
    if (job == QLatin1String("add") && arguments.size() == 5)
        return add(arguments.at(2), arguments.at(3), arguments.at(4).toInt());
    if (job == QLatin1String("settle") && arguments.size() == 3)
        return settle(arguments.at(2).toInt());
    if (job == QLatin1String("settle-paused") && arguments.size() == 3)
        return settlePaused(arguments.at(2));
    return 2;
}
