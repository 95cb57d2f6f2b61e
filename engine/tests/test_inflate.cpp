// The DEFLATE/zlib decoder against zlib on streams zlib writes, and against a
// bit-at-a-time model decoder (below) on hand-made and damaged streams, where
// the exact failure matters and zlib's own checks differ from ours.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "inflate.h"
#include "support.h"

#ifdef SORVANE_HAVE_ZLIB
#include <zlib.h>
#endif

using namespace quorvex;
using quorvex::inflate::InflateError;
using quorvex::inflate::InflateResult;
using quorvex::inflate::inflate_zlib;
using Kind = InflateError::Kind;

namespace {

// Output cap for cases that are not about the cap: 67,108,864 bytes, far above the 2,000,000-byte
// inputs the zlib comparison decodes, so OutputTooLarge comes only from the smaller caps passed
// explicitly.
constexpr std::size_t kCap = 67108864;

// ---- A model decoder, written for clarity: one bit at a time, canonical
// counts, no tables.
class Model {
public:
    // One Model decodes one raw DEFLATE stream once: run keeps the bit position and the output in
    // members, so a second run would continue from where the first stopped.
    Model(ByteView in, std::size_t cap) : in_(in), cap_(cap) {}

    // Decodes block after block until one has its final bit set. Any read past the input's last
    // bit becomes UnexpectedEnd, and the first error ends decoding, so the result is all the
    // output or one error, never partial output.
    InflateResult run() {
        for (;;) {
            unsigned final_block, type;
            // Header fields come least significant bit first: a first byte of 0x03 reads final 1
            // and type 1 (fixed).
            if (!bits(1, final_block) || !bits(2, type)) return end();
            if (type == 0) {
                // Stored data starts on a byte boundary: rounding up to a multiple of 8 skips the
                // rest of the current byte, so bit 3 becomes bit 8, and a position already on a
                // boundary is kept.
                pos_ = (pos_ + 7) & ~std::size_t(7);
                unsigned len, nlen;
                // LEN and NLEN come out as little-endian 16-bit values, and NLEN must be LEN's
                // ones' complement: LEN 1 with NLEN 0xFFFF gives 0xFFFE and fails.
                if (!bits(16, len) || !bits(16, nlen)) return end();
                if ((len ^ nlen) != 0xFFFF) return invalid("stored block length check failed");
                // The cap is checked against the whole declared length before any data is read. A
                // stored block too long for the cap therefore fails with OutputTooLarge even when
                // its data is cut short, the same order CapIsExact expects of the decoder.
                if (out_.size() + len > cap_) return fail(Kind::OutputTooLarge);
                for (unsigned i = 0; i < len; ++i) {
                    unsigned b;
                    if (!bits(8, b)) return end();
                    out_.push_back(std::uint8_t(b));
                }
            } else if (type == 1 || type == 2) {
                std::vector<std::uint8_t> lit_lens, dist_lens;
                if (type == 1) {
                    // Fixed code: literal/length lengths of 8, 9, 7 and 8 bits over the four
                    // ranges the DEFLATE standard gives, and only 30 distance lengths. The 5-bit
                    // distance codes 30 and 31 therefore match no symbol, and decode runs on to
                    // "Huffman code too long" or to the input's end.
                    lit_lens.assign(288, 8);
                    std::fill(lit_lens.begin() + 144, lit_lens.begin() + 256, 9);
                    std::fill(lit_lens.begin() + 256, lit_lens.begin() + 280, 7);
                    dist_lens.assign(30, 5);
                } else if (auto err = header(lit_lens, dist_lens)) {
                    return *err;
                }
                Huff lit, dist;
                if (auto err = build(lit_lens, lit)) return *err;
                if (auto err = build(dist_lens, dist)) return *err;
                // The codes are rebuilt for every block, so each dynamic block is decoded only
                // with the lengths from its own header.
                if (auto err = codes(lit, dist)) return *err;
            } else {
                return invalid("reserved block type 3");
            }
            // Only a final block ends the loop; input that runs out before one is seen ends as
            // UnexpectedEnd on the next header read.
            if (final_block) return InflateResult(out_);
        }
    }

private:
    // Canonical code held as counts only. count[len] is how many symbols have a code of that
    // length, and symbols lists them ordered by length, then by symbol value. Unused symbols are
    // left out, so count[0] stays 0.
    struct Huff {
        unsigned count[16] = {};
        std::vector<unsigned> symbols;
    };
    using Err = std::optional<InflateResult>;
    // Errors carry a kind and, for Invalid only, a message. expect_same compares them with the
    // decoder's, so the message strings must match it word for word.
    static InflateResult fail(Kind k) { return InflateResult::failure({k, {}}); }
    static InflateResult end() { return fail(Kind::UnexpectedEnd); }
    static InflateResult invalid(std::string_view m) { return InflateResult::failure({Kind::Invalid, m}); }

