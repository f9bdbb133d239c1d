/*
 * Implements the read budget and the callbacks through which the archive library reads an
 * archive's volumes. ReadBudget keeps atomic counts of headers, bytes read, the furthest byte
 * reached and the time of last progress, and once spent it answers false for good. BudgetedInput
 * holds one Volume per path and hands each one to the library as callback data. Every read and
 * forward skip reports to the budget, and a spent budget fails the library's call with the
 * budget's reason. The constructor begins a budget pass and the destructor closes every descriptor
 * and ends it, so open must run within that lifetime.
 */
#include "ReadBudget.h"

#include <QCoreApplication>

#include <archive.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by every budget, but each budget copies it when it is constructed, so a change reaches
// only budgets made afterwards.
std::atomic<std::chrono::milliseconds::rep> configuredStallLimit {30000};

// Headers any input may hold however well it compresses, and how often a
// reader may go over its input (a ZIP is read about twice: its directory,
// then its entries) before it counts as reading in circles.
constexpr qint64 headerAllowance = 100000;
// For example, headersAllowed(1000) is 1000 * 4 + 100000 = 104000 headers.
constexpr qint64 headersPerInputByte = 4;
constexpr qint64 readsOfTheInput = 16;
// For a 10 MiB input, both the name-byte limit and the bytes-read limit in noteInput come to 160
// MiB + 64 MiB = 224 MiB.
constexpr qint64 byteAllowance = qint64(64) << 20;

QString tr(const char *text)
{
    return QCoreApplication::translate("ReadBudget", text);
}

} // namespace

// A negative size is clamped to 0, so a pipe gets only the fixed allowances; the stall clock
// starts at construction.
ReadBudget::ReadBudget(std::function<bool()> canceled, qint64 inputSize)
    : m_canceled(std::move(canceled))
    , m_inputSize(std::max<qint64>(inputSize, 0))
    , m_stallLimit(stallLimit())
    , m_lastProgress(Clock::now().time_since_epoch().count())
{
}

void ReadBudget::setStallLimit(std::chrono::milliseconds limit)
{
    configuredStallLimit = limit.count();
}

std::chrono::milliseconds ReadBudget::stallLimit()
{
    return std::chrono::milliseconds(configuredStallLimit.load());
}

// Restarts the stall clock and counts the pass, so reading() stays true until the matching
// endPass.
void ReadBudget::beginPass()
{
    progressed();
    ++m_passes;
}

void ReadBudget::progressed()
{
    // Noted for every header, so from the coarse clock, which costs a fraction
    // of the precise one: it lags by a few milliseconds at most, nothing to a
    // stall limit of seconds. It counts from the same start as the steady
    // clock the limit is checked with.
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    m_lastProgress = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec)
                                                                 + std::chrono::nanoseconds(now.tv_nsec))
                         .count();
    // Runs on whichever thread noted the progress, once for every header and for every read that
    // goes past the high-water mark.
    if (m_progressObserver)
        m_progressObserver();
}

// Only the first reason is kept, because the exchange sets the flag just once. It always returns
// false, so callers can return its result directly.
bool ReadBudget::spend(const QString &reason)
{
    std::lock_guard lock(m_mutex);
    if (!m_spent.exchange(true))
        m_reason = reason;
    return false;
}

qint64 ReadBudget::headersAllowed(qint64 inputSize)
{
    return std::max<qint64>(inputSize, 0) * headersPerInputByte + headerAllowance;
}

qint64 ReadBudget::nameBytesAllowed(qint64 inputSize)
{
    return std::max<qint64>(inputSize, 0) * readsOfTheInput + byteAllowance;
}

QString ReadBudget::overListedReason()
{
    return tr("The archive cannot be read: it lists more entries than it can hold.");
}

QString ReadBudget::stalledReason()
{
    return tr("The archive cannot be read: its reader stopped making progress.");
}

QString ReadBudget::canceledReason()
{
    return tr("The operation was cancelled.");
}

QString ReadBudget::reason() const
{
    std::lock_guard lock(m_mutex);
    return m_reason;
}

// A spent budget stays spent: checkCanceled returns false from then on, and the stall is measured
// against the last header or new input byte.
bool ReadBudget::check()
{
    if (!checkCanceled())
        return false;
    if (Clock::now() - lastProgress() > m_stallLimit)
        return spend(stalledReason());
    return true;
}

bool ReadBudget::checkCanceled()
{
    if (m_spent)
        return false;
    if (canceled())
        return spend(canceledReason());
    return true;
}

// The loop raises the high-water mark to this block's end, and only a block reaching beyond it
// counts as progress, so rereading old bytes lets the stall clock run. When the loop ends, end >
// high holds only if this call raised the mark.
bool ReadBudget::noteInput(qint64 offset, qint64 bytes)
{
    const qint64 end = offset + bytes;
    qint64 high = m_highWater.load();
    while (end > high && !m_highWater.compare_exchange_weak(high, end)) { }
    if (end > high)
        progressed();
    // Every byte counts here, reread or not. A zero-byte note leaves the total unchanged and only
    // checks cancel and stall.
    if (m_bytesRead.fetch_add(bytes) + bytes > m_inputSize * readsOfTheInput + byteAllowance)
        return spend(tr("The archive cannot be read: its reader keeps reading the same data."));
    return check();
}

