// The glyph map of an embedded TrueType program: which text each glyph id
// stands for, from the cmap subtables, the post glyph names and the single
// substitutions of GSUB (an alternate takes its base glyph's text).
//
// Only those three tables are read, each in place and never past its own
// bytes. TrueType glyph ids are 16-bit, so every per-glyph record is a flat
// array of 65,536 slots and nothing about a glyph id above that is kept.
// Crafted tables can still ask for billions of steps (overlapping format 4
// segments, format 12 groups, coverage ranges, lookups aliasing one table):
// aliased tables are read once, since a second reading adds nothing, and a
// work budget cuts off what remains.
#include <algorithm>
#include <array>
#include <bit>
#include <unordered_set>

#include "font.h"
#include "util.h"

namespace quorvex::font {
namespace detail {
namespace {

constexpr std::uint32_t kGlyphSlots = 65536;
constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

// Work units of the steps that cost more than a table entry looked at (each
// weighed so that a unit takes no more than the allowance's few nanoseconds;
// see doc_limits.cpp): a cmap record sorted and said in the status, a glyph
// named from post (besides a unit per byte of its name), a glyph given the
// text of its first code point (paid when that code point is stored), an
// alternate given its base glyph's text.
constexpr std::uint64_t kCmapRecordUnits = 16;
constexpr std::uint64_t kGlyphNameUnits = 32;
constexpr std::uint64_t kGlyphTextUnits = 16;
constexpr std::uint64_t kAlternateUnits = 32;

// Bounds-checked big-endian reads at 64-bit positions (a sum of file-given
// 32-bit offsets cannot overflow them).
struct Reader {
    ByteView b;
    bool has(std::uint64_t pos, std::uint64_t n) const {
        return pos <= b.size() && n <= b.size() - pos;
    }
    std::optional<std::uint8_t> u8(std::uint64_t pos) const {
        if (!has(pos, 1)) return std::nullopt;
        return b[pos];
    }
    std::optional<std::uint16_t> u16(std::uint64_t pos) const {
        if (!has(pos, 2)) return std::nullopt;
        return static_cast<std::uint16_t>((b[pos] << 8) | b[pos + 1]);
    }
    std::optional<std::uint32_t> u32(std::uint64_t pos) const {
        if (!has(pos, 4)) return std::nullopt;
        return (std::uint32_t{b[pos]} << 24) | (std::uint32_t{b[pos + 1]} << 16) |
               (std::uint32_t{b[pos + 2]} << 8) | std::uint32_t{b[pos + 3]};
    }
};

bool is_surrogate(std::uint64_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A per-glyph record that grows to the highest glyph id actually met, so a
// small font does not pay for all 65,536 slots.
template <class T>
class GlyphTable {
public:
    explicit GlyphTable(T none) : none_(none) {}
    T get(std::uint32_t g) const { return g < v_.size() ? v_[g] : none_; }
    T& at(std::uint32_t g) {
        if (g >= v_.size()) v_.resize(std::min<std::size_t>(kGlyphSlots, std::bit_ceil(g + 1u)), none_);
        return v_[g];
    }
    std::size_t size() const { return v_.size(); }

private:
    std::vector<T> v_;
    T none_;
};

// The first 98 standard Macintosh glyph names, indexes 0 to 97.
constexpr std::array<std::string_view, 98> kStandardNames = {
    ".notdef", ".null", "nonmarkingreturn", "space", "exclam", "quotedbl", "numbersign",
    "dollar", "percent", "ampersand", "quotesingle", "parenleft", "parenright", "asterisk",
    "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two", "three", "four",
    "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal",
    "greater", "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K",
    "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave", "a",
    "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r",
    "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde",
};

struct NamedText {
    std::string_view name;
    std::string_view text;
};
constexpr NamedText kNamedTexts[] = {
    {"at", "@"},           {"one", "1"},          {"two", "2"},
    {"six", "6"},          {"Euro", "\u20AC"},    {"euro", "\u20AC"},
    {"plus", "+"},         {"zero", "0"},         {"four", "4"},
    {"five", "5"},         {"nine", "9"},         {"space", " "},
    {"comma", ","},        {"minus", "-"},        {"slash", "/"},
    {"colon", ":"},        {"equal", "="},        {"three", "3"},
    {"seven", "7"},        {"eight", "8"},        {"period", "."},
    {"hyphen", "-"},       {"endash", "\u2013"},  {"emdash", "\u2014"},
    {"dollar", "$"},       {"exclam", "!"},       {"percent", "%"},
    {"sterling", "\u00A3"}, {"asterisk", "*"},    {"quotedbl", "\""},
    {"question", "?"},     {"semicolon", ";"},    {"ampersand", "&"},
    {"parenleft", "("},    {"parenright", ")"},   {"numbersign", "#"},
    {"apostrophe", "'"},   {"underscore", "_"},   {"quotesingle", "'"},
    {"bracketleft", "["},  {"bracketright", "]"},
};

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

// Rules 1 to 3 of the glyph-name rules; `decided` says whether one applied.
std::optional<std::string> name_rules(std::string_view name, bool& decided) {
    decided = true;
    if (name.size() == 1) {
        char c = name[0];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return std::string(1, c);
        decided = false;
        return std::nullopt;
    }
    for (const auto& e : kNamedTexts)
        if (e.name == name) return std::string(e.text);
    if (name.size() >= 7 && name.substr(0, 3) == "uni") {
        std::string_view digits = name.substr(3, 4);
        std::size_t from = digits[0] == '+' ? 1 : 0;
        std::uint32_t value = 0;
        for (std::size_t i = from; i < 4; ++i) {
            auto d = hex_digit(digits[i]);
            if (!d) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(*d);
        }
        if (is_surrogate(value)) return std::nullopt;
        std::string out;
        util::append_utf8(out, value);
        return out;
    }
    decided = false;
    return std::nullopt;
}

using FirstCodePoints = GlyphTable<char32_t>;

// A glyph's first code point; the text made of it later is paid for here.
void insert_code_point(FirstCodePoints& first, std::uint64_t glyph, std::uint64_t code, WorkBudget& budget) {
    if (glyph >= kGlyphSlots) return;
    auto g = static_cast<std::uint32_t>(glyph);
    if (first.get(g) == kNoCodePoint && budget.walk(kGlyphTextUnits)) first.at(g) = static_cast<char32_t>(code);
}

void read_format0(const Reader& r, std::uint64_t at, FirstCodePoints& first, WorkBudget& budget) {
    for (std::uint32_t c = 0; c < 256; ++c) {
        auto g = r.u8(at + 6 + c);
        if (!g) break;
        if (*g != 0) insert_code_point(first, *g, c, budget);
    }
}

void read_format4(const Reader& r, std::uint64_t at, FirstCodePoints& first,
                  WorkBudget& budget) {
    if (!r.has(at, 8)) return;
    std::uint64_t seg_x2 = *r.u16(at + 6);
    std::uint64_t segments = seg_x2 / 2;
    for (std::uint64_t i = 0; i < segments; ++i) {
        if (!budget.walk(1)) return;
        std::uint64_t ro_pos = at + 16 + 3 * seg_x2 + 2 * i;
        auto end = r.u16(at + 14 + 2 * i);
        auto start = r.u16(at + 16 + seg_x2 + 2 * i);
        auto delta = r.u16(at + 16 + 2 * seg_x2 + 2 * i);
        auto range_offset = r.u16(ro_pos);
        if (!end || !start || !delta || !range_offset) return;
        std::uint32_t last = std::min<std::uint32_t>(*end, 0xFFFE);
        if (*start == 0xFFFF || *start > last) continue;
        for (std::uint32_t c = *start; c <= last; ++c) {
            if (!budget.spend()) return;
            if (is_surrogate(c)) continue;
            std::uint32_t glyph;
            if (*range_offset == 0) {
                glyph = (c + *delta) & 0xFFFF;
            } else {
                auto index = r.u16(ro_pos + *range_offset + 2 * std::uint64_t{c - *start});
                if (!index || *index == 0) continue;
                glyph = (std::uint32_t{*index} + *delta) & 0xFFFF;
            }
            if (glyph != 0) insert_code_point(first, glyph, c, budget);
        }
    }
}

void read_format12(const Reader& r, std::uint64_t at, FirstCodePoints& first,
                   WorkBudget& budget) {
    if (!r.has(at, 16)) return;
    std::uint64_t groups = std::min<std::uint32_t>(*r.u32(at + 12), 100000);
    for (std::uint64_t i = 0; i < groups; ++i) {
        if (!budget.walk(1)) return;
        std::uint64_t g = at + 16 + 12 * i;
        auto start = r.u32(g);
        auto end = r.u32(g + 4);
        auto start_glyph = r.u32(g + 8);
        if (!start || !end || !start_glyph) return;
        std::uint64_t last = std::min<std::uint64_t>(*end, std::uint64_t{*start} + 65535);
        if (*start > last) continue;
        // Codes past U+10FFFF and glyph ids past the 16-bit range map nothing.
        last = std::min<std::uint64_t>(last, 0x10FFFF);
        if (*start_glyph >= kGlyphSlots) continue;
        last = std::min<std::uint64_t>(last, *start + (kGlyphSlots - 1 - *start_glyph));
        for (std::uint64_t c = *start; c <= last; ++c) {
            if (!budget.spend()) return;
            if (is_surrogate(c)) continue;
            insert_code_point(first, *start_glyph + (c - *start), c, budget);
        }
    }
}

// The cmap step: each glyph's first code point, and the cmap status.
std::string read_cmap(ByteView cmap, FirstCodePoints& first, WorkBudget& budget) {
    auto records = read_cmap_records(cmap);
    // Each record is sorted and said in the status line.
    if (!budget.walk(records.size() * kCmapRecordUnits)) return "cmap";
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return cmap_record_rank(a) < cmap_record_rank(b);
    });
    Reader r{cmap};
    std::string status = "cmap ";
    bool any = false;
    std::unordered_set<std::uint32_t> read_offsets;
    for (const auto& rec : records) {
        if (rec.offset > cmap.size()) continue;
        std::uint16_t format = r.u16(rec.offset).value_or(0xFFFF);
        if (any) status += ' ';
        any = true;
        status += '(' + std::to_string(rec.platform_id) + ',' + std::to_string(rec.encoding_id) +
                  ',' + std::to_string(format) + ')';
        // Records sharing one subtable: the later readings would insert
        // nothing, since the first already gave every glyph it maps.
        if (!read_offsets.insert(rec.offset).second) continue;
        if (format == 0) read_format0(r, rec.offset, first, budget);
        else if (format == 4) read_format4(r, rec.offset, first, budget);
        else if (format == 12) read_format12(r, rec.offset, first, budget);
    }
    return status;
}

// A coverage table's glyphs, in order, handed to `take` until it says stop.
template <class Take>
void for_each_coverage_glyph(const Reader& r, std::uint64_t c, WorkBudget& budget, Take take) {
    auto format = r.u16(c);
    if (!format) return;
    if (*format == 1) {
        std::uint32_t count = r.u16(c + 2).value_or(0);
        for (std::uint32_t k = 0; k < count; ++k) {
            if (!budget.spend()) return;
            auto g = r.u16(c + 4 + 2 * std::uint64_t{k});
            if (g && !take(*g)) return;
        }
    } else if (*format == 2) {
        std::uint32_t count = r.u16(c + 2).value_or(0);
        for (std::uint32_t k = 0; k < count; ++k) {
            if (!budget.walk(1)) return;
            std::uint64_t at = c + 4 + 6 * std::uint64_t{k};
            auto start = r.u16(at);
            auto end = r.u16(at + 2);
            if (!start || !end || *start > *end) continue;
            for (std::uint32_t g = *start; g <= *end; ++g) {
                if (!budget.spend()) return;
                if (!take(static_cast<std::uint16_t>(g))) return;
            }
        }
    }
}

// What reading the single substitutions builds, plus scratch space reused by
// every subtable.
struct SubstState {
    GlyphTable<std::int32_t> base_of{-1};
    std::vector<std::uint16_t> order;  // alternates in the order they were stored
    std::vector<bool> seen = std::vector<bool>(kGlyphSlots);
    std::vector<std::uint16_t> seen_list;
};

void read_single_subst(const Reader& r, std::uint64_t sub, SubstState& st, WorkBudget& budget) {
    auto format = r.u16(sub);
    auto coverage = r.u16(sub + 2);
    if (!format || !coverage) return;
    auto store = [&](std::uint32_t alternate, std::uint16_t base) {
        if (st.base_of.get(alternate) < 0) {
            st.base_of.at(alternate) = base;
            st.order.push_back(static_cast<std::uint16_t>(alternate));
        }
    };
    if (*format == 1) {
        std::uint16_t delta = r.u16(sub + 4).value_or(0);
        // A glyph met again in the coverage maps to the same alternate, which
        // already has its entry: nothing more to do for it.
        for_each_coverage_glyph(r, sub + *coverage, budget, [&](std::uint16_t g) {
            if (st.seen[g]) return true;
            st.seen[g] = true;
            st.seen_list.push_back(g);
            store((g + delta) & 0xFFFF, g);
            return st.seen_list.size() < kGlyphSlots;
        });
        for (std::uint16_t g : st.seen_list) st.seen[g] = false;
        st.seen_list.clear();
    } else if (*format == 2) {
        std::uint32_t count = r.u16(sub + 4).value_or(0);
        std::uint32_t k = 0;
        for_each_coverage_glyph(r, sub + *coverage, budget, [&](std::uint16_t g) {
            if (k >= count) return false;
            if (auto alternate = r.u16(sub + 6 + 2 * std::uint64_t{k})) store(*alternate, g);
            return ++k < count;
        });
    }
}

}  // namespace

std::string utf16be_to_text(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    };
    for (std::size_t i = 0; i < units;) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units) {
                std::uint32_t v = unit(i + 1);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    util::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            util::append_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        util::append_utf8(out, is_surrogate(u) ? 0xFFFD : u);
        ++i;
    }
    return out;
}