    // Reads n bits into v, first bit lowest, taking bit pos_ of the input and counting from each
    // byte's least significant bit. Past the end it returns false, with pos_ left at the end and v
    // holding the bits read so far. An n of 0 reads nothing and succeeds.
    bool bits(unsigned n, unsigned& v) {
        v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (pos_ >= in_.size() * 8) return false;
            v |= unsigned((in_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
            ++pos_;
        }
        return true;
    }
    // Accepts any set of lengths up to 15, complete or not, over-subscribed or not; decode then
    // takes whichever code it reaches first. The range check runs during the pass for length 1, so
    // a length above 15 is caught before h holds anything but length-1 symbols.
    static Err build(const std::vector<std::uint8_t>& lens, Huff& h) {
        for (unsigned len = 1; len <= 15; ++len)
            for (unsigned s = 0; s < lens.size(); ++s) {
                if (lens[s] > 15) return invalid("code length exceeds 15");
                if (lens[s] == len) {
                    ++h.count[len];
                    h.symbols.push_back(s);
                }
            }
        return std::nullopt;
    }
    // Reads one bit at a time, most significant first, and tracks the first canonical code of the
    // current length (first) and how many symbols shorter codes used (index). The test code -
    // count < first means code < first + count. With all 288 literal/length symbols 9 bits long,
    // first is 0 at length 9, so code s is symbol s. Code 511 misses, first grows to 576 at length
    // 10, and after 15 bits the code is too long.
    Err decode(const Huff& h, unsigned& sym) {
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            unsigned b;
            if (!bits(1, b)) return end();
            code |= int(b);
            int count = int(h.count[len]);
            if (code - count < first) {
                std::size_t at = std::size_t(index + (code - first));
                if (at >= h.symbols.size()) return invalid("Huffman symbol out of range");
                sym = h.symbols[at];
                return std::nullopt;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return invalid("Huffman code too long");
    }
    // Reads HLIT, HDIST and HCLEN, then HCLEN + 4 three-bit lengths in the standard's permuted
    // order; with HCLEN 15 all 19 are given, and any not listed stay 0. It then decodes the
    // literal/length and distance lengths as one run, which lets a repeat cross from the first
    // table into the second.
    Err header(std::vector<std::uint8_t>& lit, std::vector<std::uint8_t>& dist) {
        static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        unsigned hlit, hdist, hclen;
        if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen)) return end();
        std::vector<std::uint8_t> cl(19, 0);
        for (unsigned i = 0; i < hclen + 4; ++i) {
            unsigned v;
            if (!bits(3, v)) return end();
            cl[order[i]] = std::uint8_t(v);
        }
        Huff clh;
        if (auto err = build(cl, clh)) return err;
        std::vector<std::uint8_t> lens;
        // HLIT 31 and HDIST 31 give 288 + 32 = 320 lengths; HLIT 0 and HDIST 0 give 258.
        const unsigned total = hlit + 257 + hdist + 1;
        while (lens.size() < total) {
            unsigned sym, extra;
            if (auto err = decode(clh, sym)) return err;
            if (sym < 16) {
                lens.push_back(std::uint8_t(sym));
                continue;
            }
            // Only code 16 copies the previous length, so only it needs one; codes 17 and 18 write
            // zeros and may come first.
            if (sym == 16 && lens.empty()) return invalid("repeat with no previous length");
            // Code 16 repeats 3 to 6 times (2 extra bits), 17 gives 3 to 10 zeros (3 bits) and 18
            // gives 11 to 138 zeros (7 bits). For example, 18 with extra 127 gives 138.
            const unsigned nbits = sym == 16 ? 2 : sym == 17 ? 3 : 7;
            if (!bits(nbits, extra)) return end();
            const unsigned repeat = extra + (sym == 18 ? 11 : 3);
            // A repeat may end exactly at the total but not past it: with 258 lengths needed, the
            // second of two 138-zero runs already fails at 276. Codes 17 and 18 share one message.
            if (lens.size() + repeat > total)
                return invalid(sym == 16 ? "length repeat overflows table" : "zero repeat overflows table");
            const std::uint8_t v = sym == 16 ? lens.back() : 0;
            lens.insert(lens.end(), repeat, v);
        }
        // lens holds exactly total values here, so the split leaves HDIST + 1 distance lengths.
        lit.assign(lens.begin(), lens.begin() + hlit + 257);
        dist.assign(lens.begin() + hlit + 257, lens.end());
        return std::nullopt;
    }
    // Decodes literal/length symbols until 256 ends the block. A literal adds one byte after a cap
    // check. A length symbol takes its base and extra bits from the two tables, then a distance
    // symbol and its extra bits, then the copy.
    Err codes(const Huff& lit, const Huff& dist) {
        static const unsigned lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const unsigned lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (;;) {
            unsigned sym, extra;
            if (auto err = decode(lit, sym)) return err;
            if (sym < 256) {
                // The cap is checked per literal: with cap 0 the first literal fails, while a
                // block holding only its end-of-block code still succeeds with no output.
                if (out_.size() >= cap_) return fail(Kind::OutputTooLarge);
                out_.push_back(std::uint8_t(sym));
                continue;
            }
            if (sym == 256) return std::nullopt;
            // Symbols 286 and 287 can have codes (fixed ones, or dynamic ones when HLIT is 30 or
            // 31) but stand for no length, so they are rejected only when read.
            if (sym > 285) return invalid("literal/length symbol out of range");
            if (!bits(lextra[sym - 257], extra)) return end();
            // Symbol 285 has base 258 and no extra bits. Symbol 280 has base 115 and 4 extra bits,
            // so it covers lengths 115 to 130.
            const std::size_t len = lbase[sym - 257] + extra;
            unsigned ds;
            if (auto err = decode(dist, ds)) return err;
            if (ds > 29) return invalid("distance symbol out of range");
            // Distance symbols 0 to 3 are distances 1 to 4 with no extra bits. From 4 on, each
            // pair shares ds/2 - 1 extra bits and a base of 2 or 3 shifted by that count, plus 1.
            // Symbol 4 gives base 5 with 1 bit, symbol 5 base 7, and symbol 29 base 24577 with 13
            // bits.
            const unsigned dextra = ds < 4 ? 0 : ds / 2 - 1;
            const unsigned dbase = ds < 4 ? ds + 1 : ((2u + (ds & 1)) << dextra) + 1;
            if (!bits(dextra, extra)) return end();
            const std::size_t d = dbase + extra;
            // The distance is checked against all output so far, earlier blocks included, so a
            // back-reference may reach into a previous block but not before the first byte.
            if (d > out_.size()) return invalid("back-reference before output start");
            // This check follows the distance check, so a copy that is both too far back and too
            // long reports Invalid.
            if (out_.size() + len > cap_) return fail(Kind::OutputTooLarge);
            // Copies one byte at a time from the growing output, so a distance shorter than the
            // length repeats the pattern: 'a', then length 258 at distance 1, gives 259 'a's.
            for (std::size_t i = 0; i < len; ++i) out_.push_back(out_[out_.size() - d]);
        }
    }

