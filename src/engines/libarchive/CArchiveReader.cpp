#include "CArchive.h"

#include "CheckedStream.h"
#include "EntryPaths.h"
#include "ExtractionWriter.h"
#include "FileStart.h"
#include "FileWrites.h"
#include "LibraryWarnings.h"
#include "LocalNames.h"
#include "RarDecryptedView.h"
#include "ReadBudget.h"
#include "TemporaryNames.h"
#include "ZipDirectory.h"
#include "ZipListing.h"
#include "ZipMemberFaults.h"
#include "ZipMemberStream.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Extracted objects keep their times, permissions, ACLs and flags; nothing is
// ever written through a link on disk or to a path with "..".
constexpr int diskWriterOptions = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_ACL
    | ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_MAC_METADATA | ARCHIVE_EXTRACT_SECURE_SYMLINKS
    | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

constexpr const char *cutZipText = "Truncated ZIP file: it has no end record";
constexpr const char *sparseMapLies = "The entry's sparse map places data outside its stated size.";

// Keeps the failure in the record for the person, with the system error
// behind it.
void noteFailure(CArchive *record, archive *handle)
{
    carchive_note_error(record, handle ? archive_error_string(handle) : nullptr);
    record->_errno = handle ? archive_errno(handle) : 0;
}

// Whether any volume holds a byte that is not zero.
bool holdsData(const std::vector<std::string> &volumes)
{
    std::vector<char> block(1 << 16);
    for (const std::string &volume : volumes) {
        FILE *file = std::fopen(volume.c_str(), "rb");
        if (!file)
            continue;
        size_t read = 0;
        bool found = false;
        while (!found && (read = std::fread(block.data(), 1, block.size(), file)) > 0)
            found = std::any_of(block.cbegin(), block.cbegin() + ptrdiff_t(read), [](char byte) { return byte != 0; });
        std::fclose(file);
        if (found)
            return true;
    }
    return false;
}

// Whether a file says it is an mtree listing: by its first line, or by its
// name.
bool declaresMtree(const std::string &path)
{
    constexpr std::string_view signature = "#mtree";
    return path.ends_with(".mtree") || fileStart(path, signature.size()) == signature;
}

// Whether the pass reads a compressed stream: through a compression filter
// of the library's, or our own decoder.
bool readsCompressedStream(CArchive *record)
{
    return archive_filter_count(record->_r) > 1 || (record->_input && record->_input->decoder());
}

// The raw reader takes any bytes at all: only behind a compression filter
// (a lone .gz, .xz, ...) is what it reads an archive. The mtree reader takes
// any lines of words for entries: only a file that says it is a listing is
// one.
bool recognised(CArchive *record)
{
    switch (archive_format(record->_r) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_RAW:
        return readsCompressedStream(record);
    case ARCHIVE_FORMAT_MTREE:
        if (!record->_declaresMtree)
            record->_declaresMtree = declaresMtree(record->filenames.front());
        return *record->_declaresMtree;
    default:
        return true;
    }
}

// Whether a ZIP file was cut before its end record (zipLacksEndRecord): the
// library's streaming reader reads its members from their own headers. Only
// a regular file that starts with a member's local header is opened.
bool cutZip(const std::string &path)
{
    struct stat info
    {
    };
    QFile file;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || !LocalNames::openForReading(file, LocalNames::decode(path.c_str())))
        return false;
    return file.peek(4) == QByteArrayView("PK\x03\x04", 4) && zipLacksEndRecord(file);
}

// The volumes as the library is to read them in a RAR pass with a password:
// decrypted. False, with the reason set on the reader, when the password
// does not open the headers or the archive cannot be decrypted.
bool viewRarVolumes(CArchive *record, std::vector<VolumeView> &views)
{
    if (!record->_rarView) {
        RarDecryptedView::Outcome outcome = RarDecryptedView::Outcome::ready;
        record->_rarView = RarDecryptedView::make(record->filenames, *record->_password, outcome);
        if (outcome == RarDecryptedView::Outcome::passwordRefused)
            archive_set_error(record->_r, EACCES, "%s", carchive_wrong_password_message);
        else if (outcome == RarDecryptedView::Outcome::unsupported)
            archive_set_error(record->_r, ENOTSUP, "The archive's encryption is not supported");
        else if (outcome != RarDecryptedView::Outcome::ready)
            archive_set_error(record->_r, EIO, "The archive cannot be read");
        if (!record->_rarView)
            return false;
    }
    const std::shared_ptr<const RarDecryptedView> view = record->_rarView;
    for (size_t i = 0; i < view->volumeCount(); ++i) {
        const RarDecryptedView::Volume *volume = &view->volume(i);
        views.push_back({volume->size(), [view, volume](int fd, int64_t offset, char *buffer, size_t length) {
                             return volume->read(fd, offset, buffer, length);
                         }});
    }
    return true;
}

// What the view of a RAR pass keeps of the current entry; null when the
// pass reads no view.
const RarDecryptedView::Entry *viewedEntry(const CArchive *record)
{
    return record->_rarView && record->_passHeaders > 0 ? record->_rarView->entry(record->_passHeaders - 1) : nullptr;
}

// Notes why the current entry's data failed: for an encrypted RAR entry
// whose password nothing checked, data that do not decompress or match
// their checksum say the password is wrong.
void noteDataFailure(CArchive *record)
{
    const RarDecryptedView::Entry *viewed = viewedEntry(record);
    if (viewed && viewed->encrypted && (viewed->passwordRefused || !viewed->passwordChecked)) {
        carchive_note_error(record, carchive_wrong_password_message);
        record->_errno = 0;
    } else {
        noteFailure(record, record->_r);
    }
}

// Enables the reader's formats, every one or (`oneFile`) only that of a
// compressed file, and opens it on the volumes (a libarchive status).
int openInput(CArchive *record, bool oneFile)
{
    if (record->_rarFormatsOnly) {
        archive_read_support_format_rar(record->_r);
        archive_read_support_format_rar5(record->_r);
    } else if (!oneFile && record->filenames.size() == 1 && cutZip(record->filenames.front())) {
        // The end record the seeking reader would find in a cut ZIP's last
        // bytes is a member's.
        archive_read_support_format_zip_streamable(record->_r);
    } else {
        archive_read_support_filter_all(record->_r);
        if (!oneFile)
            archive_read_support_format_all(record->_r);
        archive_read_support_format_raw(record->_r);
        archive_read_support_format_empty(record->_r);
    }
    // A compressed file is read through our own decoder in every pass: the
    // library's decoders drop the last block they decoded when the file is
    // cut short, and with it the entries that block holds whole.
    std::unique_ptr<InputDecoder> decoder;
    if (!record->_rarFormatsOnly && record->filenames.size() == 1)
        decoder = CheckedStream::decoderFor(record->filenames.front());
    std::vector<VolumeView> views;
    if (record->_rarFormatsOnly && record->_password && !viewRarVolumes(record, views))
        return ARCHIVE_FATAL;
    record->_input = std::make_shared<BudgetedInput>(record->filenames, record->_budget);
    return record->_input->open(record->_r, std::move(decoder), std::move(views));
}