std::optional<std::string> glyph_name_text(std::string_view name) {
    bool decided = false;
    auto text = name_rules(name, decided);
    if (decided) return text;
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name_rules(name.substr(0, dot), decided);
}

std::vector<CmapRecord> read_cmap_records(ByteView cmap) {
    Reader r{cmap};
    std::vector<CmapRecord> out;
    if (cmap.size() < 4) return out;
    std::uint32_t count = *r.u16(2);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t at = 4 + 8 * std::uint64_t{i};
        if (!r.has(at, 8)) break;
        out.push_back({*r.u16(at), *r.u16(at + 2), *r.u32(at + 4)});
    }
    return out;
}

int cmap_record_rank(const CmapRecord& record) {
    if (record.platform_id == 3 && record.encoding_id == 10) return 0;
    if (record.platform_id == 3 && record.encoding_id == 1) return 1;
    if (record.platform_id == 0) return 2;
    return 3;
}

std::vector<std::uint16_t> read_post_name_indices(ByteView post, std::uint32_t glyph_count) {
    Reader r{post};
    std::vector<std::uint16_t> out;
    for (std::uint32_t i = 0; i < glyph_count; ++i) {
        auto index = r.u16(34 + 2 * std::uint64_t{i});
        if (!index) break;
        out.push_back(*index);
    }
    return out;
}

