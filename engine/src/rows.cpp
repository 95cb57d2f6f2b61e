// The row reader: turns the document's text lines into transactions.
//
// Rows are read by position against the columns of the table's header line.
// A dated line at the date column starts a row; dateless lines continue the
// last row, start a new row of the same date when they carry a figure the last
// row already has, or end the table on their page when they look like its foot
// or like the start of something else. Every loop is linear in the lines and
// cells; positions that are not numbers fall in no zone and no column.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "doc_limits.h"
#include "layout.h"
#include "rows.h"
#include "rows_detail.h"
#include "unicode.h"

namespace quorvex::rows {

namespace detail {

namespace {

constexpr double kRightSlack = 15;
constexpr double kSmallestRadius = 12;
constexpr double kMissingNeighbour = 40;

bool is_money_kind(layout::ColumnKind k) {
    using K = layout::ColumnKind;
    return k == K::In || k == K::Out || k == K::Amount || k == K::Balance;
}

// Indices of the columns with a usable x, ordered by x (stable). A table
// has a handful of money columns, asked after for every figure: an insertion
// sort orders them in place, where a merge sort would want a buffer each time.
std::vector<std::size_t> by_x(std::span<const MoneyColumn> columns) {
    std::vector<std::size_t> order;
    order.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!std::isfinite(columns[i].x)) continue;
        std::size_t at = order.size();
        while (at > 0 && columns[i].x < columns[order[at - 1]].x) --at;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), i);
    }
    return order;
}

}  // namespace

std::optional<double> money(std::string_view text) {
    auto v = amount_in_column(text);
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::optional<double> strict_money(std::string_view text) {
    auto v = amount(text);
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::vector<MoneyColumn> money_columns(std::span<const layout::Column> columns) {
    std::vector<MoneyColumn> out;
    for (const auto& c : columns)
        if (is_money_kind(c.kind)) out.push_back({c.x, c.kind});
    return out;
}

double catch_radius(std::span<const MoneyColumn> columns, double x) {
    auto order = by_x(columns);
    if (order.empty()) return kMissingNeighbour;
    std::size_t at = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (columns[order[i]].x == x) {
            at = i;
            break;
        }
    }
    double here = columns[order[at]].x;
    double left = at == 0 ? kMissingNeighbour : (here - columns[order[at - 1]].x) / 2;
    double right = at + 1 == order.size() ? kMissingNeighbour : (columns[order[at + 1]].x - here) / 2;
    return std::max(std::min(left, right), kSmallestRadius);
}

std::optional<std::size_t> assign_money_column(std::span<const MoneyColumn> columns, double cell_x) {
    if (std::isnan(cell_x)) return std::nullopt;
    auto order = by_x(columns);
    if (order.empty()) return std::nullopt;
    for (std::size_t i = order.size(); i-- > 0;)
        if (columns[order[i]].x <= cell_x + kRightSlack) return order[i];
    std::size_t leftmost = order.front();
    double distance = columns[leftmost].x - cell_x;
    if (distance <= catch_radius(columns, columns[leftmost].x)) return leftmost;
    return std::nullopt;
}

}  // namespace detail

namespace {

using layout::ColumnKind;
using detail::MoneyColumn;

constexpr double kColumnTolerance = 6;
constexpr double kDetailsFallback = 1.0;
constexpr double kHeaderMargin = 0.5;
constexpr std::size_t kDateCells = 3;

bool at_column(double x, double column_x) { return std::fabs(x - column_x) < kColumnTolerance; }

// The positions of one layout that the pass reads cells against.
struct Geometry {
    std::vector<MoneyColumn> money;
    bool has_date = false;
    double date_x = 0;
    std::optional<double> kind_x;
    double details_x = 0;
    double money_min = std::numeric_limits<double>::infinity();

    explicit Geometry(const layout::Layout& layout) : money(detail::money_columns(layout.columns)) {
        std::optional<double> details;
        for (const auto& c : layout.columns) {
            if (c.kind == ColumnKind::Date && !has_date) {
                has_date = true;
                date_x = c.x;
            } else if (c.kind == ColumnKind::Kind && !kind_x) {
                kind_x = c.x;
            } else if (c.kind == ColumnKind::Details && !details) {
                details = c.x;
            }
        }
        details_x = details ? *details : (kind_x ? *kind_x : date_x) + kDetailsFallback;
        for (const auto& m : money)
            if (!std::isnan(m.x)) money_min = std::min(money_min, m.x);
    }

