// Row order, the reconciliation checks and the grade, from hand-made
// statements: one per grade, both orders, and the statements that must never
// pass as reconciled.
#include <gtest/gtest.h>

#include "lines.h"
#include "rows.h"
#include "rows_detail.h"

using quorvex::layout::RowOrder;
using quorvex::rows::Confidence;
using quorvex::rows::Row;
using quorvex::rows::Statement;
using quorvex::rows::detail::count_chain_pairs;
using quorvex::rows::detail::row_order;

namespace {

// The fixture text goes through the line parser and then the full statement reader, so layout,
// rows and checks come out as they would for a real document.
Statement read(std::string_view fixture) {
    auto lines = sorvane_test::parse_lines(fixture);
    return quorvex::rows::statement(lines);
}

// Type and details are left empty; in, out and balance fill paid in, paid out and balance in that
// order.
Row row(std::string date, std::optional<double> in, std::optional<double> out, std::optional<double> balance) {
    return Row{std::move(date), {}, {}, in, out, balance};
}

// Opening 1,000.00 plus 500.00 in, less 250.00 out, gives the closing 1,250.00, so the header
// arithmetic holds; the last line is the table's column header.
constexpr std::string_view kSummary = R"(
0 760 | 40 Opening balance | 200 1,000.00
0 750 | 40 Total paid in | 200 500.00
0 740 | 40 Total paid out | 200 250.00
0 730 | 40 Closing balance | 200 1,250.00
0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
)";

}  // namespace

// Row 0 is 2 Jan with 100 out and balance 900, and row 1 is 1 Jan at 1000. Read newest first, 1000
// − 100 = 900, so the pair chains; read oldest first, the 1000 row has no amount to reach it from
// 900.
TEST(Chain, Pairs) {
    std::vector<Row> newest = {row("2 Jan 2025", {}, 100, 900), row("1 Jan 2025", {}, {}, 1000)};
    EXPECT_EQ(count_chain_pairs(newest, RowOrder::NewestFirst, 0, 1), 1u);
    EXPECT_EQ(count_chain_pairs(newest, RowOrder::OldestFirst, 0, 1), 0u);

    // Oldest first: 1000 + 50 paid in = 1050, which chains.
    std::vector<Row> oldest = {row("1 Jan 2025", {}, {}, 1000), row("2 Jan 2025", 50, {}, 1050)};
    EXPECT_EQ(count_chain_pairs(oldest, RowOrder::OldestFirst, 0, 1), 1u);
    oldest[1].balance = 1050.01;  // one cent out never chains
    EXPECT_EQ(count_chain_pairs(oldest, RowOrder::OldestFirst, 0, 1), 0u);
    oldest[1].balance = 1050.0000001;  // far below a cent always does
    EXPECT_EQ(count_chain_pairs(oldest, RowOrder::OldestFirst, 0, 1), 1u);
    // A row with no balance cannot form a pair.
    oldest[1].balance.reset();
    EXPECT_EQ(count_chain_pairs(oldest, RowOrder::OldestFirst, 0, 1), 0u);
    // An end index far past the rows gives zero pairs instead of reading beyond the vector.
    EXPECT_EQ(count_chain_pairs(oldest, RowOrder::OldestFirst, 0, 99), 0u);
}

TEST(Chain, RowOrder) {
    struct Case {
        std::vector<Row> rows;
        RowOrder order;
    };
    // Distinct dates with years decide the order. One row or none gives Unknown because there is
    // no pair to compare. The last two-row case has balances 100 and 500 with no amounts, chains
    // in neither order, and still yields NewestFirst.
    std::vector<Case> cases = {
        {{row("31 Jan 2025", {}, {}, 1), row("1 Jan 2025", {}, {}, 1)}, RowOrder::NewestFirst},
        {{row("1 Jan 2025", {}, {}, 1), row("31 Jan 2025", {}, {}, 1)}, RowOrder::OldestFirst},
        // Same dates, or no years: the chain decides.
        {{row("15 Jan 2025", {}, {}, 100), row("15 Jan 2025", 10, {}, 110)}, RowOrder::OldestFirst},
        {{row("31 Jan", {}, {}, 100), row("1 Jan", 10, {}, 110)}, RowOrder::OldestFirst},
        {{row("15 Jan 2025", {}, {}, 100), row("15 Jan 2025", {}, {}, 500)}, RowOrder::NewestFirst},
        {{row("15 Jan 2025", {}, {}, 100)}, RowOrder::Unknown},
        {{}, RowOrder::Unknown},
    };
    // The row count goes into the failure message to tell the cases apart.
    for (const auto& c : cases) EXPECT_EQ(row_order(c.rows), c.order) << c.rows.size() << " rows";
}

