#pragma once

#include <cstdint>
#include <linux/filter.h>
#include <string>
#include <sys/types.h>
#include <vector>

// What pelkor-reader, and 7zz started through it, may do, set once before
// anything from outside is read: whatever an archive makes the archive
// library or 7zz do stays within these limits. 7zz's launcher sets them in
// this order: startClean, ReaderNamespaces (enter, showOnly), limitProcess,
// restrictFiles, restrictCalls. The reader kept ready does what needs no
// request while it waits (startClean, entering its namespaces, making its
// filters), the rest once its request is read. Without Landlock and without
// the namespaces' root neither runs.
namespace ReaderLimits {

// Ends the process with the program that started it (pid: that program's).
// False when the program has ended already.
bool endWithParent(pid_t parent);

// Leaves nothing of the program's start: a session of its own (so no
// controlling terminal), /dev/null as standard input, output and error
// (unless keepStandardStreams: the program's pipes), and every descriptor
// above highestKept closed. A build with sanitizers keeps the program's error
// output, for their reports.
bool startClean(int highestKept, bool keepStandardStreams);

// No core dumps, no new privileges (no set-id program or file capability
// takes effect), no capabilities (when started as root, or in a user
// namespace of its own), and an address space of at most addressSpace bytes
// (0: as it is). A build with sanitizers keeps its address space: their
// shadow memory reserves more than any limit allows. False when a step
// failed.
bool limitProcess(uint64_t addressSpace);
// Whether limitProcess limits the address space in this build.
bool limitsAddressSpace();

// At most `count` processes and threads of the person at once (RLIMIT_NPROC):
// only in a user namespace of the process's own, where the count is the
// namespace's, and only for a person other than root, whom the kernel does
// not hold to it. False when it could not be set.
bool limitThreads(unsigned count);

// The Landlock version the kernel offers; 0 without Landlock (before 5.13,
// or turned off).
int landlockVersion();

// The files the process may reach once restrictFiles holds, as open
// descriptors. The system's library folder stays readable for what the C
// library loads on demand (character set converters).
struct FileAccess
{
    std::vector<int> readable; // files or folders, read with all beneath
    std::vector<int> runnable; // files that may also be executed
    int writableFolder = -1; // created, written and removed beneath
};

enum class FileRules {
    applied,
    unavailable, // the kernel has no Landlock
    failed,
};
// Where the kernel has Landlock (and after limitProcess), lets the process
// reach only the files of `access`, and with the kernel's later versions
// neither TCP, abstract unix sockets, processes outside (signals) nor device
// controls (ioctl) on devices it opens.
FileRules restrictFiles(const FileAccess &access);

// The system calls a process confined by restrictCalls may make.
enum class Calls {
    // Reads, decodes and writes files, on threads of its own.
    reader,
    // Reads, decodes and writes files, and replaces itself with the program
    // it runs, by the descriptor it opened that program with; the modes and
    // dates the program sets by name are left as they are (skippedCalls).
    program,
};

// One condition on an argument of a call: (argument & mask) == value.
struct ArgumentRule
{
    unsigned index = 0;
    uint64_t mask = ~uint64_t(0);
    uint64_t value = 0;
    bool operator==(const ArgumentRule &) const = default;
};

// A call the filter lets through when its arguments meet every rule (none:
// whatever they are). A call listed more than once is let through in each
// form listed.
struct AllowedCall
{
    std::string name;
    std::vector<ArgumentRule> arguments;
    bool operator==(const AllowedCall &) const = default;
};

// Everything a kind of process may call: the one list its filter is made
// from. programDescriptor is the descriptor the launcher runs its program
// by (Calls::program). Besides the list, clone3 fails with ENOSYS, so that
// the C library makes its threads with clone, whose flags the filter sees.
std::vector<AllowedCall> allowedCalls(Calls calls, int programDescriptor = -1);

// Calls the filter answers as done without making them: the program run
// through the launcher fails when they fail.
std::vector<std::string> skippedCalls(Calls calls);

// The seccomp filter of a kind of process: every call of allowedCalls
// passes, those of skippedCalls do nothing, everything else fails with
// EPERM. Making it takes the filter
// library milliseconds, which the reader kept ready spends before its
// request comes rather than after. Empty when it could not be made.
struct CallFilter
{
    std::vector<sock_filter> program;
};
CallFilter callFilter(Calls calls, int programDescriptor = -1);
// A filter added to another once a process has every thread it needs: no
// thread or process is made after it, whatever the first one allows.
CallFilter noNewThreadsFilter();
// Installs the filter on every thread of the process (after limitProcess).
// False when it is empty or the kernel refused it.
bool restrictCalls(const CallFilter &filter);

} // namespace ReaderLimits
