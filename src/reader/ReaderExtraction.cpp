#include "ReaderExtraction.h"

#include "EntryPaths.h"
#include "ExtractionWriter.h"
#include "LocalNames.h"
#include "CArchive.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <unordered_map>

using namespace ReaderProtocol;

namespace {

// The plan's items by stored name and kind; those applied to some entries of
// their name only, by their places among them.
class Plan
{
public:
    explicit Plan(const std::vector<PlanItem> &items)
        : m_items(items)
        , m_applied(items.size(), false)
    {
        m_byKey.reserve(items.size());
        for (uint32_t n = 0; n < items.size(); ++n) {
            const std::string key = planKey(items[n].rawName, items[n].folder);
            if (items[n].places.empty()) {
                m_byKey.emplace(key, n);
            } else {
                Placed &placed = m_byPlace[key];
                for (const uint32_t place : items[n].places)
                    placed.items.emplace_back(place, n);
            }
            if (items[n].once && items[n].action != PlanItem::Action::skip)
                ++m_onceLeft;
        }
    }

    // Whether the plan names entries of the path and mode.
    bool names(const CArchiveEntry &entry) const
    {
        const std::string key = planKey(entry.pathname, carchive_is_dir(entry.mode));
        return m_byKey.contains(key) || m_byPlace.contains(key);
    }

    // Every item planned for entries of the path and mode.
    template<typename Visit> void forEachItem(const std::string &path, mode_t mode, Visit &&visit) const
    {
        const std::string key = planKey(path, carchive_is_dir(mode));
        if (const auto found = m_byKey.find(key); found != m_byKey.end())
            visit(found->second);
        if (const auto placed = m_byPlace.find(key); placed != m_byPlace.end()) {
            for (const auto &[place, item] : placed->second.items)
                visit(item);
        }
    }

    // The item to apply to the entry met now (entries are met in the
    // archive's order): a "once" item is applied to its first entry only,
    // later ones are passed over.
    std::optional<uint32_t> take(const CArchiveEntry &entry)
    {
        const std::string key = planKey(entry.pathname, carchive_is_dir(entry.mode));
        std::optional<uint32_t> item;
        if (const auto found = m_byKey.find(key); found != m_byKey.end()) {
            item = found->second;
        } else if (const auto placed = m_byPlace.find(key); placed != m_byPlace.end()) {
            const uint32_t place = placed->second.met++;
            for (const auto &[itemPlace, placedItem] : placed->second.items) {
                if (itemPlace == place)
                    item = placedItem;
            }
        }
        if (!item || (m_items[*item].once && m_applied[*item]))
            return std::nullopt;
        if (m_items[*item].once && m_items[*item].action != PlanItem::Action::skip)
            --m_onceLeft;
        m_applied[*item] = true;
        return item;
    }

    // Whether every item to be applied once has been.
    bool onceItemsApplied() const { return m_onceLeft == 0; }

    const PlanItem &operator[](uint32_t item) const { return m_items[item]; }

    // How many items write something.
    size_t writingItems() const
    {
        return size_t(std::count_if(m_items.cbegin(), m_items.cend(),
                                    [](const PlanItem &item) { return item.action != PlanItem::Action::skip; }));
    }

private:
    // The items of a name by place, and how many of its entries were met.
    struct Placed
    {
        std::vector<std::pair<uint32_t, uint32_t>> items; // place, item
        uint32_t met = 0;
    };

    const std::vector<PlanItem> &m_items;
    std::vector<bool> m_applied;
    size_t m_onceLeft = 0;
    std::unordered_map<std::string, uint32_t> m_byKey;
    std::unordered_map<std::string, Placed> m_byPlace;
};

// Sends what became of the entries in batches, in the order of the entries,
// and the bytes written a few times a second: the program takes a reader
// silent for its stall limit for stuck.
class Report
{
public:
    // `placementFailure` gives the result of an item whose file the writer's
    // threads could not place, with the error.
    Report(const ReaderExtraction::Send &send, std::function<EntryResult(uint32_t item, int error)> placementFailure)
        : m_send(send)
        , m_placementFailure(std::move(placementFailure))
    {
    }

    void entry(EntryResult result)
    {
        if (m_waiting.empty())
            append(result);
        else
            m_waiting.push_back({std::move(result), std::nullopt});
    }

