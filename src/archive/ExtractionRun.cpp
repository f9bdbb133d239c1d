/*
 * Collects an extraction plan, then hands it to the reader process and records which planned items
 * it reported. Callers plan every item first and then call run(). That call prefixes outputs so
 * they sit below the nearest existing folder, and wraps the caller's handlers so unset ones are
 * skipped. Before run() has filled the reported flags, unreported() returns nothing.
 */
#include "ExtractionRun.h"

#include "LocalNames.h"

#include <QFileInfo>

ExtractionRun::ExtractionRun(QString root)
    : m_root(std::move(root))
{
}

std::string ExtractionRun::relative(const QString &output) const
{
    // Example: root /a/b and output /a/b/c give c; for root / only the single slash is skipped.
    const qsizetype skipped = m_root == u"/" ? 1 : m_root.size() + 1;
    return LocalNames::encode(output.mid(skipped)).toStdString();
}

uint32_t ExtractionRun::plan(PlanItem item, bool symbolicLink, const QString &title)
{
    m_extraction.plan.push_back(std::move(item));
    m_extraction.links.push_back(symbolicLink);
    m_titles.append(title);
    // Item numbers index plan, links and titles, which always grow together.
    return uint32_t(m_extraction.plan.size() - 1);
}

void ExtractionRun::reserve(size_t items)
{
    m_extraction.plan.reserve(items);
    m_extraction.links.reserve(items);
    m_titles.reserve(qsizetype(items));
}

int ExtractionRun::run(CArchive &record)
{
    QString base = m_root;
    // Example: root /a/b/c where only /a exists gives base /a, so every output gets the prefix
    // b/c/.
    while (!QFileInfo(base).isDir() && base.lastIndexOf(u'/') > 0)
        base.truncate(base.lastIndexOf(u'/'));
    if (base != m_root) {
        const std::string below = LocalNames::encode(m_root.mid(base.size() + 1)).toStdString() + '/';
        for (PlanItem &item : m_extraction.plan) {
            item.output.insert(0, below);
            if (item.hardlinkOutput)
                item.hardlinkOutput->insert(0, below);
        }
    }
    m_extraction.request.target = LocalNames::encode(base).toStdString();
    m_reported.assign(m_extraction.plan.size(), false);
    m_extraction.canceled = canceled ? canceled : [] { return false; };
    m_extraction.written = [this](uint64_t bytes, uint32_t item) {
        if (written)
            written(bytes, item);
    };
    m_extraction.entryDone = [this](const EntryResult &result) {
        // Results for entries outside the plan bypass m_reported, whose index would be out of
        // range.
        if (result.item == EntryResult::unplannedItem) {
            if (unplannedDone)
                unplannedDone(result);
            return;
        }
        m_reported[result.item] = true;
        if (itemDone)
            itemDone(result.item, result);
    };
    m_extraction.placementFailed = [this](uint32_t item, const QString &error) {
        if (placementFailed)
            placementFailed(item, error);
    };
    return ReaderProcess::extract(record, m_extraction, m_answered);
}

std::vector<uint32_t> ExtractionRun::unreported() const
{
    std::vector<uint32_t> items;
    for (size_t n = 0; n < m_reported.size(); ++n) {
        // Skipped items are expected to go unreported.
        if (!m_reported[n] && m_extraction.plan[n].action != PlanItem::Action::skip)
            items.push_back(uint32_t(n));
    }
    return items;
}
