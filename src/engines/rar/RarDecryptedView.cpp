/*
 * Builds, for each volume of an encrypted RAR 3/4 or RAR 5 archive, a plain view in which headers
 * carry no encryption fields and data read back decrypted. The Builder walks each volume's
 * headers, decrypting them when the headers themselves are encrypted. It writes each header again
 * as bytes owned by the view, while each header's data stays a range of the volume file that
 * Volume::read decrypts only when asked. Keys are derived once per salt and cached, and ciphers
 * are owned by the view so segments can point at them. Per-entry facts (encryption, password
 * check, last part's CRC, hash key, solid continuation) go into the view's entries for dataMatch
 * and the engine. Volumes must be added in archive order, since split entries carry state from one
 * volume to the next.
 */
#include "RarDecryptedView.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// AES in one of the two sizes RAR uses.
struct RarCipher
{
    // RAR 5 ciphers keep this true and fill key256; rar4Cipher sets it false and fills key128, so
    // only one of the two keys is used by a given cipher.
    bool aes256 = true;
    RarKeys::Key256 key256 {};
    RarKeys::Block key128 {};

    // Decrypts length bytes in place in CBC mode; iv is passed by reference, so readers that must
    // decrypt the same start again from the same IV hand in a copy, as readRar5Header and
    // readRar4Header do for the first block.
    void decrypt(RarKeys::Block &iv, uint8_t *data, size_t length) const
    {
        if (aes256)
            RarKeys::aes256CbcDecrypt(key256, iv, data, length);
        else
            RarKeys::aes128CbcDecrypt(key128, iv, data, length);
    }
};

// One contiguous piece of a volume's view. Builder appends segments at the running view size, so
// their viewStart values rise without gaps and Volume::read can find a segment by binary search.
struct RarDecryptedView::Volume::Segment
{
    int64_t viewStart = 0;
    int64_t length = 0;
    // Bytes of the view's own (a header written again), or a range of the
    // file, decrypted when a cipher is given.
    std::string bytes;
    // Chooses between bytes (false) and the file range given by fileOffset and length (true).
    bool fromFile = false;
    int64_t fileOffset = 0;
    // Owned by the view's m_ciphers, so the pointer lives as long as the view; null for a range
    // copied as stored.
    const RarCipher *cipher = nullptr;
    // IV of the range's first cipher block; each later block takes the ciphertext block before it
    // as IV, which Volume::read reads back from the file.
    RarKeys::Block iv {};
};

