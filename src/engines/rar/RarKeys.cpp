/*
 * Derives the keys for RAR 5 and RAR 3/4 encryption from a password and a salt, verifies a RAR 5
 * password check value, keys a CRC-32, and decrypts AES-CBC data in place, all with nettle. Keys
 * are derived first, then passed with an IV block to the decrypt functions; each decrypt call
 * advances that IV, so successive calls continue one chain.
 */
#include "RarKeys.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <cstring>
#include <vector>

namespace RarKeys {

namespace {

// PBKDF2-HMAC-SHA256 over the password's bytes as given, with a 16-byte salt and a 32-byte output.
Key256 pbkdf2(const std::string &password, const uint8_t *salt16, unsigned rounds)
{
    Key256 out {};
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t *>(password.data()), rounds, 16, salt16,
                       out.size(), out.data());
    return out;
}

// The password's UTF-16LE bytes, as RAR 3/4 hashes them.
std::vector<uint8_t> utf16le(const std::string &utf8)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = uint8_t(utf8[i]);
        // The lead byte decides the sequence length: below 0x80 it is one byte, below 0xe0 two,
        // below 0xf0 three, and otherwise four. Continuation bytes are not checked, and a sequence
        // cut off at the end uses the bytes that are there.
        const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // The mask keeps 5, 4 or 3 lead bits for lengths 2, 3 and 4. For example, the bytes C3 A9
        // give (0x03 << 6) | 0x29 = 0xE9, output as E9 00.
        uint32_t code = length == 1 ? lead : lead & (0x3f >> (length - 1));
        for (int k = 1; k < length && i + size_t(k) < utf8.size(); ++k)
            code = (code << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3f);
        i += size_t(length);
        const auto put = [&out](uint32_t unit) {
            out.push_back(uint8_t(unit));
            out.push_back(uint8_t(unit >> 8));
        };
        // A code point above 0xFFFF becomes a surrogate pair. For example, U+1F600 minus 0x10000
        // is 0xF600, which gives 0xD83D and then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xd800 | (code >> 10));
            put(0xdc00 | (code & 0x3ff));
        } else {
            put(code);
        }
    }
    return out;
}

} // namespace

Rar5 rar5(const std::string &password, const uint8_t *salt16, unsigned log2Count)
{
    // The iteration counts for the key, the hash key and the check value are 2^log2Count, plus 16
    // and plus 32.
    const unsigned rounds = 1u << log2Count;
    Rar5 keys;
    keys.key = pbkdf2(password, salt16, rounds);
    keys.hashKey = pbkdf2(password, salt16, rounds + 16);
    const Key256 check = pbkdf2(password, salt16, rounds + 32);
    // The 32 bytes of the third derivation are folded by XOR into keys.check, with byte i going to
    // position i modulo its size.
    for (size_t i = 0; i < check.size(); ++i)
        keys.check[i % keys.check.size()] ^= check[i];
    return keys;
}

// stored12 holds 8 check bytes followed by 4 bytes that must equal the start of those 8 bytes'
// SHA-256 digest.
bool rar5CheckIntact(const uint8_t *stored12)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, 8, stored12);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    return std::memcmp(digest, stored12 + 8, 4) == 0;
}

// HMAC-SHA256 of the CRC's four little-endian bytes, with the 32-byte digest folded by XOR into 32
// bits: byte i goes to bit position (i mod 4) * 8.
uint32_t rar5KeyedCrc(const Key256 &hashKey, uint32_t crc)
{
    const uint8_t bytes[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, hashKey.size(), hashKey.data());
    hmac_sha256_update(&context, sizeof bytes, bytes);
    uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&context, sizeof digest, digest);
    uint32_t keyed = 0;
    for (size_t i = 0; i < sizeof digest; ++i)
        keyed ^= uint32_t(digest[i]) << ((i & 3) * 8);
    return keyed;
}

// The input is the UTF-16LE password followed by the 8-byte salt, hashed 0x40000 (262144) times
// into one SHA-1 context, with each round followed by a 3-byte little-endian round counter.
Rar4 rar4(const std::string &password, const uint8_t *salt8)
{
    std::vector<uint8_t> input = utf16le(password);
    input.insert(input.end(), salt8, salt8 + 8);
    constexpr uint32_t rounds = 0x40000;
    Rar4 keys;
    sha1_ctx context;
    sha1_init(&context);
    for (uint32_t i = 0; i < rounds; ++i) {
        sha1_update(&context, input.size(), input.data());
        const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        sha1_update(&context, sizeof counter, counter);
        // Each sixteenth of the way, the last byte of the digest so far is
        // one byte of the IV.
        if (i % (rounds / 16) == 0) {
            // A copy is finalized so that the running hash goes on unfinished. At rounds 0, 16384,
            // 32768 and so on, 16 IV bytes are filled, at indices 0 to 15.
            sha1_ctx partial = context;
            uint8_t digest[SHA1_DIGEST_SIZE];
            sha1_digest(&partial, sizeof digest, digest);
            keys.iv[i / (rounds / 16)] = digest[SHA1_DIGEST_SIZE - 1];
        }
    }
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, sizeof digest, digest);
    // The key is the digest's first four 32-bit words, each little-endian.
    for (size_t word = 0; word < 4; ++word) {
        for (size_t byte = 0; byte < 4; ++byte)
            keys.key[word * 4 + byte] = digest[word * 4 + 3 - byte];
    }
    return keys;
}

// Decrypts in place using nettle's CBC mode, which needs a length that is a whole number of
// 16-byte blocks and leaves iv set to the last ciphertext block for a following call.
void aes256CbcDecrypt(const Key256 &key, Block &iv, uint8_t *data, size_t length)
{
    aes256_ctx context;
    aes256_set_decrypt_key(&context, key.data());
    cbc_decrypt(&context, reinterpret_cast<nettle_cipher_func *>(aes256_decrypt), AES_BLOCK_SIZE, iv.data(), length,
                data, data);
}

void aes128CbcDecrypt(const Block &key, Block &iv, uint8_t *data, size_t length)
{
    aes128_ctx context;
    aes128_set_decrypt_key(&context, key.data());
    cbc_decrypt(&context, reinterpret_cast<nettle_cipher_func *>(aes128_decrypt), AES_BLOCK_SIZE, iv.data(), length,
                data, data);
}

} // namespace RarKeys