    void entryFailed(uint32_t item, const CArchive &record)
    {
        EntryResult result;
        result.item = item;
        result.errorNumber = record._errno;
        result.error = record._error;
        result.refusal = record._refusal;
        result.refusalDetail = record._refusalDetail;
        entry(std::move(result));
    }

    // An entry the plan does not name: the archive holds what its listing
    // did not, so it changed since, or the library could not read its name
    // (its warning says why).
    void unplanned(std::string rawName, const CArchive &record)
    {
        EntryResult result;
        result.rawName = std::move(rawName);
        result.error = record._headerWarning;
        entry(std::move(result));
    }

    // An entry whose file the writer's threads place: its result, and those
    // of the entries after it, wait until it is placed.
    void placing(uint32_t item, uint64_t file)
    {
        EntryResult result;
        result.item = item;
        result.done = true;
        m_waiting.push_back({std::move(result), file});
    }

    void placed(const std::vector<ExtractionWriter::Placed> &files)
    {
        for (const ExtractionWriter::Placed &file : files)
            m_outcomes.emplace(file.file, file.error);
        while (!m_waiting.empty()) {
            Waiting &first = m_waiting.front();
            if (first.file) {
                const auto outcome = m_outcomes.find(*first.file);
                if (outcome == m_outcomes.end())
                    return;
                if (outcome->second != 0)
                    first.result = m_placementFailure(first.result.item, outcome->second);
                m_outcomes.erase(outcome);
            }
            append(first.result);
            m_waiting.pop_front();
        }
    }

    // Called after every block and entry: says how far the pass got now and
    // then, sending the results gathered so far with it.
    void written(uint64_t bytes, uint32_t item)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_told < std::chrono::milliseconds(200)) {
            m_unsentCount = {bytes, item};
            return;
        }
        m_told = now;
        flush();
        m_unsentCount.reset();
        m_send(encodeWritten(bytes, item));
    }

    // The end of the pass: the results, then the last count if it was held
    // back, so that the program's progress ends where the pass did.
    void finish()
    {
        flush();
        if (m_unsentCount)
            m_send(encodeWritten(m_unsentCount->first, m_unsentCount->second));
    }

    void flush()
    {
        if (m_batch.empty())
            return;
        m_send(encodeResults(m_batch));
        m_batch.clear();
    }

private:
    void append(const EntryResult &result)
    {
        appendResult(m_batch, result);
        if (m_batch.size() >= batchBytes)
            flush();
    }

    // A result waiting behind a file still being placed, or for its own.
    struct Waiting
    {
        EntryResult result;
        std::optional<uint64_t> file;
    };

    const ReaderExtraction::Send &m_send;
    std::function<EntryResult(uint32_t item, int error)> m_placementFailure;
    std::string m_batch;
    std::deque<Waiting> m_waiting;
    std::unordered_map<uint64_t, int> m_outcomes;
    std::chrono::steady_clock::time_point m_told;
    std::optional<std::pair<uint64_t, uint32_t>> m_unsentCount;
};

// Threads that create small files while the pass reads on: making a file
// costs the system much more than reading a small one from the archive.
unsigned placingThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u) - 1;
}

// Whether the entry, when it is a symbolic link, may be made at the output:
// only a link that keeps inside the folder is. A refusal is noted in the
// record.
bool linkKeepsInside(CArchive &record, const CArchiveEntry &entry, const std::string &folder, const std::string &output)
{
    if (!carchive_is_link(entry.mode) || entry.hardlink)
        return true;
    const QString target = LocalNames::decode(QByteArray::fromStdString(entry.symlink.value_or(std::string())));
    if (!target.isEmpty()
        && EntryPaths::linkStaysInside(LocalNames::decode(folder.c_str()), LocalNames::decode(output.c_str()), target))
        return true;
    carchive_note_error(&record, entry.pathname.c_str());
    record._errno = 0;
    record._refusal = target.isEmpty() ? CArchiveRefusal::linkWithoutTarget : CArchiveRefusal::linkOutside;
    return false;
}

// Where a hard link's target was written, when the way there is still safe.
std::optional<std::string> hardlinkOutput(const std::string &target, const PlanItem &item)
{
    if (!item.hardlinkOutput)
        return std::nullopt;
    const std::optional<QString> placed = EntryPaths::placeAbsolute(
        LocalNames::decode(target.c_str()), LocalNames::decode((target + '/' + *item.hardlinkOutput).c_str()));
    return placed ? std::optional<std::string>(LocalNames::encode(*placed).toStdString()) : std::nullopt;
}

} // namespace

