// Layout inference: the header vocabulary, the header search over hand-made
// lines and the one-line description.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "layout.h"
#include "util.h"

using namespace quorvex;
using layout::ColumnKind;

namespace {

// Pairs an x position with a cell's text so a test line can be written as a brace list such as
// {60, "Description"}.
struct C {
    double x;
    std::string text;
};

// Builds a text::Line on the given page at height y, turning each C into a text::Cell with its
// text first and its x second, in the order given; the infer cases use page 1 for a second line.
text::Line line(double y, std::vector<C> cells, std::size_t page = 0) {
    text::Line l;
    l.page = page;
    l.y = y;
    for (auto& c : cells) l.cells.push_back(text::Cell{c.text, c.x});
    return l;
}

// "Date@10=Date Details@60=Description ..." for compact expectations.
std::string columns_of(const std::optional<layout::Layout>& l) {
    // A failed inference renders as "none", so every case compares one plain string.
    if (!l) return "none";
    std::string out;
    for (const auto& c : l->columns) {
        if (!out.empty()) out += ' ';
        // The x is truncated toward zero by the int cast, so 60.7 would print as "60". The name is
        // the header text as the layout holds it, for example "Paid in" joined from two cells.
        out += std::string(layout::name(c.kind)) + "@" + std::to_string(static_cast<int>(c.x)) + "=" + c.name;
    }
    return out;
}

}  // namespace

// kind_of must give each text's kind, and nullopt means no header. The cases ignore case, outer
// space, a trailing colon or asterisk and currency markers. A whole phrase must still match:
// "Balances", "Dates" and "Paid" give nothing.
TEST(Layout, KindOfHeaderTexts) {
    struct Case {
        std::string text;
        std::optional<ColumnKind> kind;
    } cases[] = {
        {"Date", ColumnKind::Date},
        {"Transaction Date", ColumnKind::Date},
        {"Date:", ColumnKind::Date},
        {"  DATE  ", ColumnKind::Date},
        {"Payment type", ColumnKind::Kind},
        {"Type", ColumnKind::Kind},
        {"Transaction", ColumnKind::Details},
        {"Transaction  details", ColumnKind::Details},
        {"Reference", ColumnKind::Details},
        {"MONEY IN (GBP)", ColumnKind::In},
        {"Paid in", ColumnKind::In},
        {"In", ColumnKind::In},
        {"Credits", ColumnKind::In},
        {"£ Paid out", ColumnKind::Out},
        {"Withdrawals*", ColumnKind::Out},
        {"Payments", ColumnKind::Out},
        {"Money out (€)", ColumnKind::Out},
        {"Amount $", ColumnKind::Amount},
        {"Amount (USD)", ColumnKind::Amount},
        {"Balance (£)", ColumnKind::Balance},
        {"Running\u00A0Balance", ColumnKind::Balance},
        {"BALANCE(EUR)", ColumnKind::Balance},
        {"«Balance»", ColumnKind::Balance},
        {"Debit amount", std::nullopt},
        {"(£)", std::nullopt},
        {"", std::nullopt},
        {"Balances", std::nullopt},
        {"Bal ance", std::nullopt},
        {"Closing balance", std::nullopt},
        {"Dates", std::nullopt},
        {"Paid", std::nullopt},
        {"Payment", std::nullopt},
        {"Total", std::nullopt},
        {"Continued on next page", std::nullopt},
        {"İn", std::nullopt},  // lower-cases to i + combining dot, not "in"
    };
    for (const auto& c : cases) {
        auto got = layout::kind_of(c.text);
        // Presence is checked on its own first, so a match where none is due, or a missing one,
        // fails. Kinds are then compared by their names, so a mismatch prints readable text.
        EXPECT_EQ(got.has_value(), c.kind.has_value()) << "'" << c.text << "'";
        if (got && c.kind) {
            EXPECT_EQ(layout::name(*got), layout::name(*c.kind)) << "'" << c.text << "'";
        }
    }
}

TEST(Layout, NormaliseHeader) {
    using layout::detail::normalise_header;
    // Runs of white space shrink to one, the text is lower-cased, "(GBP)" goes and the trailing
    // space is trimmed.
    EXPECT_EQ(normalise_header("  Money   IN (GBP) "), "money in");
    // A bare currency sign is removed even from inside a word.
    EXPECT_EQ(normalise_header("Bal£ance"), "balance");
    EXPECT_EQ(normalise_header("($)Paid\tout(€)"), "paid out");
    // Bracketed codes go whatever their case, leaving only "x".
    EXPECT_EQ(normalise_header("(EUR) x (usd)"), "x");
    // Removing "£" first would leave "()" behind; the bracketed form goes first.
    EXPECT_EQ(normalise_header("Balance (£)"), "balance");
    // The ideographic space counts as white space, so it trims to nothing.
    EXPECT_EQ(normalise_header("\u3000"), "");
    // Markers nested in one another go in one pass each, whatever their number.
    std::string nested(1 << 18, '(');
    // 2^18 opening brackets followed by as many "$)" pairs give 786432 bytes. Each "($)" taken out
    // exposes another one around it.
    for (int i = 0; i < (1 << 18); ++i) nested += "$)";
    // The erase work counted over the call, divided by the input length, must stay below 60 per
    // byte. That bound keeps the work linear in the input.
    const std::uint64_t before = util::erase_work();
    EXPECT_EQ(normalise_header("In " + nested), "in");
    EXPECT_LT(static_cast<double>(util::erase_work() - before) / nested.size(), 60.0);
}

