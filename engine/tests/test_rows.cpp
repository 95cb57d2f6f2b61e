// The row reader on hand-made lines: money columns, where cells go, how
// dateless lines continue, split or end the table, and pages with headers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lines.h"
#include "rows.h"
#include "rows_detail.h"

using quorvex::layout::ColumnKind;
using quorvex::rows::Row;
using quorvex::rows::Statement;
using quorvex::rows::detail::MoneyColumn;
using sorvane_test::parse_lines;

namespace {

// NaN compares false with every number, so it stands for a position that no range test can accept;
// the tests use it for column, cell and line positions.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixture lines start with a page number and a y position, and each later cell starts with its x
// position; parse_lines turns that text into lines that the row reader takes as they stand.
Statement read(std::string_view fixture) {
    auto lines = parse_lines(fixture);
    return quorvex::rows::statement(lines);
}

// std::to_string prints six decimals, so expected figures are built with money() rather than
// written as "12.50".
std::string show(const std::optional<double>& v) { return v ? std::to_string(*v) : "-"; }

// One row as text, for compact expectations: "date|kind|details|in|out|balance".
std::string show(const Row& r) {
    // An empty kind shows as two bars in a row, as in "3 Jan 2025||Coffee|...".
    return r.date + "|" + r.kind + "|" + r.details + "|" + show(r.paid_in) + "|" + show(r.paid_out) + "|" +
           show(r.balance);
}

std::vector<std::string> shown(const Statement& st) {
    std::vector<std::string> out;
    for (const auto& r : st.rows) out.push_back(show(r));
    return out;
}

// Goes through the same std::to_string as show(), so expected and actual figures compare as
// identical text.
std::string money(double v) { return std::to_string(v); }

// Date, Description, Paid out, Paid in, Balance.
constexpr std::string_view kHeader = "0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance\n";

}  // namespace

TEST(MoneyColumns, CatchRadiusAndAssignment) {
    using quorvex::rows::detail::assign_money_column;
    using quorvex::rows::detail::catch_radius;
    // The expected radii fit half the gap to the nearest other column, capped at 40. With a gap of
    // 60 that is 30, and with a gap of 100 it is 50, cut to 40.
    std::vector<MoneyColumn> three = {{300, ColumnKind::Out}, {360, ColumnKind::In}, {460, ColumnKind::Balance}};
    EXPECT_EQ(catch_radius(three, 300), 30);
    EXPECT_EQ(catch_radius(three, 360), 30);
    EXPECT_EQ(catch_radius(three, 460), 40);
    std::vector<MoneyColumn> close = {{320, ColumnKind::In}, {300, ColumnKind::Out}};
    // A gap of 20 would give 10, but the radius does not go below 12.
    EXPECT_EQ(catch_radius(close, 300), 12);
    EXPECT_EQ(catch_radius(close, 320), 12);
    // With no other column there is no gap, so the full 40 applies.
    EXPECT_EQ(catch_radius({}, 300), 40);

    EXPECT_EQ(assign_money_column(three, 500), 2u);  // no limit on the right
    EXPECT_EQ(assign_money_column(three, 374), 1u);  // within the right slack of 360
    EXPECT_EQ(assign_money_column(three, 376), 1u);
    EXPECT_EQ(assign_money_column(three, 346), 1u);  // 345 + 15 reaches 360
    // 344 + 15 = 359 falls short of 360, so the figure goes to the column at 300, which is 44 to
    // its left.
    EXPECT_EQ(assign_money_column(three, 344), 0u);
    std::vector<MoneyColumn> wide = {{300, ColumnKind::Out}, {380, ColumnKind::In}};
    EXPECT_EQ(assign_money_column(wide, 270), 0u);  // 30 left of the leftmost, radius 40
    // 41 left of the leftmost column is one past its radius of 40, so no column takes it.
    EXPECT_EQ(assign_money_column(wide, 259), std::nullopt);
    EXPECT_EQ(assign_money_column(wide, kNaN), std::nullopt);

    // A column without a usable position is left out of every search.
    std::vector<MoneyColumn> broken = {{kNaN, ColumnKind::In}, {300, ColumnKind::Out}};
    // The index counts the NaN entry, so 1 means the column at 300.
    EXPECT_EQ(assign_money_column(broken, 310), 1u);
    EXPECT_EQ(catch_radius(broken, 300), 40);
}

