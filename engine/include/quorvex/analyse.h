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

namespace limits {
struct Limits;
}

struct Analysis {
    rows::Statement statement;
    std::size_t pages = 0;
    std::vector<std::string> notes;
    // An allowance or a cap stopped the reading before the end: what is here
    // is not the whole statement.
    bool cut_short = false;
    // Where it was first cut: the 1-based position of the page being read in
    // the page list, or 0 when the cut came before the pages (the objects,
    // the page list) or after them (the rows).
    std::size_t cut_page = 0;
    // The one note that says where, when cut short; it is among the notes
    // too, unless the notes' cap left it out.
    std::string cut_note;
    // What the reading drew from the document's allowance: units of work,
    // and the most bytes kept at once.
    std::uint64_t work_spent = 0;
    std::uint64_t memory_peak = 0;
};

// The only error of an analysis. Its first 18 bytes, "PASSWORD-PROTECTED",
// are the token the callers recognise.
inline constexpr std::string_view kPasswordProtected =
    "PASSWORD-PROTECTED — this statement needs its password to open (the engine does not guess)";
inline constexpr std::string_view kPasswordProtectedToken = "PASSWORD-PROTECTED";

// The most memory the analysis of a file of `file_bytes` may keep, besides
// the file's own bytes; a folder run starts a statement only when its total
// has room for this.
std::uint64_t memory_allowance(std::uint64_t file_bytes);

// Never throws; fails only with kPasswordProtected. Read under the
// program's allowances.
Expected<Analysis, std::string> analyse(ByteView file, std::string_view password);
// The same under `limits` (tests, benchmarks and fuzzing use small ones).
Expected<Analysis, std::string> analyse(ByteView file, std::string_view password, const limits::Limits& limits);

}  // namespace quorvex