    bool in_type_zone(double x) const {
        return kind_x && *kind_x - kColumnTolerance <= x && x < details_x - kColumnTolerance;
    }
    bool in_details_zone(double x) const {
        return details_x - kColumnTolerance <= x && x < money_min - kColumnTolerance;
    }

    std::optional<ColumnKind> column_of(double cell_x) const {
        auto i = detail::assign_money_column(money, cell_x);
        if (!i) return std::nullopt;
        return money[*i].kind;
    }

    // The nearest money column is a Balance column within its reach.
    bool near_balance(double cell_x) const {
        std::optional<std::size_t> nearest;
        double best = 0;
        for (std::size_t i = 0; i < money.size(); ++i) {
            double d = std::fabs(money[i].x - cell_x);
            if (std::isnan(d)) continue;
            if (!nearest || d < best) {
                nearest = i;
                best = d;
            }
        }
        return nearest && money[*nearest].kind == ColumnKind::Balance &&
               best <= detail::catch_radius(money, money[*nearest].x);
    }
};

void append_text(std::string& to, std::string_view text) {
    if (!to.empty()) to += ' ';
    to += text;
}

void fill(Row& row, const text::Line& line, const Geometry& g) {
    for (const auto& cell : line.cells) {
        if (auto v = detail::money(cell.text)) {
            auto kind = g.column_of(cell.x);
            if (!kind) continue;
            switch (*kind) {
                case ColumnKind::In:
                    if (!row.paid_in) row.paid_in = *v;
                    break;
                case ColumnKind::Out:
                    if (!row.paid_out) row.paid_out = std::fabs(*v);
                    break;
                case ColumnKind::Amount:
                    if (!row.paid_in && !row.paid_out) {
                        if (*v >= 0)
                            row.paid_in = *v;
                        else
                            row.paid_out = -*v;
                    }
                    break;
                case ColumnKind::Balance:
                    if (!row.balance) row.balance = *v;
                    break;
                default:
                    break;
            }
            continue;
        }
        if (date(cell.text)) continue;
        double x = cell.x;
        if (g.kind_x && at_column(x, *g.kind_x) && row.kind.empty())
            row.kind = cell.text;
        else if (g.kind_x && g.in_type_zone(x) && !row.kind.empty())
            append_text(row.kind, cell.text);
        else if (g.in_details_zone(x))
            append_text(row.details, cell.text);
    }
}

// A running balance under a row that already has one: the next transaction
// of the same date.
bool is_balance_line(const Row& last, const text::Line& line, const Geometry& g) {
    if (!last.balance) return false;
    for (const auto& cell : line.cells)
        if (detail::money(cell.text) && g.near_balance(cell.x)) return true;
    return false;
}

// A paid-in, paid-out or amount figure for a slot the last row has filled:
// also the next transaction of the same date, whose figure would otherwise be
// dropped.
bool fills_a_filled_slot(const Row& last, const text::Line& line, const Geometry& g) {
    for (const auto& cell : line.cells) {
        if (!detail::money(cell.text)) continue;
        auto kind = g.column_of(cell.x);
        if (!kind) continue;
        if ((*kind == ColumnKind::In && last.paid_in) || (*kind == ColumnKind::Out && last.paid_out) ||
            (*kind == ColumnKind::Amount && (last.paid_in || last.paid_out)))
            return true;
    }
    return false;
}

bool starts_something_else(const text::Line& line, const Geometry& g) {
    if (!at_column(line.cells.front().x, g.date_x)) return false;
    for (const auto& cell : line.cells)
        if (detail::strict_money(cell.text)) return false;
    return !layout::kind_of(line.cells.front().text);
}

// The longest reading of the first one to three cells as a date.
std::optional<std::string> leading_date(const text::Line& line) {
    std::size_t n = std::min(kDateCells, line.cells.size());
    for (std::size_t k = n; k >= 1; --k) {
        std::string joined;
        for (std::size_t i = 0; i < k; ++i) append_text(joined, line.cells[i].text);
        if (auto d = date(joined)) return std::move(d->first);
    }
    return std::nullopt;
}

// A line that reads on its own as the table's header: each page's header line
// and any repeat of it. `named` are the columns the line names.
bool is_compatible_header(std::span<const layout::Column> named, const layout::Layout& main) {
    if (!layout::detail::is_header(named)) return false;
    for (const auto& c : named) {
        bool known = std::any_of(main.columns.begin(), main.columns.end(),
                                 [&](const layout::Column& m) { return m.kind == c.kind; });
        if (!known) return false;
    }
    return true;
}

constexpr std::uint64_t kLineUnits = 4;
constexpr std::uint64_t kCellUnits = 8;
constexpr std::uint64_t kCellByteUnits = 4;
// A cell that is not ASCII is lower-cased in full Unicode, each time.
constexpr std::uint64_t kCellWideByteUnits = 24;
// The passes over a line's work that are set aside for it (line_reserve).
constexpr std::uint64_t kReservePasses = 4;

// The work of reading one line: the line, each cell and each byte of text.
// A cell is joined with its neighbours into up to six header texts, each
// lower-cased (in full Unicode when it is not ASCII), trimmed and compared,
// and read as a date, an amount and a label: its bytes count for all of that.
std::uint64_t line_work(const text::Line& line) {
    std::uint64_t units = kLineUnits;
    for (const text::Cell& cell : line.cells)
        units += kCellUnits + (unicode::is_ascii(cell.text) ? kCellByteUnits : kCellWideByteUnits) * cell.text.size();
    return units;
}

}  // namespace

