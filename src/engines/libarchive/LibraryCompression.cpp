/*
 * Writes a new archive from files on disk through the bridge writer. queue sets the writer's level
 * and begins it before the job is queued; run sums the sizes of regular files for progress,
 * checking for a cancel after each item, then writeItems feeds each file to the writer chunk by
 * chunk under its name below the items' common parent folder. Each failure goes through fail,
 * which keeps the writer's error as the reason, aborts the writer and ends the job unsuccessfully.
 */
#include "LibraryCompression.h"

#include "CArchive.h"
#include "FileWrites.h"
#include "JunkFiles.h"
#include "KLVArchiveDefault.h"
#include "LibraryFailures.h"
#include "LocalNames.h"
#include "OperationPaths.h"
#include "PathHelpers.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Deflate levels for the compression levels; "none" stores.
int zipLevel(KLVArchive::CompressLevel level)
{
    // Maps each level to a deflate level from 0 to 9; for example normal gives 6.
    switch (level) {
    case KLVArchive::CompressLevel::none:
        return 0;
    case KLVArchive::CompressLevel::lowest:
        return 1;
    case KLVArchive::CompressLevel::low:
        return 3;
    case KLVArchive::CompressLevel::normal:
        return 6;
    case KLVArchive::CompressLevel::high:
        return 8;
    case KLVArchive::CompressLevel::highest:
        return 9;
    }
    // Reached only for a value outside the enum; -1 is also what non-ZIP formats get below.
    return -1;
}

// The size of a regular file (not a link to one); 0 for anything else.
qint64 regularFileSize(const QString &path)
{
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link to a large file adds 0 to the total.
    return ::lstat(LocalNames::encode(path).constData(), &info) == 0 && S_ISREG(info.st_mode) ? qint64(info.st_size)
                                                                                              : 0;
}

} // namespace

QString LibraryCompression::entryName(const QString &path, const QString &base, const QString &prefix)
{
    // For example "/a/b/c.txt" with base "/a/" gives "b/c.txt", and with prefix "x/" gives
    // "x/b/c.txt"; a path not under the base keeps only its file name.
    const QString relative = path.startsWith(base) ? path.mid(base.size()) : QFileInfo(path).fileName();
    return prefix + relative;
}

void LibraryCompression::queue(KLVArchiveDefault &archive, const KLVArchive::CompressOptions &options,
                               const KLVCompletion &completion, const KLVProgressMonitorRef &monitor)
{
    // The job holds the archive through this pointer until it has run.
    auto self = std::static_pointer_cast<KLVArchiveDefault>(archive.shared_from_this());
    const QByteArray password = options.password.value_or(QString()).toUtf8();
    // A writer that failed to open makes the first file fail.
    if (CArchive *writer = archive.carchive; writer && !writer->_w) {
        writer->_level = options.format == KLVArchive::Format::zip ? zipLevel(options.level) : -1;
        // An empty password passes no key to the writer; the level must be set before this call.
        carchive_copy_begin(writer, int(options.format), int(options.encrypt),
                            password.isEmpty() ? nullptr : password.constData(), options.volumeSize);
    }
    // The job shows "Preparing..." at once, before it reaches the front of the queue.
    KLVJob::report(archive.owner(), monitor, tr("Preparing..."), QString(), 0);
    auto work = [self, options, completion, monitor] {
        LibraryCompression job(self, completion, monitor);
        job.run(options);
    };
    archive.queueJob(monitor, completion, KLVJob::EndOrder::completionThenFinish, std::move(work));
}

LibraryCompression::LibraryCompression(std::shared_ptr<KLVArchiveDefault> archive, const KLVCompletion &completion,
                                       KLVProgressMonitorRef monitor)
    : m_archive(std::move(archive))
    , m_writer(m_archive->carchive)
    , m_completion(completion)
    , m_monitor(std::move(monitor))
{
}

void LibraryCompression::fail()
{
    if (m_writer) {
        // The reason is kept only when the writer recorded an error; fail aborts the writer either
        // way.
        if (!m_writer->_error.empty())
            m_archive->noteFailure(LibraryFailures::text(*m_writer));
        carchive_write_abort(m_writer);
    }
    m_archive->endJob(m_monitor, m_completion, false, KLVJob::EndOrder::completionThenFinish);
}

void LibraryCompression::run(const KLVArchive::CompressOptions &options)
{
    KLVArchive::prepareOutputFolder(QFileInfo(m_archive->paths->constFirst()).absolutePath());
    const QStringList items = m_archive->listSources(options);
    // A cancel while sources are listed ends the job here, with its outputs deleted.
    if (m_archive->finishWriting(m_completion, m_monitor))
        return;
    qint64 total = 0;
    for (const QString &item : items) {
        // Only file data is counted: that is what the progress counts.
        total += regularFileSize(item);
        if (m_archive->finishWriting(m_completion, m_monitor))
            return;
    }
    // Checked after the size pass, so a cancel during that pass still ends the job successfully.
    if (!m_writer || !m_writer->_w)
        return fail();
    // An archive of nothing is no result: every file may have been left out as junk.
    if (items.isEmpty()) {
        m_archive->noteFailure(tr("There are no files to compress."));
        return fail();
    }
    // False means the job has already ended through fail.
    if (!writeItems(items, total))
        return;
    // A cancel during writing aborts the writer and still ends the job with success.
    if (KLVJob::isCanceled(m_monitor)) {
        carchive_write_abort(m_writer);
    } else if (carchive_write_end(m_writer) != 0) {
        return fail();
    }
    m_archive->endJob(m_monitor, m_completion, true, KLVJob::EndOrder::completionThenFinish);
}

bool LibraryCompression::writeItems(const QStringList &items, qint64 total)
{
    const QString base = KLVUtils::commonParentPath(items);
    const QString title = m_archive->paths->constFirst();
    KLVJob::ProgressReporter progress(m_archive->owner(), m_monitor);
    qint64 written = 0;
    m_writer->entries.reserve(m_writer->entries.size() + size_t(items.size()));
    for (const QString &item : items) {
        // The writer marks a folder's name itself, from the same look at it
        // that makes its header.
        const QString name = entryName(item, base);
        // A null result means the writer could not take the file.
        CArchiveAddFile *file = carchive_write_add_file_begin(m_writer, LocalNames::encode(item).constData(),
                                                              LocalNames::encode(name).constData());
        if (!file) {
            fail();
            return false;
        }
        // Each progress call writes one chunk and returns its byte count: 0 ends the file, a
        // negative count is a failure.
        for (;;) {
            if (KLVJob::isCanceled(m_monitor))
                break;
            const int64_t read = carchive_write_add_file_progress(file);
            if (read < 0) {
                carchive_add_file_free(&file);
                fail();
                return false;
            }
            if (read == 0)
                break;
            // The count runs across all files, so the progress reaches the total of the regular
            // files' sizes.
            written += read;
            progress.counts(written, total, title, name);
        }
        // The interrupted file is freed without being ended, and no further item is started.
        if (KLVJob::isCanceled(m_monitor)) {
            carchive_add_file_free(&file);
            break;
        }
        carchive_write_add_file_end(file);
    }
    // Also true after a cancel; run checks the cancel itself.
    return true;
}
