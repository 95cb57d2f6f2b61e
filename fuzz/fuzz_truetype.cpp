// The embedded TrueType glyph map on arbitrary bytes, with a small work cap
// so that the fuzzer explores the tables rather than waiting on one of them.
#include <cstddef>
#include <cstdint>

#include "font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::ByteView bytes(data, size);
    auto result = quorvex::font::detail::read_glyph_map(bytes, std::uint64_t{1} << 16);
    for (auto& [glyph, text] : result.glyphs) {
        if (glyph > 0xFFFF || text.empty()) __builtin_trap();
    }
    return 0;
}
