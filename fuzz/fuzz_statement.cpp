// The row reader on arbitrary lines, written as text: one line per text line,
// "page y | x cell text | x cell text ...". Any lines must give a statement
// without crashing or hanging, with finite figures, counts that fit together
// and a grade that never claims more than the rows show.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "rows.h"

namespace {

double number(std::string_view& s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    double v = std::numeric_limits<double>::quiet_NaN();
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc()) s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return v;
}

std::vector<quorvex::text::Line> lines_of(std::string_view input) {
    std::vector<quorvex::text::Line> lines;
    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view row = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        quorvex::text::Line line;
        auto bar = row.find('|');
        std::string_view head = row.substr(0, bar);
        double page = number(head);
        line.page = std::isfinite(page) && page >= 0 && page < 64 ? static_cast<std::size_t>(page) : 0;
        line.y = number(head);
        while (bar != std::string_view::npos) {
            row.remove_prefix(bar + 1);
            bar = row.find('|');
            std::string_view cell = row.substr(0, bar);
            double x = number(cell);
            if (!cell.empty()) line.cells.push_back({std::string(cell), x});
        }
        if (!line.cells.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

bool finite_or_absent(const std::optional<double>& v) { return !v || std::isfinite(*v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
    auto st = quorvex::rows::statement(lines);
    if (!finite_or_absent(st.opening) || !finite_or_absent(st.closing) || !finite_or_absent(st.total_in) ||
        !finite_or_absent(st.total_out))
        std::abort();
    for (const auto& r : st.rows) {
        if (!finite_or_absent(r.paid_in) || !finite_or_absent(r.paid_out) || !finite_or_absent(r.balance)) std::abort();
        if (r.paid_out && *r.paid_out < 0) std::abort();
    }
    if (!st.layout && !st.rows.empty()) std::abort();
    const auto& c = st.checks;
    if (c.rows != st.rows.size() || c.rows_complete > c.rows || c.chain_pairs_ok > c.chain_pairs) std::abort();
    if (c.confidence() == quorvex::rows::Confidence::Reconciled && c.rows == 0) std::abort();
    return 0;
}