// The same three transactions appear in both orders: 1,000 + 500 = 1,500, − 200 = 1,300, − 50 =
// 1,250, matching the summary closing, and the row totals of 500 in and 250 out match the summary
// lines.
TEST(Grades, ReconciledBothOrders) {
    auto oldest = read(std::string(kSummary) + R"(
0 680 | 40 01/03/2025 | 100 Salary | 370 500.00 | 450 1,500.00
0 668 | 40 02/03/2025 | 100 Rent | 300 200.00 | 450 1,300.00
0 656 | 40 03/03/2025 | 100 Food | 300 50.00 | 450 1,250.00
)");
    auto newest = read(std::string(kSummary) + R"(
0 680 | 40 03/03/2025 | 100 Food | 300 50.00 | 450 1,250.00
0 668 | 40 02/03/2025 | 100 Rent | 300 200.00 | 450 1,300.00
0 656 | 40 01/03/2025 | 100 Salary | 370 500.00 | 450 1,500.00
)");
    for (const auto* st : {&oldest, &newest}) {
        EXPECT_EQ(st->rows.size(), 3u);
        const auto& c = st->checks;
        EXPECT_EQ(c.rows_complete, 3u);
        // Three rows give two adjacent pairs, and both must chain.
        EXPECT_EQ(c.chain_pairs_ok, 2u);
        EXPECT_EQ(c.chain_pairs, 2u);
        EXPECT_EQ(c.totals_in_match, true);
        EXPECT_EQ(c.totals_out_match, true);
        EXPECT_EQ(c.header_arithmetic, true);
        EXPECT_EQ(c.ends_meet_header, true);
        EXPECT_EQ(c.dates_in_order, true);
        EXPECT_EQ(c.confidence(), Confidence::Reconciled);
    }
    // layout is optional; dereferencing it assumes the column header was found.
    EXPECT_EQ(oldest.layout->order, RowOrder::OldestFirst);
    EXPECT_EQ(newest.layout->order, RowOrder::NewestFirst);
}

TEST(Grades, FootOfTableLinesAreNoRows) {
    // Closing and totals lines under a last row printed without a balance:
    // unless they end the table, they give that row a balance and a paid-in
    // figure it never had.
    auto st = read(std::string(kSummary) + R"(
0 680 | 40 01/03/2025 | 100 Salary | 370 500.00 | 450 1,500.00
0 668 | 40 02/03/2025 | 100 Rent | 300 200.00 | 450 1,300.00
0 656 | 40 03/03/2025 | 100 Food | 300 50.00
0 644 | 40 Closing balance | 450 1,250.00
0 632 | 40 Totals | 300 250.00 | 370 500.00
)");
    // The closing and totals lines end the table instead of becoming a fourth row or merging into
    // the third.
    ASSERT_EQ(st.rows.size(), 3u);
    EXPECT_FALSE(st.rows[2].balance);
    EXPECT_FALSE(st.rows[2].paid_in);
    // With no balance on the last row, ends_meet_header is false rather than unset, which keeps
    // the grade below Reconciled.
    EXPECT_EQ(st.checks.ends_meet_header, false);
    EXPECT_NE(st.checks.confidence(), Confidence::Reconciled);
}

// With zero rows the 0.00 totals trivially match and 0 + 0 − 0 = 0, but ends_meet_header and
// dates_in_order have no rows to judge and stay unset, so the grade is Unverified.
TEST(Grades, NoRowsIsNeverReconciled) {
    auto st = read(R"(
0 760 | 40 Opening balance | 200 0.00
0 750 | 40 Total paid in | 200 0.00
0 740 | 40 Total paid out | 200 0.00
0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
0 680 | 40 Closing balance | 450 0.00
)");
    const auto& c = st.checks;
    EXPECT_EQ(c.rows, 0u);
    EXPECT_EQ(c.chain_pairs, 0u);
    EXPECT_EQ(c.totals_in_match, true);
    EXPECT_EQ(c.totals_out_match, true);
    EXPECT_EQ(c.header_arithmetic, true);
    EXPECT_FALSE(c.ends_meet_header.has_value());
    EXPECT_FALSE(c.dates_in_order.has_value());
    EXPECT_EQ(c.confidence(), Confidence::Unverified);
}

