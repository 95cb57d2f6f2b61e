// Money amounts as statements print them. The strict reader takes only a
// figure with exactly two decimals (with currency signs, a trailing DR/CR,
// a trailing minus or brackets); the relaxed reader adds whole numbers. Both
// convert with std::from_chars so the result never depends on the locale, and
// a figure too large for a double is no amount rather than infinity, which
// would otherwise reach the CSV as "inf" and poison the arithmetic checks.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "rows.h"
#include "unicode.h"
#include "util.h"

namespace quorvex::rows {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both readers need a digit, which nothing they remove can be.
bool has_digit(std::string_view text) { return std::any_of(text.begin(), text.end(), is_digit); }

std::optional<double> to_double(const std::string& digits) {
    double v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool starts_with_currency(std::string_view text, std::size_t& len) {
    for (std::string_view sign : {"$", "\u20AC", "\u00A3"}) {
        if (text.starts_with(sign)) {
            len = sign.size();
            return true;
        }
    }
    return false;
}

}  // namespace

namespace detail {

std::optional<double> parse_two_decimals(std::string_view text, bool negative) {
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
    std::size_t point = text.rfind('.');
    if (point == std::string_view::npos) return std::nullopt;
    std::string_view whole = text.substr(0, point), cents = text.substr(point + 1);
    if (cents.size() != 2 || !is_digit(cents[0]) || !is_digit(cents[1])) return std::nullopt;
    std::string number;
    number.reserve(text.size());
    for (char c : whole) {
        if (is_digit(c)) number += c;
        else if (c != ',') return std::nullopt;
    }
    number += '.';
    number += cents;
    auto v = to_double(number);
    if (v && negative) *v = -*v;
    return v;
}

}  // namespace detail

std::optional<double> amount(std::string_view input) {
    if (!has_digit(input)) return std::nullopt;
    std::string owned(unicode::trim(input));
    for (std::string_view sign : {"\u00A3", "\u20AC", "$"}) util::erase_all(owned, sign);
    std::string_view text = unicode::trim(owned);
    bool negative = false;
    bool marker = false;
    if (text.size() >= 2) {
        std::string_view last = text.substr(text.size() - 2);
        if (last == "DR" || last == "Dr") {
            negative = true;
            marker = true;
        } else if (last == "CR" || last == "Cr") {
            marker = true;
        }
        if (marker) text = unicode::trim(text.substr(0, text.size() - 2));
    }
    if (!marker && !text.empty() && text.back() == '-') {
        text = unicode::trim(text.substr(0, text.size() - 1));
        negative = true;
    }
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        text = text.substr(1, text.size() - 2);
        if (text.empty()) return std::nullopt;
        if (text.front() == '-') text.remove_prefix(1);
        negative = true;
    } else if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
        negative = true;
    }
    return detail::parse_two_decimals(text, negative);
}

std::optional<double> amount_in_column(std::string_view input) {
    if (!has_digit(input)) return std::nullopt;
    if (auto v = amount(input)) return v;
    std::string_view text = unicode::trim(input);
    for (std::size_t len = 0; starts_with_currency(text, len);) text.remove_prefix(len);
    text = unicode::trim(text);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
        negative = true;
    }
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (is_digit(c)) digits += c;
        else if (c != ',') return std::nullopt;
    }
    auto v = to_double(digits);
    if (v && negative) *v = -*v;
    return v;
}

}  // namespace quorvex::rows
