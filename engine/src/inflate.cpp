// DEFLATE and zlib decoding of whole buffers.
//
// Every FlateDecode stream of a document passes through here, so the decoder
// is built for speed: a 64-bit bit buffer refilled eight bytes at a time,
// Huffman codes resolved through lookup tables (an 11-bit primary table with
// subtables for longer codes), and back-references copied a word at a time.
//
// The tables resolve exactly what a bit-at-a-time canonical decoder would:
// incomplete and over-subscribed code sets are used as they are, and a bit
// pattern that no code claims fails as "Huffman code too long" after fifteen
// bits. Reading past the end of the input is allowed in the buffer (the
// missing bytes read as zeros and are counted); before any decision is acted
// on, `Bits::overrun` tells whether the bits it rests on were really there,
// so a truncated stream always ends as UnexpectedEnd, and no later failure
// can be reported in its place.
//
// The output never grows beyond the caller's cap: the cap is checked before
// every literal, copy and stored block. The buffer starts at a guess from
// the input's size and grows by doubling; past a few mebibytes, room up to
// the cap is asked for once (mapped by the system only as it is written) and
// the size grows within it.
#include "inflate.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace quorvex::inflate {

std::string InflateError::to_string() const {
    switch (kind) {
    case Kind::UnexpectedEnd: return "UnexpectedEnd";
    case Kind::Invalid: return "Invalid(" + std::string(message) + ")";
    case Kind::OutputTooLarge: return "OutputTooLarge";
    case Kind::BadZlibHeader: return "BadZlibHeader";
    }
    return "Invalid";
}

namespace {

using Kind = InflateError::Kind;

// Table entries: bits 0-4 the code length, bits 5-7 the entry kind, bits
// 8-11 the extra-bit count and bits 12-31 the payload (literal byte, length
// or distance base, symbol, or subtable start).
enum : std::uint32_t {
    kLiteral = 0u << 5,   // payload: the byte (or the code-length symbol)
    kBase = 1u << 5,      // a length or distance: base and extra bits
    kEnd = 2u << 5,       // end of block
    kSub = 3u << 5,       // primary entry pointing at a subtable
    kBadSymbol = 4u << 5, // literal/length 286-287 or distance 30-31
    kTooLong = 5u << 5,   // no code claims these bits
};
constexpr std::uint32_t kKindMask = 7u << 5;
constexpr unsigned kMaxCodeLen = 15;

constexpr std::uint32_t entry(std::uint32_t kind, unsigned len, unsigned extra, std::uint32_t payload) {
    return len | kind | (std::uint32_t(extra) << 8) | (payload << 12);
}
constexpr std::uint32_t kTooLongEntry = entry(kTooLong, kMaxCodeLen, 0, 0);

// Bytes a match copy may write past its end, and the buffer room the fast
// loop needs: three literals and the longest match with its slack.
constexpr std::size_t kCopySlack = 16;
constexpr std::size_t kFastRoom = 3 + 258 + kCopySlack;

constexpr unsigned kLitPrimary = 11;
constexpr unsigned kDistPrimary = 10;
constexpr unsigned kClPrimary = 7;  // code-length codes are at most 7 bits

// Up to 288 literal/length and 32 distance symbols each could need a
// subtable of 2^(15 - primary) entries.
constexpr std::size_t kLitTableSize = (1u << kLitPrimary) + 288 * (1u << (kMaxCodeLen - kLitPrimary));
constexpr std::size_t kDistTableSize = (1u << kDistPrimary) + 32 * (1u << (kMaxCodeLen - kDistPrimary));
constexpr std::size_t kClTableSize = 1u << kClPrimary;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                         1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { LitLen, Dist, CodeLen };

std::uint32_t symbol_entry(Alphabet a, unsigned sym, unsigned len) {
    switch (a) {
    case Alphabet::LitLen:
        if (sym < 256) return entry(kLiteral, len, 0, sym);
        if (sym == 256) return entry(kEnd, len, 0, 0);
        if (sym <= 285) return entry(kBase, len, kLengthExtra[sym - 257], kLengthBase[sym - 257]);
        return entry(kBadSymbol, len, 0, sym);
    case Alphabet::Dist:
        if (sym < 30) return entry(kBase, len, kDistExtra[sym], kDistBase[sym]);
        return entry(kBadSymbol, len, 0, sym);
    case Alphabet::CodeLen: break;
    }
    return entry(kLiteral, len, 0, sym);
}

unsigned reverse_bits(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i) r = (r << 1) | ((code >> i) & 1);
    return r;
}

