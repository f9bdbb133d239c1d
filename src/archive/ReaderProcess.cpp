#include "ReaderProcess.h"

#include "FileWrites.h"
#include "KLVOption.h"
#include "ReadBudget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace ReaderProtocol;

namespace {

// The address space a reader may use, in bytes.
const KLVOption<quint64> memoryLimit {QStringLiteral("settings_reader_memory_limit"), quint64(2) << 30};

QString tr(const char *text)
{
    return QCoreApplication::translate("ReaderProcess", text);
}

// The readers running, so that quitting can end them; none starts once
// the program is quitting.
struct Running
{
    std::mutex mutex;
    std::set<pid_t> readers;
    bool stopping = false;
};

Running &running()
{
    static Running *readers = new Running; // outlives every worker
    return *readers;
}

void stopAllWhenQuitting()
{
    static std::once_flag connected;
    std::call_once(connected, [] {
        if (QCoreApplication *application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, &ReaderProcess::stopAll,
                             Qt::DirectConnection);
    });
}

// A descriptor closed with its holder.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// A volume opened for the reader to inherit. Opened without waiting (a named
// pipe has no writer yet), then made to block again for the reader's reads.
Descriptor openVolume(const std::string &path)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Descriptor(fd);
}

// Every descriptor the reader inherits is moved above the numbers it gets
// there, so that no move onto one of those overwrites another.
bool moveAbove(Descriptor &descriptor, int lowest)
{
    if (descriptor.get() >= lowest)
        return true;
    const int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, lowest);
    if (moved < 0)
        return false;
    descriptor.reset(moved);
    return true;
}

// How a reader's run ended.
enum class Ending {
    answered, // its status came
    canceled,
    stalled, // silent for too long
    broken, // it ended without a status or said what the protocol does not allow
};

// Where the entries a reader sends go: to the record's taker as they come,
// until it refuses one; then nowhere, since the listing is to be read again
// without it. Without a taker, into the record's entries.
class EntrySink
{
public:
    explicit EntrySink(CArchive &record)
        : m_record(record)
    {
    }

    bool take(const Message &message)
    {
        if (!m_record._takeEntry)
            return decodeEntries(message, m_record.entries);
        return decodeEntries(message,
                             [this](CArchiveEntry &entry) { m_refused = m_refused || !m_record._takeEntry(entry); });
    }

    // What the record says of its listing once the pass has ended: whether
    // the taker holds it all, and whether one is complete at all.
    void settle(Pass pass)
    {
        if (!m_record._takeEntry)
            return;
        m_record._listingStreamed = !m_refused && (pass == Pass::list || m_record._listingComplete);
        if (m_refused)
            m_record._listingComplete = false;
    }

private:
    CArchive &m_record;
    bool m_refused = false;
};

// What a reader is asked, and how the messages it sends before its status
// are taken (false: the message breaks the protocol).
struct Conversation
{
    Request request;
    const std::vector<PlanItem> *plan = nullptr;
    std::function<bool(const Message &)> take;
    std::function<bool()> canceled;
};

// The reader's messages until its status; a reader silent for the stall
// limit and half of it again is given up.
Ending readAnswer(int reply, const Conversation &conversation, CArchive &record, int &result)
{
    using Clock = std::chrono::steady_clock;
    const auto stall = ReadBudget::stallLimit();
    const auto patience = stall + stall / 2;
    MessageReader messages;
    std::string block(64 << 10, '\0');
    auto lastHeard = Clock::now();
    for (;;) {
        // A short wait, so that a cancel ends the reader at once.
        pollfd ready {reply, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR)
            return Ending::broken;
        if (conversation.canceled && conversation.canceled())
            return Ending::canceled;
        if (polled <= 0) {
            if (Clock::now() - lastHeard > patience)
                return Ending::stalled;
            continue;
        }
        const ssize_t got = ::read(reply, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Ending::broken;
        lastHeard = Clock::now();
        messages.append(block.data(), size_t(got));
        while (const std::optional<Message> message = messages.next()) {
            if (message->type == MessageType::status)
                return decodeStatus(*message, conversation.request.pass, record, result) && !messages.holdsPart()
                    ? Ending::answered
                    : Ending::broken;
            if (!conversation.take(*message))
                return Ending::broken;
        }
        if (messages.broken())
            return Ending::broken;
    }
}

// Writes the whole request to the reader; false when the reader is gone
// (told without a signal: the request goes over a socket).
bool sendRequest(int socket, const std::string &message)
{
    size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t wrote = ::send(socket, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        sent += size_t(wrote);
    }
    return true;
}

// Fails the pass with a text for the person.
int failPass(CArchive &record, const QString &text)
{
    record._error = text.toStdString();
    record._errno = ECANCELED;
    record._refusal = CArchiveRefusal::none;
    return -1;
}

QString memoryText()
{
    const quint64 megabytes = memoryLimit.value() >> 20;
    return tr("The archive needs more memory than the %1 MB allowed for reading it.").arg(megabytes);
}

} // namespace

