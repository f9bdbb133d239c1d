#include "LibraryRewrite.h"

#include "CArchive.h"
#include "EntryPaths.h"
#include "FileReplacement.h"
#include "JunkFiles.h"
#include "KLVArchiveDefault.h"
#include "KLVConf.h"
#include "LibraryCompression.h"
#include "LibraryFailures.h"
#include "LocalNames.h"
#include "OperationPaths.h"
#include "Presenter.h"
#include "ReaderProcess.h"
#include "SizesAndNames.h"
#include "TemporaryNames.h"
#include "ZipDirectory.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <archive.h>
#include <cerrno>
#include <new>
#include <sys/stat.h>

namespace {

// Where a rewrite writes the new archive: next to it, so that the swap is one
// rename on the same disk.
QString rewriteTemporary(const QString &archivePath)
{
    return TemporaryNames::freePathBeside(QFileInfo(archivePath).absoluteFilePath());
}

// Gives a rewritten ZIP the comments its writer record lists, when there are any.
bool keepZipComments(const QString &path, const CArchive &writer)
{
    const auto bytes = [](const std::optional<std::string> &text) {
        return text ? std::optional<QByteArray>(QByteArray::fromStdString(*text)) : std::nullopt;
    };
    QList<std::optional<QByteArray>> comments;
    comments.reserve(qsizetype(writer.entries.size()));
    bool any = writer.comment.has_value();
    for (const CArchiveEntry &entry : writer.entries) {
        comments.append(bytes(entry.comment));
        any = any || entry.comment;
    }
    return !any || writeZipComments(path, bytes(writer.comment), comments);
}

bool isFolderPath(const QString &path)
{
    const std::optional<mode_t> type = KLVUtils::typeAt(path);
    return type && S_ISDIR(*type);
}

// From this many members on, a raw rewrite judges them in two halves at once.
constexpr size_t judgedInHalves = 8192;

// The swap of a rewritten archive, which a cancel still stops up to the
// rename itself: syncing a large archive takes a while, and a cancel during
// it must leave the old archive as it was. After the rename a cancel is late.
class SwapUnlessCanceled : public FileOperations
{
public:
    explicit SwapUnlessCanceled(KLVProgressMonitorRef monitor)
        : m_monitor(std::move(monitor))
    {
    }
    int rename(const QString &from, const QString &to) override
    {
        return KLVJob::isCanceled(m_monitor) ? ECANCELED : FileOperations::rename(from, to);
    }

private:
    KLVProgressMonitorRef m_monitor;
};

} // namespace

struct LibraryRewrite::ReaderCopy
{
    ReaderCopy(const QPointer<const QObject> &owner, const KLVProgressMonitorRef &monitor)
        : progress(owner, monitor)
    {
    }

    KLVJob::ProgressReporter progress;
    qint64 done = 0;
    // The n-th header read is the n-th listed entry, whose comment it keeps.
    size_t header = 0;
    // The headers of a name held in both forms are told apart by their places.
    QHash<QByteArray, std::vector<uint32_t>> formPlaces;
    QHash<QByteArray, uint32_t> entriesMet;
    bool copying = false; // the current header is kept
    bool stoppedHere = false; // writing failed, not the reader
    bool canceled = false;
    QString title;
};

LibraryRewrite::LibraryRewrite(KLVArchiveDefault &archive)
    : m_archive(archive)
    , m_total(std::max<qint64>(archive.root->size(), 0))
{
}

void LibraryRewrite::remove(KLVArchiveDefault &archive, const QList<KLVArchiveNodeRef> &nodes,
                            const KLVCompletion &completion, const KLVProgressMonitorRef &monitor)
{
    if (monitor)
        monitor->update(tr("Prepare removing..."), std::nullopt, 0);
    std::shared_ptr<LibraryRewrite> job(new LibraryRewrite(archive));
    QSet<QString> files;
    QSet<QString> folders;
    for (const KLVArchiveNodeRef &node : nodes) {
        const QString path = node->path().value_or(QString());
        if (node->isFolder())
            folders.insert(path);
        else
            files.insert(path);
        if (node->size() > 0)
            job->m_total = std::max<qint64>(addSizes(job->m_total, -node->size()), 0);
    }
    // An entry goes with a removed folder its path starts with (a folder
    // without a path, the root, takes all): each of the path's folders is
    // looked up, whatever the number of removed folders.
    job->m_keeps = [files, folders](const QString &name) {
        if (files.contains(name) || folders.contains(QString()))
            return false;
        for (qsizetype slash = name.indexOf(u'/'); slash >= 0; slash = name.indexOf(u'/', slash + 1))
            if (folders.contains(name.left(slash + 1)))
                return false;
        return true;
    };
    job->giveTreeBefore();
    queue(job, completion, monitor);
}

