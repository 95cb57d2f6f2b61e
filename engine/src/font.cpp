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
// a destination shared by a range is stored once, and caps on stored entries
// (per CMap or array, and for the whole document) end the reading of a
// crafted font with a note. What several fonts name (a CMap, a widths
// array, an embedded program) is read once per document and shared.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

#include "font.h"
#include "lexer.h"
#include "util.h"

namespace quorvex::font {

std::optional<std::string_view> CodeTexts::text_of(std::uint32_t code) const {
    auto it = to_unicode.find(code);
    if (it == to_unicode.end() || it->second >= texts.size()) return std::nullopt;
    return std::string_view(texts[it->second]);
}

std::uint32_t CodeTexts::add_text(std::string text) {
    texts.push_back(std::move(text));
    return static_cast<std::uint32_t>(texts.size() - 1);
}

void CodeTexts::set_text_index(std::uint32_t code, std::uint32_t index) { to_unicode[code] = index; }

void CodeTexts::set_text(std::uint32_t code, std::string text) {
    set_text_index(code, add_text(std::move(text)));
}

std::optional<std::string_view> Font::text_of(std::uint32_t code) const {
    if (cmap)
        if (auto t = cmap->text_of(code)) return t;
    return CodeTexts::text_of(code);
}

bool Font::maps(std::uint32_t code) const {
    return (cmap && cmap->to_unicode.count(code)) || to_unicode.count(code);
}

double Font::width_of(std::uint32_t code) const {
    auto it = widths->find(code);
    return it == widths->end() ? default_width : it->second;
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

// Stores CMap mappings, sharing texts and counting the work.
class CmapSink {
public:
    CmapSink(CodeTexts& font, WorkBudget& budget) : font_(font), budget_(budget) {}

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
    CodeTexts& font_;
    WorkBudget& budget_;
    std::unordered_map<char32_t, std::uint32_t> singles_;
    bool mapped_any_ = false;
};

// The next few tokens of a CMap, read from it a token at a time: a CMap may
// inflate to megabytes of tokens, of which only an entry's worth is held.
class TokenWindow {
public:
    explicit TokenWindow(ByteView data) : lex_(data) {}

    // Whether `n` tokens lie ahead (reading them in as needed).
    bool has(std::size_t n) {
        while (ahead_.size() < n) {
            Token t;
            if (!lex_.next(t)) return false;
            ahead_.push_back(std::move(t));
        }
        return true;
    }
    const Token& operator[](std::size_t k) const { return ahead_[k]; }
    void drop(std::size_t n) {
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(std::min(n, ahead_.size())));
    }

private:
    lexer::Lexer lex_;
    std::deque<Token> ahead_;
};

// Pairs of source code and destination, up to an "endbfchar" in a pair's
// first place.
void read_bfchar(TokenWindow& t, CmapSink& sink) {
    while (!sink.stopped() && t.has(2)) {
        if (is_word(t[0], "endbfchar")) {
            t.drop(1);
            return;
        }
        if (is_string(t[0]) && is_string(t[1]))
            sink.map(source_code(t[0].text), sink.text(utf16be_to_text(as_bytes(t[1].text))));
        t.drop(2);
    }
}

// Ranges: two source codes, then a destination string (counted up along the
// range) or an array of destinations; anything else moves on by one token.
void read_bfrange(TokenWindow& t, CmapSink& sink) {
    while (!sink.stopped() && t.has(3)) {
        if (is_word(t[0], "endbfrange")) {
            t.drop(1);
            return;
        }
        if (!is_string(t[0]) || !is_string(t[1])) {
            t.drop(1);
            continue;
        }
        std::uint64_t lo = source_code(t[0].text);
        std::uint64_t hi = source_code(t[1].text);
        const Token& dest = t[2];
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
            t.drop(3);
        } else if (dest.kind == Token::Kind::ArrayOpen) {
            std::uint64_t code = lo;
            t.drop(3);
            for (; t.has(1) && t[0].kind != Token::Kind::ArrayClose; t.drop(1)) {
                if (!is_string(t[0])) continue;
                if (code <= kLargestCode && !sink.map(code, sink.text(utf16be_to_text(as_bytes(t[0].text)))))
                    return;
                if (code > kLargestCode) sink.map(code, 0);
                ++code;
            }
            t.drop(1);
        } else {
            t.drop(3);
        }
    }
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

// The array a value gives, following a reference to the array's object.
ByteView array_of(const pdf::Doc& doc, ByteView value) {
    if (auto ref = pdf::parse_ref(value))
        if (auto body = doc.get(*ref)) return trimmed(*body);
    return value;
}

// The body of the object a key refers to, when it is a reference to one.
std::optional<ByteView> referenced_body(const pdf::Doc& doc, ByteView dict, std::string_view key) {
    auto value = pdf::dict_value(dict, key);
    if (!value) return std::nullopt;
    auto ref = pdf::parse_ref(*value);
    if (!ref) return std::nullopt;
    return doc.get(*ref);
}

std::optional<std::uint32_t> referenced_num(ByteView dict, std::string_view key) {
    auto value = pdf::dict_value(dict, key);
    if (!value) return std::nullopt;
    return pdf::parse_ref(*value);
}

// The Windows code page's printable characters at 0x80-0x9F; 0 where it has
// none (those codes keep their Latin-1 control character).
constexpr std::array<char16_t, 32> kWinAnsiHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void read_simple_widths(ByteView array, std::int64_t first, Widths& widths, WorkBudget& budget) {
    auto items = pdf::items_with_refs(array);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto code = util::checked_add<std::int64_t>(first, static_cast<std::int64_t>(i));
        // A simple font's codes are single bytes; widths past them are
        // never used.
        if (!code || *code > 255) break;
        if (auto w = number_of(items[i])) {
            if (!budget.spend()) break;
            widths[static_cast<std::uint32_t>(*code)] = *w;
        }
    }
}

