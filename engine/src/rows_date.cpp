// Statement dates: numeric day-first or year-first dates with one separator,
// and the compact day, month word, optional year. A month-first date is never
// guessed. The display text is itself a compact date, so reading it again
// gives the same key; the checks rely on that.
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "rows.h"
#include "unicode.h"

namespace quorvex::rows {
namespace {

// The abbreviations double as the display month in make_date, so a displayed date read back by
// compact_date matches the same entry and gives the same key.
constexpr std::array<std::string_view, 12> kMonthAbbrev = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kMonthName = {"January", "February", "March",     "April",
                                                         "May",     "June",     "July",      "August",
                                                         "September", "October", "November", "December"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Lengths must match exactly, so 'Sept' matches neither 'Sep' nor 'September'.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// Digits (and, when allowed, one leading '+') as an unsigned 32-bit number.
std::optional<std::uint32_t> to_u32(std::string_view s) {
    std::uint32_t v = 0;
    // from_chars reports a value past 4294967295 as an error, so an over-long digit run is
    // rejected rather than wrapped; trailing characters are rejected too.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::pair<std::string, std::uint32_t>> numeric_date(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    // Splitting stops once a fourth part is taken, so '1/2/3/4/5' is rejected after four parts
    // without scanning the rest.
    for (std::size_t start = 0;;) {
        std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos || parts.size() > 3) break;
        start = at + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    std::uint32_t n[3];
    for (int i = 0; i < 3; ++i) {
        // An empty part, as in '1//2024', or any non-digit, such as the month word in
        // '1-Feb-2024', rejects the date.
        if (parts[i].empty() || !all_digits(parts[i])) return std::nullopt;
        auto v = to_u32(parts[i]);
        if (!v) return std::nullopt;
        n[i] = *v;
    }
    // A four-digit first part means year first: '2024-02-01' gives make_date(1, 2, 2024); the
    // width of the last part is not checked here.
    if (parts[0].size() == 4) return detail::make_date(n[2], n[1], n[0]);
    std::uint32_t year = n[2];
    // Day first: a two-digit year is taken as 20xx, so '01.02.24' is 1 Feb 2024; any other width
    // but four is rejected.
    if (parts[2].size() == 2) year += 2000;
    else if (parts[2].size() != 4) return std::nullopt;
    return detail::make_date(n[0], n[1], year);
}

std::optional<std::pair<std::string, std::uint32_t>> compact_date(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_digit(text[i])) ++i;
    // The day is one or two digits, so the dereference below always has a value; '123Jan' is
    // rejected.
    if (i == 0 || i > 2) return std::nullopt;
    std::uint32_t day = *to_u32(text.substr(0, i));
    std::size_t word_start = i;
    while (i < text.size() && is_letter(text[i])) ++i;
    std::string_view word = text.substr(word_start, i - word_start);
    if (word.size() < 3) return std::nullopt;
    std::uint32_t month = 0;
    for (std::uint32_t m = 0; m < 12 && month == 0; ++m)
        if (equal_ignoring_case(word, kMonthAbbrev[m]) || equal_ignoring_case(word, kMonthName[m])) month = m + 1;
    if (month == 0) return std::nullopt;
    std::string_view rest = text.substr(i);
    // Year 0 means no year: '5Mar' gives display '5 Mar' and key 305.
    std::uint32_t year = 0;
    if (!rest.empty()) {
        std::string_view digits = rest.front() == '+' ? rest.substr(1) : rest;
        if (digits.empty() || !all_digits(digits)) return std::nullopt;
        auto v = to_u32(digits);
        if (!v) return std::nullopt;
        // The width counted is that of the whole text after the month word: '2024' is taken as it
        // stands, '24' as 2024.
        if (rest.size() == 4) year = *v;
        else if (rest.size() == 2) year = *v + 2000;
        else return std::nullopt;
    }
    return detail::make_date(day, month, year);
}

}  // namespace

namespace detail {

// White space goes everywhere, not only at the ends, so '1 Feb 2024' becomes '1Feb2024' before
// parsing; non-ASCII text takes the code-point path.
std::string strip_whitespace(std::string_view text) {
    if (!unicode::is_ascii(text)) return strip_whitespace_full(text);
    std::string out(text.size(), '\0');
    std::size_t n = 0;
    for (char c : text)
        if (!unicode::ascii::is_white_space(c)) out[n++] = c;
    out.resize(n);
    return out;
}

std::string strip_whitespace_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        // unicode::next advances i past one code point; the original bytes of each non-space code
        // point are copied unchanged.
        if (!unicode::is_white_space(unicode::next(text, i))) out.append(text.substr(at, i - at));
    }
    return out;
}

std::optional<std::pair<std::string, std::uint32_t>> make_date(std::uint32_t day, std::uint32_t month,
                                                               std::uint32_t year) {
    // Only the ranges 1 to 31 and 1 to 12 are checked here.
    if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
    std::string display = std::to_string(day);
    display += ' ';
    display += kMonthAbbrev[month - 1];
    if (year != 0) {
        display += ' ';
        display += std::to_string(year);
    }
    // Key yyyymmdd: 1 Feb 2024 gives 2024*10000 + 2*100 + 1 = 20240201, so keys order as dates; no
    // accepted year exceeds four digits, well inside 32 bits.
    return std::pair{std::move(display), year * 10000u + month * 100u + day};
}

}  // namespace detail

std::optional<std::pair<std::string, std::uint32_t>> date(std::string_view input) {
    // Every form starts with a digit, and white space is all that stripping
    // removes, so a text whose first other character is no digit is no date.
    std::string_view first = unicode::trim(input);
    if (first.empty() || !is_digit(first.front())) return std::nullopt;
    std::string text = detail::strip_whitespace(input);
    if (text.empty()) return std::nullopt;
    // The first separator present, in this order, commits the text to the numeric form:
    // '1.Feb.2024' is rejected rather than read as a compact date.
    for (char sep : {'/', '-', '.'})
        if (text.find(sep) != std::string::npos) return numeric_date(text, sep);
    return compact_date(text);
}

}  // namespace quorvex::rows
