#include "ExtractionWriter.h"

#include "FileWrites.h"
#include "LocalNames.h"
#include "TemporaryNames.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Enough for the folders of any usual archive; past it the descriptors are
// opened anew rather than kept without bound.
constexpr size_t folderLimit = 256;

// A file up to this size is held in memory until it is whole, then created
// under its name and written at once: one change to its folder and no
// unnamed file to link. A larger one is written as it comes, unnamed.
constexpr size_t heldLimit = 64 * 1024;

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Files handed to the placing threads and not yet taken by one: enough to
// keep them busy, little memory.
constexpr size_t queuedFilesLimit = 256;
constexpr size_t queuedBytesLimit = 8 << 20;

// Whether opening a folder without following links failed because the name
// is a link or not a folder at all.
bool notAFolder(int error)
{
    return error == ELOOP || error == ENOTDIR;
}

// A name that stays in its folder: paths come cleaned, but no component of
// them may climb or stand for the folder itself whatever the caller did.
bool plainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Gives an open file what endFile says of it: size, mode (created with the
// umask applied, it is kept exactly) and dates.
bool settleFile(int fd, int64_t end, int64_t minimumSize, mode_t mode, mode_t umask, const timespec *times)
{
    if (minimumSize > end && ::ftruncate(fd, off_t(minimumSize)) != 0)
        return false;
    if ((mode & ~umask) != mode && ::fchmod(fd, mode) != 0)
        return false;
    return !times || ::futimens(fd, times) == 0;
}

} // namespace

// The threads that place held files: a short queue the writer fills and they
// empty, and what became of each file, until the writer takes it.
class ExtractionWriter::Placers
{
public:
    Placers(unsigned threads, mode_t umask)
        : m_umask(umask)
    {
        for (unsigned n = 0; n < threads; ++n)
            m_threads.emplace_back([this] { run(); });
    }

    // Places what is queued, then ends the threads.
    ~Placers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_queued.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // Waits while the queue is full, until it is half empty: the threads
    // and the writer wake each other once per many files, not once each.
    void add(HeldFile file)
    {
        std::unique_lock lock(m_mutex);
        if (full()) {
            m_adderWaits = true;
            m_progress.wait(lock, [this] { return halfEmpty(); });
            m_adderWaits = false;
        }
        m_queuedBytes += file.data.size();
        m_queue.push_back(std::move(file));
        const bool wake = m_idle > 0;
        lock.unlock();
        if (wake)
            m_queued.notify_one();
    }

    // The files placed since the last call, each with its error (a file that
    // found its name taken comes back whole); with `all`, once every file
    // added is.
    std::vector<std::pair<HeldFile, int>> take(bool all)
    {
        std::unique_lock lock(m_mutex);
        if (all)
            m_progress.wait(lock, [this] { return m_queue.empty() && m_busy == 0; });
        return std::exchange(m_done, {});
    }

private:
    bool full() const { return m_queue.size() >= queuedFilesLimit || m_queuedBytes >= queuedBytesLimit; }
    bool halfEmpty() const { return m_queue.size() <= queuedFilesLimit / 2 && m_queuedBytes <= queuedBytesLimit / 2; }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_queue.empty() && !m_ending) {
                ++m_idle;
                m_queued.wait(lock, [this] { return m_ending || !m_queue.empty(); });
                --m_idle;
            }
            if (m_queue.empty())
                return;
            HeldFile file = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= file.data.size();
            ++m_busy;
            // Another thread takes the next file meanwhile.
            const bool wakeAnother = !m_queue.empty() && m_idle > 0;
            lock.unlock();
            if (wakeAnother)
                m_queued.notify_one();
            const int error = createHeld(file, m_umask);
            if (error != EEXIST)
                std::string().swap(file.data);
            lock.lock();
            --m_busy;
            m_done.emplace_back(std::move(file), error);
            if ((m_adderWaits && halfEmpty()) || (m_queue.empty() && m_busy == 0))
                m_progress.notify_all();
        }
    }

    const mode_t m_umask;
    std::mutex m_mutex;
    std::condition_variable m_queued; // a file to place, or the end
    std::condition_variable m_progress; // room in the queue, or a file placed
    std::deque<HeldFile> m_queue;
    size_t m_queuedBytes = 0;
    unsigned m_busy = 0;
    unsigned m_idle = 0; // threads waiting for a file
    bool m_adderWaits = false;
    bool m_ending = false;
    std::vector<std::pair<HeldFile, int>> m_done;
    std::vector<std::thread> m_threads;
};

ExtractionWriter::ExtractionWriter(std::string target)
    : m_target(std::move(target))
    , m_umask(FileWrites::creationMask())
    , m_unnamedFiles(::access("/proc/self/fd", X_OK) == 0)
    , m_names(QRandomGenerator::system()->generate())
{
}

