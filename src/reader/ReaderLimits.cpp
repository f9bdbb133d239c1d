#include "ReaderLimits.h"

#include <algorithm>
#include <asm/prctl.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <memory>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ReaderLimits {

namespace {

// The rights and scopes of Landlock versions after the one Debian 12's
// headers know (1 and 2).
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

// The rule set's attributes as the latest kernels read them; an older
// kernel accepts the longer form while the fields it does not know are 0.
struct RulesetAttributes
{
    uint64_t handledAccessFs = 0;
    uint64_t handledAccessNet = 0; // version 4
    uint64_t scoped = 0; // version 6
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

constexpr uint64_t fileRights
    = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t folderRights = LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR
    | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR
    | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO
    | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;

// The file rights the kernel's Landlock version knows: all of them are
// refused unless a rule grants them.
uint64_t handledFileRights(int version)
{
    uint64_t rights = fileRights | folderRights;
    if (version >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (version >= 5)
        rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

bool allow(int ruleset, int descriptor, uint64_t rights)
{
    landlock_path_beneath_attr rule {};
    rule.allowed_access = rights;
    rule.parent_fd = descriptor;
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

bool allowPath(int ruleset, const char *path, uint64_t rights)
{
    const int opened = ::open(path, O_PATH | O_CLOEXEC);
    if (opened < 0)
        return errno == ENOENT;
    const bool allowed = allow(ruleset, opened, rights);
    ::close(opened);
    return allowed;
}

// A file gets only the rights that apply to files.
uint64_t rightsFor(int descriptor, uint64_t rights)
{
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode))
        return rights;
    return rights & (fileRights | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV);
}

bool holdsCapability(int capability)
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] {};
    return ::syscall(SYS_capget, &header, held) == 0
        && (held[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Drops every capability: the bounding set, so that no program run later
// gains one, and the sets of the process itself (root's, or those of the
// maker of a user namespace in it).
bool dropCapabilities()
{
    if (::geteuid() == 0 || holdsCapability(CAP_SETPCAP)) {
        for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                return false;
        }
    }
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

// The calls reading, decoding and writing files need, and what the C library
// and its threads make on their own, whatever their arguments.
constexpr const char *unconditionalCalls[] = {
    // Files through descriptors.
    "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "preadv2", "pwritev2", "lseek",
    "close", "fstat", "fstatfs", "dup", "dup2", "dup3", "getdents64", "fadvise64", "ftruncate", "fallocate", "fsync",
    "fdatasync", "umask", "fgetxattr", "flistxattr",
    // Files by name, beneath the folders the file rules allow (by name the
    // kernel resolves, which a filter cannot see).
    "open", "openat", "newfstatat", "statx", "getcwd", "mkdir", "mkdirat", "symlink", "symlinkat", "link", "linkat",
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir",
    // Memory. A pipe joins the process only to itself (it can start nothing
    // to hand the other end to); the sanitizers tell whether memory can be
    // read by writing it into one.
    "mmap", "munmap", "mremap", "mprotect", "madvise", "brk", "pipe", "pipe2",
    // Threads, their waits and their time.
    "futex", "set_robust_list", "rseq", "set_tid_address", "sched_yield", "sched_getaffinity", "nanosleep",
    "clock_nanosleep", "clock_gettime", "clock_getres", "gettimeofday", "getpid", "gettid", "getppid", "getuid",
    "geteuid", "getgid", "getegid", "getrandom", "getrlimit", "uname", "sysinfo", "rt_sigaction", "rt_sigprocmask",
    "rt_sigreturn", "sigaltstack", "restart_syscall", "exit", "exit_group", "poll", "ppoll"};

// The controls a program makes on its own descriptors: whether one is a
// terminal, its size, how much waits in a pipe. None changes anything.
constexpr unsigned long harmlessControls[] = {TCGETS, TIOCGWINSZ, FIONREAD, FIOCLEX, FIONCLEX};

// The descriptor commands that change nothing beyond the descriptor: no
// owner for signals (F_SETOWN, F_SETSIG), no lease or notice on a file.
constexpr int harmlessCommands[] = {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL};

constexpr uint64_t setIdBits = S_ISUID | S_ISGID | S_ISVTX;

ArgumentRule equals(unsigned index, uint64_t value)
{
    return {index, ~uint64_t(0), value};
}

ArgumentRule lacks(unsigned index, uint64_t bits)
{
    return {index, bits, 0};
}

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

} // namespace

bool endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have ended before the line above.
    return ::getppid() == parent;
}

bool startClean(int highestKept, bool keepStandardStreams)
{
    // A process group leader cannot start a session; the program never
    // starts one as such, so this fails only when something is amiss.
    if (::setsid() < 0)
        return false;
    if (!keepStandardStreams) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0)
            return false;
        // A sanitizer's report goes to the program's error output.
        const int lastReplaced = sanitized ? STDOUT_FILENO : STDERR_FILENO;
        for (int standard = STDIN_FILENO; standard <= lastReplaced; ++standard) {
            if (::dup2(null, standard) < 0)
                return false;
        }
    }
    // Closes the /dev/null opened above too.
    return ::close_range(unsigned(std::max(highestKept, STDERR_FILENO)) + 1, ~0u, 0) == 0;
}

