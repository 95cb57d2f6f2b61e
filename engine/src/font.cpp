// Font records: what the content interpreter needs of one font object, read
// once per document.
//
// Text comes from the ToUnicode CMap (its bfchar and bfrange sections only),
// else, for a simple font, from Latin-1 with the Windows punctuation in
// 0x80-0x9F; the embedded TrueType program fills codes still without text.
// The font's Encoding and Differences are deliberately not read.
//
// Every range in a CMap or /W array is file-given and may claim millions of
// codes, so: only codes a shown string can produce (up to 0xFFFF) are kept,
// a destination shared by a range is stored once, and a per-font budget on
// stored entries ends the reading of a crafted font with a note.
#include <algorithm>
#include <array>
#include <cmath>

#include "font.h"
#include "lexer.h"
#include "util.h"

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

namespace detail {
namespace {

using lexer::Token;

constexpr std::uint64_t kLargestCode = 0xFFFF;
constexpr std::string_view kWidthsCutNote = "too many widths; reading cut short";
// The key of the empty text that codes past the last scalar value get.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

bool is_word(const Token& t, std::string_view w) {
    return t.kind == Token::Kind::Word && t.text == w;
}
bool is_string(const Token& t) { return t.kind == Token::Kind::String; }

std::uint32_t source_code(const std::string& bytes) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        code = (code << 8) | static_cast<unsigned char>(bytes[i]);
    return code;
}

// The single code point of a text, or nothing when it has none or several.
std::optional<char32_t> single_code_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t bad = 0;
    std::size_t n = util::utf8_sequence(text, 0, bad);
    if (n == 0 || n != text.size()) return std::nullopt;
    char32_t cp = static_cast<unsigned char>(text[0]);
    if (n > 1) {
        cp &= 0xFF >> (n + 1);
        for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (text[i] & 0x3F);
    }
    return cp;
}

// Stores CMap mappings into a font, sharing texts and counting the work.
class CmapSink {
public:
    CmapSink(Font& font, WorkBudget& budget) : font_(font), budget_(budget) {}

    // False once the budget is spent: the reading stops there.
    bool map(std::uint64_t code, std::uint32_t index) {
        mapped_any_ = true;
        if (code > kLargestCode) return true;
        if (!budget_.spend()) return false;
        font_.set_text_index(static_cast<std::uint32_t>(code), index);
        return true;
    }
    std::uint32_t text(std::string t) { return font_.add_text(std::move(t)); }
    // Texts of single characters recur across ranges: one copy each.
    std::uint32_t single(char32_t cp) {
        bool valid = !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
        auto [it, fresh] = singles_.try_emplace(valid ? cp : kNoCharacter, 0);
        if (fresh) {
            std::string t;
            if (valid) util::append_utf8(t, cp);
            it->second = font_.add_text(std::move(t));
        }
        return it->second;
    }
    bool mapped_any() const { return mapped_any_; }
    bool stopped() const { return budget_.cut(); }

private:
    Font& font_;
    WorkBudget& budget_;
    std::unordered_map<char32_t, std::uint32_t> singles_;
    bool mapped_any_ = false;
};

std::size_t read_bfchar(const std::vector<Token>& t, std::size_t i, CmapSink& sink) {
    for (; t.size() - i >= 2 && !sink.stopped(); i += 2) {
        if (is_word(t[i], "endbfchar")) return i;
        if (is_string(t[i]) && is_string(t[i + 1]))
            sink.map(source_code(t[i].text), sink.text(utf16be_to_text(as_bytes(t[i + 1].text))));
    }
    return i;
}

std::size_t read_bfrange(const std::vector<Token>& t, std::size_t i, CmapSink& sink) {
    while (t.size() - i >= 3 && !sink.stopped()) {
        if (is_word(t[i], "endbfrange")) return i;
        if (!is_string(t[i]) || !is_string(t[i + 1])) {
            ++i;
            continue;
        }
        std::uint64_t lo = source_code(t[i].text);
        std::uint64_t hi = source_code(t[i + 1].text);
        const Token& dest = t[i + 2];
        if (is_string(dest)) {
            std::uint64_t last = std::min(hi, lo + 65535);
            std::string text = utf16be_to_text(as_bytes(dest.text));
            auto cp = single_code_point(text);
            std::optional<std::uint32_t> shared;
            if (!cp && lo <= last) shared = sink.text(std::move(text));
            for (std::uint64_t code = lo; code <= last; ++code) {
                if (code > kLargestCode) {
                    sink.map(code, 0);  // a mapping all the same, never looked up
                    break;
                }
                std::uint32_t index = shared ? *shared : sink.single(*cp + static_cast<char32_t>(code - lo));
                if (!sink.map(code, index)) break;
            }
            i += 3;
        } else if (dest.kind == Token::Kind::ArrayOpen) {
            std::uint64_t code = lo;
            std::size_t j = i + 3;
            for (; j < t.size() && t[j].kind != Token::Kind::ArrayClose; ++j) {
                if (!is_string(t[j])) continue;
                if (code <= kLargestCode && !sink.map(code, sink.text(utf16be_to_text(as_bytes(t[j].text)))))
                    return t.size();
                if (code > kLargestCode) sink.map(code, 0);
                ++code;
            }
            i = std::min(j + 1, t.size());
        } else {
            i += 3;
        }
    }
    return i;
}

