// Unicode properties and lower-casing from generated range tables. The tables
// are sorted and disjoint, so each lookup is one binary search; nothing is
// built at run time.
#include "unicode.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "util.h"

namespace quorvex::unicode {
namespace {

struct Range {
    char32_t lo, hi;
};
// Every `stride`-th code point from first to last lowers to itself + delta.
struct LowerRun {
    char32_t first, last;
    std::uint8_t stride;
    std::int32_t delta;
};
// Lower-case forms longer than one code point (zero-padded).
struct LowerSpecial {
    char32_t cp;
    char32_t lower[3];
};

#include "unicode_tables.inc"

bool in(std::span<const Range> table, char32_t cp) {
    auto it = std::upper_bound(table.begin(), table.end(), cp,
                               [](char32_t c, const Range& r) { return c < r.lo; });
    return it != table.begin() && cp <= std::prev(it)->hi;
}

char32_t simple_lower(char32_t cp) {
    auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                               [](char32_t c, const LowerRun& r) { return c < r.first; });
    if (it == std::begin(kLowerRuns)) return cp;
    const LowerRun& run = *std::prev(it);
    if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

const LowerSpecial* special_lower(char32_t cp) {
    auto it = std::lower_bound(std::begin(kLowerSpecial), std::end(kLowerSpecial), cp,
                               [](const LowerSpecial& s, char32_t c) { return s.cp < c; });
    return it != std::end(kLowerSpecial) && it->cp == cp ? &*it : nullptr;
}

// The Final_Sigma context: whether a cased letter is met first (case-ignorable
// characters skipped) walking from a code point in one direction.
bool cased_before(const std::vector<char32_t>& cps, std::size_t i) {
    while (i-- > 0) {
        if (in(kCaseIgnorable, cps[i])) continue;
        return in(kCased, cps[i]);
    }
    return false;
}
bool cased_after(const std::vector<char32_t>& cps, std::size_t i) {
    for (++i; i < cps.size(); ++i) {
        if (in(kCaseIgnorable, cps[i])) continue;
        return in(kCased, cps[i]);
    }
    return false;
}

}  // namespace

bool is_white_space(char32_t cp) { return in(kWhiteSpace, cp); }
bool is_alphabetic(char32_t cp) { return in(kAlphabetic, cp); }
bool is_numeric(char32_t cp) { return in(kNumeric, cp); }

char32_t next(std::string_view text, std::size_t& i) {
    std::size_t bad = 1;
    std::size_t n = util::utf8_sequence(text, i, bad);
    if (n == 0) {
        i += bad;
        return U'\uFFFD';
    }
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t cp;
    switch (n) {
        case 1: cp = b(0); break;
        case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        default: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
    }
    i += n;
    return cp;
}

std::string to_lower(std::string_view text) {
    if (!is_ascii(text)) return detail::to_lower_full(text);
    // ASCII needs no context: no final sigma, no expansions.
    std::string out(text);
    for (char& c : out) c = ascii::to_lower(c);
    return out;
}

// Trims from each end while the bytes there are ASCII; a non-ASCII byte at
// either end hands the text to the code-point loop.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) < 0x80 && ascii::is_white_space(text[begin]))
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) < 0x80 && ascii::is_white_space(text[end - 1]))
        --end;
    bool ascii_ends = begin == end || (static_cast<unsigned char>(text[begin]) < 0x80 &&
                                       static_cast<unsigned char>(text[end - 1]) < 0x80);
    if (!ascii_ends) return detail::trim_full(text);
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

namespace detail {

std::string to_lower_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < text.size();) cps.push_back(next(text, i));
    for (std::size_t k = 0; k < cps.size(); ++k) {
        char32_t cp = cps[k];
        if (cp == U'\u03A3') {
            bool final = cased_before(cps, k) && !cased_after(cps, k);
            util::append_utf8(out, final ? U'\u03C2' : U'\u03C3');
        } else if (const LowerSpecial* s = special_lower(cp)) {
            for (char32_t l : s->lower)
                if (l != 0) util::append_utf8(out, l);
        } else {
            util::append_utf8(out, simple_lower(cp));
        }
    }
    return out;
}

std::string_view trim_full(std::string_view text) {
    std::size_t begin = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        if (!is_white_space(next(text, i))) {
            if (begin == text.size()) begin = at;
            end = i;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace detail

}  // namespace quorvex::unicode
