/*
 * Helpers for bytes and numbers read from a file: saturating conversion to int64, UTF-8 decoding,
 * checking, repair and encoding, a strict decimal parser, and repeated removal of a substring.
 * `utf8_sequence` is the one place that decides what valid UTF-8 is; `valid_utf8`, `utf8_lossy`
 * and `unicode::next` all step through text with it, so they agree on where each invalid part
 * ends. `erase_all` adds the bytes it inspects to a process-wide counter that `erase_work` reads
 * back.
 */
#include "util.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

namespace quorvex::util {

std::int64_t saturating_i64(double v) {
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable, and any double below it is at most 2^63 - 1024, so everything
    // that passes both tests fits int64 after truncation.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Only these lead bytes start a sequence; C0, C1, F5 to FF and bare continuation bytes return 0
// with bad = 1. Narrowing the second byte's range excludes overlong forms (E0, F0), surrogates
// (ED) and values past U+10FFFF (F4).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        // On a truncated or broken sequence the maximal invalid subpart is the lead byte plus the
        // k - 1 good continuations. For example, E2 82 at the end of the text gives bad = 2, and
        // E2 41 gives bad = 1, so 41 is read again as its own character.
        if (i + k >= s.size()) { bad = k; return 0; }
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) { bad = k; return 0; }
    }
    return need + 1;
}

bool valid_utf8(std::string_view s) {
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    if (any < 0x80) return true;  // ASCII, the usual case, is valid throughout
    for (std::size_t i = 0, bad = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Valid sequences are copied unchanged; each maximal invalid subpart becomes one replacement
// character, so E2 82 41 turns into U+FFFD followed by 'A'.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0, bad = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i, bad);
        if (n == 0) {
            // The three-byte UTF-8 form of U+FFFD.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and out-of-range values are replaced before encoding. For example, U+00E9 becomes
    // C0|(0xE9>>6) = C3, then 80|(0xE9&0x3F) = A9.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
// `lower` must already be lower case; only `a` is folded, and only for ASCII letters.
bool ascii_iequal(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Up to 15 decimal digits fit a double's 53-bit significand exactly, and so
// does every power of ten up to 1e22.
constexpr std::size_t kExactDigits = 15;
constexpr double kPowersOfTen[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here because from_chars accepts no leading '+'. For "nan" the sign is
    // dropped and the result is always a positive quiet NaN.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string_view body = text.substr(i);
    if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii_iequal(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Validate the form ourselves: from_chars alone would accept "nan(...)"
    // and stop early on "1e" without saying the text was not all read.
    std::size_t int_digits = 0, frac_digits = 0;
    std::size_t p = i;
    while (p < text.size() && is_digit(text[p])) ++p, ++int_digits;
    std::size_t int_end = p;
    if (p < text.size() && text[p] == '.') {
        ++p;
        while (p < text.size() && is_digit(text[p])) ++p, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    std::size_t mantissa_end = p;
    std::int64_t exponent = 0;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) exp_negative = text[p++] == '-';
        std::size_t exp_digits = 0;
        while (p < text.size() && is_digit(text[p])) {
            // Once the exponent reaches 1e8, further digits are still consumed but no longer
            // added. This keeps the value far below int64 overflow and still far beyond any
            // exponent a double can hold.
            if (exponent < 100000000) exponent = exponent * 10 + (text[p] - '0');
            ++p, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (p != text.size()) return std::nullopt;

    // Few digits and no exponent, as nearly every number in a content stream:
    // the digits make an exact integer and dividing it by an exact power of
    // ten rounds once, correctly, so this is the value from_chars gives.
    if (mantissa_end == text.size() && int_digits + frac_digits <= kExactDigits) {
        // For example, "12.34" collects m = 1234 with the point skipped, and frac_digits = 2
        // divides it by 100 to give 12.34. Fifteen digits stay below 2^53, so m converts exactly.
        std::uint64_t m = 0;
        for (std::size_t k = i; k < text.size(); ++k)
            if (text[k] != '.') m = m * 10 + static_cast<std::uint64_t>(text[k] - '0');
        double value = static_cast<double>(m);
        if (frac_digits > 0) value /= kPowersOfTen[frac_digits];
        return negative ? -value : value;
    }

    double value = 0;
    std::string_view unsigned_text = text.substr(i);
    auto [ptr, ec] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(),
                                     value, std::chars_format::general);
    // The text was already validated, so this branch only has to choose the sign of the infinity
    // or zero.
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: decide by the decimal magnitude whether it
        // overflowed or underflowed.
        std::int64_t magnitude = exponent;
        std::size_t k = i;
        while (k < int_end && text[k] == '0') ++k;
        if (k < int_end) {
            magnitude += static_cast<std::int64_t>(int_end - k);
        } else {
            std::size_t z = int_end + 1;
            while (z < mantissa_end && text[z] == '0') ++z;
            magnitude -= static_cast<std::int64_t>(z - int_end - 1);
        }
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != unsigned_text.data() + unsigned_text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

namespace {
std::atomic<std::uint64_t> g_erase_work{0};
}  // namespace

void erase_all(std::string& text, std::string_view what) {
    if (what.empty() || text.size() < what.size()) return;
    // With no match, the text is left alone, and its size is still charged because `find` scanned
    // it.
    if (text.find(what) == std::string::npos) {
        g_erase_work.fetch_add(text.size(), std::memory_order_relaxed);
        return;
    }
    // `kept` bytes of the result are written over the front of `text`; a
    // result never grows past the bytes read so far.
    std::size_t kept = 0;
    std::uint64_t work = 0;
    // `kept` never passes `i`, so writing the result over the front of `text` only overwrites
    // bytes that have already been read. A full comparison is made only when the newest byte
    // equals the last byte of `what`. For "(g(gbp)bp)" the first ')' drops kept from 7 to 2, and
    // the last drops it from 5 to 0.
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[kept++] = text[i];
        ++work;
        if (kept >= what.size() && text[kept - 1] == what.back()) {
            work += what.size();
            if (std::string_view(text.data() + kept - what.size(), what.size()) == what) kept -= what.size();
        }
    }
    text.resize(kept);
    g_erase_work.fetch_add(work, std::memory_order_relaxed);
}

std::uint64_t erase_work() { return g_erase_work.load(std::memory_order_relaxed); }

}  // namespace quorvex::util
