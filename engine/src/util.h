// Small helpers every module of the engine shares: checked arithmetic on
// numbers taken from a file, and UTF-8 validation with lossy conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvex::util {

// a + b and a * b, or nothing when the result does not fit T.
template <class T>
std::optional<T> checked_add(T a, T b) {
    static_assert(std::is_integral_v<T>);
    T r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
template <class T>
std::optional<T> checked_mul(T a, T b) {
    static_assert(std::is_integral_v<T>);
    T r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// A double truncated toward zero into int64, saturating; NaN gives 0.
std::int64_t saturating_i64(double v);

// PDF white space: TAB, LF, FF, CR, SPACE (NUL is not).
constexpr bool is_pdf_space(unsigned char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Length of the valid UTF-8 sequence at s[i] (i < s.size()), or 0 when it is
// invalid; then `bad` gets the length of the maximal invalid subpart (>= 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);
bool valid_utf8(std::string_view s);
// Every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// Appends the UTF-8 form of a scalar value (U+FFFD for surrogates and values
// above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// A decimal floating-point number in the standard form: optional sign, then
// digits with at most one decimal point (at least one digit) and an optional
// exponent, or one of the words inf, infinity, nan in any letter case.
// Nothing else (no white space, no hexadecimal). Too large gives infinity,
// too small gives zero.
std::optional<double> parse_decimal(std::string_view text);

// Removes `what` from `text` again and again, each time the first occurrence
// left, until none is left ("(g(gbp)bp)" loses both "(gbp)"). One pass: the
// result is built up and a match that its end completes is taken back off,
// which removes the same occurrences in the same order.
void erase_all(std::string& text, std::string_view what);
// Bytes `erase_all` has looked at since the program started; tests compare it
// with the input size to see it stay linear.
std::uint64_t erase_work();

}  // namespace quorvex::util
