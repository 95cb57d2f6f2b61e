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
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doc_cache.h"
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

// Glyph items one page may hold.
inline constexpr std::size_t kPageItems = std::size_t{1} << 18;
// Graphics states one page may have saved (q) and not yet restored.
inline constexpr std::size_t kSavedStates = std::size_t{1} << 12;

// Font resource name -> font object number.
using FontNames = std::unordered_map<std::string, std::uint32_t>;

// Distinct notes one document keeps, and their bytes; past either, notes are
// counted (repeats too), not kept. A real statement has a few, a damaged one a note or two
// per page.
inline constexpr std::size_t kNoteCap = 10000;
inline constexpr std::size_t kNoteBytes = std::size_t{1} << 20;

// The note that the reading of `where` (a page, the rows...) was cut short
// by the document's allowance or a cap; the analysis makes one for a
// document, where the reading was first cut.
std::string cut_short_note(std::string_view where);

// One document's notes: each said once, and at most kNoteCap of them.
class Notes {
public:
    // Adds `note` to `to` unless it was said before or a cap is reached (then
    // it is counted); charged to the allowance.
    void add(std::vector<std::string>& to, std::string_view note, limits::Allowance& allowance);
    // Notes left out past the caps.
    std::uint64_t left_out() const { return left_out_; }

private:
    // Looked up by view, so that a note already said (or one past the caps)
    // is never copied.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> said_;
    std::size_t bytes_ = 0;
    std::uint64_t left_out_ = 0;
};

// The content streams a /Contents value names, resolved once however many
// pages name it.
struct ContentList {
    std::vector<std::uint32_t> streams;  // the streams that may be read, in order
    bool array = false;                  // an array (each stream followed by a line feed)
    bool resolved = false;               // streams that cannot be read have been dropped
};

// One document's reading of its pages: the fonts and decoded streams, and
// what pages share, each read once: resource dictionaries and their fonts,
// /Contents values (by where their bytes lie in the document), and the
// resources a page tree node passes down. All of it draws on the document's
// allowance.
struct Reading {
    font::FontCache fonts;
    Notes notes;
    // By the /Font dictionary, and by the resource dictionary that names it.
    std::map<std::pair<const std::uint8_t*, std::size_t>, std::shared_ptr<const FontNames>> font_names,
        resource_fonts;
    std::map<std::pair<const std::uint8_t*, std::size_t>, std::shared_ptr<ContentList>> contents;
    std::unordered_map<std::uint32_t, std::optional<ByteView>> inherited_resources;  // by tree node
    // Memory the last page's glyph items hold, given back when the next page starts.
    std::uint64_t items_kept = 0;
    // Readings done, for tests that count work.
    std::uint64_t font_dicts_read = 0, content_lists_read = 0;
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
// The working state of one walk of the page tree.
struct TreeWalk {
    std::vector<std::uint32_t> pages;
    std::set<std::uint32_t> visited;
    // The least depth each /Kids array (by where its bytes lie) was walked at:
    // walking it again no shallower finds nothing new.
    std::map<std::pair<const std::uint8_t*, std::size_t>, unsigned> arrays;
};
// Appends the pages under `node` depth first; nodes at depth 65 or more are
// not entered, and each node is entered once.
void walk_page_tree(const pdf::Doc& doc, std::uint32_t node, TreeWalk& walk, unsigned depth);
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

// The two-byte code at `i` of a string shown in a two-byte font; an odd last
// byte is the high byte of a code whose low byte is zero.
inline std::uint32_t two_byte_code(ByteView bytes, std::size_t i) {
    return std::uint32_t{bytes[i]} * 256 + (i + 1 < bytes.size() ? bytes[i + 1] : 0);
}
// Every two-byte code of a string, as two_byte_code reads them.
std::vector<std::uint32_t> split_two_byte_codes(ByteView bytes);

// Shows one string with the current state, appending an item per code and
// advancing state.tm. Returns false when the allowance or the page's item cap
// ran out.
bool show_string(const pdf::Doc& doc, PageText& page, ByteView bytes, TextState& state, Reading& reading);

// The cells of one line's items, given in x order: a new cell starts where
// the gap before a glyph exceeds gap_factor times that glyph's size.
std::vector<Cell> merge_cells(std::span<const TextItem* const> items, double gap_factor);

}  // namespace detail

}  // namespace quorvex::text