bool limitsAddressSpace()
{
    return !sanitized;
}

bool limitProcess(uint64_t addressSpace)
{
    const rlimit noCore {0, 0};
    bool limited = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    limited = limited && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    limited = limited && dropCapabilities();
    if (addressSpace == 0 || sanitized)
        return limited;
    // The hard limit too: what the process lowers it cannot raise again.
    const rlimit space {rlim_t(addressSpace), rlim_t(addressSpace)};
    return limited && ::setrlimit(RLIMIT_AS, &space) == 0;
}

bool limitThreads(unsigned count)
{
    // The hard limit too: what the process lowers it cannot raise again.
    const rlimit threads {rlim_t(count), rlim_t(count)};
    return ::setrlimit(RLIMIT_NPROC, &threads) == 0;
}

int landlockVersion()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version < 1 ? 0 : int(version);
}

FileRules restrictFiles(const FileAccess &access)
{
    const int version = landlockVersion();
    if (version < 1)
        return FileRules::unavailable;
    RulesetAttributes attributes;
    attributes.handledAccessFs = handledFileRights(version);
    // No rule grants a port: no TCP connection is made, no port bound.
    if (version >= 4)
        attributes.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    if (version >= 6)
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return FileRules::failed;
    const uint64_t reading = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    bool ruled = allowPath(ruleset, "/usr/lib", reading);
    for (const int readable : access.readable)
        ruled = ruled && allow(ruleset, readable, rightsFor(readable, reading));
    for (const int runnable : access.runnable)
        ruled = ruled && allow(ruleset, runnable, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_EXECUTE);
    // Everything a writer does beneath the folder, but no devices, pipes or
    // sockets, which an extraction never makes, and nothing run from there.
    const uint64_t writing = attributes.handledAccessFs
        & ~(LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK
            | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_IOCTL_DEV);
    if (access.writableFolder >= 0)
        ruled = ruled && allow(ruleset, access.writableFolder, writing);
    const bool restricted = ruled && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return restricted ? FileRules::applied : FileRules::failed;
}

std::vector<AllowedCall> allowedCalls(Calls calls, int programDescriptor)
{
    std::vector<AllowedCall> allowed;
    for (const char *call : unconditionalCalls)
        allowed.push_back({call, {}});
    // Threads, never a process: without CLONE_THREAD a clone makes a child.
    allowed.push_back({"clone", {{0, CLONE_THREAD, CLONE_THREAD}}});
    // Signals to itself only (abort, raise).
    const pid_t self = ::getpid();
    for (const char *call : {"kill", "tgkill"})
        allowed.push_back({call, {equals(0, uint64_t(self))}});
    // Limits are read, never set (a thread's start reads the stack's).
    allowed.push_back({"prlimit64", {equals(2, 0)}});
    // Never a control that types into a terminal or changes a device.
    for (const unsigned long control : harmlessControls)
        allowed.push_back({"ioctl", {equals(1, control)}});
    for (const int command : harmlessCommands)
        allowed.push_back({"fcntl", {equals(1, uint64_t(command))}});
    // Signals on input (O_ASYNC) would go to the owner F_SETOWN names.
    allowed.push_back({"fcntl", {equals(1, F_SETFL), lacks(2, O_ASYNC)}});
    // Modes and dates of what the process opened; never a set-id bit, never
    // an owner, and nothing by name, which would reach files outside every
    // file rule (Landlock has no right for them).
    allowed.push_back({"fchmod", {lacks(1, setIdBits)}});
    if (calls == Calls::reader) {
        allowed.push_back({"utimensat", {equals(1, 0)}});
        // A filter more, which only takes away (noNewThreadsFilter).
        allowed.push_back({"seccomp", {equals(0, SECCOMP_SET_MODE_FILTER)}});
    }
    if (calls == Calls::program) {
        // It stores the links it is given as links.
        for (const char *call : {"readlink", "readlinkat"})
            allowed.push_back({call, {}});
        // The launcher runs its program by the descriptor it opened it with,
        // whose loader then sets up its thread storage.
        allowed.push_back({"execveat", {equals(0, uint64_t(programDescriptor)), equals(4, AT_EMPTY_PATH)}});
        allowed.push_back({"arch_prctl", {equals(0, ARCH_SET_FS)}});
    }
    return allowed;
}

