/*
 * Tests the quorvex::util helpers: overflow-checked arithmetic, saturating conversion from double
 * to int64, lossy UTF-8 repair with its validity check, and erase_all. erase_all is compared with
 * a plain reference that keeps removing the first occurrence, on fixed cases and on seeded random
 * texts. Its cost is read as the change in the erase_work counter around each call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "util.h"

using namespace quorvex::util;

TEST(Util, CheckedArithmeticRefusesOverflow) {
    EXPECT_EQ(checked_add<std::uint64_t>(1, 2), 3u);
    EXPECT_FALSE(checked_add<std::uint64_t>(std::numeric_limits<std::uint64_t>::max(), 1));
    EXPECT_FALSE(checked_mul<std::uint32_t>(0x10000, 0x10000));
    // -5.9 giving -5 shows the conversion truncates toward zero, and NaN, which has no order,
    // comes out as 0.
    EXPECT_EQ(saturating_i64(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_i64(-5.9), -5);
    EXPECT_EQ(saturating_i64(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Util, Utf8LossyReplacesMaximalInvalidSubparts) {
    struct Case { std::string in, out; bool valid; } cases[] = {
        {"abc", "abc", true},
        {"h\xC3\xB4tel", "h\xC3\xB4tel", true},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
        {"\xE2\x82", "\xEF\xBF\xBD", false},              // truncated 3-byte sequence: one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate: three
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    }
}

namespace {

// Removal as plainly stated: the first occurrence left, again and again.
std::string erase_all_plainly(std::string text, std::string_view what) {
    // Searching again from the start after each erase catches matches that a removal joins
    // together: "(g(gbp)bp)" less "(gbp)" leaves "(gbp)", which the next pass removes, leaving
    // nothing.
    for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
    return text;
}

std::string erased(std::string text, std::string_view what) {
    erase_all(text, what);
    return text;
}

}  // namespace

TEST(Util, EraseAllMatchesRepeatedFirstRemoval) {
    // Expected results come from the reference, not from literals: "ababa" less "aba" leaves "ba",
    // and "aabab" less "ab" leaves "aab" and then "a".
    struct Case { std::string text, what; } cases[] = {
        {"$1,234.56", "$"},
        {"$$$", "$"},
        {"", "$"},
        {"(g(gbp)bp)", "(gbp)"},
        {"((($)))", "($)"},
        {"ababa", "aba"},
        {"aabab", "ab"},
        {"\xC2\xA3\xC2\xA3 12", "\xC2\xA3"},
        {"\xE2\x82\xAC\xE2\x82\xAC" "5", "\xE2\x82\xAC"},
        {"x", "xyz"},
    };
    for (auto& c : cases) EXPECT_EQ(erased(c.text, c.what), erase_all_plainly(c.text, c.what)) << c.text;
    // Overlapping, nested and partial matches over a small alphabet.
    std::mt19937 rng(12);
    // The fixed seed makes every random text, and so any failure, the same on each run.
    for (std::string_view what : {"ab", "aba", "abab", "(a)", "a"}) {
        for (int round = 0; round < 2000; ++round) {
            // Lengths run from 0 to 23, so empty texts are included; the next line overwrites the
            // fill character.
            std::string text(rng() % 24, 'a');
            for (char& ch : text) ch = "ab()"[rng() % 4];
            EXPECT_EQ(erased(text, what), erase_all_plainly(text, what)) << text << " less " << what;
        }
    }
}

TEST(Util, EraseAllWorkIsLinear) {
    // Bytes looked at per byte of input, for inputs that repeated removal
    // from the front makes quadratic: the removal itself stays at most the
    // pattern's length plus one per byte.
    auto nested = [](std::size_t n) {
        // "(($)$)": each removal makes the next one.
        std::string t(n, '(');
        // With n = 2 this gives "(($)$)": removing the inner "($)" leaves "($)", which is removed
        // next.
        for (std::size_t i = 0; i < n; ++i) t += "$)";
        return t;
    };
    struct Case { std::string name, text, what; } cases[] = {
        {"signs", std::string(1 << 20, '$'), "$"},
        {"pound signs", [] { std::string t; for (int i = 0; i < (1 << 19); ++i) t += "\xC2\xA3"; return t; }(), "\xC2\xA3"},
        {"nested markers", nested(1 << 19), "($)"},
        {"near misses", [] { std::string t; for (int i = 0; i < (1 << 18); ++i) t += "(gb)"; return t; }(), "(gbp)"},
    };
    for (auto& c : cases) {
        const std::uint64_t before = erase_work();
        std::string text = c.text;
        erase_all(text, c.what);
        // The text is a copy, so c.text keeps the input length for the division. Every input is
        // 2^20 bytes except the nested one, which is 3 x 2^19. The bound is 3 units a byte for "$"
        // and 7 for "(gbp)".
        const double per_byte = static_cast<double>(erase_work() - before) / c.text.size();
        EXPECT_LE(per_byte, c.what.size() + 2.0) << c.name;
    }
}
