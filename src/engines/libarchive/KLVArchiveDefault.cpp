#include "KLVArchiveDefault.h"

#include "DesktopActions.h"
#include "Dispatch.h"
#include "EncodingDetection.h"
#include "EntryPaths.h"
#include "FileReplacement.h"
#include "FileWrites.h"
#include "JunkFiles.h"
#include "KLVConf.h"
#include "LocalNames.h"
#include "OperationPaths.h"
#include "PathHelpers.h"
#include "Presenter.h"
#include "ReaderProcess.h"
#include "SizesAndNames.h"
#include "TemporaryNames.h"
#include "CArchive.h"
#include "CheckedStream.h"
#include "ZipDirectory.h"
#include "ZipListing.h"
#include "ZipRawCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <QScopeGuard>

#include <archive.h>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unordered_set>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("KLVArchiveDefault", text);
}

bool unsupportedMethod(const CArchive &record)
{
    return record._error.rfind("Unsupported", 0) == 0 || record._error.find("is unsupported") != std::string::npos;
}

// The library's own words for a password that does not open an entry.
bool passphraseError(const CArchive &record)
{
    return record._error == "Incorrect passphrase" || record._error == "Passphrase required for this entry"
        || record._error == "Too many incorrect passphrases";
}

// What checking a password found.
enum class PasswordCheck {
    accepted,
    refused,
    failed, // the check itself failed: nothing is known of the password
};

// Whether the password set opens the archive's encrypted data, as far as
// the password can tell: a failure in the library's passphrase words says
// it does not, as does any failure of a traditional ZIP, whose check lets
// one wrong password in 256 through to data that then fail. Any other
// failure of the library (a method it cannot decode) belongs to the data,
// not the password; a reader that died, stalled or ran out of memory
// checked nothing.
PasswordCheck checkPassword(CArchive *record)
{
    if (ReaderProcess::run(ReaderProtocol::Pass::validatePassword, *record) == 0)
        return PasswordCheck::accepted;
    if (record->_errno == ECANCELED)
        return PasswordCheck::failed;
    const bool refused = passphraseError(*record)
        || carchive_zip_encryption(record->filenames.front().c_str()) == std::optional<std::string>("zipcrypt");
    return refused ? PasswordCheck::refused : PasswordCheck::accepted;
}

// Why writing a file failed, from the system's error number, for the person.
QString writeFailureText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return tr("There is not enough space on the disk.");
    case ENODATA:
        return tr("The archive changed on disk while it was being updated.");
    default:
        return tr("The new archive could not be written: %1").arg(qt_error_string(error));
    }
}

// The file name of the archive's first volume.
QString archiveName(const CArchive &record)
{
    return record.filenames.empty() ? QString()
                                    : QFileInfo(LocalNames::decode(record.filenames.front().c_str())).fileName();
}

// The bridge's last failure as a text for the person.
QString failureText(const CArchive &record)
{
    const QString detail = QString::fromStdString(record._error);
    switch (record._refusal) {
    case CArchiveRefusal::specialFile:
        return tr("Devices, named pipes and sockets are not extracted: %1").arg(detail);
    case CArchiveRefusal::renamedMember:
        return tr("The archive lists an item as %1 but stores it as %2; it was refused.")
            .arg(detail, LocalNames::decode(QByteArray::fromStdString(record._refusalDetail)));
    case CArchiveRefusal::linkOutside:
        return tr("The link %1 points outside the destination folder.").arg(detail);
    case CArchiveRefusal::linkWithoutTarget:
        return tr("The link %1 has no target; it was not made.").arg(detail);
    case CArchiveRefusal::overlappingMember:
        return tr("The item %1 shares its data with the item %2 of the archive (possible zip bomb); it was refused.")
            .arg(detail, LocalNames::decode(QByteArray::fromStdString(record._refusalDetail)));
    case CArchiveRefusal::oversizedMember:
        return tr("The item %1 is larger than the archive holds; it is damaged.").arg(detail);
    case CArchiveRefusal::none:
        break;
    }
    switch (record._errno) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return writeFailureText(record._errno);
    case ENOENT:
        if (record.filenames.size() > 1)
            return tr("A volume of the archive is missing: %1").arg(detail);
        break;
    default:
        break;
    }
    if (record._error == carchive_unrecognized_message)
        return tr("Can't recognize document format");
    if (carchive_ends_early(record._error))
        return tr("The archive is incomplete: it ends in the middle of its data.");
    if (record._errno == CheckedStream::damagedData)
        return KLVArchive::damagedDataText(archiveName(record), detail);
    if (passphraseError(record))
        return tr("The password is incorrect.");
    if (unsupportedMethod(record))
        return tr("The archive uses a method that is not supported: %1").arg(detail);
    // Our own budget's reasons are already written for the person.
    if (record._errno == ECANCELED)
        return detail;
    if (detail.isEmpty())
        return tr("The archive is damaged or cannot be read.");
    return tr("The archive is damaged or cannot be read: %1").arg(detail);
}

// A comment as text, its encoding detected.
std::optional<QString> commentText(const std::string &bytes)
{
    return KLVUtils::detectEncoding(QByteArrayView(bytes.data(), qsizetype(bytes.size())), std::nullopt);
}

std::optional<QDateTime> dateFromSeconds(time_t seconds)
{
    return seconds > 0 ? std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)) : std::nullopt;
}

// The path with " (2)", " (3)", … after its last name (before a file's
// extension): the first such path the tree does not hold yet.
QString unheldVariant(const KLVArchiveContents &contents, const QString &path, bool isFolder)
{
    const qsizetype end = path.endsWith(u'/') ? path.size() - 1 : path.size();
    const qsizetype nameStart = path.lastIndexOf(u'/', end - 1) + 1;
    const qsizetype dot = isFolder ? -1 : path.lastIndexOf(u'.', end - 1);
    const qsizetype at = dot > nameStart ? dot : end;
    for (int number = 2;; ++number) {
        const QString candidate = QString(path).insert(at, QStringLiteral(" (%1)").arg(number));
        if (!contents.nodeCache.find(candidate))
            return candidate;
    }
}

// The library backend tags the nodes of entries whose names are marked UTF-8.
constexpr qint64 markedUtf8Tag = 1;

bool isMarkedUtf8(const KLVArchiveNode &node)
{
    return node.tag() == markedUtf8Tag;
}

// An entry's stored name and kind, as an extraction keys them (see
// ReaderProtocol::planKey); with its form after it for a name held in both.
QByteArray entryKey(QByteArrayView rawPath, bool isFolder)
{
    return rawPath.toByteArray() + (isFolder ? '/' : '\0');
}

QByteArray formKey(QByteArrayView rawPath, bool isFolder, bool markedUtf8)
{
    return entryKey(rawPath, isFolder) + (markedUtf8 ? 'm' : 'u');
}

bool isAr(int format)
{
    return (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR;
}

// The folder every output path lies in: the root that no output may leave.
QString placementRoot(const QHash<QString, QString> &outputPaths)
{
    return withoutTrailingSlashes(KLVUtils::commonParentPath(outputPaths.values()));
}

} // namespace

KLVArchiveDefault::KLVArchiveDefault(const QStringList &paths, Role role)
    : KLVArchive(paths)
{
    if (role == Role::writing) {
        carchive = carchive_new_writer(LocalNames::encode(paths.constFirst()).constData(), 0);
        return;
    }
    // Only the volumes' sizes are read here: the listing finds the rest.
    carchive = carchive_new(LocalNames::encodeEach(paths));
}

KLVArchiveDefault::~KLVArchiveDefault()
{
    carchive_free(&carchive);
}

bool KLVArchiveDefault::needsPassword() const
{
    return encrypted != EncryptMode::unencrypt && passwordIncorrect;
}

void KLVArchiveDefault::setPassword(const QString &password)
{
    if (password.isEmpty() || !carchive) {
        passwordIncorrect = true;
        return;
    }
    const QByteArray utf8 = password.toUtf8();
    carchive_set_password(carchive, utf8.constData());
    PasswordCheck check = checkPassword(carchive);
    if (check == PasswordCheck::refused) {
        // Archives made on Chinese systems often carry GB 18030 passwords;
        // a password both encodings spell alike was refused already.
        QStringEncoder toGb18030("GB18030");
        const QByteArray gb18030 = toGb18030.encode(password);
        if (!toGb18030.hasError() && gb18030 != utf8) {
            carchive_set_password(carchive, gb18030.constData());
            check = checkPassword(carchive);
        }
        if (check == PasswordCheck::refused)
            carchive_set_password(carchive, nullptr);
    }
    passwordIncorrect = check != PasswordCheck::accepted;
    switch (check) {
    case PasswordCheck::accepted:
        setLastError(QString());
        KLVConf::rememberPassword(password);
        break;
    case PasswordCheck::refused:
        setLastError(tr("The password is incorrect."));
        break;
    case PasswordCheck::failed:
        setLastError(failureText(*carchive));
        break;
    }
}