void LibraryRewrite::clean(KLVArchiveDefault &archive, const QList<KLVArchive::CleanOption> &groups,
                           const KLVCompletion &completion, const KLVProgressMonitorRef &monitor)
{
    if (groups.isEmpty() || (groups.size() == 1 && groups.constFirst() == KLVArchive::CleanOption::none)) {
        if (completion)
            completion(true);
        if (monitor)
            monitor->finish();
        return;
    }
    if (monitor)
        monitor->update(tr("Prepare cleaning..."), std::nullopt, 0);
    std::shared_ptr<LibraryRewrite> job(new LibraryRewrite(archive));
    // The tree as it is now, by path: the worker reads it, nothing changes it.
    job->giveTreeBefore();
    job->m_keeps = [nodes = &*job->m_nodesBefore, groups](const QString &name) {
        // An entry without a node is kept: nothing says it is junk.
        return !KLVUtils::isJunkFile(name, groups, true) || !nodes->find(name);
    };
    queue(job, completion, monitor);
}

void LibraryRewrite::add(KLVArchiveDefault &archive, const std::optional<QString> &targetFolder,
                         const QStringList &files, const KLVCompletion &completion,
                         const KLVProgressMonitorRef &monitor)
{
    std::shared_ptr<LibraryRewrite> job(new LibraryRewrite(archive));
    const AddedFiles gathered = gatherAdditions(archive, targetFolder, files, job->m_total);
    archive.noteSkipped(gathered.leftOut);
    auto added = std::make_shared<std::vector<CArchiveEntry>>();
    job->m_keeps = [replaced = gathered.replaced](const QString &name) { return !replaced.contains(name); };
    job->m_additions = writeAdditions(gathered.additions, KLVUtils::commonParentPath(files),
                                      targetFolder.value_or(QString()), added);
    // Added files enter the tree only once the new archive is in place.
    job->m_afterSwap = [&archive, added](CArchive *) {
        for (const CArchiveEntry &entry : *added)
            QFile::remove(archive.outputPath(
                archive.decodeName(entry.pathname, carchive_is_dir(entry.mode), entry.nameMarkedUtf8),
                archive.previewRoot.value_or(QString()), true));
    };
    queue(job, completion, monitor);
}

LibraryRewrite::AddedFiles LibraryRewrite::gatherAdditions(KLVArchiveDefault &archive,
                                                           const std::optional<QString> &targetFolder,
                                                           const QStringList &files, qint64 &total)
{
    const QString base = KLVUtils::commonParentPath(files);
    const QString prefix = targetFolder.value_or(QString());
    const QList<KLVArchive::CleanOption> skip = KLVConf::compressionIgnoredGroups();
    AddedFiles gathered;
    int conflictState = 0;
    // Junk is judged by the part of the path that becomes the entry: the
    // folders above the selection say nothing about it.
    const auto isJunk = [&](const QString &path) {
        return KLVUtils::isJunkFile(LibraryCompression::entryName(path, base), skip, true);
    };
    const KLVArchiveNodePathIndex entries(archive.root);
    const auto addFile = [&](const QString &path) {
        const QString name = LibraryCompression::entryName(path, base, prefix);
        if (const KLVArchiveNodeRef existing = entries.find(EntryPaths::normalized(name, false))) {
            if (!askOverwrite(archive, existing, path, conflictState))
                return;
            gathered.replaced.insert(existing->path().value_or(QString()));
        }
        if (isJunk(path))
            return;
        gathered.additions << path;
        total += qint64(KLVUtils::fileSize(path).value_or(0));
    };
    // As Compress does: what an archive cannot hold is left out and named.
    // A path given twice (a folder and files inside it) goes in once.
    QSet<QString> taken;
    const auto take = [&](const QString &path, mode_t type) {
        const QString name = LibraryCompression::entryName(path, base, prefix);
        if (taken.contains(name))
            return;
        taken.insert(name);
        if (S_ISDIR(type)) {
            if (!isJunk(path))
                gathered.additions << path;
        } else if (KLVUtils::isSpecialFile(type)) {
            if (!isJunk(path))
                gathered.leftOut << path;
        } else {
            addFile(path);
        }
    };
    for (const QString &given : files) {
        // A given file that is gone fails the job where it is read.
        const mode_t type = KLVUtils::typeAt(given).value_or(S_IFREG);
        take(given, type);
        if (S_ISDIR(type))
            KLVUtils::walk(given, take);
    }
    return gathered;
}

