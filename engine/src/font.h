// Font records: code-to-text maps and widths, from ToUnicode CMaps, the
// font dictionary's widths and the embedded TrueType program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf.h"
#include "quorvex/bytes.h"

namespace quorvex::font {

struct Font {
    std::string base_font;
    // Code -> text (possibly empty, possibly several characters). Readers go
    // through text_of(), so the storage may share long destination texts.
    std::unordered_map<std::uint32_t, std::string> to_unicode;
    // Code -> width in thousandths of a text-space unit.
    std::unordered_map<std::uint32_t, double> widths;
    double default_width = 500;
    bool two_byte = false;
    std::vector<std::string> notes;  // at most three

    // The text of a code, or nothing when the font maps nothing to it.
    std::optional<std::string_view> text_of(std::uint32_t code) const;
    // The width of a code: its entry in widths, else default_width.
    double width_of(std::uint32_t code) const;
};

// One per document: font object number -> record. Iteration order undefined.
using FontCache = std::unordered_map<std::uint32_t, Font>;

Font load(const pdf::Doc& doc, std::uint32_t num);

using GlyphMap = std::unordered_map<std::uint32_t, std::string>;

// Glyph id -> text from an embedded TrueType program, and one status line.
std::pair<GlyphMap, std::string> ttf_gid_to_unicode(ByteView font_program);

}  // namespace quorvex::font