void set_width(Widths& widths, std::uint64_t code, double w, WorkBudget& budget) {
    if (code > kLargestCode || !budget.spend()) return;
    widths[static_cast<std::uint32_t>(code)] = w;
}

// A /W array: "c [w1 w2 ...]" (the inner array possibly an object of its
// own, read once however often it is named) and "c_first c_last w".
// Gives whether the outer array held more items than are read (an inner
// array is never cut short of a code: the item cap is above their number).
bool read_cid_widths(const pdf::Doc& doc, ByteView array, Widths& widths, WorkBudget& budget) {
    bool items_cut = false;
    auto items = pdf::items_with_refs(array, &items_cut);
    // Inner arrays given by reference, by object (absent: not an array).
    std::unordered_map<std::uint32_t, std::optional<std::vector<ByteView>>> inner_objects;
    std::vector<ByteView> direct;
    std::size_t i = 0;
    while (i < items.size() && !budget.cut()) {
        auto first = number_of(items[i]);
        if (!first) {
            ++i;
            continue;
        }
        std::uint64_t c = code_of(*first);
        const std::vector<ByteView>* inner = nullptr;
        bool pair = false;  // "c [...]", the inner array given or referred to
        if (i + 1 < items.size()) {
            ByteView next = items[i + 1];
            if (!next.empty() && next[0] == '[') {
                direct = pdf::items_with_refs(next);
                inner = &direct;
                pair = true;
            } else if (auto ref = pdf::parse_ref(next)) {
                // A reference stands for an inner array only; one to
                // anything else gives no widths.
                pair = true;
                auto [it, fresh] = inner_objects.try_emplace(*ref);
                if (fresh) {
                    auto body = doc.get(*ref);
                    ByteView v = body ? trimmed(*body) : ByteView{};
                    if (!v.empty() && v[0] == '[') it->second = pdf::items_with_refs(v);
                }
                if (it->second) inner = &*it->second;
            }
        }
        if (pair) {
            std::uint64_t code = c;
            for (std::size_t k = 0; inner && k < inner->size(); ++k, ++code) {
                if (code > kLargestCode || budget.cut()) break;
                if (auto w = number_of((*inner)[k])) set_width(widths, code, *w, budget);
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
                set_width(widths, code, *w, budget);
        }
        i += 3;
    }
    return items_cut;
}

// A part's own cap, or what the document has left when that is less.
WorkBudget part_budget(std::uint64_t cap, std::uint64_t document_left) {
    return WorkBudget(std::min(cap, document_left));
}

void spend(std::uint64_t& document_left, std::uint64_t cap, const WorkBudget& budget) {
    document_left -= std::min(document_left, std::min(cap, document_left) - budget.left());
}

// The widths an array gives; `first` is the simple font's /FirstChar, or -1
// for a /W array.
const FontCache::SharedWidths& shared_widths(const pdf::Doc& doc, ByteView array, std::int64_t first,
                                             FontCache& cache) {
    auto [it, fresh] = cache.widths.try_emplace({array.data(), first});
    if (!fresh) return it->second;
    ++cache.widths_read;
    auto widths = std::make_shared<Widths>();
    WorkBudget budget = part_budget(kFontMappingCap, cache.mappings_left);
    if (first < 0) it->second.items_cut = read_cid_widths(doc, array, *widths, budget);
    else read_simple_widths(array, first, *widths, budget);
    spend(cache.mappings_left, kFontMappingCap, budget);
    it->second.widths = std::move(widths);
    it->second.cut = budget.cut();
    return it->second;
}

const FontCache::SharedTexts& shared_cmap(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto [it, fresh] = cache.cmaps.try_emplace(num);
    if (!fresh) return it->second;
    auto data = cache.streams.get(doc, num);
    it->second.refused = data.refused;
    if (!data.data) return it->second;
    ++cache.cmaps_read;
    auto texts = std::make_shared<CodeTexts>();
    WorkBudget budget = part_budget(kFontMappingCap, cache.mappings_left);
    it->second.mapped = read_to_unicode(*data.data, *texts, budget);
    spend(cache.mappings_left, kFontMappingCap, budget);
    it->second.cut = budget.cut();
    it->second.texts = std::move(texts);
    return it->second;
}

const FontCache::SharedProgram& shared_program(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto [it, fresh] = cache.programs.try_emplace(num);
    if (!fresh) return it->second;
    auto data = cache.streams.get(doc, num);
    it->second.refused = data.refused;
    if (!data.data) return it->second;
    ++cache.programs_read;
    std::uint64_t cap = std::min(kTrueTypeWorkCap, cache.truetype_left);
    auto glyphs = std::make_shared<GlyphMapResult>(read_glyph_map(*data.data, cap));
    cache.truetype_left -= std::min(cache.truetype_left, glyphs->work);
    it->second.glyphs = std::move(glyphs);
    return it->second;
}

struct Embedding {
    std::optional<ByteView> descriptor;
    std::shared_ptr<const Bytes> cid_to_gid;
};

// Gives whether a cap cut the program's reading (or its use) short.
bool read_embedded_program(const pdf::Doc& doc, const Embedding& e, Font& font, FontCache& cache) {
    auto num = referenced_num(*e.descriptor, "/FontFile2");
    if (!num) return false;
    const FontCache::SharedProgram& program = shared_program(doc, *num, cache);
    if (program.refused) return true;
    if (!program.glyphs) return false;
    const GlyphMapResult& glyphs = *program.glyphs;
    std::unordered_map<std::uint32_t, std::uint32_t> shared;  // glyph -> text index
    std::uint64_t added = 0;
    bool cut = glyphs.cut;
    // Every code looked up is charged, so that thousands of fonts naming one
    // program cost the document a bounded amount.
    auto add = [&](std::uint32_t code) {
        if (cache.mappings_left == 0) {
            cut = true;
            return false;
        }
        --cache.mappings_left;
        if (font.maps(code)) return true;
        std::uint32_t glyph = code;
        if (e.cid_to_gid) {
            std::uint64_t at = 2 * std::uint64_t{code};
            const Bytes& map = *e.cid_to_gid;
            glyph = at + 1 < map.size() ? static_cast<std::uint32_t>((map[at] << 8) | map[at + 1]) : 0;
        }
        auto text = glyphs.glyphs.find(glyph);
        if (text == glyphs.glyphs.end()) return true;
        auto [it, fresh] = shared.try_emplace(glyph, 0);
        if (fresh) it->second = font.add_text(text->second);
        font.set_text_index(code, it->second);
        ++added;
        return true;
    };
    if (font.two_byte) {
        bool more = true;
        for (auto w = font.widths->begin(); more && w != font.widths->end(); ++w) more = add(w->first);
        for (std::uint32_t c = 0; more && c < 4096; ++c) more = add(c);
    } else {
        for (std::uint32_t c = 0; c < 256 && add(c); ++c) {
        }
    }
    font.notes.push_back(glyphs.status + "; " + std::to_string(added) + " codes added beyond the CMap");
    return cut;
}

// The Latin-1 fallback, built once per document and shared by its simple
// fonts.
std::shared_ptr<const CodeTexts> latin1_texts(FontCache& cache) {
    if (!cache.latin1) {
        auto texts = std::make_shared<CodeTexts>();
        map_latin1(*texts);
        cache.latin1 = std::move(texts);
    }
    return cache.latin1;
}

}  // namespace