bool LibraryRewrite::askOverwrite(const KLVArchiveDefault &archive, const KLVArchiveNodeRef &node, const QString &path,
                                  int &conflictState)
{
    enum { ask = 0, ignoreAll = 2, overwriteAll = 3 };
    if (conflictState == overwriteAll)
        return true;
    if (conflictState == ignoreAll)
        return false;
    QStringList words;
    const QFileInfo info(path);
    if (info.exists() && info.lastModified().isValid()) {
        const qint64 nodeMs
            = node->modifyDate() ? node->modifyDate()->toMSecsSinceEpoch() : info.lastModified().toMSecsSinceEpoch();
        const qint64 seconds = (nodeMs - info.lastModified().toMSecsSinceEpoch()) / 1000;
        words << (seconds == 0 ? tr("Same Date") : seconds > 0 ? tr("Newer") : tr("Older"));
        const qint64 difference = node->size() - info.size();
        words << (difference == 0 ? tr("Same Size") : difference > 0 ? tr("Bigger") : tr("Smaller"));
    }
    Presenter::AlertRequest request;
    request.owner = archive.owner();
    request.message = node->path().value_or(QString());
    request.informativeText = tr("The files already exist: %1").arg(words.join(QStringLiteral("\uFF0C")));
    request.buttonTitles = {tr("Ignore"), tr("Overwrite"), tr("Ignore All"), tr("Overwrite All")};
    switch (Presenter::current().runAlert(request)) {
    case Presenter::secondButtonResponse:
        return true;
    case Presenter::thirdButtonResponse:
        conflictState = ignoreAll;
        return false;
    case Presenter::thirdButtonResponse + 1:
        conflictState = overwriteAll;
        return true;
    default:
        return false;
    }
}

LibraryRewrite::Additions LibraryRewrite::writeAdditions(const QStringList &additions, const QString &base,
                                                         const QString &prefix,
                                                         const std::shared_ptr<std::vector<CArchiveEntry>> &added)
{
    return [additions, base, prefix, added](CArchive *writer, qint64 &done, qint64 total,
                                            KLVJob::ProgressReporter &progress, const KLVProgressMonitorRef &monitor) {
        for (const QString &path : additions) {
            const QString name = LibraryCompression::entryName(path, base, prefix)
                + (isFolderPath(path) ? QStringLiteral("/") : QString());
            CArchiveAddFile *file = carchive_write_add_file_begin(writer, LocalNames::encode(path).constData(),
                                                                  LocalNames::encode(name).constData());
            if (!file)
                return false;
            for (;;) {
                if (KLVJob::isCanceled(monitor)) {
                    carchive_add_file_free(&file);
                    return true;
                }
                const int64_t written = carchive_write_add_file_progress(file);
                if (written < 0) {
                    carchive_add_file_free(&file);
                    return false;
                }
                if (written == 0)
                    break;
                done += written;
                progress.counts(done, total, name, QString());
            }
            carchive_write_add_file_end(file);
            added->push_back(writer->entries.back());
        }
        return true;
    };
}

void LibraryRewrite::giveTreeBefore()
{
    m_nodesBefore = m_archive.nodeCache;
    if (!m_archive.filesIndexed()) {
        m_nodesBefore->reserve(qsizetype(m_archive.fileCount + m_archive.folderCount));
        m_unindexedTree = m_archive.root;
    }
    m_commentBefore = m_archive.comment;
}

void LibraryRewrite::awaitIndex()
{
    if (m_indexing)
        m_indexing->join();
}