    // in_ is the raw DEFLATE input, pos_ the next bit to read from it, and out_ everything decoded
    // across all blocks.
    ByteView in_;
    std::size_t cap_;
    std::size_t pos_ = 0;
    Bytes out_;
};

// ---- Hand-made streams.
class BitWriter {
public:
    // Writes the low n bits of v, least significant first, the way DEFLATE packs header fields and
    // extra bits.
    void put(std::uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((v >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t c, unsigned n) {
        // i counts down from n - 1 to 0, so code(0x01, 7) writes six 0 bits and then a 1.
        for (unsigned i = n; i-- > 0;) bit((c >> i) & 1);
    }
    Bytes bytes() const { return out_; }

private:
    // Bit n_ goes to bit n_ % 8 of the last byte, and a fresh zero byte is added every 8 bits. The
    // last byte's unused high bits are therefore 0, and decoders read them as more input, which
    // several cases count on.
    void bit(unsigned b) {
        if (n_ % 8 == 0) out_.push_back(0);
        out_.back() |= std::uint8_t(b << (n_ % 8));
        ++n_;
    }
    Bytes out_;
    std::size_t n_ = 0;
};

// A dynamic block header whose code-length code gives all 19 symbols 5 bits
// (so symbol s is written as the 5-bit code s), followed by `cl_symbols`
// (pairs of symbol and extra-bit value) for HLIT/HDIST as given.
void dynamic_header(BitWriter& w, bool final_block, unsigned hlit, unsigned hdist,
                    const std::vector<std::pair<unsigned, unsigned>>& cl_symbols) {
    w.put(final_block, 1);
    w.put(2, 2);
    w.put(hlit, 5);
    w.put(hdist, 5);
    // Type 2 is a dynamic block. HCLEN 15 lists all 19 code-length lengths, and with all of them 5
    // the canonical code keeps symbols 0 to 18 in order, so symbol s gets code s.
    w.put(15, 4);
    for (int i = 0; i < 19; ++i) w.put(5, 3);
    // Writes each symbol's code and then its extra bits. Nothing checks that the symbols cover
    // HLIT + 257 + HDIST + 1 lengths, which lets cases write too few or too many.
    for (auto [sym, extra] : cl_symbols) {
        w.code(sym, 5);
        if (sym == 16) w.put(extra, 2);
        if (sym == 17) w.put(extra, 3);
        if (sym == 18) w.put(extra, 7);
    }
}
// All 288 literal/length symbols 9 bits long and all 32 distance symbols 5
// bits long: symbol s is written as code s.
std::vector<std::pair<unsigned, unsigned>> flat_lengths() {
    std::vector<std::pair<unsigned, unsigned>> v;
    // Emits one explicit length, then repeats (code 16) of 3 to 6. A step that would leave 1 or 2,
    // which no repeat can cover, is shortened to leave 3. For the 32 distance lengths: one 5
    // leaves 31, four repeats of 6 leave 7, and then it writes 4 and 3 instead of 6 and 1.
    auto run = [&](unsigned len, unsigned count) {
        v.push_back({len, 0});
        for (--count; count >= 3;) {
            unsigned r = std::min(6u, count);
            if (count - r > 0 && count - r < 3) r = count - 3;
            v.push_back({16, r - 3});
            count -= r;
        }
        // Writes any remaining 1 or 2 lengths explicitly. For 288 the repeats use everything: 287
        // leaves 5 after 47 sixes, and one repeat of 5 covers it.
        for (; count; --count) v.push_back({len, 0});
    };
    run(9, 288);
    run(5, 32);
    return v;
}

// m is left empty for kinds other than Invalid, matching the model's errors.
InflateError err(Kind k, std::string_view m = {}) { return InflateError{k, m}; }

// ASSERT_EQ leaves the function on a success/failure mismatch before value() or error() is read
// from the wrong side. Messages label the first argument "got", which is the model's result where
// the model is passed first.
void expect_same(const InflateResult& got, const InflateResult& want, const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value())
        << what << ": got " << (got ? "data" : got.error().to_string()) << ", want "
        << (want ? "data" : want.error().to_string());
    if (got) EXPECT_TRUE(got.value() == want.value()) << what;
    else EXPECT_EQ(got.error(), want.error()) << what << ": " << got.error().to_string();
}

}  // namespace

TEST(Inflate, ZlibHeadersAndFraming) {
    // A stored final block holding "ab", with its checksum.
    auto wrap = [](std::uint8_t cmf, std::uint8_t flg) {
        // The block byte 0x01 is final and stored, and LEN 0x0002 and NLEN 0xFFFD follow
        // little-endian. Then come 'ab' and its Adler-32, big-endian: a = 1 + 97 + 98 = 0xC4 and b
        // = 98 + 196 = 0x126, giving 01 26 00 C4.
        return Bytes{cmf, flg, 0x01, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b', 0x01, 0x26, 0x00, 0xC4};
    };
    // Every header wraps the same block and checksum, so only the two header bytes differ, and
    // each rejection must be BadZlibHeader.
    struct Case { std::uint8_t cmf, flg; bool ok; } headers[] = {
        {0x78, 0x01, true}, {0x78, 0x9C, true}, {0x78, 0xDA, true}, {0x08, 0x1D, true},
        {0x78, 0x9D, false}, {0x78, 0xBB, false}, {0x79, 0x9C, false},
    };
    for (auto& c : headers) {
        auto r = inflate_zlib(wrap(c.cmf, c.flg), kCap);
        if (c.ok) {
            ASSERT_TRUE(r) << int(c.cmf) << " " << int(c.flg);
            EXPECT_EQ(as_chars(r.value()), "ab");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), err(Kind::BadZlibHeader));
        }
    }
    const Bytes good = wrap(0x78, 0x9C);
    // Four bad framings: a stream of only five bytes, a non-final stored block where the input
    // ends, 17 trailing line feeds (one more than tolerated) and a checksum with one bit flipped.
    struct Bad { Bytes data; InflateError want; } bad[] = {
        {Bytes(good.begin(), good.begin() + 5), err(Kind::BadZlibHeader)},
        {Bytes{0x78, 0x9C, 0, 0, 0, 1}, err(Kind::UnexpectedEnd)},
        {[&] { Bytes b = good; b.insert(b.end(), 17, '\n'); return b; }(),
         err(Kind::Invalid, "zlib Adler-32 checksum mismatch")},
        {[&] { Bytes b = good; b.back() ^= 1; return b; }(), err(Kind::Invalid, "zlib Adler-32 checksum mismatch")},
    };
    for (auto& b : bad) {
        auto r = inflate_zlib(b.data, kCap);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), b.want) << r.error().to_string();
    }
    // An empty fixed block with the checksum 1.
    auto empty = inflate_zlib(Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, kCap);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.value().empty());
    // An end of line or stray bytes counted after the checksum do not lose
    // the stream.
    for (std::string_view eol : {"\r\n", "\n", " \r\n", "t*"}) {
        Bytes b = good;
        b.insert(b.end(), eol.begin(), eol.end());
        auto r = inflate_zlib(b, kCap);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(as_chars(r.value()), "ab");
    }
    // Up to 16 such bytes; 17 lose the stream (above).
    Bytes sixteen = good;
    sixteen.insert(sixteen.end(), 16, '\n');
    EXPECT_TRUE(inflate_zlib(sixteen, kCap));
    // Bytes between the final block and the checksum are ignored.
    Bytes padded = {0x78, 0x9C, 0x03, 0x00, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x01};
    EXPECT_TRUE(inflate_zlib(padded, kCap));

    // to_string prints the kind's name, with the message in parentheses when one is given, as the
    // two expectations show.
    EXPECT_EQ(err(Kind::Invalid, "x").to_string(), "Invalid(x)");
    EXPECT_EQ(err(Kind::OutputTooLarge).to_string(), "OutputTooLarge");
}

