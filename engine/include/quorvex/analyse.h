// The engine's entry point for one statement: bytes and a password in,
// the statement with its page count and notes out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/bytes.h"
#include "quorvex/expected.h"
#include "quorvex/rows.h"

namespace quorvex {

struct Analysis {
    rows::Statement statement;
    std::size_t pages = 0;
    std::vector<std::string> notes;
};

// The only error of an analysis. Its first 18 bytes, "PASSWORD-PROTECTED",
// are the token the callers recognise.
inline constexpr std::string_view kPasswordProtected =
    "PASSWORD-PROTECTED — this statement needs its password to open (the engine does not guess)";
inline constexpr std::string_view kPasswordProtectedToken = "PASSWORD-PROTECTED";

// Never throws; fails only with kPasswordProtected.
Expected<Analysis, std::string> analyse(ByteView file, std::string_view password);

}  // namespace quorvex
