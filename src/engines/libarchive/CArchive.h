#pragma once

// A thin bridge over libarchive: plain records and free functions with integer
// status results. The archive reader (src/reader/) runs it for the library
// backend, the RAR engine and the batch encryption, and its records travel in
// the reader's protocol. Status: 0 success, -1 failure unless a function says
// otherwise. libarchive's warning on reading a header counts as success; a
// warning while reading data does not (that is how a CRC mismatch or a
// truncated member is reported).

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct archive;
struct archive_entry;
class BudgetedInput;
class ExtractionWriter;
class RarDecryptedView;
class ReadBudget;
struct ZipMemberFault;
class ZipMemberFaults;
class ZipMemberStream;

struct CArchiveEntry
{
    // The entry path as the archive stores it (raw bytes, any encoding).
    std::string pathname;
    int64_t size = -1; // -1: not stated; a link: the length of its target
    int64_t packedSize = -1;
    time_t createTime = 0;
    time_t modifyTime = 0;
    mode_t mode = 0;
    int32_t encrypted = 0; // 1: the data is encrypted
    // A ZIP name beyond ASCII that the archive marks as UTF-8 (by its flag or
    // a Unicode path field): the same bytes unmarked are another name, in a
    // legacy encoding, which a ZIP may hold beside it. Set by the listing
    // from the central directory only.
    bool nameMarkedUtf8 = false;
    std::optional<std::string> comment;
    // The stored path of the entry a hard link joins; absent for anything else.
    std::optional<std::string> hardlink;
    // The target text of a symbolic link; absent for anything else.
    std::optional<std::string> symlink;
};

// A moment of a header, with whether the archive states it at all.
struct CArchiveTime
{
    bool set = false;
    int64_t seconds = 0;
    long nanoseconds = 0;

    bool operator==(const CArchiveTime &) const = default;
};

// One access control entry, in the library's terms.
struct CArchiveAclEntry
{
    int type = 0;
    int permissions = 0;
    int tag = 0;
    int id = -1;
    std::optional<std::string> name;

    bool operator==(const CArchiveAclEntry &) const = default;
};

// A header as the library reads it, with everything the library's writers
// write of one: what a rewrite copies into the new archive.
struct CArchiveHeader
{
    std::string pathname; // raw bytes, as stored
    mode_t mode = 0; // kind and permissions
    std::optional<int64_t> size;
    int64_t uid = 0;
    int64_t gid = 0;
    std::optional<std::string> userName;
    std::optional<std::string> groupName;
    std::optional<std::string> symlink;
    std::optional<std::string> hardlink;
    CArchiveTime accessed;
    CArchiveTime modified;
    CArchiveTime changed;
    CArchiveTime created;
    std::optional<uint64_t> device;
    std::optional<int64_t> inode;
    uint32_t links = 0;
    uint64_t specialDevice = 0; // a device node's own number
    uint64_t flagsSet = 0;
    uint64_t flagsCleared = 0;
    std::vector<std::pair<std::string, std::string>> attributes; // name, value
    std::vector<CArchiveAclEntry> acl;
    std::vector<std::pair<int64_t, int64_t>> sparse; // offset, length

    bool operator==(const CArchiveHeader &) const = default;
};

// One file a writer makes: written under a temporary name until the archive
// is complete, then renamed to its final one.
struct CArchiveOutput
{
    std::string written;
    std::string destination;
};

// Entries an extraction refuses for what they are, not for a failure to read
// or write them: told to the person in their own words.
enum class CArchiveRefusal {
    none,
    specialFile, // a device, a named pipe or a socket: never made
    renamedMember, // a ZIP member whose local header names it otherwise (_refusalDetail)
    overlappingMember, // a ZIP member whose data overlaps another's
    linkOutside, // a symbolic link whose target leads out of the folder extracted into
    linkWithoutTarget, // a symbolic link with an empty target, which no system makes
    oversizedMember, // a ZIP member whose stated size runs past the archive's members
};

