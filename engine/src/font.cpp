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
// a destination shared by a range is stored once, a destination is at most
// the standard's 512 bytes, and a cap on stored entries per CMap or array
// ends the reading of a crafted font with a note. What is stored and the
// steps taken are drawn from the document's allowance; running out of it, or
// any cap that cuts, marks the document cut short. What several fonts name
// (a CMap, a widths array, a descendant font, a descriptor, an embedded
// program and the texts it gives for a set of codes) is read once per
// document and shared.
#include <algorithm>
#include <array>
#include <cmath>

#include "font.h"
#include "lexer.h"
#include "util.h"

namespace quorvex::font {

namespace {

using CodeEntry = std::pair<std::uint32_t, std::uint32_t>;

bool code_before(const CodeEntry& entry, std::uint32_t code) { return entry.first < code; }

// Codes are looked up directly while the table has at most this many slots
// per code mapped, plus a few hundred (a simple font's range).
constexpr std::size_t kDirectSlotsPerCode = 2;
constexpr std::size_t kDirectSlotsFree = 256;

// The index of the text of `code` plus one, or 0 when nothing maps it.
std::uint32_t slot_of(const CodeTexts& texts, std::uint32_t code) {
    if (!texts.direct.empty()) return code < texts.direct.size() ? texts.direct[code] : 0;
    auto it = std::lower_bound(texts.to_unicode.begin(), texts.to_unicode.end(), code, code_before);
    return it != texts.to_unicode.end() && it->first == code ? it->second + 1 : 0;
}

}  // namespace

std::optional<std::string_view> CodeTexts::text_of(std::uint32_t code) const {
    const std::uint32_t slot = slot_of(*this, code);
    if (slot == 0 || slot > ends.size()) return std::nullopt;
    const std::uint32_t start = slot == 1 ? 0 : ends[slot - 2];
    return std::string_view(pool).substr(start, ends[slot - 1] - start);
}

bool CodeTexts::maps(std::uint32_t code) const { return slot_of(*this, code) != 0; }

std::uint32_t CodeTexts::add_text(std::string_view text) {
    pool.append(text);
    ends.push_back(static_cast<std::uint32_t>(pool.size()));
    return static_cast<std::uint32_t>(ends.size() - 1);
}

void CodeTexts::set_text_index(std::uint32_t code, std::uint32_t index) { to_unicode.emplace_back(code, index); }

void CodeTexts::set_text(std::uint32_t code, std::string_view text) { set_text_index(code, add_text(text)); }

void CodeTexts::finish() {
    // Stable, so that the mappings of one code stay in the order made and
    // the last of them is the one kept.
    auto by_code = [](const CodeEntry& a, const CodeEntry& b) { return a.first < b.first; };
    if (!std::is_sorted(to_unicode.begin(), to_unicode.end(), by_code))
        std::stable_sort(to_unicode.begin(), to_unicode.end(), by_code);
    auto last = to_unicode.begin();
    for (auto it = to_unicode.begin(); it != to_unicode.end(); ++it) {
        if (last != to_unicode.begin() && std::prev(last)->first == it->first) {
            std::prev(last)->second = it->second;
            continue;
        }
        *last++ = *it;
    }
    to_unicode.erase(last, to_unicode.end());
    to_unicode.shrink_to_fit();
    pool.shrink_to_fit();
    ends.shrink_to_fit();
    direct.clear();
    if (!to_unicode.empty() &&
        to_unicode.back().first < kDirectSlotsPerCode * to_unicode.size() + kDirectSlotsFree) {
        direct.assign(std::size_t{to_unicode.back().first} + 1, 0);
        for (const auto& [code, index] : to_unicode) direct[code] = index + 1;
    }
    direct.shrink_to_fit();
}

std::optional<std::string_view> Font::text_of(std::uint32_t code) const {
    if (cmap)
        if (auto t = cmap->text_of(code)) return t;
    if (embedded) return embedded->text_of(code);
    return std::nullopt;
}

bool Font::maps(std::uint32_t code) const { return (cmap && cmap->maps(code)) || (embedded && embedded->maps(code)); }

double Font::width_of(std::uint32_t code) const {
    auto it = widths->find(code);
    return it == widths->end() ? default_width : it->second;
}

namespace detail {
namespace {

using lexer::Token;

constexpr std::uint64_t kLargestCode = 0xFFFF;
// Work units of looking at one item of a widths array, besides its bytes.
constexpr std::uint64_t kWidthItemUnits = 4;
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
    std::uint32_t text(std::string t) {
        budget_.keep(t.size() + sizeof(std::string));
        return font_.add_text(std::move(t));
    }
    // Whether a destination's bytes may be read; one too long is left out,
    // though its code counts as mapped.
    bool readable(const std::string& destination) {
        if (destination.size() <= kLongestDestination) return true;
        mapped_any_ = true;
        too_long_ = true;
        return false;
    }
    bool too_long() const { return too_long_; }
    // Texts of single characters recur across ranges: one copy each.
    std::uint32_t single(char32_t cp) {
        bool valid = !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
        auto [it, fresh] = singles_.try_emplace(valid ? cp : kNoCharacter, 0);
        if (fresh) {
            std::string t;
            if (valid) util::append_utf8(t, cp);
            budget_.keep(sizeof(std::string) + t.size());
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
    bool too_long_ = false;
};

// The next few tokens of a CMap, read from it a token at a time: a CMap may
// inflate to megabytes of tokens, of which only an entry's worth is held, in
// a ring whose tokens keep their storage from one to the next.
class TokenWindow {
public:
    explicit TokenWindow(ByteView data) : lex_(data) {}

    // Whether `n` tokens (at most kAhead) lie ahead, reading them in as needed.
    bool has(std::size_t n) {
        while (count_ < n) {
            if (!lex_.next(ring_[(head_ + count_) % kAhead])) return false;
            ++count_;
        }
        return true;
    }
    const Token& operator[](std::size_t k) const { return ring_[(head_ + k) % kAhead]; }
    void drop(std::size_t n) {
        n = std::min(n, count_);
        head_ = (head_ + n) % kAhead;
        count_ -= n;
    }

private:
    static constexpr std::size_t kAhead = 4;
    lexer::Lexer lex_;
    std::array<Token, kAhead> ring_;
    std::size_t head_ = 0, count_ = 0;
};

// Pairs of source code and destination, up to an "endbfchar" in a pair's
// first place.
void read_bfchar(TokenWindow& t, CmapSink& sink) {
    while (!sink.stopped() && t.has(2)) {
        if (is_word(t[0], "endbfchar")) {
            t.drop(1);
            return;
        }
        if (is_string(t[0]) && is_string(t[1]) && sink.readable(t[1].text))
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
        if (is_string(dest) && !sink.readable(dest.text)) {
            t.drop(3);
        } else if (is_string(dest)) {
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
                if (!sink.readable(t[0].text)) {
                    ++code;
                    continue;
                }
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

std::optional<std::uint32_t> referenced_num(ByteView dict, std::string_view key) {
    auto value = pdf::dict_value(dict, key);
    if (!value) return std::nullopt;
    return pdf::parse_ref(*value);
}

// The number of an existing object a key refers to.
std::optional<std::uint32_t> existing_num(const pdf::Doc& doc, ByteView dict, std::string_view key) {
    auto num = referenced_num(dict, key);
    if (num && doc.get(*num)) return num;
    return std::nullopt;
}

// The items of an array; those kept for the document's life are charged to
// its memory (a list that does not fit is dropped).
std::shared_ptr<const ParsedArray> parse_array(ByteView value, limits::Allowance* kept) {
    auto parsed = std::make_shared<ParsedArray>();
    parsed->items = pdf::items_with_refs(value, &parsed->cut);
    if (kept && !kept->keep(parsed->items.size() * sizeof(ByteView))) {
        parsed->items.clear();
        parsed->cut = true;
    }
    return parsed;
}

// The items of array object `num` (its body, trimmed), read once per
// document; a missing object has none.
std::shared_ptr<const ParsedArray> array_object(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto [it, fresh] = cache.arrays.try_emplace(num);
    if (fresh) {
        pdf::remembered(doc);
        auto body = doc.get(num);
        it->second = parse_array(body ? trimmed(*body) : ByteView{}, &doc.allowance());
    }
    return it->second;
}

// An array value, or the array object it refers to (the value itself when
// that object is missing): fonts naming one array object share its reading.
struct ArrayValue {
    std::shared_ptr<const ParsedArray> parsed;  // null until read
    ByteView value;
};

ArrayValue array_value(const pdf::Doc& doc, ByteView value, FontCache& cache) {
    if (auto ref = pdf::parse_ref(value))
        if (doc.get(*ref)) return {array_object(doc, *ref, cache), value};
    return {nullptr, value};
}

// The items, read now for an array written in place (held only while used).
const ParsedArray& items_of(ArrayValue& a) {
    if (!a.parsed) a.parsed = parse_array(a.value, nullptr);
    return *a.parsed;
}

// The Windows code page's printable characters at 0x80-0x9F; 0 where it has
// none (those codes keep their Latin-1 control character).
constexpr std::array<char16_t, 32> kWinAnsiHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// A simple font's codes are single bytes: of the items from `first` on, only
// those up to code 255 are read.
void read_simple_widths(const std::vector<ByteView>& items, std::int64_t first, Widths& widths,
                        WorkBudget& budget) {
    for (std::int64_t code = first; code <= 255; ++code) {
        auto i = static_cast<std::size_t>(code - first);
        if (i >= items.size()) break;
        if (auto w = number_of(items[i])) {
            if (!budget.spend()) break;
            widths[static_cast<std::uint32_t>(code)] = *w;
        }
    }
}

void set_width(Widths& widths, std::uint64_t code, double w, WorkBudget& budget) {
    if (code > kLargestCode || !budget.spend()) return;
    widths[static_cast<std::uint32_t>(code)] = w;
}

// A /W array: "c [w1 w2 ...]" (the inner array possibly an object of its
// own, read once per document however often it is named) and
// "c_first c_last w".
void read_cid_widths(const pdf::Doc& doc, const std::vector<ByteView>& items, Widths& widths, WorkBudget& budget,
                     FontCache& cache) {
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
        std::shared_ptr<const ParsedArray> inner_object;
        bool pair = false;  // "c [...]", the inner array given or referred to
        if (i + 1 < items.size()) {
            ByteView next = items[i + 1];
            if (!next.empty() && next[0] == '[') {
                direct = pdf::items_with_refs(next);
                inner = &direct;
                pair = true;
            } else if (auto ref = pdf::parse_ref(next)) {
                // A reference stands for an inner array only; one to
                // anything else (no items) gives no widths.
                pair = true;
                inner_object = array_object(doc, *ref, cache);
                inner = &inner_object->items;
            }
        }
        if (pair) {
            // Every item up to the last code is looked at, whatever it is:
            // paid for before, by its bytes, so that many pairs naming one
            // long array of anything cost what they walk. (The document's
            // allowance alone bounds this: the mapping cap counts widths.)
            std::uint64_t code = c;
            for (std::size_t k = 0; inner && k < inner->size(); ++k, ++code) {
                if (code > kLargestCode || budget.cut()) break;
                if (!doc.allowance().work(kWidthItemUnits + (*inner)[k].size())) return;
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
}

// The widths an array value gives; `first` is the simple font's /FirstChar,
// or -1 for a /W array. An array is parsed once, and a simple font's widths
// depend only on its first code up to 256 (past 255 it has none), so fonts
// naming one array with any number of first codes read it a bounded number
// of times.
const FontCache::SharedWidths& shared_widths(const pdf::Doc& doc, ByteView value, std::int64_t first,
                                             FontCache& cache) {
    ArrayValue array = array_value(doc, value, cache);
    // What identifies the array among the document's: its object's reading,
    // or the first array written out with the same bytes (which give the
    // same widths).
    const void* key = array.parsed.get();
    if (!key) {
        doc.allowance().work(value.size());
        auto [direct, fresh] = cache.direct_arrays.try_emplace(as_chars(value), value.data());
        if (fresh) pdf::remembered(doc);
        key = direct->second;
    }
    if (first > 256) first = 256;
    auto [it, fresh] = cache.widths.try_emplace({key, first});
    if (!fresh) return it->second;
    pdf::remembered(doc);
    ++cache.widths_read;
    const ParsedArray& items = items_of(array);
    auto widths = std::make_shared<Widths>();
    WorkBudget budget(kFontMappingCap, &doc.allowance());
    if (first < 0) {
        read_cid_widths(doc, items.items, *widths, budget, cache);
        it->second.items_cut = items.cut;
    } else {
        read_simple_widths(items.items, first, *widths, budget);
    }
    it->second.widths = std::move(widths);
    it->second.cut = budget.cut();
    return it->second;
}

// A stream read for what the cache keeps of it (a CMap's texts, a program's
// glyph map), which is read once by the stream's object: its bytes are held,
// and charged to the document's memory, only while that reading runs, so a
// long statement whose pages carry their own fonts does not keep every
// decoded program and CMap to its end. A stream named again in another role
// is kept by the stream cache from then on.
class HeldStream {
public:
    HeldStream(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) : allowance_(doc.allowance()) {
        pdf::StreamCache::Decoded got = cache.streams.get(doc, num, pdf::StreamCache::Keep::OnReuse);
        refused_ = got.refused;
        if (!got.data) return;
        if (!allowance_.keep(got.data->size())) {
            refused_ = true;
            return;
        }
        data_ = std::move(got.data);
    }
    ~HeldStream() {
        if (data_) allowance_.release(data_->size());
    }
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;

    // Null when there is no stream, it cannot be decoded or it was refused.
    const Bytes* data() const { return data_.get(); }
    // Not decoded, or not held: the document's allowance is spent.
    bool refused() const { return refused_; }

private:
    limits::Allowance& allowance_;
    std::shared_ptr<const Bytes> data_;
    bool refused_ = false;
};

const FontCache::SharedTexts& shared_cmap(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto [it, fresh] = cache.cmaps.try_emplace(num);
    if (!fresh) return it->second;
    pdf::remembered(doc);
    HeldStream data(doc, num, cache);
    it->second.refused = data.refused();
    if (!data.data()) return it->second;
    ++cache.cmaps_read;
    auto texts = std::make_shared<CodeTexts>();
    WorkBudget budget(kFontMappingCap, &doc.allowance());
    // Each byte is looked at by the lexer.
    const bool charged = doc.allowance().work(data.data()->size());
    if (charged) it->second.mapped = read_to_unicode(*data.data(), *texts, budget, &it->second.too_long);
    it->second.cut = budget.cut() || !charged;
    it->second.texts = std::move(texts);
    return it->second;
}

// The memory a finished map keeps.
std::uint64_t kept_by(const CodeTexts& texts) {
    return sizeof(CodeTexts) + texts.to_unicode.size() * sizeof(texts.to_unicode[0]) + texts.pool.size() +
           (texts.ends.size() + texts.direct.size()) * sizeof(std::uint32_t);
}

const FontCache::SharedProgram& shared_program(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto [it, fresh] = cache.programs.try_emplace(num);
    if (!fresh) return it->second;
    pdf::remembered(doc);
    limits::Allowance& allowance = doc.allowance();
    HeldStream data(doc, num, cache);
    it->second.refused = data.refused();
    if (!data.data()) return it->second;
    ++cache.programs_read;
    // The program's own cap, or what the document has left when that is less.
    GlyphMapResult read = read_glyph_map(*data.data(), std::min(kTrueTypeWorkCap, allowance.work_left()));
    allowance.work(read.work);
    if (read.cut) allowance.mark_cut();
    // Kept as flat as a CMap's texts, for the fonts that use the program.
    auto glyphs = std::make_shared<CodeTexts>();
    for (const auto& [glyph, text] : read.glyphs) glyphs->set_text(glyph, text);
    glyphs->finish();
    if (!allowance.keep(kept_by(*glyphs))) {
        it->second.refused = true;
        return it->second;
    }
    it->second.glyphs = std::move(glyphs);
    it->second.status = std::move(read.status);
    it->second.cut = read.cut;
    return it->second;
}

// What a font descriptor gives, read once per descriptor.
const FontCache::Descriptor& descriptor(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto [it, fresh] = cache.descriptors.try_emplace(num);
    if (fresh) pdf::remembered(doc);
    if (fresh)
        if (auto body = doc.get(num)) {
            it->second.missing_width = pdf::dict_int(*body, "/MissingWidth");
            it->second.font_file2 = referenced_num(*body, "/FontFile2");
        }
    return it->second;
}

// What a Type0 font's descendant gives, read once per CIDFont dictionary;
// null when the object is missing.
const FontCache::Descendant* descendant(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto [it, fresh] = cache.descendants.try_emplace(num);
    FontCache::Descendant& d = it->second;
    if (fresh) {
        pdf::remembered(doc);
        auto body = doc.get(num);
        if (!body) return nullptr;
        d.exists = true;
        d.dw = pdf::dict_int(*body, "/DW");
        if (auto w = pdf::dict_value(*body, "/W")) d.widths = &shared_widths(doc, *w, -1, cache);
        d.descriptor = existing_num(doc, *body, "/FontDescriptor");
        if (auto map = referenced_num(*body, "/CIDToGIDMap")) {
            auto data = cache.streams.get(doc, *map);
            d.cid_to_gid = data.data;
            d.cid_to_gid_refused = data.refused;
        }
    }
    return d.exists ? &d : nullptr;
}

// The descendant a /DescendantFonts value names: its first item, when that
// refers to an existing object.
std::optional<std::uint32_t> first_descendant(const pdf::Doc& doc, ByteView value, FontCache& cache) {
    ArrayValue array = array_value(doc, value, cache);
    const ParsedArray& items = items_of(array);
    if (items.items.empty()) return std::nullopt;
    return pdf::parse_ref(items.items[0]);
}

// The embedded program's texts for the codes a font tries (a simple font's
// 0-255; a Type0 font's width codes, then 0-4095), read once for every
// program, CIDToGIDMap and width array. Codes its CMap already maps are
// looked up too: their texts never show, since the CMap comes first.
const FontCache::Embedded& embedded_texts(const pdf::Doc& doc, std::uint32_t program_num,
                                          const std::shared_ptr<const Widths>& widths,
                                          const std::shared_ptr<const Bytes>& cid_to_gid, bool two_byte,
                                          FontCache& cache) {
    const Widths* tried = two_byte && !widths->empty() ? widths.get() : nullptr;
    auto [it, fresh] = cache.embedded.try_emplace({program_num, tried, cid_to_gid.get(), two_byte});
    FontCache::Embedded& e = it->second;
    if (!fresh) return e;
    pdf::remembered(doc);
    const FontCache::SharedProgram& program = shared_program(doc, program_num, cache);
    e.refused = program.refused;
    if (!program.glyphs) return e;
    ++cache.embeddings_read;
    const FontCache::SharedProgram& glyphs = program;
    auto texts = std::make_shared<CodeTexts>();
    std::unordered_map<std::uint32_t, std::uint32_t> shared;  // glyph -> text index
    std::vector<bool> tried_before(kLargestCode + 1);  // a code met again keeps its first text
    WorkBudget budget(kFontMappingCap, &doc.allowance());
    auto add = [&](std::uint32_t code) {
        if (!budget.spend(0)) return false;  // the look-up
        std::uint32_t glyph = code;
        if (cid_to_gid) {
            std::uint64_t at = 2 * std::uint64_t{code};
            const Bytes& map = *cid_to_gid;
            glyph = at + 1 < map.size() ? static_cast<std::uint32_t>((map[at] << 8) | map[at + 1]) : 0;
        }
        auto text = glyphs.glyphs->text_of(glyph);
        if (!text || code > kLargestCode || tried_before[code]) return true;
        auto [g, first] = shared.try_emplace(glyph, 0);
        if (first) {
            if (!budget.keep(sizeof(std::string) + text->size())) return false;
            g->second = texts->add_text(*text);
        }
        if (!budget.keep(kEntryBytes)) return false;
        tried_before[code] = true;
        texts->set_text_index(code, g->second);
        return true;
    };
    bool more = true;
    if (tried)
        for (auto w = tried->begin(); more && w != tried->end(); ++w) more = add(w->first);
    for (std::uint32_t c = 0; more && c < (two_byte ? 4096u : 256u); ++c) more = add(c);
    texts->finish();
    e.texts = std::move(texts);
    e.status = glyphs.status;
    budget.keep(e.status.size());
    e.cut = glyphs.cut || budget.cut();
    return e;
}

// How many codes the embedded texts give beyond the CMap: those it maps that
// the CMap does not. Counted once for each pair, over the smaller map.
std::uint64_t added_beyond(const CodeTexts& embedded, const CodeTexts* cmap, const pdf::Doc& doc,
                           FontCache& cache) {
    if (!cmap) return embedded.to_unicode.size();
    auto [it, fresh] = cache.added.try_emplace({&embedded, cmap}, 0);
    if (!fresh) return it->second;
    pdf::remembered(doc);
    const auto& small = embedded.to_unicode.size() <= cmap->to_unicode.size() ? embedded.to_unicode : cmap->to_unicode;
    const auto& large = &small == &embedded.to_unicode ? cmap->to_unicode : embedded.to_unicode;
    doc.allowance().work(small.size());
    std::uint64_t both = 0;
    const CodeTexts& looked_up = &large == &embedded.to_unicode ? embedded : *cmap;
    for (const auto& entry : small) both += looked_up.maps(entry.first);
    it->second = embedded.to_unicode.size() - both;
    return it->second;
}

// Gives whether a cap or the document's allowance cut the program's reading
// (or its use) short.
bool read_embedded_program(const pdf::Doc& doc, std::uint32_t program_num, const std::shared_ptr<const Bytes>& cid_to_gid,
                           Font& font, FontCache& cache) {
    const FontCache::Embedded& e = embedded_texts(doc, program_num, font.widths, cid_to_gid, font.two_byte, cache);
    if (e.refused) return true;
    if (!e.texts) return false;
    font.embedded = e.texts;
    std::uint64_t added = added_beyond(*e.texts, font.cmap.get(), doc, cache);
    font.notes.push_back(e.status + "; " + std::to_string(added) + " codes added beyond the CMap");
    return e.cut;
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

bool read_to_unicode(ByteView cmap, CodeTexts& out, WorkBudget& budget, bool* too_long) {
    TokenWindow t(cmap);
    CmapSink sink(out, budget);
    while (!sink.stopped() && t.has(1)) {
        bool chars = is_word(t[0], "beginbfchar");
        bool ranges = is_word(t[0], "beginbfrange");
        t.drop(1);
        if (chars) read_bfchar(t, sink);
        else if (ranges) read_bfrange(t, sink);
    }
    out.finish();
    if (too_long) *too_long = sink.too_long();
    return sink.mapped_any();
}

void map_latin1(CodeTexts& font) {
    for (char32_t c = 32; c < 256; ++c) {
        char32_t cp = c >= 0x80 && c < 0xA0 && kWinAnsiHigh[c - 0x80] ? kWinAnsiHigh[c - 0x80] : c;
        std::string text;
        util::append_utf8(text, cp);
        font.set_text(c, text);
    }
    font.finish();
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
    bool too_long = false;
    if (auto ref = detail::referenced_num(*body, "/ToUnicode")) {
        const FontCache::SharedTexts& cmap = detail::shared_cmap(doc, *ref, cache);
        if (cmap.texts) {
            font.cmap = cmap.texts;
            mapped = cmap.mapped;
            cut = cmap.cut;
            too_long = cmap.too_long;
        } else if (cmap.refused) {
            cut = true;
        } else {
            font.notes.emplace_back("ToUnicode stream unreadable (unsupported filter?)");
        }
    }
    if (too_long) font.notes.emplace_back(detail::kLongDestinationNote);

    std::optional<std::uint32_t> descriptor;
    std::shared_ptr<const Bytes> cid_to_gid;
    if (font.two_byte) {
        font.default_width = 1000;
        const FontCache::Descendant* d = nullptr;
        if (auto fonts = pdf::dict_value(*body, "/DescendantFonts"))
            // Some writers keep the array in an object of its own.
            if (auto first = detail::first_descendant(doc, *fonts, cache)) d = detail::descendant(doc, *first, cache);
        if (d) {
            if (d->dw) {
                font.default_width = static_cast<double>(*d->dw);
                font.default_width_given = true;
            }
            if (d->widths) {
                font.widths = d->widths->widths;
                cut = cut || d->widths->cut;
                // Widths left out by the array's item cap are said to be missing.
                if (d->widths->items_cut && !d->widths->cut) {
                    font.notes.emplace_back(detail::kWidthsCutNote);
                    doc.allowance().mark_cut();
                }
            }
            descriptor = d->descriptor;
            cid_to_gid = d->cid_to_gid;
            cut = cut || d->cid_to_gid_refused;
        }
    } else {
        if (auto w = pdf::dict_value(*body, "/Widths")) {
            std::int64_t first = std::max<std::int64_t>(pdf::dict_int(*body, "/FirstChar").value_or(0), 0);
            const auto& widths = detail::shared_widths(doc, *w, first, cache);
            font.widths = widths.widths;
            cut = cut || widths.cut;
        }
        descriptor = detail::existing_num(doc, *body, "/FontDescriptor");
        if (descriptor)
            if (auto mw = detail::descriptor(doc, *descriptor, cache).missing_width) {
                font.default_width = static_cast<double>(*mw);
                font.default_width_given = true;
            }
    }

    if (!font.two_byte && !mapped) {
        font.cmap = detail::latin1_texts(cache);
        font.notes.emplace_back("no ToUnicode; simple font read as Latin-1");
    }
    if (descriptor)
        if (auto program = detail::descriptor(doc, *descriptor, cache).font_file2)
            if (detail::read_embedded_program(doc, *program, cid_to_gid, font, cache)) cut = true;
    if (cut) {
        font.notes.emplace_back(detail::kCapNote);
        doc.allowance().mark_cut();
    }
    return font;
}

Font load(const pdf::Doc& doc, std::uint32_t num) {
    FontCache cache;
    return load(doc, num, cache);
}

const Font& get(const pdf::Doc& doc, std::uint32_t num, FontCache& cache) {
    auto it = cache.records.find(num);
    if (it == cache.records.end()) {
        it = cache.records.emplace(num, load(doc, num, cache)).first;
        // The record, its name and notes, and its entry.
        std::uint64_t held = sizeof(Font) + it->second.base_font.size();
        for (const std::string& note : it->second.notes) held += sizeof(std::string) + note.size();
        pdf::remembered(doc, held);
    }
    return it->second;
}

}  // namespace quorvex::font
