// Conversion of statement files and folders into CSV files that never
// replace an existing file. ("export" is a C++ keyword, hence export_.)
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvex/expected.h"
#include "quorvex/rows.h"

namespace quorvex::export_ {

struct WrittenCsv {
    std::filesystem::path output;
    std::size_t rows = 0;
    rows::Confidence confidence = rows::Confidence::Unverified;
};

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

Expected<std::vector<FileOutcome>, RunError> run(std::span<const std::filesystem::path> inputs,
                                                 const std::filesystem::path& out_dir,
                                                 const std::optional<std::filesystem::path>& out_file,
                                                 std::string_view password);

// A path as text shown to the user: invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace quorvex::export_
