// The CSV text of a statement: a fixed header, one LF-terminated line per row
// in statement order. Amounts go through std::to_chars (fixed, two decimals)
// so the locale never changes the decimal point and rounding follows the
// exact binary value. A text field is quoted when it holds a comma, a quote,
// a line feed or a carriage return: a bare carriage return splits the row in
// spreadsheets and RFC 4180 readers just as a line feed does.
#include <charconv>
#include <cmath>

#include "rows.h"

namespace quorvex::rows {
namespace {

constexpr std::string_view kHeader = "date,type,details,paid_in,paid_out,balance\n";

void append_amount(std::string& out, const std::optional<double>& v) {
    // A non-finite value is no amount; "inf" or "nan" is never a figure.
    if (!v || !std::isfinite(*v)) return;
    // A zero figure with a debit marker ('0.00DR') reads as -0.0; zero is
    // written as zero in every money column.
    const double value = *v == 0 ? 0.0 : *v;
    char buf[400];  // fixed notation of the largest double: 309 digits
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    if (res.ec == std::errc{}) out.append(buf, res.ptr);
}

}  // namespace

namespace detail {

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace detail

std::string csv(const Statement& statement) {
    // Room for every line at once: the texts, two quotes each, and three
    // amounts of a usual width; longer amounts simply grow the text.
    constexpr std::size_t kPerRow = 6 + 6 + 3 * 16;
    std::size_t size = kHeader.size();
    for (const Row& row : statement.rows) size += row.date.size() + row.kind.size() + row.details.size() + kPerRow;
    std::string out;
    out.reserve(size);
    out += kHeader;
    for (const Row& row : statement.rows) {
        out += row.date;
        out += ',';
        out += detail::csv_field(row.kind);
        out += ',';
        out += detail::csv_field(row.details);
        out += ',';
        append_amount(out, row.paid_in);
        out += ',';
        append_amount(out, row.paid_out);
        out += ',';
        append_amount(out, row.balance);
        out += '\n';
    }
    return out;
}

}  // namespace quorvex::rows