ExtractionWriter::~ExtractionWriter()
{
    discardFile();
    collectPlaced(true);
    m_placers.reset();
    forgetFolders();
    if (m_targetFd >= 0)
        ::close(m_targetFd);
}

void ExtractionWriter::forgetFolders()
{
    // The files handed over are placed through these descriptors.
    collectPlaced(true);
    for (const auto &[path, fd] : m_folders)
        ::close(fd);
    m_folders.clear();
}

int ExtractionWriter::openTarget()
{
    if (m_targetFd >= 0)
        return m_targetFd;
    // The target itself is the caller's choice: links in its own path are
    // followed, as they would be for any path given.
    m_targetFd = ::open(m_target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_targetFd < 0 && errno == ENOENT
        && FileWrites::makeFolders(LocalNames::decode(QByteArray::fromStdString(m_target))))
        m_targetFd = ::open(m_target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_targetFd;
}

int ExtractionWriter::folder(std::string_view relative)
{
    m_unsafe = false;
    int parent = openTarget();
    if (relative.empty() || parent < 0)
        return parent;
    if (const auto known = m_folders.find(std::string(relative)); known != m_folders.end())
        return known->second;
    if (m_folders.size() >= folderLimit)
        forgetFolders();
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (!plainName(relative.substr(start, end - start))) {
            m_unsafe = true;
            return -1;
        }
        start = end + 1;
    }

    // From the deepest folder already open, one component at a time.
    size_t start = 0;
    for (size_t slash = relative.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = relative.rfind('/', slash - 1)) {
        if (const auto known = m_folders.find(std::string(relative.substr(0, slash))); known != m_folders.end()) {
            parent = known->second;
            start = slash + 1;
            break;
        }
    }
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string name(relative.substr(start, end - start));
        int fd = ::openat(parent, name.c_str(), folderFlags);
        // A file handed over may be about to take the name first.
        if (fd < 0 && errno == ENOENT && m_placers) {
            collectPlaced(true);
            fd = ::openat(parent, name.c_str(), folderFlags);
        }
        if (fd < 0 && errno == ENOENT && (::mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST))
            fd = ::openat(parent, name.c_str(), folderFlags);
        if (fd < 0) {
            m_unsafe = notAFolder(errno);
            return -1;
        }
        m_folders.emplace(std::string(relative.substr(0, end)), fd);
        parent = fd;
        start = end + 1;
    }
    return parent;
}