bool ReadBudget::noteHeader()
{
    progressed();
    // Counts this header and compares the new total with the allowance for the input's size.
    if (m_headers.fetch_add(1) + 1 > headersAllowed(m_inputSize))
        return spend(overListedReason());
    // A header is progress: the stall clock was just reset, so reading it
    // again would only cost a call per entry.
    return checkCanceled();
}

struct BudgetedInput::Volume
{
    std::string path;
    qint64 start = 0; // where the volume begins in the whole input
    qint64 size = 0;
    qint64 position = 0;
    int fd = -1;
    bool seekable = false;
    ReadBudget *budget = nullptr;
    InputDecoder *decoder = nullptr;
    const VolumeView *view = nullptr;
    std::vector<char> buffer;
};

namespace {

using Volume = BudgetedInput::Volume;

// Each volume reads into its own buffer of this many bytes, allocated when the volume opens.
constexpr size_t blockSize = 100 * 1024;

// Retries open on EINTR. Only a regular file counts as seekable; position resets to 0 so that a
// reopened volume reads from its start.
int openVolume(archive *reader, Volume *volume)
{
    do {
        volume->fd = ::open(volume->path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (volume->fd < 0 && errno == EINTR);
    if (volume->fd < 0) {
        archive_set_error(reader, errno, "Failed to open '%s'", volume->path.c_str());
        return ARCHIVE_FATAL;
    }
    struct stat info
    {
    };
    volume->seekable = ::fstat(volume->fd, &info) == 0 && S_ISREG(info.st_mode);
    // A view is read by position, and only of a regular file.
    if (volume->view && !volume->seekable) {
        archive_set_error(reader, ESPIPE, "Cannot read '%s' by position", volume->path.c_str());
        return ARCHIVE_FATAL;
    }
    volume->position = 0;
    volume->buffer.resize(blockSize);
    return ARCHIVE_OK;
}

// Without a budget nothing is limited; otherwise a spent budget sets ECANCELED on the reader with
// the budget's reason as text.
bool withinBudget(archive *reader, Volume *volume, qint64 offset, qint64 bytes)
{
    if (!volume->budget || volume->budget->noteInput(offset, bytes))
        return true;
    archive_set_error(reader, ECANCELED, "%s", volume->budget->reason().toUtf8().constData());
    return false;
}

int openFirst(archive *reader, void *data)
{
    return openVolume(reader, static_cast<Volume *>(data));
}

// The first note, of zero bytes, checks cancel and stall before blocking in a read. The second
// counts the bytes at this volume's place in the whole input. A return of 0 marks the volume's
// end.
la_ssize_t readBlock(archive *reader, void *data, const void **block)
{
    auto *volume = static_cast<Volume *>(data);
    if (!withinBudget(reader, volume, volume->start + volume->position, 0))
        return -1;
    ssize_t bytes = 0;
    if (volume->view) {
        // Preset so that a view failing without setting errno still reports an I/O error.
        errno = EIO;
        bytes = volume->view->read(volume->fd, volume->position, volume->buffer.data(), volume->buffer.size());
    } else {
        do {
            bytes = ::read(volume->fd, volume->buffer.data(), volume->buffer.size());
        } while (bytes < 0 && errno == EINTR);
    }
    if (bytes < 0) {
        archive_set_error(reader, errno, "Error reading '%s'", volume->path.c_str());
        return -1;
    }
    if (!withinBudget(reader, volume, volume->start + volume->position, bytes))
        return -1;
    volume->position += bytes;
    *block = volume->buffer.data();
    return bytes;
}

la_ssize_t readDecoded(archive *reader, void *data, const void **block)
{
    auto *volume = static_cast<Volume *>(data);
    // The decoder pulls raw blocks from this same volume through readBlock, so the raw input is
    // still budgeted.
    return volume->decoder->read(
        reader, [reader, data](const void **raw) { return readBlock(reader, data, raw); }, block);
}

// Returning 0 makes the library read over the bytes instead, which happens on a pipe, for a
// non-positive request or at the end.
la_int64_t skipBytes(archive *reader, void *data, la_int64_t request)
{
    auto *volume = static_cast<Volume *>(data);
    // Without seeking, the library reads over what it skips.
    if (!volume->seekable || request <= 0 || volume->position >= volume->size)
        return 0;
    // Never past the end, however large the request (a stated size).
    const qint64 target = volume->position + std::min<qint64>(request, volume->size - volume->position);
    // A view is read by position, so moving position alone is enough.
    if (!volume->view && ::lseek(volume->fd, target, SEEK_SET) < 0)
        return 0;
    const qint64 skipped = target - volume->position;
    volume->position = target;
    // A forward skip past the high-water mark counts as progress, though no bytes are added to the
    // total.
    if (!withinBudget(reader, volume, volume->start + target, 0))
        return ARCHIVE_FATAL;
    return skipped;
}

la_int64_t seekTo(archive *reader, void *data, la_int64_t offset, int whence)
{
    auto *volume = static_cast<Volume *>(data);
    // Offsets come from the archive: one outside the volume is refused.
    const qint64 base = whence == SEEK_CUR ? volume->position : whence == SEEK_END ? volume->size : 0;
    const bool inside = offset >= -base && offset <= volume->size - base;
    const off_t position = !volume->seekable || !inside ? -1
        : volume->view                                  ? off_t(base + offset)
                                                        : ::lseek(volume->fd, base + offset, SEEK_SET);
    if (position < 0) {
        // ESPIPE for a pipe and EINVAL for an offset outside the volume; otherwise lseek's own
        // error.
        const int error = !volume->seekable ? ESPIPE : !inside ? EINVAL : errno;
        archive_set_error(reader, error, "Error seeking in '%s'", volume->path.c_str());
        return ARCHIVE_FATAL;
    }
    volume->position = position;
    return position;
}

// Tolerates null and repeated calls: the descriptor is closed only while it is still open.
void closeVolume(Volume *volume)
{
    if (volume && volume->fd >= 0) {
        ::close(volume->fd);
        volume->fd = -1;
    }
}

int closeCurrent(archive *, void *data)
{
    closeVolume(static_cast<Volume *>(data));
    return ARCHIVE_OK;
}

int switchVolume(archive *reader, void *from, void *to)
{
    closeVolume(static_cast<Volume *>(from));
    // A null target, at the last volume, only closes the current one.
    return to ? openVolume(reader, static_cast<Volume *>(to)) : ARCHIVE_OK;
}

} // namespace

// Volumes that are not regular files get size 0. Starts accumulate, so volumes of 100 and 50 bytes
// start at 0 and 100.
BudgetedInput::BudgetedInput(const std::vector<std::string> &volumes, ReadBudget *budget)
    : m_volumes(volumes.size())
    , m_budget(budget)
{
    if (m_budget)
        m_budget->beginPass();
    qint64 start = 0;
    for (size_t i = 0; i < volumes.size(); ++i) {
        Volume &volume = m_volumes[i];
        volume.path = volumes[i];
        volume.budget = budget;
        volume.start = start;
        struct stat info
        {
        };
        if (::stat(volume.path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            volume.size = info.st_size;
        start += volume.size;
    }
}

// The pass ends here whether or not open ever ran, matching the beginPass in the constructor.
BudgetedInput::~BudgetedInput()
{
    for (Volume &volume : m_volumes)
        closeVolume(&volume);
    if (m_budget)
        m_budget->endPass();
}

int BudgetedInput::open(archive *reader, std::unique_ptr<InputDecoder> decoder, std::vector<VolumeView> views)
{
    // A decoder needs exactly one volume, and views must be either absent or one per volume.
    if (m_volumes.empty() || (decoder && m_volumes.size() != 1)
        || (!views.empty() && views.size() != m_volumes.size())) {
        archive_set_error(reader, EINVAL, "No volumes to read");
        return ARCHIVE_FATAL;
    }
    m_views = std::move(views);
    for (size_t i = 0; i < m_views.size(); ++i) {
        // Volumes point into m_views, which is not resized after this.
        m_volumes[i].view = &m_views[i];
        m_volumes[i].size = m_views[i].size;
    }
    m_decoder = std::move(decoder);
    // Only the first volume reads through the decoder, and it is null without one.
    m_volumes.front().decoder = m_decoder.get();
    archive_read_set_open_callback(reader, openFirst);
    archive_read_set_read_callback(reader, m_decoder ? readDecoded : readBlock);
    // Decoded data can only be read on, as the library's own decoders read.
    if (!m_decoder) {
        archive_read_set_skip_callback(reader, skipBytes);
        archive_read_set_seek_callback(reader, seekTo);
    }
    archive_read_set_close_callback(reader, closeCurrent);
    archive_read_set_switch_callback(reader, switchVolume);
    // The library starts with the first volume and moves through the appended ones in order via
    // switchVolume.
    archive_read_set_callback_data(reader, &m_volumes.front());
    for (size_t i = 1; i < m_volumes.size(); ++i)
        archive_read_append_callback_data(reader, &m_volumes[i]);
    return archive_read_open1(reader);
}

// Without a decoder there is nothing left to check. Otherwise it drains the decoder until it
// reports the end (0) or a failure (-1, already set on the reader).
int BudgetedInput::finish(archive *reader)
{
    if (!m_decoder)
        return ARCHIVE_OK;
    const void *block = nullptr;
    la_ssize_t read = 0;
    while ((read = readDecoded(reader, &m_volumes.front(), &block)) > 0) { }
    return read == 0 ? ARCHIVE_OK : ARCHIVE_FATAL;
}
