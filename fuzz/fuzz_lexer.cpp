// The content lexer on arbitrary bytes: it must take any input without
// crashing, hanging or reading out of bounds, and never make more tokens
// than there are bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tokens = quorvex::lexer::tokenise(quorvex::ByteView(data, size));
    if (tokens.size() > size) std::abort();
    return 0;
}