// Two passes read every line (the layout's and the rows'), and the summary
// search and the layout look at a line's cells again.
std::uint64_t line_reserve(const text::Line& line) { return kReservePasses * line_work(line); }

Statement statement(std::span<const text::Line> lines) {
    // Read within a document, the rows draw on its allowance; read on their
    // own, on one of their own that grows with the text of the lines.
    std::optional<limits::Allowance> own;
    std::optional<limits::Charging> charging;
    if (limits::t_charged == nullptr) {
        std::uint64_t bytes = 0;
        for (const text::Line& line : lines)
            for (const text::Cell& cell : line.cells) bytes += 16 + cell.text.size();
        own.emplace(limits::Limits::production(), bytes);
        charging.emplace(*own);
    }
    Statement st;
    // Each line's columns, found once for the layout and the header test.
    std::vector<std::vector<layout::Column>> named;
    named.reserve(lines.size());
    for (const text::Line& line : lines) {
        if (!limits::charge(line_work(line))) break;
        named.push_back(layout::detail::line_columns(line));
    }
    named.resize(lines.size());
    st.layout = layout::detail::infer(lines, named);

    std::optional<Geometry> geometry;
    std::vector<char> header_line(lines.size(), 0);
    std::map<std::size_t, double> page_headers;
    if (st.layout) {
        geometry.emplace(*st.layout);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!is_compatible_header(named[i], *st.layout)) continue;
            header_line[i] = 1;
            page_headers.emplace(lines[i].page, lines[i].y);
        }
    }
    named = {};
    // Only a line under its page's header starts a row: room for all of them
    // spares the list's regrowth.
    if (geometry && geometry->has_date) {
        std::size_t below_headers = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto header = page_headers.find(lines[i].page);
            below_headers += header != page_headers.end() && !header_line[i] && lines[i].y < header->second;
        }
        st.rows.reserve(below_headers);
    }

    detail::Figures figures;
    detail::SummaryReader summary(lines);
    std::vector<Row>& rows = st.rows;
    bool stopped = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const text::Line& line = lines[i];
        if (!limits::charge(line_work(line))) break;
        if (i > 0 && line.page != lines[i - 1].page) stopped = false;
        summary.step(i, header_line[i] != 0, figures);

        if (!geometry || !geometry->has_date || stopped || line.cells.empty()) continue;
        auto header = page_headers.find(line.page);
        if (header == page_headers.end() || !(line.y < header->second - kHeaderMargin)) continue;
        // A header repeated lower on the page names columns; it is no row text.
        if (header_line[i]) continue;
        const Geometry& g = *geometry;

        if (auto d = leading_date(line)) {
            if (at_column(line.cells.front().x, g.date_x)) {
                rows.push_back(Row{std::move(*d), {}, {}, {}, {}, {}});
                fill(rows.back(), line, g);
            } else if (!rows.empty()) {
                fill(rows.back(), line, g);
            }
            continue;
        }
        if (rows.empty()) continue;

        const Row& last = rows.back();
        if (detail::is_foot_of_table(line)) {
            stopped = true;
        } else if (is_balance_line(last, line, g) || fills_a_filled_slot(last, line, g)) {
            rows.push_back(Row{last.date, {}, {}, {}, {}, {}});
            fill(rows.back(), line, g);
        } else if (starts_something_else(line, g)) {
            stopped = true;
        } else {
            fill(rows.back(), line, g);
        }
    }

    st.opening = figures.opening;
    st.closing = figures.closing;
    st.total_in = figures.total_in;
    st.total_out = figures.total_out;
    st.checks = detail::check(st.rows, figures, st.layout);
    return st;
}

}  // namespace quorvex::rows
