// A ToUnicode CMap on arbitrary bytes: the same reader, with the same work
// cap, that the font records use, so that what the fuzzer finds slow or large
// is slow or large in a real analysis too.
#include <cstddef>
#include <cstdint>

#include "font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::font::CodeTexts font;
    quorvex::font::detail::WorkBudget budget(quorvex::font::detail::kFontMappingCap);
    quorvex::font::detail::read_to_unicode(quorvex::ByteView(data, size), font, budget);
    for (auto& [code, index] : font.to_unicode) {
        if (code > 0xFFFF || !font.text_of(code)) __builtin_trap();
    }
    if (font.to_unicode.empty()) quorvex::font::detail::map_latin1(font);
    return 0;
}
