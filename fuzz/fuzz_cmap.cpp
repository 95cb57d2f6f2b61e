// A ToUnicode CMap on arbitrary bytes: the same reader the font records use,
// with a smaller work cap so that each input stays quick.
#include <cstddef>
#include <cstdint>

#include "font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::font::Font font;
    quorvex::font::detail::WorkBudget budget(std::uint64_t{1} << 12);
    quorvex::font::detail::read_to_unicode(quorvex::ByteView(data, size), font, budget);
    for (auto& [code, index] : font.to_unicode) {
        if (code > 0xFFFF || !font.text_of(code)) __builtin_trap();
    }
    if (font.to_unicode.empty()) quorvex::font::detail::map_latin1(font);
    return 0;
}
