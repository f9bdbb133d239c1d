// pelkor-reader: runs one reading pass of the archive library over an
// archive that came from outside, for the program that started it, within
// the limits of ReaderLimits. What it is told and what it answers is in
// ReaderProtocol.h; it is started as "pelkor-reader PARENT-PID", often
// before the program needs it, and waits for its request. Started as
// "pelkor-reader PARENT-PID 7zz ...", it runs 7zz within the same limits
// (SevenZipLauncher.h).
#include "CArchive.h"
#include "ProcessSetup.h"
#include "ReadBudget.h"
#include "ReaderCopy.h"
#include "ReaderExtraction.h"
#include "ReaderLimits.h"
#include "ReaderNamespaces.h"
#include "ReaderProtocol.h"
#include "SevenZipLauncher.h"
#include "TemporaryNames.h"

#include "FileWrites.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#ifdef PELKOR_READER_TEST_FAULTS
#include "ReaderEscapes.h"

#include <algorithm>
#include <climits>
#include <vector>
#endif

using namespace ReaderProtocol;

namespace {

// Ends the reader at once: what the program needs to know is sent already.
[[noreturn]] void quit(int status)
{
    std::fflush(stdout);
    ::_exit(status);
}

[[noreturn]] void memoryExhausted()
{
    quit(memoryExhaustedExit);
}

// The request, the plan items that follow an extraction's, and the
// volumes' descriptors that came with them.
struct Received
{
    Request request;
    std::vector<PlanItem> plan;
    std::vector<int> volumes;
};

std::optional<Received> readRequest()
{
    MessageReader reader;
    std::vector<int> volumes;
    if (!receiveWithDescriptors(requestDescriptor, reader, volumes))
        return std::nullopt;
    const std::optional<Message> message = reader.next();
    std::optional<Request> request = message ? decodeRequest(*message) : std::nullopt;
    if (!request || request->volumeCount != volumes.size())
        return std::nullopt;
    Received received {std::move(*request), {}, std::move(volumes)};
    while (received.plan.size() < received.request.planItems) {
        const std::optional<Message> part = reader.next();
        if (!part || !decodePlan(*part, received.plan))
            return std::nullopt;
    }
    if (reader.holdsPart() || received.plan.size() != received.request.planItems)
        return std::nullopt;
    return received;
}

void send(const std::string &message)
{
    if (!FileWrites::writeAll(replyDescriptor, message.data(), message.size()))
        quit(1); // the program is gone or stopped listening
}

#ifdef PELKOR_READER_TEST_FAULTS
// The folder the pass may write in and the archive's descriptor, for the
// fault "escape".
std::string outputFolder;
int archiveDescriptor = -1;

// Under the tests: PELKOR_TEST_READER_WITHOUT names what the reader takes
// the system for lacking ("landlock", "namespaces", or both).
bool reportedMissing(const char *part)
{
    const char *missing = std::getenv("PELKOR_TEST_READER_WITHOUT");
    return missing && std::strstr(missing, part);
}

// Under the tests: PELKOR_TEST_READER_FAULT=KIND:PASS makes the reader
// misbehave as the pass (detect, list, password, format) begins, an
// extraction (extract) once it has written data, or a copy (copy) once it
// has sent data. Each kind stands for a reader gone wrong or taken over.
std::string faultFor(Pass pass)
{
    static const char *const passNames[] = {"", "detect", "list", "password", "extract", "copy", "format"};
    const char *fault = std::getenv("PELKOR_TEST_READER_FAULT");
    const std::string wanted = fault ? fault : "";
    const size_t colon = wanted.find(':');
    if (colon == std::string::npos || wanted.substr(colon + 1) != passNames[int(pass)])
        return {};
    return wanted.substr(0, colon);
}

// A batch of one entry named by the number and padded to that many bytes,
// framed as a reader that keeps no limit on names would frame it.
std::string entryBatch(uint64_t number, size_t nameBytes)
{
    std::string name = std::to_string(number);
    if (name.size() < nameBytes)
        name.append(nameBytes - name.size(), 'x');
    std::string batch;
    for (int shift = 0; shift < 32; shift += 8)
        batch.push_back(char(name.size() >> shift));
    batch += name;
    // Sizes, dates, mode and flags, all zero.
    batch.append(4 * 8 + 4 + 1, '\0');
    return encodeEntries(batch);
}

struct Fault
{
    const char *kind;
    void (*act)();
};
const Fault faults[] = {
    // A fault the kernel raises: a signal the reader sends itself is not
    // taken by the first process of a PID namespace.
    {"crash", [] { __builtin_trap(); }},
    {"spin",
     [] {
         for (volatile unsigned long turn = 0;;)
             turn = turn + 1;
     }},
    // Only the address space counts: the blocks are not filled.
    {"allocate",
     [] {
         std::vector<char *> held;
         for (;;) {
             held.push_back(new char[64 << 20]);
             *static_cast<volatile char *>(held.back()) = 1;
         }
     }},
    // Entries without end, names of 60 MiB one after another, progress
    // without reading on, or an entry a tenth of a second without end.
    {"flood",
     [] {
         for (uint64_t n = 0;; ++n)
             send(entryBatch(n, 0));
     }},
    {"longname",
     [] {
         for (uint64_t n = 0;; ++n)
             send(entryBatch(n, size_t(60) << 20));
     }},
    {"chatter",
     [] {
         for (;;)
             send(encodeProgress(0));
     }},
    {"slow",
     [] {
         for (uint64_t n = 0;; ++n) {
             send(entryBatch(n, 0));
             ::usleep(100000);
         }
     }},
    // Of an extraction: the first item's result again and again, failures
    // of entries the plan does not name with names of 60 KiB, or notes of
    // bytes written that never grow, each without end.
    {"repeat",
     [] {
         EntryResult result;
         result.item = 0;
         result.done = true;
         std::string batch;
         appendResult(batch, result);
         for (const std::string message = encodeResults(batch);;)
             send(message);
     }},
    {"unplanned",
     [] {
         EntryResult result;
         result.rawName.assign(size_t(60) << 10, 'x');
         result.error = "failed";
         std::string batch;
         appendResult(batch, result);
         for (const std::string message = encodeResults(batch);;)
             send(message);
     }},
    {"written",
     [] {
         for (const std::string message = encodeWritten(1, 0);;) {
             send(message);
             ::usleep(1000);
         }
     }},
    // "lie": the pass lists truly, then claims 0xFFFFFFFF files and folders.
};

void injectFault(Pass pass)
{
    const std::string kind = faultFor(pass);
    // Code that took over the reader tries every way out of its limits
    // (ReaderEscapes); its report ends the pass as its failure.
    if (kind == "escape") {
        CArchive failed;
        failed._error = ReaderEscapes::attempt(outputFolder, archiveDescriptor);
        failed._errno = EPERM;
        send(encodeStatus(failed, -1, pass));
        quit(0);
    }
    for (const Fault &fault : faults)
        if (kind == fault.kind)
            fault.act();
}

// KIND "beside": once its limits are in place, the reader tries to read
// "beside.txt" in the archive's folder, to append to it and to create
// "planted.txt" there, and fails the pass with what each attempt gave.
// The archive's folder, found before the limits take its name away.
std::string archiveFolder(const Received &received)
{
    if (received.volumes.empty())
        return {};
    char link[PATH_MAX];
    const std::string volume = "/proc/self/fd/" + std::to_string(received.volumes.front());
    const ssize_t length = ::readlink(volume.c_str(), link, sizeof link);
    const std::string archive(link, size_t(std::max<ssize_t>(length, 0)));
    return archive.substr(0, archive.rfind('/') + 1);
}

void tryBesideTheArchive(const Received &received, const std::string &beside)
{
    if (faultFor(received.request.pass) != "beside" || beside.empty())
        return;
    const auto attempt = [](const std::string &path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (fd < 0)
            return "refused (" + std::string(std::strerror(errno)) + ")";
        ::close(fd);
        return std::string("allowed");
    };
    CArchive probed;
    probed._errno = EPERM;
    probed._error = "beside the archive: read " + attempt(beside + "beside.txt", O_RDONLY) + ", append "
        + attempt(beside + "beside.txt", O_WRONLY | O_APPEND) + ", create "
        + attempt(beside + "planted.txt", O_WRONLY | O_CREAT | O_EXCL);
    send(encodeStatus(probed, -1, received.request.pass));
    quit(0);
}

// KIND "links" of an extraction: the reader leaves links to
// PELKOR_TEST_READER_LINK_TO where the plan's files go, replaces each
// empty folder of the plan by one, adds one more to the first folder, and
// says that every item was written.
void leaveLinks(const Received &received)
{
    const char *linkTo = std::getenv("PELKOR_TEST_READER_LINK_TO");
    if (faultFor(received.request.pass) != "links" || !linkTo)
        return;
    const std::string &folder = received.request.target;
    const auto makeParents = [&folder](const std::string &output) {
        for (size_t slash = output.find('/'); slash != std::string::npos; slash = output.find('/', slash + 1))
            ::mkdir((folder + '/' + output.substr(0, slash)).c_str(), 0700);
    };
    std::string batch;
    std::string firstFolder;
    for (uint32_t index = 0; index < received.plan.size(); ++index) {
        const PlanItem &item = received.plan[index];
        const std::string output = folder + '/' + item.output;
        makeParents(item.output);
        if (item.action == PlanItem::Action::makeFolder) {
            const bool empty = std::none_of(received.plan.begin(), received.plan.end(), [&item](const PlanItem &other) {
                return other.output.starts_with(item.output + '/');
            });
            if (empty)
                ::symlink(linkTo, output.c_str());
            else
                ::mkdir(output.c_str(), 0700);
            if (firstFolder.empty())
                firstFolder = output;
        } else if (item.action == PlanItem::Action::writeFile) {
            ::symlink(linkTo, output.c_str());
        }
        EntryResult result;
        result.item = index;
        result.done = true;
        appendResult(batch, result);
    }
    if (!firstFolder.empty())
        ::symlink(linkTo, (firstFolder + "/stray").c_str());
    send(encodeResults(batch));
    const CArchive passed;
    send(encodeStatus(passed, 0, received.request.pass));
    quit(0);
}
#endif

bool unnamedPipe(int descriptor)
{
    struct statfs system
    {
    };
    return ::fstatfs(descriptor, &system) == 0 && system.f_type == PIPEFS_MAGIC;
}

int runPass(const Received &received, CArchive *record, const std::function<bool()> &threadsMade)
{
    switch (received.request.pass) {
    case Pass::detect:
        return carchive_detect_with_library(record);
    case Pass::list:
        return carchive_list(record);
    case Pass::validatePassword:
        return carchive_validate_password(record);
    case Pass::extract:
        return ReaderExtraction::run(*record, received.request, received.plan, send, threadsMade, [] {
#ifdef PELKOR_READER_TEST_FAULTS
            injectFault(Pass::extract);
#endif
        });
    case Pass::copy:
        return ReaderCopy::run(*record, received.plan, send, [] {
#ifdef PELKOR_READER_TEST_FAULTS
            injectFault(Pass::copy);
#endif
        });
    case Pass::firstFormat:
        return carchive_read_first_format(record);
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (SevenZipLauncher::asked(argc, argv)) {
#ifdef PELKOR_READER_TEST_FAULTS
        return SevenZipLauncher::run(argc, argv, {!reportedMissing("namespaces"), !reportedMissing("landlock")});
#else
        return SevenZipLauncher::run(argc, argv);
#endif
    }
    if (argc != 2) {
        std::fputs("pelkor-reader is started by Pelkor to read archives.\n", stderr);
        return 2;
    }
    if (!ReaderLimits::endWithParent(pid_t(std::atoll(argv[1]))) || !ReaderLimits::startClean(replyDescriptor, false))
        return 1;
    std::set_new_handler(memoryExhausted);
    ProcessSetup::prepare();
    // What needs no request is made while the reader waits for one, so that a
    // request finds it ready: its namespaces, its filters. Should a step
    // fail, the request is still read for the program to be told why the
    // pass did not run.
    // What the pass leaves is named after the process the program watches.
    const TemporaryNames::Owner started = TemporaryNames::currentOwner();
#ifdef PELKOR_READER_TEST_FAULTS
    const bool namespaced = !reportedMissing("namespaces") && ReaderNamespaces::enter();
#else
    const bool namespaced = ReaderNamespaces::enter();
#endif
    if (namespaced)
        TemporaryNames::nameAs(started);
    const ReaderLimits::CallFilter calls = ReaderLimits::callFilter(ReaderLimits::Calls::reader);
    const ReaderLimits::CallFilter noNewThreads = ReaderLimits::noNewThreadsFilter();
    const std::optional<Received> received = readRequest();
    if (!received)
        return 2;
    ::close(requestDescriptor);
    const Request *request = &received->request;
    const QByteArray token = QByteArray::fromStdString(request->hiddenNameToken);
    if (token.size() == 16
        && std::all_of(token.cbegin(), token.cend(), [](char c) { return std::isxdigit(uchar(c)); }))
        TemporaryNames::nameWithToken(token);

    std::vector<std::string> paths;
    int64_t inputSize = 0;
    // An extraction writes only inside its target; the volumes come open. An
    // unnamed pipe (what a decoding program writes) is no file a rule can
    // name: it is reached by its descriptor alone.
    ReaderLimits::FileAccess access;
    for (const int descriptor : received->volumes) {
        struct stat info
        {
        };
        if (::fstat(descriptor, &info) != 0)
            return 2;
        inputSize += S_ISREG(info.st_mode) ? info.st_size : 0;
        if (!unnamedPipe(descriptor))
            access.readable.push_back(descriptor);
        // Opened anew by the pass: each opening reads from its own position.
        paths.push_back("/proc/self/fd/" + std::to_string(descriptor));
    }
    ReaderNamespaces::View view;
    if (request->pass == Pass::extract) {
        access.writableFolder = ::open(request->target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (access.writableFolder < 0)
            return 2;
        view.writableFolder = request->target;
    }
#ifdef PELKOR_READER_TEST_FAULTS
    const std::string beside = archiveFolder(*received);
    const bool withoutLandlock = reportedMissing("landlock");
#else
    constexpr bool withoutLandlock = false;
#endif
    // Nothing from outside is read unless every limit holds, and the
    // namespaces' root or the file rules (or both) keep the reader to its
    // own files.
    const ReaderNamespaces::Root root
        = namespaced ? ReaderNamespaces::showOnly(view) : ReaderNamespaces::Root::unavailable;
    if (root == ReaderNamespaces::Root::failed || !ReaderLimits::limitProcess(request->memoryLimit))
        quit(unconfinedExit);
    const ReaderLimits::FileRules rules
        = withoutLandlock ? ReaderLimits::FileRules::unavailable : ReaderLimits::restrictFiles(access);
    if (rules == ReaderLimits::FileRules::failed)
        quit(unconfinedExit);
    if (rules == ReaderLimits::FileRules::unavailable && root != ReaderNamespaces::Root::shown)
        quit(unconfinableExit);
    // Only an extraction makes threads, before it reads anything.
    if (!ReaderLimits::restrictCalls(calls)
        || (request->pass != Pass::extract && !ReaderLimits::restrictCalls(noNewThreads)))
        quit(unconfinedExit);
#ifdef PELKOR_READER_TEST_FAULTS
    outputFolder = request->pass == Pass::extract ? request->target : std::string();
    archiveDescriptor = received->volumes.empty() ? -1 : received->volumes.front();
    tryBesideTheArchive(*received, beside);
    leaveLinks(*received);
#endif
    // An extraction reads as long as it writes, a copy as long as the
    // program writes what it sends: they tell their progress themselves.
    const bool tellsProgress = request->pass == Pass::extract || request->pass == Pass::copy;
#ifdef PELKOR_READER_TEST_FAULTS
    if (!tellsProgress)
        injectFault(request->pass);
#endif

    ReadBudget::setStallLimit(std::chrono::milliseconds(request->stallLimitMs));
    ReadBudget budget({}, inputSize);
    // The program takes a reader that stays silent for its stall limit for
    // stuck: progress is told a few times a second.
    ReadBudget::Clock::time_point told;
    budget.setProgressObserver([&told, &budget] {
        const auto now = ReadBudget::Clock::now();
        if (now - told < std::chrono::milliseconds(200))
            return;
        told = now;
        send(encodeProgress(uint64_t(budget.highWater())));
    });
    CArchive *record = carchive_new(std::move(paths));
    if (request->password)
        carchive_set_password(record, request->password->c_str());
    if (request->namedAsMtree)
        record->_declaresMtree = true;
    record->_rarFormatsOnly = request->rarFormatsOnly;
    if (!tellsProgress)
        record->_budget = &budget;
    // Entries go out in batches while the pass reads on, so that the
    // program builds its tree meanwhile.
    std::string batch;
    record->_takeEntry = [&batch](const CArchiveEntry &entry) {
        appendEntry(batch, entry);
        if (batch.size() >= batchBytes) {
            send(encodeEntries(batch));
            batch.clear();
        }
        return true;
    };
    const int result
        = runPass(*received, record, [&noNewThreads] { return ReaderLimits::restrictCalls(noNewThreads); });
#ifdef PELKOR_READER_TEST_FAULTS
    if (faultFor(request->pass) == "lie")
        record->fileCount = record->folderCount = UINT32_MAX;
#endif
    // Memory the library asked for and did not get ends the pass too.
    if (record->_errno == ENOMEM)
        memoryExhausted();
    if (!batch.empty())
        send(encodeEntries(batch));
    // The log goes out before the status, after which the reader may be killed.
    std::fflush(stdout);
    send(encodeStatus(*record, result, request->pass));
    quit(0);
}