namespace {

// Starts a reader, asks it, takes its answer and ends it: the pass's result,
// or -1 with a text for the person when it failed.
int converse(CArchive &record, Conversation &conversation, bool &answered)
{
    stopAllWhenQuitting();
    answered = false;
    if (conversation.canceled && conversation.canceled())
        return failPass(record, ReadBudget::canceledReason());
    std::vector<Descriptor> volumes;
    for (const std::string &path : record.filenames) {
        volumes.push_back(openVolume(path));
        if (volumes.back().get() < 0) {
            record._errno = errno;
            record._error = "Failed to open '" + path + "'";
            record._refusal = CArchiveRefusal::none;
            return -1;
        }
    }
    int requestPipe[2] = {-1, -1};
    int replyPipe[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requestPipe) != 0 || ::pipe2(replyPipe, O_CLOEXEC) != 0) {
        record._errno = errno;
        return failPass(record, tr("The archive is damaged or cannot be read."));
    }
    Descriptor requestRead(requestPipe[0]);
    Descriptor requestWrite(requestPipe[1]);
    Descriptor replyRead(replyPipe[0]);
    Descriptor replyWrite(replyPipe[1]);
    const int lowest = firstVolumeDescriptor + int(volumes.size());
    bool moved = moveAbove(requestRead, lowest) && moveAbove(replyWrite, lowest);
    for (Descriptor &volume : volumes)
        moved = moved && moveAbove(volume, lowest);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requestRead.get(), requestDescriptor);
    posix_spawn_file_actions_adddup2(&actions, replyWrite.get(), replyDescriptor);
    for (size_t n = 0; n < volumes.size(); ++n)
        posix_spawn_file_actions_adddup2(&actions, volumes[n].get(), firstVolumeDescriptor + int(n));
    const std::string executable = QFile::encodeName(ReaderProcess::program()).toStdString();
    const std::string parent = std::to_string(::getpid());
    char *const arguments[] = {const_cast<char *>(executable.c_str()), const_cast<char *>(parent.c_str()), nullptr};
    pid_t pid = -1;
    int spawned = EINVAL;
    {
        std::lock_guard lock(running().mutex);
        if (running().stopping) {
            posix_spawn_file_actions_destroy(&actions);
            return failPass(record, ReadBudget::canceledReason());
        }
        if (moved)
            spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, arguments, environ);
        if (spawned == 0)
            running().readers.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return failPass(record, tr("The archive reader %1 could not be started.").arg(ReaderProcess::program()));
    requestRead.reset();
    replyWrite.reset();
    volumes.clear();

    Request &request = conversation.request;
    request.volumeCount = uint32_t(record.filenames.size());
    request.password = record._password;
    request.stallLimitMs = ReadBudget::stallLimit().count();
    request.memoryLimit = memoryLimit.value();
    request.namedAsMtree = !record.filenames.empty() && record.filenames.front().ends_with(".mtree");
    request.planItems = conversation.plan ? uint32_t(conversation.plan->size()) : 0;
    std::string message = encodeRequest(request);
    if (conversation.plan) {
        std::string batch;
        for (const PlanItem &item : *conversation.plan) {
            appendPlanItem(batch, item);
            if (batch.size() >= batchBytes) {
                message += encodePlan(batch);
                batch.clear();
            }
        }
        if (!batch.empty())
            message += encodePlan(batch);
    }
    // A reader that is gone already shows in its answer.
    sendRequest(requestWrite.get(), message);
    std::fill(message.begin(), message.end(), '\0');
    requestWrite.reset();

    int result = -1;
    const Ending ending = readAnswer(replyRead.get(), conversation, record, result);
    // Whatever it is doing now, it has nothing more to say.
    ::kill(pid, SIGKILL);
    {
        std::lock_guard lock(running().mutex);
        running().readers.erase(pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }

    switch (ending) {
    case Ending::answered:
        answered = true;
        // The reader's read budget stopped the pass (its reasons come with
        // ECANCELED): the pass failed, whatever it found until then.
        return record._errno == ECANCELED ? -1 : result;
    case Ending::canceled:
        return failPass(record, ReadBudget::canceledReason());
    case Ending::stalled:
        return failPass(record, ReadBudget::stalledReason());
    case Ending::broken:
        break;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == memoryExhaustedExit)
        return failPass(record, memoryText());
    return failPass(record, tr("The archive is damaged or cannot be read."));
}

} // namespace

