/*
 * Turns the bridge record's failure state, or one entry's result from the reader, into translated
 * text for the person. `text` checks the failure in a fixed order and the first match wins: a
 * bridge refusal, disk-space errors, a missing volume, an unrecognized or truncated archive,
 * damaged data, a refused passphrase, an unsupported method, the budget's own reason, then a
 * generic message. `entryText` copies an entry's result into a temporary record so it passes
 * through the same checks, and `tooDeep` and `writeText` cover paths too deep to write and failed
 * writes.
 */
#include "LibraryFailures.h"

#include "CArchive.h"
#include "CheckedStream.h"
#include "EntryPaths.h"
#include "KLVArchive.h"
#include "LocalNames.h"
#include "PathHelpers.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>

namespace LibraryFailures {

QString tr(const char *text)
{
    // The context matches the engine class's `Q_DECLARE_TR_FUNCTIONS`, so these strings share its
    // translations.
    return QCoreApplication::translate("KLVArchiveDefault", text);
}

bool passphraseRefused(const CArchive &record)
{
    // Exact comparisons with the library's own messages: a reworded message falls through to a
    // later, generic text.
    return record._error == "Incorrect passphrase" || record._error == "Passphrase required for this entry"
        || record._error == "Too many incorrect passphrases";
}

QString writeText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return tr("There is not enough space on the disk.");
    case ENODATA:
        // ENODATA is given its own meaning here, not the system's wording.
        return tr("The archive changed on disk while it was being updated.");
    default:
        return tr("The new archive could not be written: %1").arg(qt_error_string(error));
    }
}

QString archiveName(const CArchive &record)
{
    // An empty volume list gives an empty name; otherwise only the first volume's file name,
    // decoded from the local encoding, without its folder.
    return record.filenames.empty() ? QString()
                                    : QFileInfo(LocalNames::decode(record.filenames.front().c_str())).fileName();
}

namespace {

bool unsupportedMethod(const CArchive &record)
{
    // `rfind` from position 0 is a prefix test: true when the error starts with "Unsupported" or
    // contains "is unsupported" anywhere.
    return record._error.rfind("Unsupported", 0) == 0 || record._error.find("is unsupported") != std::string::npos;
}

// Why the bridge refused an entry; nothing when it refused none.
std::optional<QString> refusalText(const CArchive &record, const QString &detail)
{
    // For a renamed or overlapping member, `_refusalDetail` supplies the second item's name.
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
    return std::nullopt;
}

} // namespace

QString text(const CArchive &record)
{
    const QString detail = QString::fromStdString(record._error);
    // A refusal is reported before any errno, whatever `_errno` holds.
    if (const std::optional<QString> refusal = refusalText(record, detail))
        return *refusal;
    switch (record._errno) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return writeText(record._errno);
    case ENOENT:
        // With a single file name, ENOENT falls through to the string checks below, not to a
        // missing volume.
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
    if (passphraseRefused(record))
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

std::optional<QString> tooDeep(QByteArrayView rawName, const QString &name)
{
    // A stored name longer than `longestPath` bytes is reported even when its decoded depth
    // passes; the message names only the last component of the place where the path becomes too
    // deep.
    if (rawName.size() <= EntryPaths::longestPath && !EntryPaths::isTooDeep(name))
        return std::nullopt;
    return EntryPaths::tooDeepText(lastComponent(QLatin1Char('/'), EntryPaths::tooDeepPlace(name)));
}

QString entryText(const CArchive &record, const ReaderProtocol::EntryResult &result)
{
    // What the archive wrote before stands where the entry goes.
    if (result.errorNumber == EISDIR)
        return tr("The archive holds a file and a folder of the same path; the later one was not extracted.");
    if (result.errorNumber == ENOTDIR)
        return tr("The archive holds a file or a link where a folder on this item's path belongs; the item was not "
                  "extracted.");
    // The archive's file names are copied so that `archiveName` and the multi-volume check still
    // see the real archive.
    CArchive failed;
    failed.filenames = record.filenames;
    failed._errno = result.errorNumber;
    failed._error = result.error;
    failed._refusal = result.refusal;
    failed._refusalDetail = result.refusalDetail;
    return text(failed);
}

} // namespace LibraryFailures
