#include "SevenZipLauncher.h"

#include "ReaderLimits.h"
#include "ReaderNamespaces.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace SevenZipLauncher {

namespace {

// The reason, and the system's error behind it when there is one.
[[noreturn]] void fail(const char *what)
{
    if (errno == 0)
        std::fprintf(stderr, "pelkor-reader: 7zz was not started: %s.\n", what);
    else
        std::fprintf(stderr, "pelkor-reader: 7zz was not started: %s (%s).\n", what, std::strerror(errno));
    ::_exit(126);
}

// The program's loader (its ELF interpreter), which the kernel runs with it:
// empty for a program without one.
std::string interpreterOf(int program)
{
    Elf64_Ehdr header {};
    if (::pread(program, &header, sizeof header, 0) != ssize_t(sizeof header)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return {};
    for (unsigned index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr segment {};
        const off_t at = off_t(header.e_phoff + uint64_t(index) * header.e_phentsize);
        if (::pread(program, &segment, sizeof segment, at) != ssize_t(sizeof segment))
            return {};
        if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096)
            continue;
        std::string path(segment.p_filesz, '\0');
        if (::pread(program, path.data(), path.size(), off_t(segment.p_offset)) != ssize_t(path.size()))
            return {};
        return path.c_str();
    }
    return {};
}

int openPath(const char *path)
{
    return ::open(path, O_PATH | O_CLOEXEC);
}

// The interpreter a script names on its first line ("#!PATH ..."); empty
// for a program that is no script.
std::string scriptInterpreterOf(int program)
{
    char line[256] = {};
    const ssize_t read = ::pread(program, line, sizeof line - 1, 0);
    if (read < 3 || line[0] != '#' || line[1] != '!')
        return {};
    const std::string_view rest(line + 2, size_t(read - 2));
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    const size_t end = rest.find_first_of(" \t\n", start);
    return std::string(rest.substr(start, end == std::string_view::npos ? end : end - start));
}

// Lets the program run, with what the kernel runs for it: a script's
// interpreter, and the loader of each (the kernel follows no more than a
// few scripts' interpreters), which the namespaces' root shows too.
void allowRunning(int program, ReaderLimits::FileAccess &access, ReaderNamespaces::View &view, int depth = 0)
{
    access.runnable.push_back(program);
    for (const std::string &also : {interpreterOf(program), scriptInterpreterOf(program)}) {
        if (also.empty() || depth > 4)
            continue;
        const int opened = ::open(also.c_str(), O_RDONLY | O_CLOEXEC);
        if (opened < 0)
            fail("what runs the program could not be opened");
        view.runnable.push_back(also);
        allowRunning(opened, access, view, depth + 1);
    }
}

// The threads 7zz may have at once: its own (K7Process::threads) and a
// margin for the process that waits for it in the namespaces.
unsigned programThreads()
{
    return 2 * std::max(1u, unsigned(::sysconf(_SC_NPROCESSORS_ONLN))) + 16;
}

} // namespace

bool asked(int argc, char *argv[])
{
    return argc > 2 && std::string_view(argv[2]) == "7zz";
}

int run(int argc, char *argv[], Layers layers)
{
    if (argc < 6 || !ReaderLimits::endWithParent(pid_t(std::atoll(argv[1]))))
        return 126;
    if (!ReaderLimits::startClean(STDERR_FILENO, true))
        fail("its descriptors could not be closed");
    const uint64_t memory = std::strtoull(argv[3], nullptr, 10);
    // The program's rules and arguments come percent-encoded; decoded, they never grow.
    for (int index = 4; index < argc; ++index) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(argv[index]);
        std::memcpy(argv[index], decoded.constData(), size_t(decoded.size()) + 1);
    }
    // In namespaces of its own where the system allows them; the paths of
    // the rules are opened in the root they make, which shows nothing else.
    const bool namespaced = layers.namespaces && ReaderNamespaces::enter();
    ReaderNamespaces::View view;
    int next = 4;
    for (; next < argc && std::string_view(argv[next]) != "--"; ++next) {
        const std::string_view rule(argv[next]);
        if (rule.starts_with("read="))
            view.readable.emplace_back(argv[next] + 5);
        else if (rule.starts_with("write="))
            view.writableFolder = argv[next] + 6;
    }
    if (next + 1 >= argc)
        return 126;
    char **program = argv + next + 1;
    const int executable = ::open(program[0], O_RDONLY | O_CLOEXEC);
    if (executable < 0)
        fail("the program could not be opened");
    // A script stays open in what runs it: its interpreter reads it through
    // the descriptor (/dev/fd/N).
    if (!scriptInterpreterOf(executable).empty())
        ::fcntl(executable, F_SETFD, 0);
    ReaderLimits::FileAccess access;
    allowRunning(executable, access, view);
    const ReaderNamespaces::Root root
        = namespaced ? ReaderNamespaces::showOnly(view) : ReaderNamespaces::Root::unavailable;
    if (root == ReaderNamespaces::Root::failed)
        fail("its namespaces could not be set up");
    for (const std::string &path : view.readable) {
        // A volume that is not there is 7zz's to report.
        const int readable = openPath(path.c_str());
        if (readable >= 0)
            access.readable.push_back(readable);
    }
    if (!view.writableFolder.empty()) {
        access.writableFolder = ::open(view.writableFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (access.writableFolder < 0)
            fail("its output folder could not be opened");
    }
    // The process limit counts the person's processes in the namespace
    // alone: outside one it would count all of theirs.
    if (!ReaderLimits::limitProcess(memory) || (namespaced && !ReaderLimits::limitThreads(programThreads())))
        fail("its limits could not be set");
    const ReaderLimits::FileRules rules
        = layers.landlock ? ReaderLimits::restrictFiles(access) : ReaderLimits::FileRules::unavailable;
    if (rules == ReaderLimits::FileRules::failed)
        fail("its file rules could not be set");
    if (rules == ReaderLimits::FileRules::unavailable && root != ReaderNamespaces::Root::shown) {
        errno = 0;
        fail("the system offers neither Landlock (Linux 5.13 and later) nor user namespaces an ordinary user may "
             "make (Linux 3.8 and later, unless turned off), one of which keeps it to its files");
    }
    if (!ReaderLimits::restrictCalls(ReaderLimits::callFilter(ReaderLimits::Calls::program, executable)))
        fail("its system-call filter could not be installed");
    // By the descriptor, the one program the filter lets it run.
    ::syscall(SYS_execveat, executable, "", program, environ, AT_EMPTY_PATH);
    fail("the program could not be run");
}

} // namespace SevenZipLauncher