void LibraryRewrite::queue(const std::shared_ptr<LibraryRewrite> &job, const KLVCompletion &completion,
                           const KLVProgressMonitorRef &monitor)
{
    KLVArchiveDefault &archive = job->m_archive;
    auto self = std::static_pointer_cast<KLVArchiveDefault>(archive.shared_from_this());
    auto work = [self, job, completion, monitor] {
        if (const KLVArchiveNodeRef tree = std::exchange(job->m_unindexedTree, {}))
            job->m_indexing.emplace([index = &*job->m_nodesBefore, tree] { index->insertTree(*tree); });
        // The folder of the real archive too, where a rewrite through a link goes.
        if (self->paths && !self->paths->isEmpty()) {
            TemporaryNames::sweep(QFileInfo(self->paths->constFirst()).absolutePath());
            TemporaryNames::sweep(QFileInfo(realFilePath(self->paths->constFirst())).absolutePath());
        }
        const bool success = job->run(monitor);
        // The tree of the new archive, built aside. A job cancelled before
        // the swap changed nothing; once swapped, a cancel comes too late.
        std::shared_ptr<KLVArchiveContents> contents;
        if (job->m_placed) {
            contents = job->contentsAfterRemoval();
            if (!contents) {
                job->m_stored.reset();
                contents = self->relist();
            }
        }
        self->endJob(monitor, completion, success, KLVJob::EndOrder::completionThenFinish, contents, job->m_placed);
    };
    archive.queueJob(monitor, completion, KLVJob::EndOrder::completionThenFinish, std::move(work));
}

bool LibraryRewrite::run(const KLVProgressMonitorRef &monitor)
{
    CArchive *record = m_archive.carchive;
    if (!record || !m_archive.paths || m_archive.paths->isEmpty())
        return false;
    const QString archivePath = realFilePath(m_archive.paths->constFirst());
    if (!QFileInfo::exists(archivePath)) {
        m_archive.noteFailure(tr("The archive is no longer at %1: it was moved or deleted.").arg(archivePath));
        return false;
    }
    // The file this rewrite reads, which it replaces only while it stays so.
    m_archiveRead = fileStateOf(archivePath);
    if (record->_format == ARCHIVE_FORMAT_ZIP)
        m_stored = readZipStoredMembers(archivePath);
    awaitIndex();
    if (m_stored)
        return runRaw(*m_stored, monitor);
    return runWhole(monitor);
}

bool LibraryRewrite::runWhole(const KLVProgressMonitorRef &monitor)
{
    CArchive *record = m_archive.carchive;
    const QString archivePath = realFilePath(m_archive.paths->constFirst());
    // As the listing the job works from found them.
    const std::optional<std::vector<int>> &filters = record->_inputFilters;
    const std::optional<std::string> zipEncryption = record->_format == ARCHIVE_FORMAT_ZIP
        ? carchive_zip_encryption(LocalNames::encode(archivePath).constData())
        : std::string();
    // Written back only as it was: with its filter, its encryption method and
    // the password that opened it. The listing found it so: a file that reads
    // otherwise now is another one.
    if (!filters || !KLVArchiveDefault::writableFilters(*filters) || !zipEncryption
        || (record->encrypted != 0 && (!record->_password || zipEncryption->empty()))) {
        m_archive.noteFailure(
            tr("The archive on disk is no longer the one that was opened: it was replaced or damaged."));
        return false;
    }
    // The entries' comments are taken from the listing's records, which a
    // listing that went straight into the tree did not keep.
    if (record->_listingStreamed) {
        record->entries.clear();
        if (ReaderProcess::run(ReaderProtocol::Pass::list, *record) != 0) {
            m_archive.noteRecordFailure();
            return false;
        }
    }
    const QString temporary = rewriteTemporary(archivePath);
    CArchive *writer = carchive_new_writer(LocalNames::encode(temporary).constData(), record->_mode);
    writer->_filters = *filters;
    writer->_zipEncryption = *zipEncryption;
    bool success = carchive_copy_begin_whole(writer, record->_format, record->encrypted,
                                             record->_password ? record->_password->c_str() : nullptr)
        == 0;
    ReaderCopy state(m_archive.owner(), monitor);
    if (success)
        success = copyThroughReader(writer, state, monitor);
    if (success && !state.canceled && m_additions) {
        success = m_additions(writer, state.done, m_total, state.progress, monitor);
        if (!success)
            m_archive.noteFailure(LibraryFailures::text(*writer));
    }
    return finishWhole(writer, temporary, success, state.canceled || KLVJob::isCanceled(monitor), monitor);
}

