#pragma once

#include "KLVArchiveNode.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// An order of the entries of one folder, by name, size, modification date or
// kind, either way; the outline shows each folder in one. Names are compared
// as the standard collator compares them (numbers by value, case ignored).
// Every order is stable, and entries without a name or date go last in both
// directions.
//
// One object is used by one thread at a time. Ordering reads only what the
// listing set and never a node's display caches, so a worker may order a
// shown folder's children while the main thread draws them.
class EntryOrder
{
public:
    enum class Key : quint8 { name, size, date, kind };

    EntryOrder(Key key, bool ascending);
    ~EntryOrder();
    EntryOrder(EntryOrder &&) noexcept;
    EntryOrder &operator=(EntryOrder &&) noexcept;

    Key key() const { return m_key; }
    bool ascending() const { return m_ascending; }

    // The children's rows in this order: the i-th is the row of the child that
    // goes i-th. Empty when the children are in this order already.
    std::vector<int> rowsInOrder(const QList<KLVArchiveNodeRef> &children);
    // Puts the folder's children in this order.
    void sort(KLVArchiveNode &folder);
    // The children in the order rowsInOrder() gave.
    static QList<KLVArchiveNodeRef> reordered(const QList<KLVArchiveNodeRef> &children, const std::vector<int> &rows);

    class Collation;

private:
    // The place of each kind among the children in the collation order of
    // kind texts, in the order of the children; kinds that collate equal
    // share a place.
    std::vector<int> kindRanks(const QList<KLVArchiveNodeRef> &children);

    Key m_key;
    bool m_ascending;
    std::unique_ptr<Collation> m_collation;
    // Kind texts by type key, worked out once each on nodes of our own.
    QHash<QString, QString> m_kindTexts;
};
