// The engine's entry point for one statement: bytes and a password in,
// the statement with its page count and notes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/bytes.h"
#include "quorvex/expected.h"
#include "quorvex/rows.h"

namespace quorvex {

struct Analysis {
    rows::Statement statement;
    std::size_t pages = 0;
    std::vector<std::string> notes;
    // An allowance or a cap stopped the reading before the end: what is here
    // is not the whole statement. A note that says where is among the notes
    // (it contains "reading cut short" and is not a font note).
    bool cut_short = false;
};

// The note that says where the reading of `analysis` was cut short (one that
// contains "reading cut short" and is not a font note), or null.
const std::string* cut_short_note(const Analysis& analysis);

// The only error of an analysis. Its first 18 bytes, "PASSWORD-PROTECTED",
// are the token the callers recognise.
inline constexpr std::string_view kPasswordProtected =
    "PASSWORD-PROTECTED — this statement needs its password to open (the engine does not guess)";
inline constexpr std::string_view kPasswordProtectedToken = "PASSWORD-PROTECTED";

// The most memory the analysis of a file of `file_bytes` may keep, besides
// the file's own bytes; a folder run starts a statement only when its total
// has room for this.
std::uint64_t memory_allowance(std::uint64_t file_bytes);

// Never throws; fails only with kPasswordProtected.
Expected<Analysis, std::string> analyse(ByteView file, std::string_view password);

}  // namespace quorvex
