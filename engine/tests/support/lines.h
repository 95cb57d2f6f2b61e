// Hand-made text lines for the statement reader's tests, written one line of
// text per text line: "page y | x text | x text ...". Blank lines and lines
// starting with '#' are skipped; a cell's text runs to the next '|'.
//
//   0 700 | 40 Date | 100 Details | 400 Balance
//   0 680 | 40 03/01/2025 | 100 Coffee | 400 96.50
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace sorvane_test {

std::vector<quorvex::text::Line> parse_lines(std::string_view fixture);

}  // namespace sorvane_test
