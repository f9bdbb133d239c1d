#include "ReaderLimits.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ReaderLimits {

namespace {

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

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

// The rights the kernel's Landlock version knows: all of them are refused
// unless a rule grants them.
uint64_t handledRights(long version)
{
    uint64_t rights = fileRights | folderRights;
    if (version >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

bool allow(int ruleset, int descriptor, uint64_t rights)
{
    landlock_path_beneath_attr rule {};
    rule.allowed_access = rights;
    rule.parent_fd = descriptor;
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

bool allowFolder(int ruleset, const char *path, uint64_t rights)
{
    const int folder = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return errno == ENOENT;
    const bool allowed = allow(ruleset, folder, rights);
    ::close(folder);
    return allowed;
}

} // namespace

bool endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have ended before the line above.
    return ::getppid() == parent;
}

bool limitsAddressSpace()
{
    return !sanitized;
}

void limitProcess(uint64_t addressSpace)
{
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (addressSpace == 0 || sanitized)
        return;
    const rlimit space {rlim_t(addressSpace), rlim_t(addressSpace)};
    ::setrlimit(RLIMIT_AS, &space);
}

FileRules restrictFiles(const std::vector<int> &inputs, int targetFolder)
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 1)
        return FileRules::unavailable;
    const uint64_t handled = handledRights(version);
    landlock_ruleset_attr attributes {};
    attributes.handled_access_fs = handled;
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return FileRules::failed;
    bool ruled = true;
    for (const int input : inputs)
        ruled = ruled && allow(ruleset, input, LANDLOCK_ACCESS_FS_READ_FILE);
    const uint64_t readAndRun = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_EXECUTE;
    ruled = ruled && allowFolder(ruleset, "/usr/lib", readAndRun);
    // Everything a writer does beneath the target, but no devices, pipes or
    // sockets, which an extraction never makes.
    const uint64_t writing = handled
        & ~(LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK
            | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_SOCK);
    if (targetFolder >= 0)
        ruled = ruled && allow(ruleset, targetFolder, writing);
    const bool restricted = ruled && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return restricted ? FileRules::applied : FileRules::failed;
}

} // namespace ReaderLimits