// A failure's text and the system error behind it (0: none).
struct CArchiveFailure
{
    std::string text;
    int error = 0;
};

struct CArchive
{
    std::vector<std::string> filenames; // the volumes, first first
    int64_t packedSize = 0; // reader: the volumes' sizes on disk
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    std::vector<CArchiveEntry> entries;
    int32_t encrypted = 0; // 1: file data encrypted, 2: headers encrypted
    std::optional<std::string> comment;
    int32_t _format = 0x60000;
    mode_t _mode = 0;
    std::optional<std::string> _password;

    // Set by the caller for the passes that must end in bounded time (a
    // listing): every block read and every header is counted against it.
    ReadBudget *_budget = nullptr;
    // The system error behind the last failure (0: none); its text is _error.
    int _errno = 0;

    // Open only during a reading pass.
    std::shared_ptr<BudgetedInput> _input;
    archive *_r = nullptr;
    archive *_wd = nullptr;
    archive_entry *_e = nullptr;
    // The pass failed fatally (the library, or its budget): the library's
    // state is undefined, so it is asked for nothing more but to close.
    bool _failedFatally = false;
    // Whether the file says it is an mtree listing; asked once, of a file
    // the library reads as one.
    std::optional<bool> _declaresMtree;
    // Set for a pass that extracts: a compressed file (read through our own
    // decoder in every pass) is read to the end of its stream, so that every
    // byte of it is checked.
    bool _checksStream = false;
    // A compressed stream that holds nothing is one empty file: the entry
    // that stands for it, once a pass reached its end.
    archive_entry *_emptyStreamEntry = nullptr;
    // Headers the pass read so far.
    uint64_t _passHeaders = 0;
    // A pass of the RAR engine: only the library's RAR formats read, and an
    // entry whose data ends before its stated size fails (those readers end
    // cleanly on data that a missing or cut volume left short).
    bool _rarFormatsOnly = false;
    // A pass of the RAR engine with a password: the library reads the
    // archive decrypted, through this view of it (made once per record),
    // and each entry's data are checked against what the view keeps of it.
    std::shared_ptr<const RarDecryptedView> _rarView;
    std::function<bool(uint32_t crc)> _entryCrcMatches;
    // Detection read every header: `entries` already holds the listing.
    bool _listingComplete = false;
    // Detection listed a ZIP file from its central directory alone (so no
    // compression filter wraps it); the encryption method its members share
    // is then known as carchive_zip_encryption would give it.
    bool _listedFromZipDirectory = false;
    std::optional<std::string> _listedZipEncryption;
    // The compression filters around the archive that detection found, as
    // carchive_read_filters gives them; none when it could not tell.
    std::optional<std::vector<int>> _inputFilters;
    // Set by a caller that builds its own records of the entries: detection
    // may then hand each entry of a ZIP read from its directory to it as the
    // header is read, instead of keeping `entries`, after telling
    // _expectEntries how many there can be. _listingStreamed says it did; a
    // false answer stops it, and the entries are then kept as usual. Whatever
    // was handed over without _listingStreamed is to be dropped. The
    // library's detection and listing hand it every entry they read, and
    // keep none (the reader process sends them on this way).
    std::function<void(size_t entries)> _expectEntries;
    std::function<bool(const CArchiveEntry &)> _takeEntry;
    bool _listingStreamed = false;
    // The current entry's data end, to check it against the stated size.
    int64_t _entryEnd = 0;
    // The CRC-32 the file being extracted must have, where the library does
    // not check its data, and the CRC-32 of its data read so far.
    std::optional<uint32_t> _entryCrc;
    uint32_t _entryCrcRead = 0;
    // The warning the current header came with; empty when none.
    std::string _headerWarning;
    // The file entry being extracted: written under a temporary name beside
    // its output and renamed to it only once whole, so that a failed entry
    // never leaves a partial file under its real name.
    std::string _entryTemporary;
    std::string _entryOutput;
    int64_t _entryStatedSize = -1;
    // Whether the current entry's data lie at offsets of their own (a tar
    // entry, a sparse file): each block must then fit the stated size and
    // follow the one before, or the entry's map lies.
    bool _entryPlacesData = false;
    // A finished entry whose data ended before its stated size, padded with
    // zeros as readers that leave out a zero tail expect: placed once the
    // archive reads on past it, dropped when the archive breaks right there
    // (a cut archive).
    std::string _shortTemporary;
    std::string _shortOutput;
    // Why the first such entry that could not take its place failed: the
    // pass's failure once it ends.
    std::optional<CArchiveFailure> _unplacedEntry;
    // Set for a pass that extracts into one folder: plain files and folders
    // are written there by our own writer, the rest by the library's. The
    // file it writes (or holds, cut short, as above) is named in
    // _entryOutput.
    std::shared_ptr<ExtractionWriter> _writer;
    bool _writerEntry = false;
    bool _writerShort = false;
    timespec _passStart {};
    // Why carchive_read_entry_begin refused an entry for what it is; _error
    // then names the entry. Any other failure noted resets it.
    CArchiveRefusal _refusal = CArchiveRefusal::none;
    std::string _refusalDetail;
    // The faults of a ZIP's members, read at a pass's first header (none
    // when it has none), and the current member's, if it has one.
    std::shared_ptr<const ZipMemberFaults> _zipFaults;
    bool _zipFaultsRead = false;
    const ZipMemberFault *_memberFault = nullptr;
    // Set for a pass over some members of a ZIP (carchive_read_begin_members).
    std::shared_ptr<ZipMemberStream> _memberStream;

