#include "EntryOrder.h"

#include "SizesAndNames.h"

#include <QCollator>

#include <algorithm>
#include <array>
#include <mutex>
#include <numeric>
#include <optional>

namespace {

constexpr char16_t firstPlain = 0x20;
constexpr char16_t lastPlain = 0x7E;
// The collator compares longer numbers in pieces; plain comparison does not.
constexpr qsizetype longestPlainNumber = 200;

bool isDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

// The place of each printable ASCII character in the collator's order, case
// ignored, or nothing where the collator's language orders ASCII names other
// than character by character (letters that pair up, as "ch" in Czech).
using Ranks = std::optional<std::array<quint8, 128>>;

int comparePlain(const std::array<quint8, 128> &ranks, QStringView x, QStringView y);

Ranks ranksOf(const QCollator &collator)
{
    QList<QChar> characters;
    for (char16_t unit = firstPlain; unit <= lastPlain; ++unit)
        characters.append(QChar(unit));
    const auto collated = [&collator](QStringView a, QStringView b) { return collator.compare(a, b) < 0; };
    std::stable_sort(characters.begin(), characters.end(),
                     [&](QChar a, QChar b) { return collated(QStringView(&a, 1), QStringView(&b, 1)); });
    std::array<quint8, 128> ranks {};
    quint8 rank = 0;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (i == 0 || collator.compare(QStringView(&characters[i - 1], 1), QStringView(&characters[i], 1)) != 0)
            ++rank;
        ranks[characters.at(i).unicode()] = rank;
    }
    // Numbers compare by value, so all digits share the place of "0"; that
    // holds only where no other character falls between the digits.
    if (ranks[u'9'] - ranks[u'0'] != 9)
        return std::nullopt;
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        ranks[digit] = ranks[u'0'];

    // Letters that pair up show among short strings of letters.
    QStringList probes;
    for (char16_t first = u'a'; first <= u'z'; ++first) {
        probes.append(QString(QChar(first)));
        for (char16_t second = u'a'; second <= u'z'; ++second)
            probes.append(QString(QChar(first)) + QChar(second));
    }
    std::stable_sort(probes.begin(), probes.end(), collated);
    for (qsizetype i = 1; i < probes.size(); ++i) {
        const int collatorOrder = collator.compare(probes.at(i - 1), probes.at(i));
        const int plainOrder = comparePlain(ranks, probes.at(i - 1), probes.at(i));
        if ((collatorOrder < 0) != (plainOrder < 0) || (collatorOrder == 0) != (plainOrder == 0))
            return std::nullopt;
    }
    return ranks;
}

// The collator's own order of two plain names.
int comparePlain(const std::array<quint8, 128> &ranks, QStringView x, QStringView y)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < x.size() && j < y.size()) {
        const char16_t a = x[i].unicode();
        const char16_t b = y[j].unicode();
        if (isDigit(a) && isDigit(b)) {
            // By value: leading zeros do not count, then the longer number is
            // the larger, then the first digit that differs decides.
            while (i < x.size() && x[i] == u'0')
                ++i;
            while (j < y.size() && y[j] == u'0')
                ++j;
            const qsizetype xStart = i;
            const qsizetype yStart = j;
            while (i < x.size() && isDigit(x[i].unicode()))
                ++i;
            while (j < y.size() && isDigit(y[j].unicode()))
                ++j;
            if (i - xStart != j - yStart)
                return i - xStart < j - yStart ? -1 : 1;
            const int digits = x.mid(xStart, i - xStart).compare(y.mid(yStart, j - yStart));
            if (digits != 0)
                return digits;
            continue;
        }
        if (ranks[a] != ranks[b])
            return ranks[a] < ranks[b] ? -1 : 1;
        ++i;
        ++j;
    }
    return int(i < x.size()) - int(j < y.size());
}

// The ranks for the standard collator of the current language, worked out
// once per language.
Ranks ranksForCollator(const QCollator &collator)
{
    static std::mutex mutex;
    static QHash<QString, Ranks> ranksByLocale;
    const QString locale = collator.locale().name();
    const std::lock_guard lock(mutex);
    auto found = ranksByLocale.constFind(locale);
    if (found == ranksByLocale.cend())
        found = ranksByLocale.insert(locale, ranksOf(collator));
    return *found;
}

} // namespace

class EntryOrder::Collation
{
public:
    Collation()
        : m_collator(standardCollator())
        , m_ranks(ranksForCollator(m_collator))
    {
    }

    const QCollator &collator() const { return m_collator; }

    // Whether comparePlain() orders the name as the collator does.
    bool isPlain(QStringView name) const
    {
        if (!m_ranks)
            return false;
        qsizetype digits = 0;
        for (const QChar character : name) {
            const char16_t unit = character.unicode();
            if (unit < firstPlain || unit > lastPlain)
                return false;
            digits = isDigit(unit) ? digits + 1 : 0;
            if (digits > longestPlainNumber)
                return false;
        }
        return true;
    }
    int comparePlain(QStringView x, QStringView y) const { return ::comparePlain(*m_ranks, x, y); }

private:
    QCollator m_collator;
    Ranks m_ranks;
};

namespace {

// The names of one folder's children in the collator's order: compared
// plainly when every name allows it, else by collation keys made once each.
class FolderNames
{
public:
    FolderNames(const EntryOrder::Collation &collation, const QList<KLVArchiveNodeRef> &children)
        : m_collation(collation)
    {
        m_names.reserve(size_t(children.size()));
        m_named.reserve(size_t(children.size()));
        for (const KLVArchiveNodeRef &child : children) {
            m_names.push_back(child->nameView().toString());
            m_named.push_back(child->hasName());
            m_plain = m_plain && collation.isPlain(m_names.back());
        }
        if (m_plain)
            return;
        m_keys.reserve(m_names.size());
        for (const QStringView name : m_names)
            m_keys.push_back(collation.collator().sortKey(name.toString()));
    }

