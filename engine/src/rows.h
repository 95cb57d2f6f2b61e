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

std::string csv(const Statement& statement);

}  // namespace quorvex::rows
