// The few Unicode properties the statement reader needs, from compact tables
// generated from the Unicode Character Database (tools/gen_unicode.py).
//
// Almost all statement text is ASCII, so the text helpers take a byte loop
// when every byte is below 0x80 and decode code points only otherwise. An
// ASCII byte is always a code point of its own (it never belongs to a UTF-8
// sequence, valid or not), which is what makes the byte loops exact; the
// full paths stay reachable in `detail` so the tests can compare the two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex::unicode {

bool is_white_space(char32_t cp);  // White_Space
bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_numeric(char32_t cp);      // Numeric_Type is Decimal, Digit or Numeric

// Full lower-case mapping of UTF-8 text (invalid bytes become U+FFFD).
std::string to_lower(std::string_view text);
// Text without White_Space at both ends.
std::string_view trim(std::string_view text);

// Decodes the code point at text[i] and advances i; invalid bytes give U+FFFD
// and advance by the length of the maximal invalid subpart.
char32_t next(std::string_view text, std::size_t& i);

// Every byte below 0x80.
inline bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// The properties above for a code point below 0x80, without a table.
namespace ascii {
constexpr bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_alphabetic(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_numeric(char c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
}  // namespace ascii

namespace detail {
// The code-point paths of to_lower and trim, whatever the text.
std::string to_lower_full(std::string_view text);
std::string_view trim_full(std::string_view text);
}  // namespace detail

}  // namespace quorvex::unicode