    // Writer. Set before carchive_copy_begin: the compression filters to
    // apply (libarchive filter codes), the ZIP encryption method ("zipcrypt",
    // "aes128", "aes256"; empty: traditional when a password is given) and
    // the ZIP deflate level (-1: the library's default, 0: stored).
    std::vector<int> _filters;
    std::string _zipEncryption;
    int _level = -1;
    archive *_w = nullptr;
    uint64_t _volume_size = 0; // 0: one single file
    int _volume_fd = -1; // -1: none open
    int32_t _volume_index = 0;
    uint64_t _volume_writed = 0;
    // Every output file the writer created, so that a failed or cancelled
    // job can take all of them back.
    std::vector<CArchiveOutput> _outputs;
    // Dropping an unfinished archive: what is still flushed goes nowhere.
    bool _discarding = false;

    // Why the last failed operation failed, in the library's words where it
    // gave any; for the person, not only the log.
    std::string _error;
};

struct CArchiveAddFile
{
    std::string path;
    int fd = -1; // -1: none
    CArchive *archive = nullptr;
    CArchiveEntry entry;
    archive_entry *archiveEntry = nullptr;
};

// A reader record for the volumes, first first: each path as its bytes, which
// may hold any byte but NUL (a newline too).
CArchive *carchive_new(std::vector<std::string> volumes);
// The same for an archive in one file.
CArchive *carchive_new(const char *path);
// 0, or -25 when a path cannot be examined (the record is then unchanged).
int carchive_set_filenames(CArchive *record, std::vector<std::string> volumes);
void carchive_set_password(CArchive *record, const char *password);

int carchive_read_begin(CArchive *record);
// Begins a pass over only the ZIP members `chosen` takes (by the path and
// mode a listing gives each), each read from where the central directory puts
// it, in the order they lie in the file: 0, or -1 with nothing begun when the
// archive or a chosen member cannot be read that way (ZipMemberStream says
// when); carchive_read_begin then reads the whole archive.
int carchive_read_begin_members(CArchive *record,
                                const std::function<bool(const std::string &path, mode_t mode)> &chosen);
// The next header: 0, 1 at the end of the archive, or libarchive's failure.
int carchive_read_next_header(CArchive *record);
// After a ZIP member's data failed so that the library reads no further (a
// decoder's error), goes on with the pass past the first `headers` headers it
// read, as the central directory gives the members; likewise after an entry
// of a RAR read decrypted (_rarView): 0, or -1 when the pass is neither, did
// not fail so, or cannot go on (it then ends as failed).
// What the pass wrote stays its own.
int carchive_read_resume_after(CArchive *record, size_t headers);
// Ends a reading pass: 0, or -1 when an entry extracted could not take its
// place, or the last one turned out to be cut short with the archive (it is
// then dropped); _error says why.
int carchive_read_end(CArchive *record);

