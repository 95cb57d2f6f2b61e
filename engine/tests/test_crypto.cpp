// Digests and ciphers, checked against published answers and, on random
// inputs of many lengths, against OpenSSL's libcrypto.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "crypto.h"

#ifdef SORVANE_HAVE_LIBCRYPTO
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>
#endif

using namespace quorvex;
using namespace quorvex::crypto;

namespace {

// Lowercase hex, high nibble first: the byte 0xab becomes "ab".
std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
// Overload for any container with data() and size(), such as digest arrays, Blocks and Bytes.
template <class C>
std::string hex(const C& c) {
    return hex(c.data(), c.size());
}
// Reads two hex digits at a time; because the loop needs i + 1 < size, an odd trailing digit is
// dropped.
Bytes unhex(std::string_view s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    return out;
}
// Each byte is the low 8 bits of one generator output, so a fixed seed gives the same data on
// every run.
Bytes random_bytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}
// Copies the first 16 bytes; the source must hold at least 16 or the copy runs past its end.
Block block_of(const Bytes& b) {
    Block out{};
    std::copy(b.begin(), b.begin() + 16, out.begin());
    return out;
}

}  // namespace

// An empty expected string means that digest is not checked for that message.
TEST(Digests, PublishedAnswers) {
    struct Case { std::string msg, md5, sha256; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", ""},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f", ""},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", ""},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (auto& c : cases) {
        if (!c.md5.empty()) {
            EXPECT_EQ(hex(md5(as_bytes(c.msg))), c.md5) << c.msg;
        }
        if (!c.sha256.empty()) {
            EXPECT_EQ(hex(sha256(as_bytes(c.msg))), c.sha256) << c.msg;
        }
    }
    // two_block is 112 bytes: 112 + 1 padding byte + 16 length bytes = 129 > 128, so SHA-384/512
    // must process two blocks. SHA-384 and SHA-512 share one core that differs only in the initial
    // state and in how many output bytes are kept (48 or 64).
    const std::string abc = "abc";
    const std::string two_block =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    EXPECT_EQ(hex(sha512_core(as_bytes(abc), kSha384Initial, 48)),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(hex(sha512_core(as_bytes(abc), kSha512Initial, 64)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(hex(sha512_core(as_bytes(two_block), kSha384Initial, 48)),
              "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039");
    EXPECT_EQ(hex(sha512_core(as_bytes(two_block), kSha512Initial, 64)),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
              "c7d329eeb6dd26545e96e55b874be909");
    // Empty input still produces a digest over a single all-padding block.
    EXPECT_EQ(hex(sha512_core({}, kSha512Initial, 64)),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
              "63b931bd47417a81a538327af927da3e");
}

TEST(Ciphers, Fips197Vectors) {
    const Bytes plain = unhex("00112233445566778899aabbccddeeff");
    struct Case { std::string key, cipher; } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (auto& c : cases) {
        auto aes = Aes::create(unhex(c.key));
        ASSERT_TRUE(aes);
        // Round keys are key words + 7: a 16-byte key gives 4 + 7 = 11, 24 bytes give 13, 32 bytes
        // give 15.
        EXPECT_EQ(aes->round_keys.size(), unhex(c.key).size() / 4 + 7);
        Block b = block_of(plain);
        // Encryption works in place on the block, and decryption must restore the plaintext.
        aes->encrypt_block(b);
        EXPECT_EQ(hex(b), c.cipher) << c.key;
        aes->decrypt_block(b);
        EXPECT_EQ(hex(b), hex(plain)) << c.key;
    }
}

TEST(Ciphers, KeyLengthsOutsideTheStandardSizes) {
    // Refused: empty or not whole 4-byte words. Other multiples of four follow
    // the same schedule and must round-trip.
    for (std::size_t n : {0, 1, 5, 15, 17, 31, 33}) EXPECT_FALSE(Aes::create(Bytes(n, 7))) << n;
    std::mt19937 rng(5);
    // Non-standard lengths that are whole words follow the same rule, e.g. a 64-byte key gives 16
    // + 7 = 23 round keys.
    for (std::size_t n : {4, 8, 12, 20, 28, 36, 64}) {
        auto aes = Aes::create(random_bytes(rng, n));
        ASSERT_TRUE(aes) << n;
        EXPECT_EQ(aes->round_keys.size(), n / 4 + 7);
        Bytes data = random_bytes(rng, 64);
        Block iv = block_of(random_bytes(rng, 16));
        Bytes enc = aes->cbc_encrypt_nopad(iv, data);
        // The ciphertext must differ from the plaintext, and decrypting with the same iv must
        // return it exactly.
        EXPECT_NE(enc, data);
        EXPECT_EQ(aes->cbc_decrypt(iv, enc), data) << n;
    }
    // A stream under a key the schedule refuses has no data.
    EXPECT_FALSE(aes_cbc_pdf_decrypt(Bytes(5, 1), Bytes(32, 0)));
}

TEST(Ciphers, PdfAesPaddingAndLengths) {
    std::mt19937 rng(9);
    const Bytes key = random_bytes(rng, 16);
    auto aes = Aes::create(key);
    ASSERT_TRUE(aes);
    const Block iv = block_of(random_bytes(rng, 16));
    // Builds the PDF layout of a 16-byte iv followed by CBC ciphertext with no padding added, so
    // the test controls the final plaintext byte that aes_cbc_pdf_decrypt reads as the pad length.
    auto stream = [&](const Bytes& plain) {
        Bytes out(iv.begin(), iv.end());
        Bytes enc = aes->cbc_encrypt_nopad(iv, plain);
        out.insert(out.end(), enc.begin(), enc.end());
        return out;
    };
    // Lengths 0 and 16 hold no ciphertext after the iv, and 40 and 47 are not an iv plus whole
    // blocks; each is refused.
    for (std::size_t n : {0, 16, 40, 47}) EXPECT_FALSE(aes_cbc_pdf_decrypt(key, Bytes(n, 0))) << n;

    // A last byte from 1 to 16 strips that many bytes: 1 in one block keeps 15, 5 in two blocks
    // keeps 27, 16 in one block keeps 0. The values 0, 17 and 0xFF are out of range, so the whole
    // plaintext is kept.
    struct Case { std::uint8_t last; std::size_t blocks, kept; } cases[] = {
        {1, 1, 15}, {5, 2, 27}, {16, 1, 0}, {16, 2, 16}, {0, 1, 16}, {17, 1, 16}, {0xFF, 2, 32},
    };
    for (auto& c : cases) {
        Bytes plain = random_bytes(rng, 16 * c.blocks);
        plain.back() = c.last;
        auto got = aes_cbc_pdf_decrypt(key, stream(plain));
        ASSERT_TRUE(got) << int(c.last);
        EXPECT_EQ(*got, Bytes(plain.begin(), plain.begin() + std::ptrdiff_t(c.kept))) << int(c.last);
    }

    // A trailing partial block is ignored by both CBC directions.
    Bytes twenty = random_bytes(rng, 20);
    EXPECT_EQ(aes->cbc_encrypt_nopad(iv, twenty).size(), 16u);
    // Only the first 16 of the 20 bytes are decrypted, so the result equals decrypting that
    // 16-byte prefix.
    EXPECT_EQ(aes->cbc_decrypt(iv, twenty), aes->cbc_decrypt(iv, ByteView(twenty).first(16)));
    EXPECT_TRUE(aes->cbc_decrypt(iv, {}).empty());
}

TEST(Ciphers, Rc4KnownAnswerAndRoundTrip) {
    // Test vector from RFC 6229 (key 0102030405, first 16 keystream bytes).
    Bytes zeros(16, 0);
    EXPECT_EQ(hex(rc4(unhex("0102030405"), zeros)), "b2396305f03dc027ccc3524a0a1118a8");
    std::mt19937 rng(3);
    Bytes key = random_bytes(rng, 5), data = random_bytes(rng, 32);
    // RC4 XORs with a keystream, so applying it twice with the same key restores the data.
    EXPECT_EQ(rc4(key, rc4(key, data)), data);
    EXPECT_TRUE(rc4(key, {}).empty());
}

#ifdef SORVANE_HAVE_LIBCRYPTO
namespace {
// The buffer is sized for the largest digest and then shrunk to the length EVP reports.
Bytes evp_digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    out.resize(len);
    return out;
}
// Padding is turned off so libcrypto, like cbc_encrypt_nopad, handles whole blocks only; the 32
// spare bytes leave room for the final call.
Bytes evp_cbc(const EVP_CIPHER* cipher, const Bytes& key, const Block& iv, const Bytes& data, bool enc) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size() + 32);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(std::size_t(n + m));
    return out;
}
}  // namespace