// A code from a /W number: truncated into the unsigned 32-bit range.
std::uint64_t code_of(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint64_t>(v);
}

std::optional<double> number_of(ByteView item) { return util::parse_decimal(as_chars(item)); }

ByteView trimmed(ByteView b) {
    while (!b.empty() && util::is_pdf_space(b.front())) b = b.subspan(1);
    while (!b.empty() && util::is_pdf_space(b.back())) b = b.first(b.size() - 1);
    return b;
}

// The items of a value that may be a reference to the array's object;
// `cut`, when given, is set when the array held more items than are read.
std::vector<ByteView> items_of(const pdf::Doc& doc, ByteView value, bool* cut = nullptr) {
    if (auto ref = pdf::parse_ref(value))
        if (auto body = doc.get(*ref)) return pdf::array_items(trimmed(*body), cut);
    return pdf::array_items(value, cut);
}

// The body of the object a key refers to, when it is a reference to one.
std::optional<ByteView> referenced_body(const pdf::Doc& doc, ByteView dict, std::string_view key) {
    auto value = pdf::dict_value(dict, key);
    if (!value) return std::nullopt;
    auto ref = pdf::parse_ref(*value);
    if (!ref) return std::nullopt;
    return doc.get(*ref);
}

std::optional<Bytes> referenced_stream(const pdf::Doc& doc, ByteView dict, std::string_view key) {
    auto value = pdf::dict_value(dict, key);
    if (!value) return std::nullopt;
    auto ref = pdf::parse_ref(*value);
    if (!ref) return std::nullopt;
    return doc.stream(*ref);
}

// The Windows code page's printable characters at 0x80-0x9F; 0 where it has
// none (those codes keep their Latin-1 control character).
constexpr std::array<char16_t, 32> kWinAnsiHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void read_simple_widths(const pdf::Doc& doc, ByteView body, Font& font, WorkBudget& budget) {
    std::int64_t first = pdf::dict_int(body, "/FirstChar").value_or(0);
    if (first < 0) first = 0;
    if (auto value = pdf::dict_value(body, "/Widths")) {
        auto items = items_of(doc, *value);
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto code = util::checked_add<std::int64_t>(first, static_cast<std::int64_t>(i));
            // A simple font's codes are single bytes; widths past them are
            // never used.
            if (!code || *code > 255) break;
            if (auto w = number_of(items[i])) {
                if (!budget.spend()) break;
                font.widths[static_cast<std::uint32_t>(*code)] = *w;
            }
        }
    }
}

void set_width(Font& font, std::uint64_t code, double w, WorkBudget& budget) {
    if (code > kLargestCode || !budget.spend()) return;
    font.widths[static_cast<std::uint32_t>(code)] = w;
}

void read_cid_widths(const pdf::Doc& doc, ByteView descendant, Font& font, WorkBudget& budget) {
    auto value = pdf::dict_value(descendant, "/W");
    if (!value) return;
    bool cut = false;
    auto items = items_of(doc, *value, &cut);
    std::size_t i = 0;
    while (i < items.size() && !budget.cut()) {
        auto first = number_of(items[i]);
        if (!first) {
            ++i;
            continue;
        }
        std::uint64_t c = code_of(*first);
        if (i + 1 < items.size() && !items[i + 1].empty() && items[i + 1][0] == '[') {
            std::uint64_t code = c;
            for (ByteView item : pdf::array_items(items[i + 1])) {
                if (code > kLargestCode) break;
                if (auto w = number_of(item)) set_width(font, code, *w, budget);
                ++code;
            }
            i += 2;
            continue;
        }
        if (items.size() - i < 3) break;
        auto last = number_of(items[i + 1]);
        auto w = number_of(items[i + 2]);
        if (last && w) {
            std::uint64_t end = std::min<std::uint64_t>({code_of(*last), c + 65535, kLargestCode});
            for (std::uint64_t code = c; code <= end && !budget.cut(); ++code)
                set_width(font, code, *w, budget);
        }
        i += 3;
    }
    // An inner array is never cut short of a code: the item cap is above the
    // number of codes. The outer array can be, and the widths it had left are
    // said to be missing.
    if (cut && !budget.cut()) font.notes.emplace_back(kWidthsCutNote);
}

struct Embedding {
    std::optional<ByteView> descriptor;
    std::optional<Bytes> cid_to_gid;
};

