// Page text: the page list, the content stream interpreter (positioned
// glyphs) and the grouping of glyphs into lines of cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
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

// What is left of one document's allowance for page extraction: content
// bytes interpreted and glyph items. One Budget serves all pages of an
// analysis (pages may share one huge content stream); extraction draws it
// down, and a page cut short by it gets a note. The largest real statements
// run to about a hundred pages of a few thousand glyphs (some tens of
// kilobytes of content) each: the allowances are ten times that and more.
struct Budget {
    std::uint64_t content_bytes = std::uint64_t{64} << 20;
    std::uint64_t items = std::uint64_t{1} << 22;
};

// Glyph items one page may hold.
inline constexpr std::size_t kPageItems = std::size_t{1} << 18;
// Graphics states one page may have saved (q) and not yet restored.
inline constexpr std::size_t kSavedStates = std::size_t{1} << 12;

// Font resource name -> font object number.
using FontNames = std::unordered_map<std::string, std::uint32_t>;

// One document's reading of its pages: the fonts and decoded streams, the
// allowances, and what pages share, each read once: font resource
// dictionaries and /Contents arrays (by where their bytes lie in the
// document), and the resources a page tree node passes down.
struct Reading {
    font::FontCache fonts;
    Budget budget;
    std::map<std::pair<const std::uint8_t*, std::size_t>, std::shared_ptr<const FontNames>> font_names;
    std::map<std::pair<const std::uint8_t*, std::size_t>, std::vector<std::uint32_t>> content_arrays;
    std::unordered_map<std::uint32_t, std::optional<ByteView>> inherited_resources;  // by tree node
    // Readings done, for tests that count work.
    std::uint64_t font_dicts_read = 0, content_arrays_read = 0;
};

// Six-number matrix [a b c d e f]; points are row vectors multiplied on the left.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    friend bool operator==(const Matrix&, const Matrix&) = default;
};
// The full product l x r (zero entries take part, so NaN and inf propagate).
Matrix multiply(const Matrix& l, const Matrix& r);

// The content interpreter's state; fresh for every page.
struct TextState {
    Matrix ctm, tm, tlm;
    double tfs = 0, tc = 0, tw = 0, th = 1, tl = 0, trise = 0;
    std::optional<std::uint32_t> font;
    std::vector<Matrix> saved_ctms;
    std::size_t unsaved = 0;  // saves past kSavedStates, each undone by one restore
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

PageText extract_page(const pdf::Doc& doc, std::uint32_t page, Reading& reading);
// The same into `out`, replacing what it held; its item list keeps its
// storage from page to page, so a document's pages share one list instead of
// each allocating (and the system zeroing) its own.
void extract_page(const pdf::Doc& doc, std::uint32_t page, Reading& reading, PageText& out);

std::vector<Line> lines(std::span<const TextItem> items, std::size_t page);

namespace detail {

// Font resource name -> font object number, for fonts given as references.
FontNames page_fonts(ByteView font_dict);

std::vector<std::uint32_t> split_two_byte_codes(ByteView bytes);

// Shows one string with the current state, appending an item per code and
// advancing state.tm. Returns false when the item allowance ran out.
bool show_string(const pdf::Doc& doc, PageText& page, ByteView bytes, TextState& state, Reading& reading);

// The cells of one line's items, given in x order: a new cell starts where
// the gap before a glyph exceeds gap_factor times that glyph's size.
std::vector<Cell> merge_cells(std::span<const TextItem* const> items, double gap_factor);

}  // namespace detail

}  // namespace quorvex::text
