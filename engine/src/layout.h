// Layout inference: the transaction table's header line among the lines.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "quorvex/layout.h"
#include "text.h"

namespace quorvex::layout {

std::optional<Layout> infer(std::span<const text::Line> lines);
std::optional<ColumnKind> kind_of(std::string_view text);

}  // namespace quorvex::layout