bool LibraryRewrite::copyThroughReader(CArchive *writer, ReaderCopy &state, const KLVProgressMonitorRef &monitor)
{
    CArchive *record = m_archive.carchive;
    // A reader reads the old archive and hands over every header with its
    // data, but the data of the entries the job drops.
    ReaderProcess::Copy copy;
    for (const CArchiveEntry &entry : record->entries) {
        const bool isFolder = carchive_is_dir(entry.mode);
        // The data of a name held in both forms is read: its header does not
        // tell which of the two names it is.
        if (m_archive.heldInBothForms(QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())))
            || m_keeps(m_archive.decodeName(entry.pathname, isFolder, entry.nameMarkedUtf8)))
            continue;
        ReaderProtocol::PlanItem dropped;
        dropped.rawName = entry.pathname;
        dropped.folder = isFolder;
        copy.dropped.push_back(std::move(dropped));
    }
    if (!m_archive.m_namesInBothForms.isEmpty())
        state.formPlaces = m_archive.placesOfNamesStoredTwice();
    copy.header = [&](const ReaderProtocol::CopiedHeader &copied) { return takeHeader(writer, state, copied); };
    copy.data = [&](std::string_view block) {
        // The data of an entry dropped that the listing did not name.
        if (!state.copying)
            return true;
        if (carchive_copy_data(writer, block.data(), block.size()) != 0) {
            m_archive.noteFailure(LibraryFailures::text(*writer));
            state.stoppedHere = true;
            return false;
        }
        state.done += qint64(block.size());
        state.progress.counts(state.done, m_total, state.title);
        return true;
    };
    copy.canceled = [&] {
        state.canceled = KLVJob::isCanceled(monitor);
        return state.canceled;
    };
    // A cancel ends the reader at once, and the job without a failure.
    if (ReaderProcess::copy(*record, copy) == 0 || state.canceled)
        return true;
    // The reader failed or the archive is damaged: the rest would be lost.
    if (!state.stoppedHere)
        m_archive.noteFailure(LibraryFailures::text(*record));
    return false;
}

bool LibraryRewrite::takeHeader(CArchive *writer, ReaderCopy &state, const ReaderProtocol::CopiedHeader &copied)
{
    const CArchive *record = m_archive.carchive;
    const size_t index = state.header++;
    const CArchiveHeader &read = copied.header;
    const bool isFolder = carchive_is_dir(read.mode);
    bool marked = false;
    if (const std::optional<uint32_t> place = m_archive.placeAmongName(state.entriesMet, read.pathname, isFolder)) {
        const std::vector<uint32_t> markedPlaces
            = state.formPlaces.value(KLVArchiveDefault::formKey(read.pathname, isFolder, true));
        marked = std::find(markedPlaces.cbegin(), markedPlaces.cend(), *place) != markedPlaces.cend();
    }
    const QString name = m_archive.decodeName(read.pathname, isFolder, marked);
    state.copying = m_keeps(name);
    if (!state.copying)
        return true;
    if (copied.refusal != CArchiveRefusal::none) {
        carchive_note_error(writer, read.pathname.c_str());
        writer->_errno = 0;
        writer->_refusal = copied.refusal;
        writer->_refusalDetail = copied.refusalDetail;
    }
    if (copied.refusal != CArchiveRefusal::none || carchive_copy_header_begin(writer, read) != 0) {
        m_archive.noteFailure(LibraryFailures::text(*writer));
        state.stoppedHere = true;
        return false;
    }
    if (index < record->entries.size() && record->entries[index].pathname == read.pathname)
        writer->entries.back().comment = record->entries[index].comment;
    state.title = tr("Updating: %1").arg(name);
    return true;
}

bool LibraryRewrite::finishWhole(CArchive *writer, const QString &temporary, bool success, bool canceled,
                                 const KLVProgressMonitorRef &monitor)
{
    CArchive *record = m_archive.carchive;
    const QString archivePath = realFilePath(m_archive.paths->constFirst());
    if (success && !canceled) {
        success = carchive_write_end(writer) == 0;
        if (!success)
            m_archive.noteFailure(LibraryFailures::text(*writer));
    }
    canceled = canceled || KLVJob::isCanceled(monitor);
    // The library writes no comments: the archive's and the entries' are put back.
    writer->comment = record->comment;
    if (success && !canceled && record->_format == ARCHIVE_FORMAT_ZIP) {
        success = keepZipComments(temporary, *writer);
        if (!success)
            m_archive.noteFailure(LibraryFailures::writeText(errno));
    }
    bool result = false;
    if (!swapIn(temporary, success, canceled, monitor, result)) {
        carchive_write_abort(writer);
        carchive_free(&writer);
        return result;
    }
    m_placed = true;
    writer->_outputs.clear();
    carchive_set_filenames(writer, {LocalNames::encode(archivePath).toStdString()});
    carchive_free(&m_archive.carchive);
    m_archive.carchive = writer;
    if (m_afterSwap)
        m_afterSwap(writer);
    return true;
}