int ReaderExtraction::run(CArchive &record, const Request &request, const std::vector<PlanItem> &items,
                          const Send &send, const std::function<bool()> &threadsMade,
                          const std::function<void()> &atFirstData)
{
    // Kept past the pass's end, which may place a last file cut short.
    const auto writer = std::make_shared<ExtractionWriter>(request.target);
    writer->placeOnThreads(placingThreads());
    if (!threadsMade())
        return -1;
    // What is written is checked to the end of a compressed stream.
    record._checksStream = true;
    Plan plan(items);
    // The chosen members of a ZIP are read from where its directory puts
    // them; every one must be found so, or the whole archive is read.
    std::vector<bool> chosen(items.size(), false);
    size_t chosenCount = 0;
    // Every entry of a name whose items go by place is read, so that the
    // places count as in the whole archive.
    const auto choose = [&](const std::string &path, mode_t mode) {
        bool read = false;
        plan.forEachItem(path, mode, [&](uint32_t item) {
            if (plan[item].action == PlanItem::Action::skip)
                return;
            read = true;
            if (!chosen[item]) {
                chosen[item] = true;
                ++chosenCount;
            }
        });
        return read;
    };
    bool begun = request.readsPlannedMembers && carchive_read_begin_members(&record, choose) == 0;
    if (begun && chosenCount != plan.writingItems()) {
        carchive_read_end(&record);
        begun = false;
    }
    if (!begun && carchive_read_begin(&record) != 0)
        return -1;
    carchive_read_extract_with(&record, writer);

    Report report(send, [&](uint32_t item, int error) {
        EntryResult result;
        result.item = item;
        result.errorNumber = error;
        result.error = carchive_placement_failure(request.target + '/' + items[item].output, error);
        return result;
    });
    uint64_t written = 0;
    bool dataWritten = false;
    // Writes the current entry's data; false when it failed.
    const auto copyData = [&](uint32_t item) {
        for (;;) {
            const int64_t result = carchive_read_entry_progress(&record);
            if (result == -1)
                return true;
            if (result < 0)
                return false;
            written += uint64_t(result);
            report.written(written, item);
            if (!dataWritten && result > 0) {
                dataWritten = true;
                atFirstData();
            }
        }
    };
    // Some entries chosen of many: the pass ends once they are written.
    const auto allChosenMet = [&] { return !request.everyEntryPlanned && plan.onceItemsApplied(); };
    // A ZIP member whose data stop the library fails alone, however many
    // do: the pass goes on with the next member.
    size_t headersMet = 0;
    int status = 0;
    while (!allChosenMet() && (status = carchive_read_next_header(&record)) == 0) {
        ++headersMet;
        // Between files: what the writer's threads placed meanwhile.
        report.placed(writer->takePlaced(false));
        const uint64_t handedOver = writer->filesHandedOver();
        const CArchiveEntry entry = carchive_current_entry(&record);
        const std::optional<uint32_t> taken = plan.take(entry);
        if (!taken) {
            if (request.everyEntryPlanned && !plan.names(entry))
                report.unplanned(entry.pathname, record);
            continue;
        }
        const PlanItem &item = plan[*taken];
        const std::string output = request.target + '/' + item.output;
        bool done = false;
        switch (item.action) {
        case PlanItem::Action::skip:
            continue;
        case PlanItem::Action::makeFolder:
            done = carchive_read_make_folder(&record, output.c_str()) == 0;
            break;
        case PlanItem::Action::writeFile:
            done = linkKeepsInside(record, entry, request.linksStayIn, output)
                && carchive_read_entry_begin(&record, output.c_str(), hardlinkOutput(request.target, item),
                                             item.dataCrc)
                    == 0
                && copyData(*taken);
            break;
        }
        if (done && writer->filesHandedOver() > handedOver) {
            report.placing(*taken, handedOver);
        } else if (done) {
            EntryResult result;
            result.item = *taken;
            result.done = true;
            report.entry(std::move(result));
        } else {
            report.entryFailed(*taken, record);
            if (record._failedFatally)
                carchive_read_resume_after(&record, headersMet);
        }
        report.written(written, *taken);
    }
    // A header that cannot be read is a damaged archive, not its end.
    const bool endedWhole = carchive_read_end(&record) == 0;
    report.placed(writer->takePlaced(true));
    report.finish();
    return status < 0 || !endedWhole ? -1 : 0;
}
