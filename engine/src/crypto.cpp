// Digests and ciphers for the standard security handler, written out from
// their standards so that the engine needs no library. Inputs are short key
// material or one stream at a time, so clarity wins over speed: the AES boxes
// are derived from the field arithmetic each time a key is expanded, and the
// MD5 constants from the sine function each time a digest is taken.
#include "crypto.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvex::crypto {

namespace {

// Rotates left by n bits. Every n passed here comes from kMd5Shift, whose entries all lie between
// 4 and 23, so neither shift reaches 32.
std::uint32_t rotl32(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Reads four bytes as a little-endian word: p[0] is the lowest byte, so the bytes 01 02 03 04 give
// 0x04030201.
std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The message, a 0x80 byte, zeros up to `block - len_bytes` modulo `block`,
// and the bit length (big- or little-endian) in `len_bytes` bytes.
Bytes padded(ByteView data, std::size_t block, std::size_t len_bytes, bool big_endian) {
    // The 0x80 byte is appended even to an empty message, so every input yields at least one whole
    // block.
    Bytes m(data.begin(), data.end());
    m.push_back(0x80);
    while (m.size() % block != block - len_bytes) m.push_back(0);
    // Bit lengths beyond 64 bits cannot arise from an in-memory message.
    std::uint64_t bits = std::uint64_t(data.size()) * 8;
    std::size_t start = m.size();
    // Resizing zero-fills the length field. For SHA-512 the field is 16 bytes but only 8 are
    // written below, so the top 8 stay zero.
    m.resize(start + len_bytes, 0);
    // Example: a 3-byte message with block 64 and len_bytes 8 grows to 4 bytes, then zeros up to
    // 56, then the length 24 (0x18). Big-endian puts 0x18 in byte 63, little-endian in byte 56,
    // for 64 bytes in all.
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint8_t b = std::uint8_t(bits >> (8 * i));
        if (big_endian) m[start + len_bytes - 1 - i] = b;
        else m[start + i] = b;
    }
    return m;
}

// Rotation amount for MD5 round i. Each group of 16 rounds repeats its own cycle of four shifts.
constexpr unsigned kMd5Shift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// Added in round i of the SHA-256 compression, reached through Sha256Shape::kK.
constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
// Chaining state copied into h before the first SHA-256 block.
constexpr std::uint32_t kSha256Initial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// One constant per round of the 80-round SHA-512 compression, reached through Sha512Shape::kK.
constexpr std::uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
std::uint8_t xtime(std::uint8_t a) { return std::uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }
// Shift-and-add: for each set bit of b, the current a is added (xor), then a is doubled with
// xtime. Example gmul(0x57, 0x13): a runs 0x57, 0xAE, 0x47, 0x8E, 0x07 over b's bits 0 to 4, and
// bits 0, 1 and 4 are set, so r = 0x57 ^ 0xAE ^ 0x07 = 0xFE.
std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

}  // namespace

// Passed to sha512_core with out_len 48, this gives the SHA-384 digest. Exporting both initial
// values lets one core serve both digests.
const std::array<std::uint64_t, 8> kSha384Initial = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};
const std::array<std::uint64_t, 8> kSha512Initial = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

std::array<std::uint8_t, 16> md5(ByteView data) {
    std::uint32_t k[64];
    // |sin| stays below 1 at these integer arguments, so the product stays below 2^32 and the
    // conversion keeps the truncated 32-bit value.
    for (int i = 0; i < 64; ++i)
        k[i] = std::uint32_t(std::fabs(std::sin(double(i + 1))) * 4294967296.0);

    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // MD5 takes its bit length little-endian in 8 bytes. padded always returns a multiple of 64,
    // so every block below is whole.
    Bytes m = padded(data, 64, 8, false);
    for (std::size_t off = 0; off < m.size(); off += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_le32(&m[off + 4 * i]);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            // g picks the message word for round i. For example, i = 17 gives (85 + 1) % 16 = 6, i
            // = 33 gives 104 % 16 = 8, and i = 50 gives 350 % 16 = 14.
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
            else { f = c ^ (b | ~d); g = (7 * i) % 16; }
            // The four registers rotate: only b gets a new value, built from the old a, and the
            // old d moves into a.
            std::uint32_t t = d;
            d = c;
            c = b;
            b = b + rotl32(a + f + k[i] + w[g], kMd5Shift[i]);
            a = t;
        }
        // Each block's result is added into the chaining state modulo 2^32, so later blocks depend
        // on earlier ones.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    }
    std::array<std::uint8_t, 16> out{};
    // The digest is the four words little-endian, low byte first: out[5] is bits 8 to 15 of h[1].
    for (int i = 0; i < 16; ++i) out[i] = std::uint8_t(h[i / 4] >> (8 * (i % 4)));
    return out;
}

