// The Unicode tables against ICU over every code point, and the text helpers
// on the cases the statement reader depends on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unicode.h"
#include "util.h"

#ifdef SORVANE_HAVE_ICU
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#endif

using namespace quorvex;

namespace {

// Encodes a single code point as UTF-8 for feeding both lowercasers.
std::string utf8(char32_t cp) {
    std::string s;
    util::append_utf8(s, cp);
    return s;
}

#ifdef SORVANE_HAVE_ICU
// Lowercases UTF-8 with ICU under the root locale by way of UTF-16. Each UTF-8 byte gives at most
// one UTF-16 unit, lowercasing may lengthen the text, and each UTF-16 unit needs at most three
// UTF-8 bytes, so the buffers leave room. err is checked once at the end, since an ICU call does
// nothing once an earlier one has failed.
std::string icu_lower(const std::string& text) {
    UErrorCode err = U_ZERO_ERROR;
    std::vector<UChar> src(text.size() * 2 + 4), dst(text.size() * 4 + 16);
    int32_t n = 0;
    u_strFromUTF8(src.data(), static_cast<int32_t>(src.size()), &n, text.data(),
                  static_cast<int32_t>(text.size()), &err);
    int32_t m = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), n, "", &err);
    std::string out(static_cast<std::size_t>(m) * 3 + 4, '\0');
    int32_t k = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &k, dst.data(), m, &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    out.resize(static_cast<std::size_t>(k));
    return out;
}
#endif

}  // namespace

TEST(Unicode, PropertiesAndLowerCaseMatchIcuForEveryCodePoint) {
#ifndef SORVANE_HAVE_ICU
    GTEST_SKIP() << "ICU is absent";
#else
    int mismatches = 0;
    // The walk stops early after 20 mismatches so one widespread fault does not flood the log; any
    // numeric type other than none counts as numeric.
    for (char32_t cp = 0; cp <= 0x10FFFF && mismatches < 20; ++cp) {
        bool ws = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
        bool alpha = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
        bool num = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        if (ws != unicode::is_white_space(cp) || alpha != unicode::is_alphabetic(cp) ||
            num != unicode::is_numeric(cp)) {
            ADD_FAILURE() << "properties differ at U+" << std::hex << static_cast<unsigned>(cp);
            ++mismatches;
        }
        // Surrogates are checked for properties but not lower case, since they have no UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string s = utf8(cp);
        if (unicode::to_lower(s) != icu_lower(s)) {
            ADD_FAILURE() << "lower case differs at U+" << std::hex << static_cast<unsigned>(cp);
            ++mismatches;
        }
    }
#endif
}

TEST(Unicode, LowerCaseOfTextsMatchesIcu) {
#ifndef SORVANE_HAVE_ICU
    GTEST_SKIP() << "ICU is absent";
#else
    // Final sigma depends on the letters around it; dotted capital I expands.
    for (std::string text : {"MONEY IN (GBP)", "İSTANBUL", "ΟΔΟΣ", "ΟΔΟΣ ΑΣ Σ", "ΑΣ.", "Σ", "ΑΣ'Α",
                             "ΑΣ\u0301", "Ünïcödé ÀÉÎ", "Straße ΣΑΣ"}) {
        EXPECT_EQ(unicode::to_lower(text), icu_lower(text)) << text;
    }
#endif
}

TEST(Unicode, LowerCaseKnownForms) {
    EXPECT_EQ(unicode::to_lower("İ"), "i\u0307");
    EXPECT_EQ(unicode::to_lower("Paid OUT (£)"), "paid out (£)");
    EXPECT_EQ(unicode::to_lower("ΟΔΟΣ"), "οδος");
    // The invalid byte 0xFF comes out as U+FFFD between the lowered letters.
    EXPECT_EQ(unicode::to_lower("A\xFF" "B"), "a\uFFFD" "b");
}

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\u00A0\u3000 Balance  (£)\u2029\u202F", "Balance  (£)"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
        {"\x85" "a", "\x85" "a"},            // a lone continuation byte is not U+0085
        {"\u0085a\u0085", "a"},
    };
    // White space is the Unicode White_Space property: no-break, ideographic, paragraph-separator
    // and narrow no-break spaces are trimmed, while inner spaces are kept.
    for (const auto& c : cases) EXPECT_EQ(unicode::trim(c.in), c.out) << c.in;
}

TEST(Unicode, NextDecodesAndReplacesMaximalInvalidSubparts) {
    // Each invalid subpart gives one U+FFFD, as ICU and the WHATWG decoder do.
    struct Case {
        std::string in;
        std::vector<char32_t> out;
    } cases[] = {
        {"a\u00e9\u20ac\U0001F600", {U'a', 0xE9, 0x20AC, 0x1F600}},
        {"\xE2\x82", {0xFFFD}},
        {"\xE2\x82" "a", {0xFFFD, U'a'}},
        {"\xF0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
    };
    // next decodes the code point at i and moves i past what it consumed. F0 80 and ED A0 cannot
    // begin a valid longer sequence, so each of their bytes becomes U+FFFD; E2 82 is a valid
    // prefix cut short and becomes one.
    for (const auto& c : cases) {
        std::vector<char32_t> got;
        for (std::size_t i = 0; i < c.in.size();) got.push_back(unicode::next(c.in, i));
        EXPECT_EQ(got, c.out) << c.in;
    }
}