namespace {

using Segment = RarDecryptedView::Volume::Segment;
using RarKeys::Block;

// AES block size; encrypted headers and data are stored in whole multiples of it.
constexpr size_t blockSize = 16;
// readRar5Header refuses a header claiming more than this (2 MiB), so a damaged size field is
// treated as an unreadable header instead of causing a huge read.
constexpr int64_t maxRar5HeaderSize = 2 * 1024 * 1024;
// The most rounds a RAR 5 key takes (2^24): more would stall the reader.
constexpr unsigned maxLog2Count = 24;

// Length given explicitly because the literal ends in a NUL byte, which construction from a plain
// C string would stop at.
const std::string rar5Signature("Rar!\x1A\x07\x01\x00", 8);
// Same reason for the explicit length; addVolume compares it against the first seven of the eight
// bytes it reads.
const std::string rar4Signature("Rar!\x1A\x07\x00", 7);

// RAR 3/4 block types and flags.
constexpr uint8_t rar4MainHeader = 0x73;
constexpr uint8_t rar4FileHeader = 0x74;
constexpr uint8_t rar4ServiceHeader = 0x7a;
constexpr uint8_t rar4EndHeader = 0x7b;
constexpr uint16_t rar4MainSolid = 0x0008;
constexpr uint16_t rar4MainHeadersEncrypted = 0x0080;
constexpr uint16_t rar4FileSolid = 0x0010;
constexpr uint16_t rar4FileSplitBefore = 0x0001;
constexpr uint16_t rar4FileSplitAfter = 0x0002;
constexpr uint16_t rar4FileEncrypted = 0x0004;
constexpr uint16_t rar4FileLarge = 0x0100;
// An 8-byte salt follows the file name; rewriteRar4File takes it out when it decrypts the entry.
constexpr uint16_t rar4FileSalt = 0x0400;
// Marks a block whose header carries a 4-byte data size after its 7 fixed bytes; addRar4 reads and
// rewrites it at offset 7.
constexpr uint16_t rar4LongBlock = 0x8000;
constexpr uint8_t rar4StoreMethod = 0x30;
// The first version whose encryption is AES (RAR 2.9, numbered 29).
constexpr uint8_t rar4AesVersion = 29;
constexpr size_t rar4SaltSize = 8;
// Where a file header's upper 32 bits of its packed size lie, when it has them.
constexpr size_t rar4HighPackedSizeAt = 32;

// RAR 5 header types, flags and records.
constexpr uint64_t rar5FileHeader = 2;
constexpr uint64_t rar5ServiceHeader = 3;
constexpr uint64_t rar5EncryptionHeader = 4;
constexpr uint64_t rar5EndHeader = 5;
constexpr uint64_t rar5HasExtraArea = 0x01;
constexpr uint64_t rar5HasDataArea = 0x02;
constexpr uint64_t rar5SplitBefore = 0x08;
constexpr uint64_t rar5SplitAfter = 0x10;
constexpr uint64_t rar5FileHasTime = 0x02;
constexpr uint64_t rar5FileHasCrc = 0x04;
constexpr uint64_t rar5EncryptionRecord = 0x01;
constexpr uint64_t rar5HashRecord = 0x02;
// A 12-byte password check follows the salt (and IV, in a file record) in an encryption header or
// record.
constexpr uint64_t rar5CheckPresent = 0x01;
// Stored checksums are keyed with the password, so rewriteRar5File drops them from the header and
// dataMatch compares them with the entry's hashKey.
constexpr uint64_t rar5KeyedChecksums = 0x02;

// Rounds up to a multiple of the block size: 37 gives 48, 32 stays 32.
int64_t roundUp(int64_t value)
{
    return (value + int64_t(blockSize) - 1) / int64_t(blockSize) * int64_t(blockSize);
}

// CRC-32 from zlib started from 0, the checksum both header walkers compare against.
uint32_t crc32Of(const std::string &bytes)
{
    return uint32_t(::crc32_z(0, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
}

// Encodes a RAR 5 variable-length integer, 7 bits per byte from the lowest, the top bit set on
// every byte but the last: 300 gives 0xAC 0x02, and 0 gives one zero byte because the loop body
// always runs once.
std::string vint(uint64_t value)
{
    std::string out;
    do {
        const auto low = uint8_t(value & 0x7f);
        value >>= 7;
        out.push_back(char(value ? low | 0x80 : low));
    } while (value);
    return out;
}

// Four bytes, lowest first: 0x12345678 gives 78 56 34 12.
std::string little32(uint32_t value)
{
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

// Reads fields from a header, never past its end; after a failed read ok()
// stays false.
class Cursor
{
public:
    explicit Cursor(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    bool ok() const { return m_ok; }
    size_t position() const { return m_position; }
    size_t remaining() const { return m_bytes.size() - m_position; }

    // Reads at most ten bytes; the tenth (shift 63) may carry only bit 0, so a value past 64 bits,
    // a number cut off by the end of the bytes, or a tenth byte with its top bit set all fail and
    // give 0.
    uint64_t vint()
    {
        uint64_t value = 0;
        for (int shift = 0; shift < 70 && m_ok && remaining() > 0; shift += 7) {
            const auto byte = uint8_t(m_bytes[m_position++]);
            if (shift == 63 && (byte & 0x7e))
                break;
            value |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_ok = false;
        return 0;
    }
    // A little-endian number of width bytes (1 to 8 as used here); fails without moving when fewer
    // remain.
    uint64_t little(int width)
    {
        if (!m_ok || remaining() < size_t(width)) {
            m_ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= uint64_t(uint8_t(m_bytes[m_position + size_t(i)])) << (8 * i);
        m_position += size_t(width);
        return value;
    }
    // Returns a view into the same bytes, so it lives only as long as the string the Cursor was
    // made over; a length past the end fails and gives an empty view.
    std::string_view take(uint64_t length)
    {
        if (!m_ok || length > remaining()) {
            m_ok = false;
            return {};
        }
        const std::string_view part = m_bytes.substr(m_position, size_t(length));
        m_position += size_t(length);
        return part;
    }

private:
    std::string_view m_bytes;
    size_t m_position = 0;
    bool m_ok = true;
};

// A volume's file, read by position.
class File
{
public:
    // Opens read-only, retrying when a signal interrupts the call. The size stays 0 unless the
    // path is a regular file, so read then refuses any non-empty range.
    explicit File(const std::string &path)
    {
        do {
            m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        struct stat info
        {
        };
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode))
            m_size = info.st_size;
    }
    ~File()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int64_t size() const { return m_size; }
    // Exactly length bytes at offset, or nothing.
    std::optional<std::string> read(int64_t offset, int64_t length) const
    {
        // Written as length > m_size - offset so offset plus length cannot overflow; a range past
        // the end gives nothing rather than a short string.
        if (offset < 0 || length < 0 || length > m_size - offset)
            return std::nullopt;
        std::string out(size_t(length), '\0');
        size_t done = 0;
        while (done < out.size()) {
            // Short reads are continued and EINTR retried; an error or end of file before length
            // bytes gives nothing.
            const ssize_t got = ::pread(m_fd, out.data() + done, out.size() - done, off_t(offset + int64_t(done)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return std::nullopt;
            done += size_t(got);
        }
        return out;
    }

private:
    int m_fd = -1;
    int64_t m_size = 0;
};

// Fills a fixed block from header bytes.
Block blockOf(std::string_view bytes)
{
    // Copies at most 16 bytes and leaves the rest zero when the input is shorter.
    Block block {};
    std::memcpy(block.data(), bytes.data(), std::min(bytes.size(), block.size()));
    return block;
}

} // namespace

// Turns volumes into Volume segments in the order addVolume is called. State about the current
// volume is reset in addVolume, while m_given and m_blockCarry carry on across calls so an entry
// split over volumes is trimmed and walked as one.
class RarDecryptedView::Builder
{
public:
    Builder(RarDecryptedView &view, std::string password)
        : m_view(view)
        , m_password(std::move(password))
    {
    }

    // Appends the Volume before anything else, so a volume that fails still leaves an empty Volume
    // behind. The header cipher is reset because each RAR 5 volume carries its own encryption
    // header. A file shorter than eight bytes matches neither signature and is unsupported.
    Outcome addVolume(const std::string &path)
    {
        m_view.m_volumes.emplace_back();
        m_volume = &m_view.m_volumes.back();
        m_written = 0;
        m_headerCipher = nullptr;
        m_headerChecked = false;
        const File file(path);
        if (!file.isOpen())
            return Outcome::unreadable;
        const std::optional<std::string> head = file.read(0, int64_t(rar5Signature.size()));
        if (head && *head == rar5Signature)
            return addRar5(file);
        if (head && head->compare(0, rar4Signature.size(), rar4Signature) == 0)
            return addRar4(file);
        return Outcome::unsupported;
    }

private:
    // Bytes owned by the view, placed at the running view size m_written.
    void addBytes(std::string bytes)
    {
        Segment segment;
        segment.viewStart = m_written;
        segment.length = int64_t(bytes.size());
        segment.bytes = std::move(bytes);
        m_written += segment.length;
        m_volume->segments.push_back(std::move(segment));
    }

    // A range of the volume file placed at m_written; a zero or negative length adds no segment,
    // so empty data areas leave no gap.
    void addFileRange(int64_t offset, int64_t length, const RarCipher *cipher = nullptr, const Block &iv = {})
    {
        if (length <= 0)
            return;
        Segment segment;
        segment.viewStart = m_written;
        segment.length = length;
        segment.fromFile = true;
        segment.fileOffset = offset;
        segment.cipher = cipher;
        segment.iv = iv;
        m_written += length;
        m_volume->segments.push_back(std::move(segment));
    }

    // The rest of the volume as it stands: the library fails on it as it
    // would on the archive itself.
    Outcome endWithRest(const File &file, int64_t position)
    {
        addFileRange(position, file.size() - position);
        return Outcome::ready;
    }

    // Each call adds a new cipher owned by the view; the unique_ptr keeps its address fixed as
    // m_ciphers grows, so segments can keep the raw pointer.
    const RarCipher *rar5Cipher(const RarKeys::Rar5 &keys)
    {
        auto cipher = std::make_unique<RarCipher>();
        cipher->key256 = keys.key;
        m_view.m_ciphers.push_back(std::move(cipher));
        return m_view.m_ciphers.back().get();
    }

    // The keys of a salt and count, derived once for the archive.
    const RarKeys::Rar5 &rar5Keys(std::string_view salt, unsigned log2Count)
    {
        // Keyed by the salt bytes plus one char for the count, so the costly derivation runs once
        // per distinct salt and count across all volumes; the reference into the std::map stays
        // valid as later keys are added.
        const std::string id = std::string(salt) + char(log2Count);
        auto found = m_rar5Keys.find(id);
        if (found == m_rar5Keys.end())
            found
                = m_rar5Keys
                      .emplace(id, RarKeys::rar5(m_password, reinterpret_cast<const uint8_t *>(salt.data()), log2Count))
                      .first;
        return found->second;
    }

    // Whether a stored 12-byte check refuses the keys: never when the check
    // is itself damaged.
    static bool checkRefuses(const RarKeys::Rar5 &keys, std::string_view stored)
    {
        const auto *bytes = reinterpret_cast<const uint8_t *>(stored.data());
        return RarKeys::rar5CheckIntact(bytes) && std::memcmp(bytes, keys.check.data(), keys.check.size()) != 0;
    }

    // One header's bytes (from its CRC on) at position: decrypted with the
    // header key when there is one. next is where what follows it starts.
    std::optional<std::string> readRar5Header(const File &file, int64_t position, int64_t &next)
    {
        // With a header cipher, a 16-byte IV precedes the header. The first block (or 7 plain
        // bytes) gives the CRC (4 bytes) and the size vint after it; then the whole header,
        // rounded up to 16 when encrypted, is read, decrypted and cut to its true length. Example:
        // a one-byte size field of 30 gives total 4 + 1 + 30 = 35, stored 48, and next = position
        // + 16 + 48.
        int64_t start = position;
        Block iv {};
        if (m_headerCipher) {
            const std::optional<std::string> ivBytes = file.read(position, blockSize);
            if (!ivBytes)
                return std::nullopt;
            iv = blockOf(*ivBytes);
            start += int64_t(blockSize);
        }
        // The CRC and the size field lie in the first block.
        std::optional<std::string> first = file.read(start, m_headerCipher ? int64_t(blockSize) : 4 + 3);
        // Near the end of the file fewer than seven bytes may remain; as many as there are get
        // read, and at least 5 (CRC and a one-byte size) are needed.
        if (!first)
            first = file.read(start, std::min<int64_t>(4 + 3, file.size() - start));
        if (!first || first->size() < 5)
            return std::nullopt;
        if (m_headerCipher) {
            Block firstIv = iv;
            m_headerCipher->decrypt(firstIv, reinterpret_cast<uint8_t *>(first->data()), blockSize);
        }
        Cursor sizeField(std::string_view(*first).substr(4));
        const uint64_t size = sizeField.vint();
        // A size of zero or above maxRar5HeaderSize is taken as an unreadable header.
        if (!sizeField.ok() || size == 0 || size > uint64_t(maxRar5HeaderSize))
            return std::nullopt;
        const int64_t total = 4 + int64_t(sizeField.position()) + int64_t(size);
        const int64_t stored = m_headerCipher ? roundUp(total) : total;
        std::optional<std::string> header = file.read(start, stored);
        if (!header)
            return std::nullopt;
        if (m_headerCipher)
            m_headerCipher->decrypt(iv, reinterpret_cast<uint8_t *>(header->data()), size_t(stored));
        // Drops the padding that rounded the encrypted header up to a whole block.
        header->resize(size_t(total));
        // The CRC at the start covers everything after it; a mismatch, including one from
        // decrypting with the wrong key, makes the header unreadable.
        if (crc32Of(header->substr(4)) != uint32_t(Cursor(*header).little(4)))
            return std::nullopt;
        next = start + stored;
        return header;
    }

    // Copies the signature, then walks the headers. An encryption header only sets the header
    // cipher, file and service headers are rewritten without their encryption, and any other
    // header is copied; each header's data area follows as a file range. The walk stops after the
    // end header or at the end of the file; a header that cannot be read ends the view with the
    // rest of the file as stored.
    Outcome addRar5(const File &file)
    {
        addBytes(rar5Signature);
        int64_t position = int64_t(rar5Signature.size());
        bool firstHeader = true;
        while (position < file.size()) {
            int64_t next = 0;
            const std::optional<std::string> header = readRar5Header(file, position, next);
            if (!header) {
                // The first header of the encrypted ones that does not
                // decrypt to a sound header says the password is wrong.
                if (m_headerCipher && firstHeader && !m_headerChecked)
                    return Outcome::passwordRefused;
                return endWithRest(file, position);
            }
            // Only the first encrypted header read can report a refused password; once one
            // decrypts, later failures are treated as damage.
            if (m_headerCipher)
                firstHeader = false;
            // Skips the CRC and size field to reach the fields common to every header.
            Cursor sizeField(std::string_view(*header).substr(4));
            sizeField.vint();
            const std::string_view content = std::string_view(*header).substr(4 + sizeField.position());
            Cursor fields(content);
            const uint64_t type = fields.vint();
            uint64_t flags = fields.vint();
            const uint64_t extraSize = (flags & rar5HasExtraArea) ? fields.vint() : 0;
            const uint64_t dataSize = (flags & rar5HasDataArea) ? fields.vint() : 0;
            // The extra area must fit in the header and the data in what is left of the file;
            // otherwise the rest of the volume is passed on unchanged.
            if (!fields.ok() || extraSize > fields.remaining() || dataSize > uint64_t(file.size() - next))
                return endWithRest(file, position);
            // The extra area sits at the end of the header, after the type-specific body.
            const std::string_view body = content.substr(fields.position(), fields.remaining() - extraSize);
            const std::string_view extra = content.substr(content.size() - extraSize);

            // The encryption header is not copied into the view: the headers after it are written
            // plain, so the view needs none.
            if (type == rar5EncryptionHeader) {
                Cursor encryption(body);
                const uint64_t version = encryption.vint();
                const uint64_t encryptionFlags = encryption.vint();
                const auto log2Count = unsigned(encryption.little(1));
                const std::string_view salt = encryption.take(16);
                const std::string_view check
                    = (encryptionFlags & rar5CheckPresent) ? encryption.take(12) : std::string_view();
                // Anything but version 0, or more rounds than maxLog2Count, makes the whole view
                // unsupported.
                if (!encryption.ok() || version != 0 || log2Count > maxLog2Count)
                    return Outcome::unsupported;
                const RarKeys::Rar5 &keys = rar5Keys(salt, log2Count);
                if (!check.empty() && checkRefuses(keys, check))
                    return Outcome::passwordRefused;
                // When the password was checked here, a later header that fails to decrypt is
                // reported as damage, not as a refused password.
                m_headerChecked = !check.empty();
                m_headerCipher = rar5Cipher(keys);
                position = next;
                continue;
            }

            // Defaults keep the header and its data as stored; rewriteRar5File may replace them.
            std::string newBody(body);
            std::string newExtra(extra);
            int64_t newDataSize = int64_t(dataSize);
            const RarCipher *dataCipher = nullptr;
            Block dataIv {};
            if (type == rar5FileHeader || type == rar5ServiceHeader) {
                const Outcome outcome = rewriteRar5File(file, next, type == rar5FileHeader, flags, body, extra, newBody,
                                                        newExtra, newDataSize, dataCipher, dataIv);
                if (outcome != Outcome::ready)
                    return outcome == Outcome::unreadable ? endWithRest(file, position) : outcome;
            }
            // The extra-area flag follows the rewritten extra: a file whose only record was the
            // encryption record loses both the area and the flag.
            flags = newExtra.empty() ? flags & ~rar5HasExtraArea : flags | rar5HasExtraArea;
            // The header is rebuilt because its size changes: type, flags, the optional sizes,
            // body and extra, then its own size vint in front and a CRC over all of that.
            std::string rewritten = vint(type) + vint(flags);
            if (flags & rar5HasExtraArea)
                rewritten += vint(newExtra.size());
            if (flags & rar5HasDataArea)
                rewritten += vint(uint64_t(newDataSize));
            rewritten += newBody + newExtra;
            rewritten = vint(rewritten.size()) + rewritten;
            addBytes(little32(crc32Of(rewritten)) + rewritten);
            // The data range may be shorter than the stored data, but position still moves past
            // the whole stored area so the padding is skipped.
            addFileRange(next, newDataSize, dataCipher, dataIv);
            position = next + int64_t(dataSize);
            // Anything after the end header stays out of the view.
            if (type == rar5EndHeader)
                break;
        }
        return Outcome::ready;
    }

    // A file or service header written again without its encryption record;
    // its data decrypted. unreadable: a header that does not parse.
    Outcome rewriteRar5File(const File &file, int64_t dataStart, bool isFile, uint64_t flags, std::string_view body,
                            std::string_view extra, std::string &newBody, std::string &newExtra, int64_t &dataSize,
                            const RarCipher *&cipher, Block &iv)
    {
        // Reads the file fields up to the compression info, noting where the CRC sits so it can be
        // cut out later.
        Cursor fields(body);
        const uint64_t fileFlags = fields.vint();
        const uint64_t unpackedSize = fields.vint();
        fields.vint(); // attributes
        if (fileFlags & rar5FileHasTime)
            fields.little(4);
        const size_t crcAt = fields.position();
        const std::optional<uint32_t> crc
            = (fileFlags & rar5FileHasCrc) ? std::optional<uint32_t>(uint32_t(fields.little(4))) : std::nullopt;
        const uint64_t compression = fields.vint();
        if (!fields.ok())
            return Outcome::unreadable;
        // The method is in bits 7 to 9 of the compression info, and 0 means stored; for example
        // 0x80 gives method 1, compressed.
        const bool stored = ((compression >> 7) & 7) == 0;

        // The records of the extra area, the encryption record taken out.
        std::optional<std::string_view> encryptionRecord;
        std::vector<std::pair<uint64_t, std::string_view>> records;
        Cursor area(extra);
        // Each record is a size vint and that many bytes starting with a type vint; records other
        // than encryption are kept whole, size included, so they can be copied back as they were.
        while (area.ok() && area.remaining() > 0) {
            const size_t recordStart = area.position();
            const std::string_view record = area.take(area.vint());
            Cursor recordFields(record);
            const uint64_t recordType = recordFields.vint();
            if (!area.ok() || !recordFields.ok())
                return Outcome::unreadable;
            if (recordType == rar5EncryptionRecord)
                encryptionRecord = record.substr(recordFields.position());
            else
                records.emplace_back(recordType, extra.substr(recordStart, area.position() - recordStart));
        }

        const bool splitBefore = flags & rar5SplitBefore;
        const bool lastPart = !(flags & rar5SplitAfter);
        // A header that does not continue a split entry starts a new one: file headers add an
        // Entry, and the per-entry counters restart. Service headers restart the counters but add
        // no Entry.
        if (!splitBefore) {
            if (isFile)
                m_view.m_entries.emplace_back();
            m_given = 0;
            m_blockCarry = 0;
        }
        // Later parts of a split file update the Entry its first part added; service headers get
        // none.
        Entry *entry = isFile && !m_view.m_entries.empty() ? &m_view.m_entries.back() : nullptr;
        if (!encryptionRecord) {
            // A part left unencrypted after an encrypted earlier part is treated as unreadable, so
            // the rest of the volume passes on as stored.
            if (entry && splitBefore && entry->encrypted)
                return Outcome::unreadable;
            return Outcome::ready;
        }

        Cursor encryption(*encryptionRecord);
        const uint64_t version = encryption.vint();
        const uint64_t encryptionFlags = encryption.vint();
        const auto log2Count = unsigned(encryption.little(1));
        const std::string_view salt = encryption.take(16);
        // A failed take leaves the Cursor failed, so a short record is caught below as
        // unsupported.
        iv = blockOf(encryption.take(16));
        const std::string_view check = (encryptionFlags & rar5CheckPresent) ? encryption.take(12) : std::string_view();
        if (!encryption.ok() || version != 0 || log2Count > maxLog2Count)
            return Outcome::unsupported;
        const RarKeys::Rar5 &keys = rar5Keys(salt, log2Count);
        const bool refused = !check.empty() && checkRefuses(keys, check);
        const bool keyed = encryptionFlags & rar5KeyedChecksums;
        // Flags gather over all parts with or; the CRC and hash key are taken only from the last
        // part, whose CRC is the one kept for the whole entry.
        if (entry) {
            entry->encrypted = true;
            entry->passwordChecked = entry->passwordChecked || !check.empty();
            entry->passwordRefused = entry->passwordRefused || refused;
            if (lastPart) {
                entry->crc = crc;
                if (keyed)
                    entry->hashKey = keys.hashKey;
            }
        }
        // A part whose check refuses the password keeps newBody, newExtra and its data as stored,
        // still encrypted; the Entry records the refusal.
        if (refused)
            return Outcome::ready;

        // Stored checksums the library would compare as they stand: a keyed
        // one, or that of one part's packed data, are checked here instead.
        const bool dropCrc = crc && (keyed || !lastPart);
        // Rebuilds the body: flags (without the CRC bit when it is dropped), the fields before the
        // CRC, then the rest, skipping the 4 CRC bytes when dropped.
        newBody = vint(dropCrc ? fileFlags & ~rar5FileHasCrc : fileFlags);
        Cursor flagsField(body);
        flagsField.vint();
        newBody += std::string(body.substr(flagsField.position(), crcAt - flagsField.position()));
        newBody += std::string(body.substr(crc && dropCrc ? crcAt + 4 : crcAt));
        newExtra.clear();
        // The extra area is rebuilt from the kept records; a keyed hash record is dropped along
        // with the keyed CRC.
        for (const auto &[recordType, record] : records) {
            if (keyed && recordType == rar5HashRecord)
                continue;
            newExtra += std::string(record);
        }
        cipher = rar5Cipher(keys);
        // Stored data end where the file does; compressed data with their
        // last block. The padding after them would be read as more data.
        if (stored && lastPart && unpackedSize >= m_given)
            dataSize = std::min<int64_t>(dataSize, int64_t(std::min<uint64_t>(unpackedSize - m_given, INT64_MAX)));
        else if (!stored)
            dataSize = compressedEnd(file, dataStart, dataSize, *cipher, iv);
        // Counts the bytes the view gives, not those stored, so the next part's trim starts from
        // there.
        m_given += uint64_t(dataSize);
        return Outcome::ready;
    }

    // Where a part's compressed data end: after the block marked last, found
    // by walking the block headers (a flags byte, a check byte, the block's
    // size in 1 to 3 bytes), decrypting only the cipher blocks they lie in.
    // The whole part when the walk finds no sound last block in it.
    int64_t compressedEnd(const File &file, int64_t dataStart, int64_t dataSize, const RarCipher &cipher,
                          const Block &iv)
    {
        // Bit of the block flags that marks the last block.
        constexpr uint8_t lastBlock = 0x40;
        // A walk continues where the previous part's last block ran past that part's end.
        int64_t at = m_blockCarry;
        while (at < dataSize) {
            // The two cipher blocks that hold the header's 5 bytes at most.
            const int64_t first = at / int64_t(blockSize) * int64_t(blockSize);
            const int64_t span = std::min<int64_t>(2 * int64_t(blockSize), dataSize - first);
            // Only whole blocks are read; fewer than 16 bytes left ends the walk with the whole
            // part.
            std::optional<std::string> bytes
                = file.read(dataStart + first, span / int64_t(blockSize) * int64_t(blockSize));
            Block blockIv = iv;
            // In CBC the IV of any block but the first is the ciphertext block before it.
            if (first > 0) {
                const std::optional<std::string> previous
                    = file.read(dataStart + first - int64_t(blockSize), blockSize);
                if (!previous)
                    return dataSize;
                blockIv = blockOf(*previous);
            }
            if (!bytes || bytes->empty())
                return dataSize;
            cipher.decrypt(blockIv, reinterpret_cast<uint8_t *>(bytes->data()), bytes->size());
            Cursor header(std::string_view(*bytes).substr(size_t(at - first)));
            const auto flags = uint8_t(header.little(1));
            const auto check = uint8_t(header.little(1));
            // Bits 3 and 4 give one to four size bytes; four is refused.
            const int sizeBytes = ((flags >> 3) & 3) + 1;
            if (sizeBytes > 3)
                return dataSize;
            const uint64_t size = header.little(sizeBytes);
            // The check byte must equal a constant XORed with the flags and each size byte; a
            // mismatch means no sound header here, and the whole part is kept.
            uint8_t sum = 0x5a ^ flags;
            for (int i = 0; i < sizeBytes; ++i)
                sum ^= uint8_t(size >> (8 * i));
            if (!header.ok() || sum != check)
                return dataSize;
            // Example: flags 0x48 give two size bytes and the last-block bit; with size 1000 the
            // walk moves on by 2 + 2 + 1000 = 1004 and returns there.
            at += 2 + sizeBytes + int64_t(size);
            if (flags & lastBlock) {
                m_blockCarry = 0;
                // A last block said to run past the part is cut at the part's end.
                return std::min(at, dataSize);
            }
        }
        // Example: a walk standing at 1030 in a 1024-byte part carries 6 into the next part.
        m_blockCarry = at - dataSize;
        return dataSize;
    }

    // Keys are derived once per 8-byte salt, but each call adds a new AES-128 cipher owned by the
    // view.
    const RarCipher *rar4Cipher(std::string_view salt)
    {
        const std::string id(salt);
        auto found = m_rar4Keys.find(id);
        if (found == m_rar4Keys.end())
            found = m_rar4Keys.emplace(id, RarKeys::rar4(m_password, reinterpret_cast<const uint8_t *>(salt.data())))
                        .first;
        auto cipher = std::make_unique<RarCipher>();
        cipher->aes256 = false;
        cipher->key128 = found->second.key;
        m_view.m_ciphers.push_back(std::move(cipher));
        return m_view.m_ciphers.back().get();
    }

    // One RAR 3/4 block header at position, decrypted when the headers are
    // (after a salt of its own); next is where its data start.
    std::optional<std::string> readRar4Header(const File &file, int64_t position, int64_t &next)
    {
        // With encrypted headers each header has its own 8-byte salt in front, whose derived key
        // and IV decrypt it. The 2-byte size at offset 5 comes from the first 7 bytes (or first
        // decrypted block); the header, rounded up to 16 when encrypted, is then read, decrypted
        // and cut to size. Example: an encrypted 45-byte header is stored in 48, and next =
        // position + 8 + 48.
        int64_t start = position;
        const RarCipher *cipher = nullptr;
        Block iv {};
        if (m_rar4HeadersEncrypted) {
            const std::optional<std::string> salt = file.read(position, rar4SaltSize);
            if (!salt)
                return std::nullopt;
            cipher = rar4Cipher(*salt);
            iv = m_rar4Keys.at(*salt).iv;
            start += int64_t(rar4SaltSize);
        }
        std::optional<std::string> first = file.read(start, cipher ? int64_t(blockSize) : 7);
        if (!first)
            return std::nullopt;
        if (cipher) {
            Block firstIv = iv;
            cipher->decrypt(firstIv, reinterpret_cast<uint8_t *>(first->data()), blockSize);
        }
        const auto size = int64_t(Cursor(std::string_view(*first).substr(5)).little(2));
        // No block header is shorter than its 7 fixed bytes (CRC, type, flags, size).
        if (size < 7)
            return std::nullopt;
        const int64_t stored = cipher ? roundUp(size) : size;
        std::optional<std::string> header = file.read(start, stored);
        if (!header)
            return std::nullopt;
        if (cipher)
            cipher->decrypt(iv, reinterpret_cast<uint8_t *>(header->data()), size_t(stored));
        header->resize(size_t(size));
        // Only the low 16 bits of the CRC-32 of everything after the CRC field are stored.
        if ((crc32Of(header->substr(2)) & 0xffff) != Cursor(*header).little(2))
            return std::nullopt;
        next = start + stored;
        return header;
    }

    // Copies the signature, then walks the blocks, writing each header again with new flags, sizes
    // and checksum and following it with its data as a file range. The main header is read plain
    // and decides whether the headers after it are salted and encrypted.
    Outcome addRar4(const File &file)
    {
        addBytes(rar4Signature);
        int64_t position = int64_t(rar4Signature.size());
        bool firstEncrypted = true;
        m_rar4HeadersEncrypted = false;
        while (position < file.size()) {
            int64_t next = 0;
            std::optional<std::string> header = readRar4Header(file, position, next);
            if (!header) {
                // Only the first encrypted header can report a refused password; later failures
                // pass the rest on as stored.
                if (m_rar4HeadersEncrypted && firstEncrypted)
                    return Outcome::passwordRefused;
                return endWithRest(file, position);
            }
            if (m_rar4HeadersEncrypted)
                firstEncrypted = false;
            // Fixed fields: CRC (2), type (1), flags (2), size (2), then the data size (4) for
            // long blocks.
            Cursor fields(*header);
            fields.little(2);
            const auto type = uint8_t(fields.little(1));
            auto flags = uint16_t(fields.little(2));
            fields.little(2);
            int64_t dataSize = (flags & rar4LongBlock) ? int64_t(fields.little(4)) : 0;
            if (!fields.ok())
                return endWithRest(file, position);
            const RarCipher *dataCipher = nullptr;
            Block dataIv {};

            if (type == rar4MainHeader) {
                m_rar4HeadersEncrypted = flags & rar4MainHeadersEncrypted;
                // The library reads no solid RAR 4 archive, nor lists one:
                // read as not solid, its files are listed, and those that
                // need the files before them are refused (continuesSolidRar4).
                flags &= ~(rar4MainHeadersEncrypted | rar4MainSolid);
            } else if (type == rar4FileHeader || type == rar4ServiceHeader) {
                const Outcome outcome
                    = rewriteRar4File(type == rar4FileHeader, flags, *header, dataSize, dataCipher, dataIv);
                if (outcome != Outcome::ready)
                    return outcome == Outcome::unreadable ? endWithRest(file, position) : outcome;
            }
            if (dataSize > file.size() - next)
                return endWithRest(file, position);
            // position moves past the stored data even when the view's data are shorter.
            const int64_t storedData = dataSize;
            if (dataCipher)
                dataSize = m_rar4DataSize;
            // The header again, with its flags, sizes and checksum.
            header->replace(3, 2, std::string {char(flags), char(flags >> 8)});
            if (flags & rar4LongBlock)
                header->replace(7, 4, little32(uint32_t(dataSize)));
            if ((type == rar4FileHeader || type == rar4ServiceHeader) && (flags & rar4FileLarge))
                header->replace(rar4HighPackedSizeAt, 4, little32(uint32_t(uint64_t(dataSize) >> 32)));
            header->replace(5, 2, std::string {char(header->size()), char(header->size() >> 8)});
            const uint32_t crc = crc32Of(header->substr(2));
            header->replace(0, 2, std::string {char(crc), char(crc >> 8)});
            addBytes(*header);
            addFileRange(next, dataSize, dataCipher, dataIv);
            position = next + storedData;
            if (type == rar4EndHeader)
                break;
        }
        return Outcome::ready;
    }

    // A RAR 3/4 file or service header made plain in place: the encrypted
    // flag and the salt taken out, the data decrypted.
    Outcome rewriteRar4File(bool isFile, uint16_t &flags, std::string &header, int64_t dataSize,
                            const RarCipher *&cipher, Block &iv)
    {
        // Walks the fixed fields to find the name, the salt after it, and the version, method, CRC
        // and unpacked size (with its upper half when rar4FileLarge is set).
        Cursor fields(header);
        fields.take(7);
        fields.little(4); // packed size: the data size given
        uint64_t unpacked = fields.little(4);
        fields.little(1); // host system
        const auto crc = uint32_t(fields.little(4));
        fields.little(4); // time
        const auto version = uint8_t(fields.little(1));
        const auto method = uint8_t(fields.little(1));
        const uint64_t nameSize = fields.little(2);
        fields.little(4); // attributes
        if (flags & rar4FileLarge) {
            fields.little(4);
            unpacked |= fields.little(4) << 32;
        }
        fields.take(nameSize);
        const size_t saltAt = fields.position();
        const std::string_view salt = (flags & rar4FileSalt) ? fields.take(rar4SaltSize) : std::string_view();
        if (!fields.ok())
            return Outcome::unreadable;

        const bool splitBefore = flags & rar4FileSplitBefore;
        // As for RAR 5: a header not continuing a split entry starts a new Entry (file headers
        // only) and restarts m_given.
        if (!splitBefore) {
            if (isFile)
                m_view.m_entries.emplace_back();
            m_given = 0;
        }
        Entry *entry = isFile && !m_view.m_entries.empty() ? &m_view.m_entries.back() : nullptr;
        // The solid flag is recorded on the Entry and cleared in the header, to match the main
        // header made not solid.
        if (entry && (flags & rar4FileSolid))
            entry->continuesSolidRar4 = true;
        flags &= ~rar4FileSolid;
        // Unencrypted parts are copied with only the solid flag cleared.
        if (!(flags & rar4FileEncrypted))
            return Outcome::ready;
        // Encryption before version 29, or without a salt, is not AES and is unsupported.
        if (version < rar4AesVersion || salt.empty())
            return Outcome::unsupported;
        if (entry) {
            entry->encrypted = true;
            // Only the final part's CRC is kept for the entry.
            if (!(flags & rar4FileSplitAfter))
                entry->crc = crc;
        }
        cipher = rar4Cipher(salt);
        iv = m_rar4Keys.at(std::string(salt)).iv;
        // The header shrinks by the salt's 8 bytes; addRar4 then writes the new size and CRC.
        header.erase(saltAt, rar4SaltSize);
        flags &= ~(rar4FileEncrypted | rar4FileSalt);
        // Stored data end where the file does; the padding of compressed
        // data is left to the decompressor, which stops at the file's size.
        m_rar4DataSize = dataSize;
        // Example: a stored 100-byte file in 112 padded bytes gives 100 when it is the final part
        // and nothing came before.
        if (method == rar4StoreMethod && !(flags & rar4FileSplitAfter) && unpacked >= m_given)
            m_rar4DataSize = std::min<int64_t>(dataSize, int64_t(std::min<uint64_t>(unpacked - m_given, INT64_MAX)));
        m_given += uint64_t(m_rar4DataSize);
        return Outcome::ready;
    }

    RarDecryptedView &m_view;
    const std::string m_password;
    // The Volume addVolume appended last, which addBytes and addFileRange fill.
    Volume *m_volume = nullptr;
    // The view size of the current volume so far; each new segment starts here.
    int64_t m_written = 0;
    // RAR 5 header cipher set by the current volume's encryption header; null before it.
    const RarCipher *m_headerCipher = nullptr;
    // Whether that encryption header carried a password check that passed.
    bool m_headerChecked = false;
    // The bytes of the open entry's data given so far, over its parts.
    uint64_t m_given = 0;
    // How far the open entry's current compressed block runs into the next
    // part of its data.
    int64_t m_blockCarry = 0;
    // Derived RAR 5 keys, keyed by salt and count.
    std::map<std::string, RarKeys::Rar5> m_rar5Keys;
    // Derived RAR 3/4 keys and IVs, keyed by salt.
    std::map<std::string, RarKeys::Rar4> m_rar4Keys;
    // Set by the current volume's main header.
    bool m_rar4HeadersEncrypted = false;
    // The size of the data a RAR 3/4 file header is written again with.
    int64_t m_rar4DataSize = 0;
};

RarDecryptedView::~RarDecryptedView() = default;

// One Builder goes over all volumes in order, stopping at the first that is not ready; an empty
// list is unreadable. On any failure it returns null and outcome says why.
std::shared_ptr<RarDecryptedView> RarDecryptedView::make(const std::vector<std::string> &volumePaths,
                                                         const std::string &password, Outcome &outcome)
{
    auto view = std::make_shared<RarDecryptedView>();
    Builder builder(*view, password);
    outcome = volumePaths.empty() ? Outcome::unreadable : Outcome::ready;
    for (size_t i = 0; i < volumePaths.size() && outcome == Outcome::ready; ++i)
        outcome = builder.addVolume(volumePaths[i]);
    return outcome == Outcome::ready ? view : nullptr;
}

// True when there is nothing to compare: no entry at index, or no stored CRC. For keyed checksums
// the computed CRC is first transformed with the entry's hash key.
bool RarDecryptedView::dataMatch(size_t index, uint32_t crc) const
{
    const Entry *found = entry(index);
    if (!found || !found->crc)
        return true;
    return (found->hashKey ? RarKeys::rar5KeyedCrc(*found->hashKey, crc) : crc) == *found->crc;
}

// The end of the last segment, since segments follow each other without gaps.
int64_t RarDecryptedView::Volume::size() const
{
    return segments.empty() ? 0 : segments.back().viewStart + segments.back().length;
}

// Reads from at most one segment. Returns the bytes copied (fewer than length when the segment
// ends first), 0 at or past the end or for a zero length, and -1 when the file gives nothing. fd
// must be open on this volume's file.
ptrdiff_t RarDecryptedView::Volume::read(int fd, int64_t offset, char *buffer, size_t length) const
{
    // upper_bound finds the first segment starting past offset; the one before it holds offset,
    // and none before it (a negative offset) gives 0.
    const auto after = std::upper_bound(segments.cbegin(), segments.cend(), offset,
                                        [](int64_t at, const Segment &segment) { return at < segment.viewStart; });
    if (after == segments.cbegin() || length == 0)
        return 0;
    const Segment &segment = *(after - 1);
    const int64_t within = offset - segment.viewStart;
    if (within >= segment.length)
        return 0;
    const auto wanted = size_t(std::min<int64_t>(int64_t(length), segment.length - within));
    if (!segment.fromFile) {
        std::memcpy(buffer, segment.bytes.data() + within, wanted);
        return ptrdiff_t(wanted);
    }
    // Returns how many bytes it got, stopping short on an error or end of file.
    const auto readAt = [fd](int64_t at, char *into, size_t bytes) {
        size_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::pread(fd, into + done, bytes - done, off_t(at + int64_t(done)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += size_t(got);
        }
        return done;
    };
    if (!segment.cipher) {
        const size_t got = readAt(segment.fileOffset + within, buffer, wanted);
        // A plain range fails only when nothing at all was read.
        return got == 0 && wanted > 0 ? -1 : ptrdiff_t(got);
    }
    // Whole blocks from the one holding offset; the block before it is the IV.
    const int64_t blockStart = within / int64_t(blockSize) * int64_t(blockSize);
    Block iv = segment.iv;
    if (blockStart > 0
        && readAt(segment.fileOffset + blockStart - int64_t(blockSize), reinterpret_cast<char *>(iv.data()), blockSize)
            != blockSize)
        return -1;
    const auto span = size_t(roundUp(within - blockStart + int64_t(wanted)));
    std::string blocks(span, '\0');
    // Only whole blocks can be decrypted; a partial block at the end is dropped.
    const size_t got = readAt(segment.fileOffset + blockStart, blocks.data(), span) / blockSize * blockSize;
    if (got == 0)
        return -1;
    segment.cipher->decrypt(iv, reinterpret_cast<uint8_t *>(blocks.data()), got);
    const auto skip = size_t(within - blockStart);
    // Never copies more than the decrypted bytes past skip, so a short read gives fewer bytes, or
    // -1 when none are left.
    const size_t given = std::min(wanted, got - std::min(got, skip));
    std::memcpy(buffer, blocks.data() + skip, given);
    return given == 0 ? -1 : ptrdiff_t(given);
}
