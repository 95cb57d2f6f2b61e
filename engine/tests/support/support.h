// Shared helpers for the engine's tests: where the shared test data lives,
// reading files, and a small PDF writer that computes offsets and lengths so
// that a broken fixture is broken on purpose and readable in the diff.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/bytes.h"

namespace sorvane_test {

// ../shared beside the source tree, or nothing (a user's clone has none).
std::optional<std::filesystem::path> shared_dir();

// Tests that need it skip, saying so:
//   auto shared = sorvane_test::shared_dir();
//   if (!shared) GTEST_SKIP() << "../shared is absent";

quorvex::Bytes read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);

// A fresh empty folder under the system's temporary folder.
std::filesystem::path temp_dir(std::string_view prefix);

// Runs a shell command and captures its standard output; `status` is its exit
// status (-1 when it could not run). For test-only oracle tools such as qpdf.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult run_command(const std::string& command);
// `text` quoted for a POSIX shell.
std::string shell_quote(std::string_view text);

// The instructions this thread retires while `work` runs, counted by the
// processor (user space only): a measure of work that does not depend on the
// code under test counting its own, nor on the machine's load. Nothing when
// the system does not let the process count them.
std::optional<std::uint64_t> instructions(const std::function<void()>& work);
// Whether `work`, run in a child process limited to `cpu_seconds` of
// processor time, finishes within it: a guard that stops a runaway (a
// quadratic step restored) in seconds rather than at the test's timeout. The
// limit is set far above the work's need, so the machine's load plays no part.
bool finishes_within(unsigned cpu_seconds, const std::function<void()>& work);

// Builds a PDF file from object bodies. Offsets in the cross-reference table
// are computed; the trailer is written as given (or a default one).
class PdfWriter {
public:
    // Adds "num gen obj\n<body>\nendobj\n". Returns num.
    std::uint32_t object(std::uint32_t num, std::string_view body, std::uint16_t gen = 0);
    // Adds a stream object: dictionary entries (without << >>), data written
    // raw with a correct /Length.
    std::uint32_t stream(std::uint32_t num, std::string_view dict_entries, std::string_view data);
    // Raw bytes appended as they are (for damage on purpose).
    void raw(std::string_view bytes);
    // Finishes the file with an xref table and a trailer holding `trailer`
    // entries (without << >>), e.g. "/Root 1 0 R".
    std::string finish(std::string_view trailer);

private:
    std::string out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::pair<std::uint32_t, std::size_t>> offsets_;
};

// Big-endian fields, and a TrueType program holding the given tables (tag,
// bytes) behind a table directory, for crafted glyph-map fixtures.
std::string be16(std::uint32_t v);
std::string be32(std::uint32_t v);
std::string sfnt(const std::vector<std::pair<std::string, std::string>>& tables);

// A minimal one-page document whose page shows `content` with font /F1
// (Helvetica, WinAnsiEncoding, no ToUnicode) unless `extra_resources` says
// otherwise.
std::string simple_pdf(std::string_view content);

}  // namespace sorvane_test