Tables read_table_directory(ByteView data) {
    Tables t;
    Reader r{data};
    if (data.size() <= 5) return t;
    std::uint32_t count = *r.u16(4);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t at = 12 + 16 * std::uint64_t{i};
        if (!r.has(at, 16)) break;
        std::string_view tag = as_chars(data.subspan(at, 4));
        std::uint64_t begin = std::min<std::uint64_t>(*r.u32(at + 8), data.size());
        std::uint64_t end = std::min<std::uint64_t>(begin + *r.u32(at + 12), data.size());
        ByteView bytes = data.subspan(begin, end - begin);
        if (tag == "cmap") t.cmap = bytes;
        else if (tag == "post") t.post = bytes;
        else if (tag == "GSUB") t.gsub = bytes;
    }
    return t;
}

PostNames read_post_names(ByteView post) {
    WorkBudget budget(kTrueTypeWorkCap);
    return read_post_names(post, budget);
}

PostNames read_post_names(ByteView post, WorkBudget& budget) {
    PostNames out;
    Reader r{post};
    std::uint32_t version = r.u32(0).value_or(0);
    if (version == 0x00010000) {
        for (std::uint32_t g = 0; g < kStandardNames.size(); ++g)
            out.names.emplace(g, kStandardNames[g]);
        out.status = "post 1.0";
        return out;
    }
    if (version != 0x00020000) {
        out.status = "post ";
        for (int shift = 28; shift >= 0; shift -= 4)
            out.status += "0123456789ABCDEF"[(version >> shift) & 0xF];
        out.status += " (no names)";
        return out;
    }
    std::uint32_t glyph_count = post.size() < 34 ? 0 : *r.u16(32);
    out.status = "post 2.0 (cut short)";
    if (!budget.walk(glyph_count)) return out;
    auto indices = read_post_name_indices(post, glyph_count);
    // Every string to the table's end counts, but an index names at most
    // custom name 65535 - 258, so no more than that many are kept.
    constexpr std::size_t kMaxUsable = 65536 - 258;
    std::vector<std::string_view> custom;
    std::uint64_t custom_count = 0;
    for (std::uint64_t pos = 34 + 2 * std::uint64_t{glyph_count}; pos < post.size();) {
        if (!budget.walk(1)) return out;
        std::uint64_t n = post[pos];
        std::uint64_t from = pos + 1;
        std::uint64_t to = std::min<std::uint64_t>(from + n, post.size());
        if (custom.size() < kMaxUsable) custom.push_back(as_chars(post.subspan(from, to - from)));
        ++custom_count;
        pos = from + n;
    }
    // A glyph's name is copied now and read by the name rules later: both
    // are paid for here, by the name's length.
    for (std::uint32_t g = 0; g < indices.size(); ++g) {
        std::uint16_t index = indices[g];
        std::string_view name;
        if (index >= 258) {
            if (index - 258u < custom.size()) name = custom[index - 258u];
            else continue;
        } else if (index < kStandardNames.size()) {
            name = kStandardNames[index];
        } else {
            continue;
        }
        if (!budget.walk(kGlyphNameUnits + name.size())) break;
        out.names.emplace(g, util::utf8_lossy(name));
    }
    out.status = "post 2.0 (" + std::to_string(custom_count) + " names)";
    return out;
}

