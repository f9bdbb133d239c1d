#include "KLVBatchCrypto.h"

#include "Dispatch.h"
#include "FileReplacement.h"
#include "JunkFiles.h"
#include "KLVArchive.h"
#include "KLVArchiveTypes.h"
#include "LocalNames.h"
#include "PathHelpers.h"
#include "ReaderProcess.h"
#include "SizesAndNames.h"
#include "TemporaryNames.h"
#include "CArchive.h"
#include "ZipDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int zipFormat = int(KLVArchiveFormat::zip);
constexpr int dataEncrypted = int(KLVArchiveEncryptMode::data);

// The given paths that exist, each one item (folders are not expanded), and
// the names of the hidden ones, which are left out.
struct Items
{
    QStringList taken;
    QStringList leftOut;
};

Items itemsOf(const QStringList &files)
{
    Items items;
    for (const QString &path : files) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        if (KLVUtils::isJunkFile(path, {KLVArchiveCleanOption::hidden}, false))
            items.leftOut << info.fileName();
        else
            items.taken << path;
    }
    return items;
}

bool isPlainFile(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(LocalNames::encode(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

quint64 totalSize(const QStringList &items)
{
    quint64 total = 0;
    for (const QString &item : items)
        total += KLVUtils::fileSize(item).value_or(0);
    return total;
}

// Whether the file is a ZIP whose first member is encrypted, as its central
// directory says: read by our own code, so that it may be asked on any thread
// of any file.
bool firstMemberEncrypted(const QString &path)
{
    const std::optional<ZipDirectory> directory = readZipDirectory(path);
    if (!directory || directory->entries.isEmpty())
        return false;
    const auto first = std::min_element(directory->entries.cbegin(), directory->entries.cend(),
                                        [](const ZipDirectoryEntry &one, const ZipDirectoryEntry &other) {
                                            return one.localHeaderAt < other.localHeaderAt;
                                        });
    return (first->flags & 1) != 0;
}

// An encrypted document: a ZIP whose first member is encrypted and whose only
// entry is a plain file. Anything else is not ours to unwrap. Lists the
// record in a reader.
bool isEncryptedDocument(CArchive *record)
{
    if (!firstMemberEncrypted(LocalNames::decode(QByteArray::fromStdString(record->filenames.front())))
        || ReaderProcess::run(ReaderProtocol::Pass::list, *record) != 0)
        return false;
    return record->entries.size() == 1 && carchive_is_reg(record->entries.front().mode);
}

// What checking a document's password found.
enum class PasswordCheck {
    accepted,
    refused,
    failed, // the reader failed: nothing is known of the password
};

PasswordCheck checkPassword(CArchive *record, const std::string &password)
{
    carchive_set_password(record, password.c_str());
    if (ReaderProcess::run(ReaderProtocol::Pass::validatePassword, *record) == 0)
        return PasswordCheck::accepted;
    return record->_errno == ECANCELED ? PasswordCheck::failed : PasswordCheck::refused;
}

// Extracts a document's only entry to the output (in a private folder) in a
// reader, telling the job the bytes written: whether it was written whole.
bool extractDocument(CArchive *record, const QString &output, const std::function<void(quint64 bytes)> &advance,
                     int &error)
{
    using ReaderProtocol::PlanItem;
    const QFileInfo placed(output);
    ReaderProcess::Extraction extraction;
    extraction.request.target = LocalNames::encode(placed.path()).toStdString();
    extraction.request.linksStayIn = extraction.request.target;
    PlanItem item;
    item.rawName = record->entries.front().pathname;
    item.action = PlanItem::Action::writeFile;
    item.once = true;
    item.output = LocalNames::encode(placed.fileName()).toStdString();
    extraction.plan.push_back(std::move(item));
    bool written = false;
    error = 0;
    extraction.entryDone = [&written, &error](const ReaderProtocol::EntryResult &result) {
        written = result.done;
        error = result.errorNumber;
    };
    extraction.placementFailed = [&written](uint32_t, const QString &) { written = false; };
    // The reader tells the bytes written a few times a second; the rest is
    // told once the entry is whole.
    quint64 told = 0;
    const auto tell = [&](quint64 bytes) {
        if (bytes > told)
            advance(bytes - told);
        told = std::max(told, bytes);
    };
    extraction.written = [&tell](uint64_t bytes, uint32_t) { tell(bytes); };
    bool answered = false;
    if (ReaderProcess::extract(*record, extraction, answered) != 0 || !written)
        return false;
    tell(quint64(std::max<int64_t>(record->entries.front().size, 0)));
    return true;
}

// A folder beside the file, readable by the owner only: the plaintext of a
// decryption and the document being written never sit where others can read
// them, and the finished file takes the original's place by one rename on the
// same file system. Removed with whatever is left in it; what jobs killed
// before left beside the file goes first.
TemporaryNames::Folder privateFolderBeside(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    KLVArchive::prepareOutputFolder(folder);
    return TemporaryNames::Folder(folder, u"crypto");
}

// What one job shares between its items.
struct Job
{
    Job(const Items &given, const QString &password, KLVProgressMonitorRef monitor,
        KLVBatchCrypto::ResultHandler handler, const KLVBatchCrypto::Environment &environment)
        : items(given.taken)
        , leftOut(given.leftOut)
        , password(password.toUtf8().toStdString())
        , monitor(std::move(monitor))
        , handler(std::move(handler))
        , context(environment.context ? environment.context : QCoreApplication::instance())
        , isWritable(environment.isWritable)
        , fileOperations(environment.fileOperations ? *environment.fileOperations : FileOperations::system())
        , total(totalSize(given.taken))
    {
        if (!isWritable) {
            isWritable = [](const QString &path) { return ::access(LocalNames::encode(path).constData(), W_OK) == 0; };
        }
    }

    // The job's one report, then the monitor's finish.
    void report(const std::optional<KLVBatchCrypto::Failure> &failure) const
    {
        Dispatch::toMain(context,
                         [handler = handler, monitor = monitor, result = KLVBatchCrypto::Result {failure, leftOut}] {
                             if (handler)
                                 handler(result);
                             if (monitor)
                                 monitor->finish();
                         });
    }

    // One progress step per block, titled with the document's name. Steps are
    // never delayed, so none can reach the monitor after the job's report;
    // while one waits for the main thread, later ones only change what it
    // will show.
    void advance(quint64 bytes, const QString &item)
    {
        {
            const QMutexLocker locker(&progress->mutex);
            progress->written += bytes;
            progress->title = item;
            if (!monitor || progress->pending)
                return;
            progress->pending = true;
        }
        Dispatch::toMain(context, [progress = progress, monitor = monitor, total = total] {
            QString title;
            quint64 written = 0;
            {
                const QMutexLocker locker(&progress->mutex);
                progress->pending = false;
                title = progress->title;
                written = progress->written;
            }
            monitor->updateCounts(qint64(written), qint64(total), lastComponent(u'/', title), QString());
        });
    }

    const QStringList items;
    const QStringList leftOut;
    const std::string password;
    const KLVProgressMonitorRef monitor;
    const KLVBatchCrypto::ResultHandler handler;
    const QPointer<const QObject> context;
    std::function<bool(const QString &)> isWritable;
    FileOperations &fileOperations;
    const quint64 total;

    struct Progress
    {
        QMutex mutex;
        quint64 written = 0;
        QString title;
        bool pending = false;
    };
    const std::shared_ptr<Progress> progress = std::make_shared<Progress>();
};

using Failure = KLVBatchCrypto::Failure;

// A failure from its message's source text, with the file's name for "%1".
Failure failure(const char *sourceText, const QString &name = {})
{
    QString message = KLVBatchCrypto::tr(sourceText);
    if (!name.isNull())
        message = message.arg(name);
    return {message, QString::fromUtf8(sourceText)};
}

Failure fileWriteFailed()
{
    return failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "File write failed!"));
}

bool isFullDisk(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// A write that failed, with the reason a person can act on: a full disk.
Failure writeFailure(int error)
{
    return isFullDisk(error) ? failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "There is not enough space on the disk."))
                             : fileWriteFailed();
}