std::optional<QString> KLVArchiveDefault::decodedName(QByteArrayView rawPath) const
{
    std::optional<QString> name = KLVUtils::decodeName(rawPath, _encoding, m_namesCharset);
    // A CAB separates folders with "\", which the library turns into "/"
    // only in UTF-8 names: in a legacy charset that byte may be half of a
    // character, so it is known for a separator only once decoded.
    if (name && carchive && (carchive->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_CAB)
        name->replace(u'\\', u'/');
    return name;
}

QString KLVArchiveDefault::storedName(QByteArrayView rawPath) const
{
    return decodedName(rawPath).value_or(EntryPaths::escapedName(rawPath));
}

std::optional<QString> KLVArchiveDefault::renamedPath(QByteArrayView rawPath, bool markedUtf8) const
{
    if (m_renamedEntries.isEmpty())
        return std::nullopt;
    const auto renamed = m_renamedEntries.constFind(renameKey(rawPath, markedUtf8));
    return renamed == m_renamedEntries.cend() ? std::nullopt : std::optional<QString>(*renamed);
}

QByteArray KLVArchiveDefault::renameKey(QByteArrayView rawPath, bool markedUtf8) const
{
    QByteArray key = rawPath.toByteArray();
    if (markedUtf8 && m_namesInBothForms.contains(key))
        key.append('\0');
    return key;
}

void KLVArchiveDefault::holdInBothForms(QByteArrayView rawPath, bool earlierMarked)
{
    const QByteArray name = rawPath.toByteArray();
    if (m_namesInBothForms.contains(name))
        return;
    // A numbered path given before was the earlier form's.
    const std::optional<QString> renamed = renamedPath(name, earlierMarked);
    m_namesInBothForms.insert(name);
    if (renamed && earlierMarked) {
        m_renamedEntries.remove(name);
        m_renamedEntries.insert(renameKey(name, true), *renamed);
    }
}

bool KLVArchiveDefault::heldInBothForms(QByteArrayView rawPath) const
{
    return !m_namesInBothForms.isEmpty() && m_namesInBothForms.contains(rawPath.toByteArray());
}

std::optional<uint32_t> KLVArchiveDefault::placeAmongName(QHash<QByteArray, uint32_t> &met, QByteArrayView rawPath,
                                                          bool isFolder) const
{
    if (m_namesStoredTwice.isEmpty() || !m_namesStoredTwice.contains(rawPath.toByteArray()))
        return std::nullopt;
    return met[entryKey(rawPath, isFolder)]++;
}

QHash<QByteArray, std::vector<uint32_t>> KLVArchiveDefault::placesOfNamesStoredTwice()
{
    QHash<QByteArray, std::vector<uint32_t>> places;
    QHash<QByteArray, uint32_t> met;
    forEachListedEntry([&](const CArchiveEntry &entry) {
        const QByteArrayView rawPath(entry.pathname.data(), qsizetype(entry.pathname.size()));
        const bool isFolder = carchive_is_dir(entry.mode);
        if (const std::optional<uint32_t> place = placeAmongName(met, rawPath, isFolder))
            places[formKey(rawPath, isFolder, entry.nameMarkedUtf8)].push_back(*place);
    });
    return places;
}

QString KLVArchiveDefault::decodeName(QByteArrayView rawPath, bool isFolder, bool markedUtf8) const
{
    if (m_dataMode)
        return displayName();
    if (const std::optional<QString> renamed = renamedPath(rawPath, markedUtf8))
        return *renamed;
    return EntryPaths::normalized(storedName(rawPath), isFolder);
}

KLVArchiveNodeRef KLVArchiveDefault::makeNode(KLVArchiveContents &contents, const CArchiveEntry &entry)
{
    const QByteArrayView rawPath(entry.pathname.data(), qsizetype(entry.pathname.size()));
    const bool isFolder = carchive_is_dir(entry.mode);
    const bool marked = entry.nameMarkedUtf8;
    const QString name = storedName(rawPath);
    // The entries of a stored name given a numbered path all go there.
    const std::optional<QString> renamed = renamedPath(rawPath, marked);
    KLVArchiveNodeRef node = contents.nodeForPath(renamed.value_or(name), isFolder);
    // Entries whose different stored names read as the same text (names in
    // another encoding, names that cannot be decoded) stay apart, as do a
    // ZIP's name marked UTF-8 and the same bytes unmarked (two names that
    // read alike): each later one gets a numbered path, which every job
    // reads for it too. One name stored twice in one form is one entry
    // written twice, as a tar archive updates one.
    if (const std::optional<QByteArray> listed = node->rawPathName()) {
        const bool sameBytes = QByteArrayView(*listed) == rawPath;
        const bool otherForm = sameBytes && isMarkedUtf8(*node) != marked;
        if (sameBytes)
            m_namesStoredTwice.insert(rawPath.toByteArray());
        if (otherForm)
            holdInBothForms(rawPath, !marked);
        if (otherForm || (!sameBytes && storedName(*listed) == name)) {
            const QString distinct = unheldVariant(contents, EntryPaths::normalized(name, isFolder), isFolder);
            m_renamedEntries.insert(renameKey(rawPath, marked), distinct);
            node = contents.nodeForPath(distinct, isFolder);
        }
    }
    if (carchive_is_link(entry.mode))
        node->setType(KLVArchiveNode::NodeType::link);
    node->setTag(marked ? std::optional<qint64>(markedUtf8Tag) : std::nullopt);
    node->setRawPathName(QByteArray::fromRawData(entry.pathname.data(), qsizetype(entry.pathname.size())));
    node->setSize(entry.size);
    node->setPackedSize(entry.packedSize);
    node->setEncrypted(encryptModeFromRaw(entry.encrypted).value_or(EncryptMode::unencrypt));
    node->setCreateDate(dateFromSeconds(entry.createTime));
    node->setModifyDate(dateFromSeconds(entry.modifyTime));
    node->setComment(entry.comment ? commentText(*entry.comment) : std::nullopt);
    return node;
}

void KLVArchiveDefault::noteRecordFailure()
{
    noteFailure(carchive ? failureText(*carchive) : tr("The archive cannot be opened."));
}

QString KLVArchiveDefault::damagedStreamText(const QString &reason, const QString &loneFile,
                                             const QStringList &extracted) const
{
    // A lone compressed file is dropped whole: it is named as it would be written.
    if (!loneFile.isEmpty() || extracted.isEmpty())
        return damagedDataText(loneFile.isEmpty() ? archiveName(*carchive) : loneFile, reason);
    constexpr qsizetype named = 20;
    QString files = extracted.mid(0, named).join(QStringLiteral(", "));
    if (extracted.size() > named)
        files += tr(" and %1 more").arg(extracted.size() - named);
    return tr("The data of %1 is damaged (%2); the files extracted from it may be damaged.")
               .arg(archiveName(*carchive), reason)
        + u'\n' + tr("Extracted: %1").arg(files);
}

bool KLVArchiveDefault::listContents(KLVArchiveContents &contents, ReadBudget &budget)
{
    // Files are placed without the path index; in the rare archive that
    // names a path twice, the entries are placed again with it, so that
    // each name is one node as before.
    contents.placeFilesUnindexed();
    const bool listed = listEntries(contents, budget);
    if (contents.endUnindexedPlacement())
        return listed;
    contents.dropTree();
    // A listing read from the directory as it went is read again.
    if (carchive->_listingStreamed)
        return listEntries(contents, budget);
    placeListedEntries(contents);
    return listed;
}

bool KLVArchiveDefault::placeListedEntries(KLVArchiveContents &contents)
{
    m_renamedEntries.clear();
    m_namesInBothForms.clear();
    m_namesStoredTwice.clear();
    contents.expectEntries(qsizetype(carchive->entries.size()));
    bool anyEncrypted = false;
    for (const CArchiveEntry &entry : carchive->entries) {
        makeNode(contents, entry);
        anyEncrypted = anyEncrypted || entry.encrypted;
    }
    return anyEncrypted;
}

bool KLVArchiveDefault::listEntries(KLVArchiveContents &contents, ReadBudget &budget)
{
    if (!carchive || carchive->_w) {
        noteFailure(tr("The archive cannot be opened."));
        return false;
    }
    carchive->_budget = &budget;
    // A listing goes into the tree entry by entry as it is read, without a
    // list of all its entries beside the tree; only hard links are kept
    // there too, for extraction. A name that is not UTF-8 waits for that
    // list: legacy names are judged all together.
    bool anyEncrypted = false;
    bool streamed = false;
    bool legacyNames = false;
    m_namesCharset.reset();
    m_renamedEntries.clear();
    m_namesInBothForms.clear();
    m_namesStoredTwice.clear();
    carchive->_expectEntries = [&](size_t entries) { contents.expectEntries(qsizetype(entries)); };
    carchive->_takeEntry = [&](const CArchiveEntry &entry) {
        if (!_encoding && !QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())).isValidUtf8()) {
            legacyNames = true;
            return false;
        }
        streamed = true;
        makeNode(contents, entry);
        anyEncrypted = anyEncrypted || entry.encrypted;
        if (entry.hardlink)
            carchive->entries.push_back(entry);
        return true;
    };
    const auto unbudgeted = qScopeGuard([this] {
        carchive->_budget = nullptr;
        carchive->_expectEntries = nullptr;
        carchive->_takeEntry = nullptr;
    });
    // What went into the tree is dropped when it turns out not to be the
    // listing that holds.
    const auto dropStreamed = [&] {
        contents.dropTree();
        m_renamedEntries.clear();
        m_namesInBothForms.clear();
        m_namesStoredTwice.clear();
        anyEncrypted = false;
        streamed = false;
    };
    // A ZIP is listed from its central directory here; anything else by the
    // archive library, in a reader process. Whether the library takes a ZIP
    // with data before it for one is a reader's to tell too: one that cannot
    // tell leaves the file to the library's pass. A reader whose detection
    // its budget stopped is not given a second pass.
    const bool listedHere = carchive_detect_from_zip_directory(carchive, [&budget](CArchive *record) {
        return ReaderProcess::run(ReaderProtocol::Pass::firstFormat, *record, &budget);
    });
    // Its previews and extractions run in a reader: one is readied meanwhile.
    // A file the directory did not settle (another format's, with a ZIP
    // after it) is the library's to list, whatever the directory handed over.
    if (listedHere)
        ReaderProcess::startSpare();
    else if (streamed)
        dropStreamed();
    if ((!listedHere && ReaderProcess::run(ReaderProtocol::Pass::detect, *carchive, &budget) != 0) || budget.spent()) {
        noteRecordFailure();
        return false;
    }
    if (streamed && !carchive->_listingStreamed)
        dropStreamed();
    contents.formatCode = carchive->_format;
    if (carchive->comment)
        contents.comment = commentText(*carchive->comment);

    // The listing detection made is used once; a later load reads again.
    int status = 0;
    if (!carchive->_listingComplete) {
        carchive->entries.clear();
        carchive->fileCount = 0;
        carchive->folderCount = 0;
        if (legacyNames)
            carchive->_takeEntry = nullptr;
        status = ReaderProcess::run(ReaderProtocol::Pass::list, *carchive, &budget);
    }
    carchive->_listingComplete = false;
    contents.encrypted = encryptModeFromRaw(carchive->encrypted).value_or(EncryptMode::unencrypt);

    if (!carchive->_listingStreamed) {
        QList<QByteArrayView> names;
        names.reserve(qsizetype(carchive->entries.size()));
        for (const CArchiveEntry &entry : carchive->entries)
            names.append(QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())));
        // Legacy ZIP names from DOS and Windows are in their maker's OEM code page.
        const bool oemMaker = (carchive->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP
            && carchive->filenames.size() == 1
            && std::any_of(names.cbegin(), names.cend(), [](QByteArrayView name) { return !name.isValidUtf8(); })
            && zipLegacyNamesFromDosOrWindows(carchive->filenames.front());
        m_namesCharset = KLVUtils::detectCharset(names, oemMaker);
        anyEncrypted = placeListedEntries(contents);
    }
    // A listing can find encryption the first look missed.
    if (anyEncrypted && contents.encrypted == EncryptMode::unencrypt)
        contents.encrypted = EncryptMode::data;
    contents.packedSize = carchive->packedSize;
    contents.fileCount = carchive->fileCount;
    contents.folderCount = carchive->folderCount;
    // A lone compressed stream is named after its archive, whatever name its
    // header stores (as gunzip names it without -N).
    contents.isDataMode = (carchive->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW
        && contents.fileCount == 1 && contents.folderCount == 0 && contents.root->children().size() == 1;
    m_dataMode = contents.isDataMode;
    if (status != 0) {
        noteRecordFailure();
        return false;
    }
    contents.writable = computeWritable();
    return true;
}