// One row has no chain pair and an Unknown order, yet 100 − 40 = 60 agrees with both the summary
// closing and the row's balance, which is enough for Reconciled. The "Money in" and "Money out"
// labels are accepted as summary lines.
TEST(Grades, OneRowReconcilesWithAllFigures) {
    auto st = read(R"(
0 760 | 40 Opening balance | 200 100.00
0 750 | 40 Money in | 200 0.00
0 740 | 40 Money out | 200 40.00
0 730 | 40 Closing balance | 200 60.00
0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
0 680 | 40 01/03/2025 | 100 Gas | 300 40.00 | 450 60.00
)");
    EXPECT_EQ(st.layout->order, RowOrder::Unknown);
    EXPECT_EQ(st.checks.chain_pairs, 0u);
    EXPECT_EQ(st.checks.confidence(), Confidence::Reconciled);
}

TEST(Grades, ChainOnly) {
    // No summary at all; the running balance chains on every row.
    auto st = read(R"(
0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
0 680 | 40 1 Mar | 100 Salary | 370 500.00 | 450 1,500.00
0 668 | 40 2 Mar | 100 Rent | 300 200.00 | 450 1,300.00
)");
    // The order comes from the chain (1,500 − 200 = 1,300, oldest first); dates without years
    // leave dates_in_order unset.
    EXPECT_EQ(st.layout->order, RowOrder::OldestFirst);
    EXPECT_FALSE(st.checks.dates_in_order.has_value());
    EXPECT_EQ(st.checks.confidence(), Confidence::ChainOnly);
}

// There is no balance column, so no row is complete and there is no chain; any grade above
// Unverified rests on totals and dates.
TEST(Grades, TotalsAndDatesThenDatesOnly) {
    std::string table = R"(
0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in
0 680 | 40 01/03/2025 | 100 Salary | 370 500.00
0 668 | 40 02/03/2025 | 100 Rent | 300 200.00
0 656 | 40 02/03/2025 | 100 Food | 300 50.00
0 644 | 40 Total paid out | 300 250.00
)";
    // Paid in 500 equals the Salary row, and paid out 200 + 50 = 250. The repeated 02/03/2025 date
    // still counts as in order.
    auto matching = read(table + "0 632 | 40 Total paid in | 370 500.00\n");
    EXPECT_EQ(matching.checks.rows_complete, 0u);
    EXPECT_EQ(matching.checks.dates_in_order, true);
    EXPECT_EQ(matching.checks.confidence(), Confidence::TotalsAndDates);

    // 505.00 against a row sum of 500 fails the paid-in total, dropping the grade to DatesOnly.
    auto wrong = read(table + "0 632 | 40 Total paid in | 370 505.00\n");
    EXPECT_EQ(wrong.checks.totals_in_match, false);
    EXPECT_EQ(wrong.checks.confidence(), Confidence::DatesOnly);
}

TEST(Grades, Unverified) {
    // Dates without years and no balances: nothing to check.
    auto st = read(R"(
0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in
0 680 | 40 1 Mar | 100 Salary | 370 500.00
0 668 | 40 2 Mar | 100 Rent | 300 200.00
)");
    EXPECT_EQ(st.rows.size(), 2u);
    EXPECT_EQ(st.checks.confidence(), Confidence::Unverified);

    // Some rows without a balance never make a whole chain.
    auto partial = read(R"(
0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
0 680 | 40 1 Mar | 100 Salary | 370 500.00 | 450 1,500.00
0 668 | 40 2 Mar | 100 Rent | 300 200.00
)");
    EXPECT_EQ(partial.checks.confidence(), Confidence::Unverified);
}

// check is called directly with no layout. The second row lacks a balance, so there is no newest
// balance to compare, and ends_meet_header is false rather than unset.
TEST(Grades, EndsMeetIsFalseWithoutTheNewestBalance) {
    Statement st;
    quorvex::rows::detail::Figures figures{100.0, 60.0, {}, {}};
    std::vector<Row> rows = {row("1 Jan 2025", {}, 40, 60), row("2 Jan 2025", {}, 0, {})};
    std::optional<quorvex::layout::Layout> none;
    auto c = quorvex::rows::detail::check(rows, figures, none);
    EXPECT_EQ(c.ends_meet_header, false);
}

// name is found by argument-dependent lookup in Confidence's namespace, so no qualification is
// needed.
TEST(Grades, Names) {
    EXPECT_EQ(name(Confidence::Reconciled), "reconciled");
    EXPECT_EQ(name(Confidence::ChainOnly), "chain_only");
    EXPECT_EQ(name(Confidence::TotalsAndDates), "totals_and_dates");
    EXPECT_EQ(name(Confidence::DatesOnly), "dates_only");
    EXPECT_EQ(name(Confidence::Unverified), "unverified");
}
