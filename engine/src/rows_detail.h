// The statement reader's inner steps, shared by its source files and reachable
// by its tests: money columns, summary labels, the foot-of-table test and the
// reconciliation arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"
#include "rows.h"
#include "text.h"

namespace quorvex::rows::detail {

// Amount readers that never hand a non-finite value to the arithmetic.
std::optional<double> money(std::string_view text);         // relaxed
std::optional<double> strict_money(std::string_view text);  // strict

// --- Money columns -------------------------------------------------------

struct MoneyColumn {
    double x = 0;
    layout::ColumnKind kind = layout::ColumnKind::Amount;
};

// The In, Out, Amount and Balance columns, in layout order.
std::vector<MoneyColumn> money_columns(std::span<const layout::Column> columns);

// How far from the money column at x an amount may stand and still belong to it.
double catch_radius(std::span<const MoneyColumn> columns, double x);

// Index (into `columns`) of the column an amount cell at cell_x belongs to.
std::optional<std::size_t> assign_money_column(std::span<const MoneyColumn> columns, double cell_x);

// --- Summary figures -----------------------------------------------------

struct Figures {
    std::optional<double> opening;
    std::optional<double> closing;
    std::optional<double> total_in;
    std::optional<double> total_out;
};

enum class LabelCategory { In, Out, Opening, Closing, BalanceOn };

struct Label {
    LabelCategory category;
    std::string_view phrase;  // the phrase the text begins with
};

// Lower-cased, "(£)" and "£" removed, white space collapsed and trimmed.
std::string normalise_label(std::string_view text);
// Lower-cased, trimmed of white space and of anything but letters and
// numbers at both ends.
std::string bare_word(std::string_view text);
// The same two through code points whatever the text (what the ASCII paths
// must agree with).
std::string normalise_label_full(std::string_view text);
std::string bare_word_full(std::string_view text);
// The label a cell text is, if any.
std::optional<Label> label_of(std::string_view text);

// A figure printed below a label: near it in x, optionally after a currency code.
std::optional<double> value_below_label(const text::Cell& label, const text::Cell& candidate);

// Runs the summary-figure step line by line over one document's lines.
class SummaryReader {
public:
    explicit SummaryReader(std::span<const text::Line> lines);
    // The step for lines[index]. The cells of a header line are no labels.
    void step(std::size_t index, bool header_line, Figures& figures);

private:
    std::optional<double> below(std::size_t index, const text::Cell& label);

    std::span<const text::Line> lines_;
    struct Placed {
        std::size_t page;
        double y;
        std::size_t index;
    };
    // By page, highest y first within a page; lines whose y is not a number
    // are left out, as they are never below anything.
    std::vector<Placed> by_height_;
};

// A cell that starts the foot of the table: a closing-balance label, a
// totals label, or a bare "Total"/"Totals".
bool is_foot_label(std::string_view first_cell);
// Whether the line holds a figure: a cell after the first that filling a
// row reads as an amount (so a whole number counts: 'Totals | 30'), or an
// amount with two decimals at the end of the first cell itself ('Closing
// balance 94.00'), which no row would take.
bool carries_figure(const text::Line& line);
// A dateless line that closes the table on its page: it starts with a foot
// label and carries a figure. Words alone ('Total Insurance Ltd', 'New
// Balance Athletics' under 'Card payment to') are detail text that continues
// the row above.
bool is_foot_of_table(const text::Line& line);

// --- Checks --------------------------------------------------------------

std::vector<std::uint32_t> row_date_keys(std::span<const Row> rows);

// Chained pairs among pairs [first_pair, end_pair) (pair i is rows i and i+1),
// reading the rows newest first unless `direction` is OldestFirst.
std::size_t count_chain_pairs(std::span<const Row> rows, layout::RowOrder direction, std::size_t first_pair,
                              std::size_t end_pair);

layout::RowOrder row_order(std::span<const Row> rows);

// Decides the order (set on the layout, when there is one) and checks the rows.
Checks check(std::span<const Row> rows, const Figures& figures, std::optional<layout::Layout>& layout);

}  // namespace quorvex::rows::detail