// Format, encryption and comment of the archive. When it reads the whole
// archive (no encrypted file stops it), the entries are listed as well.
// -1 when the file cannot be read or is no archive the library knows: a
// stream the library recognises by no format and no compression filter.
int carchive_detect(CArchive *record);
// Its two halves: the listing of a ZIP from its central directory (true when
// that answered, the record then set as carchive_detect sets it), and the
// archive library's pass over any archive. Whether the library takes a ZIP
// with data before it (a self-extracting archive) for a ZIP at all, rather
// than for another format, is asked of `readFirstFormat`, which answers as
// carchive_read_first_format does.
bool carchive_detect_from_zip_directory(CArchive *record, const std::function<int(CArchive *)> &readFirstFormat);
int carchive_detect_with_library(CArchive *record);
// The format of the archive's first header as the library reads it, in the
// record's _format: 0, or -1 when it reads no header (_error says why).
int carchive_read_first_format(CArchive *record);
// Whether a failure's text says the input ended too early, in the library's
// words or our decoders'.
bool carchive_ends_early(const std::string &error);
// The text of a failure whose password is not the archive's or the entry's,
// in the library's words.
inline constexpr const char *carchive_wrong_password_message = "Incorrect passphrase";
// The text of a failure that found no archive format.
inline constexpr const char *carchive_unrecognized_message = "Can't recognize document format";
// Appends one entry per header.
int carchive_list(CArchive *record);
// 0 when the password opens the first encrypted file, read to its end.
int carchive_validate_password(CArchive *record);

// Makes the pass extract under one target folder (an absolute path whose
// links are the caller's): every output path must then lie under it, and
// nothing is written through a link inside it.
void carchive_read_extract_into(CArchive *record, const char *target);
// The same through a writer the caller made (and whose threads it started).
void carchive_read_extract_with(CArchive *record, std::shared_ptr<ExtractionWriter> writer);
// Makes a folder under the pass's target folder, with its parents: 0, also
// when it exists already or the system refuses it, -1 when a link or a file
// stands on the way.
int carchive_read_make_folder(CArchive *record, const char *outputPath);
// Starts writing the current entry at the output path. A hard link names its
// target's output path (absent: not placeable, the entry fails). An entry
// whose header came with a warning that leaves its name or its data in doubt
// (a name that cannot be read, data beyond the end of the medium) fails, as
// does a device, a named pipe or a socket (never made; _refusal says so). A
// later entry at the output of an earlier one of the pass replaces it, as
// tar's appended versions of a file are meant to. What is written loses its set-id and sticky
// bits, and the process's umask applies to its stored permissions. A file
// whose data the library does not check (a RAR entry stored without
// compression) may be given the CRC-32 its data must have: data that do not
// match fail the entry as damaged (CheckedStream::damagedData).
int carchive_read_entry_begin(CArchive *record, const char *outputPath,
                              const std::optional<std::string> &hardlinkOutputPath = std::nullopt,
                              std::optional<uint32_t> dataCrc = std::nullopt);