// Builds the lookup table for the canonical code of `lens` (RFC 1951,
// 3.2.2). Returns the failure message, or nullptr.
const char* build_table(const std::uint8_t* lens, unsigned n, Alphabet alphabet, unsigned primary,
                        std::uint32_t* table) {
    unsigned count[kMaxCodeLen + 1] = {};
    for (unsigned s = 0; s < n; ++s) {
        if (lens[s] > kMaxCodeLen) return "code length exceeds 15";
        ++count[lens[s]];
    }
    count[0] = 0;
    unsigned offset[kMaxCodeLen + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeLen; ++len) offset[len + 1] = offset[len] + count[len];
    std::uint16_t sorted[288];
    for (unsigned s = 0; s < n; ++s)
        if (lens[s]) sorted[offset[lens[s]]++] = std::uint16_t(s);

    const unsigned primary_size = 1u << primary;
    const unsigned sub_bits = kMaxCodeLen - primary;
    std::fill(table, table + primary_size, kTooLongEntry);
    unsigned next_sub = primary_size;
    unsigned first = 0;  // the first code of the current length
    unsigned index = 0;  // its place among the sorted symbols
    for (unsigned len = 1; len <= kMaxCodeLen; ++len) {
        for (unsigned j = 0; j < count[len]; ++j) {
            const unsigned code = first + j;
            // Past the code space: this code and every longer one can never
            // be read (an over-subscribed set); the decoder never meets them.
            if (code >= (1u << len)) return nullptr;
            const std::uint32_t e = symbol_entry(alphabet, sorted[index + j], len);
            const unsigned rev = reverse_bits(code, len);
            if (len <= primary) {
                for (unsigned k = rev; k < primary_size; k += 1u << len) table[k] = e;
            } else {
                std::uint32_t& slot = table[rev & (primary_size - 1)];
                if ((slot & kKindMask) != kSub) {
                    slot = entry(kSub, 0, 0, next_sub);
                    std::fill(table + next_sub, table + next_sub + (1u << sub_bits), kTooLongEntry);
                    next_sub += 1u << sub_bits;
                }
                std::uint32_t* sub = table + (slot >> 12);
                for (unsigned k = rev >> primary; k < (1u << sub_bits); k += 1u << (len - primary)) sub[k] = e;
            }
        }
        index += count[len];
        first = (first + count[len]) << 1;
    }
    return nullptr;
}