// A dateless line with only words joins the details of the row above. Dates are read day first and
// shown as "3 Jan 2025", and "1,000.00" is read with its thousands comma.
TEST(Rows, NewestFirstTableWithDetailsOverTwoLines) {
    auto st = read(std::string(kHeader) + R"(
0 680 | 40 03/01/2025 | 100 Card payment | 300 12.50 | 450 987.50
0 668 | 100 Corner Shop London
0 656 | 40 02/01/2025 | 100 Salary | 370 1,000.00 | 450 1,000.00
0 644 | 40 1 Jan 2025 | 100 Opening deposit | 450 0.00
)");
    ASSERT_TRUE(st.layout);
    EXPECT_EQ(shown(st), (std::vector<std::string>{
                             "3 Jan 2025||Card payment Corner Shop London|-|" + money(12.5) + "|" + money(987.5),
                             "2 Jan 2025||Salary|" + money(1000) + "|-|" + money(1000),
                             "1 Jan 2025||Opening deposit|-|-|" + money(0),
                         }));
    // The dates run 3, 2, 1 down the page, so the table is read as newest first.
    EXPECT_EQ(st.layout->order, quorvex::layout::RowOrder::NewestFirst);
}

TEST(Rows, CellPlacement) {
    // Kind column; amounts in the details zone; dates split over cells and
    // standing off the date column.
    auto st = read(R"(
0 700 | 40 Date | 100 Type | 150 Details | 400 Amount | 480 Balance
0 680 | 40 3 | 52 Jan | 70 2025 | 100 DD | 150 Energy Co | 260 123456 | 400 -25.00 | 400 -30.00
0 668 | 100 Direct | 130 Debit | 150 ref | 170 01/02/2025 | 480 75.00
0 656 | 45.9 04/01/2025 | 150 Refund | 400 5.00
0 644 | 46 05/01/2025 | 150 late text
0 632 | 0 5 Jan 2025 | 150 and more
)");
    // The split date "3 Jan 2025" at x 40, 52 and 70 is joined into one date. "Direct Debit" joins
    // the kind "DD". The number 123456 and the date at 170 in the details zone are dropped. Only
    // the first of the two figures at 400 is kept, and as a negative Amount it becomes paid out
    // 25. A date at 45.9 still counts, but one at 46 or 0 does not, so those lines continue the
    // Refund row.
    EXPECT_EQ(shown(st), (std::vector<std::string>{
                             "3 Jan 2025|DD Direct Debit|Energy Co ref|-|" + money(25) + "|" + money(75),
                             "4 Jan 2025||Refund late text and more|" + money(5) + "|-|-",
                         }));
}

// "Continued on next page" ends the table on page 0, so the dated line after it is dropped. On
// page 1, "Coffee Ltd" under the header continues the last row from page 0. Page 2 has no header,
// and page 3's header has other columns, so neither adds rows.
TEST(Rows, EndOfTableAndPages) {
    // Page 1 repeats its header lower down: those words are no row text.
    auto st = read(std::string(kHeader) + R"(
0 680 | 40 03/01/2025 | 100 Coffee | 300 3.00 | 450 97.00
0 668 | 40 Continued on next page
0 656 | 40 04/01/2025 | 100 Not a row | 300 1.00 | 450 96.00
1 800 | 40 Statement of account
1 760 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
1 740 | 100 Coffee Ltd
1 730 | 40 02/01/2025 | 100 Tea | 300 2.00 | 450 100.00
1 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
1 690 | 40 01/01/2025 | 100 Cake | 300 1.00 | 450 102.00
2 700 | 40 09/01/2025 | 100 No header on this page | 450 1.00
3 700 | 40 Date | 100 Description | 300 Type | 370 Paid in | 450 Balance
3 690 | 40 09/01/2025 | 100 Header of another table | 450 1.00
)");
    EXPECT_EQ(shown(st), (std::vector<std::string>{
                             "3 Jan 2025||Coffee Coffee Ltd|-|" + money(3) + "|" + money(97),
                             "2 Jan 2025||Tea|-|" + money(2) + "|" + money(100),
                             "1 Jan 2025||Cake|-|" + money(1) + "|" + money(102),
                         }));
}