ExtractionWriter::Outcome ExtractionWriter::makeFolder(std::string_view relative)
{
    const size_t slash = relative.rfind('/');
    const int parent = folder(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
    if (parent < 0)
        return m_unsafe ? Outcome::unsafe : Outcome::failed;
    const std::string name(relative.substr(slash == std::string_view::npos ? 0 : slash + 1));
    if (!plainName(name))
        return Outcome::unsafe;
    // A file handed over takes its name first, as it would one at a time.
    collectPlaced(true);
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        return Outcome::failed;
    return Outcome::done;
}

ExtractionWriter::Outcome ExtractionWriter::beginFile(std::string_view relative, mode_t mode)
{
    discardFile();
    const size_t slash = relative.rfind('/');
    const int parent = folder(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
    if (parent < 0)
        return m_unsafe ? Outcome::unsafe : Outcome::failed;
    m_name = relative.substr(slash == std::string_view::npos ? 0 : slash + 1);
    if (!plainName(m_name))
        return Outcome::unsafe;
    m_folder = parent;
    m_mode = mode & 07777;
    m_position = 0;
    m_end = 0;
    m_held.clear();
    m_holding = true;
    return Outcome::done;
}

bool ExtractionWriter::createUnnamed()
{
    m_temporary.clear();
    if (m_unnamedFiles) {
        m_fd = ::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, m_mode & 0777);
        // File systems without unnamed files refuse them in several ways.
        if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            m_unnamedFiles = false;
    }
    if (!m_unnamedFiles && !createTemporary(m_folder, m_mode & 0777))
        return false;
    return m_fd >= 0;
}

bool ExtractionWriter::spill()
{
    m_holding = false;
    if (!createUnnamed() || !FileWrites::writeAll(m_fd, m_held.data(), m_held.size()))
        return false;
    m_position = int64_t(m_held.size());
    m_held.clear();
    return true;
}

bool ExtractionWriter::createTemporary(int parent, mode_t mode)
{
    for (;;) {
        m_temporary
            = TemporaryNames::nameFor(QByteArrayView(m_name.data(), qsizetype(m_name.size())), m_names.generate64())
                  .toStdString();
        if (m_fd >= 0) {
            // An unnamed file gets the hidden name.
            const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
            if (::linkat(AT_FDCWD, self.c_str(), parent, m_temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
        } else {
            m_fd = ::openat(parent, m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (m_fd >= 0)
                return true;
        }
        if (errno != EEXIST) {
            m_temporary.clear();
            return false;
        }
    }
}

bool ExtractionWriter::write(const void *data, size_t size, int64_t offset)
{
    if (m_holding) {
        if (offset == m_end && m_held.size() + size <= heldLimit) {
            m_held.append(static_cast<const char *>(data), size);
            m_end = m_position = int64_t(m_held.size());
            return true;
        }
        if (!spill())
            return false;
    }
    if (offset != m_position && ::lseek(m_fd, off_t(offset), SEEK_SET) < 0)
        return false;
    if (!FileWrites::writeAll(m_fd, data, size))
        return false;
    m_position = offset + int64_t(size);
    m_end = std::max(m_end, m_position);
    return true;
}

bool ExtractionWriter::settle(int64_t minimumSize, const timespec *times)
{
    return settleFile(m_fd, m_end, minimumSize, m_mode, m_umask, times);
}

bool ExtractionWriter::endFile(int64_t minimumSize, const timespec *times)
{
    if (m_holding) {
        // Settled as it is created, when it is placed.
        m_minimumSize = minimumSize;
        m_timed = times != nullptr;
        if (times)
            std::copy(times, times + 2, m_times.begin());
        return true;
    }
    if (!settle(minimumSize, times))
        return failed();
    // An unnamed file lives only as long as its descriptor: it stays open
    // until it is placed.
    if (m_temporary.empty())
        return true;
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0 || failed();
}

ExtractionWriter::HeldFile ExtractionWriter::takeHeld()
{
    HeldFile file;
    file.folder = std::exchange(m_folder, -1);
    file.name = std::exchange(m_name, {});
    file.mode = m_mode;
    file.data = std::exchange(m_held, {});
    file.minimumSize = m_minimumSize;
    file.timed = m_timed;
    file.times = m_times;
    m_holding = false;
    return file;
}

int ExtractionWriter::createHeld(const HeldFile &file, mode_t umask)
{
    const int fd = ::openat(file.folder, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            file.mode & 0777);
    if (fd < 0)
        return errno;
    const bool written = FileWrites::writeAll(fd, file.data.data(), file.data.size())
        && settleFile(fd, int64_t(file.data.size()), file.minimumSize, file.mode, umask,
                      file.timed ? file.times.data() : nullptr);
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlinkat(file.folder, file.name.c_str(), 0);
    return error;
}

bool ExtractionWriter::placeHeld()
{
    HeldFile file = takeHeld();
    const int error = createHeld(file, m_umask);
    if (error == EEXIST)
        return replaceWithHeld(std::move(file));
    errno = error;
    return error == 0;
}

bool ExtractionWriter::replaceWithHeld(HeldFile file)
{
    // Whatever holds the name is replaced as it is for a larger file.
    m_folder = file.folder;
    m_name = std::move(file.name);
    m_mode = file.mode;
    m_held = std::move(file.data);
    m_position = m_end = int64_t(m_held.size());
    if (!spill() || !endFile(file.minimumSize, file.timed ? file.times.data() : nullptr))
        return failed();
    return placeFile();
}

bool ExtractionWriter::placeFile()
{
    if (m_holding)
        return placeHeld();
    if (m_temporary.empty()) {
        // The name is taken in one step when it is free; a file already
        // there is replaced through a hidden name, as a named file is.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        const bool linked = ::linkat(AT_FDCWD, self.c_str(), m_folder, m_name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!linked && (errno != EEXIST || !createTemporary(m_folder, 0)))
            return failed();
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return failed(linked ? m_name : m_temporary);
        if (linked) {
            m_folder = -1;
            return true;
        }
    }
    if (::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()) != 0)
        return failed();
    m_folder = -1;
    return true;
}

bool ExtractionWriter::placeFileLater()
{
    if (!m_holding || !m_placers)
        return placeFile();
    HeldFile file = takeHeld();
    file.number = m_handedOver++;
    m_placers->add(std::move(file));
    return true;
}

void ExtractionWriter::placeOnThreads(unsigned threads)
{
    if (!m_placers && threads > 0)
        m_placers = std::make_unique<Placers>(threads, m_umask);
}

void ExtractionWriter::collectPlaced(bool all)
{
    if (!m_placers)
        return;
    for (auto &[file, error] : m_placers->take(all)) {
        const uint64_t number = file.number;
        if (error == EEXIST)
            error = replaceWithHeld(std::move(file)) ? 0 : errno;
        m_placed.push_back({number, error});
    }
}

std::vector<ExtractionWriter::Placed> ExtractionWriter::takePlaced(bool all)
{
    collectPlaced(all);
    return std::exchange(m_placed, {});
}

bool ExtractionWriter::failed(const std::string &written)
{
    const int error = errno;
    if (!written.empty() && m_folder >= 0)
        ::unlinkat(m_folder, written.c_str(), 0);
    discardFile();
    errno = error;
    return false;
}

void ExtractionWriter::discardFile()
{
    m_holding = false;
    m_held.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_folder >= 0 && !m_temporary.empty())
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
    m_temporary.clear();
    m_folder = -1;
}
