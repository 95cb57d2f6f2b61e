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
// One `Kind@x="name"` text per column, in order.
std::vector<std::string> describe_columns(const std::vector<Column>& columns);

}  // namespace detail

}  // namespace quorvex::layout