// Gives whether the work cap cut the program's reading short.
bool read_embedded_program(const pdf::Doc& doc, const Embedding& e, Font& font) {
    auto program = referenced_stream(doc, *e.descriptor, "/FontFile2");
    if (!program) return false;
    auto glyphs = read_glyph_map(*program);
    std::vector<std::uint32_t> codes;
    if (font.two_byte) {
        for (auto& [code, w] : font.widths) codes.push_back(code);
        for (std::uint32_t c = 0; c < 4096; ++c) codes.push_back(c);
    } else {
        for (std::uint32_t c = 0; c < 256; ++c) codes.push_back(c);
    }
    std::unordered_map<std::uint32_t, std::uint32_t> shared;  // glyph -> text index
    std::uint64_t added = 0;
    for (std::uint32_t code : codes) {
        if (font.to_unicode.count(code)) continue;
        std::uint32_t glyph = code;
        if (e.cid_to_gid) {
            std::uint64_t at = 2 * std::uint64_t{code};
            const Bytes& map = *e.cid_to_gid;
            glyph = at + 1 < map.size() ? static_cast<std::uint32_t>((map[at] << 8) | map[at + 1]) : 0;
        }
        auto text = glyphs.glyphs.find(glyph);
        if (text == glyphs.glyphs.end()) continue;
        auto [it, fresh] = shared.try_emplace(glyph, 0);
        if (fresh) it->second = font.add_text(text->second);
        font.set_text_index(code, it->second);
        ++added;
    }
    font.notes.push_back(glyphs.status + "; " + std::to_string(added) + " codes added beyond the CMap");
    return glyphs.cut;
}

}  // namespace

bool read_to_unicode(ByteView cmap, Font& font, WorkBudget& budget) {
    auto tokens = lexer::tokenise(cmap);
    CmapSink sink(font, budget);
    for (std::size_t i = 0; i < tokens.size() && !sink.stopped();) {
        if (is_word(tokens[i], "beginbfchar")) i = read_bfchar(tokens, i + 1, sink);
        else if (is_word(tokens[i], "beginbfrange")) i = read_bfrange(tokens, i + 1, sink);
        else ++i;
    }
    return sink.mapped_any();
}

void map_latin1(Font& font) {
    for (char32_t c = 32; c < 256; ++c) {
        char32_t cp = c >= 0x80 && c < 0xA0 && kWinAnsiHigh[c - 0x80] ? kWinAnsiHigh[c - 0x80] : c;
        std::string text;
        util::append_utf8(text, cp);
        font.set_text(c, std::move(text));
    }
}

}  // namespace detail

Font load(const pdf::Doc& doc, std::uint32_t num) {
    Font font;
    auto body = doc.get(num);
    if (!body) {
        font.notes.push_back("font object " + std::to_string(num) + " missing");
        return font;
    }
    font.base_font = pdf::dict_name(*body, "/BaseFont").value_or("");
    font.two_byte = pdf::dict_name(*body, "/Subtype") == std::optional<std::string>("Type0");

    detail::WorkBudget budget(detail::kFontMappingCap);
    bool mapped = false;
    if (auto value = pdf::dict_value(*body, "/ToUnicode")) {
        if (auto ref = pdf::parse_ref(*value)) {
            if (auto stream = doc.stream(*ref))
                mapped = detail::read_to_unicode(*stream, font, budget);
            else
                font.notes.emplace_back("ToUnicode stream unreadable (unsupported filter?)");
        }
    }

    detail::Embedding embedding;
    bool has_embedding = false;
    if (font.two_byte) {
        font.default_width = 1000;
        std::optional<ByteView> descendant;
        if (auto fonts = pdf::dict_value(*body, "/DescendantFonts")) {
            // Some writers keep the array in an object of its own.
            auto items = detail::items_of(doc, *fonts);
            if (!items.empty())
                if (auto ref = pdf::parse_ref(items[0])) descendant = doc.get(*ref);
        }
        if (descendant) {
            if (auto dw = pdf::dict_int(*descendant, "/DW")) {
                font.default_width = static_cast<double>(*dw);
                font.default_width_given = true;
            }
            detail::read_cid_widths(doc, *descendant, font, budget);
            embedding.descriptor = detail::referenced_body(doc, *descendant, "/FontDescriptor");
            embedding.cid_to_gid = detail::referenced_stream(doc, *descendant, "/CIDToGIDMap");
            has_embedding = embedding.descriptor.has_value();
        }
    } else {
        detail::read_simple_widths(doc, *body, font, budget);
        embedding.descriptor = detail::referenced_body(doc, *body, "/FontDescriptor");
        if (embedding.descriptor)
            if (auto mw = pdf::dict_int(*embedding.descriptor, "/MissingWidth")) {
                font.default_width = static_cast<double>(*mw);
                font.default_width_given = true;
            }
        has_embedding = embedding.descriptor.has_value();
    }

    if (!font.two_byte && !mapped && font.to_unicode.empty()) {
        detail::map_latin1(font);
        font.notes.emplace_back("no ToUnicode; simple font read as Latin-1");
    }
    bool cut = budget.cut();
    if (has_embedding && detail::read_embedded_program(doc, embedding, font)) cut = true;
    if (cut) font.notes.emplace_back(detail::kCapNote);
    return font;
}

}  // namespace quorvex::font
