// The few Unicode properties the statement reader needs, from compact tables
// generated from the Unicode Character Database (tools/gen_unicode.py).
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

}  // namespace quorvex::unicode