TEST(Layout, InferFindsTheHeaderLine) {
    struct Case {
        const char* what;
        std::vector<text::Line> lines;
        std::string expected;
    } cases[] = {
        {"five columns",
         {line(700, {{10, "Date"}, {60, "Description"}, {300, "Money out"}, {360, "Money in"}, {460, "Balance"}})},
         "Date@10=Date Details@60=Description Out@300=Money out In@360=Money in Balance@460=Balance"},
        {"header word over two cells",
         {line(700, {{10, "Date"}, {60, "Details"}, {300, "Paid"}, {325, "in"}, {460, "Balance"}})},
         "Date@10=Date Details@60=Details In@300=Paid in Balance@460=Balance"},
        {"longest group wins",
         {line(700, {{10, "Transaction"}, {50, "Date"}, {100, "Details"}, {400, "Amount"}})},
         "Date@10=Transaction Date Details@100=Details Amount@400=Amount"},
        {"three columns with a balance qualify",
         {line(700, {{10, "Date"}, {60, "Details"}, {460, "Balance"}})},
         "Date@10=Date Details@60=Details Balance@460=Balance"},
        {"repeated kind is used up",
         {line(700, {{10, "Date"}, {60, "Details"}, {200, "Date"}, {460, "Balance"}})},
         "Date@10=Date Details@60=Details Balance@460=Balance"},
        {"two columns do not qualify", {line(700, {{10, "Date"}, {400, "Amount"}})}, "none"},
        {"no date column",
         {line(700, {{10, "Details"}, {300, "Paid in"}, {360, "Paid out"}, {460, "Balance"}})},
         "none"},
        {"no money column", {line(700, {{10, "Date"}, {60, "Type"}, {100, "Details"}})}, "none"},
        {"words between keywords are skipped",
         {line(700, {{10, "Date"}, {40, "of"}, {60, "Details"}, {100, "here"}, {460, "Balance"}})},
         "Date@10=Date Details@60=Details Balance@460=Balance"},
        {"earlier of equal lines stays",
         {line(700, {{10, "Date"}, {60, "Details"}, {400, "Amount"}, {460, "Balance"}}),
          line(300, {{12, "Date"}, {62, "Details"}, {402, "Paid out"}, {462, "Balance"}}, 1)},
         "Date@10=Date Details@60=Details Amount@400=Amount Balance@460=Balance"},
        {"later line with more columns replaces it",
         {line(700, {{10, "Date"}, {60, "Details"}, {400, "Amount"}, {460, "Balance"}}),
          line(300, {{12, "Date"}, {40, "Type"}, {62, "Details"}, {402, "Paid out"}, {462, "Balance"}}, 1)},
         "Date@12=Date Kind@40=Type Details@62=Details Out@402=Paid out Balance@462=Balance"},
        {"no lines", {}, "none"},
    };
    // The first line passed with the most columns wins, and a later line needs strictly more to
    // replace it. A group needs at least three columns, a date and a money column; a balance
    // column counts as money.
    for (const auto& c : cases) EXPECT_EQ(columns_of(layout::infer(c.lines)), c.expected) << c.what;

    // A y of 512.3 shows that header_y is copied exactly, not rounded. With only a header line,
    // the row order stays Unknown.
    auto found = layout::infer(std::vector{line(512.3, {{10, "Date"}, {60, "Details"}, {460, "Balance"}})});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->header_y, 512.3);
    EXPECT_EQ(found->order, layout::RowOrder::Unknown);
}

TEST(Layout, Describe) {
    // The aggregate order is columns, then header_y (700), then row order.
    layout::Layout l{{{"Date", 42.3, ColumnKind::Date},
                      {"Description", 96.5, ColumnKind::Details},
                      {"Balance", 520.0, ColumnKind::Balance}},
                     700,
                     layout::RowOrder::NewestFirst};
    // Unlike columns_of, describe rounds x to the nearest whole number: 42.3 gives 42 and 96.5
    // gives 96. Columns are joined by " | " and the order follows " · ".
    EXPECT_EQ(l.describe(),
              "columns: Date@42=\"Date\" | Details@96=\"Description\" | Balance@520=\"Balance\" · order: NewestFirst");

    // Halves go to the even neighbour; a name's quotes are not escaped.
    l.columns = {{"Paid \"in\"", 52.5, ColumnKind::In}, {"x", 53.5, ColumnKind::Out}, {"y", -0.4, ColumnKind::Amount}};
    l.order = layout::RowOrder::Unknown;
    // 52.5 goes to 52 and 53.5 goes to 54. -0.4 keeps its sign as "-0".
    EXPECT_EQ(l.describe(), "columns: In@52=\"Paid \"in\"\" | Out@54=\"x\" | Amount@-0=\"y\" · order: Unknown");
}