// Reads the pass's input again as one compressed file, up to its first
// header: the header's status.
int reopenAsOneFile(CArchive *record)
{
    archive_read_free(record->_r);
    record->_input.reset();
    record->_e = nullptr;
    record->_r = archive_read_new();
    if (openInput(record, true) != ARCHIVE_OK)
        return ARCHIVE_FATAL;
    return archive_read_next_header(record->_r, &record->_e);
}

bool isHeader(int status)
{
    return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

// The end of the archive the pass reads: a compressed stream that held
// nothing gives one empty file first, and a stream our decoder reads for a
// pass that checks it is read to its end, where the last checks are.
int endOfArchive(CArchive *record)
{
    if (record->_passHeaders == 0 && archive_format(record->_r) == ARCHIVE_FORMAT_EMPTY
        && readsCompressedStream(record)) {
        record->_emptyStreamEntry = archive_entry_new();
        archive_entry_set_pathname(record->_emptyStreamEntry, "data");
        archive_entry_set_filetype(record->_emptyStreamEntry, AE_IFREG);
        archive_entry_set_perm(record->_emptyStreamEntry, 0644);
        archive_entry_set_size(record->_emptyStreamEntry, 0);
        record->_e = record->_emptyStreamEntry;
        return ARCHIVE_OK;
    }
    if (!record->_checksStream || !record->_input)
        return ARCHIVE_EOF;
    return record->_input->finish(record->_r) == ARCHIVE_OK ? ARCHIVE_EOF : ARCHIVE_FATAL;
}

// A compressed file our decoder reads takes the name its header gives it, as
// the library names it when its own decoder reads it.
void nameAsStored(CArchive *record)
{
    const InputDecoder *decoder = record->_input ? record->_input->decoder() : nullptr;
    if (!decoder || (archive_format(record->_r) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_RAW)
        return;
    if (const std::string name = decoder->storedName(); !name.empty())
        archive_entry_set_pathname(record->_e, name.c_str());
}

bool isZip(int format)
{
    return (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

// Whether the pass's reader has read its one file to the end.
bool readToFileEnd(CArchive *record)
{
    return record->filenames.size() == 1 && record->packedSize > 0
        && archive_filter_bytes(record->_r, -1) >= record->packedSize;
}

// A ZIP read up to where its directory or its next member's header would
// be, when the file has no end record: it is cut short there, whatever the
// library's streaming reader makes of it (the end of the archive when it
// meets the directory, a failure without a reason when the file ends, or a
// decoder's failure when the file ends inside a member whose end only its
// data descriptor tells).
int endOfCutZip(CArchive *record, int status)
{
    const bool endedWithoutReason
        = status == ARCHIVE_EOF || (status == ARCHIVE_FATAL && !archive_error_string(record->_r));
    const bool failedAtFileEnd = status == ARCHIVE_FATAL && readToFileEnd(record);
    if (!(endedWithoutReason || failedAtFileEnd) || !isZip(archive_format(record->_r)) || record->filenames.size() != 1
        || !cutZip(record->filenames.front()))
        return status;
    archive_set_error(record->_r, EILSEQ, "%s", cutZipText);
    return ARCHIVE_FATAL;
}

// The next header of a pass, counted against the record's budget: a spent
// budget ends the pass as a fatal failure with its reason.
int nextHeader(CArchive *record)
{
    if (record->_failedFatally)
        return ARCHIVE_FATAL;
    // The empty stream's entry is the last: the library's reader ended.
    if (record->_emptyStreamEntry) {
        record->_e = nullptr;
        return ARCHIVE_EOF;
    }
    int status = archive_read_next_header(record->_r, &record->_e);
    // The mtree reader takes lines of words for entries: a compressed text
    // that does not say it is a listing is one compressed file.
    if (isHeader(status) && record->_passHeaders == 0
        && (archive_format(record->_r) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_MTREE
        && readsCompressedStream(record) && !recognised(record))
        status = reopenAsOneFile(record);
    if (status == ARCHIVE_EOF)
        status = endOfArchive(record);
    status = endOfCutZip(record, status);
    // A listing shows what a cut archive holds before the cut: the cut is
    // its end. An extraction fails there.
    if (status == ARCHIVE_FATAL && !record->_checksStream && record->_passHeaders > 0
        && carchive_ends_early(archive_error_string(record->_r) ? archive_error_string(record->_r) : ""))
        status = ARCHIVE_EOF;
    if (isHeader(status))
        nameAsStored(record);
    if (isHeader(status))
        ++record->_passHeaders;
    // The library reads the decrypted view as a plain archive.
    if (const RarDecryptedView::Entry *viewed = viewedEntry(record); isHeader(status) && viewed && viewed->encrypted)
        archive_entry_set_is_data_encrypted(record->_e, 1);
    if (isHeader(status) && record->_budget && !record->_budget->noteHeader()) {
        archive_set_error(record->_r, ECANCELED, "%s", record->_budget->reason().toUtf8().constData());
        status = ARCHIVE_FATAL;
    }
    record->_failedFatally = status == ARCHIVE_FATAL;
    return status;
}

// A block of the current entry's data; a fatal failure ends the pass.
int readDataBlock(CArchive *record, const void **block, size_t *size, la_int64_t *offset)
{
    if (record->_failedFatally)
        return ARCHIVE_FATAL;
    if (record->_e && record->_e == record->_emptyStreamEntry)
        return ARCHIVE_EOF;
    const int status = archive_read_data_block(record->_r, block, size, offset);
    record->_failedFatally = status == ARCHIVE_FATAL;
    return status;
}

// Sums the volumes' sizes; false, with nothing changed, when one cannot be examined.
bool measureVolumes(CArchive *record, const std::vector<std::string> &paths)
{
    int64_t total = 0;
    mode_t lastMode = 0;
    for (const std::string &path : paths) {
        struct stat info
        {
        };
        if (::lstat(path.c_str(), &info) != 0)
            return false;
        total += info.st_size;
        lastMode = info.st_mode;
    }
    record->packedSize = total;
    record->_mode = lastMode;
    return true;
}

// The compression filters around the archive, outermost last: the
// library's, and outside them the one our decoder reads.
std::vector<int> filtersOf(const CArchive *record)
{
    std::vector<int> filters;
    for (int index = archive_filter_count(record->_r) - 1; index >= 0; --index) {
        const int code = archive_filter_code(record->_r, index);
        if (code != ARCHIVE_FILTER_NONE)
            filters.push_back(code);
    }
    if (const InputDecoder *decoder = record->_input ? record->_input->decoder() : nullptr)
        filters.push_back(decoder->filterCode());
    return filters;
}

std::optional<std::string> nonEmpty(const std::optional<QByteArray> &bytes)
{
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return bytes->toStdString();
}

// What a ZIP's central directory adds to the library's reading of it, read
// once per pass: the archive comment, and the entry comments by raw entry
// name in directory order for matching the entries as they are read.
class ZipDirectoryNotes
{
public:
    explicit ZipDirectoryNotes(const CArchive &record)
    {
        if (record.filenames.size() != 1)
            return;
        const auto directory = readZipDirectory(LocalNames::decode(record.filenames.front().c_str()));
        if (!directory)
            return;
        m_archiveComment = nonEmpty(directory->archiveComment);
        m_entryCount = size_t(directory->entries.size());
        // Most archives have no entry comments: nothing to index then.
        if (std::none_of(directory->entries.cbegin(), directory->entries.cend(),
                         [](const ZipDirectoryEntry &entry) { return entry.comment.has_value(); }))
            return;
        for (const ZipDirectoryEntry &entry : directory->entries)
            m_byName[entry.rawName].append(entry.comment);
    }

    const std::optional<std::string> &archiveComment() const { return m_archiveComment; }
    // The headers the directory holds: how many entries a listing will make.
    size_t entryCount() const { return m_entryCount; }

    std::optional<std::string> take(const char *rawName)
    {
        if (m_byName.isEmpty())
            return std::nullopt;
        const auto found = m_byName.find(QByteArray(rawName));
        if (found == m_byName.end() || found->isEmpty())
            return std::nullopt;
        return nonEmpty(found->takeFirst());
    }

private:
    std::optional<std::string> m_archiveComment;
    size_t m_entryCount = 0;
    QHash<QByteArray, QList<std::optional<QByteArray>>> m_byName;
};

const char *pathOf(archive_entry *entry)
{
    const char *path = archive_entry_pathname(entry);
    return path ? path : archive_entry_pathname_utf8(entry);
}

// Drops the entry being written: the disk writer closes it, then it goes.
void discardEntry(CArchive *record)
{
    if (record->_writerEntry) {
        record->_writer->discardFile();
        record->_writerEntry = false;
    }
    if (record->_entryTemporary.empty())
        return;
    archive_write_finish_entry(record->_wd);
    ::unlink(record->_entryTemporary.c_str());
    record->_entryTemporary.clear();
    record->_entryOutput.clear();
}

// Notes why a whole file could not take its output's name (errno says).
bool placementFailed(CArchive *record, const std::string &output)
{
    record->_errno = errno;
    carchive_note_error(record, carchive_placement_failure(output, record->_errno).c_str());
    return false;
}

bool placeFile(CArchive *record, const std::string &temporary, const std::string &output)
{
    if (::rename(temporary.c_str(), output.c_str()) == 0)
        return true;
    placementFailed(record, output);
    ::unlink(temporary.c_str());
    return false;
}

// Gives the file our own writer ended its name; `later`: a file it holds
// whole may be placed by its threads while the pass reads on.
bool placeWritten(CArchive *record, bool later = false)
{
    return (later ? record->_writer->placeFileLater() : record->_writer->placeFile())
        || placementFailed(record, record->_entryOutput);
}

bool holdsShortEntry(const CArchive *record)
{
    return record->_writerShort || !record->_shortTemporary.empty();
}

// Places or drops a short entry, by whether the archive read on cleanly;
// false when the entry is lost, cut short or not placeable.
bool settleShortEntry(CArchive *record, bool readOn)
{
    if (!readOn && holdsShortEntry(record))
        carchive_note_error(record, "The entry's data is cut short.");
    if (record->_writerShort) {
        record->_writerShort = false;
        if (readOn)
            return placeWritten(record);
        record->_writer->discardFile();
        return false;
    }
    if (record->_shortTemporary.empty())
        return true;
    const bool placed = readOn && placeFile(record, record->_shortTemporary, record->_shortOutput);
    if (!readOn)
        ::unlink(record->_shortTemporary.c_str());
    record->_shortTemporary.clear();
    record->_shortOutput.clear();
    return placed;
}

// The fault of the ZIP member whose header was just read, if it has one;
// the members' faults are read at a pass's first ZIP header.
const ZipMemberFault *memberFault(CArchive *record)
{
    // The members of a partial pass were judged when it began.
    if (record->_memberStream)
        return nullptr;
    if (!isZip(archive_format(record->_r)) || record->filenames.size() != 1)
        return nullptr;
    if (!record->_zipFaultsRead) {
        record->_zipFaultsRead = true;
        std::optional<ZipMemberFaults> faults = ZipMemberFaults::read(record->filenames.front());
        if (faults && !faults->faults().empty())
            record->_zipFaults = std::make_shared<const ZipMemberFaults>(std::move(*faults));
    }
    // The library stands where the member's data start: inside its bytes.
    return record->_zipFaults ? record->_zipFaults->faultAt(archive_filter_bytes(record->_r, 0)) : nullptr;
}

// What an extraction never makes: a device node, a named pipe or a socket.
bool isSpecialFile(mode_t type)
{
    return type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK;
}

// Whether our own writer makes the entry as the library's disk writer
// would: a plain file with nothing but data (holes of a sparse map
// included), permissions and dates. ACLs, extended attributes and flags are
// left to the library's calls.
bool writtenByOurs(archive_entry *entry)
{
    const mode_t mode = archive_entry_mode(entry);
    unsigned long flagsSet = 0;
    unsigned long flagsCleared = 0;
    archive_entry_fflags(entry, &flagsSet, &flagsCleared);
    size_t metadata = 0;
    archive_entry_mac_metadata(entry, &metadata);
    return carchive_is_reg(mode) && !archive_entry_hardlink(entry) && archive_entry_acl_types(entry) == 0
        && archive_entry_xattr_count(entry) == 0 && flagsSet == 0 && flagsCleared == 0 && metadata == 0;
}

// An output path relative to the pass's target folder; nothing when it does
// not lie under it.
std::optional<std::string_view> underTarget(const CArchive *record, std::string_view output)
{
    std::string_view target = record->_writer->target();
    if (target.ends_with('/'))
        target.remove_suffix(1);
    if (output.size() <= target.size() + 1 || !output.starts_with(target) || output[target.size()] != '/')
        return std::nullopt;
    return output.substr(target.size() + 1);
}

// The dates the library's disk writer gives an entry: its own, and the
// pass's start for the one it lacks; none when it has neither.
std::optional<std::array<timespec, 2>> entryTimes(const CArchive *record, archive_entry *entry)
{
    const bool accessed = archive_entry_atime_is_set(entry);
    const bool modified = archive_entry_mtime_is_set(entry);
    if (!accessed && !modified)
        return std::nullopt;
    return std::array<timespec, 2> {
        accessed ? timespec {archive_entry_atime(entry), archive_entry_atime_nsec(entry)} : record->_passStart,
        modified ? timespec {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)} : record->_passStart};
}

// A failure of our own writer, with the system's reason: the entry goes.
int64_t writerFailure(CArchive *record, const char *what)
{
    record->_errno = errno;
    const std::string reason = std::string(what) + " " + record->_entryOutput + ": " + std::strerror(errno);
    carchive_note_error(record, reason.c_str());
    discardEntry(record);
    return -2;
}

// Fails the entry whose way to the output passes a file or a link the
// archive made where a folder belongs.
int refuseBlocked(CArchive *record, const char *outputPath)
{
    carchive_note_error(record, (std::string("a link or a file stands on the way to ") + outputPath).c_str());
    record->_errno = ENOTDIR;
    return -1;
}

// The RAR readers end cleanly on data that a missing or cut volume left
// short: such an entry fails, where another format's is padded with zeros.
bool cutShortRarEntry(CArchive *record)
{
    if (!record->_rarFormatsOnly || record->_entryStatedSize <= record->_entryEnd)
        return false;
    carchive_note_error(record, "The data ends early: a volume may be missing or cut short.");
    record->_errno = 0;
    return true;
}

// Whether a block of the current entry's data lies where its stated size and
// the blocks before it leave room: a tar's sparse map places blocks anywhere
// (a lying one a terabyte out, or over each other), the data must stay in
// the file the listing shows. Fails the entry when it does not.
bool blockFitsEntry(CArchive *record, size_t size, la_int64_t offset)
{
    if (!record->_entryPlacesData)
        return true;
    const bool fits = offset >= record->_entryEnd
        && (record->_entryStatedSize < 0 || int64_t(size) <= record->_entryStatedSize - offset);
    if (!fits) {
        carchive_note_error(record, sparseMapLies);
        record->_errno = 0;
    }
    return fits;
}

// Whether the entry's sparse map keeps inside its stated size, each part
// after the one before.
bool sparseMapFits(archive_entry *entry)
{
    const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    int64_t end = 0;
    la_int64_t offset = 0;
    la_int64_t length = 0;
    if (archive_entry_sparse_reset(entry) == 0)
        return true;
    while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK) {
        if (offset < end || length < 0 || (size >= 0 && (offset > size || length > size - offset)))
            return false;
        end = offset + length;
    }
    return true;
}

// A file grown to its stated size through a descriptor of its own: the
// reader's filter allows no call that changes a file by its path.
bool lengthenFile(const std::string &path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool lengthened = ::ftruncate(fd, off_t(size)) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return lengthened;
}

// Notes why the current entry's data could not be read: a cut archive when
// a ZIP without an end record fails where its file ends.
void noteEntryDataFailure(CArchive *record)
{
    noteDataFailure(record);
    if (record->_failedFatally && isZip(archive_format(record->_r)) && readToFileEnd(record)
        && cutZip(record->filenames.front())) {
        carchive_note_error(record, cutZipText);
        record->_errno = 0;
    }
}

// Notes a block of the current entry's data as it is written: where its
// data end, and their CRC-32 when they are to be checked (the RAR readers
// give a stored file's data in order).
void noteDataBlock(CArchive *record, const void *block, size_t size, la_int64_t offset)
{
    record->_entryEnd = std::max<int64_t>(record->_entryEnd, offset + int64_t(size));
    if (record->_entryCrc || record->_entryCrcMatches)
        record->_entryCrcRead
            = uint32_t(crc32_z(record->_entryCrcRead, static_cast<const Bytef *>(block), z_size_t(size)));
}

// Whether the current entry's data, read to their end, fail the check they
// were given.
bool failsDataCheck(CArchive *record)
{
    if (record->_entryCrcMatches ? record->_entryCrcMatches(record->_entryCrcRead)
                                 : !record->_entryCrc || *record->_entryCrc == record->_entryCrcRead)
        return false;
    // Decrypted with a password that nothing checked, the data are as
    // wrong as the password.
    const RarDecryptedView::Entry *viewed = viewedEntry(record);
    if (viewed && viewed->encrypted && !viewed->passwordChecked) {
        carchive_note_error(record, carchive_wrong_password_message);
        record->_errno = 0;
        return true;
    }
    carchive_note_error(record, CheckedStream::checksumMismatch);
    record->_errno = CheckedStream::damagedData;
    return true;
}

// carchive_read_entry_progress for a file our own writer makes.
int64_t writerProgress(CArchive *record)
{
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = readDataBlock(record, &block, &size, &offset);
    if (status == ARCHIVE_OK) {
        if (!blockFitsEntry(record, size, offset)) {
            discardEntry(record);
            return -2;
        }
        if (!record->_writer->write(block, size, offset))
            return writerFailure(record, "cannot write");
        noteDataBlock(record, block, size, offset);
        return int64_t(size);
    }
    // A warning here is a damaged member (a CRC mismatch, a short read).
    if (status != ARCHIVE_EOF) {
        noteEntryDataFailure(record);
        discardEntry(record);
        return -2;
    }
    const auto times = entryTimes(record, record->_e);
    if (!record->_writer->endFile(record->_entryStatedSize, times ? times->data() : nullptr))
        return writerFailure(record, "cannot write");
    record->_writerEntry = false;
    if (cutShortRarEntry(record) || failsDataCheck(record)) {
        record->_writer->discardFile();
        return -2;
    }
    // Data that ends before the stated size: see carchive_read_entry_progress.
    if (record->_entryStatedSize > record->_entryEnd && archive_entry_sparse_count(record->_e) == 0) {
        record->_writerShort = true;
        return -1;
    }
    return placeWritten(record, true) ? -1 : -2;
}

bool readsOn(int status)
{
    return status == ARCHIVE_OK || status == ARCHIVE_WARN || status == ARCHIVE_EOF;
}

CArchiveEntry describe(archive_entry *entry, const char *path)
{
    CArchiveEntry listed;
    listed.pathname = path;
    listed.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    listed.createTime = archive_entry_ctime(entry);
    listed.modifyTime = archive_entry_mtime(entry);
    listed.mode = archive_entry_mode(entry);
    listed.encrypted = archive_entry_is_data_encrypted(entry) ? 1 : 0;
    if (carchive_is_link(listed.mode)) {
        const char *target = archive_entry_symlink(entry);
        listed.size = target ? int64_t(std::strlen(target)) : 0;
        listed.symlink = target ? target : "";
    }
    if (const char *target = archive_entry_hardlink(entry))
        listed.hardlink = target;
    return listed;
}

void appendEntry(CArchive *record, archive_entry *entry, ZipDirectoryNotes *notes)
{
    const char *path = pathOf(entry);
    if (!path)
        return;
    CArchiveEntry listed = describe(entry, path);
    if (notes)
        listed.comment = notes->take(path);
    if (carchive_is_dir(listed.mode))
        ++record->folderCount;
    else
        ++record->fileCount;
    if (record->_takeEntry)
        record->_takeEntry(listed);
    else
        record->entries.push_back(std::move(listed));
}

// The directory's notes, read at a pass's first ZIP header; the entries
// vector sized for the listing that follows.
void noteZipDirectory(CArchive *record, std::optional<ZipDirectoryNotes> &notes)
{
    if (notes || !isZip(archive_format(record->_r)))
        return;
    notes.emplace(*record);
    record->entries.reserve(record->entries.size() + notes->entryCount());
}

// Takes what a directory listing found besides its entries.
void keepListing(CArchive *record, ZipListing &listing)
{
    record->_format = ARCHIVE_FORMAT_ZIP;
    record->_listedFromZipDirectory = true;
    record->_listedZipEncryption = std::move(listing.encryptionMethod);
    record->_inputFilters.emplace();
    record->comment = std::move(listing.comment);
    if (listing.encrypted)
        record->encrypted = 1;
    record->fileCount = listing.fileCount;
    record->folderCount = listing.folderCount;
    record->_listingComplete = true;
}

// A listing stopped by the budget: failed, as the library's pass would.
void stopForBudget(CArchive *record)
{
    carchive_note_error(record, record->_budget->reason().toUtf8().constData());
    record->_errno = ECANCELED;
    record->_listingComplete = false;
}

// Detection and listing of a ZIP from its central directory, read once,
// where that gives the library's listing. False: the library reads it.
bool listFromZipDirectory(CArchive *record, const std::function<int(CArchive *)> &readFirstFormat)
{
    // Data before the archive might belong to another format: the file is
    // a ZIP only when the library reads its first header as one.
    const auto libraryReadsZip = [&] { return readFirstFormat(record) == 0 && isZip(record->_format); };
    // Only a regular file: opening a pipe would wait for a writer.
    struct stat info
    {
    };
    if (record->filenames.size() != 1 || ::stat(record->filenames.front().c_str(), &info) != 0
        || !S_ISREG(info.st_mode))
        return false;
    record->entries.clear();
    record->fileCount = 0;
    record->folderCount = 0;
    // Handed to the record's taker as the directory is read, where it can be;
    // stopped, the directory is listed whole instead.
    if (record->_takeEntry) {
        ZipListing listing;
        bool budgetSpent = false;
        const auto take = [&](const CArchiveEntry &entry) {
            if (record->_budget && !record->_budget->noteHeader()) {
                budgetSpent = true;
                return false;
            }
            return record->_takeEntry(entry);
        };
        const ZipStream streamed = streamZipDirectory(record->filenames.front(), record->_expectEntries, take, listing);
        if (budgetSpent) {
            stopForBudget(record);
            return true;
        }
        if (streamed == ZipStream::notListed)
            return false;
        if (streamed == ZipStream::listed) {
            if (listing.dataBeforeArchive && !libraryReadsZip())
                return false;
            keepListing(record, listing);
            record->_listingStreamed = true;
            return true;
        }
    }
    // Each header counts against the budget as the library's would, and a
    // cancel stops the listing at the next one.
    bool budgetSpent = false;
    const auto withinBudget = [&] {
        budgetSpent = record->_budget && !record->_budget->noteHeader();
        return !budgetSpent;
    };
    std::optional<ZipListing> listing = listZipDirectory(record->filenames.front(), withinBudget);
    if (budgetSpent) {
        stopForBudget(record);
        return true;
    }
    if (!listing || (listing->dataBeforeArchive && !libraryReadsZip()))
        return false;
    record->entries = std::move(listing->entries);
    keepListing(record, *listing);
    return true;
}

// Opens the reader of a pass: `open` enables its formats and opens it on
// its input (a libarchive status). False when that failed.
bool openReader(CArchive *record, const std::function<int()> &open)
{
    record->_failedFatally = false;
    record->_passHeaders = 0;
    record->_r = archive_read_new();
    return (!record->_password || archive_read_add_passphrase(record->_r, record->_password->c_str()) == ARCHIVE_OK)
        && open() == ARCHIVE_OK;
}

// Opens a reading pass with its disk writer (see openReader).
int beginPass(CArchive *record, const std::function<int()> &open)
{
    record->_wd = archive_write_disk_new();
    archive_write_disk_set_options(record->_wd, diskWriterOptions);
    archive_write_disk_set_standard_lookup(record->_wd);
    if (!openReader(record, open)) {
        noteFailure(record, record->_r);
        carchive_read_end(record);
        return -1;
    }
    return 0;
}

} // namespace

CArchive *carchive_new(std::vector<std::string> volumes)
{
    auto *record = new CArchive;
    record->filenames = std::move(volumes);
    measureVolumes(record, record->filenames);
    return record;
}

CArchive *carchive_new(const char *path)
{
    return carchive_new(std::vector<std::string> {path ? path : ""});
}

int carchive_set_filenames(CArchive *record, std::vector<std::string> volumes)
{
    if (!measureVolumes(record, volumes))
        return ARCHIVE_FAILED;
    record->filenames = std::move(volumes);
    record->_declaresMtree.reset();
    return 0;
}

void carchive_set_password(CArchive *record, const char *password)
{
    if (password && *password)
        record->_password = password;
    else
        record->_password.reset();
}

int carchive_read_begin(CArchive *record)
{
    return beginPass(record, [record] { return openInput(record, false); });
}

int carchive_read_resume_after(CArchive *record, size_t headers)
{
    // A RAR read decrypted goes on too: an entry decrypted with a password
    // not its own breaks the library's decompressor.
    const bool resumable = (record->filenames.size() == 1 && isZip(archive_format(record->_r))) || record->_rarView;
    if (!record->_r || !record->_failedFatally || !resumable)
        return -1;
    discardEntry(record);
    archive_read_free(record->_r);
    record->_r = nullptr;
    record->_e = nullptr;
    record->_memberFault = nullptr;
    record->_input.reset();
    // The member stream starts again at the next member; the whole archive
    // is read again from its start, and the headers met are passed over
    // (the seeking reader goes from header to header without their data).
    const auto reopen = [record, headers] {
        if (!record->_memberStream)
            return openInput(record, false);
        record->_memberStream->restartAt(headers);
        return record->_memberStream->openReader(record->_r);
    };
    bool resumed = openReader(record, reopen);
    for (size_t n = 0; resumed && !record->_memberStream && n < headers; ++n) {
        const int status = nextHeader(record);
        resumed = status == ARCHIVE_OK || status == ARCHIVE_WARN;
    }
    if (!resumed) {
        noteFailure(record, record->_r);
        record->_failedFatally = true;
        return -1;
    }
    return 0;
}

int carchive_read_begin_members(CArchive *record,
                                const std::function<bool(const std::string &path, mode_t mode)> &chosen)
{
    // A pass that must end in bounded time counts every read: it reads all.
    if (record->filenames.size() != 1 || record->_budget)
        return -1;
    std::shared_ptr<ZipMemberStream> stream = ZipMemberStream::open(record->filenames.front(), chosen);
    if (!stream)
        return -1;
    record->_memberStream = std::move(stream);
    return beginPass(record, [record] { return record->_memberStream->openReader(record->_r); });
}

int carchive_read_next_header(CArchive *record)
{
    discardEntry(record); // left unfinished by the caller
    // The failure that broke the pass stays its reason.
    if (record->_failedFatally)
        return ARCHIVE_FATAL;
    record->_entryEnd = 0;
    const int status = nextHeader(record);
    // A short entry that cannot take its place fails the pass when it ends;
    // one cut short with the archive fails it with the header right away.
    if (!settleShortEntry(record, readsOn(status)) && readsOn(status) && !record->_unplacedEntry)
        record->_unplacedEntry = CArchiveFailure {record->_error, record->_errno};
    record->_headerWarning.clear();
    if (status == ARCHIVE_WARN) {
        const char *warning = archive_error_string(record->_r);
        record->_headerWarning = warning ? warning : "warning";
    }
    if (!readsOn(status))
        noteFailure(record, record->_r);
    // Not even an extraction takes a file no format knows for an archive.
    if ((status == ARCHIVE_OK || status == ARCHIVE_WARN) && !recognised(record)) {
        carchive_note_error(record, carchive_unrecognized_message);
        record->_errno = 0;
        return ARCHIVE_FATAL;
    }
    const bool header = status == ARCHIVE_OK || status == ARCHIVE_WARN;
    if (header && record->_memberStream)
        record->_memberStream->completeEntry(record->_e);
    record->_memberFault = header ? memberFault(record) : nullptr;
    return status == ARCHIVE_WARN ? ARCHIVE_OK : status;
}

int carchive_read_end(CArchive *record)
{
    discardEntry(record);
    // A short last entry is judged by whether the archive reads on after it.
    bool intact = !holdsShortEntry(record) || settleShortEntry(record, readsOn(nextHeader(record)));
    if (record->_unplacedEntry) {
        carchive_note_error(record, record->_unplacedEntry->text.c_str());
        record->_errno = record->_unplacedEntry->error;
        record->_unplacedEntry.reset();
        intact = false;
    }
    record->_writer.reset();
    record->_memberFault = nullptr;
    record->_zipFaults.reset();
    record->_zipFaultsRead = false;
    if (record->_r)
        archive_read_free(record->_r);
    if (record->_wd)
        archive_write_free(record->_wd);
    record->_r = nullptr;
    record->_wd = nullptr;
    record->_e = nullptr;
    record->_input.reset();
    record->_memberStream.reset();
    if (record->_emptyStreamEntry)
        archive_entry_free(record->_emptyStreamEntry);
    record->_emptyStreamEntry = nullptr;
    return intact ? 0 : -1;
}

void carchive_read_extract_into(CArchive *record, const char *target)
{
    carchive_read_extract_with(record, std::make_shared<ExtractionWriter>(target));
}

void carchive_read_extract_with(CArchive *record, std::shared_ptr<ExtractionWriter> writer)
{
    record->_writer = std::move(writer);
    record->_passStart = {std::time(nullptr), 0};
}

int carchive_read_make_folder(CArchive *record, const char *outputPath)
{
    const std::optional<std::string_view> relative = record->_writer ? underTarget(record, outputPath) : std::nullopt;
    if (!relative || record->_writer->makeFolder(*relative) == ExtractionWriter::Outcome::unsafe)
        return refuseBlocked(record, outputPath);
    return 0;
}

int carchive_detect(CArchive *record)
{
    return carchive_detect_from_zip_directory(record, carchive_read_first_format)
        ? 0
        : carchive_detect_with_library(record);
}

bool carchive_detect_from_zip_directory(CArchive *record, const std::function<int(CArchive *)> &readFirstFormat)
{
    record->_listedFromZipDirectory = false;
    record->_listedZipEncryption.reset();
    record->_inputFilters.reset();
    record->_listingStreamed = false;
    return listFromZipDirectory(record, readFirstFormat);
}

int carchive_detect_with_library(CArchive *record)
{
    if (carchive_read_begin(record) != 0)
        return -1;
    // Every header is read unless an encrypted file turns up first; such a
    // complete pass is kept as the listing, so that opening and listing a
    // large archive reads it once.
    record->entries.clear();
    record->fileCount = 0;
    record->folderCount = 0;
    record->_inputFilters.reset();
    std::optional<ZipDirectoryNotes> notes;
    int status = ARCHIVE_OK;
    while ((status = nextHeader(record)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        if (!record->_inputFilters)
            record->_inputFilters = filtersOf(record);
        if (!recognised(record)) {
            record->entries.clear();
            record->fileCount = 0;
            carchive_note_error(record, carchive_unrecognized_message);
            record->_errno = 0;
            carchive_read_end(record);
            return -1;
        }
        noteZipDirectory(record, notes);
        appendEntry(record, record->_e, notes ? &*notes : nullptr);
        if (!carchive_is_reg(archive_entry_mode(record->_e)))
            continue;
        if (archive_entry_is_data_encrypted(record->_e))
            record->encrypted = 1;
        if (record->encrypted != 0 && archive_format(record->_r) != ARCHIVE_FORMAT_EMPTY) {
            status = ARCHIVE_OK;
            break;
        }
    }
    record->_listingComplete = status == ARCHIVE_EOF;
    if (record->_listingComplete && !record->_inputFilters)
        record->_inputFilters = filtersOf(record);
    // The tar reader takes a run of zeros for an empty archive; an empty tar
    // is nothing else, so a file of zeros followed by data (the start of a
    // cut-short disc image) is no archive it knows.
    if (record->_listingComplete && record->fileCount + record->folderCount == 0
        && (archive_format(record->_r) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR
        && !readsCompressedStream(record) && holdsData(record->filenames)) {
        carchive_note_error(record, carchive_unrecognized_message);
        record->_errno = 0;
        carchive_read_end(record);
        return -1;
    }
    if (!record->_listingComplete) {
        record->entries.clear();
        record->fileCount = 0;
        record->folderCount = 0;
    }
    record->_format = archive_format(record->_r);
    // The raw reader takes any file at all; only behind a compression filter
    // is what it reads a compressed stream rather than a file of no known format.
    if (record->_format == ARCHIVE_FORMAT_RAW && !readsCompressedStream(record))
        record->_format = ARCHIVE_FORMAT_EMPTY;
    // An empty stream is a compressed file as much as any other.
    if (record->_emptyStreamEntry)
        record->_format = ARCHIVE_FORMAT_RAW;
    record->comment.reset();
    if (isZip(record->_format)) {
        if (!notes)
            notes.emplace(*record);
        record->comment = notes->archiveComment();
    }
    if (status == ARCHIVE_FATAL && record->_e && archive_entry_is_metadata_encrypted(record->_e))
        record->encrypted = 2;
    else if (status != ARCHIVE_OK && status != ARCHIVE_EOF)
        noteFailure(record, record->_r);
    carchive_read_end(record);
    return 0;
}

int carchive_read_first_format(CArchive *record)
{
    if (carchive_read_begin(record) != 0)
        return -1;
    const int status = nextHeader(record);
    const bool read = status == ARCHIVE_OK || status == ARCHIVE_WARN;
    if (read)
        record->_format = archive_format(record->_r);
    else
        noteFailure(record, record->_r);
    carchive_read_end(record);
    return read ? 0 : -1;
}

int carchive_list(CArchive *record)
{
    if (carchive_read_begin(record) != 0)
        return -1;
    std::optional<ZipDirectoryNotes> notes;
    int status = ARCHIVE_OK;
    while ((status = nextHeader(record)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        noteZipDirectory(record, notes);
        appendEntry(record, record->_e, notes ? &*notes : nullptr);
    }
    int result = 0;
    if (status != ARCHIVE_EOF) {
        noteFailure(record, record->_r);
        if (status == ARCHIVE_FAILED || status == ARCHIVE_FATAL)
            result = -1;
    }
    carchive_read_end(record);
    return result;
}

int carchive_validate_password(CArchive *record)
{
    if (carchive_read_begin(record) != 0)
        return -1;
    // The first encrypted file is read to its end: the quick check of a
    // traditional ZIP password passes about one wrong password in 256, the
    // data check after it does not. Plain entries say nothing about it.
    int status = ARCHIVE_OK;
    while ((status = nextHeader(record)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        if (!carchive_is_reg(archive_entry_mode(record->_e)) || !archive_entry_is_data_encrypted(record->_e))
            continue;
        // A RAR entry's own check, and the checksum of its decrypted data.
        const RarDecryptedView::Entry *viewed = viewedEntry(record);
        const size_t viewedIndex = record->_passHeaders - 1;
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        uint32_t crc = 0;
        int read = viewed && viewed->passwordRefused ? ARCHIVE_FATAL : ARCHIVE_OK;
        while (read == ARCHIVE_OK && (read = readDataBlock(record, &block, &size, &offset)) == ARCHIVE_OK)
            crc = uint32_t(crc32_z(crc, static_cast<const Bytef *>(block), z_size_t(size)));
        if (read != ARCHIVE_EOF || (viewed && !record->_rarView->dataMatch(viewedIndex, crc))) {
            noteDataFailure(record);
            carchive_read_end(record);
            return -1;
        }
        carchive_read_end(record);
        return 0;
    }
    // No encrypted file: nothing needs a password (a failure to read on says
    // the password cannot open the headers).
    const int result = status == ARCHIVE_EOF ? 0 : -1;
    if (result != 0)
        noteFailure(record, record->_r);
    carchive_read_end(record);
    return result;
}

int carchive_read_entry_begin(CArchive *record, const char *outputPath,
                              const std::optional<std::string> &hardlinkOutputPath, std::optional<uint32_t> dataCrc)
{
    discardEntry(record);
    record->_entryCrc = dataCrc;
    record->_entryCrcRead = 0;
    record->_entryCrcMatches = nullptr;
    const auto refuse = [record](const std::string &reason) {
        carchive_note_error(record, reason.c_str());
        return -1;
    };
    // An encrypted entry of a RAR pass: its own password check refuses the
    // password, or its data are checked as the view keeps them.
    if (const RarDecryptedView::Entry *viewed = viewedEntry(record); viewed && viewed->continuesSolidRar4)
        return refuse("RAR solid archive support unavailable.");
    if (const RarDecryptedView::Entry *viewed = viewedEntry(record); viewed && viewed->encrypted) {
        if (viewed->passwordRefused)
            return refuse(carchive_wrong_password_message);
        record->_entryCrcMatches = [view = record->_rarView, index = record->_passHeaders - 1](uint32_t crc) {
            return view->dataMatch(index, crc);
        };
    }
    // Refused for what the entry is: the record names the entry.
    const auto refuseAs = [record, &refuse](CArchiveRefusal refusal, const std::string &name) {
        refuse(name);
        record->_errno = 0;
        record->_refusal = refusal;
        return -1;
    };
    if (isStructuralHeaderWarning(record->_headerWarning))
        return refuse(record->_headerWarning);
    if (carchive_check_current_member(record, record) != 0)
        return -1;
    const bool storedAsSpecial = record->_memberFault && record->_memberFault->kind == ZipMemberFault::Kind::special;
    if (storedAsSpecial || isSpecialFile(archive_entry_filetype(record->_e)))
        return refuseAs(CArchiveRefusal::specialFile, pathOf(record->_e) ? pathOf(record->_e) : "");
    // An entry of no file type (a RAR 5 header from a Unix host may state its
    // mode so) is the plain file the library's disk writer would make of it:
    // written under a temporary name and checked as every file is.
    if (archive_entry_filetype(record->_e) == 0)
        archive_entry_set_filetype(record->_e, AE_IFREG);
    const mode_t mask = record->_writer ? record->_writer->creationMask() : FileWrites::creationMask();
    archive_entry_set_perm(record->_e, archive_entry_perm(record->_e) & 0777 & ~mask);
    const bool hardlink = archive_entry_hardlink(record->_e) != nullptr;
    if (hardlink) {
        if (!hardlinkOutputPath)
            return refuse("hard link to a target outside the extraction");
        archive_entry_set_hardlink(record->_e, hardlinkOutputPath->c_str());
    }
    // File data goes under a temporary name until it is whole. Its size is
    // left to the data itself: the stated one is checked at the end.
    const bool file = !hardlink && carchive_is_reg(archive_entry_mode(record->_e));
    record->_entryStatedSize = archive_entry_size_is_set(record->_e) ? archive_entry_size(record->_e) : -1;
    record->_entryPlacesData = archive_entry_sparse_count(record->_e) > 0
        || (archive_format(record->_r) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
    if (!sparseMapFits(record->_e)) {
        refuse(sparseMapLies);
        record->_errno = 0;
        return -1;
    }
    if (record->_writer) {
        record->_errno = 0; // a refusal has no system error behind it
        const std::optional<std::string_view> relative = underTarget(record, outputPath);
        if (!relative)
            return refuse(std::string("not inside the folder extracted into: ") + outputPath);
        if (writtenByOurs(record->_e)) {
            record->_entryOutput = outputPath;
            const ExtractionWriter::Outcome begun
                = record->_writer->beginFile(*relative, archive_entry_mode(record->_e));
            if (begun == ExtractionWriter::Outcome::unsafe)
                return refuseBlocked(record, outputPath);
            if (begun == ExtractionWriter::Outcome::failed) {
                record->_errno = errno;
                return refuse(std::string("cannot create ") + outputPath + ": " + std::strerror(errno));
            }
            record->_writerEntry = true;
            return 0;
        }
        // The library's writer changes the tree as it likes: our folders are
        // opened anew, and its way is checked by the rules for paths.
        record->_writer->forgetFolders();
        const QString target = LocalNames::decode(QByteArray::fromStdString(record->_writer->target()));
        if (!EntryPaths::placeAbsolute(target, LocalNames::decode(outputPath)))
            return refuseBlocked(record, outputPath);
    }
    const std::string temporary = file ? TemporaryNames::freeNameBeside(outputPath).toStdString() : std::string();
    archive_entry_set_pathname(record->_e, file ? temporary.c_str() : outputPath);
    if (file)
        archive_entry_unset_size(record->_e);
    if (archive_write_header(record->_wd, record->_e) != ARCHIVE_OK) {
        noteFailure(record, record->_wd);
        if (file) {
            archive_write_finish_entry(record->_wd);
            ::unlink(temporary.c_str());
        }
        return -1;
    }
    if (file) {
        record->_entryTemporary = temporary;
        record->_entryOutput = outputPath;
    }
    return 0;
}

int carchive_check_current_member(CArchive *record, CArchive *noted)
{
    const ZipMemberFault *fault = record->_memberFault;
    // A special member is refused where it would be made, never copied.
    if (!fault || fault->kind == ZipMemberFault::Kind::named || fault->kind == ZipMemberFault::Kind::special)
        return 0;
    carchive_note_error(noted, fault->centralName.constData());
    noted->_errno = 0;
    switch (fault->kind) {
    case ZipMemberFault::Kind::renamed:
        noted->_refusal = CArchiveRefusal::renamedMember;
        break;
    case ZipMemberFault::Kind::oversized:
        noted->_refusal = CArchiveRefusal::oversizedMember;
        break;
    case ZipMemberFault::Kind::overlapping:
    case ZipMemberFault::Kind::named:
    case ZipMemberFault::Kind::special:
        noted->_refusal = CArchiveRefusal::overlappingMember;
        break;
    }
    noted->_refusalDetail = fault->localName.toStdString();
    return -1;
}

CArchiveEntry carchive_current_entry(CArchive *record)
{
    if (!record->_e)
        return CArchiveEntry();
    const ZipMemberFault *fault = record->_memberFault;
    const char *path = fault ? fault->centralName.constData() : pathOf(record->_e);
    return describe(record->_e, path ? path : "");
}

namespace {

std::optional<std::string> optionalText(const char *text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

CArchiveTime timeOf(bool set, time_t seconds, long nanoseconds)
{
    return set ? CArchiveTime {true, int64_t(seconds), nanoseconds} : CArchiveTime {};
}

} // namespace

CArchiveHeader carchive_current_header(CArchive *record)
{
    CArchiveHeader header;
    archive_entry *entry = record->_e;
    if (!entry)
        return header;
    header.pathname = carchive_current_entry(record).pathname;
    header.mode = archive_entry_mode(entry);
    if (archive_entry_size_is_set(entry))
        header.size = archive_entry_size(entry);
    header.uid = archive_entry_uid(entry);
    header.gid = archive_entry_gid(entry);
    header.userName = optionalText(archive_entry_uname(entry));
    header.groupName = optionalText(archive_entry_gname(entry));
    header.symlink = optionalText(archive_entry_symlink(entry));
    header.hardlink = optionalText(archive_entry_hardlink(entry));
    header.accessed
        = timeOf(archive_entry_atime_is_set(entry), archive_entry_atime(entry), archive_entry_atime_nsec(entry));
    header.modified
        = timeOf(archive_entry_mtime_is_set(entry), archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    header.changed
        = timeOf(archive_entry_ctime_is_set(entry), archive_entry_ctime(entry), archive_entry_ctime_nsec(entry));
    header.created = timeOf(archive_entry_birthtime_is_set(entry), archive_entry_birthtime(entry),
                            archive_entry_birthtime_nsec(entry));
    if (archive_entry_dev_is_set(entry))
        header.device = archive_entry_dev(entry);
    if (archive_entry_ino_is_set(entry))
        header.inode = archive_entry_ino64(entry);
    header.links = archive_entry_nlink(entry);
    header.specialDevice = archive_entry_rdev(entry);
    unsigned long flagsSet = 0;
    unsigned long flagsCleared = 0;
    archive_entry_fflags(entry, &flagsSet, &flagsCleared);
    header.flagsSet = flagsSet;
    header.flagsCleared = flagsCleared;
    archive_entry_xattr_reset(entry);
    const char *name = nullptr;
    const void *value = nullptr;
    size_t size = 0;
    while (archive_entry_xattr_next(entry, &name, &value, &size) == ARCHIVE_OK)
        header.attributes.emplace_back(name ? name : "", std::string(static_cast<const char *>(value), size));
    const int aclTypes = archive_entry_acl_types(entry);
    if (aclTypes != 0 && archive_entry_acl_reset(entry, aclTypes) > 0) {
        CArchiveAclEntry acl;
        const char *aclName = nullptr;
        while (archive_entry_acl_next(entry, aclTypes, &acl.type, &acl.permissions, &acl.tag, &acl.id, &aclName)
               == ARCHIVE_OK) {
            acl.name = optionalText(aclName);
            header.acl.push_back(acl);
        }
    }
    la_int64_t offset = 0;
    la_int64_t length = 0;
    if (archive_entry_sparse_reset(entry) > 0) {
        while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK)
            header.sparse.emplace_back(offset, length);
    }
    return header;
}

int64_t carchive_read_data(CArchive *record, void *buffer, size_t size)
{
    // An entry whose size is not stated may still carry data.
    if (archive_entry_size_is_set(record->_e) && archive_entry_size(record->_e) == 0)
        return 0;
    if (record->_failedFatally)
        return -1;
    const la_ssize_t read = archive_read_data(record->_r, buffer, size);
    record->_failedFatally = read == ARCHIVE_FATAL;
    if (read < 0) {
        noteFailure(record, record->_r);
        return -1;
    }
    return read;
}

std::optional<std::string> carchive_current_hardlink(CArchive *record)
{
    const char *target = record->_e ? archive_entry_hardlink(record->_e) : nullptr;
    if (!target)
        return std::nullopt;
    return std::string(target);
}

int64_t carchive_read_entry_progress(CArchive *record)
{
    if (record->_writerEntry)
        return writerProgress(record);
    const auto fail = [record](archive *handle) {
        noteFailure(record, handle);
        discardEntry(record);
        return int64_t(-2);
    };
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = readDataBlock(record, &block, &size, &offset);
    if (status == ARCHIVE_OK) {
        if (!blockFitsEntry(record, size, offset)) {
            discardEntry(record);
            return -2;
        }
        if (archive_write_data_block(record->_wd, block, size, offset) < ARCHIVE_OK)
            return fail(record->_wd);
        noteDataBlock(record, block, size, offset);
        return int64_t(size);
    }
    // A warning here is a damaged member (a CRC mismatch, a short read).
    if (status != ARCHIVE_EOF) {
        noteEntryDataFailure(record);
        discardEntry(record);
        return int64_t(-2);
    }
    if (archive_write_finish_entry(record->_wd) < ARCHIVE_WARN)
        return fail(record->_wd);
    if (record->_entryTemporary.empty())
        return -1;
    const std::string temporary = std::move(record->_entryTemporary);
    const std::string output = std::move(record->_entryOutput);
    record->_entryTemporary.clear();
    record->_entryOutput.clear();
    if (cutShortRarEntry(record) || failsDataCheck(record)) {
        ::unlink(temporary.c_str());
        return int64_t(-2);
    }
    // Data that ends before the stated size is a zero tail some readers
    // leave out (sparse or compressed ISO files), or a cut archive, which the
    // next header tells.
    if (record->_entryStatedSize > record->_entryEnd) {
        if (!lengthenFile(temporary, record->_entryStatedSize)) {
            record->_errno = errno;
            carchive_note_error(record, std::strerror(errno));
            ::unlink(temporary.c_str());
            return int64_t(-2);
        }
        if (archive_entry_sparse_count(record->_e) == 0) {
            record->_shortTemporary = temporary;
            record->_shortOutput = output;
            return -1;
        }
    }
    return placeFile(record, temporary, output) ? -1 : -2;
}

std::optional<std::vector<int>> carchive_read_filters(const char *path)
{
    CArchive *record = carchive_new(path);
    std::optional<std::vector<int>> filters;
    if (carchive_read_begin(record) == 0) {
        const int status = carchive_read_next_header(record);
        if (status == ARCHIVE_OK || status == ARCHIVE_EOF)
            filters = filtersOf(record);
    }
    carchive_free(&record);
    return filters;
}

bool carchive_ends_early(const std::string &error)
{
    return error.rfind("Truncated", 0) == 0 || error.rfind("truncated", 0) == 0;
}

std::string carchive_placement_failure(const std::string &output, int error)
{
    return "cannot place " + output + ": " + std::strerror(error);
}

void carchive_note_error(CArchive *record, const char *message)
{
    record->_error = message && *message ? message : "The archive cannot be read or written.";
    record->_refusal = CArchiveRefusal::none;
}

void carchive_append_entry(CArchive *record, archive_entry *entry)
{
    appendEntry(record, entry, nullptr);
}

void carchive_free(CArchive **record)
{
    if (!record || !*record)
        return;
    carchive_read_end(*record);
    if ((*record)->_w || (*record)->_volume_fd >= 0)
        carchive_write_abort(*record);
    delete *record;
    *record = nullptr;
}
