#include "LibraryExtraction.h"

#include "CArchive.h"
#include "CheckedStream.h"
#include "DesktopActions.h"
#include "Dispatch.h"
#include "EntryPaths.h"
#include "FileWrites.h"
#include "JunkFiles.h"
#include "KLVArchiveDefault.h"
#include "KLVConf.h"
#include "LibraryFailures.h"
#include "LocalNames.h"
#include "OperationPaths.h"
#include "PathHelpers.h"
#include "ZipListing.h"

#include <archive.h>

using ReaderProtocol::EntryResult;
using ReaderProtocol::PlanItem;

void WholeArchiveExtraction::queue(KLVArchiveDefault &archive, const QString &destinationFolder,
                                   const KLVCompletion &completion, const KLVProgressMonitorRef &monitor)
{
    auto self = std::static_pointer_cast<KLVArchiveDefault>(archive.shared_from_this());
    const std::optional<QString> root = EntryPaths::prepareTarget(destinationFolder);
    const std::optional<QString> target = root ? archive.extractFolder(*root) : std::nullopt;
    // Read here: the worker never touches the tree a window shows.
    FromTree tree;
    tree.total = std::max<qint64>(archive.root->size(), 0);
    tree.sharedPrefix = archive.overlappedNameLength;
    if (archive.root->children().size() == 1) {
        const KLVArchiveNodeRef only = archive.root->children().constFirst();
        tree.topLevel = only->name().value_or(QString()) + (only->isFolder() ? QStringLiteral("/") : QString());
    }
    auto work = [self, root, target, tree, completion, monitor] {
        if (!root || !target || !self->carchive) {
            self->endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
            return;
        }
        WholeArchiveExtraction job(self, *root, *target, tree, monitor);
        const bool success = job.run();
        self->endJob(monitor, completion, success, KLVJob::EndOrder::finishThenCompletion);
        if (success && !job.canceled()) {
            const QString revealed = *target;
            Dispatch::toMain(self->owner(), [revealed] { KLVUtils::revealExtracted(revealed); });
        }
    };
    archive.queueJob(monitor, completion, KLVJob::EndOrder::finishThenCompletion, std::move(work));
}

WholeArchiveExtraction::WholeArchiveExtraction(std::shared_ptr<KLVArchiveDefault> archive, QString root, QString target,
                                               const FromTree &tree, KLVProgressMonitorRef monitor)
    : m_archive(std::move(archive))
    , m_record(m_archive->carchive)
    , m_target(std::move(target))
    , m_tree(tree)
    , m_monitor(std::move(monitor))
    , m_junk(KLVConf::extractionIgnoredGroups())
    , m_run(std::move(root))
{
}

