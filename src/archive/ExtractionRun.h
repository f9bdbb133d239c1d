#pragma once

#include "ReaderProcess.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

struct CArchive;

// One extraction pass through the archive reader, as every engine that reads
// through it runs one: the engine plans its items below a root (each with
// the title progress shows for it) and says what each outcome means to it;
// the run makes the request, runs the reader and keeps which items the
// reader reported. Used on the job's thread; the handlers are called there,
// as the reader goes.
class ExtractionRun
{
public:
    using PlanItem = ReaderProtocol::PlanItem;
    using EntryResult = ReaderProtocol::EntryResult;

    // The plan's outputs lie below root, an absolute folder that may not
    // exist yet.
    explicit ExtractionRun(QString root);

    const QString &root() const { return m_root; }
    // An output path below the root as the plan holds it: relative to the root.
    std::string relative(const QString &output) const;

    // Adds the item to the plan; gives its number. Only an item the listing
    // holds as a symbolic link is placed as a link.
    uint32_t plan(PlanItem item, bool symbolicLink, const QString &title = QString());
    void reserve(size_t items);
    bool empty() const { return m_extraction.plan.empty(); }
    size_t size() const { return m_extraction.plan.size(); }
    PlanItem &item(uint32_t item) { return m_extraction.plan[item]; }
    const PlanItem &item(uint32_t item) const { return m_extraction.plan[item]; }
    QString title(uint32_t item) const { return m_titles.value(qsizetype(item)); }
    // Its folder for links and its flags; the target is the run's.
    ReaderProtocol::Request &request() { return m_extraction.request; }

    // The bytes the reader has written of the item so far.
    std::function<void(uint64_t bytes, uint32_t item)> written;
    // A planned item's result.
    std::function<void(uint32_t item, const EntryResult &result)> itemDone;
    // The result of an entry the plan does not name; none: passed over.
    std::function<void(const EntryResult &result)> unplannedDone;
    // An item written whole that could not be moved to its place, and why.
    std::function<void(uint32_t item, const QString &error)> placementFailed;
    std::function<bool()> canceled;

    // Runs the plan in a reader over the record's archive: the reader's
    // status, as ReaderProcess::extract's. The reader works from the root's
    // nearest folder that exists: a root new to this job is made in the
    // reader's working folder too, and moves into place in one rename with
    // everything in it.
    int run(CArchive &record);
    // Whether the reader ended the pass itself (false: it crashed, was killed
    // or stopped answering).
    bool answered() const { return m_answered; }
    bool reported(uint32_t item) const { return m_reported[item]; }
    // The items to be read (not skipped) that the reader never reported.
    std::vector<uint32_t> unreported() const;

private:
    QString m_root;
    ReaderProcess::Extraction m_extraction;
    QStringList m_titles; // by item
    std::vector<bool> m_reported; // by item
    bool m_answered = false;
};