namespace {

using ReaderProtocol::EntryResult;
using ReaderProtocol::PlanItem;

// An output path under the root, relative to it, as the reader takes it.
std::string relativeOutput(const QString &root, const QString &output)
{
    return LocalNames::encode(output.mid(root.size() + 1)).toStdString();
}

// The failure of one entry as the reader met it, for the person.
// Why an entry whose stored name or path is too deep to be written is not:
// named as the tree lists it. Nothing for any other entry.
std::optional<QString> tooDeepFailure(QByteArrayView rawName, const QString &name)
{
    if (rawName.size() <= EntryPaths::longestPath && !EntryPaths::isTooDeep(name))
        return std::nullopt;
    return EntryPaths::tooDeepText(lastComponent(QLatin1Char('/'), EntryPaths::tooDeepPlace(name)));
}

QString entryFailureText(const CArchive &record, const EntryResult &result)
{
    // What the archive wrote before stands where the entry goes.
    if (result.errorNumber == EISDIR)
        return tr("The archive holds a file and a folder of the same path; the later one was not extracted.");
    if (result.errorNumber == ENOTDIR)
        return tr("The archive holds a file or a link where a folder on this item's path belongs; the item was not "
                  "extracted.");
    CArchive failed;
    failed.filenames = record.filenames;
    failed._errno = result.errorNumber;
    failed._error = result.error;
    failed._refusal = result.refusal;
    failed._refusalDetail = result.refusalDetail;
    return failureText(failed);
}

} // namespace

int KLVArchiveDefault::runExtraction(ReaderProcess::Extraction &extraction, const QString &root,
                                     const KLVProgressMonitorRef &monitor)
{
    // The reader works from the nearest folder of the root that exists: a
    // root new to this job is made in the reader's working folder too, and
    // moves into place in one rename with everything in it.
    QString base = root;
    while (!QFileInfo(base).isDir() && base.lastIndexOf(u'/') > 0)
        base.truncate(base.lastIndexOf(u'/'));
    if (base != root) {
        const std::string below = relativeOutput(base, root) + '/';
        for (PlanItem &item : extraction.plan) {
            item.output.insert(0, below);
            if (item.hardlinkOutput)
                item.hardlinkOutput->insert(0, below);
        }
    }
    extraction.request.target = LocalNames::encode(base).toStdString();
    extraction.canceled = [monitor] { return KLVJob::isCanceled(monitor); };
    bool answered = false;
    return ReaderProcess::extract(*carchive, extraction, answered);
}

void KLVArchiveDefault::extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                                       const QHash<QString, QString> &outputPaths, bool reveal,
                                       KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    auto self = std::static_pointer_cast<KLVArchiveDefault>(shared_from_this());
    auto work = [self, nodes, totalBytes, outputPaths, reveal, completion, monitor] {
        const QString root = placementRoot(outputPaths);
        const auto place = [&](const QString &entryPath) -> std::optional<QString> {
            const auto output = outputPaths.constFind(entryPath);
            if (output == outputPaths.cend())
                return std::nullopt;
            return EntryPaths::placeAbsolute(root, *output);
        };
        // Where an entry's data goes: the extraction's writer keeps it off
        // links on disk itself.
        const auto locate = [&](const QString &entryPath) -> std::optional<QString> {
            const auto output = outputPaths.constFind(entryPath);
            if (output == outputPaths.cend())
                return std::nullopt;
            return EntryPaths::joinAbsolute(root, *output);
        };

        QHash<QString, KLVArchiveNodeRef> wanted;
        QList<KLVArchiveNodeRef> folders;
        bool success = true;
        for (const KLVArchiveNodeRef &node : nodes) {
            const QString path = node->path().value_or(QString());
            if (!node->isFolder()) {
                wanted.insert(path, node);
                continue;
            }
            if (const std::optional<QString> folder = place(path))
                FileWrites::makeFolders(*folder);
            else
                success = false;
            folders.append(node);
        }

        CArchive *record = self->carchive;
        // A hard link chosen without its target gets the target's data: the
        // first such link takes it as the target's entry goes by, the others
        // join that one.
        QHash<QString, QString> dataGoesTo; // target not chosen -> the link taking its data
        QHash<QString, QByteArray> targetNames; // target not chosen -> its stored name
        QHash<QString, QByteArray> linkTargets; // chosen link -> its target's stored name
        static const std::vector<CArchiveEntry> none;
        for (const CArchiveEntry &entry : record ? record->entries : none) {
            if (!entry.hardlink)
                continue;
            const QString link = self->decodeName(entry.pathname, false, entry.nameMarkedUtf8);
            const QString target = self->decodeName(*entry.hardlink, false, false);
            if (!wanted.contains(link))
                continue;
            linkTargets.insert(link, QByteArray::fromStdString(*entry.hardlink));
            if (!outputPaths.contains(target) && !dataGoesTo.contains(target)) {
                dataGoesTo.insert(target, link);
                targetNames.insert(target, QByteArray::fromStdString(*entry.hardlink));
            }
        }
        const auto placeTarget = [&](const QString &target) -> std::optional<QString> {
            if (const std::optional<QString> output = place(target))
                return output;
            const auto link = dataGoesTo.constFind(target);
            return link == dataGoesTo.cend() ? std::nullopt : locate(*link);
        };

        // Each chosen file, and the data of a target a chosen link takes, is
        // written once, by its stored name (and for a name held in both
        // forms, the places of its form's entries).
        ReaderProcess::Extraction extraction;
        QStringList titles;
        // A symbolic link is known by its node: a listing that went straight
        // into the tree kept no entries but its hard links.
        const auto plan = [&](const QByteArray &rawName, const QString &title, const QString &output,
                              const std::optional<QString> &hardlinkOutput, bool symbolicLink,
                              std::vector<uint32_t> places = {}) {
            PlanItem item;
            item.rawName = rawName.toStdString();
            item.action = PlanItem::Action::writeFile;
            item.once = true;
            item.output = relativeOutput(root, output);
            if (hardlinkOutput)
                item.hardlinkOutput = relativeOutput(root, *hardlinkOutput);
            item.places = std::move(places);
            extraction.plan.push_back(std::move(item));
            extraction.links.push_back(symbolicLink);
            titles.append(title);
        };
        for (auto it = dataGoesTo.cbegin(); it != dataGoesTo.cend(); ++it) {
            if (const std::optional<QString> output = locate(*it))
                plan(targetNames.value(it.key()), *it, *output, std::nullopt, false);
        }
        std::optional<QHash<QByteArray, std::vector<uint32_t>>> formPlaces;
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            // The entry of the chosen path, as the listing named it.
            const std::optional<QByteArray> rawName = (*it)->rawPathName();
            const bool marked = isMarkedUtf8(**it);
            if (const std::optional<QString> failure
                = rawName ? tooDeepFailure(*rawName, self->decodeName(*rawName, false, marked)) : std::nullopt) {
                success = false;
                self->noteFailure(*failure);
                continue;
            }
            const std::optional<QString> output = locate(it.key());
            if (!rawName || !output || self->decodeName(*rawName, false, marked) != it.key()) {
                success = false;
                continue;
            }
            // Of a name stored more than once, the later entry of the form
            // shown is the one written, as by an extraction of everything.
            std::vector<uint32_t> places;
            if (self->m_namesStoredTwice.contains(*rawName)) {
                if (!formPlaces)
                    formPlaces = self->placesOfNamesStoredTwice();
                places = formPlaces->value(formKey(*rawName, false, marked));
                // A name the archive no longer holds in this form.
                if (places.empty()) {
                    success = false;
                    continue;
                }
                places.erase(places.begin(), places.end() - 1);
            }
            const auto target = linkTargets.constFind(it.key());
            if (target == linkTargets.cend()) {
                const bool symbolicLink = (*it)->type() == KLVArchiveNode::NodeType::link;
                plan(*rawName, it.key(), *output, std::nullopt, symbolicLink, std::move(places));
                continue;
            }
            // A link that takes its target's data holds it already.
            const QString targetPath = self->decodeName(*target, false, false);
            if (dataGoesTo.value(targetPath) != it.key())
                plan(*rawName, it.key(), *output, placeTarget(targetPath), false, std::move(places));
        }

        qint64 written = 0;
        KLVJob::ProgressReporter progress(self->owner(), monitor);
        std::vector<bool> reported(extraction.plan.size(), false);
        // The job shows it has begun while the reader starts.
        progress.counts(0, totalBytes, std::nullopt);
        extraction.request.linksStayIn = LocalNames::encode(root).toStdString();
        extraction.request.readsPlannedMembers = true;
        extraction.written = [&](uint64_t bytes, uint32_t item) {
            written = qint64(bytes);
            progress.counts(written, totalBytes, titles.at(qsizetype(item)));
        };
        extraction.entryDone = [&](const EntryResult &result) {
            if (result.item == EntryResult::unplannedItem)
                return;
            reported[result.item] = true;
            if (result.done)
                return;
            // One bad entry fails the job; the others go on unless the
            // archive itself is broken, which the pass's end tells.
            success = false;
            self->noteFailure(entryFailureText(*record, result));
        };
        extraction.placementFailed = [&](uint32_t, const QString &error) {
            success = false;
            self->noteFailure(error);
        };
        // Chosen folders alone are made without reading the archive.
        if (!record || (!extraction.plan.empty() && self->runExtraction(extraction, root, monitor) != 0)) {
            if (!KLVJob::isCanceled(monitor)) {
                success = false;
                self->noteRecordFailure();
            }
        } else if (std::find(reported.cbegin(), reported.cend(), false) != reported.cend()
                   && !KLVJob::isCanceled(monitor)) {
            // A chosen entry the archive no longer names was not extracted.
            success = false;
        }

        // Folders get their dates once everything inside them is written.
        for (const KLVArchiveNodeRef &folder : std::as_const(folders)) {
            if (const std::optional<QDateTime> date = folder->modifyDate())
                FileWrites::setModificationDate(outputPaths.value(folder->path().value_or(QString())), *date);
        }

        self->endJob(monitor, completion, success, KLVJob::EndOrder::finishThenCompletion);
        if (success && reveal && !KLVJob::isCanceled(monitor)) {
            const QString revealed = KLVUtils::commonParentPath(outputPaths.values());
            Dispatch::toMain(self->owner(), [revealed] { KLVUtils::revealExtracted(revealed); });
        }
    };
    queueJob(monitor, completion, KLVJob::EndOrder::finishThenCompletion, std::move(work));
}