TEST(Inflate, HandMadeBlocksGiveThePreciseOutcome) {
    // Runs a writer lambda on a fresh BitWriter and returns its bytes, so each hand-made stream is
    // built in place in the case table.
    auto block = [](auto&& write) {
        BitWriter w;
        write(w);
        return w.bytes();
    };
    // A dynamic header with 288 literal/length and 32 distance lengths, every literal/length code
    // 9 bits and every distance code 5, so a case can write any symbol as its own number.
    auto flat = [](BitWriter& w, bool final_block = true) {
        dynamic_header(w, final_block, 31, 31, flat_lengths());
    };
    // A case with no out must fail with want. Stored cases lay out LEN and NLEN little-endian, so
    // 01 01 00 FF FF declares LEN 1 with NLEN 0xFFFF and fails the complement check. The single
    // byte 0x07 reads final 1 and block type 3. In fixed blocks literal c is the 8-bit code 0x30 +
    // c, and end-of-block is the 7-bit code 0.
    struct Case { std::string name; Bytes data; std::optional<std::string> out; InflateError want; } cases[] = {
        {"empty final stored block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, "", {}},
        {"stored then fixed", {0x00, 0x01, 0x00, 0xFE, 0xFF, 'x', 0x03, 0x00}, "x", {}},
        {"stored length check", {0x01, 0x01, 0x00, 0xFF, 0xFF, 'x'}, std::nullopt,
         err(Kind::Invalid, "stored block length check failed")},
        {"stored data cut short", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'x'}, std::nullopt, err(Kind::UnexpectedEnd)},
        {"stored lengths cut short", {0x01, 0x03, 0x00}, std::nullopt, err(Kind::UnexpectedEnd)},
        {"no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}, std::nullopt, err(Kind::UnexpectedEnd)},
        {"empty input", {}, std::nullopt, err(Kind::UnexpectedEnd)},
        {"reserved type", {0x07}, std::nullopt, err(Kind::Invalid, "reserved block type 3")},
        {"distance 1 at first byte", block([](BitWriter& w) {
             // Final bit 1, then block type 1 (fixed), opening each hand-made fixed block.
             w.put(1, 1); w.put(1, 2);
             w.code(0x01, 7);   // length symbol 257 (3)
             w.code(0, 5);      // distance symbol 0 (1)
         }), std::nullopt, err(Kind::Invalid, "back-reference before output start")},
        {"fixed symbol 286", block([](BitWriter& w) {
             w.put(1, 1); w.put(1, 2);
             // The fixed 8-bit codes 0xC0 to 0xC7 are symbols 280 to 287, so 0xC6 is 286.
             w.code(0xC6, 8);
         }), std::nullopt, err(Kind::Invalid, "literal/length symbol out of range")},
        {"fixed distance code 31 is unassigned", block([](BitWriter& w) {
             w.put(1, 1); w.put(1, 2);
             w.code(0x30 + 'a', 8);
             w.code(0x01, 7);
             w.code(31, 5);
             // Ten more bits let the decoder reach 15 bits on the unassigned code 31 and report a
             // code too long. The next case gives none, and after its single padding bit the input
             // runs out instead.
             w.put(0, 10);
         }), std::nullopt, err(Kind::Invalid, "Huffman code too long")},
        {"fixed distance code 31 near the end", block([](BitWriter& w) {
             w.put(1, 1); w.put(1, 2);
             w.code(0x30 + 'a', 8);
             w.code(0x01, 7);
             w.code(31, 5);
         }), std::nullopt, err(Kind::UnexpectedEnd)},
        {"overlapping copy", block([](BitWriter& w) {
             w.put(1, 1); w.put(1, 2);
             w.code(0x30 + 'a', 8);
             w.code(0xC5, 8);  // length symbol 285 (258)
             // Distance code 0 is distance 1, so the copy repeats the single 'a' 258 times.
             w.code(0, 5);
             // End of block: symbol 256 is the fixed 7-bit code 0.
             w.code(0, 7);
         }), std::string(259, 'a'), {}},
        {"HLIT 31 decodes without symbols 286-287", block([&](BitWriter& w) {
             flat(w);
             w.code('h', 9); w.code('i', 9);
             w.code(258, 9); w.code(1, 5);  // length 4, distance 2
             w.code(256, 9);
         }), "hihihi", {}},
        {"symbol 287 used", block([&](BitWriter& w) { flat(w); w.code(287, 9); }), std::nullopt,
         err(Kind::Invalid, "literal/length symbol out of range")},
        {"distance symbol 30", block([&](BitWriter& w) {
             flat(w);
             // Symbol 257 asks for a distance; distance code 30 has a code under HDIST 31 but
             // stands for no distance.
             w.code('h', 9); w.code(257, 9); w.code(30, 5);
         }), std::nullopt, err(Kind::Invalid, "distance symbol out of range")},
        {"unclaimed code", block([&](BitWriter& w) { flat(w); w.code(511, 9); w.put(0, 16); }), std::nullopt,
         err(Kind::Invalid, "Huffman code too long")},
        {"unclaimed code at the end", block([&](BitWriter& w) { flat(w); w.code(511, 9); }), std::nullopt,
         err(Kind::UnexpectedEnd)},
        {"first code length is a repeat", block([](BitWriter& w) {
             // HLIT 0 and HDIST 0 need 258 lengths, and the very first code-length symbol repeats
             // a length that does not exist yet.
             dynamic_header(w, true, 0, 0, {{16, 0}});
         }), std::nullopt, err(Kind::Invalid, "repeat with no previous length")},
        {"length repeat overflows", block([](BitWriter& w) {
             // 257 lengths of 8 leave room for one more, but 16 with extra 3 repeats six times.
             std::vector<std::pair<unsigned, unsigned>> v(257, {8, 0});
             v.push_back({16, 3});
             dynamic_header(w, true, 0, 0, v);
         }), std::nullopt, err(Kind::Invalid, "length repeat overflows table")},
        {"zero repeat overflows", block([](BitWriter& w) {
             // Two runs of 138 zeros already pass the 258 lengths needed, so the third symbol is
             // never read.
             dynamic_header(w, true, 0, 0, {{18, 127}, {18, 127}, {18, 0}});
         }), std::nullopt, err(Kind::Invalid, "zero repeat overflows table")},
        {"no end-of-block code", block([](BitWriter& w) {
             // Only literals 0 and 1 have codes (1 bit each).
             dynamic_header(w, true, 0, 0, {{1, 0}, {1, 0}, {18, 127}, {18, 107}});
             // Every bit decodes to literal 0 or 1, so after these two the padding bits keep
             // producing literals until the input ends, and no end of block is ever reached.
             w.code(1, 1); w.code(0, 1);
         }), std::nullopt, err(Kind::UnexpectedEnd)},
        {"empty distance code used", block([](BitWriter& w) {
             // 256 and 257 have 1-bit codes, no distance has one.
             dynamic_header(w, true, 1, 0, {{18, 127}, {18, 107}, {1, 0}, {1, 0}, {0, 0}});
             // Symbol 257 (length 3). The distance code has no symbols, so all 15 zero bits miss
             // and the decoder reports a code too long.
             w.code(1, 1);
             w.put(0, 15);
         }), std::nullopt, err(Kind::Invalid, "Huffman code too long")},
        {"over-subscribed lengths are used as they are", block([](BitWriter& w) {
             // Literal 0, 256 and 257 all 1 bit long: 257 can never be read.
             dynamic_header(w, true, 1, 0, {{1, 0}, {18, 127}, {18, 106}, {1, 0}, {1, 0}, {0, 0}});
             // Three 1-bit codes over symbols 0, 256 and 257: bit 0 is literal 0 and bit 1 is end
             // of block, so two zero bytes are written and 257 has no code left.
             w.code(0, 1); w.code(0, 1); w.code(1, 1);
         }), std::string(2, '\0'), {}},
    };
    for (auto& c : cases) {
        // Each case runs through the decoder and the model on the same bytes with the same cap.
        // The stated outcome is checked against ours, and the model must then match ours in output
        // and error alike.
        auto got = quorvex::inflate::inflate(c.data, kCap);
        auto model = Model(c.data, kCap).run();
        if (c.out) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
            EXPECT_EQ(as_chars(got.value()), *c.out) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.want) << c.name << ": " << got.error().to_string();
        }
        expect_same(model, got, "model on " + c.name);
    }
}

