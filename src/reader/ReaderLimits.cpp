#include "ReaderLimits.h"

#include <algorithm>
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

// Drops every capability: the bounding set, so that no program run later
// gains one, and the sets of the process itself.
bool dropCapabilities()
{
    if (::geteuid() == 0) {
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
// and its threads make on their own.
constexpr int readerCalls[] = {
    // Files, through descriptors and names beneath the allowed folders.
    SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(pread64), SCMP_SYS(pwrite64),
    SCMP_SYS(preadv), SCMP_SYS(pwritev), SCMP_SYS(preadv2), SCMP_SYS(pwritev2), SCMP_SYS(lseek), SCMP_SYS(close),
    SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(fstat), SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(newfstatat),
    SCMP_SYS(statx), SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(fcntl), SCMP_SYS(dup), SCMP_SYS(dup2),
    SCMP_SYS(dup3), SCMP_SYS(getdents64), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
    SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getcwd), SCMP_SYS(fadvise64), SCMP_SYS(mkdir), SCMP_SYS(mkdirat),
    SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(rename), SCMP_SYS(renameat),
    SCMP_SYS(renameat2), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rmdir), SCMP_SYS(fchmod), SCMP_SYS(fchmodat),
    SCMP_SYS(chmod), SCMP_SYS(fchown), SCMP_SYS(fchownat), SCMP_SYS(lchown), SCMP_SYS(utimensat), SCMP_SYS(futimesat),
    SCMP_SYS(fsetxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fgetxattr), SCMP_SYS(lgetxattr), SCMP_SYS(flistxattr),
    SCMP_SYS(llistxattr), SCMP_SYS(fremovexattr), SCMP_SYS(ftruncate), SCMP_SYS(fallocate), SCMP_SYS(fsync),
    SCMP_SYS(fdatasync), SCMP_SYS(umask),
    // Memory. A pipe joins the reader only to itself (it can start nothing
    // to hand the other end to); the sanitizers tell whether memory can be
    // read by writing it into one.
    SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(brk),
    SCMP_SYS(pipe), SCMP_SYS(pipe2),
    // Threads, their waits and their time.
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address), SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid),
    SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getrandom), SCMP_SYS(getrlimit),
    SCMP_SYS(uname), SCMP_SYS(sysinfo), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(poll),
    SCMP_SYS(ppoll)};

// The controls a program makes on its own descriptors: whether one is a
// terminal, its size, how much waits in a pipe. None changes anything.
constexpr unsigned long harmlessControls[] = {TCGETS, TIOCGWINSZ, FIONREAD, FIOCLEX, FIONCLEX};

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
    return limited && limitAddressSpace(addressSpace);
}

bool limitAddressSpace(uint64_t addressSpace)
{
    if (addressSpace == 0 || sanitized)
        return true;
    // The hard limit too: what the process lowers it cannot raise again.
    const rlimit space {rlim_t(addressSpace), rlim_t(addressSpace)};
    return ::setrlimit(RLIMIT_AS, &space) == 0;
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

CallFilter callFilter(Calls calls, int requestDescriptor)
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
    for (const int call : readerCalls)
        added = added && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0) == 0;
    // Threads, never a process: without CLONE_THREAD a clone makes a child.
    // clone3 passes its flags in memory a filter cannot look at; refused as
    // unknown, the C library falls back to clone.
    added = added
        && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                            SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD))
            == 0;
    added = added && seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // Signals to itself only (abort, raise).
    const pid_t self = ::getpid();
    for (const int call : {SCMP_SYS(kill), SCMP_SYS(tgkill)})
        added = added
            && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self))) == 0;
    // Limits are read, never set (a thread's start reads the stack's).
    added
        = added && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
    // Never a control that types into a terminal or changes a device.
    for (const unsigned long control : harmlessControls)
        added = added
            && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, control)) == 0;
    // The reader's filter is on before its request comes: it may still
    // receive the request and take away what the request tells it to.
    if (calls == Calls::reader) {
        added = added
            && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), 1,
                                SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(requestDescriptor)))
                == 0;
        for (const int call :
             {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
            added = added && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0) == 0;
        added = added
            && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                                SCMP_A1(SCMP_CMP_EQ, RLIMIT_AS))
                == 0;
    }
    // The launcher of 7zz runs it, whose loader then sets up its thread
    // storage; what it may run is up to its file rules.
    if (calls == Calls::program) {
        for (const int call : {SCMP_SYS(execve), SCMP_SYS(arch_prctl)})
            added = added && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0) == 0;
    }
    if (!added)
        return {};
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