bool KLVArchiveDefault::forEachListedEntry(const std::function<void(const CArchiveEntry &)> &visit)
{
    // A listing that went straight into the tree kept no entries (but its
    // hard links): a ZIP listed from its directory has it read again,
    // anything else is listed again by a reader, each entry visited as it
    // arrives.
    if (carchive->_listingStreamed) {
        if (carchive->_listedFromZipDirectory) {
            if (const std::optional<ZipListing> listing = listZipDirectory(carchive->filenames.front())) {
                std::for_each(listing->entries.cbegin(), listing->entries.cend(), visit);
                return true;
            }
        }
        carchive->_takeEntry = [&visit](const CArchiveEntry &entry) {
            visit(entry);
            return true;
        };
        const int status = ReaderProcess::run(ReaderProtocol::Pass::list, *carchive);
        carchive->_takeEntry = nullptr;
        return status == 0;
    }
    // An archive extracted without a listing is listed first; a listing
    // that damage cuts short gives the entries before it.
    if (carchive->entries.empty()) {
        if (ReaderProcess::run(ReaderProtocol::Pass::detect, *carchive) == 0 && !carchive->_listingComplete)
            ReaderProcess::run(ReaderProtocol::Pass::list, *carchive);
        carchive->_listingComplete = false;
    }
    std::for_each(carchive->entries.cbegin(), carchive->entries.cend(), visit);
    return true;
}

