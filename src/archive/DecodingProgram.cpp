#include "DecodingProgram.h"

#include "FileStart.h"
#include "LocalNames.h"
#include "ReaderProgram.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <archive.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A compression by the first bytes of its files, the program that decodes
// it and how it is asked to write the archive decoded to its output.
struct Compression
{
    std::string_view magic;
    const char *program;
    std::vector<std::string> arguments; // before the archive's path
    bool readsInput; // from its standard input rather than the path
    int filterCode;
};

const std::array<Compression, 3> &compressions()
{
    using namespace std::string_view_literals;
    static const std::array<Compression, 3> known {{
        // lzop looks at a file it is given by its path with calls by path,
        // which the launcher's filter refuses: it reads its input instead.
        {"\x89LZO\0\r\n\x1a\n"sv, "lzop", {"-d", "-c"}, true, ARCHIVE_FILTER_LZOP},
        // lrzip reads only a file by its path: from its input it needs a
        // temporary file it may not make.
        {"LRZI\0"sv, "lrzip", {"-d", "-q", "-o", "-"}, false, ARCHIVE_FILTER_LRZIP},
        {"GRZipII\0\x02\x04:)"sv, "grzip", {"-d"}, true, ARCHIVE_FILTER_GRZIP},
    }};
    return known;
}

const Compression *compressionOf(const std::string &path)
{
    const std::string start = fileStart(path, 16);
    for (const Compression &compression : compressions()) {
        if (start.starts_with(compression.magic))
            return &compression;
    }
    return nullptr;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("DecodingProgram", text);
}

// An argument as the launcher takes it: percent-encoded, so that a name of
// any bytes passes.
std::string carried(const std::string &argument)
{
    return QByteArray::fromStdString(argument).toPercentEncoding("/-=.,@!*").toStdString();
}

} // namespace

std::optional<QString> DecodingProgram::neededBy(const std::string &path)
{
    const Compression *compression = compressionOf(path);
    return compression ? std::optional<QString>(QString::fromLatin1(compression->program)) : std::nullopt;
}

DecodingProgram::DecodingProgram(const QString &name, const std::string &archive, uint64_t addressSpace,
                                 std::vector<std::string> environment)
{
    const Compression *compression = compressionOf(archive);
    if (!compression || name != QLatin1String(compression->program)) {
        m_failure = tr("The archive is damaged or cannot be read.");
        return;
    }
    m_filterCode = compression->filterCode;
    const QString executable = QStandardPaths::findExecutable(name);
    if (executable.isEmpty()) {
        m_failure = tr("The archive is compressed with %1 and needs the program %1, which is not installed.").arg(name);
        return;
    }
    // A path that begins with "-" is never taken for an option.
    const std::string path = archive.starts_with('/') ? archive : "./" + archive;
    const int input = compression->readsInput ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                                              : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output[2] = {-1, -1};
    if (input < 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        m_failure
            = tr("The program %1 could not be started: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        if (input >= 0)
            ::close(input);
        return;
    }
    // The launcher's rules (see SevenZipLauncher.h): it reads the archive
    // (from its input or by its path) and writes nowhere but to its output.
    const std::string reader = LocalNames::encode(ReaderProgram::path()).toStdString();
    std::vector<std::string> launch {reader, std::to_string(::getpid()), "7zz", std::to_string(addressSpace)};
    if (!compression->readsInput)
        launch.push_back(carried("read=" + path));
    launch.push_back("--");
    launch.push_back(carried(LocalNames::encode(executable).toStdString()));
    for (const std::string &argument : compression->arguments)
        launch.push_back(carried(argument));
    if (!compression->readsInput)
        launch.push_back(carried(path));
    std::vector<char *> arguments;
    for (std::string &argument : launch)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    std::vector<char *> variables;
    for (std::string &variable : environment)
        variables.push_back(variable.data());
    variables.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&m_pid, reader.c_str(), &actions, nullptr, arguments.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(output[1]);
    if (spawned != 0) {
        m_pid = -1;
        ::close(output[0]);
        m_failure
            = tr("The program %1 could not be started: %2").arg(name, QString::fromLocal8Bit(std::strerror(spawned)));
        return;
    }
    m_output = output[0];
}

DecodingProgram::~DecodingProgram()
{
    endedFailing();
    if (m_output >= 0)
        ::close(m_output);
}

int DecodingProgram::takeOutput()
{
    return std::exchange(m_output, -1);
}

bool DecodingProgram::endedFailing()
{
    if (m_pid < 0)
        return m_failed;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) { }
    if (ended == 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    } else {
        m_failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    m_pid = -1;
    return m_failed;
}
