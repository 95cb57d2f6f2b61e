/*
 * Turns the hand-written line fixtures used by the statement reader's tests into
 * `quorvex::text::Line` values. It reads one row per line, splits the row at each '|', and reads a
 * number from the front of every part. Any malformed row throws `std::invalid_argument` quoting
 * the whole row.
 */
#include "lines.h"

#include <stdexcept>
#include <string>

namespace sorvane_test {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "x rest": the number and the trimmed rest.
std::pair<double, std::string_view> number_then_rest(std::string_view s, std::string_view whole) {
    // std::stod must consume the whole first word, so "12abc" and an empty word are rejected. Both
    // of stod's exceptions are folded into the same fixture error.
    s = trimmed(s);
    auto space = s.find_first_of(" \t");
    std::string num(s.substr(0, space));
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(num, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != num.size() || num.empty()) throw std::invalid_argument("bad fixture line: " + std::string(whole));
    return {v, space == std::string_view::npos ? std::string_view() : trimmed(s.substr(space))};
}

}  // namespace

std::vector<quorvex::text::Line> parse_lines(std::string_view fixture) {
    std::vector<quorvex::text::Line> lines;
    while (!fixture.empty()) {
        auto end = fixture.find('\n');
        std::string_view row = trimmed(fixture.substr(0, end));
        // A last line with no newline takes the rest of the fixture.
        fixture.remove_prefix(end == std::string_view::npos ? fixture.size() : end + 1);
        if (row.empty() || row.front() == '#') continue;

        std::vector<std::string_view> parts;
        for (std::size_t at = 0;;) {
            auto bar = row.find('|', at);
            parts.push_back(row.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
            if (bar == std::string_view::npos) break;
            at = bar + 1;
        }
        quorvex::text::Line line;
        // The first part holds the page and then y, and anything after y is ignored. For example,
        // "0 680 | 40 Coffee" gives page 0, y 680 and one cell, "Coffee" at x 40.
        auto [page, rest] = number_then_rest(parts[0], row);
        line.page = static_cast<std::size_t>(page);
        line.y = number_then_rest(rest, row).first;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            auto [x, text] = number_then_rest(parts[i], row);
            // A cell needs text after its x; "| 40" alone is an error.
            if (text.empty()) throw std::invalid_argument("empty cell: " + std::string(row));
            line.cells.push_back({std::string(text), x});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace sorvane_test
