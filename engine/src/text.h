// Page text: the page list, the content stream interpreter (positioned
// glyphs) and the grouping of glyphs into lines of cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "font.h"
#include "pdf.h"

namespace quorvex::text {

struct TextItem {
    std::string text;  // U+FFFD when the font maps nothing to the code
    double x = 0;      // glyph origin, default user space (y grows upwards)
    double y = 0;
    double size = 0;   // font size scaled by the text and page transforms
    // The glyph's width in user space (advance without character or word
    // spacing); absent when the font gives no usable width.
    std::optional<double> width;
};

struct PageText {
    std::vector<TextItem> items;
    std::vector<std::string> notes;
};

struct Cell {
    std::string text;  // trimmed, never empty
    double x = 0;      // x of the first glyph
};

struct Line {
    std::vector<Cell> cells;  // left to right, never empty
    std::size_t page = 0;
    double y = 0;             // rounded to 0.1
};

// Per-document limits on the work of page extraction, shared by all pages of
// one analysis; a page cut short by them gets a note.
struct Budget {
    std::uint64_t content_bytes = 256ull << 20;
    std::uint64_t items = 20'000'000;
};

// Page object numbers in page order.
std::vector<std::uint32_t> pages(const pdf::Doc& doc);

namespace detail {
// Appends the pages under `node` depth first; nodes at depth 65 or more are
// not entered, and each node is entered once.
void walk_page_tree(const pdf::Doc& doc, std::uint32_t node, std::vector<std::uint32_t>& out,
                    std::set<std::uint32_t>& visited, unsigned depth);
// Every object whose /Type is /Page, by ascending object number.
std::vector<std::uint32_t> all_page_objects(const pdf::Doc& doc);
}  // namespace detail

PageText extract_page(const pdf::Doc& doc, std::uint32_t page, font::FontCache& fonts, Budget& budget);
inline PageText extract_page(const pdf::Doc& doc, std::uint32_t page, font::FontCache& fonts) {
    Budget budget;
    return extract_page(doc, page, fonts, budget);
}

std::vector<Line> lines(std::span<const TextItem> items, std::size_t page);

namespace detail {

// The cells of one line's items, given in x order: a new cell starts where
// the gap before a glyph exceeds gap_factor times that glyph's size.
std::vector<Cell> merge_cells(std::span<const TextItem* const> items, double gap_factor);

}  // namespace detail

}  // namespace quorvex::text
