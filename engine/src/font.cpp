// Font records: what the content interpreter needs of one font object.
#include "font.h"

namespace quorvex::font {

std::optional<std::string_view> Font::text_of(std::uint32_t code) const {
    auto it = to_unicode.find(code);
    if (it == to_unicode.end() || it->second >= texts.size()) return std::nullopt;
    return std::string_view(texts[it->second]);
}

double Font::width_of(std::uint32_t code) const {
    auto it = widths.find(code);
    return it == widths.end() ? default_width : it->second;
}

std::uint32_t Font::add_text(std::string text) {
    texts.push_back(std::move(text));
    return static_cast<std::uint32_t>(texts.size() - 1);
}

void Font::set_text_index(std::uint32_t code, std::uint32_t index) { to_unicode[code] = index; }

void Font::set_text(std::uint32_t code, std::string text) {
    set_text_index(code, add_text(std::move(text)));
}

}  // namespace quorvex::font
