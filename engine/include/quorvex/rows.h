// What the statement reader makes of a document: rows, summary figures,
// the reconciliation checks and their grade.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/layout.h"

namespace quorvex::rows {

// Strongest first; the first matching rule wins.
enum class Confidence { Reconciled, ChainOnly, TotalsAndDates, DatesOnly, Unverified };

// "reconciled", "chain_only", "totals_and_dates", "dates_only", "unverified".
std::string_view name(Confidence c);

struct Checks {
    std::size_t rows = 0;
    std::size_t rows_complete = 0;
    std::size_t chain_pairs_ok = 0;
    std::size_t chain_pairs = 0;
    std::optional<bool> totals_in_match;
    std::optional<bool> totals_out_match;
    std::optional<bool> header_arithmetic;
    std::optional<bool> ends_meet_header;
    std::optional<bool> dates_in_order;

    Confidence confidence() const;
};

struct Row {
    std::string date;     // display text, e.g. "3 Jan 2025" or "3 Jan"
    std::string kind;     // transaction type; may be empty
    std::string details;  // description; may be empty
    std::optional<double> paid_in;
    std::optional<double> paid_out;
    std::optional<double> balance;
};

struct Statement {
    std::optional<double> opening;
    std::optional<double> closing;
    std::optional<double> total_in;
    std::optional<double> total_out;
    std::vector<Row> rows;  // document order
    std::optional<layout::Layout> layout;
    Checks checks;
};

}  // namespace quorvex::rows