TEST(Inflate, CapIsExact) {
    BitWriter w;  // fixed block: 'a', then copies of 258 and 100 -> 359 bytes
    w.put(1, 1); w.put(1, 2);
    w.code(0x30 + 'a', 8);
    w.code(0xC5, 8); w.code(0, 5);
    // Symbol 280 is the fixed 8-bit code 0xC0, and put(0, 0) writes nothing. Its four extra bits,
    // all zero, come next, so the length is 115 and the copy is again at distance 1.
    w.code(0xC0 + 0, 8); w.put(0, 0);  // symbol 280 = length 115..130; extra 4 bits
    w.put(0, 4); w.code(0, 5);
    w.code(0, 7);
    const Bytes fixed = w.bytes();
    // 1 + 258 + 115 = 374 bytes.
    const std::size_t fixed_len = 1 + 258 + 115;
    Bytes stored = {0x01, 0x05, 0x00, 0xFA, 0xFF, '1', '2', '3', '4', '5'};
    // Each stream must succeed at a cap of exactly its output size and fail one byte below it. The
    // loop then has the model agree at caps 0, half, one short and exact.
    struct Case { Bytes data; std::size_t len; } cases[] = {{fixed, fixed_len}, {stored, 5}};
    for (auto& c : cases) {
        auto ok = quorvex::inflate::inflate(c.data, c.len);
        ASSERT_TRUE(ok) << ok.error().to_string();
        EXPECT_EQ(ok.value().size(), c.len);
        auto over = quorvex::inflate::inflate(c.data, c.len - 1);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), err(Kind::OutputTooLarge));
        for (std::size_t cap : {std::size_t(0), c.len / 2, c.len - 1, c.len})
            expect_same(quorvex::inflate::inflate(c.data, cap), Model(c.data, cap).run(), "cap " + std::to_string(cap));
    }
    // A stored block too large for the cap fails on the cap, even cut short.
    auto cut = quorvex::inflate::inflate(Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF}, 4);
    // The stored header declares 5 bytes and none follow. With cap 4 the length is refused before
    // any data is read, so the cap error wins over the end of input.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), err(Kind::OutputTooLarge));
}

