// Grouping glyph items into lines and cells.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support.h"
#include "text.h"

namespace {

using quorvex::text::Line;
using quorvex::text::TextItem;

// NaN coordinates check that comparisons involving NaN neither join items nor split them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The size defaults to 10. An empty width leaves lines to estimate where the glyph ends, and the
// width cases show that estimate is half the size.
TextItem glyph(std::string text, double x, double y, double size = 10,
               std::optional<double> width = std::nullopt) {
    return TextItem{std::move(text), x, y, size, width};
}

// Items laid out left to right from x, each glyph advancing by `step`.
std::vector<TextItem> word(std::string_view text, double x, double y, double step, double size = 10,
                           std::optional<double> width = std::nullopt) {
    std::vector<TextItem> out;
    // Each byte becomes its own glyph, so only ASCII text is passed here.
    for (char c : text) {
        out.push_back(glyph(std::string(1, c), x, y, size, width));
        x += step;
    }
    return out;
}

// Parts are flattened in order. Order matters because show order breaks ties between equal
// positions.
std::vector<TextItem> concat(std::vector<std::vector<TextItem>> parts) {
    std::vector<TextItem> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Lines rendered as "y: [cell@x] [cell@x]" rows for compact comparison.
std::vector<std::string> render(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& line : lines) {
        // to_string prints six decimals, as in "700.000000". Stripping trailing zeros leaves
        // "700.", which is why expectations keep the dot. A NaN prints as "nan" and has nothing
        // stripped.
        std::string s = std::to_string(line.y);
        s.erase(s.find_last_not_of('0') + 1);
        s += ":";
        for (const auto& cell : line.cells) {
            std::string x = std::to_string(cell.x);
            x.erase(x.find_last_not_of('0') + 1);
            s += " [" + cell.text + "@" + x + "]";
        }
        out.push_back(s);
    }
    return out;
}

// The name labels a failing case. The expected rows are in render's format.
struct Case {
    const char* name;
    std::vector<TextItem> items;
    std::vector<std::string> expected;
};

TEST(Lines, Cases) {
    // Gaps are worked from size 10 with no width. A glyph at 100 is taken to end at 105, and a
    // quarter of the size is 2.5. So "b" at 108 is 3 away and splits, while at 107 it is 2 away
    // and joins. With "b" at size 20 the limit is 5, so a gap of 3 joins. A width of 8 ends "M" at
    // 108, so "o" at 109 joins. A width of 2 ends "i" at 102, so "j" at 105 splits. Y values round
    // to one decimal: 700.04 and 699.96 both give 700.
    const std::vector<Case> cases = {
        {"no items", {}, {}},
        {"rounded y joins", {glyph("a", 100, 700.04), glyph("b", 104, 699.96)}, {"700.: [ab@100.]"}},
        {"halves round away from zero",
         {glyph("a", 0, 700.05), glyph("b", 0, -0.05)},
         {"700.1: [a@0.]", "-0.1: [b@0.]"}},
        // 698.6 is within 1.5 of the line's y; 697.2 is not, though it is of 698.6.
        {"compared with the line's first item",
         {glyph("c", 120, 697.2), glyph("a", 100, 700), glyph("b", 110, 698.6)},
         {"700.: [a@100.] [b@110.]", "697.2: [c@120.]"}},
        {"line y is the topmost item's",
         {glyph("a", 100, 699), glyph("b", 104, 699), glyph("t", 108, 700.3)},
         {"700.3: [abt@100.]"}},
        {"equal x keeps show order", {glyph("x", 100, 700), glyph("y", 100, 700)}, {"700.: [xy@100.]"}},
        {"equal y keeps show order before x order",
         {glyph("b", 100, 700), glyph("a", 100, 700.01)},
         {"700.: [ab@100.]"}},
        {"gap above a quarter of the size splits", {glyph("a", 100, 700), glyph("b", 108, 700)},
         {"700.: [a@100.] [b@108.]"}},
        {"gap within a quarter of the size joins", {glyph("a", 100, 700), glyph("b", 107, 700)},
         {"700.: [ab@100.]"}},
        {"gap uses the size of the glyph after it",
         {glyph("a", 100, 700, 10), glyph("b", 108, 700, 20)},
         {"700.: [ab@100.]"}},
        // A glyph 8 wide at 100 ends at 108: the next one, at 109, is in the same word.
        {"width replaces the estimate", {glyph("M", 100, 700, 10, 8.0), glyph("o", 109, 700, 10, 5.0)},
         {"700.: [Mo@100.]"}},
        {"narrow width splits sooner", {glyph("i", 100, 700, 10, 2.0), glyph("j", 105, 700, 10, 2.0)},
         {"700.: [i@100.] [j@105.]"}},
        {"spaces are trimmed, kept inside",
         concat({word(" a b ", 100, 700, 4)}),
         {"700.: [a b@100.]"}},
        {"a run of spaces gives no cell and no line",
         {glyph(" ", 100, 700), glyph(" ", 200, 700), glyph("z", 100, 600)},
         {"600.: [z@100.]"}},
        {"no-break space and ideographic space are white space",
         {glyph("\u00A0", 100, 700), glyph("a", 104, 700), glyph("\u3000", 108, 700)},
         {"700.: [a@100.]"}},
        {"replacement characters stay", {glyph("\uFFFD", 100, 700), glyph("\uFFFD", 104, 700)},
         {"700.: [\uFFFD\uFFFD@100.]"}},
        {"empty texts still measure the gap",
         {glyph("a", 100, 700), glyph("", 104, 700), glyph("b", 108, 700)},
         {"700.: [ab@100.]"}},
        // Five one-letter cells of six: spaced out, merged again with the wider factor.
        {"letter-spaced heading",
         concat({word("SUMMARY", 100, 700, 12), word("x", 300, 700, 0)}),
         {"700.: [SUMMARY@100.] [x@300.]"}},
        {"four single letters are not letter-spaced",
         concat({word("ABCD", 100, 700, 12)}),
         {"700.: [A@100.] [B@112.] [C@124.] [D@136.]"}},
        {"five single letters of eleven cells are not letter-spaced",
         concat({word("ABCDE", 100, 700, 12), word("ab", 200, 700, 4), word("cd", 230, 700, 4),
                 word("ef", 260, 700, 4), word("gh", 290, 700, 4), word("ij", 320, 700, 4),
                 word("kl", 350, 700, 4)}),
         {"700.: [A@100.] [B@112.] [C@124.] [D@136.] [E@148.] [ab@200.] [cd@230.] [ef@260.] [gh@290.] "
          "[ij@320.] [kl@350.]"}},
        {"multi-byte single characters count as one",
         {glyph("\u00E9", 100, 700), glyph("\u00E9", 112, 700), glyph("\u20AC", 124, 700),
          glyph("\u20AC", 136, 700), glyph("\U0001F600", 148, 700)},
         {"700.: [\u00E9\u00E9\u20AC\u20AC\U0001F600@100.]"}},
        {"nan y never joins", {glyph("a", 100, kNaN), glyph("b", 104, kNaN), glyph("c", 100, 700)},
         {"700.: [c@100.]", "nan: [a@100.]", "nan: [b@104.]"}},
        {"nan x never splits and sorts last",
         {glyph("b", kNaN, 700), glyph("a", 100, 700), glyph("c", 200, 700)},
         {"700.: [a@100.] [cb@200.]"}},
    };
    for (const Case& c : cases) {
        // Page 3 is passed but render does not show it.
        EXPECT_EQ(render(quorvex::text::lines(c.items, 3)), c.expected) << c.name;
    }
}

TEST(Lines, CarriesPageAndUnroundedCellX) {
    // The page is carried into the line as given. The line's y is rounded from 700.04 to 700.0,
    // but the cell's x stays 100.123.
    auto lines = quorvex::text::lines(std::vector<TextItem>{glyph("a", 100.123, 700.04)}, 7);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].page, 7u);
    EXPECT_EQ(lines[0].y, 700.0);
    EXPECT_EQ(lines[0].cells[0].x, 100.123);
}

