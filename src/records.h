// What the page receives from the three commands, and the blocking bodies
// that produce it. The bodies read files and run the engine; they are meant
// to run on a pool thread, share nothing and keep nothing after they return.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/analyse.h"
#include "quorvex/expected.h"
#include "quorvex/export.h"
#include "quorvex/rows.h"

namespace sorvane {

struct ChecksReport {
    std::size_t rows = 0;
    std::size_t rows_complete = 0;
    std::size_t chain_pairs_ok = 0;
    std::size_t chain_pairs = 0;
    std::optional<bool> totals_in_match;
    std::optional<bool> totals_out_match;
    std::optional<bool> header_arithmetic;
    std::optional<bool> ends_meet_header;
    std::optional<bool> dates_in_order;
    std::string confidence;
};

struct AnalysisResponse {
    std::string path;
    std::size_t pages = 0;
    bool layout_found = false;
    std::optional<std::string> layout;
    std::vector<quorvex::rows::Row> rows;
    std::optional<double> opening;
    std::optional<double> closing;
    std::optional<double> total_in;
    std::optional<double> total_out;
    ChecksReport checks;
    bool encrypted = false;
    bool text_layer = true;
    std::vector<std::string> notes;
    // The engine stopped reading part of the file at one of its allowances:
    // the page must not hand such a file to its viewer.
    bool cut_short = false;
};

struct ConvertResult {
    std::string input;
    bool ok = false;
    std::string message;
    std::optional<std::string> output;
};

struct ConvertResponse {
    std::vector<ConvertResult> results;
};

// Compact JSON, keys in field order.
std::string to_json(const ChecksReport& report);
std::string to_json(const AnalysisResponse& response);
std::string to_json(const ConvertResult& result);
std::string to_json(const ConvertResponse& response);

// The failure texts the page is shown (and the one token it recognises).
inline constexpr std::string_view kCannotOpenFile = quorvex::export_::kCannotOpenFile;
inline constexpr std::string_view kCannotReadYet = "Sorry — I can't read this one yet. ";
inline constexpr std::string_view kDefeatedReader = quorvex::export_::kDefeatedReader;
inline constexpr std::string_view kNothingWritten = "Nothing was written.";

// Reads the statement at `path`, analyses it with `password` and builds the
// record; or one failure text.
quorvex::Expected<AnalysisResponse, std::string> analyse_file(std::string_view path,
                                                              std::string_view password);

// Writes one statement's CSV at `out_path` (or at a numbered name beside it)
// and gives the path written; or one failure text.
quorvex::Expected<std::string, std::string> save_one_csv(std::string path, std::string password,
                                                         std::string out_path);

// Converts every statement of `inputs` into `out_dir`.
quorvex::Expected<ConvertResponse, std::string> convert_files(std::vector<std::string> inputs,
                                                              std::string out_dir,
                                                              std::string password);

std::vector<ConvertResult> summarise_conversions(std::vector<quorvex::export_::FileOutcome> outcomes);

namespace detail {

// "{description} (os error {n})" for a system error number.
std::string os_error_text(int error);

// The record for an analysis that succeeded (notes interpreted, font notes
// left out).
AnalysisResponse make_response(std::string_view path, const quorvex::Analysis& analysis);

}  // namespace detail
}  // namespace sorvane
