// pelkor-reader: runs one reading pass of the archive library over an
// archive that came from outside, for the program that started it, within
// the limits of ReaderLimits. What it is told and what it answers is in
// ReaderProtocol.h; it is started as "pelkor-reader PARENT-PID".
#include "ProcessSetup.h"
#include "ReadBudget.h"
#include "ReaderLimits.h"
#include "carchive/CArchive.h"
#include "carchive/ReaderProtocol.h"

#include "FileWrites.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifdef PELKOR_READER_TEST_FAULTS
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

std::optional<Request> readRequest()
{
    MessageReader reader;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(requestDescriptor, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reader.append(block, size_t(got));
    }
    const std::optional<Message> message = reader.next();
    if (!message || reader.holdsPart())
        return std::nullopt;
    return decodeRequest(*message);
}

void send(const std::string &message)
{
    if (!FileWrites::writeAll(replyDescriptor, message.data(), message.size()))
        quit(1); // the program is gone or stopped listening
}

#ifdef PELKOR_READER_TEST_FAULTS
// Under the tests: PELKOR_TEST_READER_FAULT=KIND:PASS makes the reader
// crash, spin or allocate without bound as the pass (detect, list,
// password) begins.
void injectFault(Pass pass)
{
    const char *fault = std::getenv("PELKOR_TEST_READER_FAULT");
    static const char *const passNames[] = {"", "detect", "list", "password"};
    const std::string wanted = fault ? fault : "";
    const size_t colon = wanted.find(':');
    if (colon == std::string::npos || wanted.substr(colon + 1) != passNames[int(pass)])
        return;
    const std::string kind = wanted.substr(0, colon);
    if (kind == "crash")
        std::raise(SIGSEGV);
    if (kind == "spin")
        for (volatile unsigned long turn = 0;; turn = turn + 1) { }
    if (kind == "allocate") {
        // Only the address space counts: the blocks are not filled.
        std::vector<char *> held;
        for (;;) {
            held.push_back(new char[64 << 20]);
            *static_cast<volatile char *>(held.back()) = 1;
        }
    }
}
#endif

int runPass(Pass pass, CArchive *record)
{
    switch (pass) {
    case Pass::detect:
        return carchive_detect_with_library(record);
    case Pass::list:
        return carchive_list(record);
    case Pass::validatePassword:
        return carchive_validate_password(record);
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("pelkor-reader is started by Pelkor to read archives.\n", stderr);
        return 2;
    }
    if (!ReaderLimits::endWithParent(pid_t(std::atoll(argv[1]))))
        return 1;
    std::set_new_handler(memoryExhausted);
    ProcessSetup::prepare();
    const std::optional<Request> request = readRequest();
    if (!request)
        return 2;

    std::vector<int> inputs;
    std::string paths;
    int64_t inputSize = 0;
    for (uint32_t n = 0; n < request->volumeCount; ++n) {
        const int descriptor = firstVolumeDescriptor + int(n);
        struct stat info
        {
        };
        if (::fstat(descriptor, &info) != 0)
            return 2;
        inputSize += S_ISREG(info.st_mode) ? info.st_size : 0;
        inputs.push_back(descriptor);
        // Opened anew by the pass: each opening reads from its own position.
        paths += (n == 0 ? "" : "\n") + std::string("/proc/self/fd/") + std::to_string(descriptor);
    }
    ReaderLimits::limitProcess(request->memoryLimit);
    ReaderLimits::restrictFiles(inputs, -1);
#ifdef PELKOR_READER_TEST_FAULTS
    injectFault(request->pass);
#endif

    ReadBudget::setStallLimit(std::chrono::milliseconds(request->stallLimitMs));
    ReadBudget budget({}, inputSize);
    // The program takes a reader that stays silent for its stall limit for
    // stuck: progress is told a few times a second.
    ReadBudget::Clock::time_point told;
    budget.setProgressObserver([&told] {
        const auto now = ReadBudget::Clock::now();
        if (now - told < std::chrono::milliseconds(200))
            return;
        told = now;
        send(encodeProgress());
    });
    CArchive *record = carchive_new(paths.c_str());
    if (request->password)
        carchive_set_password(record, request->password->c_str());
    if (request->namedAsMtree)
        record->_declaresMtree = true;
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
    const int result = runPass(request->pass, record);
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
