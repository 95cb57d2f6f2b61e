// The content lexer on arbitrary bytes: it must take any input without
// crashing, hanging or reading out of bounds, never make more tokens than
// there are bytes, and give the same tokens read one at a time into a reused
// token as in its list.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::ByteView input(data, size);
    auto tokens = quorvex::lexer::tokenise(input);
    if (tokens.size() > size) std::abort();
    quorvex::lexer::Lexer lexer(input);
    quorvex::lexer::Token t;
    std::size_t k = 0;
    for (; lexer.next(t); ++k) {
        if (k >= tokens.size()) std::abort();
        const auto& want = tokens[k];
        bool same_number = t.number == want.number || (std::isnan(t.number) && std::isnan(want.number));
        if (t.kind != want.kind || t.text != want.text || !same_number) std::abort();
    }
    if (k != tokens.size()) std::abort();
    return 0;
}
