/*
 * Lists and extracts archives through the CArchive bridge to libarchive. The constructor creates
 * the record and detects the archive's format, encryption and comment. load turns the record's
 * entries into the node tree. Both extraction methods queue one reading pass on taskQueue. A pass
 * runs carchive_read_begin, then header after header, then carchive_read_end, and each wanted
 * entry is placed under a root and streamed through copyEntryData. The record is shared by all of
 * these, and folder dates are set only once the files inside them have been written.
 */
#include "KLVArchiveDefault.h"

#include "DesktopActions.h"
#include "EncodingDetection.h"
#include "EntryPaths.h"
#include "JunkFiles.h"
#include "KLVConf.h"
#include "OperationPaths.h"
#include "carchive/CArchive.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::optional<QString> decoded(const std::string &bytes, const std::optional<KLVEncoding> &encoding)
{
    return KLVUtils::detectEncoding(QByteArrayView(bytes.data(), qsizetype(bytes.size())), encoding);
}

std::optional<QDateTime> dateFromSeconds(time_t seconds)
{
    // A zero or negative time means no date, so an entry stored with time 0 shows no date rather
    // than the epoch.
    return seconds > 0 ? std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)) : std::nullopt;
}

// Folders get their dates after everything inside them is written. Only the
// modification time can be set on Linux.
void setFolderDates(const QString &path, const KLVArchiveNode::FileAttributes &dates)
{
    if (!dates.modificationDate)
        return;
    // times[0] is the access time, which UTIME_OMIT leaves as it is. times[1] splits milliseconds
    // into seconds and nanoseconds, so 1500 ms becomes {1, 500000000}.
    const qint64 milliseconds = dates.modificationDate->toMSecsSinceEpoch();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {milliseconds / 1000, (milliseconds % 1000) * 1000000}};
    // Never through a link: an entry may have planted one where a folder was expected.
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// The folder every output path lies in: the root that no output may leave.
QString placementRoot(const QHash<QString, QString> &outputPaths)
{
    // The trailing slash is dropped except when the root is "/" alone, so "/home/a/" becomes
    // "/home/a" and "/" stays "/".
    QString root = KLVUtils::commonParentPath(outputPaths.values());
    if (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    return root;
}

} // namespace

KLVArchiveDefault::KLVArchiveDefault(const QStringList &paths)
    : KLVArchive(paths)
{
    // carchive_new expects the volume paths joined by newlines, in the local file-name encoding.
    carchive = carchive_new(QFile::encodeName(paths.join(u'\n')).constData());
    // If detection fails, the record stays allocated, but encryption and comment keep their
    // defaults.
    if (carchive_detect(carchive) != 0)
        return;
    // An unknown raw encryption value counts as unencrypted.
    encrypted = encryptModeFromRaw(carchive->encrypted).value_or(EncryptMode::unencrypt);
    if (carchive->comment)
        comment = decoded(*carchive->comment, std::nullopt);
}

KLVArchiveDefault::~KLVArchiveDefault()
{
    carchive_free(&carchive);
}

qint64 KLVArchiveDefault::format() const
{
    // Without a record this reports Format::empty instead of reading a null pointer.
    return carchive ? carchive->_format : qint64(Format::empty);
}

bool KLVArchiveDefault::needsPassword() const
{
    // True only for an encrypted archive whose last password attempt did not validate.
    return encrypted != EncryptMode::unencrypt && passwordIncorrect;
}

void KLVArchiveDefault::setPassword(const QString &password)
{
    // An empty password or a missing record counts as wrong without touching the record.
    if (password.isEmpty() || !carchive) {
        passwordIncorrect = true;
        return;
    }
    // The UTF-8 form is tried first, and a validation result other than 0 marks it wrong.
    carchive_set_password(carchive, password.toUtf8().constData());
    passwordIncorrect = carchive_validate_password(carchive) != 0;
    if (passwordIncorrect) {
        // Archives made on Chinese systems often carry GB 18030 passwords.
        QStringEncoder toGb18030("GB18030");
        const QByteArray gb18030 = toGb18030.encode(password);
        // When GB 18030 cannot represent the password, null is passed and the attempt still counts
        // as wrong.
        carchive_set_password(carchive, toGb18030.hasError() ? nullptr : gb18030.constData());
        passwordIncorrect = toGb18030.hasError() || carchive_validate_password(carchive) != 0;
    }
    if (!passwordIncorrect)
        KLVConf::rememberPassword(password);
}

