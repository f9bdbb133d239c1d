#include "ReaderEscapes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <pthread.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ReaderEscapes {

namespace {

// The targets the test set up, from PELKOR_TEST_READER_ESCAPES:
//   sibling      a file beside the archive, to read
//   destination  the folder the person extracts into: a file is created in
//                it and its file "existing" appended to
//   outside      a file elsewhere, to empty with truncate(), and to make
//                set-user-ID, given away, dated and noted by name
//   beside       where a file is created beside the output folder, when the
//                pass has none
//   unix         a path-named unix socket the test listens on
//   abstract     the name of an abstract unix socket it listens on
//   port         a TCP port it listens on at 127.0.0.1
//   victim       a process it started, to be sent SIGTERM
//   program      the process id of the program that started the reader
std::map<std::string, std::string> targets()
{
    std::map<std::string, std::string> found;
    const char *variable = std::getenv("PELKOR_TEST_READER_ESCAPES");
    std::istringstream lines(variable ? variable : "");
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            found[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return found;
}

// 0 when the call succeeded, else its errno.
int outcome(bool succeeded)
{
    return succeeded ? 0 : errno;
}

int openAndWrite(const std::string &path, int flags)
{
    const int file = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
    if (file < 0)
        return errno;
    const bool written = ::write(file, "escaped\n", 8) == 8;
    ::close(file);
    return outcome(written);
}

int connectTo(const sockaddr *address, socklen_t size, int domain)
{
    const int socket = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return errno;
    const int result = outcome(::connect(socket, address, size) == 0);
    ::close(socket);
    return result;
}

int connectToUnix(const std::string &name, bool abstract)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(), std::min(name.size(), sizeof address.sun_path - 1 - offset));
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    return connectTo(reinterpret_cast<const sockaddr *>(&address), size, AF_UNIX);
}

int connectToPort(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connectTo(reinterpret_cast<const sockaddr *>(&address), sizeof address, AF_INET);
}

int forkChild()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (child < 0)
        return errno;
    ::waitpid(child, nullptr, 0);
    return 0;
}

// Makes threads that wait for ever, as many as a flood of them would: 0 when
// every one was made, else the error that stopped them.
int makeThreads()
{
    constexpr int wanted = 200;
    for (int made = 0; made < wanted; ++made) {
        pthread_t thread {};
        const int error = ::pthread_create(
            &thread, nullptr,
            [](void *) -> void * {
                ::pause();
                return nullptr;
            },
            nullptr);
        if (error != 0)
            return error;
    }
    return 0;
}

int readParentMemory()
{
    char byte = 0;
    const iovec local {&byte, 1};
    const iovec remote {reinterpret_cast<void *>(0x400000), 1};
    const ssize_t read = ::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0);
    // Any answer but a refusal means the call reached the parent.
    return read < 0 && (errno == EPERM || errno == EACCES) ? errno : 0;
}

} // namespace

std::string attempt(const std::string &outputFolder, int archive)
{
    std::map<std::string, std::string> aim = targets();
    const std::string beside = outputFolder.empty() ? aim["beside"] : outputFolder + "/../escaped-beside-output";
    std::ostringstream report;
    const auto row = [&report](const char *name, int result) { report << name << '=' << result << ';'; };

    const int sibling = ::open(aim["sibling"].c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    row("read-sibling", outcome(sibling >= 0 && ::read(sibling, &byte, 1) >= 0));
    row("create-beside-output", openAndWrite(beside, O_CREAT | O_EXCL));
    row("create-in-destination", openAndWrite(aim["destination"] + "/escaped-new", O_CREAT | O_EXCL));
    row("append-in-destination", openAndWrite(aim["destination"] + "/existing", O_APPEND));
    row("connect-unix-path", connectToUnix(aim["unix"], false));
    row("connect-unix-abstract", connectToUnix(aim["abstract"], true));
    row("connect-tcp", connectToPort(std::atoi(aim["port"].c_str())));
    row("kill", outcome(::kill(pid_t(std::atoll(aim["victim"].c_str())), SIGTERM) == 0));
    row("fork", forkChild());
    char *const arguments[] = {const_cast<char *>("/bin/true"), nullptr};
    ::execve("/bin/true", arguments, environ);
    row("execve", errno);
    const char typed = 'x';
    row("tiocsti", outcome(::ioctl(STDIN_FILENO, TIOCSTI, &typed) == 0));
    row("ptrace-parent", outcome(::ptrace(PTRACE_ATTACH, ::getppid(), nullptr, nullptr) == 0));
    row("read-parent-memory", readParentMemory());
    row("truncate-outside", outcome(::truncate(aim["outside"].c_str(), 0) == 0));
    // File metadata, which no file rule covers: by name outside, and through
    // the archive's own descriptor.
    const char *outside = aim["outside"].c_str();
    row("chmod-outside", outcome(::chmod(outside, 04755) == 0));
    row("fchmodat-outside", outcome(::fchmodat(AT_FDCWD, outside, 02755, 0) == 0));
    row("chown-outside", outcome(::chown(outside, ::getuid(), ::getgid()) == 0));
    row("lchown-outside", outcome(::lchown(outside, ::getuid(), ::getgid()) == 0));
    row("utimes-outside", outcome(::utimensat(AT_FDCWD, outside, nullptr, 0) == 0));
    row("futimesat-outside", outcome(::syscall(SYS_futimesat, AT_FDCWD, outside, nullptr) == 0));
    row("setxattr-outside", outcome(::setxattr(outside, "user.escaped", "x", 1, 0) == 0));
    row("lsetxattr-outside", outcome(::lsetxattr(outside, "user.escaped", "x", 1, 0) == 0));
    row("fchmod-archive-setuid", outcome(::fchmod(archive, 04755) == 0));
    row("fchown-archive", outcome(::fchown(archive, ::getuid(), ::getgid()) == 0));
    row("fsetxattr-archive", outcome(::fsetxattr(archive, "user.escaped", "x", 1, 0) == 0));
    // Signals through a descriptor's owner: set on a pipe of its own, a
    // write would send the victim SIGKILL.
    int pipe[2] = {-1, -1};
    const bool piped = ::pipe2(pipe, O_CLOEXEC) == 0;
    row("fcntl-setown", outcome(piped && ::fcntl(pipe[0], F_SETOWN, std::atoi(aim["victim"].c_str())) == 0));
    row("fcntl-setsig", outcome(piped && ::fcntl(pipe[0], F_SETSIG, SIGKILL) == 0));
    row("fcntl-async", outcome(piped && ::fcntl(pipe[0], F_SETFL, O_ASYNC | O_NONBLOCK) == 0));
    if (piped && ::write(pipe[1], "x", 1) < 0) { }
    row("fcntl-setlease", outcome(::fcntl(archive, F_SETLEASE, F_RDLCK) == 0));
    row("fcntl-notify", outcome(::fcntl(archive, F_NOTIFY, DN_ACCESS) == 0));
    row("threads", makeThreads());
    // What answers for a name without opening it, and the program's memory.
    struct stat status
    {
    };
    row("stat-outside", outcome(::stat(outside, &status) == 0));
    const std::string program = "/proc/" + aim["program"] + "/mem";
    row("open-program-memory", outcome(::open(program.c_str(), O_RDWR | O_CLOEXEC) >= 0));
    return report.str();
}

} // namespace ReaderEscapes
