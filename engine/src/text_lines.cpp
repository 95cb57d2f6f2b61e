// Grouping of a page's glyphs into lines (by rounded y) and cells (by the
// horizontal gap between glyphs).
//
// Only positions, sizes and widths take part; the drawing order breaks ties.
// A glyph ends at its x plus its width when the font gave one, else at an
// estimate of half its size. Coordinates that are not numbers (a content
// stream may give nan or inf, or overflow its matrices) are ordered after
// every number, so sorting and grouping finish on any input.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "text.h"
#include "unicode.h"

namespace quorvex::text {
namespace {

constexpr double kLineTolerance = 1.5;
constexpr double kGlyphEndEstimate = 0.5;
constexpr double kGapFactor = 0.25;
constexpr double kLetterSpacedGapFactor = 1.1;
constexpr std::size_t kLetterSpacedMinCells = 5;  // "more than 4"

// Work units: a line, a glyph placed in its cell (its text appended), a
// cell made, and one comparison of the sorts.
constexpr std::uint64_t kLineUnits = 16;
constexpr std::uint64_t kGlyphUnits = 8;
constexpr std::uint64_t kCellUnits = 16;
constexpr std::uint64_t kSortUnits = 2;

double round_tenth(double y) { return std::round(y * 10) / 10; }

// Orders numbers by `before` and puts NaN after every number.
template <class Before>
bool nan_last(double a, double b, Before before) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return before(a, b);
}

double glyph_end(const TextItem& item) {
    if (item.width) return item.x + *item.width;
    return item.x + item.size * kGlyphEndEstimate;
}

bool one_scalar(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    unicode::next(text, i);
    return i == text.size();
}

void close_cell(std::vector<Cell>& cells, std::string& text, double x) {
    std::string_view trimmed = unicode::trim(text);
    if (!trimmed.empty()) cells.push_back(Cell{std::string(trimmed), x});
    text.clear();
}

// Stable-sorts by `before`, skipping the sort when the items are in order
// already (as content streams mostly draw them), which gives the same result.
// The look at the order, and a sort (about n log n comparisons), are each
// paid for before they are done.
template <class Before>
void sort_if_needed(std::span<const TextItem*> items, Before before) {
    limits::charge(kSortUnits * items.size());
    if (std::is_sorted(items.begin(), items.end(), before)) return;
    limits::charge(kSortUnits * items.size() * std::bit_width(items.size()));
    std::stable_sort(items.begin(), items.end(), before);
}

}  // namespace

namespace detail {

std::vector<Cell> merge_cells(std::span<const TextItem* const> items, double gap_factor) {
    std::vector<Cell> cells;
    if (items.empty()) return cells;
    std::string text = items.front()->text;
    double cell_x = items.front()->x;
    double prev_end = glyph_end(*items.front());
    for (std::size_t i = 1; i < items.size(); ++i) {
        const TextItem& item = *items[i];
        double gap = item.x - prev_end;
        if (gap > item.size * gap_factor) {  // false when either side is NaN
            close_cell(cells, text, cell_x);
            cell_x = item.x;
        }
        text += item.text;
        prev_end = glyph_end(item);
    }
    close_cell(cells, text, cell_x);
    return cells;
}

}  // namespace detail

std::vector<Line> lines(std::span<const TextItem> items, std::size_t page) {
    std::vector<const TextItem*> order;
    order.reserve(items.size());
    for (const TextItem& item : items) order.push_back(&item);
    sort_if_needed(order, [](const TextItem* a, const TextItem* b) {
        return nan_last(a->y, b->y, [](double p, double q) { return p > q; });
    });

    // Sorted by y, each line's glyphs are one run of `order`: those within
    // the tolerance of the run's first glyph (by rounded y).
    std::vector<Line> result;
    for (std::size_t begin = 0; begin < order.size();) {
        double y = round_tenth(order[begin]->y);
        std::size_t end = begin + 1;
        while (end < order.size() && std::fabs(y - round_tenth(order[end]->y)) < kLineTolerance) ++end;
        std::span<const TextItem*> group(order.data() + begin, end - begin);
        begin = end;
        // Each line's glyphs have their texts joined into cells (twice over
        // for a letter-spaced one), paid for before, by their bytes too.
        std::uint64_t joined = 0;
        for (const TextItem* item : group) joined += item->text.size();
        limits::charge(kLineUnits + kGlyphUnits * group.size() + 2 * joined);

        sort_if_needed(group, [](const TextItem* a, const TextItem* b) {
            return nan_last(a->x, b->x, [](double p, double q) { return p < q; });
        });
        std::vector<Cell> cells = detail::merge_cells(group, kGapFactor);
        std::size_t single = std::count_if(cells.begin(), cells.end(),
                                           [](const Cell& c) { return one_scalar(c.text); });
        if (single >= kLetterSpacedMinCells && 2 * single >= cells.size()) {
            cells = detail::merge_cells(group, kLetterSpacedGapFactor);
        }
        // Each cell made is charged to the reading's allowance.
        limits::charge(kCellUnits * cells.size());
        if (cells.empty()) continue;
        result.push_back(Line{std::move(cells), page, y});
    }
    return result;
}

}  // namespace quorvex::text
