// Conversion of statement files and folders into CSV files that never
// replace an existing file. ("export" is a C++ keyword, hence export_.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvex/bytes.h"
#include "quorvex/expected.h"
#include "quorvex/rows.h"

namespace quorvex::export_ {

struct WrittenCsv {
    std::filesystem::path output;
    std::size_t rows = 0;
    rows::Confidence confidence = rows::Confidence::Unverified;
    // The analysis was cut short (Analysis::cut_short): the CSV holds what
    // was read, and the line that reports it says so (kCutShort).
    bool cut_short = false;
};

// Added after the grade, in the line that reports a written CSV, when the
// reading was cut short.
inline constexpr std::string_view kCutShort = " · reading cut short";

struct FileOutcome {
    std::filesystem::path input;
    std::variant<WrittenCsv, std::string> result;  // written file or failure message

    bool ok() const { return result.index() == 0; }
};

// The refusal of a whole run; displayed, it is its message unchanged.
struct RunError {
    std::string message;
    const std::string& to_string() const { return message; }
};

// How a run spreads its work and reports as it goes.
struct RunOptions {
    // Statements read and analysed at once; 0 means one per core. Whatever the
    // number, the files written, their names and the outcomes are the same.
    unsigned workers = 0;
    // Called on the calling thread with each outcome, in order, as soon as it
    // is final (its CSV under its final name, or its failure).
    std::function<void(const FileOutcome&)> on_outcome;
    // When set (a signal, say), no further CSV is named: the statements
    // prepared are dropped, leaving nothing behind, and the run returns the
    // outcomes so far.
    const std::atomic<bool>* stop = nullptr;
};

Expected<std::vector<FileOutcome>, RunError> run(std::span<const std::filesystem::path> inputs,
                                                 const std::filesystem::path& out_dir,
                                                 const std::optional<std::filesystem::path>& out_file,
                                                 std::string_view password, const RunOptions& options = {});

// The failure texts of one statement that are not the system's error texts.
inline constexpr std::string_view kCannotOpenFile = "Sorry — I can't open this file. ";
inline constexpr std::string_view kNotARegularFile = "It is not a regular file (a pipe, a device or a socket).";
inline constexpr std::string_view kTooLarge = "It is larger than 512 MiB, too large for a statement.";
inline constexpr std::string_view kDefeatedReader =
    "Sorry — this file defeated the reader. Your statement is untouched and nothing was written.";
// A statement that did not fit in the memory the machine left the run, even
// read alone.
inline constexpr std::string_view kMemoryRanShort =
    "Sorry — I ran short of memory for this file. Your statement is untouched and nothing was written.";
// The refusal that follows a run whose CSVs were named but whose folder could
// not be flushed to the disk, then the system's error text.
inline constexpr std::string_view kNotFlushed =
    "Sorry — I could not make sure the CSVs written are safely on the disk: ";

// The largest statement file read.
inline constexpr std::uint64_t kMaxStatementBytes = std::uint64_t{512} << 20;

// Reads a statement file whole: only a regular file, opened without waiting
// for a pipe or a device, of at most kMaxStatementBytes. On failure the reason
// that follows kCannotOpenFile (a system error text, kNotARegularFile or
// kTooLarge). Every caller that reads a statement reads it through here.
Expected<Bytes, std::string> read_statement(const std::filesystem::path& path);

// A path as text shown to the user: invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Text for one line of a terminal: invalid UTF-8 and every control character
// (C0, DEL and C1, the line feed and tab included) replaced by U+FFFD each, so
// that nothing in it can break the line, move the cursor or send an escape
// sequence. `write_display_text` gives the same text piece by piece to
// `emit`, allocating nothing.
std::string display_text(std::string_view text);
void write_display_text(std::string_view text, void (*emit)(void* context, std::string_view piece), void* context);

}  // namespace quorvex::export_
