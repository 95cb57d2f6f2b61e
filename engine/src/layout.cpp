// The transaction table is found by its header line: the line whose cells
// name a date column, a money column and at least three kinds in all. Header
// words are matched exactly against a fixed vocabulary after lower-casing and
// dropping currency markers; nothing is matched by prefix or guess, so a
// description that merely contains "balance" never passes for a header.
#include <array>
#include <charconv>
#include <utility>

#include "layout.h"
#include "unicode.h"
#include "util.h"

namespace quorvex::layout {
namespace {

// Keywords are compared by whole-word equality against normalised, trimmed header text, so entries
// such as "paid in" only match text whose words are separated by exactly one space.
constexpr std::array<std::pair<std::string_view, ColumnKind>, 33> kKeywords = {{
    {"transaction date", ColumnKind::Date},
    {"date", ColumnKind::Date},
    {"transaction type", ColumnKind::Kind},
    {"payment type", ColumnKind::Kind},
    {"type", ColumnKind::Kind},
    {"transaction details", ColumnKind::Details},
    {"details", ColumnKind::Details},
    {"description", ColumnKind::Details},
    {"narrative", ColumnKind::Details},
    {"particulars", ColumnKind::Details},
    {"transaction", ColumnKind::Details},
    {"payee", ColumnKind::Details},
    {"reference", ColumnKind::Details},
    {"paid in", ColumnKind::In},
    {"money in", ColumnKind::In},
    {"credit", ColumnKind::In},
    {"credits", ColumnKind::In},
    {"deposit", ColumnKind::In},
    {"deposits", ColumnKind::In},
    {"in", ColumnKind::In},
    {"received", ColumnKind::In},
    {"paid out", ColumnKind::Out},
    {"money out", ColumnKind::Out},
    {"debit", ColumnKind::Out},
    {"debits", ColumnKind::Out},
    {"withdrawal", ColumnKind::Out},
    {"withdrawals", ColumnKind::Out},
    {"payments", ColumnKind::Out},
    {"out", ColumnKind::Out},
    {"spent", ColumnKind::Out},
    {"amount", ColumnKind::Amount},
    {"running balance", ColumnKind::Balance},
    {"balance", ColumnKind::Balance},
}};

// Removed in this order, each from the result of the one before.
constexpr std::array<std::string_view, 9> kCurrencyMarkers = {
    "(\u00A3)", "(gbp)", "(\u20AC)", "($)", "\u00A3", "\u20AC", "$", "(eur)", "(usd)"};

// These four kinds carry an amount, and `is_header` needs at least one of them.
bool is_money(ColumnKind k) {
    return k == ColumnKind::In || k == ColumnKind::Out || k == ColumnKind::Amount || k == ColumnKind::Balance;
}

// The char32_t overload takes code points from `unicode::next`; the char overload takes single
// ASCII bytes.
bool is_letter_or_number(char32_t cp) { return unicode::is_alphabetic(cp) || unicode::is_numeric(cp); }
bool is_letter_or_number(char c) { return unicode::ascii::is_alphabetic(c) || unicode::ascii::is_numeric(c); }

// The text without non-letters, non-numbers at either end.
std::string_view trim_to_word_full(std::string_view text) {
    // `begin` starts at `text.size()` to mean "no letter yet". `end` moves past each letter or
    // number found, so "--Date:" gives begin 2 and end 6, which is "Date".
    std::size_t begin = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        // `next` moves `i` past one code point, so `at` keeps the position where that code point
        // starts.
        if (is_letter_or_number(unicode::next(text, i))) {
            if (begin == text.size()) begin = at;
            end = i;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string_view trim_to_word(std::string_view text) {
    // Text with any non-ASCII byte is trimmed by code point; otherwise bytes are trimmed inward
    // from both ends.
    if (!unicode::is_ascii(text)) return trim_to_word_full(text);
    std::size_t begin = 0, end = text.size();
    while (begin < end && !is_letter_or_number(text[begin])) ++begin;
    while (end > begin && !is_letter_or_number(text[end - 1])) --end;
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

// The first bytes of the markers: text holding none of them has no marker
// to remove, which is most text.
constexpr auto kMarkerStarts = [] {
    std::array<bool, 256> table{};
    // Only the first byte of each marker is marked. "(" covers every parenthesised form.
    for (std::string_view marker : kCurrencyMarkers) table[static_cast<unsigned char>(marker.front())] = true;
    return table;
}();

bool may_hold_marker(std::string_view text) {
    for (char c : text)
        if (kMarkerStarts[static_cast<unsigned char>(c)]) return true;
    return false;
}

void remove_currency_markers(std::string& lower) {
    // If no marker's first byte occurs in the text, the erase passes are skipped.
    if (!may_hold_marker(lower)) return;
    // Order matters here: "(£)" is erased before "£". If the bare sign went first, "balance (£)"
    // would be left as "balance ()".
    for (std::string_view marker : kCurrencyMarkers)
        util::erase_all(lower, marker);
}

// No keyword holds a digit, and normalising keeps every digit (a number)
// inside the word, so a text with an ASCII digit names no column.
bool has_ascii_digit(std::string_view text) {
    for (char c : text)
        if (unicode::ascii::is_numeric(c)) return true;
    return false;
}

// The caller must keep `from + count` within `cells.size()`. `line_columns` does this by capping
// its group width at the cells remaining.
bool any_has_ascii_digit(const std::vector<text::Cell>& cells, std::size_t from, std::size_t count) {
    for (std::size_t k = from; k < from + count; ++k)
        if (has_ascii_digit(cells[k].text)) return true;
    return false;
}

std::optional<ColumnKind> keyword_kind(std::string_view word) {
    // Empty text, such as a cell trimmed to nothing, never names a column.
    if (word.empty()) return std::nullopt;
    for (const auto& [keyword, kind] : kKeywords)
        if (word == keyword) return kind;
    return std::nullopt;
}

std::string join_cells(const std::vector<text::Cell>& cells, std::size_t from, std::size_t count) {
    // `count` must be at least 1, because `cells[from]` is read unconditionally. The single-space
    // separator matches the spacing of multi-word keywords.
    std::string out = cells[from].text;
    for (std::size_t k = from + 1; k < from + count; ++k) {
        out += ' ';
        out += cells[k].text;
    }
    return out;
}

}  // namespace

std::string_view name(ColumnKind kind) {
    static constexpr std::string_view names[] = {"Date", "Kind", "Details", "In", "Out", "Amount", "Balance"};
    // The array is indexed by the enumerator's underlying value, so the names are taken to be in
    // the same order as the enumerators.
    return names[static_cast<int>(kind)];
}
std::string_view name(RowOrder order) {
    static constexpr std::string_view names[] = {"NewestFirst", "OldestFirst", "Unknown"};
    return names[static_cast<int>(order)];
}

namespace detail {

std::string normalise_header(std::string_view text) {
    if (!unicode::is_ascii(text)) return normalise_header_full(text);
    std::string lower = unicode::to_lower(text);
    remove_currency_markers(lower);
    std::string out;
    out.reserve(lower.size());
    // `gap` is set only once output exists, so leading white space is dropped. A space is written
    // only before the next kept character, so a trailing run is dropped too: "  Paid   In "
    // becomes "paid in".
    bool gap = false;
    for (char c : lower) {
        if (unicode::ascii::is_white_space(c)) {
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

std::string normalise_header_full(std::string_view text) {
    std::string lower = unicode::detail::to_lower_full(text);
    remove_currency_markers(lower);
    std::string out;
    out.reserve(lower.size());
    bool gap = false;
    // This is the same collapse as the ASCII path, but each non-space code point is copied as its
    // whole byte range from `at` to `i`.
    for (std::size_t i = 0; i < lower.size();) {
        std::size_t at = i;
        if (unicode::is_white_space(unicode::next(lower, i))) {
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out.append(lower, at, i - at);
    }
    return out;
}

std::optional<ColumnKind> kind_of_full(std::string_view text) {
    // This runs normalise, trim and lookup through the code-point paths only, with no leading
    // digit check, whatever the text holds.
    return keyword_kind(trim_to_word_full(normalise_header_full(text)));
}

// The columns a line names, by a greedy scan that prefers the longest group
// of up to three cells; the first column of each kind wins.
std::vector<Column> line_columns(const text::Line& line) {
    std::vector<Column> columns;
    const auto& cells = line.cells;
    std::size_t pos = 0;
    while (pos < cells.size()) {
        // Widest group first. For cells "Paid", "In", "Balance", the joined text "paid in balance"
        // fails, "paid in" gives In, and "Balance" then gives Balance.
        std::size_t w = std::min<std::size_t>(3, cells.size() - pos);
        // There is no loop condition. Each pass either matches and consumes `w` cells, or gives up
        // at width 1, so `w` never reaches 0.
        for (;; --w) {
            std::string joined;
            std::optional<ColumnKind> kind;
            if (!any_has_ascii_digit(cells, pos, w)) {
                joined = join_cells(cells, pos, w);
                kind = kind_of(joined);
            }
            if (kind) {
                bool seen = false;
                for (const Column& c : columns) seen = seen || c.kind == *kind;
                if (!seen) columns.push_back(Column{std::move(joined), cells[pos].x, *kind});
                // The matched cells are consumed even when their kind was already seen, so a
                // repeated keyword is skipped rather than re-read in smaller groups.
                pos += w;
                break;
            }
            if (w == 1) {
                ++pos;
                break;
            }
        }
    }
    return columns;
}

bool is_header(std::span<const Column> columns) {
    bool has_date = false, has_money = false;
    for (const Column& c : columns) {
        has_date = has_date || c.kind == ColumnKind::Date;
        has_money = has_money || is_money(c.kind);
    }
    // `line_columns` keeps one column per kind, so a size above 2 means at least three distinct
    // kinds.
    return has_date && has_money && columns.size() > 2;
}

std::optional<Layout> infer(std::span<const text::Line> lines, std::span<const std::vector<Column>> named) {
    const std::vector<Column>* best = nullptr;
    double best_y = 0;
    // Pairs are read only up to the shorter of the two spans.
    for (std::size_t i = 0; i < lines.size() && i < named.size(); ++i) {
        if (!is_header(named[i])) continue;
        // The strict `>` keeps the earliest line among header lines with equal column counts.
        if (!best || named[i].size() > best->size()) {
            best = &named[i];
            best_y = lines[i].y;
        }
    }
    if (!best) return std::nullopt;
    return Layout{*best, best_y, RowOrder::Unknown};
}

std::vector<std::string> describe_columns(const std::vector<Column>& columns) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (const Column& c : columns) {
        char buf[400];
        // Fixed format with precision 0 rounds to a whole number, so 72.4 prints as "72". If the
        // conversion fails, "?" is written instead.
        auto res = std::to_chars(buf, buf + sizeof buf, c.x, std::chars_format::fixed, 0);
        std::string_view x = res.ec == std::errc{} ? std::string_view(buf, res.ptr - buf) : std::string_view("?");
        std::string text(name(c.kind));
        text += '@';
        text += x;
        text += "=\"";
        text += c.name;
        text += '"';
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace detail

std::optional<ColumnKind> kind_of(std::string_view text) {
    // Digits are rejected before normalising, because no keyword contains one.
    if (has_ascii_digit(text)) return std::nullopt;
    return keyword_kind(trim_to_word(detail::normalise_header(text)));
}

std::optional<Layout> infer(std::span<const text::Line> lines) {
    std::optional<Layout> best;
    for (const text::Line& line : lines) {
        std::vector<Column> columns = detail::line_columns(line);
        if (!detail::is_header(columns)) continue;
        // As in `detail::infer`, the header with the most columns wins, and ties go to the
        // earliest line. Row order is left Unknown here.
        if (!best || columns.size() > best->columns.size())
            best = Layout{std::move(columns), line.y, RowOrder::Unknown};
    }
    return best;
}

std::string Layout::describe() const {
    std::string joined;
    for (const std::string& column : detail::describe_columns(columns)) {
        if (!joined.empty()) joined += " | ";
        joined += column;
    }
    // Gives, for example, `columns: Date@72="Date" | Balance@500="Balance" · order: Unknown`.
    return "columns: " + joined + " \u00B7 order: " + std::string(name(order));
}

}  // namespace quorvex::layout