void KLVArchiveDefault::extractAll(const QString &destinationFolder, KLVCompletion completion,
                                   KLVProgressMonitorRef monitor)
{
    auto self = std::static_pointer_cast<KLVArchiveDefault>(shared_from_this());
    const std::optional<QString> root = EntryPaths::prepareTarget(destinationFolder);
    const std::optional<QString> target = root ? extractFolder(*root) : std::nullopt;
    // Read here: the worker never touches the tree a window shows.
    const qint64 total = std::max<qint64>(this->root->size(), 0);
    const qsizetype sharedPrefix = overlappedNameLength;
    QString topLevel;
    if (this->root->children().size() == 1) {
        const KLVArchiveNodeRef only = this->root->children().constFirst();
        topLevel = only->name().value_or(QString()) + (only->isFolder() ? QStringLiteral("/") : QString());
    }
    auto work = [self, root, target, total, sharedPrefix, topLevel, completion, monitor] {
        CArchive *record = self->carchive;
        if (!root || !target || !record) {
            self->endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
            return;
        }
        const QList<CleanOption> junk = KLVConf::extractionIgnoredGroups();
        // The single top-level item becomes the target: only what lies below
        // it loses its name, any other entry keeps its whole path. A file of
        // the top-level folder's own path goes to the target too, where the
        // folder is: one of the two fails, as in place.
        const auto outputOf = [&](const QString &name) {
            const bool below = topLevel.endsWith(u'/')
                ? name.startsWith(topLevel) || QStringView(name) == QStringView(topLevel).chopped(1)
                : name == topLevel;
            return outputPathDroppingPrefix(name, *target, below ? sharedPrefix : 0);
        };
        // Where an entry goes: the extraction's writer keeps it off links on
        // disk itself.
        const auto locate = [&](const QString &name) { return EntryPaths::joinAbsolute(*root, outputOf(name)); };

        // The entries that could not be written, named in the failure.
        QStringList failedEntries;
        QString entryFailure;
        bool success = true;

        // What becomes of each entry, decided once per stored name and kind.
        ReaderProcess::Extraction extraction;
        QStringList names;
        QHash<QString, QDateTime> folderDates;
        QSet<QByteArray> planned;
        // A name stored more than once is decided once per form, by formKey,
        // each form's item applied to its entries' places among the name's.
        QHash<QByteArray, size_t> formItems;
        QHash<QByteArray, uint32_t> entriesMet;
        std::optional<uint32_t> place; // the current entry's, for such a name
        const auto plan = [&](const CArchiveEntry &entry, PlanItem::Action action, const QString &name,
                              const QString &output = {}) {
            PlanItem item;
            item.rawName = entry.pathname;
            item.folder = carchive_is_dir(entry.mode);
            item.action = action;
            if (place)
                item.places.push_back(*place);
            if (!output.isEmpty())
                item.output = relativeOutput(*root, output);
            if (entry.hardlink) {
                const QString linked = outputOf(self->decodeName(*entry.hardlink, false, false));
                if (linked.startsWith(*root + u'/'))
                    item.hardlinkOutput = relativeOutput(*root, linked);
            }
            extraction.plan.push_back(std::move(item));
            extraction.links.push_back(carchive_is_link(entry.mode) && !entry.hardlink);
            names.append(name);
        };
        const qsizetype expected = qsizetype(record->fileCount) + qsizetype(record->folderCount);
        extraction.plan.reserve(size_t(expected));
        names.reserve(expected);
        planned.reserve(expected);
        const bool listed = self->forEachListedEntry([&](const CArchiveEntry &entry) {
            const bool isFolder = carchive_is_dir(entry.mode);
            const QByteArrayView rawPath(entry.pathname.data(), qsizetype(entry.pathname.size()));
            place = self->placeAmongName(entriesMet, rawPath, isFolder);
            if (place) {
                const QByteArray key = formKey(rawPath, isFolder, entry.nameMarkedUtf8);
                if (const auto item = formItems.constFind(key); item != formItems.cend()) {
                    extraction.plan[*item].places.push_back(*place);
                    return;
                }
                formItems.insert(key, extraction.plan.size());
            } else {
                const QByteArray key = entryKey(rawPath, isFolder);
                if (planned.contains(key))
                    return;
                planned.insert(key);
            }
            const QString name = self->decodeName(entry.pathname, isFolder, entry.nameMarkedUtf8);
            // An ar archive's symbol table and name table are the linker's, not files.
            if (KLVUtils::isJunkFile(name, junk, true)
                || (isAr(record->_format) && (entry.pathname == "/" || entry.pathname == "//"))) {
                plan(entry, PlanItem::Action::skip, name);
                return;
            }
            // A name that cleans to nothing would be the folder extracted
            // into: a folder entry for it ("./") adds nothing, anything else
            // cannot be read as a file.
            if (name.isEmpty()) {
                if (!isFolder) {
                    success = false;
                    failedEntries.append(LocalNames::decode(QByteArray::fromStdString(entry.pathname)));
                    entryFailure = entry.pathname.empty()
                        ? tr("An item of the archive has no name; it was not extracted.")
                        : tr("The archive is damaged or cannot be read.");
                }
                plan(entry, PlanItem::Action::skip, name);
                return;
            }
            if (const std::optional<QString> failure
                = tooDeepFailure(QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())), name)) {
                success = false;
                failedEntries.append(lastComponent(QLatin1Char('/'), EntryPaths::tooDeepPlace(name)));
                entryFailure = *failure;
                plan(entry, PlanItem::Action::skip, name);
                return;
            }
            const std::optional<QString> output = locate(name);
            if (!output) {
                success = false;
                failedEntries.append(name);
                plan(entry, PlanItem::Action::skip, name);
                return;
            }
            if (isFolder) {
                if (const std::optional<QDateTime> date = dateFromSeconds(entry.modifyTime))
                    folderDates.insert(*output, *date);
            }
            plan(entry, isFolder ? PlanItem::Action::makeFolder : PlanItem::Action::writeFile, name, *output);
        });
        if (!listed) {
            self->noteRecordFailure();
            self->endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
            return;
        }
        // Of a name stored more than once in one form the last entry is what
        // stays: the earlier ones are not written at all (a link the last
        // one replaces is not judged, a replaced file's data not read out).
        for (const size_t item : std::as_const(formItems)) {
            std::vector<uint32_t> &places = extraction.plan[item].places;
            if (places.size() > 1)
                places.erase(places.begin(), places.end() - 1);
        }

        // The files asked for, by stored name, and where they were written:
        // two of them written to one place leave a file missing.
        QStringList filesExtracted;
        // Why the compressed stream around the archive failed its checks.
        QString streamDamage;
        QSet<uint32_t> filesAsked;
        std::unordered_set<std::string_view> filesWritten;
        QSet<QString> foldersMade;
        KLVJob::ProgressReporter progress(self->owner(), monitor);
        progress.counts(0, total, std::nullopt);
        extraction.request.linksStayIn = LocalNames::encode(*target).toStdString();
        extraction.request.everyEntryPlanned = true;
        // A ZIP whose end record misleads the library is read member by
        // member from where its directory puts them.
        extraction.request.readsPlannedMembers = (record->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP
            && record->filenames.size() == 1 && zipDirectoryMisleadsLibrary(record->filenames.front());
        std::vector<bool> reported(extraction.plan.size(), false);
        extraction.written
            = [&](uint64_t bytes, uint32_t item) { progress.counts(qint64(bytes), total, names.at(qsizetype(item))); };
        extraction.entryDone = [&](const EntryResult &result) {
            if (result.item == EntryResult::unplannedItem) {
                success = false;
                failedEntries.append(self->decodeName(result.rawName, false, false));
                entryFailure = entryFailureText(*record, result);
                return;
            }
            const PlanItem &item = extraction.plan[result.item];
            reported[result.item] = true;
            if (item.action == PlanItem::Action::makeFolder) {
                if (result.done) {
                    foldersMade.insert(*root + u'/' + LocalNames::decode(QByteArray::fromStdString(item.output)));
                } else {
                    success = false;
                    failedEntries.append(names.at(qsizetype(result.item)));
                }
                return;
            }
            filesAsked.insert(result.item);
            if (result.done) {
                filesWritten.insert(item.output);
                filesExtracted.append(names.at(qsizetype(result.item)));
                return;
            }
            success = false;
            failedEntries.append(names.at(qsizetype(result.item)));
            entryFailure = entryFailureText(*record, result);
            if (result.errorNumber == CheckedStream::damagedData)
                streamDamage = QString::fromStdString(result.error);
        };
        extraction.placementFailed = [&](uint32_t item, const QString &error) {
            success = false;
            failedEntries.append(names.at(qsizetype(item)));
            entryFailure = error;
        };
        const bool passed = self->runExtraction(extraction, *root, monitor) == 0;
        const bool canceled = KLVJob::isCanceled(monitor);
        if (success && qsizetype(filesWritten.size()) < filesAsked.size() && !canceled) {
            success = false;
            self->noteFailure(tr("Entries of the same name were written over each other: %1 of %2 files are missing.")
                                  .arg(filesAsked.size() - qsizetype(filesWritten.size()))
                                  .arg(filesAsked.size()));
        }
        // A header that cannot be read is a damaged archive, not its end.
        if (!passed && !canceled) {
            success = false;
            self->noteRecordFailure();
            // A damaged stream is the reason for any entry it failed too.
            if (record->_errno == CheckedStream::damagedData)
                streamDamage = QString::fromStdString(record->_error);
        }
        if (!streamDamage.isEmpty()) {
            const bool loneFile = (record->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
            entryFailure = self->damagedStreamText(streamDamage, loneFile ? names.value(0) : QString(), filesExtracted);
            self->noteFailure(entryFailure);
        }
        // Entries the listing holds that a whole pass never met were not
        // written (a pass that broke off says why itself).
        for (size_t n = 0; n < extraction.plan.size() && passed && !canceled; ++n) {
            if (!reported[n] && extraction.plan[n].action != PlanItem::Action::skip) {
                success = false;
                failedEntries.append(names.at(qsizetype(n)));
            }
        }
        // The failure says why, then names what is missing: the first few,
        // and how many in all. An entry without a name is told by its reason.
        constexpr qsizetype namedEntries = 20;
        const bool unnamedFailed = failedEntries.removeAll(QString()) > 0;
        failedEntries.removeDuplicates(); // an entry refused twice is named once
        if (failedEntries.isEmpty() && unnamedFailed && !entryFailure.isEmpty())
            self->noteFailure(entryFailure);
        if (!failedEntries.isEmpty()) {
            QString missing
                = failedEntries.first(std::min(namedEntries, failedEntries.size())).join(QStringLiteral(", "));
            if (failedEntries.size() > namedEntries)
                missing = tr("%1 and %2 more").arg(missing).arg(failedEntries.size() - namedEntries);
            self->noteFailure((entryFailure.isEmpty() ? QString() : entryFailure + u'\n')
                              + tr("Not extracted: %1").arg(missing));
        }
        for (auto it = folderDates.cbegin(); it != folderDates.cend(); ++it) {
            if (foldersMade.contains(it.key()))
                FileWrites::setModificationDate(it.key(), it.value());
        }

        self->endJob(monitor, completion, success, KLVJob::EndOrder::finishThenCompletion);
        if (success && !canceled) {
            const QString revealed = *target;
            Dispatch::toMain(self->owner(), [revealed] { KLVUtils::revealExtracted(revealed); });
        }
    };
    queueJob(monitor, completion, KLVJob::EndOrder::finishThenCompletion, std::move(work));
}