namespace {

// SHA-256 and the SHA-512 family share one compression function shape; only
// the word size, the round count, the constants and the rotations differ.
struct Sha256Shape {
    using Word = std::uint32_t;
    // kRounds also sizes the message schedule w, which holds one word per round.
    static constexpr int kRounds = 64;
    static constexpr const Word* kK = kSha256K;
    // The first two entries are rotations and the third a plain shift; they are used when
    // expanding the message schedule.
    static constexpr unsigned kSigma0[3] = {7, 18, 3}, kSigma1[3] = {17, 19, 10};
    // Three rotations each, applied in every round to a (kBig0) and to e (kBig1).
    static constexpr unsigned kBig0[3] = {2, 13, 22}, kBig1[3] = {6, 11, 25};
};
// Same layout with 64-bit words and 80 rounds; sha2 reads only these members, so one template
// serves both widths.
struct Sha512Shape {
    using Word = std::uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const Word* kK = kSha512K;
    static constexpr unsigned kSigma0[3] = {1, 8, 7}, kSigma1[3] = {19, 61, 6};
    static constexpr unsigned kBig0[3] = {28, 34, 39}, kBig1[3] = {14, 18, 41};
};

template <class W>
W rotr(W x, unsigned n) {
    // Every n passed comes from a shape and lies strictly between 0 and the word width, so neither
    // shift covers the whole word.
    return (x >> n) | (x << (sizeof(W) * 8 - n));
}

// Runs the compression function over the padded message; `out_len` bytes
// of the final state, big-endian words.
template <class Shape>
Bytes sha2(ByteView data, const typename Shape::Word (&initial)[8], std::size_t out_len) {
    using W = typename Shape::Word;
    // The block is 64 bytes for SHA-256 and 128 for SHA-512. The length field is two words wide: 8
    // and 16 bytes.
    constexpr std::size_t kWordBytes = sizeof(W), kBlock = 16 * kWordBytes;
    W h[8];
    std::copy(initial, initial + 8, h);
    Bytes m = padded(data, kBlock, 2 * kWordBytes, true);
    for (std::size_t off = 0; off < m.size(); off += kBlock) {
        W w[Shape::kRounds];
        for (std::size_t i = 0; i < 16; ++i) {
            w[i] = 0;
            // Bytes shift in from the low end, so the first byte ends up most significant: 01 02
            // 03 04 gives 0x01020304 for 32-bit words.
            for (std::size_t k = 0; k < kWordBytes; ++k) w[i] = W(w[i] << 8) | m[off + kWordBytes * i + k];
        }
        constexpr auto& s0 = Shape::kSigma0;
        constexpr auto& s1 = Shape::kSigma1;
        // Words 16 and up are mixed from four earlier words, so the schedule has one word for each
        // round.
        for (int i = 16; i < Shape::kRounds; ++i) {
            W x = w[i - 15], y = w[i - 2];
            w[i] = w[i - 16] + (rotr(x, s0[0]) ^ rotr(x, s0[1]) ^ (x >> s0[2])) + w[i - 7] +
                   (rotr(y, s1[0]) ^ rotr(y, s1[1]) ^ (y >> s1[2]));
        }
        constexpr auto& b0 = Shape::kBig0;
        constexpr auto& b1 = Shape::kBig1;
        W a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < Shape::kRounds; ++i) {
            // t1 mixes h, rotations of e, the choice of f or g by e's bits, the round constant and
            // the schedule word. t2 mixes rotations of a with the bitwise majority of a, b and c.
            W t1 = hh + (rotr(e, b1[0]) ^ rotr(e, b1[1]) ^ rotr(e, b1[2])) + ((e & f) ^ (~e & g)) + Shape::kK[i] + w[i];
            W t2 = (rotr(a, b0[0]) ^ rotr(a, b0[1]) ^ rotr(a, b0[2])) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    // The request is clamped to the state size (32 or 64 bytes), so a larger out_len cannot read
    // past h.
    out_len = std::min(out_len, 8 * kWordBytes);
    Bytes out(out_len);
    // Words are written big-endian: for SHA-256, out[5] is h[1] shifted right by 16.
    for (std::size_t i = 0; i < out_len; ++i)
        out[i] = std::uint8_t(h[i / kWordBytes] >> (8 * (kWordBytes - 1 - i % kWordBytes)));
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(ByteView data) {
    Bytes d = sha2<Sha256Shape>(data, kSha256Initial, 32);
    std::array<std::uint8_t, 32> out{};
    std::copy(d.begin(), d.end(), out.begin());
    return out;
}

// The std::array is copied into a plain array because sha2 binds its initial state to a reference
// to a C array of 8.
Bytes sha512_core(ByteView data, const std::array<std::uint64_t, 8>& initial, std::size_t out_len) {
    std::uint64_t h[8];
    std::copy(initial.begin(), initial.end(), h);
    return sha2<Sha512Shape>(data, h, out_len);
}

// Encryption and decryption are the same operation: the output is data xored with the keystream,
// and has the same length as data.
Bytes rc4(ByteView key, ByteView data) {
    Bytes out(data.begin(), data.end());
    if (key.empty()) return out;  // no keystream exists for an empty key; callers never pass one
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = std::uint8_t(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // Key bytes are reused cyclically: with a 5-byte key, i = 7 takes key[2]. The uint8_t
        // casts keep j modulo 256.
        j = std::uint8_t(j + s[i] + key[std::size_t(i) % key.size()]);
        std::swap(s[i], s[j]);
    }
    std::uint8_t i = 0;
    j = 0;
    for (auto& b : out) {
        i = std::uint8_t(i + 1);
        j = std::uint8_t(j + s[i]);
        std::swap(s[i], s[j]);
        // Each output byte is xored with the table entry at s[i] + s[j] modulo 256, and the swap
        // before it keeps the table changing.
        b ^= s[std::uint8_t(s[i] + s[j])];
    }
    return out;
}

std::optional<Aes> Aes::create(ByteView key) {
    if (key.empty() || key.size() % 4 != 0) return std::nullopt;
    Aes aes;

    // S-box: the multiplicative inverse (0 for 0), then the affine transform.
    for (int x = 0; x < 256; ++x) {
        std::uint8_t inv = 0;
        if (x != 0) {
            // x^254 is the inverse in GF(2^8).
            std::uint8_t r = 1, base = std::uint8_t(x);
            // Square-and-multiply over the bits of 254 computes x^254 with gmul.
            for (int e = 254; e; e >>= 1) {
                if (e & 1) r = gmul(r, base);
                base = gmul(base, base);
            }
            inv = r;
        }
        std::uint8_t s = inv;
        // Affine step: the inverse xored with its rotations left by 1 to 4 bits, then with 0x63.
        for (unsigned k = 1; k <= 4; ++k) s ^= std::uint8_t((inv << k) | (inv >> (8 - k)));
        s ^= 0x63;
        aes.sbox[std::size_t(x)] = s;
        // Filling inv_sbox this way makes it the inverse of sbox, because sbox is a permutation of
        // the 256 bytes.
        aes.inv_sbox[s] = std::uint8_t(x);
    }

    // A 16-byte key gives nk = 4, 10 rounds and 44 schedule words; a 32-byte key gives nk = 8, 14
    // rounds and 60 words.
    const std::size_t nk = key.size() / 4;
    const std::size_t nr = nk + 6;
    const std::size_t total = 4 * (nr + 1);
    std::vector<std::array<std::uint8_t, 4>> w(total);
    for (std::size_t i = 0; i < nk; ++i)
        for (int b = 0; b < 4; ++b) w[i][std::size_t(b)] = key[4 * i + std::size_t(b)];
    std::uint8_t rcon = 1;
    for (std::size_t i = nk; i < total; ++i) {
        auto temp = w[i - 1];
        // Every nk-th word is rotated one byte, substituted and xored with rcon, and rcon is
        // doubled in the field after each use.
        if (i % nk == 0) {
            temp = {aes.sbox[temp[1]], aes.sbox[temp[2]], aes.sbox[temp[3]], aes.sbox[temp[0]]};
            temp[0] ^= rcon;
            rcon = xtime(rcon);
        } else if (nk >= 7 && i % nk == 4) {
            for (auto& b : temp) b = aes.sbox[b];
        }
        // Each word is the xor of the word nk places back with temp.
        for (int b = 0; b < 4; ++b) w[i][std::size_t(b)] = w[i - nk][std::size_t(b)] ^ temp[std::size_t(b)];
    }
    // Four schedule words make one round key. Word c becomes column c, so byte b of it lands at
    // index 4c + b.
    aes.round_keys.resize(nr + 1);
    for (std::size_t r = 0; r <= nr; ++r)
        for (int c = 0; c < 4; ++c)
            for (int b = 0; b < 4; ++b) aes.round_keys[r][std::size_t(4 * c + b)] = w[4 * r + std::size_t(c)][std::size_t(b)];
    // The tables need both boxes and round_keys filled, so this call must come last.
    aes.derive_tables();
    return aes;
}

namespace {
std::uint32_t rotl_word(std::uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }
// A column of the state: row 0 in the low byte.
std::uint32_t column(const Block& b, int c) { return load_le32(&b[std::size_t(4 * c)]); }
void store_column(Block& b, int c, std::uint32_t v) {
    for (int r = 0; r < 4; ++r) b[std::size_t(4 * c + r)] = std::uint8_t(v >> (8 * r));
}
std::uint32_t byte_of(std::uint32_t v, int r) { return (v >> (8 * r)) & 0xFF; }
}  // namespace

void Aes::derive_tables() {
    // enc_table_[x]: the column that SubBytes then MixColumns make of byte x
    // in row 0; rows 1-3 are the same column rotated. dec_table_ likewise
    // for the inverse steps.
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = sbox[std::size_t(x)], t = inv_sbox[std::size_t(x)];
        // The MixColumns coefficients 2, 1, 1, 3 applied to s, row 0 in the low byte. Rotating the
        // word by 8, 16 or 24 bits gives the column for a byte in rows 1 to 3.
        enc_table_[std::size_t(x)] = std::uint32_t(xtime(s)) | std::uint32_t(s) << 8 | std::uint32_t(s) << 16 |
                                     std::uint32_t(xtime(s) ^ s) << 24;
        // The same idea for InvMixColumns, with coefficients 14, 9, 13, 11 applied to the
        // inverse-substituted byte.
        dec_table_[std::size_t(x)] = std::uint32_t(gmul(t, 14)) | std::uint32_t(gmul(t, 9)) << 8 |
                                     std::uint32_t(gmul(t, 13)) << 16 | std::uint32_t(gmul(t, 11)) << 24;
    }
    const std::size_t nr = round_keys.size() - 1;
    enc_keys_.resize(nr + 1);
    dec_keys_.resize(nr + 1);
    for (std::size_t r = 0; r <= nr; ++r)
        for (int c = 0; c < 4; ++c) {
            enc_keys_[r][std::size_t(c)] = column(round_keys[r], c);
            // Decryption runs the keys backwards; the inner ones pass through
            // InvMixColumns so that the rounds can use one table each.
            const std::uint32_t k = column(round_keys[nr - r], c);
            // dec_table folds in inv_sbox, and inv_sbox[sbox[b]] is b, so the expression applies
            // InvMixColumns alone to the key column.
            dec_keys_[r][std::size_t(c)] =
                (r == 0 || r == nr) ? k
                                    : dec_table_[sbox[byte_of(k, 0)]] ^ rotl_word(dec_table_[sbox[byte_of(k, 1)]], 8) ^
                                          rotl_word(dec_table_[sbox[byte_of(k, 2)]], 16) ^
                                          rotl_word(dec_table_[sbox[byte_of(k, 3)]], 24);
        }
}

void Aes::encrypt_block(Block& block) const {
    const std::size_t nr = enc_keys_.size() - 1;
    std::uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c) s[c] = column(block, c) ^ enc_keys_[0][std::size_t(c)];
    for (std::size_t r = 1; r < nr; ++r) {
        // ShiftRows is folded in: row r of output column c is taken from column (c + r) % 4.
        for (int c = 0; c < 4; ++c)
            t[c] = enc_table_[byte_of(s[c], 0)] ^ rotl_word(enc_table_[byte_of(s[(c + 1) % 4], 1)], 8) ^
                   rotl_word(enc_table_[byte_of(s[(c + 2) % 4], 2)], 16) ^
                   rotl_word(enc_table_[byte_of(s[(c + 3) % 4], 3)], 24) ^ enc_keys_[r][std::size_t(c)];
        std::copy(t, t + 4, s);
    }
    // The last round substitutes through sbox directly and skips MixColumns before the final key.
    for (int c = 0; c < 4; ++c)
        store_column(block, c,
                     (std::uint32_t(sbox[byte_of(s[c], 0)]) | std::uint32_t(sbox[byte_of(s[(c + 1) % 4], 1)]) << 8 |
                      std::uint32_t(sbox[byte_of(s[(c + 2) % 4], 2)]) << 16 |
                      std::uint32_t(sbox[byte_of(s[(c + 3) % 4], 3)]) << 24) ^
                         enc_keys_[nr][std::size_t(c)]);
}

void Aes::decrypt_block(Block& block) const {
    const std::size_t nr = dec_keys_.size() - 1;
    std::uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c) s[c] = column(block, c) ^ dec_keys_[0][std::size_t(c)];
    for (std::size_t r = 1; r < nr; ++r) {
        for (int c = 0; c < 4; ++c)
            t[c] = dec_table_[byte_of(s[c], 0)] ^ rotl_word(dec_table_[byte_of(s[(c + 3) % 4], 1)], 8) ^
                   rotl_word(dec_table_[byte_of(s[(c + 2) % 4], 2)], 16) ^
                   rotl_word(dec_table_[byte_of(s[(c + 1) % 4], 3)], 24) ^ dec_keys_[r][std::size_t(c)];
        std::copy(t, t + 4, s);
    }
    for (int c = 0; c < 4; ++c)
        store_column(block, c,
                     (std::uint32_t(inv_sbox[byte_of(s[c], 0)]) | std::uint32_t(inv_sbox[byte_of(s[(c + 3) % 4], 1)]) << 8 |
                      std::uint32_t(inv_sbox[byte_of(s[(c + 2) % 4], 2)]) << 16 |
                      std::uint32_t(inv_sbox[byte_of(s[(c + 1) % 4], 3)]) << 24) ^
                         dec_keys_[nr][std::size_t(c)]);
}