Failure readonlyMessage(const QString &name)
{
    return failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "“%1” is readonly."), name);
}

// The document just written opens with the password and holds the file whole:
// one encrypted plain-file entry of the copied size whose data decrypts and
// passes its checksum.
bool verifyDocument(const QByteArray &path, const std::string &password, qint64 copied)
{
    CArchive *record = carchive_new(path.constData());
    const bool valid = isEncryptedDocument(record) && record->entries.front().size == copied
        && checkPassword(record, password) == PasswordCheck::accepted;
    carchive_free(&record);
    return valid;
}

// Turns one item into an encrypted document; the failure's message, if any.
std::optional<Failure> encryptItem(Job &job, const QString &item)
{
    const QString name = QFileInfo(item).fileName();
    if (!job.isWritable(item))
        return readonlyMessage(name);
    const TemporaryNames::Folder folder = privateFolderBeside(item);
    if (!folder.isValid())
        return fileWriteFailed();
    const QString output = folder.filePath(name);
    const QByteArray encodedOutput = LocalNames::encode(output);

    CArchive *writer = carchive_new_writer(encodedOutput.constData(), 0);
    bool written = carchive_copy_begin_whole(writer, zipFormat, dataEncrypted, job.password.c_str()) == 0;
    CArchiveAddFile *file = written ? carchive_write_add_file_begin(writer, LocalNames::encode(item).constData(),
                                                                    LocalNames::encode(name).constData())
                                    : nullptr;
    written = file != nullptr;
    qint64 copied = 0;
    while (written) {
        const int64_t block = carchive_write_add_file_progress(file);
        if (block < 0)
            written = false;
        if (block <= 0)
            break;
        copied += block;
        job.advance(quint64(block), item);
    }
    if (written)
        carchive_write_add_file_end(file);
    else
        carchive_add_file_free(&file);
    written = written && carchive_write_end(writer) == 0;
    const int writeError = written ? 0 : (writer->_errno ? writer->_errno : errno);
    carchive_free(&writer);

    if (!written)
        return writeFailure(writeError);
    if (!verifyDocument(encodedOutput, job.password, copied))
        return fileWriteFailed();
    if (!replaceFile(item, output, true, job.fileOperations))
        return writeFailure(errno);
    return std::nullopt;
}