std::pair<AlternateMap, std::string> read_gsub_alternates(std::optional<ByteView> gsub,
                                                          WorkBudget& budget) {
    AlternateMap alternates;
    if (!gsub) return {std::move(alternates), "no GSUB"};
    if (gsub->size() < 10) return {std::move(alternates), "GSUB truncated"};
    Reader r{*gsub};
    SubstState st;
    std::int64_t single_subst = 0;
    std::uint64_t list = *r.u16(8);
    std::uint32_t lookups = r.u16(list).value_or(0);
    // A lookup or subtable met again at the same place changes nothing but
    // the count, so each is read once and its count contribution remembered.
    // Subtables lie within two 16-bit offsets of the lookup list (an
    // extension's target follows from where the extension lies), so bit sets
    // over that span serve.
    std::unordered_map<std::uint32_t, std::int64_t> lookup_counts;
    // One set per lookup type: the same bytes read as a substitution and as
    // an extension are two different subtables.
    std::vector<bool> read_direct(2 * kGlyphSlots), read_extension(2 * kGlyphSlots);
    for (std::uint32_t i = 0; i < lookups && budget.walk(1); ++i) {
        auto offset = r.u16(list + 2 + 2 * std::uint64_t{i});
        if (!offset) break;
        std::uint64_t lookup = list + *offset;
        if (auto known = lookup_counts.find(*offset); known != lookup_counts.end()) {
            single_subst += known->second;
            continue;
        }
        std::int64_t counted = 0;
        auto type = r.u16(lookup);
        auto count = r.u16(lookup + 4);
        if (type && count && (*type == 1 || *type == 7)) {
            for (std::uint32_t j = 0; j < *count; ++j) {
                if (!budget.spend()) break;
                auto sub_offset = r.u16(lookup + 6 + 2 * std::uint64_t{j});
                if (!sub_offset) break;
                std::uint64_t sub = lookup + *sub_offset;
                auto& read = *type == 7 ? read_extension : read_direct;
                bool first_time = !read[sub - list];
                read[sub - list] = true;
                if (*type == 7) {
                    auto ext_type = r.u16(sub + 2);
                    auto ext_offset = r.u32(sub + 4);
                    if (!ext_type || !ext_offset || *ext_type != 1) continue;
                    sub += *ext_offset;
                }
                ++counted;
                if (first_time) read_single_subst(r, sub, st, budget);
            }
        }
        // A lookup cut short by the budget is not remembered as complete.
        if (!budget.cut()) lookup_counts[*offset] = counted;
        single_subst += counted;
    }
    for (std::uint16_t a : st.order)
        alternates.emplace(a, static_cast<std::uint32_t>(st.base_of.get(a)));
    return {std::move(alternates), "GSUB single-subst lookups " + std::to_string(single_subst) +
                                       ", alternates " + std::to_string(alternates.size())};
}