QString KLVArchiveDefault::decodeName(const std::string &rawPath, bool isFolder) const
{
    // In data mode, the archive's single entry "data" is shown under the archive's display name.
    if (isDataMode)
        return displayName();
    // Decoded with the archive's chosen encoding (unlike makeNode, which detects one), then
    // normalized as a folder or file path.
    const QString name = decoded(rawPath, _encoding).value_or(QStringLiteral("???"));
    return EntryPaths::normalized(name, isFolder);
}

KLVArchiveNodeRef KLVArchiveDefault::makeNode(const CArchiveEntry &entry)
{
    const QString name = decoded(entry.pathname, std::nullopt).value_or(QStringLiteral("???"));
    // nodeForPath finds or creates the node for the decoded name. The link type is set afterwards,
    // overriding what the mode alone gave.
    KLVArchiveNodeRef node = nodeForPath(name, carchive_is_dir(entry.mode));
    if (carchive_is_link(entry.mode))
        node->setType(KLVArchiveNode::NodeType::link);
    // The stored bytes are kept next to the decoded name, so the entry can still be named exactly
    // as the archive stores it.
    node->setRawPathName(QByteArray(entry.pathname.data(), qsizetype(entry.pathname.size())));
    node->setSize(entry.size);
    node->setPackedSize(entry.packedSize);
    node->setEncrypted(encryptModeFromRaw(entry.encrypted).value_or(EncryptMode::unencrypt));
    node->setCreateDate(dateFromSeconds(entry.createTime));
    node->setModifyDate(dateFromSeconds(entry.modifyTime));
    node->setComment(entry.comment ? decoded(*entry.comment, std::nullopt) : std::nullopt);
    return node;
}

bool KLVArchiveDefault::load()
{
    // Everything from an earlier load is cleared, so a reload neither duplicates nodes nor adds to
    // old counts.
    nodeCache.clear();
    root->children().clear();
    folderCount = 0;
    fileCount = 0;
    overlappedNameLength = 0;
    if (!carchive)
        return false;

    // The listing detection made is used once; a later load reads again.
    int status = 0;
    // If detection already read every header, its entries are reused and status stays 0. Otherwise
    // the entries and counts are emptied before listing again.
    if (!carchive->_listingComplete) {
        carchive->entries.clear();
        carchive->fileCount = 0;
        carchive->folderCount = 0;
        status = carchive_list(carchive);
    }
    carchive->_listingComplete = false;
    encrypted = encryptModeFromRaw(carchive->encrypted).value_or(EncryptMode::unencrypt);
    for (const CArchiveEntry &entry : carchive->entries) {
        makeNode(entry);
        if (entry.encrypted && encrypted == EncryptMode::unencrypt)
            encrypted = EncryptMode::data; // a listing can find encryption the first look missed
    }
    packedSize = carchive->packedSize;
    fileCount = carchive->fileCount;
    folderCount = carchive->folderCount;
    // Data mode means exactly one file, no folders, and a single top-level node named "data".
    isDataMode = fileCount == 1 && folderCount == 0 && root->children().size() == 1
                 && root->children().constFirst()->name() == QStringLiteral("data");
    // The tree is finished and summarized even when listing failed, so a partial listing can still
    // be shown.
    finishTree();
    summary();
    return status == 0;
}

bool KLVArchiveDefault::copyEntryData(const QString &title, qint64 &written, qint64 total,
                                      KLVJob::ProgressReporter &progress)
{
    // A non-negative result is the bytes of one block and is added to written, which runs across
    // all entries of the job. -1 means the entry is complete and whole. Any other negative value,
    // such as -2, is a failure.
    for (;;) {
        const int64_t result = carchive_read_entry_progress(carchive);
        if (result == -1)
            return true;
        if (result < 0)
            return false;
        written += result;
        progress.counts(written, total, title);
    }
}

