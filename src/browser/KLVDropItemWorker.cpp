#include "KLVDropItemWorker.h"

#include "FileURLPasteboard.h"

#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

KLVDropItemWorker::KLVDropItemWorker(KLVArchive::Ref archive, QList<KLVDropItem> items,
                                     std::function<bool(const KLVDropItemWorker &)> extract)
    : archive(std::move(archive))
    , items(std::move(items))
    , m_extract(std::move(extract))
{
}

QStringList KLVDropItemWorker::formats() const
{
    return {fileURLPasteboardType()};
}

bool KLVDropItemWorker::hasFormat(const QString &mimeType) const
{
    return mimeType == fileURLPasteboardType();
}

QVariant KLVDropItemWorker::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != fileURLPasteboardType())
        return QMimeData::retrieveData(mimeType, type);
    // While a button is held the drop has not happened: a target that looks
    // now must not make the person wait for an extraction.
    if (m_state == State::waiting && QGuiApplication::mouseButtons() == Qt::NoButton) {
        m_state = State::extracting;
        // The drag may let go of this data while the extraction waits.
        const QPointer<const KLVDropItemWorker> self(this);
        const auto extract = m_extract;
        const bool extracted = extract(*this);
        if (!self)
            return QVariantList();
        m_state = extracted ? State::extracted : State::failed;
    }
    if (m_state != State::extracted)
        return QVariantList();
    QVariantList urls;
    for (const KLVDropItem &item : items)
        urls.append(item.url);
    return urls;
}
