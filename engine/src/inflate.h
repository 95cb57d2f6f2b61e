// DEFLATE (RFC 1951) and zlib (RFC 1950) decoding of whole buffers, with an
// output cap given by the caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvex/bytes.h"
#include "quorvex/expected.h"

namespace quorvex::inflate {

struct InflateError {
    enum class Kind { UnexpectedEnd, Invalid, OutputTooLarge, BadZlibHeader };
    Kind kind = Kind::Invalid;
    std::string_view message;  // fixed text; set for Invalid only

    // The variant's name; Invalid shows its message beside it.
    std::string to_string() const;
    friend bool operator==(const InflateError&, const InflateError&) = default;
};

using InflateResult = Expected<Bytes, InflateError>;

InflateResult inflate(ByteView deflate_data, std::size_t cap);
InflateResult inflate_zlib(ByteView zlib_data, std::size_t cap);

}  // namespace quorvex::inflate