bool LibraryRewrite::swapIn(const QString &temporary, bool success, bool canceled, const KLVProgressMonitorRef &monitor,
                            bool &result)
{
    const QString archivePath = realFilePath(m_archive.paths->constFirst());
    const auto place = [&] {
        if (const QString changed = keepBothIfChanged(archivePath, m_archiveRead, temporary); !changed.isEmpty()) {
            m_archive.noteFailure(changed);
            return false;
        }
        SwapUnlessCanceled swap(monitor);
        if (replaceFile(archivePath, temporary, true, swap))
            return true;
        const int error = errno;
        if (!KLVJob::isCanceled(monitor))
            m_archive.noteFailure(LibraryFailures::writeText(error));
        return false;
    };
    if (success && !canceled && place())
        return true;
    // A cancel is no failure: nothing changed.
    result = success && (canceled || KLVJob::isCanceled(monitor));
    return false;
}

bool LibraryRewrite::runRaw(const ZipStoredMembers &stored, const KLVProgressMonitorRef &monitor)
{
    CArchive *record = m_archive.carchive;
    const QString archivePath = realFilePath(m_archive.paths->constFirst());
    QFile source(archivePath);
    const QString temporary = rewriteTemporary(archivePath);
    ZipRawWriter output(stored.offsetShift);
    if (!source.open(QIODevice::ReadOnly)) {
        m_archive.noteFailure(tr("The archive cannot be read: %1").arg(source.errorString()));
        return false;
    }
    if (!output.open(temporary, record->_mode)) {
        m_archive.noteFailure(LibraryFailures::writeText(errno));
        return false;
    }
    bool success = output.copyFront(source.handle(), stored.front);
    bool canceled = false;
    qint64 done = 0;
    KLVJob::ProgressReporter progress(m_archive.owner(), monitor);
    const std::span<const ZipStoredMember> members(stored.members);
    // The tree after a removal is derived from the kept entries where the
    // last listing read them in the directory's order, names decoded the
    // same way whatever else the archive holds (a listing from the
    // directory), and whether the archive can be written does not change.
    m_keptKnown = m_nodesBefore && !m_additions && record->_listingStreamed && !m_archive.m_dataMode
        && stored.encryption.has_value();
    // Every member is judged before any is copied, so that the tree can be
    // derived while the copy runs.
    std::vector<char> keeps(members.size());
    judgeAll(members, keeps);
    std::optional<SideTask> deriving;
    if (m_keptKnown)
        deriving.emplace([this] { m_derived = deriveTree(); });
    size_t keptFrom = 0;
    for (size_t n = 0; n < members.size() && success && !canceled; ++n) {
        if (keeps[n])
            continue;
        success = copyKept(source.handle(), output, members.subspan(keptFrom, n - keptFrom), done, progress, canceled,
                           monitor);
        keptFrom = n + 1;
    }
    if (success && !canceled)
        success = copyKept(source.handle(), output, members.subspan(keptFrom), done, progress, canceled, monitor);
    if (!success)
        m_archive.noteFailure(LibraryFailures::writeText(errno));
    if (success && !canceled && m_additions)
        success = addRawMembers(stored.encryption, output, done, progress, monitor);
    canceled = canceled || KLVJob::isCanceled(monitor);
    const bool finished = finishRaw(output, stored, temporary, success, canceled, monitor);
    if (!m_placed)
        return finished;
    // The new archive is in place, so the job is done: a tree that could not
    // be derived for want of memory is listed anew instead.
    try {
        if (deriving)
            deriving->join();
    } catch (const std::bad_alloc &) {
        m_derived.reset();
    }
    return true;
}