TEST(Rows, SeveralTransactionsUnderOneDate) {
    // A dateless line with a new balance, or with a figure for a slot the last
    // row has filled, is the next transaction of the same date.
    auto st = read(std::string(kHeader) + R"(
0 680 | 40 03/01/2025 | 100 Coffee | 300 3.00 | 450 97.00
0 668 | 100 Tea | 300 2.00 | 450 95.00
0 656 | 100 Cake | 300 5.00
0 644 | 100 Bun | 300 1.00
0 632 | 40 04/01/2025 | 100 Scone | 300 1.00
0 620 | 450 89.00
)");
    // Tea carries a new balance, so it starts a row. Cake and Bun bring a paid-out figure when the
    // row above already has one. The lone 89.00 fills Scone's empty balance instead of starting a
    // row.
    EXPECT_EQ(shown(st), (std::vector<std::string>{
                             "3 Jan 2025||Coffee|-|" + money(3) + "|" + money(97),
                             "3 Jan 2025||Tea|-|" + money(2) + "|" + money(95),
                             "3 Jan 2025||Cake|-|" + money(5) + "|-",
                             "3 Jan 2025||Bun|-|" + money(1) + "|-",
                             "4 Jan 2025||Scone|-|" + money(1) + "|" + money(89),
                         }));
}

TEST(Rows, AmountColumnSignsAndSecondFigure) {
    auto st = read(R"(
0 700 | 40 Date | 100 Details | 300 Money out | 370 Money in | 440 Amount | 520 Balance
0 680 | 40 03/01/2025 | 100 Out negative | 300 -25.00
0 670 | 40 03/01/2025 | 100 In negative | 370 -25.00
0 660 | 40 03/01/2025 | 100 Amount | 440 -25.00
0 650 | 100 Second amount | 440 30.00
)");
    // A minus under Money out is dropped, but it is kept under Money in. A negative Amount becomes
    // paid out. A second Amount figure starts a new row even though paid in was empty above, so
    // Amount counts as one slot.
    EXPECT_EQ(shown(st), (std::vector<std::string>{
                             "3 Jan 2025||Out negative|-|" + money(25) + "|-",
                             "3 Jan 2025||In negative|" + money(-25) + "|-|-",
                             "3 Jan 2025||Amount|-|" + money(25) + "|-",
                             "3 Jan 2025||Second amount|" + money(30) + "|-|-",
                         }));
}

TEST(Rows, NoLayoutOrNoLines) {
    auto st = read(R"(
0 700 | 40 Details | 300 Paid in | 370 Paid out | 450 Balance
0 680 | 40 03/01/2025 | 100 Coffee | 300 3.00 | 450 97.00
0 660 | 40 Closing balance | 200 97.00
)");
    // This header has no Date cell, so no layout is found and no rows are read.
    EXPECT_FALSE(st.layout);
    EXPECT_TRUE(st.rows.empty());
    // The closing balance is still read from its label without a layout.
    EXPECT_EQ(st.closing, 97.0);

    auto empty = quorvex::rows::statement({});
    EXPECT_FALSE(empty.layout);
    EXPECT_TRUE(empty.rows.empty());
    // Each optional tests false only when empty, so this checks that all four are empty.
    EXPECT_FALSE(empty.opening || empty.closing || empty.total_in || empty.total_out);
}

TEST(Rows, FootOfTableEndsTheTable) {
    auto st = read(std::string(kHeader) + R"(
0 680 | 40 01/01/2025 | 100 Coffee | 300 3.00 | 450 97.00
0 668 | 40 02/01/2025 | 100 Tea | 300 2.00 | 450 95.00
0 656 | 100 Total Fitness Ltd
0 644 | 40 Total paid out | 300 5.00
0 632 | 40 03/01/2025 | 100 After the foot | 300 9.00 | 450 86.00
1 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
1 680 | 40 Balance brought forward | 450 95.00
1 668 | 40 04/01/2025 | 100 Bun | 300 1.00 | 450 94.00
1 656 | 40 Closing balance | 450 94.00
1 644 | 40 05/01/2025 | 100 After the closing line | 300 1.00 | 450 93.00
)");
    // "Total Fitness Ltd" has no figure and continues Tea. "Total paid out 5.00" ends page 0's
    // table and gives total_out. On page 1, "Balance brought forward" becomes a row that takes the
    // date before it and has only a balance. The closing line ends that table, so the row after it
    // is dropped.
    EXPECT_EQ(shown(st), (std::vector<std::string>{
                             "1 Jan 2025||Coffee|-|" + money(3) + "|" + money(97),
                             "2 Jan 2025||Tea Total Fitness Ltd|-|" + money(2) + "|" + money(95),
                             "2 Jan 2025|||-|-|" + money(95),
                             "4 Jan 2025||Bun|-|" + money(1) + "|" + money(94),
                         }));
    EXPECT_EQ(st.total_out, 5.0);
    EXPECT_EQ(st.closing, 94.0);
}

