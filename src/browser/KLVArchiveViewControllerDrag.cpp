// Drags of entries out of the outline and drops of files onto it.
//
// A drag hands the drop target the addresses of the entries' copies in the
// archive's preview folder. The password is asked for before the drag starts
// (a drop target cannot wait for a sheet); the copies are written only when
// the target asks for them after the drop, in one extraction behind the
// progress sheet, and the target gets the addresses only when every copy is
// there.
//
// A drop of files is taken at once; the confirmation comes from the event
// loop afterwards, since a dialog inside the drop would hold up the drag.
#include "EntryPaths.h"
#include "FileURLPasteboard.h"
#include "KLVAlerts.h"
#include "KLVAnalytics.h"
#include "KLVArchiveOutlineModel.h"
#include "KLVArchiveViewController.h"
#include "KLVDropItemWorker.h"
#include "KLVProgressViewController.h"
#include "PendingWork.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

QMimeData *KLVArchiveViewController::draggingSessionWillBegin(KLVArchiveOutlineView *)
{
    if (!m_archive || !m_archive->previewRoot || m_selectedItems.isEmpty())
        return nullptr;
    if (selectionGateShut()) {
        // Once the password is in, the person drags again.
        askArchivePassword([](bool) {});
        return nullptr;
    }
    const std::optional<QString> folder = EntryPaths::prepareTarget(*m_archive->previewRoot);
    if (!folder)
        return nullptr;
    QList<KLVDropItem> items;
    for (const KLVArchiveNodeRef &node : std::as_const(m_selectedItems)) {
        if (const std::optional<QString> copy = EntryPaths::place(*folder, node->path().value_or(QString())))
            items.append({node, QUrl::fromLocalFile(*copy), {}});
    }
    if (items.isEmpty())
        return nullptr;

    m_draggingItems = m_selectedItems;
    const QPointer<KLVArchiveViewController> guard(this);
    auto *worker = new KLVDropItemWorker(
        m_archive, items, [this, guard](const KLVDropItemWorker &batch) { return guard && runDropExtraction(batch); });
    m_dropWorker = worker;
    return worker;
}

const KLVDropItemWorker *KLVArchiveViewController::dropWorker() const
{
    return m_dropWorker;
}

void KLVArchiveViewController::draggingSessionEnded(KLVArchiveOutlineView *)
{
    m_draggingItems.clear();
}

bool KLVArchiveViewController::runDropExtraction(const KLVDropItemWorker &worker)
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), QStringLiteral("drop items"),
                                 QString(), {{QStringLiteral("c"), QString::number(worker.items.size())}});
    // The drag may let go of the worker while the extraction runs.
    const KLVArchive::Ref archive = worker.archive;
    const QList<KLVDropItem> items = worker.items;

    // The target waits for its answer, so the extraction is waited for here,
    // with the events (progress, the sheet's Cancel) going on meanwhile. The
    // completion is dropped when this window is gone; so is the wait.
    struct Wait
    {
        QPointer<QEventLoop> loop;
        std::optional<bool> extracted;
    };
    const auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    KLVProgressViewController *sheet = makeProgressSheet();
    archive->extractDropItems(
        items,
        [wait, archive, pending = PendingWork::begin()](bool success) {
            wait->extracted = success && !archive->lastJobCancelled();
            if (wait->loop)
                wait->loop->quit();
        },
        sheet->beginJob());
    sheet->presentAsSheet(this);
    const QPointer<KLVArchiveViewController> guard(this);
    if (!wait->extracted)
        loop.exec();
    if (!guard || !wait->extracted)
        return false;

    const bool allThere = std::all_of(items.cbegin(), items.cend(), [](const KLVDropItem &item) {
        return QFileInfo::exists(item.url.toLocalFile());
    });
    if (*wait->extracted && allThere)
        return true;
    // Told once the target has its answer. Cancelling is no failure.
    if (!archive->lastJobCancelled()) {
        const QStringList volumes = volumePaths();
        QTimer::singleShot(0, this, [this, volumes] { KLVUtils::alertExtractFailed(this, volumes); });
    }
    return false;
}

Qt::DropAction KLVArchiveViewController::validateDrop(KLVArchiveOutlineView *, const QMimeData *data,
                                                      const QModelIndex &row)
{
    // Entries never go back into their own archive.
    if (!m_draggingItems.isEmpty() || !data || !data->hasFormat(fileURLPasteboardType()))
        return Qt::IgnoreAction;
    if (!m_archive || !m_archive->editable())
        return Qt::IgnoreAction;
    const KLVArchiveNode *node = m_model->nodeAt(row);
    return !node || node->isFolder() ? Qt::CopyAction : Qt::IgnoreAction;
}

bool KLVArchiveViewController::acceptDrop(KLVArchiveOutlineView *, const QMimeData *data, const QModelIndex &row)
{
    const KLVArchiveNode *node = m_model->nodeAt(row);
    if (!node && !m_root)
        return false;
    const QStringList paths = filePathsFromMimeData(data);
    if (paths.isEmpty())
        return true;
    const std::optional<QString> folder = node ? node->path() : std::nullopt;
    QTimer::singleShot(0, this, [this, folder, paths] { confirmDroppedFiles(folder, paths); });
    return true;
}

void KLVArchiveViewController::confirmDroppedFiles(const std::optional<QString> &targetFolder, const QStringList &paths)
{
    const int answer = KLVUtils::runAlert(this, tr("Are you sure you want to append files to this archive?"),
                                          paths.join(u'\n'), Presenter::AlertStyle::informational,
                                          {tr("OK"), tr("Cancel")}, QString(), Presenter::secondButtonResponse);
    if (answer != Presenter::firstButtonResponse)
        return;
    passArchiveGate([this, targetFolder, paths] {
        if (m_archive)
            addFilesInto(targetFolder, paths);
    });
}
