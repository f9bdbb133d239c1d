#pragma once

#include "CArchive.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct archive;
struct archive_entry;

// Some members of a ZIP file, handed to the library's streaming ZIP reader as
// if they were the whole archive: for each, in the order the members lie in
// the file, its local header (given the sizes and CRC the central directory
// holds where it leaves them to a data descriptor) and its stored data, read
// from where the directory puts them. Reading a few members of a large
// archive then costs those members only, where the library's seeking reader
// would read and keep every directory entry first.
//
// The reader meets each member as the seeking reader would: the same header,
// extra fields and data, and the mode the directory gives (completeEntry).
class ZipMemberStream
{
public:
    // Which entries to read, by the path and mode a listing gives them.
    using Chooser = std::function<bool(const std::string &path, mode_t mode)>;

    // Nothing when the chosen members cannot be read this way, so that the
    // whole archive is read as before: the file is no ZIP whose directory
    // settles the library's listing, data lies before its first member, a
    // chosen member is no plain file or folder, its bytes are not where and what the
    // directory says (a local header missing, out of the file, naming it
    // otherwise or stating other sizes; data running out of the file or
    // overlapping another member's), or its headers leave the library's
    // reading of it to the directory (attributes or times only there).
    // Nothing is read outside the file.
    static std::unique_ptr<ZipMemberStream> open(const std::string &path, const Chooser &chosen);
    ~ZipMemberStream();
    ZipMemberStream(const ZipMemberStream &) = delete;
    ZipMemberStream &operator=(const ZipMemberStream &) = delete;

    // Opens the reader (with the streaming ZIP format enabled) on the
    // members: archive_read_open1's status.
    int openReader(archive *reader);
    // Gives the entry of the header the reader read last what the central
    // directory alone says of it: the mode.
    void completeEntry(archive_entry *entry);

    size_t memberCount() const { return m_modes.size(); }
    // Makes the stream start again at the member of this place in its order,
    // for a new reader (openReader).
    void restartAt(size_t member);

private:
    struct Piece;

    ZipMemberStream() = default;
    long nextBlock(archive *reader, const void **block);

    int m_fd = -1;
    // The stream in order: bytes made here, or ranges of the file.
    std::vector<Piece> m_pieces;
    // Each member's mode, and the piece it starts with, in stream order.
    std::vector<mode_t> m_modes;
    std::vector<size_t> m_firstPieces;
    size_t m_headersRead = 0;
    size_t m_piece = 0;
    qint64 m_pieceDone = 0;
    QByteArray m_block;
};