struct FixedTables {
    std::uint32_t lit[kLitTableSize];
    std::uint32_t dist[kDistTableSize];
    FixedTables() {
        std::uint8_t lens[288];
        std::fill(lens, lens + 144, 8);
        std::fill(lens + 144, lens + 256, 9);
        std::fill(lens + 256, lens + 280, 7);
        std::fill(lens + 280, lens + 288, 8);
        build_table(lens, 288, Alphabet::LitLen, kLitPrimary, lit);
        std::fill(lens, lens + 30, 5);
        build_table(lens, 30, Alphabet::Dist, kDistPrimary, dist);
    }
};
const FixedTables& fixed_tables() {
    static const FixedTables tables;
    return tables;
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// LSB-first bit reader. Past the end of the input it supplies zero bytes
// and counts them; `overrun` says whether any of those have been consumed.
struct Bits {
    const std::uint8_t* next;
    const std::uint8_t* end;
    std::uint64_t buf = 0;
    unsigned left = 0;          // valid bits in buf
    std::size_t overread = 0;   // zero bytes supplied past the end

    // Leaves at least 56 bits in the buffer; needs 8 bytes of input.
    inline void refill_fast() {
        buf |= load_le64(next) << left;
        next += (63 - left) >> 3;
        left |= 56;
    }
    // Leaves at least 56 bits in the buffer.
    inline void refill() {
        if (end - next >= 8) {
            refill_fast();
        } else {
            while (left <= 56) {
                std::uint64_t b = 0;
                if (next < end) b = *next++;
                else ++overread;
                buf |= b << left;
                left += 8;
            }
        }
    }
    inline std::uint32_t peek(unsigned n) const { return std::uint32_t(buf & ((std::uint64_t(1) << n) - 1)); }
    inline void consume(unsigned n) {
        buf >>= n;
        left -= n;
    }
    inline std::uint32_t take(unsigned n) {
        std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    inline bool overrun() const { return overread * 8 > left; }

    // Drops the bits up to the next byte boundary and hands the unread bytes
    // back to the byte stream (for a stored block).
    void align_to_bytes() {
        consume(left & 7);
        next -= left / 8 - overread;  // callers check overrun() first
        buf = 0;
        left = 0;
        overread = 0;
    }
};

inline std::uint32_t lookup(const std::uint32_t* table, unsigned primary, std::uint64_t buf) {
    std::uint32_t e = table[buf & ((1u << primary) - 1)];
    if ((e & kKindMask) == kSub)
        e = table[(e >> 12) + ((buf >> primary) & ((1u << (kMaxCodeLen - primary)) - 1))];
    return e;
}

// Output size past which growth reserves the whole cap (see reserve()).
constexpr std::size_t kWholeCapMark = std::size_t{4} << 20;

class Inflater {
public:
    Inflater(ByteView in, std::size_t cap) : cap_(cap) {
        bits_.next = in.data();
        bits_.end = in.data() + in.size();
        // A first guess from typical compression ratios; growth doubles.
        std::size_t guess = in.size() <= cap / 4 ? std::max<std::size_t>(in.size() * 4, 1024) : cap;
        out_.resize(std::min(guess, cap));
    }

    InflateResult run() {
        for (;;) {
            bits_.refill();
            const bool final_block = bits_.take(1);
            const unsigned type = bits_.take(2);
            if (bits_.overrun()) return fail(Kind::UnexpectedEnd);
            const std::uint32_t* lit;
            const std::uint32_t* dist;
            if (type == 0) {
                if (auto err = stored_block()) return *err;
                if (final_block) break;
                continue;
            } else if (type == 1) {
                lit = fixed_tables().lit;
                dist = fixed_tables().dist;
            } else if (type == 2) {
                if (auto err = dynamic_header()) return *err;
                lit = lit_;
                dist = dist_;
            } else {
                return invalid("reserved block type 3");
            }
            if (auto err = codes(lit, dist)) return *err;
            if (final_block) break;
        }
        out_.resize(pos_);
        // Return a buffer sized to its content rather than keep a doubled
        // allocation alive for as long as the caller holds the stream.
        if (out_.capacity() - pos_ > pos_ / 2 + 65536) out_.shrink_to_fit();
        return InflateResult(std::move(out_));
    }

private:
    using Err = std::optional<InflateResult>;

    static InflateResult fail(Kind k) { return InflateResult::failure(InflateError{k, {}}); }
    static InflateResult invalid(std::string_view msg) {
        return InflateResult::failure(InflateError{Kind::Invalid, msg});
    }

    // Makes room for `need` more bytes, within the cap (callers have already
    // checked that pos_ + need <= cap_).
    inline void reserve(std::size_t need) {
        if (out_.size() - pos_ >= need) return;
        std::size_t want = std::min(std::max(out_.size() * 2, pos_ + need), cap_);
        // A large output gets room for the whole cap at once: the system maps
        // its pages only as they are written, and the output is never copied
        // or faulted in again on its way up. Ordinary streams stay below the
        // mark and grow by doubling, which costs no mapping of their own.
        if (want > out_.capacity() && want > kWholeCapMark) out_.reserve(cap_);
        out_.resize(want);
    }

    Err stored_block() {
        bits_.align_to_bytes();
        const std::uint8_t* p = bits_.next;
        if (bits_.end - p < 4) return fail(Kind::UnexpectedEnd);
        const unsigned len = unsigned(p[0]) | unsigned(p[1]) << 8;
        const unsigned nlen = unsigned(p[2]) | unsigned(p[3]) << 8;
        p += 4;
        if ((len ^ nlen) != 0xFFFF) return invalid("stored block length check failed");
        if (len > cap_ - pos_) return fail(Kind::OutputTooLarge);
        if (std::size_t(bits_.end - p) < len) return fail(Kind::UnexpectedEnd);
        reserve(len);
        if (len) std::memcpy(out_.data() + pos_, p, len);
        pos_ += len;
        bits_.next = p + len;
        return std::nullopt;
    }

    Err dynamic_header() {
        bits_.refill();
        const unsigned nlit = bits_.take(5) + 257;
        const unsigned ndist = bits_.take(5) + 1;
        const unsigned nclen = bits_.take(4) + 4;
        std::uint8_t cl_lens[19] = {};
        for (unsigned i = 0; i < nclen; ++i) {
            bits_.refill();
            cl_lens[kCodeLengthOrder[i]] = std::uint8_t(bits_.take(3));
        }
        if (bits_.overrun()) return fail(Kind::UnexpectedEnd);
        if (auto msg = build_table(cl_lens, 19, Alphabet::CodeLen, kClPrimary, cl_)) return invalid(msg);

        std::uint8_t lens[288 + 32];
        const unsigned total = nlit + ndist;
        unsigned i = 0;
        while (i < total) {
            bits_.refill();
            const std::uint32_t e = cl_[bits_.peek(kClPrimary)];
            bits_.consume(e & 31);
            if (bits_.overrun()) return fail(Kind::UnexpectedEnd);
            if ((e & kKindMask) == kTooLong) return invalid("Huffman code too long");
            const unsigned sym = e >> 12;
            if (sym < 16) {
                lens[i++] = std::uint8_t(sym);
                continue;
            }
            unsigned repeat;
            std::uint8_t value = 0;
            if (sym == 16) {
                if (i == 0) return invalid("repeat with no previous length");
                repeat = 3 + bits_.take(2);
                value = lens[i - 1];
            } else if (sym == 17) {
                repeat = 3 + bits_.take(3);
            } else if (sym == 18) {
                repeat = 11 + bits_.take(7);
            } else {
                return invalid("bad code-length symbol");
            }
            if (bits_.overrun()) return fail(Kind::UnexpectedEnd);
            if (repeat > total - i)
                return invalid(sym == 16 ? "length repeat overflows table" : "zero repeat overflows table");
            std::memset(lens + i, value, repeat);
            i += repeat;
        }
        if (auto msg = build_table(lens, nlit, Alphabet::LitLen, kLitPrimary, lit_)) return invalid(msg);
        if (auto msg = build_table(lens + nlit, ndist, Alphabet::Dist, kDistPrimary, dist_)) return invalid(msg);
        return std::nullopt;
    }

    Err codes(const std::uint32_t* lit, const std::uint32_t* dist) {
        Bits b = bits_;
        std::uint8_t* out = out_.data();
        std::size_t pos = pos_;
        std::size_t room = out_.size();  // bytes of out_ that may be written; never beyond the cap
        Err result;
        for (;;) {
            if (room - pos < kFastRoom && room < cap_) {
                pos_ = pos;
                reserve(std::min(kFastRoom, cap_ - pos));
                out = out_.data();
                room = out_.size();
            }
            // The fast loop runs while the input holds enough bytes that no
            // bit it reads can lie past the end, and the buffer (hence the
            // cap) has room for any three literals and a match with slack:
            // neither end of input nor the cap needs a check inside it.
            while (b.end - b.next >= 16 && room - pos >= kFastRoom) {
                b.refill_fast();
                std::uint32_t e = lookup(lit, kLitPrimary, b.buf);
                if ((e & kKindMask) == kLiteral) {
                    b.consume(e & 31);
                    out[pos++] = std::uint8_t(e >> 12);
                    e = lookup(lit, kLitPrimary, b.buf);  // at least 41 bits left
                    if ((e & kKindMask) == kLiteral) {
                        b.consume(e & 31);
                        out[pos++] = std::uint8_t(e >> 12);
                        e = lookup(lit, kLitPrimary, b.buf);  // at least 26 bits left
                        if ((e & kKindMask) == kLiteral) {
                            b.consume(e & 31);
                            out[pos++] = std::uint8_t(e >> 12);
                            continue;
                        }
                    }
                    b.refill_fast();  // leaves the bits under `e` as they are
                }
                b.consume(e & 31);
                std::uint32_t kind = e & kKindMask;
                if (kind != kBase) {
                    if (kind == kEnd) goto block_end;
                    result = invalid(kind == kTooLong ? "Huffman code too long" : "literal/length symbol out of range");
                    goto block_end;
                }
                const std::size_t len = (e >> 12) + b.take((e >> 8) & 15);
                e = lookup(dist, kDistPrimary, b.buf);
                b.consume(e & 31);
                kind = e & kKindMask;
                if (kind != kBase) {
                    result = invalid(kind == kTooLong ? "Huffman code too long" : "distance symbol out of range");
                    goto block_end;
                }
                const std::size_t d = (e >> 12) + b.take((e >> 8) & 15);
                if (d > pos) {
                    result = invalid("back-reference before output start");
                    goto block_end;
                }
                copy_match(out + pos, d, len, true);
                pos += len;
            }

            // One symbol at a time, checking everything.
            b.refill();
            std::uint32_t e = lookup(lit, kLitPrimary, b.buf);
            b.consume(e & 31);
            if (b.overrun()) { result = fail(Kind::UnexpectedEnd); break; }
            std::uint32_t kind = e & kKindMask;
            if (kind == kLiteral) {
                if (pos == room) {
                    if (pos == cap_) { result = fail(Kind::OutputTooLarge); break; }
                    pos_ = pos;
                    reserve(1);
                    out = out_.data();
                    room = out_.size();
                }
                out[pos++] = std::uint8_t(e >> 12);
                continue;
            }
            if (kind == kEnd) break;
            if (kind == kTooLong) { result = invalid("Huffman code too long"); break; }
            if (kind == kBadSymbol) { result = invalid("literal/length symbol out of range"); break; }

            const std::size_t len = (e >> 12) + b.take((e >> 8) & 15);
            e = lookup(dist, kDistPrimary, b.buf);
            b.consume(e & 31);
            if (b.overrun()) { result = fail(Kind::UnexpectedEnd); break; }
            kind = e & kKindMask;
            if (kind == kTooLong) { result = invalid("Huffman code too long"); break; }
            if (kind == kBadSymbol) { result = invalid("distance symbol out of range"); break; }
            const std::size_t d = (e >> 12) + b.take((e >> 8) & 15);
            if (b.overrun()) { result = fail(Kind::UnexpectedEnd); break; }
            if (d > pos) { result = invalid("back-reference before output start"); break; }
            if (len > cap_ - pos) { result = fail(Kind::OutputTooLarge); break; }
            if (room - pos < len + kCopySlack) {
                pos_ = pos;
                reserve(len + kCopySlack <= cap_ - pos ? len + kCopySlack : len);
                out = out_.data();
                room = out_.size();
            }
            copy_match(out + pos, d, len, room - pos >= len + kCopySlack);
            pos += len;
        }
    block_end:
        bits_ = b;
        pos_ = pos;
        return result;
    }

    // Copies `len` bytes from `d` back to `dst`, byte for byte in effect, so
    // that an overlapping copy repeats what it has just written. With
    // `slack`, up to kCopySlack bytes past the end may be overwritten.
    static inline void copy_match(std::uint8_t* dst, std::size_t d, std::size_t len, bool slack) {
        const std::uint8_t* src = dst - d;
        if (slack) {
            std::uint8_t* const stop = dst + len;
            if (d >= 8) {
                // Whole words; each read lies before the bytes it writes.
                do {
                    std::memcpy(dst, src, 8);
                    dst += 8;
                    src += 8;
                } while (dst < stop);
                return;
            }
            if (d == 1) {
                std::memset(dst, *src, len);
                return;
            }
            // A short period: write the first eight bytes one by one, then
            // copy words from a multiple of the period at least 8 back.
            for (int k = 0; k < 8; ++k) dst[k] = src[k];
            const std::size_t stride = d * ((8 + d - 1) / d);
            src = dst + 8 - stride;
            dst += 8;
            while (dst < stop) {
                std::memcpy(dst, src, 8);
                dst += 8;
                src += 8;
            }
            return;
        }
        for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
    }

    std::size_t cap_;
    Bits bits_;
    Bytes out_;
    std::size_t pos_ = 0;
    std::uint32_t lit_[kLitTableSize];
    std::uint32_t dist_[kDistTableSize];
    std::uint32_t cl_[kClTableSize];
};

std::uint32_t adler32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t a = 1, b = 0;
    // Sums are reduced every 5536 bytes (a multiple of 32 under 5552, the
    // most that cannot overflow 32 bits). Within a chunk, 32 bytes at a time
    // add 32 times the running sum plus a weighted sum that vectorises.
    while (n) {
        std::size_t chunk = std::min<std::size_t>(n, 5536);
        n -= chunk;
        for (; chunk >= 32; chunk -= 32, p += 32) {
            std::uint32_t sa = 0, sb = 0;
            for (unsigned i = 0; i < 32; ++i) {
                sa += p[i];
                sb += (32 - i) * std::uint32_t(p[i]);
            }
            b += 32 * a + sb;
            a += sa;
        }
        for (; chunk; --chunk) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

}  // namespace

InflateResult inflate(ByteView deflate_data, std::size_t cap) {
    auto inflater = std::make_unique<Inflater>(deflate_data, cap);
    return inflater->run();
}

InflateResult inflate_zlib(ByteView zlib_data, std::size_t cap) {
    const auto fail = [](Kind k) { return InflateResult::failure(InflateError{k, {}}); };
    if (zlib_data.size() <= 5) return fail(Kind::BadZlibHeader);
    const unsigned cmf = zlib_data[0], flg = zlib_data[1];
    if ((cmf & 15) != 8 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return fail(Kind::BadZlibHeader);
    auto result = inflate(zlib_data.subspan(2, zlib_data.size() - 6), cap);
    if (!result) return result;
    const Bytes& out = result.value();
    const std::uint32_t have = adler32(out.data(), out.size());
    const auto checksum_at = [&](std::size_t end) {
        const std::uint8_t* t = zlib_data.data() + end - 4;
        return std::uint32_t(t[0]) << 24 | std::uint32_t(t[1]) << 16 | std::uint32_t(t[2]) << 8 | t[3];
    };
    if (checksum_at(zlib_data.size()) == have) return result;
    // Many writers count an end of line (or a stray byte or two) after the
    // checksum in the stream's length. Refusing such a stream would lose a
    // page's text that every reader shows, so the checksum may also stand a
    // few bytes before the end.
    constexpr std::size_t kMaxTrailing = 16;
    for (std::size_t k = 1; k <= kMaxTrailing && zlib_data.size() - k >= 6; ++k)
        if (checksum_at(zlib_data.size() - k) == have) return result;
    return InflateResult::failure(InflateError{Kind::Invalid, "zlib Adler-32 checksum mismatch"});
}

}  // namespace quorvex::inflate
