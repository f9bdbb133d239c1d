#pragma once

// A thin bridge over libarchive: plain records and free functions with integer
// status results, used only by the library backend. Status: 0 success, -1
// failure unless a function says otherwise. libarchive's warning on reading a
// header counts as success; a warning while reading data does not (that is
// how a CRC mismatch or a truncated member is reported).

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct archive;
struct archive_entry;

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
    std::optional<std::string> comment;
};

struct CArchive
{
    std::vector<std::string> filenames; // the volumes, first first
    int64_t packedSize = 0;             // reader: the volumes' sizes on disk
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    std::vector<CArchiveEntry> entries;
    int32_t encrypted = 0; // 1: file data encrypted, 2: headers encrypted
    std::optional<std::string> comment;
    int32_t _format = 0x60000;
    mode_t _mode = 0;
    std::optional<std::string> _password;

    // Open only during a reading pass.
    archive *_r = nullptr;
    archive *_wd = nullptr;
    archive_entry *_e = nullptr;
    // Detection read every header: `entries` already holds the listing.
    bool _listingComplete = false;
    // The current entry's data end, to check it against the stated size.
    int64_t _entryEnd = 0;
};

// A reader record for volume paths joined by "\n".
CArchive *carchive_new(const char *paths);
// 0, or -25 when a path cannot be examined (the record is then unchanged).
int carchive_set_filenames(CArchive *record, const char *paths);
void carchive_set_password(CArchive *record, const char *password);

int carchive_read_begin(CArchive *record);
// The next header: 0, 1 at the end of the archive, or libarchive's failure.
int carchive_read_next_header(CArchive *record);
void carchive_read_end(CArchive *record);

// Format, encryption and comment of the archive. When it reads the whole
// archive (no encrypted file stops it), the entries are listed as well.
int carchive_detect(CArchive *record);
// Appends one entry per header.
int carchive_list(CArchive *record);
// 0 when the password opens the first encrypted file, read to its end.
int carchive_validate_password(CArchive *record);

// Starts writing the current entry at the output path. A hard link names its
// target's output path (absent: not placeable, the entry fails).
int carchive_read_entry_begin(CArchive *record, const char *outputPath,
                              const std::optional<std::string> &hardlinkOutputPath = std::nullopt);
// Bytes of one block written (0 or more), -1 when the entry is complete and
// whole, -2 on any error (a read, write or integrity failure, or fewer bytes
// than the archive states).
int64_t carchive_read_entry_progress(CArchive *record);
// The current header of a reading pass, as a listing records it.
CArchiveEntry carchive_current_entry(CArchive *record);
// The hard-link target of the current entry as stored, if it is one.
std::optional<std::string> carchive_current_hardlink(CArchive *record);

// 0 when the first entry is an encrypted ZIP member, 1 otherwise, -1 when the
// archive cannot be opened.
int carchive_first_entry_plain(CArchive *record);
int carchive_path_first_entry_plain(const char *path);

void carchive_free(CArchive **record);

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