// A dateless line that starts with a totals or closing-balance phrase but
// holds only words is detail text of the row above, not the foot of the table.
TEST(Rows, FootLabelWithoutAFigureContinuesTheRow) {
    auto st = read(std::string(kHeader) + R"(
0 680 | 40 01/01/2025 | 100 Card payment to | 300 30.00 | 450 70.00
0 668 | 100 Total Insurance Ltd
0 656 | 40 02/01/2025 | 100 Card payment to | 300 20.00 | 450 50.00
0 644 | 100 New Balance Athletics
0 632 | 40 03/01/2025 | 100 Transfer from | 370 5.00 | 450 55.00
0 620 | 100 TOTALS
0 608 | 40 04/01/2025 | 100 Bun | 300 1.00 | 450 54.00
0 596 | 40 Totals | 300 51.00 | 370 5.00
0 584 | 40 05/01/2025 | 100 After the foot | 300 1.00 | 450 53.00
)");
    // Only the Totals line that has figures ends the table. Words such as TOTALS or New Balance on
    // their own stay in the details.
    EXPECT_EQ(shown(st), (std::vector<std::string>{
                             "1 Jan 2025||Card payment to Total Insurance Ltd|-|" + money(30) + "|" + money(70),
                             "2 Jan 2025||Card payment to New Balance Athletics|-|" + money(20) + "|" + money(50),
                             "3 Jan 2025||Transfer from TOTALS|" + money(5) + "|-|" + money(55),
                             "4 Jan 2025||Bun|-|" + money(1) + "|" + money(54),
                         }));
}

// The foot of the table is known by the amount reading that fills rows: a
// whole number under a money column ends the table instead of landing in the
// row above.
TEST(Rows, FootLabelWithAWholeNumberEndsTheTable) {
    auto st = read(std::string(kHeader) + R"(
0 680 | 40 01/01/2025 | 100 Coffee | 300 3.00 | 450 97.00
0 668 | 40 02/01/2025 | 100 Tea | 370 2.00 | 450 99.00
0 656 | 100 Totals | 300 30
0 644 | 40 03/01/2025 | 100 After the foot | 300 9.00 | 450 90.00
)");
    // Even without a cell in the date column, the Totals line ends the table, and the dated row
    // after it is lost.
    EXPECT_EQ(shown(st), (std::vector<std::string>{
                             "1 Jan 2025||Coffee|-|" + money(3) + "|" + money(97),
                             "2 Jan 2025||Tea|" + money(2) + "|-|" + money(99),
                         }));
}

TEST(Rows, HostilePositions) {
    // Positions that are not numbers neither crash nor place a cell.
    auto lines = parse_lines(std::string(kHeader) + "0 680 | 40 03/01/2025 | 100 Coffee | 300 3.00 | 450 97.00\n");
    // The copy's cells all get NaN x positions.
    lines.push_back(lines.back());
    for (auto& c : lines.back().cells) c.x = kNaN;
    // This copy is taken from the NaN-x line, so the last line has NaN in both its y and its x
    // positions.
    lines.push_back(lines.back());
    lines.back().y = kNaN;
    auto st = quorvex::rows::statement(lines);
    ASSERT_EQ(st.rows.size(), 1u);
    EXPECT_EQ(show(st.rows[0]), "3 Jan 2025||Coffee|-|" + money(3) + "|" + money(97));
}

TEST(Rows, FiguresTooLargeForADoubleAreNoFigures) {
    std::string huge(400, '9');
    // Four hundred nines overflow a double. The paid-out cell has decimals and the balance cell
    // has none, so both forms are tested.
    auto st = read(std::string(kHeader) + "0 680 | 40 03/01/2025 | 100 Coffee | 300 " + huge + ".00 | 450 " + huge +
                   "\n0 668 | 40 Closing balance | 200 " + huge + ".00\n");
    ASSERT_EQ(st.rows.size(), 1u);
    // The row itself is kept with its date and details; only its figures are empty.
    EXPECT_FALSE(st.rows[0].paid_out || st.rows[0].balance);
    EXPECT_FALSE(st.closing);
    // With neither figures nor a closing balance, nothing can be checked, so the grade is
    // Unverified.
    EXPECT_EQ(st.checks.confidence(), quorvex::rows::Confidence::Unverified);
}
