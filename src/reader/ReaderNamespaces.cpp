#include "ReaderNamespaces.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ReaderNamespaces {

namespace {

// Where the new root is put together before the process moves into it: an
// empty file system mounted over a folder every system has, in the process's
// own mount namespace only.
constexpr const char *building = "/tmp";

// The system's library folders: the C library loads character-set
// converters from them on demand, and 7zz's loader its libraries.
constexpr const char *libraryFolders[] = {"/lib", "/lib64", "/usr/lib", "/usr/lib64", "/etc/ld.so.cache"};

bool writeFile(const char *path, const std::string &text)
{
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool written = ::write(file, text.data(), text.size()) == ssize_t(text.size());
    return ::close(file) == 0 && written;
}

// Waits for the child that went on in the new PID namespace and ends as it
// ended: with its status, or by its signal.
[[noreturn]] void endAs(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (WIFSIGNALED(status)) {
        const rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(WTERMSIG(status), SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, WTERMSIG(status));
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The path inside the root being built.
std::string inside(std::string_view path)
{
    return std::string(building) + std::string(path);
}

// Makes the folders of the path inside the root being built (the last one
// too, or a file there when `file`), as mount points.
bool makeMountPoint(const std::string &path, bool file)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (::mkdir(inside(path.substr(0, slash)).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info
    {
    };
    const std::string point = inside(path);
    if (::lstat(point.c_str(), &info) == 0)
        return true;
    if (!file)
        return ::mkdir(point.c_str(), 0755) == 0;
    const int made = ::open(point.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return made >= 0 && ::close(made) == 0;
}

// Shows what the descriptor (opened before the building root covered it)
// is at the path inside, with every mount beneath it, read-only unless
// `writable`; a link is shown as a link. False when it could not be.
bool show(int source, const std::string &path, bool writable)
{
    struct stat info
    {
    };
    if (::fstatat(source, "", &info, AT_EMPTY_PATH) != 0)
        return false;
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(source, "", target, sizeof target - 1);
        if (length <= 0)
            return false;
        target[length] = '\0';
        return makeMountPoint(path.substr(0, path.rfind('/')), false)
            && (::symlink(target, inside(path).c_str()) == 0 || errno == EEXIST);
    }
    const std::string point = inside(path);
    const std::string from = "/proc/self/fd/" + std::to_string(source);
    if (!makeMountPoint(path, !S_ISDIR(info.st_mode))
        || ::mount(from.c_str(), point.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return false;
    // Set on the mounts beneath too, which a remount would leave as they are.
    mount_attr attributes {};
    attributes.attr_set = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | (writable ? 0 : MOUNT_ATTR_RDONLY);
    return ::mount_setattr(AT_FDCWD, point.c_str(), AT_RECURSIVE, &attributes, sizeof attributes) == 0;
}

struct Source
{
    std::string path;
    int descriptor;
    bool writable;
};

} // namespace

bool enter()
{
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWPID) != 0)
        return false;
    // The person stays who they are inside; the namespace's capabilities
    // came with its making, and limitProcess drops them.
    if (!writeFile("/proc/self/setgroups", "deny")
        || !writeFile("/proc/self/uid_map", std::to_string(user) + ' ' + std::to_string(user) + " 1")
        || !writeFile("/proc/self/gid_map", std::to_string(group) + ' ' + std::to_string(group) + " 1"))
        ::_exit(126);
    // The child learns that this process ended by the pipe's end.
    int alive[2] = {-1, -1};
    if (::pipe2(alive, O_CLOEXEC) != 0)
        ::_exit(126);
    const pid_t child = ::fork();
    if (child < 0)
        ::_exit(126);
    if (child > 0) {
        // The descriptors stay open here until the child has ended: whoever
        // reads the output sees its end once this process's status is there.
        ::close(alive[0]);
        endAs(child);
    }
    ::close(alive[1]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd parent {alive[0], POLLIN, 0};
    if (::poll(&parent, 1, 0) != 0)
        ::_exit(126);
    ::close(alive[0]);
    return true;
}

Root showOnly(const View &view)
{
    // Nothing mounted from here on shows outside the process's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Root::unavailable;
    // Everything shown is opened before the building root covers any of it.
    std::vector<Source> sources;
    const auto add = [&sources](const std::string &path, bool writable, bool required, bool followed = true) {
        const int opened = ::open(path.c_str(), O_PATH | O_CLOEXEC | (followed ? 0 : O_NOFOLLOW));
        if (opened >= 0)
            sources.push_back({path, opened, writable});
        return opened >= 0 || !required;
    };
    bool opened = true;
    // A link among them (a system whose /lib is usr/lib) stays one.
    for (const char *folder : libraryFolders)
        opened = add(folder, false, false, false) && opened;
    for (const std::string &path : view.readable) {
        // A link given stays one (7zz stores links it is given as links),
        // and what it leads to shows at its own path.
        opened = add(path, false, false, false) && opened;
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) && path != resolved)
            opened = add(resolved, false, false) && opened;
    }
    for (const std::string &path : view.runnable)
        opened = add(path, false, true) && opened;
    if (!view.writableFolder.empty())
        opened = add(view.writableFolder, true, true) && opened;
    const auto closeSources = [&sources] {
        for (const Source &source : sources)
            ::close(source.descriptor);
    };
    if (!opened) {
        closeSources();
        return Root::failed;
    }
    // A folder before what lies in it, the writable folder last: it is shown
    // writable even inside a folder shown read-only.
    std::stable_sort(sources.begin(), sources.end(), [](const Source &a, const Source &b) {
        return a.writable != b.writable ? b.writable : a.path.size() < b.path.size();
    });
    char workingFolder[PATH_MAX];
    const bool hasWorkingFolder = ::getcwd(workingFolder, sizeof workingFolder) != nullptr;
    if (::mount("tmpfs", building, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m") != 0) {
        closeSources();
        return Root::unavailable;
    }
    bool shown = true;
    for (const Source &source : sources)
        shown = shown && show(source.descriptor, source.path, source.writable);
    closeSources();
    // Its own processes only, over whatever a folder shown put there. A
    // system that lets the namespace mount none (a container hiding parts of
    // its own /proc), or any step failing up to here, leaves the root as it
    // was.
    shown = shown && makeMountPoint("/proc", false)
        && ::mount("proc", inside("/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0
        && makeMountPoint("/dev", false)
        && (::symlink("/proc/self/fd", inside("/dev/fd").c_str()) == 0 || errno == EEXIST);
    if (!shown) {
        ::umount2(building, MNT_DETACH);
        return Root::unavailable;
    }
    // The root becomes the one built, the old one goes with nothing left
    // of it, and the new one takes no more files.
    shown = ::chdir(building) == 0 && ::syscall(SYS_pivot_root, ".", ".") == 0 && ::umount2(".", MNT_DETACH) == 0
        && ::chdir("/") == 0
        && ::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr)
            == 0;
    if (shown && hasWorkingFolder && ::chdir(workingFolder) != 0)
        ::chdir("/");
    return shown ? Root::shown : Root::failed;
}

} // namespace ReaderNamespaces
