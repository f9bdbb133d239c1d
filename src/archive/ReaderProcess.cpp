#include "ReaderProcess.h"

#include "DecodingProgram.h"
#include "ExtractionStaging.h"
#include "FileWrites.h"
#include "KLVOption.h"
#include "LocalNames.h"
#include "ReadBudget.h"
#include "ReaderProgram.h"
#include "SystemError.h"
#include "TemporaryNames.h"
#include "WorkRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

extern char **environ;

using namespace ReaderProtocol;

namespace {

// The address space a reader may use, in bytes.
const KLVOption<quint64> memoryLimit {QStringLiteral("settings_reader_memory_limit"), quint64(2) << 30};

QString tr(const char *text)
{
    return QCoreApplication::translate("ReaderProcess", text);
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

// A reader started and waiting for its request: its process, the socket the
// request goes to, and the pipe it answers on.
struct Reader
{
    pid_t pid = -1;
    Descriptor request;
    Descriptor reply;
    // The program's file-size limit when the reader started with it.
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// The readers running, so that quitting can end them; none starts once the
// program is quitting. One idle reader, the spare, is kept started ahead of
// need, so that a pass does not wait for a reader to load: a thread of its
// own starts it, since a reader dies with the thread that started it.
struct Running
{
    std::mutex mutex;
    std::set<pid_t> readers;
    bool stopping = false;
    std::optional<Reader> spare;
    bool spareWanted = false;
    std::condition_variable spareChanged;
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

// A volume opened for the reader. Opened without waiting (a named pipe has no
// writer yet), then made to block again for the reader's reads.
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

// The descriptors the reader inherits are moved above the numbers they get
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

// The fault switch of the tests is read by a reader from the environment it
// was started with: while the program has it set, it keeps no spare, which
// would have started without it.
bool faultSwitchSet()
{
#ifdef PELKOR_READER_TEST_FAULTS
    return qEnvironmentVariableIsSet("PELKOR_TEST_READER_FAULT");
#else
    return false;
#endif
}

// The reader's environment: only what converting names between character
// sets needs, none of the program's addresses of services (the session bus,
// the display, agents). In a build for testing, the tests' switches and a
// sanitizer's options too.
std::vector<std::string> readerEnvironment()
{
    std::vector<std::string> kept;
    for (char **variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        if (entry.starts_with("LANG=") || entry.starts_with("LC_") || entry.starts_with("PATH=")
#ifdef PELKOR_READER_TEST_FAULTS
            || entry.starts_with("PELKOR_TEST_READER_") || entry.find("SAN_OPTIONS=") != std::string_view::npos
#endif
        )
            kept.emplace_back(entry);
    }
    return kept;
}

// The file-size limit a reader started now takes from the program.
rlim_t fileSizeLimit()
{
    rlimit limit {RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    return limit.rlim_cur;
}

// Starts a reader that waits for its request, counted among the running
// ones. Called with running()'s mutex held, so that stopAll ends it.
std::optional<Reader> startReader()
{
    int requestPair[2] = {-1, -1};
    int replyPipe[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requestPair) != 0)
        return std::nullopt;
    Reader reader;
    reader.request.reset(requestPair[1]);
    Descriptor requestEnd(requestPair[0]);
    if (::pipe2(replyPipe, O_CLOEXEC) != 0)
        return std::nullopt;
    reader.reply.reset(replyPipe[0]);
    Descriptor replyEnd(replyPipe[1]);
    if (!moveAbove(requestEnd, replyDescriptor + 1) || !moveAbove(replyEnd, replyDescriptor + 1))
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requestEnd.get(), requestDescriptor);
    posix_spawn_file_actions_adddup2(&actions, replyEnd.get(), replyDescriptor);
    const std::string executable = LocalNames::encode(ReaderProgram::path()).toStdString();
    const std::string parent = std::to_string(::getpid());
    char *const arguments[] = {const_cast<char *>(executable.c_str()), const_cast<char *>(parent.c_str()), nullptr};
    std::vector<std::string> environment = readerEnvironment();
    std::vector<char *> variables;
    for (std::string &variable : environment)
        variables.push_back(variable.data());
    variables.push_back(nullptr);
    reader.fileSizeLimit = fileSizeLimit();
    const int spawned = ::posix_spawn(&reader.pid, executable.c_str(), &actions, nullptr, arguments, variables.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    running().readers.insert(reader.pid);
    return reader;
}

// Kills the reader, whatever it is doing, and collects it: its wait status.
int endReader(const Reader &reader)
{
    ::kill(reader.pid, SIGKILL);
    {
        std::lock_guard lock(running().mutex);
        running().readers.erase(reader.pid);
    }
    int status = 0;
    while (::waitpid(reader.pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

// Whether a spare has ended meanwhile: a reader says nothing before its
// request, so its answer's pipe shows only its end.
bool hasEnded(const Reader &spare)
{
    pollfd reply {spare.reply.get(), POLLIN, 0};
    return ::poll(&reply, 1, 0) != 0;
}

// The spare's thread: starts one whenever a pass took it and the program is
// not quitting, and collects the last one once it is.
void keepSpare()
{
    Running &state = running();
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.spareChanged.wait(lock, [&state] { return state.stopping || state.spareWanted; });
        if (state.stopping)
            break;
        state.spareWanted = false;
        if (!state.spare && !faultSwitchSet())
            state.spare = startReader();
    }
    // Killed by stopAll.
    if (const std::optional<Reader> last = std::exchange(state.spare, std::nullopt)) {
        lock.unlock();
        int status = 0;
        while (::waitpid(last->pid, &status, 0) < 0 && errno == EINTR) { }
    }
}

// A reader started for a pass now; nothing when the program is quitting
// (`quitting`) or it could not be started.
std::optional<Reader> startNow(bool &quitting)
{
    std::lock_guard lock(running().mutex);
    quitting = running().stopping;
    return quitting ? std::nullopt : startReader();
}

// A reader for a pass: the spare when one is kept and alive, else one started
// now. Nothing when the program is quitting (`quitting`) or no reader could
// be started.
std::optional<Reader> takeReader(bool &quitting)
{
    std::optional<Reader> spare;
    {
        std::lock_guard lock(running().mutex);
        quitting = running().stopping;
        if (quitting)
            return std::nullopt;
        spare = std::exchange(running().spare, std::nullopt);
    }
    // A spare is taken only where it acts as a reader started now would: a
    // limit changed since it started (the tests' stand-in for a full disk)
    // ends it.
    if (spare && !faultSwitchSet() && spare->fileSizeLimit == fileSizeLimit() && !hasEnded(*spare))
        return spare;
    if (spare)
        endReader(*spare);
    return startNow(quitting);
}

// How a reader's run ended.
enum class Ending {
    answered, // its status came
    canceled,
    stalled, // silent for too long
    broken, // it ended without a status or said what the protocol does not allow
    overListed, // it said more than the archive can hold
};

// The size of the archive's volumes together: what a reader may say of it is
// budgeted from it.
qint64 inputSizeOf(const CArchive &record)
{
    qint64 total = 0;
    for (const std::string &path : record.filenames) {
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += info.st_size;
    }
    return total;
}

// Where the entries a reader sends go: to the record's taker as they come,
// until it refuses one; then nowhere, since the listing is to be read again
// without it. Without a taker, into the record's entries. A reader that says
// more than the archive can hold (more entries or name bytes than the read
// budget allows, or a name longer than any listed) is not heard further.
class EntrySink
{
public:
    EntrySink(CArchive &record, qint64 inputSize, const ReadBudget *budget)
        : m_record(record)
        , m_budget(budget)
        , m_entriesLeft(ReadBudget::headersAllowed(inputSize))
        , m_bytesLeft(ReadBudget::nameBytesAllowed(inputSize))
    {
    }

    // False also once the pass is cancelled: a tree stops growing at the
    // next entry.
    bool take(const Message &message)
    {
        return decodeEntries(message,
                             [this](CArchiveEntry &entry) {
                                 if (m_stopped || (m_budget && m_budget->canceled()))
                                     m_stopped = true;
                                 else if (!withinBudget(entry))
                                     m_stopped = m_overListed = true;
                                 if (m_stopped)
                                     return;
                                 ++m_received;
                                 if (!m_record._takeEntry)
                                     m_record.entries.push_back(std::move(entry));
                                 else
                                     m_refused = m_refused || !m_record._takeEntry(entry);
                             })
            && !m_stopped;
    }
    bool overListed() const { return m_overListed; }

    // What the record says of its listing once the pass has ended: whether
    // the taker holds it all, and whether one is complete at all. Its counts
    // are the reader's word: never more than the entries it sent.
    void settle(Pass pass)
    {
        m_record.fileCount = uint32_t(std::min<qint64>(m_record.fileCount, m_received));
        m_record.folderCount = uint32_t(std::min<qint64>(m_record.folderCount, m_received));
        if (!m_record._takeEntry)
            return;
        m_record._listingStreamed = !m_refused && (pass == Pass::list || m_record._listingComplete);
        if (m_refused)
            m_record._listingComplete = false;
    }

private:
    bool withinBudget(const CArchiveEntry &entry)
    {
        const auto length = [](const std::optional<std::string> &text) { return qint64(text ? text->size() : 0); };
        m_bytesLeft
            -= qint64(entry.pathname.size()) + length(entry.hardlink) + length(entry.symlink) + length(entry.comment);
        return --m_entriesLeft >= 0 && m_bytesLeft >= 0 && entry.pathname.size() <= longestName
            && length(entry.hardlink) <= qint64(longestName);
    }

    CArchive &m_record;
    const ReadBudget *m_budget;
    qint64 m_entriesLeft;
    qint64 m_bytesLeft;
    qint64 m_received = 0;
    bool m_refused = false;
    bool m_stopped = false;
    bool m_overListed = false;
};

// What became of a message a reader sent before its status.
enum class Taken {
    refused, // it breaks the protocol, or says more than the archive holds (`overListed`)
    heard, // it says nothing new: a repeated result, a note of no more bytes written
    movedOn,
};

// What a reader is asked, and how the messages it sends before its status
// are taken.
struct Conversation
{
    Request request;
    const std::vector<PlanItem> *plan = nullptr;
    std::function<Taken(const Message &)> take;
    std::function<bool()> overListed;
    std::function<bool()> canceled;
    qint64 inputSize = 0;
};

// The reader's messages until its status; a reader silent for the stall
// limit and half of it again is given up, and so is one that says only that
// it moves on without reading further into its input, or says nothing new.
Ending readAnswer(int reply, const Conversation &conversation, CArchive &record, int &result)
{
    using Clock = std::chrono::steady_clock;
    const auto stall = ReadBudget::stallLimit();
    const auto patience = stall + stall / 2;
    MessageReader messages;
    std::string block(64 << 10, '\0');
    auto lastHeard = Clock::now();
    auto lastMoved = lastHeard;
    uint64_t furthestRead = 0;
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
            uint64_t inputRead = 0;
            if (decodeProgress(*message, inputRead)) {
                // Only reading further into the input is moving on (a pipe
                // has no size to read within).
                const bool within = conversation.inputSize == 0 || inputRead <= uint64_t(conversation.inputSize);
                if (inputRead > furthestRead && within) {
                    furthestRead = inputRead;
                    lastMoved = lastHeard;
                }
                if (lastHeard - lastMoved > patience)
                    return Ending::stalled;
                continue;
            }
            const Taken taken = message->type == MessageType::progress ? Taken::refused : conversation.take(*message);
            if (taken == Taken::refused) {
                if (conversation.canceled && conversation.canceled())
                    return Ending::canceled;
                return conversation.overListed && conversation.overListed() ? Ending::overListed : Ending::broken;
            }
            if (taken == Taken::movedOn)
                lastMoved = lastHeard;
            else if (lastHeard - lastMoved > patience)
                return Ending::stalled;
        }
        if (messages.broken())
            return Ending::broken;
    }
}

// Fails the pass with a text for the person.
int failPass(CArchive &record, const QString &text)
{
    record._error = text.toStdString();
    record._errno = ECANCELED;
    record._refusal = CArchiveRefusal::none;
    return -1;
}

// Fails a pass that got no reader: the program is quitting, or the reader
// could not be started.
int failToStart(CArchive &record, bool quitting)
{
    return failPass(record,
                    quitting ? ReadBudget::canceledReason()
                             : tr("The archive reader %1 could not be started.").arg(ReaderProgram::path()));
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
    std::vector<int> volumeDescriptors;
    for (const std::string &path : record.filenames) {
        volumes.push_back(openVolume(path));
        if (volumes.back().get() < 0) {
            record._errno = errno;
            record._error = "Failed to open '" + path + "'";
            record._refusal = CArchiveRefusal::none;
            return -1;
        }
        volumeDescriptors.push_back(volumes.back().get());
    }
    // A compression the library leaves to a program of its own is decoded
    // by that program, and the reader reads what it writes.
    std::optional<DecodingProgram> decoding;
    if (const std::optional<QString> program
        = record.filenames.size() == 1 ? DecodingProgram::neededBy(record.filenames.front()) : std::nullopt) {
        decoding.emplace(*program, record.filenames.front(), memoryLimit.value(), readerEnvironment());
        volumes.front().reset(decoding->takeOutput());
        if (volumes.front().get() < 0)
            return failPass(record, decoding->failure());
        volumeDescriptors.front() = volumes.front().get();
    }
    bool quitting = false;
    std::optional<Reader> reader = takeReader(quitting);
    if (!reader)
        return failToStart(record, quitting);

    Request &request = conversation.request;
    request.volumeCount = uint32_t(record.filenames.size());
    request.password = record._password;
    request.stallLimitMs = ReadBudget::stallLimit().count();
    request.memoryLimit = memoryLimit.value();
    request.namedAsMtree = !record.filenames.empty() && record.filenames.front().ends_with(".mtree");
    request.rarFormatsOnly = record._rarFormatsOnly;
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
    // A spare that ended before it took the request is replaced by a new
    // reader; one that ends later shows it in its answer.
    if (!sendWithDescriptors(reader->request.get(), message, volumeDescriptors)) {
        endReader(*reader);
        reader = startNow(quitting);
        if (reader)
            sendWithDescriptors(reader->request.get(), message, volumeDescriptors);
    }
    std::fill(message.begin(), message.end(), '\0');
    if (!reader)
        return failToStart(record, quitting);
    reader->request.reset();
    volumes.clear();

    int result = -1;
    Ending ending = Ending::broken;
    try {
        ending = readAnswer(reader->reply.get(), conversation, record, result);
    } catch (const std::bad_alloc &) {
        // The job that ran out of memory taking its answer ends it too.
        endReader(*reader);
        throw;
    }
    // Whatever it is doing now, it has nothing more to say.
    const int status = endReader(*reader);
    // The next spare loads once this pass no longer needs the processor.
    ReaderProcess::startSpare();
    if (decoding) {
        // What the program decoded is the archive the reader found: the
        // file is compressed around it (so never written back as it was
        // read), and a program that failed made the reader's input end early.
        const bool programFailed = decoding->endedFailing();
        const Pass pass = conversation.request.pass;
        if (ending == Ending::answered && (pass == Pass::detect || pass == Pass::list) && record._inputFilters)
            record._inputFilters->push_back(decoding->filterCode());
        if (ending == Ending::answered && result < 0 && programFailed)
            return failPass(record,
                            tr("The archive is damaged or cannot be read: the program %1 could not decode it.")
                                .arg(*DecodingProgram::neededBy(record.filenames.front())));
    }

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
    case Ending::overListed:
        return failPass(record, ReadBudget::overListedReason());
    case Ending::broken:
        break;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == memoryExhaustedExit)
        return failPass(record, memoryText());
    if (WIFEXITED(status) && WEXITSTATUS(status) == unconfinedExit)
        return failPass(record,
                        tr("The archive was not read: the archive reader could not shut itself off from the "
                           "rest of the system."));
    if (WIFEXITED(status) && WEXITSTATUS(status) == unconfinableExit)
        return failPass(record,
                        tr("The archive was not read: the archive reader needs Landlock (Linux 5.13 and later) or "
                           "user namespaces that an ordinary user may make (Linux 3.8 and later, unless turned "
                           "off) to keep to its own files, and this system offers neither."));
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
    conversation.inputSize = inputSizeOf(record);
    EntrySink entries(record, conversation.inputSize, budget);
    conversation.take = [&entries](const Message &message) {
        return message.type == MessageType::entries && entries.take(message) ? Taken::movedOn : Taken::refused;
    };
    conversation.overListed = [&entries] { return entries.overListed(); };
    if (budget)
        conversation.canceled = [budget] { return budget->canceled(); };
    bool answered = false;
    const int result = converse(record, conversation, answered);
    // A look at the first header says nothing of the record's listing.
    if (answered && pass != Pass::firstFormat)
        entries.settle(pass);
    return result;
}

namespace {

QString decoded(const std::string &path)
{
    return LocalNames::decode(QByteArray::fromStdString(path));
}

std::string encoded(const QString &path)
{
    return LocalNames::encode(path).toStdString();
}

// The folders an extraction's plan writes in (below the reader's working
// folder): where a reader that died may have left the hidden name of an
// unfinished file, which carries this run's token.
void removeUnfinishedFiles(const QString &root, const std::vector<PlanItem> &plan)
{
    QSet<QString> folders {root};
    for (const PlanItem &item : plan) {
        if (item.action == PlanItem::Action::skip)
            continue;
        const QString output = root + u'/' + decoded(item.output);
        folders.insert(output.left(output.lastIndexOf(u'/')));
        if (item.action == PlanItem::Action::makeFolder)
            folders.insert(output);
    }
    for (const QString &folder : std::as_const(folders))
        TemporaryNames::removeOwn(folder);
}

// The first component of an output path.
std::string_view topOf(std::string_view output)
{
    return output.substr(0, output.find('/'));
}

// What an extraction's reader may say of its entries: each plan item's
// result once for each entry it applies to (as many as its places, else
// one), and of entries the plan does not name and of why entries failed no
// more than the archive can hold.
class ResultBudget
{
public:
    ResultBudget(const std::vector<PlanItem> &plan, qint64 inputSize)
        : m_unplannedLeft(ReadBudget::headersAllowed(inputSize))
        , m_textBytesLeft(ReadBudget::nameBytesAllowed(inputSize))
    {
        m_resultsLeft.reserve(plan.size());
        for (const PlanItem &item : plan)
            m_resultsLeft.push_back(uint32_t(std::max<size_t>(item.places.size(), 1)));
    }

    // Whether the result is news (false: a repeat, passed over); nothing
    // when it is over the budget.
    std::optional<bool> take(const EntryResult &result)
    {
        if (result.item != EntryResult::unplannedItem) {
            uint32_t &left = m_resultsLeft[result.item];
            if (left == 0)
                return false;
            --left;
        } else if (--m_unplannedLeft < 0) {
            m_overListed = true;
            return std::nullopt;
        }
        m_textBytesLeft -= qint64(result.rawName.size() + result.error.size() + result.refusalDetail.size());
        if (m_textBytesLeft < 0) {
            m_overListed = true;
            return std::nullopt;
        }
        return true;
    }
    bool overListed() const { return m_overListed; }

private:
    std::vector<uint32_t> m_resultsLeft;
    qint64 m_unplannedLeft;
    qint64 m_textBytesLeft;
    bool m_overListed = false;
};

// What the reader wrote, moved from the working folder to its place below
// the target. What it wrote under a name the target does not hold moves in
// one rename. What goes into folders that are there moves entry by entry:
// each output once, by the last item written there (a later entry of the
// same name replaced the earlier one in the working folder). A failed pass
// may have told done a file it then could not finish: what it did not leave
// is not moved, and the pass's failure tells why. The folders it made on the
// way to an entry that failed are made in place, as writing there would
// have left them. What was found that no item stands for is never placed:
// why, for each such find.
QStringList placeWritten(ExtractionStaging &staging, const ReaderProcess::Extraction &extraction,
                         const std::vector<bool> &written, bool passed)
{
    staging.setLinksStayIn(decoded(extraction.request.linksStayIn));
    std::unordered_map<std::string_view, bool> tops; // name -> whether a folder
    for (size_t index = 0; index < extraction.plan.size(); ++index) {
        const PlanItem &item = extraction.plan[index];
        if (item.action == PlanItem::Action::skip)
            continue;
        const std::string_view top = topOf(item.output);
        bool &folder = tops[top];
        folder = folder || top.size() < item.output.size() || item.action == PlanItem::Action::makeFolder;
    }
    std::unordered_set<std::string_view> merged;
    for (const auto &[top, folder] : tops) {
        if (!staging.moveNew(decoded(std::string(top)), folder))
            merged.insert(top);
    }
    if (merged.empty())
        return staging.strays();

    const std::string folder = encoded(staging.folder()) + '/';
    const auto lstatMode = [&folder](std::string_view output) -> std::optional<mode_t> {
        struct stat info
        {
        };
        if (::lstat((folder + std::string(output)).c_str(), &info) != 0)
            return std::nullopt;
        return info.st_mode;
    };
    QList<ExtractionStaging::Item> items;
    std::unordered_set<std::string_view> outputs;
    const auto add = [&](int id, std::string_view output, bool isFolder) {
        const QString relative = decoded(std::string(output));
        const bool link = id >= 0 && size_t(id) < extraction.links.size() && extraction.links[size_t(id)];
        items.append({id, relative, staging.target() + u'/' + relative, isFolder, link, {}});
    };
    for (size_t index = extraction.plan.size(); index-- > 0;) {
        const PlanItem &item = extraction.plan[index];
        if (!written[index] || !merged.count(topOf(item.output)) || (!passed && !lstatMode(item.output))
            || !outputs.insert(item.output).second)
            continue;
        add(int(index), item.output, item.action == PlanItem::Action::makeFolder);
    }
    std::unordered_set<std::string_view> parents;
    for (size_t index = extraction.plan.size(); index-- > 0;) {
        const PlanItem &item = extraction.plan[index];
        const size_t slash = item.output.rfind('/');
        if (written[index] || item.action == PlanItem::Action::skip || slash == std::string::npos
            || !merged.count(topOf(item.output)))
            continue;
        const std::string_view parent = std::string_view(item.output).substr(0, slash);
        if (outputs.count(parent) || !parents.insert(parent).second)
            continue;
        const std::optional<mode_t> mode = lstatMode(parent);
        if (mode && S_ISDIR(*mode))
            add(-1, parent, true);
    }
    // In the plan's order, which keeps the entries of a folder together.
    std::reverse(items.begin(), items.end());
    staging.plan(items);
    staging.run(
        {},
        [&extraction](int item, const QString &error) {
            // A folder on the way to a failed entry is not an entry.
            if (item >= 0 && extraction.placementFailed)
                extraction.placementFailed(uint32_t(item), error);
        },
        [](int) {});
    return staging.strays();
}

} // namespace

int ReaderProcess::extract(CArchive &record, const Extraction &extraction, bool &answered)
{
    answered = false;
    // The reader may write only into a working folder of this job's inside
    // the target: whatever the archive makes the library do, it reaches
    // nothing else there.
    ExtractionStaging staging(decoded(extraction.request.target));
    if (!staging.isValid())
        return failPass(record,
                        tr("No working folder can be made in %1: %2").arg(staging.target(), systemError(errno)));
    Conversation conversation;
    conversation.request = extraction.request;
    conversation.request.pass = Pass::extract;
    conversation.request.target = encoded(staging.folder());
    const std::optional<QString> linksStayIn = staging.stagedPath(decoded(extraction.request.linksStayIn));
    conversation.request.linksStayIn = linksStayIn ? encoded(*linksStayIn) : conversation.request.target;
    conversation.request.hiddenNameToken = WorkRecord::token().toStdString();
    conversation.inputSize = inputSizeOf(record);
    conversation.plan = &extraction.plan;
    std::vector<bool> written(extraction.plan.size(), false);
    std::vector<EntryResult> results;
    ResultBudget budget(extraction.plan, conversation.inputSize);
    uint64_t bytesWritten = 0;
    conversation.take = [&](const Message &message) {
        uint64_t bytes = 0;
        uint32_t item = 0;
        if (decodeWritten(message, bytes, item)) {
            if (item >= extraction.plan.size())
                return Taken::refused;
            if (bytes <= bytesWritten)
                return Taken::heard;
            bytesWritten = bytes;
            extraction.written(bytes, item);
            return Taken::movedOn;
        }
        results.clear();
        if (!decodeResults(message, results))
            return Taken::refused;
        Taken taken = Taken::heard;
        for (EntryResult &result : results) {
            if (result.item != EntryResult::unplannedItem && result.item >= extraction.plan.size())
                return Taken::refused;
            const std::optional<bool> news = budget.take(result);
            if (!news)
                return Taken::refused;
            if (!*news)
                continue;
            taken = Taken::movedOn;
            result.error = encoded(staging.unstaged(decoded(result.error)));
            // A later entry refused at the same output leaves the first's file.
            if (result.item != EntryResult::unplannedItem && result.done)
                written[result.item] = true;
            extraction.entryDone(result);
        }
        return taken;
    };
    conversation.overListed = [&budget] { return budget.overListed(); };
    conversation.canceled = extraction.canceled;
    const int result = converse(record, conversation, answered);
    record._error = encoded(staging.unstaged(decoded(record._error)));
    // What was written stays, whatever ended the pass, as if written in place.
    if (!answered)
        removeUnfinishedFiles(staging.folder(), extraction.plan);
    const QStringList strays = placeWritten(staging, extraction, written, result == 0);
    if (!strays.isEmpty())
        return failPass(record, strays.join(u'\n'));
    return result;
}

int ReaderProcess::copy(CArchive &record, const Copy &job)
{
    Conversation conversation;
    conversation.request.pass = Pass::copy;
    conversation.inputSize = inputSizeOf(record);
    conversation.plan = &job.dropped;
    CopiedHeader copied;
    conversation.take = [&](const Message &message) {
        bool taken = false;
        if (message.type == MessageType::header)
            taken = decodeHeader(message, copied) && job.header(copied);
        else if (message.type == MessageType::data)
            taken = job.data(message.fields);
        return taken ? Taken::movedOn : Taken::refused;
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
    running().spareChanged.notify_one();
}

void ReaderProcess::startSpare()
{
    stopAllWhenQuitting();
    static std::once_flag threadStarted;
    std::call_once(threadStarted, [] { std::thread(keepSpare).detach(); });
    std::lock_guard lock(running().mutex);
    running().spareWanted = true;
    running().spareChanged.notify_one();
}

pid_t ReaderProcess::spare()
{
    std::lock_guard lock(running().mutex);
    return running().spare ? running().spare->pid : -1;
}
