#pragma once

#include "CArchive.h"

#include <QByteArrayView>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QIODevice;
struct ZipDirectory;
struct ZipDirectoryEntry;

// A ZIP archive listed from its central directory alone, entry for entry as
// the archive library lists it: in the order of the members in the file,
// with the same names, sizes, times, modes, encryption and comments.
struct ZipListing
{
    std::vector<CArchiveEntry> entries;
    std::optional<std::string> comment;
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    bool encrypted = false; // a regular file's data is encrypted
    // The method the encrypted members share, as carchive_zip_encryption
    // gives it: what rewriting the archive must use.
    std::optional<std::string> encryptionMethod;
    // Data lies before the archive: whether the library takes the file for a
    // ZIP at all is then for it to say.
    bool dataBeforeArchive = false;
};

// Whether a ZIP name, as its header lists it, is marked UTF-8 as
// CArchiveEntry::nameMarkedUtf8 counts it: beyond ASCII, and a Unicode path
// field's or flagged UTF-8 and valid so (a false flag marks a legacy name).
bool zipNameMarkedUtf8(QByteArrayView name, quint16 flags, bool unicodePath);

// Reads the directory of the ZIP file at `path` once. Empty when the file is
// no ZIP whose directory reads whole, or when the directory alone does not
// settle the library's listing: a link (its target is in its data), strong
// or directory encryption, a time kept only in the local header, a name the
// library would convert or cut (but one stored wholly decomposed, which is
// listed composed), members sharing a place, an empty archive, or a locale
// whose names are not UTF-8. The library lists those itself.
// `goOn`, when given, is asked before each header: false stops the listing
// there, with nothing listed.
std::optional<ZipListing> listZipDirectory(const std::string &path, const std::function<bool()> &goOn = {});
// The same of a ZIP's bytes on a seekable device; its position is moved.
std::optional<ZipListing> listZipDirectory(QIODevice &file, const std::function<bool()> &goOn = {});

// Reads the directory of a ZIP on a seekable device once, handing each header
// to `visit` with the path and mode the library lists it under (the path is
// valid only during the visit); nothing else of the listing is worked out.
// Empty, with what was handed over to be dropped, when the directory does not
// read whole or a header alone does not settle the library's listing (the
// rules of listZipDirectory).
std::optional<ZipDirectory>
readZipListedPaths(QIODevice &file,
                   const std::function<void(const ZipDirectoryEntry &, const std::string &path, mode_t mode)> &visit);

enum class ZipStream {
    listed, // every entry was handed over
    stopped, // the listing needs all entries at once, or `take` refused one
    notListed, // the directory does not settle the listing: the library lists
};

// The same listing without holding it: each entry is handed to `take` as its
// header is read (the entry is not kept), after `expect` was told how many
// there can be; `listing` gets everything else. Only where the members lie in
// the directory's order and no comment may go to another entry of its name;
// otherwise, and whenever the answer is not `listed`, what was handed over is
// to be dropped.
ZipStream streamZipDirectory(const std::string &path, const std::function<void(size_t entries)> &expect,
                             const std::function<bool(const CArchiveEntry &)> &take, ZipListing &listing);

// Whether the legacy names of the ZIP file at `path` (not flagged UTF-8 and
// not ASCII) were all written by MS-DOS, OS/2 or Windows
// systems, so that they are in such a system's OEM code page. False when it
// has none, or is no ZIP whose directory reads.
bool zipLegacyNamesFromDosOrWindows(const std::string &path);

// Whether the library's own reading of the ZIP file at `path` would miss what
// its directory lists: the end record misstates the directory's size or
// count, or a name flagged UTF-8 is not. Its members are then read from
// where the directory puts them (ZipMemberStream).
bool zipDirectoryMisleadsLibrary(const std::string &path);