std::optional<std::string>
KLVArchiveDefault::hardlinkOutput(const std::function<std::optional<QString>(const QString &)> &outputOf)
{
    // Empty both for an entry that is not a hard link and for one whose target has no output path.
    // The target's stored name is decoded as a file name before it is looked up.
    const std::optional<std::string> target = carchive_current_hardlink(carchive);
    if (!target)
        return std::nullopt;
    const std::optional<QString> output = outputOf(decodeName(*target, false));
    if (!output)
        return std::nullopt;
    return QFile::encodeName(*output).toStdString();
}

void KLVArchiveDefault::extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                                       const QHash<QString, QString> &outputPaths, bool reveal,
                                       KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    // The shared pointer keeps this object alive until the queued task has run.
    auto self = std::static_pointer_cast<KLVArchiveDefault>(shared_from_this());
    taskQueue->async([self, nodes, totalBytes, outputPaths, reveal, completion, monitor] {
        const QString root = placementRoot(outputPaths);
        // Maps an entry path to its output, placed under root. A path missing from outputPaths, or
        // one placeAbsolute refuses, gives nothing.
        const auto place = [&](const QString &entryPath) -> std::optional<QString> {
            const auto output = outputPaths.constFind(entryPath);
            if (output == outputPaths.cend())
                return std::nullopt;
            return EntryPaths::placeAbsolute(root, *output);
        };

        QHash<QString, KLVArchiveNodeRef> wanted;
        QList<KLVArchiveNodeRef> folders;
        bool success = true;
        // Folders are created before the pass and remembered for their dates. Files are keyed by
        // path so headers can be matched to them. A folder that cannot be placed fails the job,
        // but the others go on.
        for (const KLVArchiveNodeRef &node : nodes) {
            const QString path = node->path().value_or(QString());
            if (!node->isFolder()) {
                wanted.insert(path, node);
                continue;
            }
            if (const std::optional<QString> folder = place(path))
                QDir().mkpath(*folder);
            else
                success = false;
            folders.append(node);
        }

        CArchive *record = self->carchive;
        // Without a record, or when the pass cannot begin, nothing is read, but folder dates and
        // the job's end still follow.
        if (!record || carchive_read_begin(record) != 0) {
            success = false;
        } else {
            qint64 written = 0;
            KLVJob::ProgressReporter progress(self->owner(), monitor);
            int status = 0;
            // The pass stops as soon as every wanted file has been met, so the rest of the archive
            // is not read. A status of 1 marks the archive's end.
            while (!wanted.isEmpty() && (status = carchive_read_next_header(record)) == 0) {
                const CArchiveEntry entry = carchive_current_entry(record);
                const QString name = self->decodeName(entry.pathname, carchive_is_dir(entry.mode));
                if (const auto node = wanted.constFind(name); node != wanted.cend()) {
                    const std::optional<QString> output = place(name);
                    // A hard link's target goes through the same mapping, so a link to a file not
                    // selected has no output.
                    const std::optional<std::string> hardlink = self->hardlinkOutput(place);
                    const bool begun = output && carchive_read_entry_begin(record, QFile::encodeName(*output).constData(),
                                                                            hardlink)
                                                     == 0;
                    if (!begun) {
                        success = false; // refused or not writable; the others go on
                    } else if (!self->copyEntryData(name, written, totalBytes, progress)) {
                        success = false;
                        break;
                    }
                    // The file is removed even when it could not begin, so the loop can still end
                    // early.
                    wanted.remove(name);
                }
                // Cancellation is checked after every header, matched or not.
                if (KLVJob::isCanceled(monitor))
                    break;
            }
            // A header that cannot be read is a damaged archive, not its end.
            if (status < 0)
                success = false;
            carchive_read_end(record);
        }

        // Dates are applied only after all files are written, because writing into a folder
        // changes its modification time.
        for (const KLVArchiveNodeRef &folder : std::as_const(folders))
            setFolderDates(outputPaths.value(folder->path().value_or(QString())), folder->fileAttributes());

        // The job ends first. Reveal happens only on success, when asked for, and when not
        // canceled, and runs on the main thread.
        KLVJob::end(self->owner(), monitor, completion, success, KLVJob::EndOrder::finishThenCompletion);
        if (success && reveal && !KLVJob::isCanceled(monitor)) {
            const QString revealed = KLVUtils::commonParentPath(outputPaths.values());
            Dispatch::toMain(self->owner(), [revealed] { KLVUtils::revealExtracted(revealed); });
        }
    });
}