namespace {

// Deflate levels for the compression levels; "none" stores.
int zipLevel(KLVArchive::CompressLevel level)
{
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
    return -1;
}

// The name inside the archive: the path without the base folder in front.
// Only the leading base goes: the same text further in is part of the name.
QString entryName(const QString &path, const QString &base, const QString &prefix = QString())
{
    const QString relative = path.startsWith(base) ? path.mid(base.size()) : QFileInfo(path).fileName();
    return prefix + relative;
}

// The size of a regular file (not a link to one); 0 for anything else.
qint64 regularFileSize(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(LocalNames::encode(path).constData(), &info) == 0 && S_ISREG(info.st_mode) ? qint64(info.st_size)
                                                                                              : 0;
}

bool isFolderPath(const QString &path)
{
    const std::optional<mode_t> type = KLVUtils::typeAt(path);
    return type && S_ISDIR(*type);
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

// Formats and filters written back exactly as they were read.
bool writableFormat(int format)
{
    switch (format) {
    case ARCHIVE_FORMAT_ZIP:
    case ARCHIVE_FORMAT_TAR_USTAR:
    case ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE:
    case ARCHIVE_FORMAT_TAR_PAX_RESTRICTED:
    case ARCHIVE_FORMAT_TAR_GNUTAR:
    case ARCHIVE_FORMAT_CPIO_POSIX:
    case ARCHIVE_FORMAT_CPIO_SVR4_NOCRC:
        return true;
    default:
        return false;
    }
}

bool writableFilters(const std::vector<int> &filters)
{
    if (filters.size() > 1)
        return false;
    for (const int filter : filters) {
        switch (filter) {
        case ARCHIVE_FILTER_GZIP:
        case ARCHIVE_FILTER_BZIP2:
        case ARCHIVE_FILTER_XZ:
        case ARCHIVE_FILTER_LZMA:
        case ARCHIVE_FILTER_ZSTD:
        case ARCHIVE_FILTER_LZ4:
        case ARCHIVE_FILTER_LZIP:
        case ARCHIVE_FILTER_COMPRESS:
            break;
        default:
            return false;
        }
    }
    return true;
}

// Where a rewrite writes the new archive: next to it, so that the swap is one
// rename on the same disk.
QString rewriteTemporary(const QString &archivePath)
{
    return TemporaryNames::freePathBeside(QFileInfo(archivePath).absoluteFilePath());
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

// Puts a finished rewrite in the archive's place: only when it is ready
// (whole and not stopped), and the archive is still the file it read. Tells
// why it did not, unless it was stopped.
bool placeRewrite(const QString &archivePath, const QString &temporary, const std::optional<FileState> &read,
                  bool ready, const KLVProgressMonitorRef &monitor, const std::function<void(const QString &)> &note)
{
    if (!ready)
        return false;
    if (const QString changed = keepBothIfChanged(archivePath, read, temporary); !changed.isEmpty()) {
        note(changed);
        return false;
    }
    SwapUnlessCanceled swap(monitor);
    if (replaceFile(archivePath, temporary, true, swap))
        return true;
    const int error = errno;
    if (!KLVJob::isCanceled(monitor))
        note(writeFailureText(error));
    return false;
}

} // namespace

// An entry a raw rewrite kept, with the node nodesBefore holds for it.
struct KLVArchiveDefault::KeptEntry
{
    const KLVArchiveNode *listed;
    bool isFolder;
    bool hasComment;
};

struct KLVArchiveDefault::Rewrite
{
    // Whether the entry of this (decoded) name is copied; asked from two
    // threads at once, so it only reads.
    std::function<bool(const QString &name)> keeps;
    // The material a job adds after the copied entries; false on failure.
    // A cancel stops it at the next block, with true: the caller sees the
    // cancel and discards the new archive.
    std::function<bool(CArchive *writer, qint64 &done, qint64 total, KLVJob::ProgressReporter &progress,
                       const KLVProgressMonitorRef &monitor)>
        additions;
    // What else follows once the new archive is in place (the tree is listed
    // anew and handed over with the job's end).
    std::function<void(CArchive *writer)> afterSwap;
    qint64 total = 0;

    // A job that only removes entries gives the nodes of the tree it started
    // from by path (the index its listing made) and the archive's comment:
    // the tree after it is derived from them instead of listing the new
    // archive.
    std::optional<KLVArchiveNodePathIndex> nodesBefore;
    // The tree whose files nodesBefore still lacks (the listing placed them
    // unindexed): they are added on the task queue, not on the main thread,
    // while the archive is read.
    KLVArchiveNodeRef unindexedTree;
    std::optional<SideTask> indexing;
    std::optional<QString> commentBefore;
    // The entries a raw rewrite kept, in the new archive's order, while
    // keptKnown says the tree can be derived from them.
    std::vector<KeptEntry> kept;
    bool keptKnown = false;
    // The tree derived from them, built while the copy runs; what only the
    // new file can tell is added once it is in place.
    std::shared_ptr<KLVArchiveContents> derived;
    // What a raw rewrite read of the archive. Let go with the job, after its
    // end was posted: freeing a large directory is no part of waiting for it.
    std::optional<ZipStoredMembers> stored;
    // What a raw rewrite adds, read from the side archive it was made in.
    std::optional<ZipStoredMembers> added;
    // The archive as the rewrite began to read it.
    std::optional<FileState> archiveRead;
    // The new archive has replaced the old one.
    bool placed = false;

    // nodesBefore holds every node from here on: `keeps` may ask it.
    void awaitIndex()
    {
        if (indexing)
            indexing->join();
    }
};

bool KLVArchiveDefault::computeWritable() const
{
    if (!carchive || !paths || paths->size() != 1 || carchive->_w)
        return false;
    if (carchive->_format == qint64(Format::sevenz))
        return false;
    if (QFileInfo(paths->constFirst()).suffix().toLower() == QStringLiteral("apk"))
        return false;
    if (!writableFormat(carchive->_format))
        return false;
    // What the listing found already answers for a ZIP read from its directory.
    if (carchive->_listedFromZipDirectory)
        return carchive->_listedZipEncryption.has_value();
    const std::optional<std::vector<int>> &filters = carchive->_inputFilters;
    if (!filters || !writableFilters(*filters))
        return false;
    if (carchive->_format == ARCHIVE_FORMAT_ZIP)
        return carchive_zip_encryption(LocalNames::encode(paths->constFirst()).constData()).has_value();
    return carchive->encrypted == 0;
}

bool KLVArchiveDefault::runRewrite(Rewrite &job, const KLVProgressMonitorRef &monitor)
{
    CArchive *record = carchive;
    if (!record || !paths || paths->isEmpty())
        return false;
    const QString archivePath = realFilePath(paths->constFirst());
    const QByteArray encodedPath = LocalNames::encode(archivePath);
    if (!QFileInfo::exists(archivePath)) {
        noteFailure(tr("The archive is no longer at %1: it was moved or deleted.").arg(archivePath));
        return false;
    }
    // The file this rewrite reads, which it replaces only while it stays so.
    job.archiveRead = fileStateOf(archivePath);
    if (record->_format == ARCHIVE_FORMAT_ZIP)
        job.stored = readZipStoredMembers(archivePath);
    job.awaitIndex();
    if (job.stored)
        return runRawRewrite(job, *job.stored, monitor);
    // As the listing the job works from found them.
    const std::optional<std::vector<int>> &filters = record->_inputFilters;
    const std::optional<std::string> zipEncryption
        = record->_format == ARCHIVE_FORMAT_ZIP ? carchive_zip_encryption(encodedPath.constData()) : std::string();
    // Written back only as it was: with its filter, its encryption method and
    // the password that opened it. The listing found it so: a file that reads
    // otherwise now is another one.
    if (!filters || !writableFilters(*filters) || !zipEncryption
        || (record->encrypted != 0 && (!record->_password || zipEncryption->empty()))) {
        noteFailure(tr("The archive on disk is no longer the one that was opened: it was replaced or damaged."));
        return false;
    }

    // The entries' comments are taken from the listing's records, which a
    // listing that went straight into the tree did not keep.
    if (record->_listingStreamed) {
        record->entries.clear();
        if (ReaderProcess::run(ReaderProtocol::Pass::list, *record) != 0) {
            noteRecordFailure();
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
    qint64 done = 0;
    KLVJob::ProgressReporter progress(owner(), monitor);
    // A reader reads the old archive and hands over every header with its
    // data, but the data of the entries the job drops.
    ReaderProcess::Copy copy;
    for (const CArchiveEntry &entry : record->entries) {
        const bool isFolder = carchive_is_dir(entry.mode);
        // The data of a name held in both forms is read: its header does not
        // tell which of the two names it is.
        if (heldInBothForms(QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())))
            || job.keeps(decodeName(entry.pathname, isFolder, entry.nameMarkedUtf8)))
            continue;
        ReaderProtocol::PlanItem dropped;
        dropped.rawName = entry.pathname;
        dropped.folder = isFolder;
        copy.dropped.push_back(std::move(dropped));
    }
    // The n-th header read is the n-th listed entry, whose comment it keeps.
    size_t header = 0;
    // The headers of a name held in both forms are told apart by their places.
    const QHash<QByteArray, std::vector<uint32_t>> formPlaces
        = m_namesInBothForms.isEmpty() ? QHash<QByteArray, std::vector<uint32_t>>() : placesOfNamesStoredTwice();
    QHash<QByteArray, uint32_t> entriesMet;
    bool copying = false; // the current header is kept
    bool stoppedHere = false; // writing failed, not the reader
    QString title;
    copy.header = [&](const ReaderProtocol::CopiedHeader &copied) {
        const size_t index = header++;
        const CArchiveHeader &read = copied.header;
        const bool isFolder = carchive_is_dir(read.mode);
        bool marked = false;
        if (const std::optional<uint32_t> place = placeAmongName(entriesMet, read.pathname, isFolder)) {
            const std::vector<uint32_t> markedPlaces = formPlaces.value(formKey(read.pathname, isFolder, true));
            marked = std::find(markedPlaces.cbegin(), markedPlaces.cend(), *place) != markedPlaces.cend();
        }
        const QString name = decodeName(read.pathname, isFolder, marked);
        copying = job.keeps(name);
        if (!copying)
            return true;
        if (copied.refusal != CArchiveRefusal::none) {
            carchive_note_error(writer, read.pathname.c_str());
            writer->_errno = 0;
            writer->_refusal = copied.refusal;
            writer->_refusalDetail = copied.refusalDetail;
        }
        if (copied.refusal != CArchiveRefusal::none || carchive_copy_header_begin(writer, read) != 0) {
            noteFailure(failureText(*writer));
            stoppedHere = true;
            return false;
        }
        if (index < record->entries.size() && record->entries[index].pathname == read.pathname)
            writer->entries.back().comment = record->entries[index].comment;
        title = tr("Updating: %1").arg(name);
        return true;
    };
    copy.data = [&](std::string_view block) {
        // The data of an entry dropped that the listing did not name.
        if (!copying)
            return true;
        if (carchive_copy_data(writer, block.data(), block.size()) != 0) {
            noteFailure(failureText(*writer));
            stoppedHere = true;
            return false;
        }
        done += qint64(block.size());
        progress.counts(done, job.total, title);
        return true;
    };
    bool canceled = false;
    copy.canceled = [&] {
        canceled = KLVJob::isCanceled(monitor);
        return canceled;
    };
    // A cancel ends the reader at once, and the job without a failure.
    if (success && ReaderProcess::copy(*record, copy) != 0 && !canceled) {
        success = false;
        // The reader failed or the archive is damaged: the rest would be lost.
        if (!stoppedHere)
            noteFailure(failureText(*record));
    }
    if (success && !canceled && job.additions) {
        success = job.additions(writer, done, job.total, progress, monitor);
        if (!success)
            noteFailure(failureText(*writer));
    }
    canceled = canceled || KLVJob::isCanceled(monitor);
    if (success && !canceled) {
        success = carchive_write_end(writer) == 0;
        if (!success)
            noteFailure(failureText(*writer));
    }
    canceled = canceled || KLVJob::isCanceled(monitor);
    // The library writes no comments: the archive's and the entries' are put back.
    writer->comment = record->comment;
    if (success && !canceled && record->_format == ARCHIVE_FORMAT_ZIP) {
        success = keepZipComments(temporary, *writer);
        if (!success)
            noteFailure(writeFailureText(errno));
    }

    if (!placeRewrite(archivePath, temporary, job.archiveRead, success && !canceled, monitor,
                      [this](const QString &text) { noteFailure(text); })) {
        carchive_write_abort(writer);
        carchive_free(&writer);
        return success && (canceled || KLVJob::isCanceled(monitor));
    }
    job.placed = true;
    writer->_outputs.clear();
    carchive_set_filenames(writer, {encodedPath.toStdString()});
    carchive_free(&carchive);
    carchive = writer;
    if (job.afterSwap)
        job.afterSwap(writer);
    return true;
}

bool KLVArchiveDefault::runRawRewrite(Rewrite &job, const ZipStoredMembers &stored,
                                      const KLVProgressMonitorRef &monitor)
{
    CArchive *record = carchive;
    const QString archivePath = realFilePath(paths->constFirst());
    QFile source(archivePath);
    const QString temporary = rewriteTemporary(archivePath);
    ZipRawWriter output(stored.offsetShift);
    if (!source.open(QIODevice::ReadOnly)) {
        noteFailure(tr("The archive cannot be read: %1").arg(source.errorString()));
        return false;
    }
    if (!output.open(temporary, record->_mode)) {
        noteFailure(writeFailureText(errno));
        return false;
    }
    bool success = output.copyFront(source.handle(), stored.front);
    bool canceled = false;
    qint64 done = 0;
    KLVJob::ProgressReporter progress(owner(), monitor);
    const auto nameOf = [this](const ZipStoredMember &member) {
        return decodeName(member.rawName(), member.isFolder(), member.nameMarkedUtf8());
    };
    // Members kept one after another are copied together: small ones cost
    // one copy per stretch, not one each.
    const auto copyKept = [&](std::span<const ZipStoredMember> kept) {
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
        const bool copiedAll = output.copyMembers(source.handle(), kept, [&](qint64 step) {
            copied += step;
            for (; copied > currentAt + length(*current) && current + 1 != kept.end(); ++current) {
                finished += qint64(current->size);
                currentAt += length(*current);
            }
            const double share = std::min(1.0, double(copied - currentAt) / double(length(*current)));
            done = finished + qint64(double(current->size) * share);
            progress.counts(done, job.total, tr("Updating: %1").arg(nameOf(*current)));
            canceled = KLVJob::isCanceled(monitor);
            return !canceled;
        });
        return copiedAll || canceled;
    };
    const std::span<const ZipStoredMember> members(stored.members);
    // The tree after a removal is derived from the kept entries where the
    // last listing read them in the directory's order, names decoded the
    // same way whatever else the archive holds (a listing from the
    // directory), and whether the archive can be written does not change.
    job.keptKnown
        = job.nodesBefore && !job.additions && record->_listingStreamed && !m_dataMode && stored.encryption.has_value();
    // Every member is judged before any is copied, so that the tree can be
    // derived while the copy runs. The second half of many is judged beside
    // the first.
    std::vector<char> keeps(members.size());
    if (job.keptKnown)
        job.kept.reserve(members.size());
    const size_t half = members.size() >= judgedInHalves ? members.size() / 2 : members.size();
    std::vector<KeptEntry> keptLater;
    bool laterKnown = job.keptKnown;
    {
        std::optional<SideTask> judgingLater;
        if (half < members.size())
            judgingLater.emplace(
                [&] { laterKnown = judgeMembers(job, members.subspan(half), &keeps[half], keptLater, laterKnown); });
        job.keptKnown = judgeMembers(job, members.first(half), keeps.data(), job.kept, job.keptKnown);
        if (judgingLater)
            judgingLater->join();
    }
    job.keptKnown = job.keptKnown && laterKnown;
    if (job.keptKnown)
        job.kept.insert(job.kept.end(), keptLater.cbegin(), keptLater.cend());
    std::optional<SideTask> deriving;
    if (job.keptKnown)
        deriving.emplace([this, &job] { job.derived = deriveTree(job); });
    size_t keptFrom = 0;
    for (size_t n = 0; n < members.size() && success && !canceled; ++n) {
        if (keeps[n])
            continue;
        success = copyKept(members.subspan(keptFrom, n - keptFrom));
        keptFrom = n + 1;
    }
    if (success && !canceled)
        success = copyKept(members.subspan(keptFrom));
    if (!success)
        noteFailure(writeFailureText(errno));
    if (success && !canceled && job.additions)
        success = addRawMembers(job, stored.encryption, output, done, progress, monitor);
    canceled = canceled || KLVJob::isCanceled(monitor);
    if (success && !canceled) {
        success = output.finish(stored.comment);
        if (!success)
            noteFailure(writeFailureText(errno));
    }
    if (!placeRewrite(archivePath, temporary, job.archiveRead, success && !canceled, monitor,
                      [this](const QString &text) { noteFailure(text); })) {
        output.discard();
        QFile::remove(temporary);
        return success && (canceled || KLVJob::isCanceled(monitor));
    }
    job.placed = true;
    // The record reads the new file from now on.
    carchive_set_filenames(record, {LocalNames::encode(archivePath).toStdString()});
    if (job.afterSwap)
        job.afterSwap(record);
    // The new archive is in place, so the job is done: a tree that could not
    // be derived for want of memory is listed anew instead.
    try {
        if (deriving)
            deriving->join();
    } catch (const std::bad_alloc &) {
        job.derived.reset();
    }
    return true;
}

bool KLVArchiveDefault::judgeMembers(const Rewrite &job, std::span<const ZipStoredMember> members, char *keeps,
                                     std::vector<KeptEntry> &kept, bool keptKnown) const
{
    if (keptKnown)
        kept.reserve(members.size());
    for (size_t n = 0; n < members.size(); ++n) {
        const ZipStoredMember &member = members[n];
        const QByteArrayView rawName = member.rawName();
        const bool isFolder = member.isFolder();
        const QString name = decodeName(rawName, isFolder, member.nameMarkedUtf8());
        keeps[n] = job.keeps(name);
        if (!keeps[n] || !keptKnown)
            continue;
        // A folder stored without a "/" may be listed as a file. An entry the
        // listing placed nowhere, or as a node of the other kind (which
        // stands for more than this entry), leaves the tree to a new listing.
        const KLVArchiveNodeRef listed
            = isFolder && !rawName.endsWith('/') ? KLVArchiveNodeRef() : job.nodesBefore->find(name);
        keptKnown = listed && listed->isFolder() == isFolder;
        // nodesBefore keeps the node for the job.
        if (keptKnown)
            kept.push_back({listed.data(), isFolder, member.hasComment()});
    }
    return keptKnown;
}

bool KLVArchiveDefault::addRawMembers(Rewrite &job, const std::optional<std::string> &zipEncryption,
                                      ZipRawWriter &output, qint64 &done, KLVJob::ProgressReporter &progress,
                                      const KLVProgressMonitorRef &monitor)
{
    // New members are compressed (and encrypted) as a full rewrite adds
    // them, into an archive of their own, and copied from there.
    const CArchive *record = carchive;
    const QString archivePath = realFilePath(paths->constFirst());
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
        || !job.additions(side, done, job.total, progress, monitor)) {
        noteFailure(failureText(*side));
        return false;
    }
    // Cancelled: the caller sees it and discards the new archive.
    if (KLVJob::isCanceled(monitor))
        return true;
    if (carchive_write_end(side) != 0) {
        noteFailure(failureText(*side));
        return false;
    }
    job.added = readZipStoredMembers(sidePath);
    QFile sideFile(sidePath);
    if (!job.added || !sideFile.open(QIODevice::ReadOnly)) {
        noteFailure(writeFailureText(errno));
        return false;
    }
    const bool copied = output.copyMembers(sideFile.handle(), job.added->members,
                                           [&monitor](qint64) { return !KLVJob::isCanceled(monitor); });
    if (!copied && !KLVJob::isCanceled(monitor))
        noteFailure(writeFailureText(errno));
    return copied || KLVJob::isCanceled(monitor);
}

void KLVArchiveDefault::rewrite(const std::shared_ptr<Rewrite> &job, const KLVCompletion &completion,
                                const KLVProgressMonitorRef &monitor)
{
    auto self = std::static_pointer_cast<KLVArchiveDefault>(shared_from_this());
    auto work = [self, job, completion, monitor] {
        if (const KLVArchiveNodeRef tree = std::exchange(job->unindexedTree, {}))
            job->indexing.emplace([index = &*job->nodesBefore, tree] { index->insertTree(*tree); });
        // The folder of the real archive too, where a rewrite through a link goes.
        if (self->paths && !self->paths->isEmpty()) {
            TemporaryNames::sweep(QFileInfo(self->paths->constFirst()).absolutePath());
            TemporaryNames::sweep(QFileInfo(realFilePath(self->paths->constFirst())).absolutePath());
        }
        const bool success = self->runRewrite(*job, monitor);
        // The tree of the new archive, built aside. A job cancelled before
        // the swap changed nothing; once swapped, a cancel comes too late.
        std::shared_ptr<KLVArchiveContents> contents;
        if (job->placed) {
            contents = self->contentsAfterRemoval(*job);
            if (!contents) {
                job->stored.reset();
                contents = self->relist();
            }
        }
        self->endJob(monitor, completion, success, KLVJob::EndOrder::completionThenFinish, contents, job->placed);
    };
    queueJob(monitor, completion, KLVJob::EndOrder::completionThenFinish, std::move(work));
}

std::shared_ptr<KLVArchiveContents> KLVArchiveDefault::deriveTree(const Rewrite &job) const
{
    auto contents = std::make_shared<KLVArchiveContents>();
    bool anyEncrypted = false;
    const auto placeKept = [&] {
        for (const KeptEntry &entry : job.kept) {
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
            anyEncrypted = anyEncrypted || listed.encrypted() != EncryptMode::unencrypt;
        }
    };
    // Files are placed as a listing places them, without the path index;
    // where two kept entries may share a path they are placed again with it.
    contents->placeFilesUnindexed();
    contents->expectEntries(qsizetype(job.kept.size()));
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
    contents->comment = job.commentBefore;
    contents->encrypted = anyEncrypted ? EncryptMode::data : EncryptMode::unencrypt;
    finishTree(*contents);
    return contents;
}

std::shared_ptr<KLVArchiveContents> KLVArchiveDefault::contentsAfterRemoval(Rewrite &job) const
{
    if (!job.keptKnown || !job.derived)
        return nullptr;
    const std::shared_ptr<KLVArchiveContents> contents = std::move(job.derived);
    contents->formatCode = carchive->_format;
    contents->packedSize = carchive->packedSize;
    contents->writable = computeWritable();
    contents->summary();
    return contents;
}

void KLVArchiveDefault::giveTreeBefore(Rewrite &job) const
{
    job.nodesBefore = nodeCache;
    if (!filesIndexed()) {
        job.nodesBefore->reserve(qsizetype(fileCount + folderCount));
        job.unindexedTree = root;
    }
    job.commentBefore = comment;
}

void KLVArchiveDefault::removeNodes(const QList<KLVArchiveNodeRef> &nodes, KLVCompletion completion,
                                    KLVProgressMonitorRef monitor)
{
    if (monitor)
        monitor->update(tr("Prepare removing..."), std::nullopt, 0);
    auto job = std::make_shared<Rewrite>();
    QSet<QString> files;
    QSet<QString> folders;
    job->total = std::max<qint64>(root->size(), 0);
    for (const KLVArchiveNodeRef &node : nodes) {
        const QString path = node->path().value_or(QString());
        if (node->isFolder())
            folders.insert(path);
        else
            files.insert(path);
        if (node->size() > 0)
            job->total = std::max<qint64>(addSizes(job->total, -node->size()), 0);
    }
    // An entry goes with a removed folder its path starts with (a folder
    // without a path, the root, takes all): each of the path's folders is
    // looked up, whatever the number of removed folders.
    job->keeps = [files, folders](const QString &name) {
        if (files.contains(name) || folders.contains(QString()))
            return false;
        for (qsizetype slash = name.indexOf(u'/'); slash >= 0; slash = name.indexOf(u'/', slash + 1))
            if (folders.contains(name.left(slash + 1)))
                return false;
        return true;
    };
    giveTreeBefore(*job);
    rewrite(job, completion, monitor);
}

void KLVArchiveDefault::clean(const QList<CleanOption> &groups, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    if (groups.isEmpty() || (groups.size() == 1 && groups.constFirst() == CleanOption::none)) {
        if (completion)
            completion(true);
        if (monitor)
            monitor->finish();
        return;
    }
    if (monitor)
        monitor->update(tr("Prepare cleaning..."), std::nullopt, 0);
    auto job = std::make_shared<Rewrite>();
    job->total = std::max<qint64>(root->size(), 0);
    // The tree as it is now, by path: the worker reads it, nothing changes it.
    giveTreeBefore(*job);
    job->keeps = [nodes = &*job->nodesBefore, groups](const QString &name) {
        // An entry without a node is kept: nothing says it is junk.
        return !KLVUtils::isJunkFile(name, groups, true) || !nodes->find(name);
    };
    rewrite(job, completion, monitor);
}

void KLVArchiveDefault::addFiles(const std::optional<QString> &targetFolder, const QStringList &files,
                                 KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    const QString base = KLVUtils::commonParentPath(files);
    const QString prefix = targetFolder.value_or(QString());
    const QList<CleanOption> skip = KLVConf::compressionIgnoredGroups();
    auto job = std::make_shared<Rewrite>();
    job->total = std::max<qint64>(root->size(), 0);
    QSet<QString> replaced;
    QStringList additions;
    int conflictState = 0; // 0: ask, 2: ignore all, 3: overwrite all

    // Junk is judged by the part of the path that becomes the entry: the
    // folders above the selection say nothing about it.
    const auto isJunk = [&](const QString &path) { return KLVUtils::isJunkFile(entryName(path, base), skip, true); };
    const auto overwrites = [&](const KLVArchiveNodeRef &node, const QString &path) {
        if (conflictState == 3)
            return true;
        if (conflictState == 2)
            return false;
        QStringList words;
        const QFileInfo info(path);
        if (info.exists() && info.lastModified().isValid()) {
            const qint64 nodeMs = node->modifyDate() ? node->modifyDate()->toMSecsSinceEpoch()
                                                     : info.lastModified().toMSecsSinceEpoch();
            const qint64 seconds = (nodeMs - info.lastModified().toMSecsSinceEpoch()) / 1000;
            words << (seconds == 0 ? tr("Same Date") : seconds > 0 ? tr("Newer") : tr("Older"));
            const qint64 difference = node->size() - info.size();
            words << (difference == 0 ? tr("Same Size") : difference > 0 ? tr("Bigger") : tr("Smaller"));
        }
        Presenter::AlertRequest request;
        request.owner = owner();
        request.message = node->path().value_or(QString());
        request.informativeText = tr("The files already exist: %1").arg(words.join(QStringLiteral("\uFF0C")));
        request.buttonTitles = {tr("Ignore"), tr("Overwrite"), tr("Ignore All"), tr("Overwrite All")};
        switch (Presenter::current().runAlert(request)) {
        case Presenter::secondButtonResponse:
            return true;
        case Presenter::thirdButtonResponse:
            conflictState = 2;
            return false;
        case Presenter::thirdButtonResponse + 1:
            conflictState = 3;
            return true;
        default:
            return false;
        }
    };
    const KLVArchiveNodePathIndex entries(root);
    const auto addFile = [&](const QString &path) {
        const QString name = entryName(path, base, prefix);
        if (const KLVArchiveNodeRef existing = entries.find(EntryPaths::normalized(name, false))) {
            if (!overwrites(existing, path))
                return;
            replaced.insert(existing->path().value_or(QString()));
        }
        if (isJunk(path))
            return;
        additions << path;
        job->total += qint64(KLVUtils::fileSize(path).value_or(0));
    };

    // As Compress does: what an archive cannot hold is left out and named.
    // A path given twice (a folder and files inside it) goes in once.
    QStringList leftOut;
    QSet<QString> taken;
    const auto take = [&](const QString &path, mode_t type) {
        const QString name = entryName(path, base, prefix);
        if (taken.contains(name))
            return;
        taken.insert(name);
        if (S_ISDIR(type)) {
            if (!isJunk(path))
                additions << path;
        } else if (KLVUtils::isSpecialFile(type)) {
            if (!isJunk(path))
                leftOut << path;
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
    noteSkipped(leftOut);

    auto added = std::make_shared<std::vector<CArchiveEntry>>();
    job->keeps = [replaced](const QString &name) { return !replaced.contains(name); };
    job->additions = [additions, base, prefix, added](CArchive *writer, qint64 &done, qint64 total,
                                                      KLVJob::ProgressReporter &progress,
                                                      const KLVProgressMonitorRef &monitor) {
        for (const QString &path : additions) {
            const QString name = entryName(path, base, prefix) + (isFolderPath(path) ? QStringLiteral("/") : QString());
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
    // Added files enter the tree only once the new archive is in place.
    job->afterSwap = [this, added](CArchive *) {
        for (const CArchiveEntry &entry : *added)
            QFile::remove(outputPath(decodeName(entry.pathname, carchive_is_dir(entry.mode), entry.nameMarkedUtf8),
                                     previewRoot.value_or(QString()), true));
    };
    rewrite(job, completion, monitor);
}

bool KLVArchiveDefault::finishWriting(const KLVCompletion &completion, const KLVProgressMonitorRef &monitor)
{
    if (!KLVJob::isCanceled(monitor))
        return false;
    if (carchive)
        carchive_write_abort(carchive);
    endJob(monitor, completion, true, KLVJob::EndOrder::completionThenFinish);
    return true;
}

void KLVArchiveDefault::compress(const CompressOptions &options, KLVCompletion completion,
                                 KLVProgressMonitorRef monitor)
{
    auto self = std::static_pointer_cast<KLVArchiveDefault>(shared_from_this());
    const QByteArray password = options.password.value_or(QString()).toUtf8();
    // A writer that failed to open makes the first file fail.
    if (carchive && !carchive->_w) {
        carchive->_level = options.format == Format::zip ? zipLevel(options.level) : -1;
        carchive_copy_begin(carchive, int(options.format), int(options.encrypt),
                            password.isEmpty() ? nullptr : password.constData(), options.volumeSize);
    }
    KLVJob::report(owner(), monitor, tr("Preparing..."), QString(), 0);
    auto work = [self, options, completion, monitor] {
        prepareOutputFolder(QFileInfo(self->paths->constFirst()).absolutePath());
        CArchive *writer = self->carchive;
        const auto fail = [&] {
            if (writer) {
                if (!writer->_error.empty())
                    self->noteFailure(failureText(*writer));
                carchive_write_abort(writer);
            }
            self->endJob(monitor, completion, false, KLVJob::EndOrder::completionThenFinish);
        };
        const QStringList items = self->listSources(options);
        if (self->finishWriting(completion, monitor))
            return;
        qint64 total = 0;
        for (const QString &item : items) {
            // Only file data is counted: that is what the progress counts.
            total += regularFileSize(item);
            if (self->finishWriting(completion, monitor))
                return;
        }
        if (!writer || !writer->_w) {
            fail();
            return;
        }
        // An archive of nothing is no result: every file may have been left out as junk.
        if (items.isEmpty()) {
            self->noteFailure(tr("There are no files to compress."));
            fail();
            return;
        }
        const QString base = KLVUtils::commonParentPath(items);
        const QString title = self->paths->constFirst();
        KLVJob::ProgressReporter progress(self->owner(), monitor);
        qint64 written = 0;
        writer->entries.reserve(writer->entries.size() + size_t(items.size()));
        for (const QString &item : items) {
            // The writer marks a folder's name itself, from the same look at it
            // that makes its header.
            const QString name = entryName(item, base);
            CArchiveAddFile *file = carchive_write_add_file_begin(writer, LocalNames::encode(item).constData(),
                                                                  LocalNames::encode(name).constData());
            if (!file) {
                fail();
                return;
            }
            for (;;) {
                if (KLVJob::isCanceled(monitor))
                    break;
                const int64_t read = carchive_write_add_file_progress(file);
                if (read < 0) {
                    carchive_add_file_free(&file);
                    fail();
                    return;
                }
                if (read == 0)
                    break;
                written += read;
                progress.counts(written, total, title, name);
            }
            if (KLVJob::isCanceled(monitor)) {
                carchive_add_file_free(&file);
                break;
            }
            carchive_write_add_file_end(file);
        }
        if (KLVJob::isCanceled(monitor)) {
            carchive_write_abort(writer);
        } else if (carchive_write_end(writer) != 0) {
            fail();
            return;
        }
        self->endJob(monitor, completion, true, KLVJob::EndOrder::completionThenFinish);
    };
    queueJob(monitor, completion, KLVJob::EndOrder::completionThenFinish, std::move(work));
}
