// Layout inference: the transaction table's header line among the lines.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/layout.h"
#include "text.h"

namespace quorvex::layout {

std::optional<Layout> infer(std::span<const text::Line> lines);
std::optional<ColumnKind> kind_of(std::string_view text);

namespace detail {

// Lower-cased, currency markers removed, white space runs made one space.
std::string normalise_header(std::string_view text);
// The same two through code points whatever the text (what the ASCII paths
// must agree with).
std::string normalise_header_full(std::string_view text);
std::optional<ColumnKind> kind_of_full(std::string_view text);
// The columns a line names, by a greedy scan that prefers the longest group
// of up to three cells; the first column of each kind wins.
std::vector<Column> line_columns(const text::Line& line);
// Columns that make a table header: a date column, a money column and at
// least three in all.
bool is_header(std::span<const Column> columns);
// `infer` over lines whose columns are already known (named[i] for lines[i]).
std::optional<Layout> infer(std::span<const text::Line> lines, std::span<const std::vector<Column>> named);

// One `Kind@x="name"` text per column, in order.
std::vector<std::string> describe_columns(const std::vector<Column>& columns);

}  // namespace detail

}  // namespace quorvex::layout
