// pelkor-reader: runs one reading pass of the archive library over an
// archive that came from outside, for the program that started it, within
// the limits of ReaderLimits. What it is told and what it answers is in
// ReaderProtocol.h; it is started as "pelkor-reader PARENT-PID", often
// before the program needs it, and waits for its request. Started as
// "pelkor-reader PARENT-PID 7zz ...", it runs 7zz within the same limits
// (SevenZipLauncher.h).
#include "ProcessSetup.h"
#include "ReadBudget.h"
#include "ReaderCopy.h"
#include "ReaderExtraction.h"
#include "ReaderLimits.h"
#include "SevenZipLauncher.h"
#include "CArchive.h"
#include "ReaderProtocol.h"

#include "FileWrites.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifdef PELKOR_READER_TEST_FAULTS
#include "ReaderEscapes.h"

#include <climits>
#include <csignal>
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
// The folder the pass may write in, for the fault "escape".
std::string outputFolder;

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
    {"crash", [] { std::raise(SIGSEGV); }},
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
    // "lie": the pass lists truly, then claims 0xFFFFFFFF files and folders.
};

void injectFault(Pass pass)
{
    const std::string kind = faultFor(pass);
    // Code that took over the reader tries every way out of its limits
    // (ReaderEscapes); its report ends the pass as its failure.
    if (kind == "escape") {
        CArchive failed;
        failed._error = ReaderEscapes::attempt(outputFolder);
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
void tryBesideTheArchive(const Received &received)
{
    if (faultFor(received.request.pass) != "beside" || received.volumes.empty())
        return;
    char link[PATH_MAX];
    const std::string volume = "/proc/self/fd/" + std::to_string(received.volumes.front());
    const ssize_t length = ::readlink(volume.c_str(), link, sizeof link);
    if (length <= 0)
        return;
    const std::string archive(link, size_t(length));
    const std::string beside = archive.substr(0, archive.rfind('/')) + '/';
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
#endif

int runPass(const Received &received, CArchive *record)
{
    switch (received.request.pass) {
    case Pass::detect:
        return carchive_detect_with_library(record);
    case Pass::list:
        return carchive_list(record);
    case Pass::validatePassword:
        return carchive_validate_password(record);
    case Pass::extract:
        return ReaderExtraction::run(*record, received.request, received.plan, send, [] {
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
    if (SevenZipLauncher::asked(argc, argv))
        return SevenZipLauncher::run(argc, argv);
    if (argc != 2) {
        std::fputs("pelkor-reader is started by Pelkor to read archives.\n", stderr);
        return 2;
    }
    if (!ReaderLimits::endWithParent(pid_t(std::atoll(argv[1]))) || !ReaderLimits::startClean(replyDescriptor, false))
        return 1;
    std::set_new_handler(memoryExhausted);
    ProcessSetup::prepare();
    // What needs no request is set while the reader waits for one, so that a
    // request finds it ready. Should a step fail, the request is still read
    // for the program to be told why the pass did not run.
    const bool confined = ReaderLimits::limitProcess(0)
        && ReaderLimits::restrictCalls(ReaderLimits::callFilter(ReaderLimits::Calls::reader, requestDescriptor));
    const std::optional<Received> received = readRequest();
    if (!received)
        return 2;
    ::close(requestDescriptor);
    const Request *request = &received->request;

    std::vector<std::string> paths;
    int64_t inputSize = 0;
    for (const int descriptor : received->volumes) {
        struct stat info
        {
        };
        if (::fstat(descriptor, &info) != 0)
            return 2;
        inputSize += S_ISREG(info.st_mode) ? info.st_size : 0;
        // Opened anew by the pass: each opening reads from its own position.
        paths.push_back("/proc/self/fd/" + std::to_string(descriptor));
    }
    // An extraction writes only inside its target.
    ReaderLimits::FileAccess access;
    access.readable = received->volumes;
    if (request->pass == Pass::extract) {
        access.writableFolder = ::open(request->target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (access.writableFolder < 0)
            return 2;
    }
    // Nothing from outside is read unless every limit holds.
    if (!confined || ReaderLimits::restrictFiles(access) == ReaderLimits::FileRules::failed
        || !ReaderLimits::limitAddressSpace(request->memoryLimit))
        quit(unconfinedExit);
#ifdef PELKOR_READER_TEST_FAULTS
    outputFolder = request->pass == Pass::extract ? request->target : std::string();
    tryBesideTheArchive(*received);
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
    const int result = runPass(*received, record);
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
