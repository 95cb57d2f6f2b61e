// The embedded TrueType glyph map on arbitrary bytes, with the work cap a real
// analysis uses, so that the fuzzer meets the costs an attacker could cause.
#include <cstddef>
#include <cstdint>

#include "font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::ByteView bytes(data, size);
    auto result = quorvex::font::detail::read_glyph_map(bytes, quorvex::font::detail::kTrueTypeWorkCap);
    for (auto& [glyph, text] : result.glyphs) {
        if (glyph > 0xFFFF || text.empty()) __builtin_trap();
    }
    return 0;
}