TEST(Lines, InfiniteAndHugeCoordinatesFinish) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double big = std::numeric_limits<double>::max();
    // Infinite and largest-magnitude coordinates, NaN sizes and widths, and a negative size and
    // width are mixed together. Only completion and the shape of the result are checked.
    std::vector<TextItem> items = {glyph("a", inf, inf), glyph("b", -inf, big), glyph("c", big, -big, inf),
                                   glyph("d", kNaN, kNaN, kNaN, kNaN), glyph("e", 0, inf, -5, -inf)};
    auto lines = quorvex::text::lines(items, 0);
    std::size_t cells = 0;
    for (const auto& l : lines) {
        EXPECT_FALSE(l.cells.empty());
        cells += l.cells.size();
    }
    // Each cell needs at least one item, so the cell count cannot exceed the item count.
    EXPECT_LE(cells, items.size());
}

}  // namespace

// ------------------------------------------------ real font widths

namespace {

// Helvetica's widths for codes 32 to 126.
constexpr const char* kHelveticaWidths =
    "[278 278 355 556 556 889 667 191 333 333 389 584 278 333 278 278 556 556 556 556 556 556 556 556 556 556 "
    "278 278 584 584 584 556 1015 667 667 722 722 667 611 778 722 278 500 667 556 833 722 778 667 778 722 667 "
    "611 722 667 944 667 667 611 278 278 278 469 556 333 556 556 500 556 556 278 556 556 222 222 500 222 833 "
    "556 556 556 556 333 500 278 556 500 722 500 500 500 334 260 334 584]";

// Keeps only the cell texts, one list per line, so the comparison ignores positions.
std::vector<std::vector<std::string>> cell_texts(const std::vector<Line>& lines) {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : lines) {
        out.emplace_back();
        for (const auto& c : line.cells) out.back().push_back(c.text);
    }
    return out;
}

}  // namespace