Bytes Aes::cbc_decrypt(const Block& iv, ByteView data) const {
    // A trailing partial block is dropped. Each plaintext block is the decrypted block xored with
    // the ciphertext before it, or with iv for the first.
    const std::size_t whole = data.size() / 16 * 16;
    Bytes out(whole);
    Block prev = iv;
    for (std::size_t off = 0; off < whole; off += 16) {
        Block cur;
        std::memcpy(cur.data(), data.data() + off, 16);
        Block plain = cur;
        decrypt_block(plain);
        for (int i = 0; i < 16; ++i) out[off + std::size_t(i)] = plain[std::size_t(i)] ^ prev[std::size_t(i)];
        // The chain carries the ciphertext block, not the decrypted one.
        prev = cur;
    }
    return out;
}

Bytes Aes::cbc_encrypt_nopad(const Block& iv, ByteView data) const {
    const std::size_t whole = data.size() / 16 * 16;
    Bytes out(whole);
    Block prev = iv;
    for (std::size_t off = 0; off < whole; off += 16) {
        // prev holds the last ciphertext (first the iv), so xoring data into it and encrypting in
        // place chains the blocks. As in decryption, trailing bytes past a multiple of 16 are
        // dropped.
        for (int i = 0; i < 16; ++i) prev[std::size_t(i)] ^= data[off + std::size_t(i)];
        encrypt_block(prev);
        std::memcpy(out.data() + off, prev.data(), 16);
    }
    return out;
}

std::optional<Bytes> aes_cbc_pdf_decrypt(ByteView key, ByteView data) {
    // 32 bytes is the IV plus one block. With the multiple-of-16 check, the decrypted output
    // always has at least 16 bytes, so out.back() below exists.
    if (data.size() < 32 || data.size() % 16 != 0) return std::nullopt;
    // A key the schedule cannot take leaves the stream without data, as a
    // malformed stream would.
    auto aes = Aes::create(key);
    if (!aes) return std::nullopt;
    Block iv;
    std::memcpy(iv.data(), data.data(), 16);
    Bytes out = aes->cbc_decrypt(iv, data.subspan(16));
    // Only the count byte is trusted; the other padding bytes are not checked,
    // so a stream written with sloppy padding still reads.
    std::uint8_t p = out.back();
    // A count outside 1 to 16 leaves the output whole. Example: a 48-byte stream decrypts to 32
    // bytes; a last byte of 5 leaves 27.
    if (p >= 1 && p <= 16) out.resize(out.size() - p);
    return out;
}

}  // namespace quorvex::crypto
