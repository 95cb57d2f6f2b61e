// The statement's own summary figures: opening and closing balances and the
// printed totals, found by their labels anywhere in the document.
//
// Every cell is tested as a label by the start of its normalised text; its
// figure is the next amount on its line or one printed just below it. The
// search below looks only at the lines of the same page within reach in y
// (found by binary search over the page's lines by height), and every line
// and every byte of a cell it looks at is charged to the reading's allowance,
// so a page of hostile lines cannot make it quadratic.
#include <algorithm>
#include <cmath>

#include "rows_detail.h"
#include "unicode.h"

namespace quorvex::rows::detail {

namespace {

// No phrase is shorter than eight bytes ('total in', 'money in'), so shorter normalised texts are
// refused without scanning the table.
constexpr std::size_t kShortestLabel = 8;
// A figure below a label may lie up to 40 under the label's line and up to 40 either side of the
// label's x.
constexpr double kDepthBelow = 40;
constexpr double kWidthBelow = 40;

struct Phrase {
    std::string_view text;
    LabelCategory category;
};

// A normalised text takes the first phrase it begins with, so words after it are allowed: 'balance
// on 1 march' is BalanceOn, and 'total insurance ltd' begins with 'total in'.
constexpr Phrase kPhrases[] = {
    {"total paid in", LabelCategory::In},
    {"total money in", LabelCategory::In},
    {"total credits", LabelCategory::In},
    {"total in", LabelCategory::In},
    {"money in", LabelCategory::In},
    {"payments in", LabelCategory::In},
    {"total deposits", LabelCategory::In},
    {"total paid out", LabelCategory::Out},
    {"total money out", LabelCategory::Out},
    {"total debits", LabelCategory::Out},
    {"total out", LabelCategory::Out},
    {"money out", LabelCategory::Out},
    {"payments out", LabelCategory::Out},
    {"total withdrawals", LabelCategory::Out},
    {"opening balance", LabelCategory::Opening},
    {"balance brought forward", LabelCategory::Opening},
    {"start balance", LabelCategory::Opening},
    {"starting balance", LabelCategory::Opening},
    {"previous balance", LabelCategory::Opening},
    {"closing balance", LabelCategory::Closing},
    {"balance carried forward", LabelCategory::Closing},
    {"end balance", LabelCategory::Closing},
    {"ending balance", LabelCategory::Closing},
    {"new balance", LabelCategory::Closing},
    {"final balance", LabelCategory::Closing},
    {"balance on", LabelCategory::BalanceOn},
    {"balance at", LabelCategory::BalanceOn},
    {"balance as at", LabelCategory::BalanceOn},
};

// Every non-overlapping occurrence, left to right, in one pass.
std::string without(std::string_view text, std::string_view what) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // The search resumes after each match, so without('aaa', 'aa') is 'a'.
    for (std::size_t p; (p = text.find(what, at)) != std::string_view::npos; at = p + what.size())
        out.append(text.substr(at, p - at));
    out.append(text.substr(at));
    return out;
}

// Each figure keeps the first value found; later labels of the same category change nothing.
void assign(Figures& figures, LabelCategory category, double value) {
    auto set = [&](std::optional<double>& figure) {
        if (!figure) figure = value;
    };
    switch (category) {
        case LabelCategory::In: set(figures.total_in); break;
        case LabelCategory::Out: set(figures.total_out); break;
        case LabelCategory::Opening: set(figures.opening); break;
        case LabelCategory::Closing: set(figures.closing); break;
        // Fills opening first, then closing: two such labels give both balances and a third is
        // dropped; an earlier opening label sends the first one to closing.
        case LabelCategory::BalanceOn:
            if (!figures.opening)
                figures.opening = value;
            else if (!figures.closing)
                figures.closing = value;
            break;
    }
}

bool is_letter_or_number(char32_t cp) { return unicode::is_alphabetic(cp) || unicode::is_numeric(cp); }
bool is_letter_or_number(char c) { return unicode::ascii::is_alphabetic(c) || unicode::ascii::is_numeric(c); }

}  // namespace

// Only non-letter, non-number characters at the ends go: '(Total):' gives 'total', 'Sub-total'
// stays 'sub-total'. Text still non-ASCII after lowering is redone from the original on the
// code-point path.
std::string bare_word(std::string_view text) {
    std::string lower = unicode::to_lower(unicode::trim(text));
    if (!unicode::is_ascii(lower)) return bare_word_full(text);
    std::size_t begin = 0, end = lower.size();
    while (begin < end && !is_letter_or_number(lower[begin])) ++begin;
    while (end > begin && !is_letter_or_number(lower[end - 1])) --end;
    return lower.substr(begin, end - begin);
}

std::string bare_word_full(std::string_view text) {
    std::string lower = unicode::detail::to_lower_full(unicode::detail::trim_full(text));
    std::string_view s = lower;
    std::size_t begin = 0, end = 0;
    bool seen = false;
    // begin is the first byte of the first letter or number, end just past the last; none found
    // gives an empty text.
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        if (is_letter_or_number(unicode::next(s, i))) {
            if (!seen) begin = at;
            seen = true;
            end = i;
        }
    }
    return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