// Random dynamic blocks with random (often incomplete or over-subscribed)
// code lengths and random symbols: ours and the model must agree exactly.
TEST(Inflate, AgreesWithModelOnRandomCodes) {
    // A fixed seed makes the 3000 cases the same on every run, so a failure can be reproduced by
    // its iteration number.
    std::mt19937 rng(77);
    std::size_t compared = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        BitWriter w;
        const unsigned hlit = rng() % 32, hdist = rng() % 32;
        std::vector<std::pair<unsigned, unsigned>> cl;
        unsigned n = 0, total = hlit + 257 + hdist + 1;
        // n counts the lengths the symbols cover. About one run in eight keeps going until at
        // least 5 past the total, so overflowing repeats occur; a run may also end past the total
        // anyway, since one repeat can add up to 138.
        while (n < total + (rng() % 8 == 0 ? 5 : 0)) {
            unsigned r = rng() % 20;
            // r of 0 gives length 0 and r of 1 to 11 a length from 1 to 15. r of 12 or 13 gives
            // code 16, 14 to 16 code 17, and 17 to 19 code 18, each with random extra bits counted
            // into n.
            if (r < 12) { cl.push_back({r % 16 == 0 ? 0 : 1 + rng() % 15, 0}); ++n; }
            else if (r < 14) { cl.push_back({16, rng() % 4}); n += 3 + cl.back().second; }
            else if (r < 17) { cl.push_back({17, rng() % 8}); n += 3 + cl.back().second; }
            else { cl.push_back({18, rng() % 128}); n += 11 + cl.back().second; }
        }
        // The final bit is set three times in four, and the random tail bytes then serve as the
        // block's coded symbols.
        dynamic_header(w, rng() % 4 != 0, hlit, hdist, cl);
        const unsigned tail = rng() % 200;
        for (unsigned i = 0; i < tail; ++i) w.put(rng(), 8);
        Bytes data = w.bytes();
        // A third of the streams are cut to a random shorter length, possibly empty, so
        // UnexpectedEnd is met at every stage of the header.
        if (rng() % 3 == 0 && !data.empty()) data.resize(rng() % data.size());
        // Half the runs use a cap under 300 bytes, so OutputTooLarge is also reached on random
        // output.
        const std::size_t cap = rng() % 2 ? kCap : rng() % 300;
        expect_same(quorvex::inflate::inflate(data, cap), Model(data, cap).run(), "random block " + std::to_string(iter));
        ++compared;
    }
    std::cout << "inflate: compared " << compared << " random code sets with the model decoder\n";
}