bool read_to_unicode(ByteView cmap, CodeTexts& out, WorkBudget& budget) {
    TokenWindow t(cmap);
    CmapSink sink(out, budget);
    while (!sink.stopped() && t.has(1)) {
        bool chars = is_word(t[0], "beginbfchar");
        bool ranges = is_word(t[0], "beginbfrange");
        t.drop(1);
        if (chars) read_bfchar(t, sink);
        else if (ranges) read_bfrange(t, sink);
    }
    return sink.mapped_any();
}

void map_latin1(CodeTexts& font) {
    for (char32_t c = 32; c < 256; ++c) {
        char32_t cp = c >= 0x80 && c < 0xA0 && kWinAnsiHigh[c - 0x80] ? kWinAnsiHigh[c - 0x80] : c;
        std::string text;
        util::append_utf8(text, cp);
        font.set_text(c, std::move(text));
    }
}

}  // namespace detail

Font load(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    ++cache.fonts_read;
    Font font;
    auto body = doc.get(num);
    if (!body) {
        font.notes.push_back("font object " + std::to_string(num) + " missing");
        return font;
    }
    font.base_font = pdf::dict_name(*body, "/BaseFont").value_or("");
    font.two_byte = pdf::dict_name(*body, "/Subtype") == std::optional<std::string>("Type0");

    bool cut = false;
    bool mapped = false;
    if (auto ref = detail::referenced_num(*body, "/ToUnicode")) {
        const FontCache::SharedTexts& cmap = detail::shared_cmap(doc, *ref, cache);
        if (cmap.texts) {
            font.cmap = cmap.texts;
            mapped = cmap.mapped;
            cut = cmap.cut;
        } else if (cmap.refused) {
            cut = true;
        } else {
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
            auto items = pdf::items_with_refs(detail::array_of(doc, *fonts));
            if (!items.empty())
                if (auto ref = pdf::parse_ref(items[0])) descendant = doc.get(*ref);
        }
        if (descendant) {
            if (auto dw = pdf::dict_int(*descendant, "/DW")) {
                font.default_width = static_cast<double>(*dw);
                font.default_width_given = true;
            }
            if (auto w = pdf::dict_value(*descendant, "/W")) {
                const auto& widths = detail::shared_widths(doc, detail::array_of(doc, *w), -1, cache);
                font.widths = widths.widths;
                cut = cut || widths.cut;
                // Widths left out by the array's item cap are said to be missing.
                if (widths.items_cut && !widths.cut) font.notes.emplace_back(detail::kWidthsCutNote);
            }
            embedding.descriptor = detail::referenced_body(doc, *descendant, "/FontDescriptor");
            if (auto map = detail::referenced_num(*descendant, "/CIDToGIDMap")) {
                auto data = cache.streams.get(doc, *map);
                embedding.cid_to_gid = data.data;
                cut = cut || data.refused;
            }
            has_embedding = embedding.descriptor.has_value();
        }
    } else {
        if (auto w = pdf::dict_value(*body, "/Widths")) {
            std::int64_t first = std::max<std::int64_t>(pdf::dict_int(*body, "/FirstChar").value_or(0), 0);
            const auto& widths = detail::shared_widths(doc, detail::array_of(doc, *w), first, cache);
            font.widths = widths.widths;
            cut = cut || widths.cut;
        }
        embedding.descriptor = detail::referenced_body(doc, *body, "/FontDescriptor");
        if (embedding.descriptor)
            if (auto mw = pdf::dict_int(*embedding.descriptor, "/MissingWidth")) {
                font.default_width = static_cast<double>(*mw);
                font.default_width_given = true;
            }
        has_embedding = embedding.descriptor.has_value();
    }

    if (!font.two_byte && !mapped) {
        font.cmap = detail::latin1_texts(cache);
        font.notes.emplace_back("no ToUnicode; simple font read as Latin-1");
    }
    if (has_embedding && detail::read_embedded_program(doc, embedding, font, cache)) cut = true;
    if (cut) font.notes.emplace_back(detail::kCapNote);
    return font;
}

Font load(const pdf::Doc& doc, std::uint32_t num) {
    FontCache cache;
    return load(doc, num, cache);
}

const Font& get(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto it = cache.records.find(num);
    if (it == cache.records.end()) it = cache.records.emplace(num, load(doc, num, cache)).first;
    return it->second;
}

}  // namespace quorvex::font