std::int64_t inherit_alternate_texts(const AlternateMap& alternates, GlyphMap& glyphs) {
    // Ascending alternate ids, so that the result never depends on hashing.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(alternates.begin(),
                                                                 alternates.end());
    std::sort(entries.begin(), entries.end());
    std::int64_t added = 0;
    for (const auto& [alternate, base] : entries) {
        std::uint32_t candidate = base;
        auto text = glyphs.find(candidate);
        for (int moves = 0; text == glyphs.end() && moves < 4; ++moves) {
            auto next = alternates.find(candidate);
            if (next == alternates.end()) break;
            candidate = next->second;
            text = glyphs.find(candidate);
        }
        if (text == glyphs.end() || glyphs.count(alternate)) continue;
        std::string copy = text->second;
        glyphs.emplace(alternate, std::move(copy));
        ++added;
    }
    return added;
}

GlyphMapResult read_glyph_map(ByteView font_program, std::uint64_t work_cap) {
    GlyphMapResult out;
    WorkBudget budget(work_cap);
    Tables tables = read_table_directory(font_program);

    std::string cmap_status = "no cmap";
    if (tables.cmap) {
        FirstCodePoints first(kNoCodePoint);
        cmap_status = read_cmap(*tables.cmap, first, budget);
        for (std::uint32_t g = 0; g < first.size(); ++g) {
            if (first.get(g) == kNoCodePoint) continue;
            std::string text;
            util::append_utf8(text, first.get(g));
            out.glyphs.emplace(g, std::move(text));
        }
    }

    std::string post_status = "no post";
    std::int64_t from_names = 0;
    if (tables.post) {
        PostNames post = read_post_names(*tables.post, budget);
        post_status = std::move(post.status);
        for (auto& [glyph, name] : post.names) {
            if (out.glyphs.count(glyph)) continue;
            if (auto text = glyph_name_text(name)) {
                out.glyphs.emplace(glyph, std::move(*text));
                ++from_names;
            }
        }
    }

    auto [alternates, gsub_status] = read_gsub_alternates(tables.gsub, budget);
    // Sorted, followed and given a text each.
    std::int64_t inherited = 0;
    if (budget.walk(alternates.size() * kAlternateUnits)) inherited = inherit_alternate_texts(alternates, out.glyphs);

    out.status = cmap_status + "; " + post_status + ", " + std::to_string(from_names) +
                 " from names; " + gsub_status + ", " + std::to_string(inherited) +
                 " alternates mapped";
    out.cut = budget.cut();
    out.work = work_cap - budget.left();
    return out;
}

}  // namespace detail

std::pair<GlyphMap, std::string> ttf_gid_to_unicode(ByteView font_program) {
    auto result = detail::read_glyph_map(font_program);
    return {std::move(result.glyphs), std::move(result.status)};
}

}  // namespace quorvex::font