// Lengths 0 to 300 cross every block boundary of the 64- and 128-byte digest blocks, and the
// larger sizes reach 1 MiB.
TEST(CryptoDifferential, AgreesWithLibcrypto) {
    std::mt19937 rng(20240601);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {1000, 4095, 4096, 65537, 1 << 20}) lengths.push_back(n);

    std::size_t compared = 0;
    for (std::size_t n : lengths) {
        Bytes data = random_bytes(rng, n);
        auto m = md5(data);
        EXPECT_EQ(hex(m), hex(evp_digest(EVP_md5(), data))) << n;
        auto s = sha256(data);
        EXPECT_EQ(hex(s), hex(evp_digest(EVP_sha256(), data))) << n;
        EXPECT_EQ(hex(sha512_core(data, kSha384Initial, 48)), hex(evp_digest(EVP_sha384(), data))) << n;
        EXPECT_EQ(hex(sha512_core(data, kSha512Initial, 64)), hex(evp_digest(EVP_sha512(), data))) << n;
        compared += 4;

        // The RC4 key length cycles from 5 to 16 bytes as n changes.
        Bytes rkey = random_bytes(rng, 5 + n % 12);
        RC4_KEY rk;
        RC4_set_key(&rk, int(rkey.size()), rkey.data());
        Bytes want(n);
        RC4(&rk, n, data.data(), want.data());
        EXPECT_EQ(rc4(rkey, data), want) << n;
        ++compared;

        // Own CBC ignores a trailing partial block, so libcrypto gets only the whole blocks: n =
        // 40 gives 32 bytes.
        const Bytes whole(data.begin(), data.begin() + std::ptrdiff_t(n / 16 * 16));
        struct Variant { std::size_t key_len; const EVP_CIPHER* cipher; } variants[] = {
            {16, EVP_aes_128_cbc()}, {24, EVP_aes_192_cbc()}, {32, EVP_aes_256_cbc()},
        };
        for (auto& v : variants) {
            Bytes key = random_bytes(rng, v.key_len);
            Block iv = block_of(random_bytes(rng, 16));
            auto aes = Aes::create(key);
            ASSERT_TRUE(aes);
            Bytes enc = aes->cbc_encrypt_nopad(iv, data);
            EXPECT_EQ(enc, evp_cbc(v.cipher, key, iv, whole, true)) << n << " key " << v.key_len;
            EXPECT_EQ(aes->cbc_decrypt(iv, data), evp_cbc(v.cipher, key, iv, whole, false)) << n;
            compared += 2;
        }

        // The PDF form against libcrypto's own padded encryption.
        Bytes key = random_bytes(rng, n % 2 ? 16 : 32);
        Block iv = block_of(random_bytes(rng, 16));
        Bytes stream(iv.begin(), iv.end());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
        Bytes enc(n + 32);
        int a = 0, b = 0;
        EVP_EncryptUpdate(ctx, enc.data(), &a, data.data(), int(n));
        EVP_EncryptFinal_ex(ctx, enc.data() + a, &b);
        EVP_CIPHER_CTX_free(ctx);
        stream.insert(stream.end(), enc.begin(), enc.begin() + a + b);
        auto plain = aes_cbc_pdf_decrypt(key, stream);
        ASSERT_TRUE(plain) << n;
        EXPECT_EQ(*plain, data) << n;
        ++compared;
    }
    // Reports how many comparisons ran, so a run without libcrypto shows no such line.
    std::cout << "crypto: compared " << compared << " cases with libcrypto\n";
}
#endif