std::string normalise_label(std::string_view text) {
    if (!unicode::is_ascii(text)) return normalise_label_full(text);
    // No pound sign in ASCII text: only lower-case and collapse.
    std::string out;
    out.reserve(text.size());
    // A white-space run becomes one space, and only before a following character, so leading and
    // trailing runs vanish: '  Closing   Balance ' gives 'closing balance'.
    bool gap = false;
    for (char c : text) {
        if (unicode::ascii::is_white_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += unicode::ascii::to_lower(c);
    }
    return out;
}

std::string normalise_label_full(std::string_view text) {
    // '(£)' goes before '£', or '£' would leave '()' behind: 'Balance (£)' becomes 'balance ',
    // then collapses to 'balance'.
    std::string s = without(without(unicode::detail::to_lower_full(text), "(£)"), "£");
    std::string out;
    out.reserve(s.size());
    bool gap = false;
    std::string_view v = s;
    for (std::size_t i = 0; i < v.size();) {
        std::size_t at = i;
        if (unicode::is_white_space(unicode::next(v, i))) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out.append(v.substr(at, i - at));
    }
    return out;
}

std::optional<Label> label_of(std::string_view text) {
    std::string norm = normalise_label(text);
    if (norm.size() < kShortestLabel) return std::nullopt;
    for (const auto& p : kPhrases)
        if (norm.starts_with(p.text)) return Label{p.category, p.text};
    return std::nullopt;
}

std::optional<double> value_below_label(const text::Cell& label, const text::Cell& candidate) {
    // Written as a negated test so a NaN x on either cell refuses the candidate.
    if (!(std::fabs(candidate.x - label.x) <= kWidthBelow)) return std::nullopt;
    std::string_view text = unicode::trim(candidate.text);
    // A currency code in front of the figure ('GBP 1,234.56').
    if (text.find(' ') == 3 &&
        std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= 'A' && c <= 'Z'; }))
        text.remove_prefix(4);
    return money(text);
}

SummaryReader::SummaryReader(std::span<const text::Line> lines) : lines_(lines) {
    // Lines with NaN y are left out; the stable sort orders by page, then highest y first, keeping
    // line order among equal heights.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!std::isnan(lines[i].y)) by_height_.push_back({lines[i].page, lines[i].y, i});
    std::stable_sort(by_height_.begin(), by_height_.end(), [](const Placed& a, const Placed& b) {
        return a.page != b.page ? a.page < b.page : a.y > b.y;
    });
}

std::optional<double> SummaryReader::below(std::size_t index, const text::Cell& label) {
    const text::Line& line = lines_[index];
    double top = line.y;
    // An infinite y is still in the height list, so it is refused here, as is NaN.
    if (!std::isfinite(top)) return std::nullopt;
    // Comparing by page alone is valid because by_height_ is sorted by page first.
    auto [page_begin, page_end] = std::equal_range(
        by_height_.begin(), by_height_.end(), Placed{line.page, 0, 0},
        [](const Placed& a, const Placed& b) { return a.page < b.page; });
    // Highest first within the page: the window is the lines below the
    // label's line by more than 0 and at most the depth.
    auto first = std::partition_point(page_begin, page_end, [&](const Placed& e) { return e.y >= top; });
    // With top 500 the window holds y in [460, 500); lines at the label's own height, its own line
    // included, are skipped.
    auto last = std::partition_point(first, page_end, [&](const Placed& e) { return top - e.y <= kDepthBelow; });
    std::vector<std::size_t> window;
    for (auto it = first; it != last; ++it) {
        // Every line and every cell byte looked at is charged; when the allowance runs out no
        // figure is given.
        if (!limits::charge(1)) return std::nullopt;
        window.push_back(it->index);
    }
    // Sorted by line index, so lines are tried in line order, not nearest first; the first
    // in-reach cell that reads as money wins.
    std::sort(window.begin(), window.end());
    for (std::size_t j : window) {
        for (const auto& cell : lines_[j].cells) {
            if (!limits::charge(1 + cell.text.size())) return std::nullopt;
            if (auto v = value_below_label(label, cell)) return v;
        }
    }
    return std::nullopt;
}

void SummaryReader::step(std::size_t index, bool header_line, Figures& figures) {
    if (header_line || index >= lines_.size()) return;
    const auto& cells = lines_[index].cells;
    // The next amount on the line after each cell, found once from the right.
    std::vector<std::optional<double>> next_amount;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        auto label = label_of(cells[i].text);
        if (!label) continue;
        // Built at the first label only, so a line without labels parses no amounts.
        if (next_amount.empty()) {
            next_amount.resize(cells.size() + 1);
            for (std::size_t k = cells.size(); k-- > 0;) {
                auto v = money(cells[k].text);
                // next_amount[k] is the first amount at or right of cell k; the extra slot at the
                // end stays empty.
                next_amount[k] = v ? v : next_amount[k + 1];
            }
        }
        // Only when no cell right of the label holds an amount is the figure looked for below the
        // label.
        auto value = next_amount[i + 1];
        if (!value) value = below(index, cells[i]);
        if (value) assign(figures, label->category, *value);
    }
}

bool is_foot_label(std::string_view first_cell) {
    if (auto label = label_of(first_cell)) {
        // Totals count only by phrase: 'total paid in' is a foot label, 'money in' and 'payments
        // in' are not.
        if (label->category == LabelCategory::Closing || label->phrase.starts_with("total")) return true;
    }
    std::string word = bare_word(first_cell);
    // Exact words once end punctuation is trimmed, so 'Totals:' counts.
    return word == "total" || word == "totals";
}

bool carries_figure(const text::Line& line) {
    if (line.cells.empty()) return false;
    for (std::size_t i = 1; i < line.cells.size(); ++i)
        if (money(line.cells[i].text)) return true;
    std::string_view first = unicode::trim(line.cells.front().text);
    std::size_t space = first.rfind(' ');
    // Only the last space-separated token of the first cell is tried, strictly; a first cell with
    // no space carries no figure.
    return space != std::string_view::npos && strict_money(first.substr(space + 1));
}

bool is_foot_of_table(const text::Line& line) {
    return !line.cells.empty() && is_foot_label(line.cells.front().text) && carries_figure(line);
}

}  // namespace quorvex::rows::detail
