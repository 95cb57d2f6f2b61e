// The statement's summary figures: which texts are labels, where their
// figures stand, which labels close the table, and that the table's own
// header cells are no labels.
#include <gtest/gtest.h>

#include "lines.h"
#include "rows.h"
#include "rows_detail.h"

using quorvex::rows::Confidence;
using quorvex::rows::Statement;
using quorvex::rows::detail::LabelCategory;

namespace {

Statement read(std::string_view fixture) {
    auto lines = sorvane_test::parse_lines(fixture);
    return quorvex::rows::statement(lines);
}

}  // namespace

TEST(Labels, Categories) {
    struct Case {
        std::string_view text;
        std::optional<LabelCategory> category;
    };
    const Case cases[] = {
        {"TOTAL (£) PAID IN", LabelCategory::In},
        {"Money in this month", LabelCategory::In},
        {"Total interest paid", LabelCategory::In},
        {"  MONEY \t OUT  ", LabelCategory::Out},
        {"Payments out", LabelCategory::Out},
        {"Opening  Balance £", LabelCategory::Opening},
        {"Balance brought forward", LabelCategory::Opening},
        {"Balance carried forward", LabelCategory::Closing},
        {"New balance", LabelCategory::Closing},
        {"Balance as at 31 May", LabelCategory::BalanceOn},
        {"Balance on 1 March", LabelCategory::BalanceOn},
        {"Total", std::nullopt},
        {"Balance", std::nullopt},
        {"Paid in", std::nullopt},
        {"Monies in", std::nullopt},
        {"1,234.56", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto label = quorvex::rows::detail::label_of(c.text);
        EXPECT_EQ(label ? std::optional(label->category) : std::nullopt, c.category) << c.text;
    }
    EXPECT_EQ(quorvex::rows::detail::normalise_label(" Opening\t Balance (£) "), "opening balance");
}

TEST(Labels, FootOfTable) {
    struct Case {
        std::string_view text;
        bool foot;
    };
    const Case cases[] = {
        {"Closing balance", true},        {"Balance carried forward", true}, {"Total paid in", true},
        {"TOTAL MONEY OUT", true},        {"Total deposits", true},          {"Totals", true},
        {"TOTAL:", true},                 {"Totals.", true},                 {"Total Fitness Ltd", false},
        {"Opening balance", false},       {"Balance brought forward", false}, {"Money in", false},
        {"Balance on 31 March", false},   {"Subtotals", false},              {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(quorvex::rows::detail::is_foot_label(c.text), c.foot) << c.text;

    // The label closes the table only on a line that also carries a figure.
    struct LineCase {
        std::string_view line;
        bool foot;
    };
    const LineCase lines[] = {
        {"0 600 | 40 Total paid out | 300 5.00", true},
        {"0 600 | 40 Closing balance | 450 £94.00", true},
        {"0 600 | 40 Totals | 300 5.00 | 370 1.00", true},
        {"0 600 | 40 Closing balance £94.00", true},
        {"0 600 | 40 Closing balance | 450 0.00CR", true},
        {"0 600 | 40 Total Insurance Ltd", false},
        {"0 600 | 40 New Balance Athletics", false},
        {"0 600 | 40 Total | 100 Insurance | 200 Ltd", false},
        {"0 600 | 40 Closing balance", false},
        {"0 600 | 40 Total paid out | 300 5", true},  // read as a row reads it
        {"0 600 | 40 Totals | 300 1,250", true},
        {"0 600 | 40 Total paid out 5", false},  // no row takes the first cell's end
        {"0 600 | 40 Total Fitness Ltd | 300 5.00", false},
    };
    for (const auto& c : lines) {
        auto parsed = sorvane_test::parse_lines(c.line);
        ASSERT_EQ(parsed.size(), 1u) << c.line;
        EXPECT_EQ(quorvex::rows::detail::is_foot_of_table(parsed[0]), c.foot) << c.line;
    }
}

TEST(Summary, SameLineAndFirstFigureKept) {
    auto st = read(R"(
0 700 | 40 Opening balance | 150 1,000.00 | 250 Closing balance | 350 1,250.00
0 690 | 40 Money in | 150 £1,234.56
0 680 | 40 Money in | 150 99.00
0 670 | 40 Balance on 1 March | 150 £100.00
0 660 | 40 Balance on 31 March | 150 £250.00
0 650 | 40 Balance at 30 April | 150 £300.00
)");
    EXPECT_EQ(st.opening, 1000.0);
    EXPECT_EQ(st.closing, 1250.0);
    EXPECT_EQ(st.total_in, 1234.56);

    auto on = read(R"(
0 670 | 40 Balance on 1 March | 150 £100.00
0 660 | 40 Balance on 31 March | 150 £250.00
0 650 | 40 Balance at 30 April | 150 £300.00
0 640 | 40 Closing balance £250.00
)");
    EXPECT_EQ(on.opening, 100.0);
    EXPECT_EQ(on.closing, 250.0);
}

TEST(Summary, FigureBelowTheLabel) {
    struct Case {
        std::string_view below;  // the line under 'Money out' at 0 700 | 100
        std::optional<double> total_out;
    };
    const Case cases[] = {
        {"0 688 | 110 12.34", 12.34},
        {"0 660 | 140 12.34", 12.34},
        {"0 659 | 110 12.34", std::nullopt},  // 41 lower
        {"0 688 | 141 12.34", std::nullopt},  // 41 to the side
        {"0 688 | 59 12.34", std::nullopt},
        {"0 700 | 110 12.34", std::nullopt},  // level with the label, not below it
        {"0 688 | 90 GBP 1,234.56", 1234.56},
        {"0 688 | 90 Gbp 1,234.56", std::nullopt},
        {"0 688 | 90 GBP1,234.56", std::nullopt},
        {"1 688 | 100 12.34", std::nullopt},  // another page
        {"0 688 | 60 n/a | 100 5.00 | 130 6.00", 5.0},
    };
    for (const auto& c : cases) {
        std::string fixture = "0 700 | 100 Money out\n" + std::string(c.below) + "\n";
        auto st = read(fixture);
        EXPECT_EQ(st.total_out, c.total_out) << c.below;
    }
    // The nearest line down is not the first in the list: lines are taken in
    // their order, top of the page first.
    auto st = read("0 700 | 100 Money out\n0 690 | 100 1.00\n0 680 | 100 2.00\n");
    EXPECT_EQ(st.total_out, 1.0);
}

TEST(Summary, HeaderCellsAreNoLabels) {
    // Totals printed only after the table; the header's 'Money out' and
    // 'Money in' cells stand right above the first row's figures.
    auto st = read(R"(
0 760 | 40 Opening balance | 200 1,000.00
0 700 | 40 Date | 100 Description | 300 Money out | 370 Money in | 450 Balance
0 688 | 40 01/03/2025 | 100 Salary | 370 500.00 | 450 1,500.00
0 676 | 40 02/03/2025 | 100 Rent | 300 200.00 | 450 1,300.00
0 664 | 40 03/03/2025 | 100 Refund | 370 20.00 | 450 1,320.00
0 652 | 40 04/03/2025 | 100 Food | 300 30.00 | 450 1,290.00
0 600 | 40 Summary
0 590 | 40 Total money in | 200 520.00
0 580 | 40 Total money out | 200 230.00
0 570 | 40 Closing balance | 200 1,290.00
)");
    EXPECT_EQ(st.total_in, 520.0);
    EXPECT_EQ(st.total_out, 230.0);
    EXPECT_EQ(st.checks.confidence(), Confidence::Reconciled);
}

TEST(Summary, HeaderRepeatedLowerOnAPageIsNoLabels) {
    // The header printed again in the middle of the page (and on the next
    // page): its 'Money out' and 'Money in' cells stand right above rows'
    // figures, which are no totals.
    auto st = read(R"(
0 760 | 40 Opening balance | 200 1,000.00
0 700 | 40 Date | 100 Description | 300 Money out | 370 Money in | 450 Balance
0 688 | 40 01/03/2025 | 100 Salary | 370 500.00 | 450 1,500.00
0 676 | 40 02/03/2025 | 100 Rent | 300 200.00 | 450 1,300.00
0 640 | 40 Date | 100 Description | 300 Money out | 370 Money in | 450 Balance
0 628 | 40 03/03/2025 | 100 Refund | 370 20.00 | 450 1,320.00
0 616 | 40 04/03/2025 | 100 Food | 300 30.00 | 450 1,290.00
1 700 | 40 Date | 100 Description | 300 Money out | 370 Money in | 450 Balance
1 688 | 40 05/03/2025 | 100 Cafe | 300 10.00 | 450 1,280.00
1 600 | 40 Total money in | 200 520.00
1 590 | 40 Total money out | 200 240.00
1 580 | 40 Closing balance | 200 1,280.00
)");
    EXPECT_EQ(st.rows.size(), 5u);
    EXPECT_EQ(st.total_in, 520.0);
    EXPECT_EQ(st.total_out, 240.0);
    EXPECT_EQ(st.checks.confidence(), Confidence::Reconciled);
}

TEST(Summary, LabelsAfterTheTableStopped) {
    auto st = read(R"(
0 700 | 40 Date | 100 Description | 300 Paid out | 370 Paid in | 450 Balance
0 688 | 40 01/03/2025 | 100 Salary | 370 500.00 | 450 1,500.00
0 676 | 40 Continued overleaf
0 664 | 40 Closing balance | 200 1,500.00
)");
    EXPECT_EQ(st.rows.size(), 1u);
    EXPECT_EQ(st.closing, 1500.0);
}