void KLVArchiveDefault::extractAll(const QString &destinationFolder, KLVCompletion completion,
                                   KLVProgressMonitorRef monitor)
{
    auto self = std::static_pointer_cast<KLVArchiveDefault>(shared_from_this());
    // The destination is resolved and the extraction folder chosen on the calling thread. A
    // failure in either ends the job as failed inside the task.
    const std::optional<QString> root = EntryPaths::prepareTarget(destinationFolder);
    const std::optional<QString> target = root ? extractFolder(*root) : std::nullopt;
    taskQueue->async([self, root, target, completion, monitor] {
        CArchive *record = self->carchive;
        if (!root || !target || !record || carchive_read_begin(record) != 0) {
            KLVJob::end(self->owner(), monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
            return;
        }
        // The tree's total size is clamped at 0 when it is negative.
        const qint64 total = std::max<qint64>(self->root->size(), 0);
        // Three settings choose the junk groups. Matching entries, folders included, are skipped
        // entirely.
        const QList<CleanOption> junk = ignoredGroups(KLVConf::settings_extract_ignore_tempfiles.value(),
                                                      KLVConf::settings_extract_ignore_git_svn_files.value(),
                                                      KLVConf::settings_extract_ignore_hide_files.value());
        // outputPath maps each name into the target, and placeAbsolute then keeps the result under
        // the resolved root.
        const auto place = [&](const QString &name) {
            return EntryPaths::placeAbsolute(*root, self->outputPath(name, *target, false));
        };

        // Keyed by placed folder path, so a folder listed twice keeps the later date. Only known
        // dates are kept.
        QHash<QString, KLVArchiveNode::FileAttributes> folderDates;
        bool success = true;
        qint64 written = 0;
        KLVJob::ProgressReporter progress(self->owner(), monitor);
        int status = 0;
        while ((status = carchive_read_next_header(record)) == 0) {
            const CArchiveEntry entry = carchive_current_entry(record);
            const QString name = self->decodeName(entry.pathname, carchive_is_dir(entry.mode));
            if (KLVUtils::isJunkFile(name, junk, true))
                continue;
            if (carchive_is_dir(entry.mode)) {
                if (const std::optional<QString> folder = place(name)) {
                    QDir().mkpath(*folder);
                    KLVArchiveNode::FileAttributes dates;
                    dates.modificationDate = dateFromSeconds(entry.modifyTime);
                    if (dates.modificationDate)
                        folderDates.insert(*folder, dates);
                } else {
                    success = false;
                }
            } else {
                const std::optional<QString> placed = place(name);
                const std::optional<std::string> hardlink = self->hardlinkOutput(place);
                const bool begun =
                    placed && carchive_read_entry_begin(record, QFile::encodeName(*placed).constData(), hardlink) == 0;
                if (!begun) {
                    success = false; // refused or not writable; the others go on
                } else if (!self->copyEntryData(name, written, total, progress)) {
                    success = false;
                    break;
                }
            }
            if (KLVJob::isCanceled(monitor))
                break;
        }
        // A header that cannot be read is a damaged archive, not its end.
        if (status < 0)
            success = false;
        // Dates are applied after every entry has been written and before the pass is closed.
        for (auto it = folderDates.cbegin(); it != folderDates.cend(); ++it)
            setFolderDates(it.key(), it.value());
        carchive_read_end(record);

        KLVJob::end(self->owner(), monitor, completion, success, KLVJob::EndOrder::finishThenCompletion);
        // On success, when not canceled, the target folder is revealed on the main thread.
        if (success && !KLVJob::isCanceled(monitor)) {
            const QString revealed = *target;
            Dispatch::toMain(self->owner(), [revealed] { KLVUtils::revealExtracted(revealed); });
        }
    });
}
