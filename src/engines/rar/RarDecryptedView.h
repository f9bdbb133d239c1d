#pragma once

#include "RarKeys.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A RAR archive's volumes as the archive library is to read them when a
// password is given: every encrypted header decrypted and written again
// without its encryption records (with a checksum of its own), every
// encrypted data area decrypted and, where its size can be known (data stored
// without compression), trimmed of its padding. The library then reads the
// archive as a plain one; what it cannot check itself is kept here per entry:
// whether the password opened it, and the checksum its data must have.
//
// The view is built from the headers alone; data are decrypted as they are
// read, block by block, from the volume's own descriptor. Archive bytes are
// untrusted: every field is bounds-checked, and a header that cannot be read
// ends the view with the rest of the volume as it stands, for the library to
// fail on.
class RarDecryptedView
{
public:
    // What the view knows of one entry (a file header that does not go on
    // from a previous volume), in archive order.
    struct Entry
    {
        bool encrypted = false;
        // The entry's own check says the password is not its password.
        bool passwordRefused = false;
        // The entry has a password check of its own.
        bool passwordChecked = false;
        // A RAR 4 file whose data go on from the files before it (a solid
        // archive), which the archive library cannot read.
        bool continuesSolidRar4 = false;
        // The CRC-32 of its unpacked data as stored (keyed or not).
        std::optional<uint32_t> crc;
        // The stored CRC-32 is keyed: compare it with keyedCrc of the data's.
        std::optional<RarKeys::Key256> hashKey;
    };

    // One volume's bytes in the view.
    class Volume
    {
    public:
        int64_t size() const;
        // Up to length bytes of the view at offset, read from fd (the
        // volume's file): the bytes given, 0 at the end, -1 when the file
        // cannot be read.
        ptrdiff_t read(int fd, int64_t offset, char *buffer, size_t length) const;

        struct Segment;
        std::vector<Segment> segments;
    };

    enum class Outcome {
        ready,
        // The headers are encrypted, and the password does not open them.
        passwordRefused,
        // An encryption this program does not know.
        unsupported,
        unreadable,
    };

    // The view of the volumes (first first) with the password.
    static std::shared_ptr<RarDecryptedView> make(const std::vector<std::string> &volumePaths,
                                                  const std::string &password, Outcome &outcome);

    const Volume &volume(size_t index) const { return m_volumes.at(index); }
    size_t volumeCount() const { return m_volumes.size(); }
    // The entry at this index of the archive's entries; null past them.
    const Entry *entry(size_t index) const { return index < m_entries.size() ? &m_entries[index] : nullptr; }
    // Whether data whose CRC-32 is crc match what the entry stores; true
    // when it stores nothing to compare with.
    bool dataMatch(size_t index, uint32_t crc) const;

    ~RarDecryptedView();

    class Builder;

private:
    std::vector<Volume> m_volumes;
    std::vector<Entry> m_entries;
    // The ciphers the volumes' segments decrypt with.
    std::vector<std::unique_ptr<struct RarCipher>> m_ciphers;
};
