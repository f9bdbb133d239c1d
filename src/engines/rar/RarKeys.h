#pragma once

// The keys RAR derives from a password, and the checks they open, over the
// platform's cryptography library (nettle): nothing here is a cipher or a
// hash of our own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace RarKeys {

using Key256 = std::array<uint8_t, 32>;
using Block = std::array<uint8_t, 16>;

// What a RAR 5 password gives with one salt and iteration count: the data
// key, the key that turns stored checksums, and the 8-byte password check.
struct Rar5
{
    Key256 key {};
    Key256 hashKey {};
    std::array<uint8_t, 8> check {};
};

// PBKDF2-HMAC-SHA256 of the password (UTF-8) with 2^log2Count rounds; the
// hash key and the check come from 16 and 32 rounds more.
Rar5 rar5(const std::string &password, const uint8_t *salt16, unsigned log2Count);
// Whether a 12-byte stored check (8 bytes, then the first 4 bytes of their
// SHA-256) is intact: a damaged check says nothing of the password.
bool rar5CheckIntact(const uint8_t *stored12);
// A CRC-32 as RAR 5 stores it for an entry whose checksums are keyed.
uint32_t rar5KeyedCrc(const Key256 &hashKey, uint32_t crc);

// What a RAR 3/4 password gives with an 8-byte salt: AES-128 key and IV.
struct Rar4
{
    Block key {};
    Block iv {};
};
// The password as UTF-8; RAR 3/4 derives from its UTF-16LE form.
Rar4 rar4(const std::string &password, const uint8_t *salt8);

// Decrypts whole 16-byte blocks in place with AES-CBC; iv is updated to the
// last cipher block, so that a following call goes on.
void aes256CbcDecrypt(const Key256 &key, Block &iv, uint8_t *data, size_t length);
void aes128CbcDecrypt(const Block &key, Block &iv, uint8_t *data, size_t length);

} // namespace RarKeys
