#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct archive;

// Limits one pass of the archive library over an archive, so that a reader
// that loops or grows without bound ends with a failure instead of running
// forever. The library calls back into us for every block it reads
// (BudgetedInput), and our header loops call noteHeader; both answer
// false once the budget is spent:
//   - the caller asked to stop (the cancel check);
//   - nothing moved for the stall limit: no new byte of the input was read
//     and no new header came out (a reader seeking back over what it read);
//   - more headers than the input can hold, or many times more bytes read
//     than the input has (a reader producing the same entries again).
// A reader that spins inside the library without calling back cannot be
// stopped here: lastProgress lets a watchdog on another thread see it.
//
// Thread-safe: the reading thread notes, any thread may ask.
class ReadBudget
{
public:
    using Clock = std::chrono::steady_clock;

    // inputSize: the bytes of every volume together (0 for a pipe).
    ReadBudget(std::function<bool()> canceled, qint64 inputSize);

    // How long a pass may go without progress; for every budget made later.
    static void setStallLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds stallLimit();

    // A block read at this offset of the whole input (volumes one after the
    // other); false when the budget is spent.
    bool noteInput(qint64 offset, qint64 bytes);
    bool noteHeader();
    // Checks the cancel flag and the stall limit; false when spent.
    bool check();
    bool spent() const { return m_spent.load(); }
    // The furthest byte of the input read so far.
    qint64 highWater() const { return m_highWater.load(); }
    bool canceled() const { return m_canceled && m_canceled(); }
    // Why it was spent, for the person; empty while it is not.
    QString reason() const;
    // What an input of that size may list, by the rule the budget keeps: its
    // headers, and the bytes of their names and texts together.
    static qint64 headersAllowed(qint64 inputSize);
    static qint64 nameBytesAllowed(qint64 inputSize);
    // The reason given when an input lists more than it can hold.
    static QString overListedReason();
    // The reason given when nothing moved for the stall limit, and when the
    // caller asked to stop.
    static QString stalledReason();
    static QString canceledReason();
    // Told on the reading thread whenever the pass makes progress (every
    // header, every new byte of the input); set before the pass begins.
    void setProgressObserver(std::function<void()> observer) { m_progressObserver = std::move(observer); }
    // When the pass last made progress.
    Clock::time_point lastProgress() const { return Clock::time_point(Clock::duration(m_lastProgress.load())); }
    // Whether the library is reading under this budget right now: only then
    // can a lack of progress mean a reader stuck inside the library.
    bool reading() const { return m_passes.load() > 0; }

    // A reading pass begins or ends (BudgetedInput); a pass starts the stall
    // clock afresh.
    void beginPass();
    void endPass() { --m_passes; }

private:
    bool spend(const QString &reason);
    void progressed();
    // check() without the stall limit.
    bool checkCanceled();

    const std::function<bool()> m_canceled;
    std::function<void()> m_progressObserver;
    const qint64 m_inputSize;
    const std::chrono::milliseconds m_stallLimit;
    std::atomic<qint64> m_highWater {0};
    std::atomic<qint64> m_bytesRead {0};
    std::atomic<qint64> m_headers {0};
    std::atomic<Clock::rep> m_lastProgress;
    std::atomic<bool> m_spent {false};
    std::atomic<int> m_passes {0};
    mutable std::mutex m_mutex;
    QString m_reason;
};

// Decodes a compressed input on its way to the library, checking it as it
// goes (the library's own decoders leave some checks out).
class InputDecoder
{
public:
    // Gives the next raw block of the input: its size, 0 at the end, -1 on
    // a failure set on the reader.
    using RawSource = std::function<ptrdiff_t(const void **block)>;

    virtual ~InputDecoder() = default;
    // The next decoded block: its size, 0 at the end of a whole stream, -1
    // on a failure set on the reader (damaged or cut short data).
    virtual ptrdiff_t read(archive *reader, const RawSource &source, const void **block) = 0;
    // The name the stream's header gives the file it holds; empty when none.
    virtual std::string storedName() const { return {}; }
    // The library's code of the compression it decodes (ARCHIVE_FILTER_*).
    virtual int filterCode() const = 0;
};

// The bytes the library reads of a volume in place of the file's own (a
// decrypted view of it): its size, and a read of the view at an offset from
// the volume's descriptor (the bytes given, 0 at its end, -1 on a failure).
struct VolumeView
{
    int64_t size = 0;
    std::function<ptrdiff_t(int fd, int64_t offset, char *buffer, size_t length)> read;
};

// The volumes of an archive (first first) as the library's input, read
// through callbacks of ours that report to a budget (none: no limit) and fail
// the read once it is spent. Keep it alive as long as the reader it opened.
class BudgetedInput
{
public:
    BudgetedInput(const std::vector<std::string> &volumes, ReadBudget *budget);
    ~BudgetedInput();
    BudgetedInput(const BudgetedInput &) = delete;
    BudgetedInput &operator=(const BudgetedInput &) = delete;

    // Opens the reader on the volumes: archive_read_open1's status. With a
    // decoder (one volume only), the library reads what it decodes, and
    // can neither seek nor skip. With views (one per volume), the library
    // reads them instead of the volumes' bytes.
    int open(archive *reader, std::unique_ptr<InputDecoder> decoder = nullptr, std::vector<VolumeView> views = {});
    const InputDecoder *decoder() const { return m_decoder.get(); }
    // Reads what the library left of a decoded input to its end, so that
    // the decoder checks all of it: ARCHIVE_OK, or ARCHIVE_FATAL with the
    // failure set on the reader.
    int finish(archive *reader);

    struct Volume;

private:
    std::vector<Volume> m_volumes;
    ReadBudget *m_budget;
    std::unique_ptr<InputDecoder> m_decoder;
    std::vector<VolumeView> m_views;
};