bool WholeArchiveExtraction::run()
{
    const qsizetype expected = qsizetype(m_record->fileCount) + qsizetype(m_record->folderCount);
    m_run.reserve(size_t(expected));
    m_planned.reserve(expected);
    if (!m_archive->forEachListedEntry([this](const CArchiveEntry &entry) { planEntry(entry); })) {
        m_archive->noteRecordFailure();
        return false;
    }
    // Of a name stored more than once in one form the last entry is what
    // stays: the earlier ones are not written at all (a link the last one
    // replaces is not judged, a replaced file's data not read out).
    for (const uint32_t item : std::as_const(m_formItems)) {
        std::vector<uint32_t> &places = m_run.item(item).places;
        if (places.size() > 1)
            places.erase(places.begin(), places.end() - 1);
    }
    KLVJob::ProgressReporter progress(m_archive->owner(), m_monitor);
    progress.counts(0, m_tree.total, std::nullopt);
    ReaderProtocol::Request &request = m_run.request();
    request.linksStayIn = LocalNames::encode(m_target).toStdString();
    request.everyEntryPlanned = true;
    // A ZIP whose end record misleads the library is read member by
    // member from where its directory puts them.
    request.readsPlannedMembers = (m_record->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP
        && m_record->filenames.size() == 1 && zipDirectoryMisleadsLibrary(m_record->filenames.front());
    m_run.written
        = [&](uint64_t bytes, uint32_t item) { progress.counts(qint64(bytes), m_tree.total, m_run.title(item)); };
    m_run.itemDone = [this](uint32_t item, const EntryResult &result) { itemDone(item, result); };
    m_run.unplannedDone = [this](const EntryResult &result) { unplannedDone(result); };
    m_run.placementFailed = [this](uint32_t item, const QString &error) { fail(m_run.title(item), error); };
    m_run.canceled = [this] { return KLVJob::isCanceled(m_monitor); };
    const bool passed = m_run.run(*m_record) == 0;
    m_canceled = KLVJob::isCanceled(m_monitor);
    judgePass(passed, m_canceled);
    tellFailures();
    dateFolders();
    return m_success;
}

QString WholeArchiveExtraction::outputOf(const QString &name) const
{
    // The single top-level item becomes the target: only what lies below
    // it loses its name, any other entry keeps its whole path. A file of
    // the top-level folder's own path goes to the target too, where the
    // folder is: one of the two fails, as in place.
    const QString &topLevel = m_tree.topLevel;
    const bool below = topLevel.endsWith(u'/')
        ? name.startsWith(topLevel) || QStringView(name) == QStringView(topLevel).chopped(1)
        : name == topLevel;
    return KLVArchive::outputPathDroppingPrefix(name, m_target, below ? m_tree.sharedPrefix : 0);
}

void WholeArchiveExtraction::fail(const QString &failed, const std::optional<QString> &reason)
{
    m_success = false;
    m_failedEntries.append(failed);
    if (reason)
        m_entryFailure = *reason;
}

void WholeArchiveExtraction::planEntry(const CArchiveEntry &entry)
{
    const bool isFolder = carchive_is_dir(entry.mode);
    const QByteArrayView rawPath(entry.pathname.data(), qsizetype(entry.pathname.size()));
    if (decidedBefore(entry, rawPath, isFolder))
        return;
    const QString name = m_archive->decodeName(rawPath, isFolder, entry.nameMarkedUtf8);
    // An ar archive's symbol table and name table are the linker's, not files.
    const bool arTable = (m_record->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR
        && (entry.pathname == "/" || entry.pathname == "//");
    if (KLVUtils::isJunkFile(name, m_junk, true) || arTable)
        return planItem(entry, PlanItem::Action::skip, name);
    // A name that cleans to nothing would be the folder extracted into: a
    // folder entry for it ("./") adds nothing, anything else cannot be read
    // as a file.
    if (name.isEmpty()) {
        if (!isFolder)
            fail(LocalNames::decode(QByteArray::fromStdString(entry.pathname)),
                 entry.pathname.empty() ? tr("An item of the archive has no name; it was not extracted.")
                                        : tr("The archive is damaged or cannot be read."));
        return planItem(entry, PlanItem::Action::skip, name);
    }
    if (const std::optional<QString> failure = LibraryFailures::tooDeep(rawPath, name)) {
        fail(lastComponent(QLatin1Char('/'), EntryPaths::tooDeepPlace(name)), failure);
        return planItem(entry, PlanItem::Action::skip, name);
    }
    // Where the entry goes: the extraction's writer keeps it off links on
    // disk itself.
    const std::optional<QString> output = EntryPaths::joinAbsolute(m_run.root(), outputOf(name));
    if (!output) {
        fail(name);
        return planItem(entry, PlanItem::Action::skip, name);
    }
    if (isFolder) {
        if (const std::optional<QDateTime> date = KLVArchiveDefault::dateFromSeconds(entry.modifyTime))
            m_folderDates.insert(*output, *date);
    }
    planItem(entry, isFolder ? PlanItem::Action::makeFolder : PlanItem::Action::writeFile, name, *output);
}

bool WholeArchiveExtraction::decidedBefore(const CArchiveEntry &entry, QByteArrayView rawPath, bool isFolder)
{
    m_place = m_archive->placeAmongName(m_entriesMet, rawPath, isFolder);
    if (m_place) {
        const QByteArray key = KLVArchiveDefault::formKey(rawPath, isFolder, entry.nameMarkedUtf8);
        if (const auto item = m_formItems.constFind(key); item != m_formItems.cend()) {
            m_run.item(*item).places.push_back(*m_place);
            return true;
        }
        m_formItems.insert(key, uint32_t(m_run.size()));
        return false;
    }
    const QByteArray key = KLVArchiveDefault::entryKey(rawPath, isFolder);
    if (m_planned.contains(key))
        return true;
    m_planned.insert(key);
    return false;
}

void WholeArchiveExtraction::planItem(const CArchiveEntry &entry, PlanItem::Action action, const QString &name,
                                      const QString &output)
{
    PlanItem item;
    item.rawName = entry.pathname;
    item.folder = carchive_is_dir(entry.mode);
    item.action = action;
    if (m_place)
        item.places.push_back(*m_place);
    if (!output.isEmpty())
        item.output = m_run.relative(output);
    if (entry.hardlink) {
        const QString linked = outputOf(m_archive->decodeName(*entry.hardlink, false, false));
        if (linked.startsWith(m_run.root() + u'/'))
            item.hardlinkOutput = m_run.relative(linked);
    }
    m_run.plan(std::move(item), carchive_is_link(entry.mode) && !entry.hardlink, name);
}

void WholeArchiveExtraction::itemDone(uint32_t item, const EntryResult &result)
{
    const PlanItem &planned = m_run.item(item);
    if (planned.action == PlanItem::Action::makeFolder) {
        if (result.done)
            m_foldersMade.insert(m_run.root() + u'/' + LocalNames::decode(QByteArray::fromStdString(planned.output)));
        else
            fail(m_run.title(item));
        return;
    }
    m_filesAsked.insert(item);
    if (result.done) {
        m_filesWritten.insert(planned.output);
        m_filesExtracted.append(m_run.title(item));
        return;
    }
    fail(m_run.title(item), LibraryFailures::entryText(*m_record, result));
    if (result.errorNumber == CheckedStream::damagedData)
        m_streamDamage = QString::fromStdString(result.error);
}

void WholeArchiveExtraction::unplannedDone(const EntryResult &result)
{
    fail(m_archive->decodeName(result.rawName, false, false), LibraryFailures::entryText(*m_record, result));
}

void WholeArchiveExtraction::judgePass(bool passed, bool canceled)
{
    if (m_success && qsizetype(m_filesWritten.size()) < m_filesAsked.size() && !canceled) {
        m_success = false;
        m_archive->noteFailure(tr("Entries of the same name were written over each other: %1 of %2 files are missing.")
                                   .arg(m_filesAsked.size() - qsizetype(m_filesWritten.size()))
                                   .arg(m_filesAsked.size()));
    }
    // A header that cannot be read is a damaged archive, not its end.
    if (!passed && !canceled) {
        m_success = false;
        m_archive->noteRecordFailure();
        // A damaged stream is the reason for any entry it failed too.
        if (m_record->_errno == CheckedStream::damagedData)
            m_streamDamage = QString::fromStdString(m_record->_error);
    }
    if (!m_streamDamage.isEmpty()) {
        const bool loneFile = (m_record->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
        m_entryFailure
            = m_archive->damagedStreamText(m_streamDamage, loneFile ? m_run.title(0) : QString(), m_filesExtracted);
        m_archive->noteFailure(m_entryFailure);
    }
    // Entries the listing holds that a whole pass never met were not
    // written (a pass that broke off says why itself).
    if (passed && !canceled) {
        for (const uint32_t item : m_run.unreported())
            fail(m_run.title(item));
    }
}

void WholeArchiveExtraction::tellFailures()
{
    // The failure says why, then names what is missing: the first few,
    // and how many in all. An entry without a name is told by its reason.
    constexpr qsizetype namedEntries = 20;
    const bool unnamedFailed = m_failedEntries.removeAll(QString()) > 0;
    m_failedEntries.removeDuplicates(); // an entry refused twice is named once
    if (m_failedEntries.isEmpty() && unnamedFailed && !m_entryFailure.isEmpty())
        m_archive->noteFailure(m_entryFailure);
    if (m_failedEntries.isEmpty())
        return;
    QString missing = m_failedEntries.first(std::min(namedEntries, m_failedEntries.size())).join(QStringLiteral(", "));
    if (m_failedEntries.size() > namedEntries)
        missing = tr("%1 and %2 more").arg(missing).arg(m_failedEntries.size() - namedEntries);
    m_archive->noteFailure((m_entryFailure.isEmpty() ? QString() : m_entryFailure + u'\n')
                           + tr("Not extracted: %1").arg(missing));
}

void WholeArchiveExtraction::dateFolders() const
{
    for (auto it = m_folderDates.cbegin(); it != m_folderDates.cend(); ++it) {
        if (m_foldersMade.contains(it.key()))
            FileWrites::setModificationDate(it.key(), it.value());
    }
}

void ChosenEntriesExtraction::queue(KLVArchiveDefault &archive, const QList<KLVArchiveNodeRef> &nodes,
                                    qint64 totalBytes, const QHash<QString, QString> &outputPaths, bool reveal,
                                    const KLVCompletion &completion, const KLVProgressMonitorRef &monitor)
{
    auto self = std::static_pointer_cast<KLVArchiveDefault>(archive.shared_from_this());
    auto work = [self, nodes, totalBytes, outputPaths, reveal, completion, monitor] {
        ChosenEntriesExtraction job(self, outputPaths, monitor);
        const bool success = job.run(nodes, totalBytes);
        self->endJob(monitor, completion, success, KLVJob::EndOrder::finishThenCompletion);
        if (success && reveal && !KLVJob::isCanceled(monitor)) {
            const QString revealed = KLVUtils::commonParentPath(outputPaths.values());
            Dispatch::toMain(self->owner(), [revealed] { KLVUtils::revealExtracted(revealed); });
        }
    };
    archive.queueJob(monitor, completion, KLVJob::EndOrder::finishThenCompletion, std::move(work));
}

ChosenEntriesExtraction::ChosenEntriesExtraction(std::shared_ptr<KLVArchiveDefault> archive,
                                                 const QHash<QString, QString> &outputPaths,
                                                 KLVProgressMonitorRef monitor)
    : m_archive(std::move(archive))
    , m_outputPaths(outputPaths)
    , m_monitor(std::move(monitor))
    // The folder every output path lies in: the root that no output may leave.
    , m_run(withoutTrailingSlashes(KLVUtils::commonParentPath(outputPaths.values())))
{
}

std::optional<QString> ChosenEntriesExtraction::place(const QString &entryPath) const
{
    const auto output = m_outputPaths.constFind(entryPath);
    if (output == m_outputPaths.cend())
        return std::nullopt;
    return EntryPaths::placeAbsolute(m_run.root(), *output);
}

std::optional<QString> ChosenEntriesExtraction::locate(const QString &entryPath) const
{
    // The extraction's writer keeps the data off links on disk itself.
    const auto output = m_outputPaths.constFind(entryPath);
    if (output == m_outputPaths.cend())
        return std::nullopt;
    return EntryPaths::joinAbsolute(m_run.root(), *output);
}

bool ChosenEntriesExtraction::run(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes)
{
    choose(nodes);
    CArchive *record = m_archive->carchive;
    if (record)
        findLinkTargets();
    // Each chosen file, and the data of a target a chosen link takes, is
    // written once, by its stored name (and for a name held in both
    // forms, the places of its form's entries).
    for (auto it = m_dataGoesTo.cbegin(); it != m_dataGoesTo.cend(); ++it) {
        if (const std::optional<QString> output = locate(*it))
            planItem(m_targetNames.value(it.key()), *it, *output, std::nullopt, false);
    }
    for (auto it = m_wanted.cbegin(); it != m_wanted.cend(); ++it)
        planChosenFile(it.key(), *it);

    KLVJob::ProgressReporter progress(m_archive->owner(), m_monitor);
    // The job shows it has begun while the reader starts.
    progress.counts(0, totalBytes, std::nullopt);
    m_run.request().linksStayIn = LocalNames::encode(m_run.root()).toStdString();
    m_run.request().readsPlannedMembers = true;
    m_run.written
        = [&](uint64_t bytes, uint32_t item) { progress.counts(qint64(bytes), totalBytes, m_run.title(item)); };
    // One bad entry fails the job; the others go on unless the archive
    // itself is broken, which the pass's end tells.
    m_run.itemDone = [this, record](uint32_t, const EntryResult &result) {
        if (result.done)
            return;
        m_success = false;
        m_archive->noteFailure(LibraryFailures::entryText(*record, result));
    };
    m_run.placementFailed = [this](uint32_t, const QString &error) {
        m_success = false;
        m_archive->noteFailure(error);
    };
    m_run.canceled = [this] { return KLVJob::isCanceled(m_monitor); };
    // Chosen folders alone are made without reading the archive.
    if (!record || (!m_run.empty() && m_run.run(*record) != 0)) {
        if (!KLVJob::isCanceled(m_monitor)) {
            m_success = false;
            m_archive->noteRecordFailure();
        }
    } else if (!m_run.unreported().empty() && !KLVJob::isCanceled(m_monitor)) {
        // A chosen entry the archive no longer names was not extracted.
        m_success = false;
    }
    dateFolders();
    return m_success;
}

void ChosenEntriesExtraction::choose(const QList<KLVArchiveNodeRef> &nodes)
{
    for (const KLVArchiveNodeRef &node : nodes) {
        const QString path = node->path().value_or(QString());
        if (!node->isFolder()) {
            m_wanted.insert(path, node);
            continue;
        }
        if (const std::optional<QString> folder = place(path))
            FileWrites::makeFolders(*folder);
        else
            m_success = false;
        m_folders.append(node);
    }
}

void ChosenEntriesExtraction::findLinkTargets()
{
    for (const CArchiveEntry &entry : m_archive->carchive->entries) {
        if (!entry.hardlink)
            continue;
        const QString link = m_archive->decodeName(entry.pathname, false, entry.nameMarkedUtf8);
        const QString target = m_archive->decodeName(*entry.hardlink, false, false);
        if (!m_wanted.contains(link))
            continue;
        m_linkTargets.insert(link, QByteArray::fromStdString(*entry.hardlink));
        if (!m_outputPaths.contains(target) && !m_dataGoesTo.contains(target)) {
            m_dataGoesTo.insert(target, link);
            m_targetNames.insert(target, QByteArray::fromStdString(*entry.hardlink));
        }
    }
}

std::optional<QString> ChosenEntriesExtraction::placeTarget(const QString &target) const
{
    if (const std::optional<QString> output = place(target))
        return output;
    const auto link = m_dataGoesTo.constFind(target);
    return link == m_dataGoesTo.cend() ? std::nullopt : locate(*link);
}

void ChosenEntriesExtraction::planItem(const QByteArray &rawName, const QString &title, const QString &output,
                                       const std::optional<QString> &hardlinkOutput, bool symbolicLink,
                                       std::vector<uint32_t> places)
{
    PlanItem item;
    item.rawName = rawName.toStdString();
    item.action = PlanItem::Action::writeFile;
    item.once = true;
    item.output = m_run.relative(output);
    if (hardlinkOutput)
        item.hardlinkOutput = m_run.relative(*hardlinkOutput);
    item.places = std::move(places);
    m_run.plan(std::move(item), symbolicLink, title);
}

void ChosenEntriesExtraction::planChosenFile(const QString &path, const KLVArchiveNodeRef &node)
{
    // The entry of the chosen path, as the listing named it.
    const std::optional<QByteArray> rawName = node->rawPathName();
    const bool marked = KLVArchiveDefault::isMarkedUtf8(*node);
    if (const std::optional<QString> failure
        = rawName ? LibraryFailures::tooDeep(*rawName, m_archive->decodeName(*rawName, false, marked)) : std::nullopt) {
        m_success = false;
        m_archive->noteFailure(*failure);
        return;
    }
    const std::optional<QString> output = locate(path);
    if (!rawName || !output || m_archive->decodeName(*rawName, false, marked) != path) {
        m_success = false;
        return;
    }
    std::vector<uint32_t> places;
    if (m_archive->m_namesStoredTwice.contains(*rawName)) {
        const std::optional<std::vector<uint32_t>> later = placesOf(*rawName, marked);
        if (!later) {
            m_success = false;
            return;
        }
        places = *later;
    }
    const auto target = m_linkTargets.constFind(path);
    if (target == m_linkTargets.cend()) {
        const bool symbolicLink = node->type() == KLVArchiveNode::NodeType::link;
        planItem(*rawName, path, *output, std::nullopt, symbolicLink, std::move(places));
        return;
    }
    // A link that takes its target's data holds it already.
    const QString targetPath = m_archive->decodeName(*target, false, false);
    if (m_dataGoesTo.value(targetPath) != path)
        planItem(*rawName, path, *output, placeTarget(targetPath), false, std::move(places));
}

std::optional<std::vector<uint32_t>> ChosenEntriesExtraction::placesOf(const QByteArray &rawName, bool marked)
{
    // The later entry of the form shown is the one written, as by an
    // extraction of everything.
    if (!m_formPlaces)
        m_formPlaces = m_archive->placesOfNamesStoredTwice();
    std::vector<uint32_t> places = m_formPlaces->value(KLVArchiveDefault::formKey(rawName, false, marked));
    if (places.empty())
        return std::nullopt;
    places.erase(places.begin(), places.end() - 1);
    return places;
}

void ChosenEntriesExtraction::dateFolders() const
{
    // Folders get their dates once everything inside them is written.
    for (const KLVArchiveNodeRef &folder : m_folders) {
        if (const std::optional<QDateTime> date = folder->modifyDate())
            FileWrites::setModificationDate(m_outputPaths.value(folder->path().value_or(QString())), *date);
    }
}