std::vector<std::string> skippedCalls(Calls calls)
{
    // 7zz sets modes and dates by name, which reaches any file it can name,
    // and fails its run when a mode cannot be set: the program sets them
    // while placing what 7zz wrote.
    if (calls == Calls::program)
        return {"chmod", "fchmodat", "utimensat"};
    return {};
}

namespace {

// The filter as the kernel takes it. Empty when it could not be made.
CallFilter exported(const Filter &filter)
{
    // The library hands the program it made over only through a descriptor.
    const int exported = ::memfd_create("pelkor-call-filter", MFD_CLOEXEC);
    if (exported < 0)
        return {};
    CallFilter made;
    struct stat info
    {
    };
    if (seccomp_export_bpf(filter.get(), exported) == 0 && ::fstat(exported, &info) == 0 && info.st_size > 0
        && info.st_size % off_t(sizeof(sock_filter)) == 0) {
        made.program.resize(size_t(info.st_size) / sizeof(sock_filter));
        if (::pread(exported, made.program.data(), size_t(info.st_size), 0) != info.st_size)
            made.program.clear();
    }
    ::close(exported);
    return made;
}

} // namespace

CallFilter callFilter(Calls calls, int programDescriptor)
{
    // A call off the list fails with EPERM rather than ending the process:
    // the C library, the archive library and a sanitizer's runtime take a
    // refusal as an error they report or work around, where a kill would
    // turn a harmless probe into a crash of the job.
    const Filter filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)), seccomp_release);
    if (!filter)
        return {};
    // A tree of the calls rather than a list: the calls checked by their
    // arguments cost a few comparisons (the kernel lets the others through
    // without running the filter).
    bool added = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2) == 0;
    for (const AllowedCall &call : allowedCalls(calls, programDescriptor)) {
        const int number = seccomp_syscall_resolve_name(call.name.c_str());
        std::vector<scmp_arg_cmp> conditions;
        for (const ArgumentRule &rule : call.arguments)
            conditions.push_back(rule.mask == ~uint64_t(0)
                                     ? scmp_arg_cmp {rule.index, SCMP_CMP_EQ, rule.value, 0}
                                     : scmp_arg_cmp {rule.index, SCMP_CMP_MASKED_EQ, rule.mask, rule.value});
        added = added && number != __NR_SCMP_ERROR
            && seccomp_rule_add_array(filter.get(), SCMP_ACT_ALLOW, number, unsigned(conditions.size()),
                                      conditions.data())
                == 0;
    }
    for (const std::string &call : skippedCalls(calls)) {
        const int number = seccomp_syscall_resolve_name(call.c_str());
        added = added && number != __NR_SCMP_ERROR && seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(0), number, 0) == 0;
    }
    // clone3 passes its flags in memory a filter cannot look at; refused as
    // unknown, the C library falls back to clone.
    added = added && seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    return added ? exported(filter) : CallFilter {};
}

CallFilter noNewThreadsFilter()
{
    const Filter filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    bool added = filter != nullptr;
    for (const int call : {SCMP_SYS(clone), SCMP_SYS(clone3), SCMP_SYS(fork), SCMP_SYS(vfork)})
        added = added && seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EAGAIN), call, 0) == 0;
    return added ? exported(filter) : CallFilter {};
}

bool restrictCalls(const CallFilter &filter)
{
    if (filter.program.empty() || filter.program.size() > BPF_MAXINSNS)
        return false;
    const sock_fprog program {static_cast<unsigned short>(filter.program.size()),
                              const_cast<sock_filter *>(filter.program.data())};
    // Every thread at once, as the library's own loading does.
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

} // namespace ReaderLimits
