// The statement reader: amounts, dates, rows, summary figures and checks;
// and the CSV text of a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quorvex/rows.h"
#include "text.h"

namespace quorvex::rows {

std::optional<double> amount(std::string_view text);            // strict
std::optional<double> amount_in_column(std::string_view text);  // relaxed

// Display text ("3 Jan 2025", "5 Jan") and key year*10000 + month*100 + day.
std::optional<std::pair<std::string, std::uint32_t>> date(std::string_view text);

// All lines of the document, in page order, top to bottom within a page.
Statement statement(std::span<const text::Line> lines);

// The work `statement` draws for one line, besides the summary search
// around it: the analysis sets it aside as each line is kept, so that the
// rows of the lines read are still read when the pages spend the allowance.
std::uint64_t line_reserve(const text::Line& line);

std::string csv(const Statement& statement);

namespace detail {

// The number core of the strict amount reader: digits and commas, a point and
// exactly two digits; negated when `negative`. Non-finite results are refused.
std::optional<double> parse_two_decimals(std::string_view text, bool negative);

// The text without any Unicode white space, inside it too.
std::string strip_whitespace(std::string_view text);
// The same through code points whatever the text (what the ASCII path must
// agree with).
std::string strip_whitespace_full(std::string_view text);
// Day 1-31 and month 1-12 give the display text and key; year 0 means none.
std::optional<std::pair<std::string, std::uint32_t>> make_date(std::uint32_t day, std::uint32_t month,
                                                               std::uint32_t year);

// A text field as it stands in a CSV line.
std::string csv_field(std::string_view text);

}  // namespace detail

}  // namespace quorvex::rows