    // Children without a name go last in both directions.
    bool before(int x, int y, bool ascending) const
    {
        if (!m_named[x] || !m_named[y])
            return m_named[x] && !m_named[y];
        const int order = m_plain ? m_collation.comparePlain(m_names[x], m_names[y]) : m_keys[x].compare(m_keys[y]);
        return ascending ? order < 0 : order > 0;
    }

private:
    const EntryOrder::Collation &m_collation;
    std::vector<QString> m_names;
    std::vector<bool> m_named;
    bool m_plain = true;
    std::vector<QCollatorSortKey> m_keys;
};

} // namespace

EntryOrder::EntryOrder(Key key, bool ascending)
    : m_key(key)
    , m_ascending(ascending)
    , m_collation(std::make_unique<Collation>())
{
}

EntryOrder::~EntryOrder() = default;
EntryOrder::EntryOrder(EntryOrder &&) noexcept = default;
EntryOrder &EntryOrder::operator=(EntryOrder &&) noexcept = default;

std::vector<int> EntryOrder::kindRanks(const QList<KLVArchiveNodeRef> &children)
{
    std::vector<QString> typeKeys;
    typeKeys.reserve(size_t(children.size()));
    QList<QString> kinds;
    for (const KLVArchiveNodeRef &child : children) {
        typeKeys.push_back(child->typeKey());
        auto found = m_kindTexts.constFind(typeKeys.back());
        if (found == m_kindTexts.cend()) {
            // Kinds follow from the type and the name's extension; a node of
            // our own keeps the shown node's display caches to its thread.
            KLVArchiveNode standIn(child->type());
            if (child->hasName())
                standIn.setName(child->nameView().toString());
            found = m_kindTexts.insert(typeKeys.back(), standIn.typeComment());
        }
        if (!kinds.contains(*found))
            kinds.append(*found);
    }
    const QCollator &collator = m_collation->collator();
    std::stable_sort(kinds.begin(), kinds.end(),
                     [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    QHash<QString, int> rankOfKind;
    int rank = 0;
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        if (i > 0 && collator.compare(kinds.at(i - 1), kinds.at(i)) != 0)
            ++rank;
        rankOfKind.insert(kinds.at(i), rank);
    }
    std::vector<int> ranks;
    ranks.reserve(typeKeys.size());
    for (const QString &typeKey : typeKeys)
        ranks.push_back(rankOfKind.value(m_kindTexts.value(typeKey)));
    return ranks;
}

std::vector<int> EntryOrder::rowsInOrder(const QList<KLVArchiveNodeRef> &children)
{
    std::vector<int> rows(size_t(children.size()));
    std::iota(rows.begin(), rows.end(), 0);
    // Archives often list their entries in order already.
    const auto sorted = [&rows](const auto &before) {
        if (std::is_sorted(rows.cbegin(), rows.cend(), before))
            return std::vector<int>();
        std::stable_sort(rows.begin(), rows.end(), before);
        return rows;
    };
    const bool ascending = m_ascending;
    switch (m_key) {
    case Key::size: {
        std::vector<qint64> sizes;
        sizes.reserve(rows.size());
        for (const KLVArchiveNodeRef &child : children)
            sizes.push_back(child->m_size);
        return sorted([&](int x, int y) { return ascending ? sizes[x] < sizes[y] : sizes[x] > sizes[y]; });
    }
    case Key::date: {
        std::vector<qint64> dates;
        dates.reserve(rows.size());
        for (const KLVArchiveNodeRef &child : children)
            dates.push_back(child->m_modifyMs);
        return sorted([&](int x, int y) {
            if (dates[x] == KLVArchiveNode::noDate || dates[y] == KLVArchiveNode::noDate)
                return dates[x] != KLVArchiveNode::noDate && dates[y] == KLVArchiveNode::noDate;
            return ascending ? dates[x] < dates[y] : dates[x] > dates[y];
        });
    }
    case Key::name: {
        const FolderNames names(*m_collation, children);
        return sorted([&](int x, int y) { return names.before(x, y, ascending); });
    }
    case Key::kind: {
        // Ascending puts folders first, then orders by kind text and name;
        // descending is the exact reverse, folders last.
        std::vector<bool> folders;
        folders.reserve(rows.size());
        for (const KLVArchiveNodeRef &child : children)
            folders.push_back(child->isFolder());
        const std::vector<int> ranks = kindRanks(children);
        const FolderNames names(*m_collation, children);
        return sorted([&](int x, int y) {
            if (folders[x] != folders[y])
                return ascending ? bool(folders[x]) : bool(folders[y]);
            if (ranks[x] != ranks[y])
                return ascending ? ranks[x] < ranks[y] : ranks[x] > ranks[y];
            return names.before(x, y, ascending);
        });
    }
    }
    return {};
}

void EntryOrder::sort(KLVArchiveNode &folder)
{
    const std::vector<int> rows = rowsInOrder(folder.children());
    if (!rows.empty())
        folder.setChildren(reordered(folder.children(), rows));
}

QList<KLVArchiveNodeRef> EntryOrder::reordered(const QList<KLVArchiveNodeRef> &children, const std::vector<int> &rows)
{
    QList<KLVArchiveNodeRef> ordered;
    ordered.reserve(children.size());
    for (const int row : rows)
        ordered.append(children.at(row));
    return ordered;
}