// Wide glyphs (M, m, W) must not end words early: the glyph's own width
// decides where it ends.
TEST(Lines, WideGlyphsKeepWordsWhole) {
    // Builds a one-page file. Object 1 is the catalog, 2 the page tree and 3 the page, which names
    // font F1 as object 5 and takes its content from stream 4.
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
    // Two text blocks at 9 points give a header row at y 700 and a data row at y 680. Each cell is
    // placed by a relative Td move from the one before.
    w.stream(4, "",
             "BT /F1 9 Tf 40 700 Td (Date) Tj 80 0 Td (Payment type and details) Tj 160 0 Td (Money in) Tj "
             "70 0 Td (Amount) Tj 70 0 Td (Withdrawals) Tj ET\n"
             "BT /F1 9 Tf 40 680 Td (4 Mar 2024) Tj 80 0 Td (Mammoth Warehouse Wendlebury) Tj ET");
    // A simple Helvetica font with an explicit width for every code from 32 to 126, so the
    // extracted items carry real widths.
    w.object(5, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
                            "/Widths ") + kHelveticaWidths + " >>");
    std::string pdf = w.finish("/Root 1 0 R");
    // The file is parsed with an empty password, and page object 3 is read with a fresh Reading.
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::as_bytes(pdf), "");
    quorvex::text::Reading reading;
    auto page = quorvex::text::extract_page(doc, 3, reading);

    const std::vector<std::vector<std::string>> expected = {
        {"Date", "Payment type and details", "Money in", "Amount", "Withdrawals"},
        {"4 Mar 2024", "Mammoth Warehouse Wendlebury"}};
    // With real widths, each phrase stays one cell, spaces inside it included.
    EXPECT_EQ(cell_texts(quorvex::text::lines(page.items, 0)), expected);

    // The half-size estimate alone would have cut these words apart.
    for (auto& item : page.items) item.width.reset();
    EXPECT_NE(cell_texts(quorvex::text::lines(page.items, 0)), expected);
}