// Puts the content of one encrypted document back in its place. Sets
// decrypted when the item was one; items that are not are left alone.
std::optional<Failure> decryptItem(Job &job, const QString &item, bool &decrypted)
{
    decrypted = false;
    const QString name = QFileInfo(item).fileName();
    const QByteArray encodedItem = LocalNames::encode(item);
    CArchive *record = carchive_new(encodedItem.constData());
    if (!isEncryptedDocument(record)) {
        carchive_free(&record);
        job.advance(KLVUtils::fileSize(item).value_or(0), item);
        return std::nullopt;
    }
    if (!job.isWritable(item)) {
        carchive_free(&record);
        return readonlyMessage(name);
    }
    const PasswordCheck check = checkPassword(record, job.password);
    if (check != PasswordCheck::accepted) {
        carchive_free(&record);
        if (check == PasswordCheck::failed)
            return failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "File read failed!"));
        return failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "Password incorrect, can't decrpyt file:\n%1"), name);
    }

    const TemporaryNames::Folder folder = privateFolderBeside(item);
    const QString output = folder.filePath(name);
    int extractionError = 0;
    const bool extracted
        = folder.isValid()
        && extractDocument(
              record, output, [&job, &item](quint64 bytes) { job.advance(bytes, item); }, extractionError);
    carchive_free(&record);
    if (!extracted)
        return isFullDisk(extractionError) ? writeFailure(extractionError)
                                           : failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "File read failed!"));
    if (!replaceFile(item, output, true, job.fileOperations))
        return writeFailure(errno);
    decrypted = true;
    return std::nullopt;
}

// Runs the job's work on the worker pool; work that runs out of memory
// fails the job alone.
void startOnPool(const std::shared_ptr<Job> &job, std::function<void()> work)
{
    Dispatch::global([job, work = std::move(work)] {
        Dispatch::runJob(work, [&job] {
            job->report(failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "There is not enough memory to finish.")));
        });
    });
}

} // namespace

void KLVBatchCrypto::encryptFiles(const QStringList &files, const QString &password, KLVProgressMonitorRef progress,
                                  ResultHandler encryptFinished, const Environment &environment)
{
    auto job
        = std::make_shared<Job>(itemsOf(files), password, std::move(progress), std::move(encryptFinished), environment);
    // Hidden items only: there is nothing to encrypt, which is no success.
    if (job->items.isEmpty() && !job->leftOut.isEmpty()) {
        job->report(failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "Hidden files are not encrypted:\n%1"),
                            job->leftOut.join(QStringLiteral(", "))));
        return;
    }
    // The whole list is refused before anything is written. A folder or a link
    // would become a document that cannot be decrypted back.
    for (const QString &item : job->items) {
        const QString name = QFileInfo(item).fileName();
        if (!isPlainFile(item)) {
            job->report(failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "Only files can be encrypted:\n%1"), name));
            return;
        }
        if (firstMemberEncrypted(item)) {
            job->report(failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "Encrypted document already exists:\n%1"), name));
            return;
        }
    }
    startOnPool(job, [job] {
        for (const QString &item : job->items) {
            if (const std::optional<Failure> failed = encryptItem(*job, item)) {
                job->report(failed);
                return;
            }
        }
        job->report(std::nullopt);
    });
}

void KLVBatchCrypto::decryptFiles(const QStringList &files, const QString &password, ResultHandler completion,
                                  KLVProgressMonitorRef progress, const Environment &environment)
{
    auto job = std::make_shared<Job>(itemsOf(files), password, std::move(progress), std::move(completion), environment);
    startOnPool(job, [job] {
        int decryptedCount = 0;
        for (const QString &item : job->items) {
            bool decrypted = false;
            if (const std::optional<Failure> failed = decryptItem(*job, item, decrypted)) {
                job->report(failed);
                return;
            }
            decryptedCount += decrypted ? 1 : 0;
        }
        job->report(decryptedCount == 0 ? std::optional<Failure>(
                        failure(QT_TRANSLATE_NOOP("KLVBatchCrypto", "No encrypted files found!")))
                                        : std::nullopt);
    });
}
