#include "KLVArchiveDefault.h"

#include "CArchive.h"
#include "EncodingDetection.h"
#include "EntryPaths.h"
#include "KLVConf.h"
#include "LibraryCompression.h"
#include "LibraryExtraction.h"
#include "LibraryFailures.h"
#include "LibraryListing.h"
#include "LibraryRewrite.h"
#include "LocalNames.h"
#include "ReaderProcess.h"
#include "ZipListing.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <archive.h>
#include <cerrno>

namespace {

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
    const bool refused = LibraryFailures::passphraseRefused(*record)
        || carchive_zip_encryption(record->filenames.front().c_str()) == std::optional<std::string>("zipcrypt");
    return refused ? PasswordCheck::refused : PasswordCheck::accepted;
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

// Formats written back exactly as they were read.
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

} // namespace

std::optional<QString> KLVArchiveDefault::commentText(const std::string &bytes)
{
    return KLVUtils::detectEncoding(QByteArrayView(bytes.data(), qsizetype(bytes.size())), std::nullopt);
}

std::optional<QDateTime> KLVArchiveDefault::dateFromSeconds(time_t seconds)
{
    return seconds > 0 ? std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)) : std::nullopt;
}

bool KLVArchiveDefault::isMarkedUtf8(const KLVArchiveNode &node)
{
    return node.tag() == markedUtf8Tag;
}

QByteArray KLVArchiveDefault::entryKey(QByteArrayView rawPath, bool isFolder)
{
    return rawPath.toByteArray() + (isFolder ? '/' : '\0');
}

QByteArray KLVArchiveDefault::formKey(QByteArrayView rawPath, bool isFolder, bool markedUtf8)
{
    return entryKey(rawPath, isFolder) + (markedUtf8 ? 'm' : 'u');
}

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
        setLastError(LibraryFailures::text(*carchive));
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

void KLVArchiveDefault::forgetNames()
{
    m_renamedEntries.clear();
    m_namesInBothForms.clear();
    m_namesStoredTwice.clear();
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
    noteFailure(carchive ? LibraryFailures::text(*carchive) : tr("The archive cannot be opened."));
}

QString KLVArchiveDefault::damagedStreamText(const QString &reason, const QString &loneFile,
                                             const QStringList &extracted) const
{
    // A lone compressed file is dropped whole: it is named as it would be written.
    if (!loneFile.isEmpty() || extracted.isEmpty())
        return damagedDataText(loneFile.isEmpty() ? LibraryFailures::archiveName(*carchive) : loneFile, reason);
    constexpr qsizetype named = 20;
    QString files = extracted.mid(0, named).join(QStringLiteral(", "));
    if (extracted.size() > named)
        files += tr(" and %1 more").arg(extracted.size() - named);
    return tr("The data of %1 is damaged (%2); the files extracted from it may be damaged.")
               .arg(LibraryFailures::archiveName(*carchive), reason)
        + u'\n' + tr("Extracted: %1").arg(files);
}

bool KLVArchiveDefault::listContents(KLVArchiveContents &contents, ReadBudget &budget)
{
    return LibraryListing(*this, contents, budget).run();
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

bool KLVArchiveDefault::writableFilters(const std::vector<int> &filters)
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

void KLVArchiveDefault::extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                                       const QHash<QString, QString> &outputPaths, bool reveal,
                                       KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    ChosenEntriesExtraction::queue(*this, nodes, totalBytes, outputPaths, reveal, completion, monitor);
}

void KLVArchiveDefault::extractAll(const QString &destinationFolder, KLVCompletion completion,
                                   KLVProgressMonitorRef monitor)
{
    WholeArchiveExtraction::queue(*this, destinationFolder, completion, monitor);
}

void KLVArchiveDefault::removeNodes(const QList<KLVArchiveNodeRef> &nodes, KLVCompletion completion,
                                    KLVProgressMonitorRef monitor)
{
    LibraryRewrite::remove(*this, nodes, completion, monitor);
}

void KLVArchiveDefault::clean(const QList<CleanOption> &groups, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    LibraryRewrite::clean(*this, groups, completion, monitor);
}

void KLVArchiveDefault::addFiles(const std::optional<QString> &targetFolder, const QStringList &files,
                                 KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    LibraryRewrite::add(*this, targetFolder, files, completion, monitor);
}

void KLVArchiveDefault::compress(const CompressOptions &options, KLVCompletion completion,
                                 KLVProgressMonitorRef monitor)
{
    LibraryCompression::queue(*this, options, completion, monitor);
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