void LibraryRewrite::judgeAll(std::span<const ZipStoredMember> members, std::vector<char> &keeps)
{
    if (m_keptKnown)
        m_kept.reserve(members.size());
    // The second half of many is judged beside the first.
    const size_t half = members.size() >= judgedInHalves ? members.size() / 2 : members.size();
    std::vector<KeptEntry> keptLater;
    bool laterKnown = m_keptKnown;
    {
        std::optional<SideTask> judgingLater;
        if (half < members.size())
            judgingLater.emplace(
                [&] { laterKnown = judgeMembers(members.subspan(half), &keeps[half], keptLater, laterKnown); });
        m_keptKnown = judgeMembers(members.first(half), keeps.data(), m_kept, m_keptKnown);
        if (judgingLater)
            judgingLater->join();
    }
    m_keptKnown = m_keptKnown && laterKnown;
    if (m_keptKnown)
        m_kept.insert(m_kept.end(), keptLater.cbegin(), keptLater.cend());
}

bool LibraryRewrite::judgeMembers(std::span<const ZipStoredMember> members, char *keeps, std::vector<KeptEntry> &kept,
                                  bool keptKnown) const
{
    if (keptKnown)
        kept.reserve(members.size());
    for (size_t n = 0; n < members.size(); ++n) {
        const ZipStoredMember &member = members[n];
        const QByteArrayView rawName = member.rawName();
        const bool isFolder = member.isFolder();
        const QString name = m_archive.decodeName(rawName, isFolder, member.nameMarkedUtf8());
        keeps[n] = m_keeps(name);
        if (!keeps[n] || !keptKnown)
            continue;
        // A folder stored without a "/" may be listed as a file. An entry the
        // listing placed nowhere, or as a node of the other kind (which
        // stands for more than this entry), leaves the tree to a new listing.
        const KLVArchiveNodeRef listed
            = isFolder && !rawName.endsWith('/') ? KLVArchiveNodeRef() : m_nodesBefore->find(name);
        keptKnown = listed && listed->isFolder() == isFolder;
        // nodesBefore keeps the node for the job.
        if (keptKnown)
            kept.push_back({listed.data(), isFolder, member.hasComment()});
    }
    return keptKnown;
}

bool LibraryRewrite::copyKept(int source, ZipRawWriter &output, std::span<const ZipStoredMember> kept, qint64 &done,
                              KLVJob::ProgressReporter &progress, bool &canceled,
                              const KLVProgressMonitorRef &monitor) const
{
    // Members kept one after another are copied together: small ones cost
    // one copy per stretch, not one each.
    if (kept.empty())
        return true;
    if (KLVJob::isCanceled(monitor)) {
        canceled = true;
        return true;
    }
    // Progress counts what the members hold, as a copy that inflates them would.
    const auto length = [](const ZipStoredMember &member) { return member.end - member.begin; };
    auto current = kept.begin();
    qint64 copied = 0;
    qint64 currentAt = 0; // the bytes copied before the current member
    qint64 finished = done; // with what the members before the current one hold
    const bool copiedAll = output.copyMembers(source, kept, [&](qint64 step) {
        copied += step;
        for (; copied > currentAt + length(*current) && current + 1 != kept.end(); ++current) {
            finished += qint64(current->size);
            currentAt += length(*current);
        }
        const double share = std::min(1.0, double(copied - currentAt) / double(length(*current)));
        done = finished + qint64(double(current->size) * share);
        const QString name = m_archive.decodeName(current->rawName(), current->isFolder(), current->nameMarkedUtf8());
        progress.counts(done, m_total, tr("Updating: %1").arg(name));
        canceled = KLVJob::isCanceled(monitor);
        return !canceled;
    });
    return copiedAll || canceled;
}

