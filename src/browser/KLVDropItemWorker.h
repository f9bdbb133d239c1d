#pragma once

#include "KLVArchive.h"

#include <QMimeData>

#include <functional>

// One drag of entries out of the archive window: the entries' copies in the
// archive's preview folder, offered as a list of file addresses
// ("text/uri-list"). Nothing is extracted while the drag is under way: the
// first time a drop target asks for the addresses with no mouse button held,
// `extract` writes every copy in one job and answers whether they all exist.
// The addresses are handed out only after it said yes; a failed, cancelled or
// refused extraction hands out none, then or later. Asked while a button is
// still held (a target looking during the move), or again while the
// extraction runs, the list is empty and nothing starts.
//
// Main thread only. `extract` may run a local event loop; it is called at
// most once.
class KLVDropItemWorker : public QMimeData
{
    Q_OBJECT

public:
    KLVDropItemWorker(KLVArchive::Ref archive, QList<KLVDropItem> items,
                      std::function<bool(const KLVDropItemWorker &worker)> extract);

    const KLVArchive::Ref archive;
    // Each entry with the place of its copy, in the order they are offered.
    const QList<KLVDropItem> items;

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    enum class State { waiting, extracting, extracted, failed };

    const std::function<bool(const KLVDropItemWorker &)> m_extract;
    mutable State m_state = State::waiting;
};