#ifdef SORVANE_HAVE_ZLIB
namespace {

// Text built from a fixed list of short words, separated by spaces or, one time in seven, by line
// feeds, and cut to exactly n bytes.
Bytes text_like(std::mt19937& rng, std::size_t n) {
    static const char* words[] = {"BT", "ET", "/F1", "12", "Tf", "Td", "Tj", "TJ", "0.00", "1", "q", "Q",
                                  "cm", "re", "f", "(PAYMENT", "CARD", "Direct Debit)", "(12 Jan)", "-250.00",
                                  "1,234.56", "\n", "[(A)-20(B)]", "0 0 0 rg", "72", "712.5"};
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof *words)];
        s += rng() % 7 == 0 ? '\n' : ' ';
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}
// Units of 1 to 9 bytes over a four-value alphabet, each repeated 1 to 80 times, giving many long
// and overlapping matches.
Bytes runs(std::mt19937& rng, std::size_t n) {
    Bytes b;
    while (b.size() < n) {
        const std::size_t period = 1 + rng() % 9, reps = 1 + rng() % 80;
        Bytes unit(period);
        for (auto& x : unit) x = std::uint8_t(rng() % 4);
        for (std::size_t r = 0; r < reps && b.size() < n; ++r)
            for (auto x : unit) b.push_back(x);
    }
    b.resize(n);
    return b;
}
// Uniformly random bytes, which zlib can hardly shrink.
Bytes noise(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}
// Appends parts of 1 to 3000 bytes, a third noise and the rest text or runs at even odds, then
// trims to n, so one stream holds data that compresses very differently.
Bytes mixed(std::mt19937& rng, std::size_t n) {
    Bytes b;
    while (b.size() < n) {
        std::size_t k = 1 + rng() % 3000;
        Bytes part = rng() % 3 == 0 ? noise(rng, k) : rng() % 2 ? text_like(rng, k) : runs(rng, k);
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(n);
    return b;
}

// Compresses with zlib; raw DEFLATE when `raw`. `flush_every` > 0 splits the
// input with full flushes (empty stored blocks between dynamic ones).
Bytes compress(const Bytes& in, int level, int strategy, bool raw, std::size_t flush_every = 0) {
    z_stream z{};
    // A window of -15 asks zlib for raw DEFLATE with no header or checksum; 15 gives the zlib
    // format.
    deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, strategy);
    // There is one deflate call per step and no loop to drain output, so the buffer is sized up
    // front: deflateBound for the whole input, plus 64 bytes, plus 16 more per flush point.
    Bytes out(deflateBound(&z, in.size()) + 64 + (flush_every ? in.size() / flush_every * 16 : 0));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    std::size_t at = 0;
    do {
        // With flush_every 0 the first step takes the whole input and the loop runs once; an empty
        // input still makes one call, with Z_FINISH.
        std::size_t step = flush_every ? std::min(flush_every, in.size() - at) : in.size() - at;
        z.next_in = const_cast<Bytes::value_type*>(in.data() + at);
        z.avail_in = uInt(step);
        at += step;
        // The last step finishes the stream, and earlier chunks alternate between full and sync
        // flushes by chunk index. When flush_every is 0, at equals in.size() after the first step,
        // so the division is never evaluated.
        deflate(&z, at == in.size() ? Z_FINISH : (at / flush_every) % 2 ? Z_FULL_FLUSH : Z_SYNC_FLUSH);
    } while (at < in.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's verdict on a stream: its output, or nothing when it rejects it.
std::optional<Bytes> zlib_inflate(const Bytes& in, bool raw, std::size_t cap) {
    z_stream z{};
    inflateInit2(&z, raw ? -15 : 15);
    // Decodes in one inflate call with Z_FINISH into a buffer one byte larger than cap. Any result
    // other than the stream's end, including running out of room, counts as a rejection.
    Bytes out(cap + 1);
    z.next_in = const_cast<Bytes::value_type*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = ::inflate(&z, Z_FINISH);
    std::size_t n = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(n);
    return out;
}

}  // namespace

TEST(InflateDifferential, AgreesWithZlib) {
    std::mt19937 rng(1234);
    Bytes (*gens[])(std::mt19937&, std::size_t) = {text_like, runs, noise, mixed};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    std::size_t compared = 0, rejected_by_both = 0, accepted_by_ours_only = 0;

    // Decodes with ours, raw or zlib-wrapped to match the stream, and requires the plain bytes
    // back exactly. Every fifth comparison with non-empty output also requires a cap of exactly
    // the output size to succeed and one byte less to fail with OutputTooLarge.
    auto check = [&](const Bytes& plain, const Bytes& packed, bool raw, const std::string& what) {
        auto got = raw ? quorvex::inflate::inflate(packed, kCap) : inflate_zlib(packed, kCap);
        ASSERT_TRUE(got) << what << ": " << got.error().to_string();
        ASSERT_TRUE(got.value() == plain) << what;
        ++compared;
        if (compared % 5 == 0 && !plain.empty()) {
            // The cap at exactly the output size, and one byte short of it.
            auto exact = raw ? quorvex::inflate::inflate(packed, plain.size()) : inflate_zlib(packed, plain.size());
            ASSERT_TRUE(exact) << what;
            auto over = raw ? quorvex::inflate::inflate(packed, plain.size() - 1) : inflate_zlib(packed, plain.size() - 1);
            ASSERT_FALSE(over) << what;
            EXPECT_EQ(over.error(), err(Kind::OutputTooLarge)) << what;
        }
    };
    // Every size, level 0 to 9, strategy and generator: 10 × 10 × 5 × 4 = 2000 streams, each raw
    // or zlib-wrapped at random.
    for (std::size_t size : {0, 1, 2, 3, 17, 100, 1000, 5000, 40000, 70000}) {
        for (int level = 0; level <= 9; ++level)
            for (int strategy : strategies)
                for (auto gen : gens) {
                    Bytes plain = gen(rng, size);
                    bool raw = rng() % 2;
                    check(plain, compress(plain, level, strategy, raw),
                          raw, "size " + std::to_string(size) + " level " + std::to_string(level));
                }
    }
    // A few levels over much larger inputs, so outputs run far past zlib's 32 KiB window.
    for (std::size_t size : {300000, 2000000})
        for (int level : {1, 6, 9})
            for (bool raw : {true, false}) {
                Bytes plain = mixed(rng, size);
                check(plain, compress(plain, level, Z_DEFAULT_STRATEGY, raw), raw, "large " + std::to_string(size));
            }
    // Split streams: flushes put stored and empty blocks between the others.
    for (std::size_t every : {1, 7, 1000, 16384}) {
        // Each chunk size gets one plain input, compressed both raw and wrapped.
        Bytes plain = mixed(rng, 50000);
        for (bool raw : {true, false}) check(plain, compress(plain, 6, Z_DEFAULT_STRATEGY, raw, every), raw, "split");
    }

    // Truncated and damaged streams: never a crash; where zlib accepts, the
    // same output; a strict prefix of a raw stream always ends too early.
    for (int iter = 0; iter < 400; ++iter) {
        Bytes plain = mixed(rng, 1 + rng() % 6000);
        const bool raw = rng() % 2;
        Bytes packed = compress(plain, int(rng() % 10), strategies[rng() % 5], raw);
        Bytes damaged = packed;
        // Even iterations cut the stream to a strict prefix, possibly empty, since rng() % size is
        // always below size.
        if (iter % 2 == 0) {
            damaged.resize(rng() % packed.size());
            // A raw prefix must fail with UnexpectedEnd in ours and in the model; wrapped prefixes
            // are only compared with zlib below.
            if (raw) {
                auto got = quorvex::inflate::inflate(damaged, kCap);
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error(), err(Kind::UnexpectedEnd));
                expect_same(got, Model(damaged, kCap).run(), "truncated");
            }
        } else {
            // Odd iterations flip one to three random bits.
            for (unsigned k = 1 + rng() % 3; k; --k) damaged[rng() % damaged.size()] ^= std::uint8_t(1u << (rng() % 8));
        }
        // Both sides decode with a 65,536-byte cap; the plain inputs are at most 6000 bytes, so
        // only damage can reach it.
        auto zl = zlib_inflate(damaged, raw, 1 << 16);
        auto ours = raw ? quorvex::inflate::inflate(damaged, 1 << 16) : inflate_zlib(damaged, 1 << 16);
        if (raw) expect_same(ours, Model(damaged, 1 << 16).run(), "damaged " + std::to_string(iter));
        // Where zlib accepts, ours must give the same bytes. Where zlib rejects, ours may reject
        // or accept, and the two counts are only reported.
        if (zl) {
            ASSERT_TRUE(ours) << iter << ": " << ours.error().to_string();
            EXPECT_TRUE(ours.value() == *zl) << iter;
        } else if (!ours) {
            ++rejected_by_both;
        } else {
            ++accepted_by_ours_only;  // zlib's code-completeness checks are stricter
        }
        ++compared;
    }
    // Every stream body in the shared statements and corpus files (found by
    // a plain scan for its keywords): where zlib decodes it, so do we.
    if (auto shared = sorvane_test::shared_dir()) {
        std::size_t streams = 0;
        for (auto& entry : std::filesystem::recursive_directory_iterator(*shared)) {
            if (entry.path().extension() != ".pdf") continue;
            const Bytes file = sorvane_test::read_file(entry.path());
            const std::string_view text = as_chars(file);
            // Each "stream" keyword followed by an optional carriage return and a line feed starts
            // a body that runs up to the next "endstream"; a body that zlib cannot decode to its
            // end is skipped.
            for (std::size_t at = text.find("stream"); at != std::string_view::npos; at = text.find("stream", at + 6)) {
                std::size_t begin = at + 6;
                if (begin < text.size() && text[begin] == '\r') ++begin;
                if (begin >= text.size() || text[begin] != '\n') continue;
                ++begin;
                const std::size_t stop = text.find("endstream", begin);
                if (stop == std::string_view::npos) break;
                const Bytes body(file.begin() + std::ptrdiff_t(begin), file.begin() + std::ptrdiff_t(stop));
                // zlib's verdict on the stream, reading up to its checksum.
                z_stream z{};
                inflateInit(&z);
                Bytes want(1 << 16);
                z.next_in = const_cast<Bytes::value_type*>(body.data());
                z.avail_in = uInt(body.size());
                int rc = Z_OK;
                // zlib decodes in steps, doubling the buffer whenever it fills, until it returns
                // anything other than Z_OK.
                while (rc == Z_OK) {
                    if (z.total_out == want.size()) want.resize(want.size() * 2);
                    z.next_out = want.data() + z.total_out;
                    z.avail_out = uInt(want.size() - z.total_out);
                    rc = ::inflate(&z, Z_NO_FLUSH);
                }
                want.resize(z.total_out);
                // Ours is given only the bytes zlib consumed, so whatever lies after the checksum
                // and before "endstream" plays no part.
                const std::size_t used = z.total_in;
                inflateEnd(&z);
                if (rc != Z_STREAM_END) continue;
                auto ours = inflate_zlib(ByteView(body).first(used), kCap);
                ASSERT_TRUE(ours) << entry.path() << " at " << begin << ": " << ours.error().to_string();
                EXPECT_TRUE(ours.value() == want) << entry.path() << " at " << begin;
                ++streams;
                ++compared;
            }
        }
        std::cout << "inflate: " << streams << " streams of the shared PDF files agree with zlib\n";
    }
    std::cout << "inflate: compared " << compared << " cases with zlib (" << rejected_by_both
              << " damaged streams rejected by both, " << accepted_by_ours_only
              << " accepted by ours only)\n";
}
#endif