// Bytes of one block written (0 or more), -1 when the entry is complete, -2
// on any error (a read, write or integrity failure); after an error nothing
// of the entry is left. An entry whose data ends before its stated size is
// complete, but takes its place only once the next header reads (or the
// archive ends) cleanly. A file small enough to be held in memory may be
// handed to the writer's placing threads once complete (see
// ExtractionWriter::placeOnThreads): whether it takes its place is told by
// the writer then.
int64_t carchive_read_entry_progress(CArchive *record);
// How a whole file that could not take its output's name fails.
std::string carchive_placement_failure(const std::string &output, int error);
// 0 when the current entry may be written out (extracted or copied), -1
// when it is a ZIP member that never is: its local header names it otherwise
// than the central directory, or its data overlap another member's. The
// refusal is noted in `noted`.
int carchive_check_current_member(CArchive *record, CArchive *noted);
// The current header of a reading pass, as a listing records it. A ZIP
// member goes by the name its central directory gives it, the one a listing
// shows, whatever its local header says.
CArchiveEntry carchive_current_entry(CArchive *record);
// The current header of a reading pass with all a writer writes of it,
// named as carchive_current_entry names it.
CArchiveHeader carchive_current_header(CArchive *record);
// Reads the current entry's data into the buffer: the bytes read, 0 at the
// end of the entry, -1 on a read or integrity failure (noted in the record).
int64_t carchive_read_data(CArchive *record, void *buffer, size_t size);
// The hard-link target of the current entry as stored, if it is one.
std::optional<std::string> carchive_current_hardlink(CArchive *record);

// Keeps the text of a failure in the record's _error (a null text: a
// general one).
void carchive_note_error(CArchive *record, const char *message);

// Lists an entry in the record as carchive_list does.
void carchive_append_entry(CArchive *record, archive_entry *entry);
// Frees the record; an unfinished writer is dropped with its outputs.
void carchive_free(CArchive **record);

// Writing. A writer record for the output path (or the volumes' base path)
// and the mode of the file(s) it creates (0: 0100644).
CArchive *carchive_new_writer(const char *path, mode_t mode);
// Opens the writer: 0, -1, or libarchive's status of a failed open. Output
// goes to the first path, or with a volume size to raw pieces of that size
// named path.001, path.002, … Every write is checked, and the output is
// synced to disk when it is closed.
int carchive_copy_begin(CArchive *record, int format, int encrypted, const char *password, uint64_t volumeSize);
int carchive_copy_begin_whole(CArchive *record, int format, int encrypted, const char *password);
// Writes a header read from another archive (carchive_current_header) to
// the destination and lists it there: 0, or libarchive's failure.
int carchive_copy_header_begin(CArchive *destination, const CArchiveHeader &header);
// Writes a block of the copied entry's data: 0, or -1 on error.
int carchive_copy_data(CArchive *destination, const void *data, size_t size);
// Writes the header of a file from disk, a folder's name ending with "/"
// whether or not it was given so; null when it cannot be read or written.
CArchiveAddFile *carchive_write_add_file_begin(CArchive *record, const char *path, const char *name);
// Bytes read and written, 0 at the end (or for anything but a regular file),
// below 0 on a read or write error.
int64_t carchive_write_add_file_progress(CArchiveAddFile *file);
// Lists the written entry in the record and frees the add-file record.
void carchive_write_add_file_end(CArchiveAddFile *file);
void carchive_add_file_free(CArchiveAddFile **file);
// Closes the archive: 0, or -1 when finishing it, writing or closing (and
// syncing) the output failed. Until it succeeds, the output exists only under
// temporary names beside the chosen ones, and whatever was there is untouched;
// then every output file is renamed into place.
int carchive_write_end(CArchive *record);
// Drops the writer without finishing the archive and deletes every output
// file it created.
void carchive_write_abort(CArchive *record);

// The name of the split volume number index (0-based) of a base path.
std::string carchive_volume_name(const std::string &base, int32_t index);
// The compression filters of an archive (outermost last), none when it cannot
// be opened.
std::optional<std::vector<int>> carchive_read_filters(const char *path);
// The ZIP encryption method of the archive's encrypted entries: "" for none,
// "zipcrypt", "aes128" or "aes256"; nothing when it is another or unknown.
std::optional<std::string> carchive_zip_encryption(const char *path);

inline int carchive_is_dir(mode_t mode)
{
    return (mode & 0xF000) == 0x4000;
}
inline int carchive_is_reg(mode_t mode)
{
    return (mode & 0xF000) == 0x8000;
}
inline int carchive_is_link(mode_t mode)
{
    return (mode & 0xF000) == 0xA000;
}
