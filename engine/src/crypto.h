// Digests (MD5, SHA-256, SHA-384/512) and ciphers (RC4, AES with CBC) for the
// standard security handler. Whole messages at once; no incremental API.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvex/bytes.h"

namespace quorvex::crypto {

using Block = std::array<std::uint8_t, 16>;

std::array<std::uint8_t, 16> md5(ByteView data);
std::array<std::uint8_t, 32> sha256(ByteView data);

// SHA-512 from the given initial hash value; the first out_len (<= 64) bytes.
Bytes sha512_core(ByteView data, const std::array<std::uint64_t, 8>& initial, std::size_t out_len);
extern const std::array<std::uint64_t, 8> kSha384Initial;
extern const std::array<std::uint64_t, 8> kSha512Initial;

Bytes rc4(ByteView key, ByteView data);

class Aes {
public:
    // Refuses a key whose length is not a positive multiple of 4 bytes.
    static std::optional<Aes> create(ByteView key);

    void encrypt_block(Block& block) const;
    void decrypt_block(Block& block) const;
    Bytes cbc_decrypt(const Block& iv, ByteView data) const;
    Bytes cbc_encrypt_nopad(const Block& iv, ByteView data) const;

    std::vector<Block> round_keys;
    std::array<std::uint8_t, 256> sbox{};
    std::array<std::uint8_t, 256> inv_sbox{};

private:
    Aes() = default;
    void derive_tables();

    // Derived from the boxes and round keys when the key is expanded: each
    // byte's SubBytes and MixColumns step as one column (and the inverse),
    // and the round keys as columns, the decryption ones in the order and
    // form the table-driven inverse cipher uses.
    std::array<std::uint32_t, 256> enc_table_{};
    std::array<std::uint32_t, 256> dec_table_{};
    std::vector<std::array<std::uint32_t, 4>> enc_keys_;
    std::vector<std::array<std::uint32_t, 4>> dec_keys_;
};

// A PDF AES stream: 16-byte IV, then CBC data ending in padding whose last
// byte (1 to 16) counts the bytes to drop. Nothing for a length that is not
// 32 or more and a multiple of 16, or for a key Aes::create refuses.
std::optional<Bytes> aes_cbc_pdf_decrypt(ByteView key, ByteView data);

}  // namespace quorvex::crypto