bool LibraryRewrite::addRawMembers(const std::optional<std::string> &zipEncryption, ZipRawWriter &output, qint64 &done,
                                   KLVJob::ProgressReporter &progress, const KLVProgressMonitorRef &monitor)
{
    // New members are compressed (and encrypted) as a full rewrite adds
    // them, into an archive of their own, and copied from there.
    const CArchive *record = m_archive.carchive;
    const QString archivePath = realFilePath(m_archive.paths->constFirst());
    if (!zipEncryption || (record->encrypted != 0 && (!record->_password || zipEncryption->empty())))
        return false;
    const QString sidePath = TemporaryNames::freePathBeside(archivePath);
    const auto removeSide = qScopeGuard([&] { QFile::remove(sidePath); });
    CArchive *side = carchive_new_writer(LocalNames::encode(sidePath).constData(), 0600);
    const auto freeSide = qScopeGuard([&] { carchive_free(&side); });
    side->_zipEncryption = *zipEncryption;
    if (carchive_copy_begin_whole(side, record->_format, record->encrypted,
                                  record->_password ? record->_password->c_str() : nullptr)
            != 0
        || !m_additions(side, done, m_total, progress, monitor)) {
        m_archive.noteFailure(LibraryFailures::text(*side));
        return false;
    }
    // Cancelled: the caller sees it and discards the new archive.
    if (KLVJob::isCanceled(monitor))
        return true;
    if (carchive_write_end(side) != 0) {
        m_archive.noteFailure(LibraryFailures::text(*side));
        return false;
    }
    m_added = readZipStoredMembers(sidePath);
    QFile sideFile(sidePath);
    if (!m_added || !sideFile.open(QIODevice::ReadOnly)) {
        m_archive.noteFailure(LibraryFailures::writeText(errno));
        return false;
    }
    const bool copied = output.copyMembers(sideFile.handle(), m_added->members,
                                           [&monitor](qint64) { return !KLVJob::isCanceled(monitor); });
    if (!copied && !KLVJob::isCanceled(monitor))
        m_archive.noteFailure(LibraryFailures::writeText(errno));
    return copied || KLVJob::isCanceled(monitor);
}

bool LibraryRewrite::finishRaw(ZipRawWriter &output, const ZipStoredMembers &stored, const QString &temporary,
                               bool success, bool canceled, const KLVProgressMonitorRef &monitor)
{
    const QString archivePath = realFilePath(m_archive.paths->constFirst());
    if (success && !canceled) {
        success = output.finish(stored.comment);
        if (!success)
            m_archive.noteFailure(LibraryFailures::writeText(errno));
    }
    bool result = false;
    if (!swapIn(temporary, success, canceled, monitor, result)) {
        output.discard();
        QFile::remove(temporary);
        return result;
    }
    m_placed = true;
    // The record reads the new file from now on.
    carchive_set_filenames(m_archive.carchive, {LocalNames::encode(archivePath).toStdString()});
    if (m_afterSwap)
        m_afterSwap(m_archive.carchive);
    return true;
}

std::shared_ptr<KLVArchiveContents> LibraryRewrite::deriveTree() const
{
    auto contents = std::make_shared<KLVArchiveContents>();
    bool anyEncrypted = false;
    const auto placeKept = [&] {
        for (const KeptEntry &entry : m_kept) {
            // Placed as the listing placed it; entries of one path share their
            // node in both trees.
            const KLVArchiveNode &listed = *entry.listed;
            const KLVArchiveNodeRef node = contents->nodeForPath(*listed.path(), entry.isFolder);
            node->takeEntryFields(listed);
            // Asked only of nodes that had a comment when listed: a window may
            // be giving the others their display caches meanwhile.
            if (entry.hasComment)
                node->setComment(listed.comment());
            ++(entry.isFolder ? contents->folderCount : contents->fileCount);
            anyEncrypted = anyEncrypted || listed.encrypted() != KLVArchive::EncryptMode::unencrypt;
        }
    };
    // Files are placed as a listing places them, without the path index;
    // where two kept entries may share a path they are placed again with it.
    contents->placeFilesUnindexed();
    contents->expectEntries(qsizetype(m_kept.size()));
    placeKept();
    if (!contents->endUnindexedPlacement()) {
        contents->dropTree();
        contents->fileCount = 0;
        contents->folderCount = 0;
        anyEncrypted = false;
        placeKept();
    }
    // A lone file may be a compressed stream, named after the archive:
    // listing it is cheap.
    if (contents->fileCount == 1 && contents->folderCount == 0)
        return nullptr;
    contents->comment = m_commentBefore;
    contents->encrypted = anyEncrypted ? KLVArchive::EncryptMode::data : KLVArchive::EncryptMode::unencrypt;
    m_archive.finishTree(*contents);
    return contents;
}

std::shared_ptr<KLVArchiveContents> LibraryRewrite::contentsAfterRemoval()
{
    if (!m_keptKnown || !m_derived)
        return nullptr;
    const std::shared_ptr<KLVArchiveContents> contents = std::move(m_derived);
    contents->formatCode = m_archive.carchive->_format;
    contents->packedSize = m_archive.carchive->packedSize;
    contents->writable = m_archive.computeWritable();
    contents->summary();
    return contents;
}