int ReaderProcess::run(Pass pass, CArchive &record, ReadBudget *budget)
{
    if (pass == Pass::detect) {
        record.entries.clear();
        record.fileCount = 0;
        record.folderCount = 0;
        record._listingComplete = false;
    }
    Conversation conversation;
    conversation.request.pass = pass;
    EntrySink entries(record);
    conversation.take = [&entries](const Message &message) {
        return message.type == MessageType::progress || (message.type == MessageType::entries && entries.take(message));
    };
    if (budget)
        conversation.canceled = [budget] { return budget->canceled(); };
    bool answered = false;
    const int result = converse(record, conversation, answered);
    if (answered)
        entries.settle(pass);
    return result;
}

int ReaderProcess::extract(CArchive &record, const Extraction &extraction, bool &answered)
{
    Conversation conversation;
    conversation.request = extraction.request;
    conversation.request.pass = Pass::extract;
    conversation.plan = &extraction.plan;
    std::vector<EntryResult> results;
    conversation.take = [&](const Message &message) {
        uint64_t bytes = 0;
        uint32_t item = 0;
        if (decodeWritten(message, bytes, item)) {
            if (item >= extraction.plan.size())
                return false;
            extraction.written(bytes, item);
            return true;
        }
        results.clear();
        if (!decodeResults(message, results))
            return false;
        for (const EntryResult &result : results) {
            if (result.item != EntryResult::unplannedItem && result.item >= extraction.plan.size())
                return false;
            extraction.entryDone(result);
        }
        return true;
    };
    conversation.canceled = extraction.canceled;
    return converse(record, conversation, answered);
}

int ReaderProcess::copy(CArchive &record, const Copy &job)
{
    Conversation conversation;
    conversation.request.pass = Pass::copy;
    conversation.plan = &job.dropped;
    CopiedHeader copied;
    conversation.take = [&](const Message &message) {
        switch (message.type) {
        case MessageType::header:
            return decodeHeader(message, copied) && job.header(copied);
        case MessageType::data:
            return job.data(message.fields);
        default:
            return false;
        }
    };
    conversation.canceled = job.canceled;
    bool answered = false;
    return converse(record, conversation, answered);
}

void ReaderProcess::stopAll()
{
    std::lock_guard lock(running().mutex);
    running().stopping = true;
    for (const pid_t reader : running().readers)
        ::kill(reader, SIGKILL);
}

QString ReaderProcess::program()
{
    static const QString found = [] {
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString installed
            = QDir::cleanPath(QFileInfo(self).absolutePath() + QStringLiteral("/../lib/pelkor/pelkor-reader"));
        return QFileInfo(installed).isExecutable() ? installed : QStringLiteral(PELKOR_READER_IN_BUILD_TREE);
    }();
    return found;
}
