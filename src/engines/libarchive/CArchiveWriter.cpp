#include "CArchive.h"

#include "FileWrites.h"
#include "LocalNames.h"
#include "SetReplacement.h"
#include "TemporaryNames.h"
#include "ZipDirectory.h"

#include <QFile>

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the writer's reason and the system error behind it (a full disk).
void noteWriteFailure(CArchive *record, archive *writer)
{
    carchive_note_error(record, archive_error_string(writer));
    record->_errno = archive_errno(writer);
}

constexpr size_t writeBlockSize = 102400;

// The block an entry's data passes through on its way into an archive, one
// per thread, made when a thread first writes. As an array in thread-local
// storage it was set up and zeroed for every thread of every process that
// links the bridge, whether it ever wrote or not.
char *writeBlock()
{
    static thread_local std::unique_ptr<char[]> block;
    if (!block)
        block = std::make_unique_for_overwrite<char[]>(writeBlockSize);
    return block.get();
}

bool isZip(int format)
{
    return (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

// A volume is complete only once it is on disk: a full disk may show up
// only when the data is flushed or the file is closed.
bool closeVolume(CArchive *record)
{
    if (record->_volume_fd < 0)
        return true;
    const bool synced = ::fsync(record->_volume_fd) == 0;
    const bool closed = ::close(record->_volume_fd) == 0;
    record->_volume_fd = -1;
    return synced && closed;
}

std::string outputName(const CArchive *record)
{
    const std::string &base = record->filenames.empty() ? std::string() : record->filenames.front();
    return record->_volume_size == 0 ? base : carchive_volume_name(base, record->_volume_index);
}

bool openVolume(CArchive *record)
{
    if (!closeVolume(record))
        return false;
    const std::string name = outputName(record);
    record->_volume_writed = 0;
    // Written under a free name beside its own, taken only when the archive
    // is complete: a file already there stays as it was until then, and for
    // good when the job fails or is cancelled.
    const std::string temporary = TemporaryNames::freeNameBeside(QByteArray::fromStdString(name)).toStdString();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    record->_outputs.push_back({temporary, name});
    record->_volume_fd = fd;
    // The exact mode, whatever the umask says.
    if (::fchmod(fd, record->_mode & 07777) != 0)
        return false;
    return true;
}

int openCallback(archive *handle, void *data)
{
    auto *record = static_cast<CArchive *>(data);
    record->_volume_index = 0;
    if (!openVolume(record)) {
        archive_set_error(handle, errno, "cannot create %s", outputName(record).c_str());
        return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
}

la_ssize_t writeCallback(archive *handle, void *data, const void *buffer, size_t length)
{
    auto *record = static_cast<CArchive *>(data);
    if (record->_discarding)
        return la_ssize_t(length);
    const char *bytes = static_cast<const char *>(buffer);
    size_t rest = length;
    for (;;) {
        const uint64_t room
            = record->_volume_size == 0 ? uint64_t(rest) : record->_volume_size - record->_volume_writed;
        const size_t chunk = size_t(std::min<uint64_t>(room, rest));
        if (chunk > 0 && !FileWrites::writeAll(record->_volume_fd, bytes, chunk)) {
            const int error = errno;
            archive_set_error(handle, error, "cannot write %s", outputName(record).c_str());
            return -1;
        }
        record->_volume_writed += chunk;
        bytes += chunk;
        rest -= chunk;
        if (rest == 0)
            return la_ssize_t(length);
        // Only opened when there is data for it: no empty last volume.
        ++record->_volume_index;
        if (!openVolume(record)) {
            archive_set_error(handle, errno, "cannot create %s", outputName(record).c_str());
            return -1;
        }
    }
}

int closeCallback(archive *handle, void *data)
{
    auto *record = static_cast<CArchive *>(data);
    if (record->_discarding)
        return ARCHIVE_OK;
    if (!closeVolume(record)) {
        archive_set_error(handle, errno, "cannot finish %s", outputName(record).c_str());
        return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
}

bool setOption(CArchive *record, const char *option)
{
    if (archive_write_set_options(record->_w, option) == ARCHIVE_OK)
        return true;
    return false;
}

} // namespace

std::string carchive_volume_name(const std::string &base, int32_t index)
{
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%03d", index + 1);
    return base + suffix;
}

CArchive *carchive_new_writer(const char *path, mode_t mode)
{
    CArchive *record = carchive_new(path);
    // A writer describes what it writes, not what may lie at the path now.
    record->packedSize = 0;
    record->_mode = mode == 0 ? mode_t(0100644) : mode;
    return record;
}

namespace {

// Format, filters, level and encryption of a new writer; false when the
// library refuses one of them (the caller notes its reason on the record).
bool configureWriter(CArchive *record, int format, const char *password)
{
    if (archive_write_set_format(record->_w, format) != ARCHIVE_OK)
        return false;
    // Added in reverse, so that the first listed is the outermost.
    for (auto filter = record->_filters.crbegin(); filter != record->_filters.crend(); ++filter) {
        if (archive_write_add_filter(record->_w, *filter) != ARCHIVE_OK)
            return false;
    }
    if (isZip(format)) {
        if (record->_level == 0 && !setOption(record, "zip:compression=store"))
            return false;
        if (record->_level > 0) {
            const std::string level = "zip:compression-level=" + std::to_string(record->_level);
            if (!setOption(record, "zip:compression=deflate") || !setOption(record, level.c_str()))
                return false;
        }
    }
    if (password && *password) {
        record->_password = password;
        const std::string method = record->_zipEncryption.empty() ? "zipcrypt" : record->_zipEncryption;
        const std::string option = "zip:encryption=" + method;
        if (!setOption(record, option.c_str()))
            return false;
        if (archive_write_set_passphrase(record->_w, password) != ARCHIVE_OK)
            return false;
    }
    return !isZip(format) || setOption(record, "zip:experimental");
}

} // namespace

int carchive_copy_begin(CArchive *record, int format, int encrypted, const char *password, uint64_t volumeSize)
{
    record->encrypted = encrypted;
    record->_format = format;
    // Encryption without a password would write everything in the clear.
    if (encrypted != 0 && !(password && *password)) {
        carchive_note_error(record, "Encryption needs a password.");
        return -1;
    }
    record->_w = archive_write_new();
    if (!configureWriter(record, format, password)) {
        noteWriteFailure(record, record->_w);
        carchive_write_abort(record);
        return -1;
    }
    record->_volume_size = volumeSize;
    // One callback path for a single file and for volumes: every write and
    // the final close are checked, and the output is synced.
    // No padding after the archive: volumes are exactly the chosen size and
    // the last one holds just what is left.
    archive_write_set_bytes_in_last_block(record->_w, 1);
    const int status = archive_write_open(record->_w, record, openCallback, writeCallback, closeCallback);
    if (status != ARCHIVE_OK) {
        noteWriteFailure(record, record->_w);
        carchive_write_abort(record);
        return status;
    }
    return 0;
}

int carchive_copy_begin_whole(CArchive *record, int format, int encrypted, const char *password)
{
    return carchive_copy_begin(record, format, encrypted, password, 0);
}

namespace {

// An entry of the library's with all the header says.
archive_entry *entryOf(const CArchiveHeader &header)
{
    archive_entry *entry = archive_entry_new();
    archive_entry_copy_pathname(entry, header.pathname.c_str());
    archive_entry_set_mode(entry, header.mode);
    if (header.size)
        archive_entry_set_size(entry, *header.size);
    archive_entry_set_uid(entry, header.uid);
    archive_entry_set_gid(entry, header.gid);
    if (header.userName)
        archive_entry_copy_uname(entry, header.userName->c_str());
    if (header.groupName)
        archive_entry_copy_gname(entry, header.groupName->c_str());
    if (header.symlink)
        archive_entry_copy_symlink(entry, header.symlink->c_str());
    if (header.hardlink)
        archive_entry_copy_hardlink(entry, header.hardlink->c_str());
    const auto setTime = [entry](const CArchiveTime &time, void (*set)(archive_entry *, time_t, long)) {
        if (time.set)
            set(entry, time_t(time.seconds), time.nanoseconds);
    };
    setTime(header.accessed, archive_entry_set_atime);
    setTime(header.modified, archive_entry_set_mtime);
    setTime(header.changed, archive_entry_set_ctime);
    setTime(header.created, archive_entry_set_birthtime);
    if (header.device)
        archive_entry_set_dev(entry, dev_t(*header.device));
    if (header.inode)
        archive_entry_set_ino64(entry, *header.inode);
    archive_entry_set_nlink(entry, header.links);
    archive_entry_set_rdev(entry, dev_t(header.specialDevice));
    archive_entry_set_fflags(entry, (unsigned long)header.flagsSet, (unsigned long)header.flagsCleared);
    for (const auto &[name, value] : header.attributes)
        archive_entry_xattr_add_entry(entry, name.c_str(), value.data(), value.size());
    for (const CArchiveAclEntry &acl : header.acl)
        archive_entry_acl_add_entry(entry, acl.type, acl.permissions, acl.tag, acl.id,
                                    acl.name ? acl.name->c_str() : nullptr);
    for (const auto &[offset, length] : header.sparse)
        archive_entry_sparse_add_entry(entry, offset, length);
    return entry;
}

// The library marks a zip name as UTF-8 whenever the locale's character set
// is: a name that is not UTF-8 (a legacy name kept, a file named in Latin-1)
// is written under the C locale, so that it is stored as its bytes, unmarked,
// as other zip tools store such names.
int writeHeader(archive *writer, archive_entry *entry)
{
    const char *name = archive_entry_pathname(entry);
    if (!name || LocalNames::isUtf8(name))
        return archive_write_header(writer, entry);
    const locale_t plain = ::newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    const locale_t previous = plain ? ::uselocale(plain) : locale_t(0);
    const int status = archive_write_header(writer, entry);
    if (plain) {
        ::uselocale(previous);
        ::freelocale(plain);
    }
    return status;
}

} // namespace

int carchive_copy_header_begin(CArchive *destination, const CArchiveHeader &header)
{
    if (!destination->_w)
        return -1;
    archive_entry *entry = entryOf(header);
    const int status = writeHeader(destination->_w, entry);
    if (status != ARCHIVE_OK)
        noteWriteFailure(destination, destination->_w);
    else
        carchive_append_entry(destination, entry);
    archive_entry_free(entry);
    return status == ARCHIVE_OK ? 0 : status;
}

int carchive_copy_data(CArchive *destination, const void *data, size_t size)
{
    if (archive_write_data(destination->_w, data, size) == la_ssize_t(size))
        return 0;
    noteWriteFailure(destination, destination->_w);
    return -1;
}

CArchiveAddFile *carchive_write_add_file_begin(CArchive *record, const char *path, const char *name)
{
    if (!record->_w)
        return nullptr;
    auto *file = new CArchiveAddFile;
    file->path = path;
    file->archive = record;
    file->archiveEntry = archive_entry_new();
    struct stat info
    {
    };
    const auto unreadable = [&] {
        record->_errno = errno;
        carchive_note_error(record, (std::string(path) + ": " + std::strerror(errno)).c_str());
        carchive_add_file_free(&file);
        return nullptr;
    };
    if (::lstat(path, &info) != 0)
        return unreadable();
    archive_entry *entry = file->archiveEntry;
    archive_entry_set_pathname(entry, name);
    archive_entry_set_size(entry, info.st_size);
    archive_entry_set_mode(entry, info.st_mode);
    archive_entry_set_ctime(entry, info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    archive_entry_set_mtime(entry, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    if (S_ISREG(info.st_mode)) {
        file->fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (file->fd < 0)
            return unreadable();
    } else if (S_ISDIR(info.st_mode)) {
        archive_entry_set_size(entry, 0);
        if (!std::string_view(name).ends_with('/'))
            archive_entry_set_pathname(entry, (std::string(name) + '/').c_str());
    } else if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(path, target, sizeof target - 1);
        if (length < 0) {
            carchive_add_file_free(&file);
            return nullptr;
        }
        target[length] = '\0';
        archive_entry_set_size(entry, 0);
        archive_entry_set_symlink(entry, target);
    } else {
        archive_entry_set_size(entry, 0);
    }
    if (writeHeader(record->_w, entry) != ARCHIVE_OK) {
        noteWriteFailure(record, record->_w);
        carchive_add_file_free(&file);
        return nullptr;
    }
    return file;
}

int64_t carchive_write_add_file_progress(CArchiveAddFile *file)
{
    if (file->fd < 0)
        return 0;
    char *buffer = writeBlock();
    ssize_t read = 0;
    do {
        read = ::read(file->fd, buffer, writeBlockSize);
    } while (read < 0 && errno == EINTR);
    if (read < 0) {
        file->archive->_errno = errno;
        carchive_note_error(file->archive, (file->path + ": " + std::strerror(errno)).c_str());
    }
    if (read <= 0)
        return read;
    if (archive_write_data(file->archive->_w, buffer, size_t(read)) != read) {
        noteWriteFailure(file->archive, file->archive->_w);
        return -1;
    }
    return read;
}

void carchive_write_add_file_end(CArchiveAddFile *file)
{
    carchive_append_entry(file->archive, file->archiveEntry);
    carchive_add_file_free(&file);
}

void carchive_add_file_free(CArchiveAddFile **file)
{
    if (!file || !*file)
        return;
    if ((*file)->fd >= 0)
        ::close((*file)->fd);
    if ((*file)->archiveEntry)
        archive_entry_free((*file)->archiveEntry);
    delete *file;
    *file = nullptr;
}

int carchive_write_end(CArchive *record)
{
    if (!record->_w)
        return -1;
    const int status = archive_write_close(record->_w);
    if (status != ARCHIVE_OK)
        noteWriteFailure(record, record->_w);
    archive_write_free(record->_w);
    record->_w = nullptr;
    const bool closed = closeVolume(record);
    if (!closed) {
        record->_errno = errno;
        carchive_note_error(record, std::strerror(errno));
    }
    if (status != ARCHIVE_OK || !closed)
        return -1;
    // Complete: every output takes its name, in place of all an earlier
    // archive or set under the name held.
    QList<SetReplacement::Move> moves;
    for (const CArchiveOutput &output : record->_outputs)
        moves.append({LocalNames::decode(QByteArray::fromStdString(output.written)),
                      LocalNames::decode(QByteArray::fromStdString(output.destination))});
    const QString base = record->filenames.empty()
        ? QString()
        : LocalNames::decode(QByteArray::fromStdString(record->filenames.front()));
    const QString failure = SetReplacement::replace(base, moves);
    if (!failure.isEmpty()) {
        carchive_note_error(record, failure.toStdString().c_str());
        return -1;
    }
    record->_outputs.clear();
    return 0;
}

void carchive_write_abort(CArchive *record)
{
    if (record->_w) {
        // Closed normally, so the library frees all it holds, but everything
        // still flushed is discarded: the outputs are deleted below.
        record->_discarding = true;
        archive_write_close(record->_w);
        archive_write_free(record->_w);
        record->_w = nullptr;
        record->_discarding = false;
    }
    if (record->_volume_fd >= 0)
        ::close(record->_volume_fd);
    record->_volume_fd = -1;
    for (const CArchiveOutput &output : record->_outputs)
        ::unlink(output.written.c_str());
    record->_outputs.clear();
}

std::optional<std::string> carchive_zip_encryption(const char *path)
{
    QFile file;
    if (!LocalNames::openForReading(file, LocalNames::decode(path)))
        return std::nullopt;
    ZipEncryptionMethod method;
    // Each header as it is read: a large directory is not held whole.
    const std::optional<ZipDirectory> directory
        = readZipDirectory(file, [&](const ZipDirectoryEntry &entry) { method.note(entry); });
    if (!directory || !directory->complete())
        return std::nullopt;
    return method.method();
}
