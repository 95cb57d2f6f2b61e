// The embedded TrueType glyph map: against FreeType on every installed
// TrueType font, then crafted cmap, post and GSUB tables for the rules a real
// font rarely shows, and crafted tables that would otherwise take hours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "font.h"
#include "util.h"
#include "support.h"

#ifdef SORVANE_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#endif

using namespace quorvex::font;
using namespace quorvex::font::detail;
using sorvane_test::be16;
using sorvane_test::be32;
using sorvane_test::sfnt;

namespace {

quorvex::ByteView view(const std::string& s) { return quorvex::as_bytes(s); }

// Encodes one code point as UTF-8, the form in which the glyph map holds each glyph's text, so
// expected code points can be compared with its values.
std::string u8(char32_t cp) {
    std::string out;
    quorvex::util::append_utf8(out, cp);
    return out;
}

// ---- cmap fixtures ----

struct Sub {
    // Platform and encoding ids of one cmap encoding record; bytes is the whole subtable that
    // record points at.
    std::uint16_t platform, encoding;
    std::string bytes;
};
// Records in the given order, subtables laid out after them.
std::string cmap_table(const std::vector<Sub>& subs) {
    // The cmap header is a version of 0 and the record count, and each record takes 8 bytes (two
    // 16-bit ids and a 32-bit offset from the table start), so the first subtable sits at 4 + 8n.
    // With two records that is 20, and the second subtable starts at 20 plus the first one's size.
    std::string head = be16(0) + be16(static_cast<std::uint32_t>(subs.size()));
    std::string body;
    std::size_t base = 4 + 8 * subs.size();
    for (auto& s : subs) {
        head += be16(s.platform) + be16(s.encoding) + be32(static_cast<std::uint32_t>(base + body.size()));
        body += s.bytes;
    }
    return head + body;
}

struct Seg {
    std::uint32_t start, end;
    int delta;  // taken modulo 65536
    // A range offset of 0 maps each code by delta alone; a nonzero one sends the lookup into the
    // glyph array appended after the segment arrays.
    std::uint16_t range_offset = 0;
};
// Lays out the arrays in the order format 4 stores them: end codes, a zero pad word, start codes,
// deltas, range offsets, then any glyph array. Of the header only the format and segCountX2 (twice
// the segment count) carry values; length, language and the search fields are written as zero.
std::string format4(const std::vector<Seg>& segs, const std::string& glyph_array = "") {
    auto x2 = static_cast<std::uint32_t>(2 * segs.size());
    std::string s = be16(4) + be16(0) + be16(0) + be16(x2) + be16(0) + be16(0) + be16(0);
    for (auto& g : segs) s += be16(g.end);
    s += be16(0);
    for (auto& g : segs) s += be16(g.start);
    // Masking keeps a negative delta in 16 bits: 1 - 0x41 is -64, written as 0xFFC0, and 0x41 +
    // 0xFFC0 wraps round to glyph 1.
    for (auto& g : segs) s += be16(static_cast<std::uint32_t>(g.delta) & 0xFFFF);
    for (auto& g : segs) s += be16(g.range_offset);
    return s + glyph_array;
}

struct Group {
    std::uint32_t start, end, glyph;
};
// Header of format, a reserved word, a 32-bit length and language left at zero, then the group
// count, which is stated when that is nonzero, so a table can claim a count other than the groups
// it holds.
std::string format12(const std::vector<Group>& groups, std::uint32_t stated = 0) {
    auto n = stated ? stated : static_cast<std::uint32_t>(groups.size());
    std::string s = be16(12) + be16(0) + be32(0) + be32(0) + be32(n);
    for (auto& g : groups) s += be32(g.start) + be32(g.end) + be32(g.glyph);
    return s;
}

// Format 0 holds one glyph byte for each of the 256 single-byte codes after a 6-byte header, hence
// length 262; codes missing from glyphs get glyph 0. The map is taken by value so operator[] can
// be used on it.
std::string format0(std::map<int, int> glyphs) {
    std::string s = be16(0) + be16(262) + be16(0);
    for (int c = 0; c < 256; ++c) s += static_cast<char>(glyphs.count(c) ? glyphs[c] : 0);
    return s;
}

// Wraps the given tag and table pairs in an sfnt font and runs the glyph map reader on it, giving
// its glyphs, status and cut flag.
GlyphMapResult glyphs_of(const std::vector<std::pair<std::string, std::string>>& tables) {
    std::string program = sfnt(tables);
    return read_glyph_map(view(program));
}

// ---- post and GSUB fixtures ----

std::string post2(const std::vector<std::uint16_t>& indices, const std::vector<std::string>& names) {
    // Version 2.0, the 28 header bytes after it left zero, then the glyph count, one name index
    // per glyph and the extra names as length-prefixed strings. An index of 258 or more picks
    // extra name index - 258; lower ones pick a standard name.
    std::string s = be32(0x00020000) + std::string(28, '\0') + be16(static_cast<std::uint32_t>(indices.size()));
    for (auto i : indices) s += be16(i);
    for (auto& n : names) s += static_cast<char>(n.size()) + n;
    return s;
}

// Coverage format 1: a glyph count and the listed glyphs, kept in the order given.
std::string cov1(const std::vector<std::uint16_t>& glyphs) {
    std::string s = be16(1) + be16(static_cast<std::uint32_t>(glyphs.size()));
    for (auto g : glyphs) s += be16(g);
    return s;
}
// Coverage format 2: ranges of first and last glyph, each with its start coverage index written as
// 0.
std::string cov2(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& ranges) {
    std::string s = be16(2) + be16(static_cast<std::uint32_t>(ranges.size()));
    for (auto [a, b] : ranges) s += be16(a) + be16(b) + be16(0);
    return s;
}
// Single substitution format 1: the coverage offset is 6 because the coverage table follows the
// three-word header; each covered glyph's substitute is the glyph plus delta, modulo 65536.
std::string subst1(std::uint16_t delta, const std::string& coverage) {
    return be16(1) + be16(6) + be16(delta) + coverage;
}
// Single substitution format 2: the coverage follows the header and the n substitute ids, at
// offset 6 + 2n; the i-th covered glyph takes the i-th substitute.
std::string subst2(const std::vector<std::uint16_t>& subs, const std::string& coverage) {
    auto n = static_cast<std::uint32_t>(subs.size());
    std::string s = be16(2) + be16(6 + 2 * n) + be16(n);
    for (auto g : subs) s += be16(g);
    return s + coverage;
}
// Extension subtable format 1: the wrapped lookup type and a 32-bit offset of 8, so the wrapped
// subtable starts right after this 8-byte header.
std::string extension(std::uint16_t type, const std::string& sub) {
    return be16(1) + be16(type) + be32(8) + sub;
}
struct Lookup {
    std::uint16_t type;
    std::vector<std::string> subtables;
};
// Empty script and feature lists, and the lookup list at offset 10, right after the 10-byte
// header. Lookup offsets count from the list start (2 + 2n past it for n lookups), subtable
// offsets from each lookup's start (6 + 2m past it for m subtables); every lookup flag is 0.
std::string gsub_table(const std::vector<Lookup>& lookups) {
    std::string list = be16(static_cast<std::uint32_t>(lookups.size()));
    std::string bodies;
    std::size_t base = 2 + 2 * lookups.size();
    for (auto& l : lookups) {
        list += be16(static_cast<std::uint32_t>(base + bodies.size()));
        std::string head = be16(l.type) + be16(0) + be16(static_cast<std::uint32_t>(l.subtables.size()));
        std::string subs;
        std::size_t sub_base = 6 + 2 * l.subtables.size();
        for (auto& s : l.subtables) {
            head += be16(static_cast<std::uint32_t>(sub_base + subs.size()));
            subs += s;
        }
        bodies += head + subs;
    }
    return be32(0x00010000) + be16(0) + be16(0) + be16(10) + list + bodies;
}

// A fresh budget at the default cap for each call, so no call inherits work spent by another;
// gives the alternate map and the status text.
std::pair<AlternateMap, std::string> alternates_of(const std::string& gsub) {
    WorkBudget budget(kTrueTypeWorkCap);
    return read_gsub_alternates(view(gsub), budget);
}

}  // namespace

// ---- FreeType as the oracle ----

#ifdef SORVANE_HAVE_FREETYPE
namespace {

// Gathers .ttf files, in any letter case, under the two usual font roots; a missing root or a walk
// error is passed over through ec rather than thrown. Sorting makes the fonts come in the same
// order on each run.
std::vector<std::filesystem::path> installed_truetype_fonts() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
        if (!std::filesystem::is_directory(root, ec)) continue;
        for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
            auto ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (e.is_regular_file() && ext == ".ttf") out.push_back(e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(TrueTypeVsFreeType, CmapAndPostNamesAgreeOnEveryInstalledFont) {
    auto fonts = installed_truetype_fonts();
    if (fonts.empty()) GTEST_SKIP() << "no TrueType font installed";
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    std::size_t fonts_compared = 0, codes_compared = 0, names_compared = 0, disagreements = 0;
    for (auto& path : fonts) {
        auto data = sorvane_test::read_file(path);
        FT_Face face;
        // A font FreeType cannot open is left out and not counted. The face reads straight from
        // data, which stays alive until FT_Done_Face below.
        if (FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face)) continue;
        ++fonts_compared;
        Tables tables = read_table_directory(data);

        // Each glyph's first code point: FreeType's charmaps in our preference
        // order, each enumerated in ascending code order; only the formats we
        // read take part.
        std::vector<std::pair<int, FT_CharMap>> maps;
        // Only charmaps of formats 0, 4 and 12 are ranked, each by the rank the reader gives its
        // platform and encoding, with offset 0 in the record.
        for (int i = 0; i < face->num_charmaps; ++i) {
            FT_CharMap cm = face->charmaps[i];
            long format = FT_Get_CMap_Format(cm);
            if (format != 0 && format != 4 && format != 12) continue;
            CmapRecord rec{cm->platform_id, cm->encoding_id, 0};
            maps.emplace_back(cmap_record_rank(rec), cm);
        }
        // A stable sort keeps FreeType's order among charmaps of equal rank, as the reader keeps
        // table order among equal records.
        std::stable_sort(maps.begin(), maps.end(),
                         [](auto& a, auto& b) { return a.first < b.first; });
        // emplace keeps the first code seen for a glyph: the best-ranked charmap wins, and within
        // it the lowest code, the same first-read-stays rule the reader follows.
        std::map<std::uint32_t, char32_t> expected;
        for (auto& [rank, cm] : maps) {
            FT_Set_Charmap(face, cm);
            FT_UInt gid;
            // FreeType walks codes in ascending order and signals the end with glyph 0, so glyph 0
            // itself never enters expected.
            for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid)) {
                ++codes_compared;
                // Surrogate codes are counted but kept out, as the reader skips them.
                if (c >= 0xD800 && c <= 0xDFFF) continue;
                expected.emplace(gid, static_cast<char32_t>(c));
            }
        }
        ASSERT_TRUE(tables.cmap) << path;
        // Only the cmap goes to the reader, so post names and GSUB alternates cannot add glyphs
        // and the mapped count must equal FreeType's exactly.
        std::string cmap_only(quorvex::as_chars(*tables.cmap));
        auto ours = glyphs_of({{"cmap", cmap_only}}).glyphs;
        for (auto& [gid, cp] : expected) {
            auto it = ours.find(gid);
            if (it == ours.end() || it->second != u8(cp)) {
                ++disagreements;
                ADD_FAILURE() << path << ": glyph " << gid << " expected U+" << std::hex << static_cast<std::uint32_t>(cp);
            }
        }
        // The size check catches glyphs the reader maps that FreeType does not.
        if (ours.size() != expected.size()) {
            ++disagreements;
            ADD_FAILURE() << path << ": " << ours.size() << " glyphs mapped, FreeType " << expected.size();
        }

        // Post names: where ours gives a name it is FreeType's; where it gives
        // none, the index is one of the standard names we do not hold.
        if (tables.post && FT_HAS_GLYPH_NAMES(face)) {
            PostNames post = read_post_names(*tables.post);
            // The raw name index of each glyph, needed to tell an unheld standard name from a real
            // disagreement.
            auto indices = read_post_name_indices(*tables.post, static_cast<std::uint32_t>(face->num_glyphs));
            for (FT_Long g = 0; g < face->num_glyphs; ++g) {
                char name[256] = {};
                FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name);
                ++names_compared;
                auto it = post.names.find(static_cast<std::uint32_t>(g));
                // A glyph the reader leaves unnamed passes only if its index is 98 to 257, a
                // standard name the reader does not give.
                bool ok = it != post.names.end()
                              ? it->second == name
                              : (static_cast<std::size_t>(g) < indices.size() && indices[g] >= 98 && indices[g] < 258);
                if (!ok) {
                    ++disagreements;
                    ADD_FAILURE() << path << ": glyph " << g << " named " << name;
                }
            }
        }
        // The whole reader runs on the real font too.
        auto [map, status] = ttf_gid_to_unicode(data);
        EXPECT_GE(map.size(), ours.size()) << path;
        EXPECT_EQ(status.rfind("cmap (", 0), 0u) << status;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    std::printf("FreeType comparison: %zu fonts, %zu codes and %zu glyph names compared, %zu disagreements\n",
                fonts_compared, codes_compared, names_compared, disagreements);
    // At least one installed font must have opened, or the test compared nothing.
    EXPECT_GT(fonts_compared, 0u);
}
#endif

// ---- crafted cmap tables ----

TEST(TrueTypeCmap, NotAFontGivesTheEmptyStatus) {
    // An empty buffer, five bytes that start like an sfnt header and stop, plain text, and a font
    // holding only a head table all give an empty map and a status naming every part as absent.
    for (std::string data : {std::string(), std::string("\0\1\0\0\0", 5), std::string("abcdefgh"),
                             sfnt({{"head", std::string(54, '\0')}})}) {
        auto [map, status] = ttf_gid_to_unicode(view(data));
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(status, "no cmap; no post, 0 from names; no GSUB, 0 alternates mapped");
    }
}

TEST(TrueTypeCmap, RecordsAreReadByRankKeepingTableOrder) {
    // A format 6 subtable: format, length 10, language, first code 0x41, one entry, glyph 9. The
    // status lists records by rank, so (3,1) comes before the (1,0) that precedes it in the table;
    // its delta wraps, 0x41 + 65476 = 65541, which is glyph 5.
    std::string f6 = be16(6) + be16(10) + be16(0) + be16(0x41) + be16(1) + be16(9);
    auto r = glyphs_of({{"cmap", cmap_table({{1, 0, f6}, {3, 1, format4({{0x41, 0x41, 0xFFFF - 0x40 + 5}})}})}});
    EXPECT_EQ(r.status.substr(0, r.status.find(';')), "cmap (3,1,4) (1,0,6)");

    // (3,10) is read before (0,3): a glyph both map keeps the (3,10) code.
    r = glyphs_of({{"cmap", cmap_table({{0, 3, format4({{0x41, 0x41, 1 - 0x41}})},
                                        {3, 10, format12({{0x10400, 0x10400, 1}})}})}});
    EXPECT_EQ(r.glyphs.at(1), u8(0x10400));
    EXPECT_EQ(r.status.substr(0, r.status.find(';')), "cmap (3,10,12) (0,3,4)");

    // Two (3,1) records keep their order: the first one's code wins.
    r = glyphs_of({{"cmap", cmap_table({{3, 1, format4({{0x42, 0x42, 1 - 0x42}})},
                                        {3, 1, format4({{0x41, 0x41, 1 - 0x41}})}})}});
    EXPECT_EQ(r.glyphs.at(1), "B");

    // Two code points for one glyph: the first read stays.
    r = glyphs_of({{"cmap", cmap_table({{3, 1, format4({{0x41, 0x41, 1 - 0x41}, {0x391, 0x391, 1 - 0x391}})}})}});
    EXPECT_EQ(r.glyphs.at(1), "A");
}

TEST(TrueTypeCmap, RecordOffsetsAtAndBeyondTheTableEnd) {
    // Two records: (3,1) pointing at offset 20, the exact end of this 20-byte table, and (3,10) at
    // 21, past it. The first is listed with format 65535 and maps nothing; the second is dropped
    // from the status.
    std::string t = be16(0) + be16(2) + be16(3) + be16(1) + be32(20) + be16(3) + be16(10) + be32(21);
    ASSERT_EQ(t.size(), 20u);
    auto r = glyphs_of({{"cmap", t}});
    EXPECT_EQ(r.status.substr(0, r.status.find(';')), "cmap (3,1,65535)");
    EXPECT_TRUE(r.glyphs.empty());
    // At 19 bytes the second 8-byte record, which needs bytes 12 to 19, is one byte short.
    EXPECT_EQ(read_cmap_records(view(t.substr(0, 19))).size(), 1u);  // a cut record is not taken
}

TEST(TrueTypeCmap, Format4Segments) {
    // The usual last segment maps nothing; one ending at 0xFFFF stops at 0xFFFE.
    auto r = glyphs_of({{"cmap", cmap_table({{3, 1, format4({{0xFFF0, 0xFFFF, 1}, {0xFFFF, 0xFFFF, 1}})}})}});
    // With delta 1, codes 0xFFF0 to 0xFFFE give glyphs 0xFFF1 to 0xFFFF: 15 glyphs, the last one
    // from 0xFFFE.
    EXPECT_EQ(r.glyphs.size(), 15u);
    EXPECT_EQ(r.glyphs.at(0xFFFF), u8(0xFFFE));
    // Surrogate codes are skipped, the rest of the segment mapped.
    r = glyphs_of({{"cmap", cmap_table({{3, 1, format4({{0xD7F0, 0xE005, 0}})}})}});
    // Delta 0 maps each code to the same glyph; 0xD7F0 to 0xE005 spans 2,070 codes, of which the
    // 2,048 surrogates 0xD800 to 0xDFFF are dropped, leaving 22, with 0xD7FF and 0xE000 on either
    // side of the gap.
    EXPECT_EQ(r.glyphs.size(), 0xE005u - 0xD7F0 + 1 - 2048);
    EXPECT_EQ(r.glyphs.at(0xD7FF), u8(0xD7FF));
    EXPECT_EQ(r.glyphs.at(0xE000), u8(0xE000));
    // idRangeOffset: glyph ids from the array (offset relative to the field
    // itself), plus delta; a 0 entry maps nothing.
    std::string array = be16(7) + be16(0) + be16(9);
    // Range offset 2 is counted from the sole segment's offset field, the last word before the
    // glyph array, so it lands on the array's first entry: a takes 7 + 100 = 107, b finds 0, and c
    // takes 9 + 100 = 109.
    r = glyphs_of({{"cmap", cmap_table({{3, 1, format4({{0x61, 0x63, 100, 2}}, array)}})}});
    EXPECT_EQ(r.glyphs.size(), 2u);
    EXPECT_EQ(r.glyphs.at(107), "a");
    EXPECT_EQ(r.glyphs.at(109), "c");
    // Format 0: glyph 0 skipped.
    r = glyphs_of({{"cmap", cmap_table({{1, 0, format0({{0x41, 3}, {0x42, 0}})}})}});
    // Of 0x41 to glyph 3 and 0x42 to glyph 0, only the first gives an entry.
    EXPECT_EQ(r.glyphs.size(), 1u);
    EXPECT_EQ(r.glyphs.at(3), "A");
}

TEST(TrueTypeCmap, Format12GroupsAreCappedAndMapGlyphZero) {
    // One group from U+10000 to U+10FFFF starting at glyph 0: glyph ids stop at 65535, so 65,536
    // glyphs are mapped, 0 from U+10000 up to 65535 from U+1FFFF, without setting cut. Glyph 0 is
    // kept here, unlike in format 0.
    auto r = glyphs_of({{"cmap", cmap_table({{3, 10, format12({{0x10000, 0x10FFFF, 0}})}})}});
    EXPECT_EQ(r.glyphs.size(), 65536u);
    EXPECT_EQ(r.glyphs.at(0), u8(0x10000));
    EXPECT_EQ(r.glyphs.at(65535), u8(0x1FFFF));
    EXPECT_FALSE(r.cut);
}

// ---- post names ----

TEST(TrueTypePost, VersionsAndIndexes) {
    // Indices 258 and 259 pick the first two extra names, 97 a standard name, 98 a standard name
    // the reader does not give, and 3 another standard one; the status counts all three extra
    // names, the unused spare included.
    auto p = read_post_names(view(post2({258, 259, 97, 98, 3}, {"Adieresis.sc", "uni20AC", "spare"})));
    EXPECT_EQ(p.status, "post 2.0 (3 names)");
    EXPECT_EQ(p.names.at(0), "Adieresis.sc");
    EXPECT_EQ(p.names.at(2), "asciitilde");
    EXPECT_FALSE(p.names.count(3));
    EXPECT_EQ(p.names.at(4), "space");

    // Version 1.0 carries no indices and names glyphs in standard order, so glyph 36 is A. The
    // other versions here, and a 2-byte table too short for a version, give no names; the short
    // one shows as 00000000.
    EXPECT_EQ(read_post_names(view(be32(0x00010000))).names.at(36), "A");
    EXPECT_EQ(read_post_names(view(be32(0x00030000))).status, "post 00030000 (no names)");
    EXPECT_EQ(read_post_names(view(be32(0x00025000))).status, "post 00025000 (no names)");
    EXPECT_EQ(read_post_names(view(std::string("\0\2", 2))).status, "post 00000000 (no names)");

    // Names fill glyphs without cmap text; a cmap text is never replaced.
    auto r = glyphs_of({{"cmap", cmap_table({{3, 1, format4({{0x42, 0x42, 1 - 0x42}})}})},
                        {"post", post2({0, 36, 258}, {"uni00410042"})}});
    EXPECT_EQ(r.glyphs.at(1), "B");
    EXPECT_EQ(r.glyphs.at(2), "A");
    EXPECT_EQ(r.status, "cmap (3,1,4); post 2.0 (1 names), 1 from names; no GSUB, 0 alternates mapped");
}

TEST(TrueTypePost, GlyphNameRules) {
    // Each name and the text it should give, or none: hex read in either letter case, a suffix
    // after the first dot dropped, surrogate and non-hex uni names refused, and names such as
    // less, .notdef and Aring giving nothing.
    struct Case {
        std::string name;
        std::optional<std::string> text;
    } cases[] = {
        {"uni20AC", u8(0x20AC)}, {"uni20ac", u8(0x20AC)}, {"uni+20A", u8(0x020A)},
        {"uni0041.sc", "A"},     {"uniD835", std::nullopt}, {"uniXYZW", std::nullopt},
        {"uniXYZW.sc", std::nullopt}, {"uni123", std::nullopt}, {"uni\xC3\xA9\xC3\xA9", std::nullopt},
        {"a", "a"},              {"Z", "Z"},              {"zero.lf", "0"},
        {"Euro.alt", u8(0x20AC)}, {"bracketright", "]"},   {"minus", "-"},
        {"quotesingle", "'"},    {"one.sc", "1"},         {"A.alt", "A"},
        {"less", std::nullopt},  {"1", std::nullopt},     {"", std::nullopt},
        {".notdef", std::nullopt}, {"a.b.c", "a"},        {"Aring", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(glyph_name_text(c.name), c.text) << c.name;
}

// ---- GSUB ----

TEST(TrueTypeGsub, SingleSubstitutionsAndStatus) {
    // Nine bytes cannot hold the 10-byte header; a header whose lookup list offset 0x400 lies
    // beyond the table reads as no lookups.
    std::string nine(9, '\0');
    EXPECT_EQ(alternates_of(nine).second, "GSUB truncated");
    EXPECT_EQ(alternates_of(be32(0x10000) + be16(0) + be16(0) + be16(0x400)).second,
              "GSUB single-subst lookups 0, alternates 0");

    // Format 1 with deltas 100 and 65535; format 2 with fewer substitutes than
    // coverage glyphs; an extension wrapping type 1 and one wrapping type 4;
    // a later lookup naming an alternate again does not replace it.
    auto [alt, status] = alternates_of(gsub_table({
        {1, {subst1(100, cov2({{10, 12}})), subst1(65535, cov1({10}))}},
        {1, {subst2({200, 201, 202}, cov1({20, 21, 22, 23, 24}))}},
        {7, {extension(1, subst1(1, cov1({300}))), extension(4, subst1(1, cov1({400})))}},
        {1, {subst1(0, cov1({110}))}, },
        {1, {subst1(1000, cov1({10}))}},
        {4, {subst1(1, cov1({500}))}},
    }));
    // The map runs from substitute to the glyph it replaces. Lookup 1 gives 110 to 112 from 10 to
    // 12, and 9 from 10 as 10 + 65535 wraps; lookup 2 has three substitutes for five covered
    // glyphs, so 23 and 24 get none; only the type 1 extension counts, giving 301; lookup 4 maps
    // 110 to itself and 110 stays from 10; lookup 5 adds 1010; the type 4 lookup adds nothing.
    std::map<std::uint32_t, std::uint32_t> sorted(alt.begin(), alt.end());
    std::map<std::uint32_t, std::uint32_t> want = {{110, 10}, {111, 11}, {112, 12}, {9, 10},
                                                   {200, 20}, {201, 21}, {202, 22}, {301, 300},
                                                   {1010, 10}};
    EXPECT_EQ(sorted, want);
    // All six lookups are counted, the type 4 one included; nine alternates result.
    EXPECT_EQ(status, "GSUB single-subst lookups 6, alternates 9");
}

TEST(TrueTypeGsub, AlternatesInheritTexts) {
    // Each entry runs from an alternate to its base. Eight glyphs gain a text: 2 from 1, 11 and
    // then 10 from 12, and 31 to 35 along the chain towards 36; 3 keeps B although its base 4 has
    // C.
    AlternateMap alt = {{2, 1}, {3, 4}, {10, 11}, {11, 12}, {20, 21}, {21, 20}, {30, 31}, {31, 32},
                        {32, 33}, {33, 34}, {34, 35}, {35, 36}};
    GlyphMap glyphs = {{1, "A"}, {3, "B"}, {4, "C"}, {12, "z"}, {36, "far"}};
    EXPECT_EQ(inherit_alternate_texts(alt, glyphs), 8);
    EXPECT_EQ(glyphs.at(2), "A");
    EXPECT_EQ(glyphs.at(3), "B");  // had a text already
    EXPECT_EQ(glyphs.at(10), "z");
    EXPECT_EQ(glyphs.at(11), "z");
    EXPECT_FALSE(glyphs.count(20));  // a loop without text stays without
    EXPECT_FALSE(glyphs.count(21));
    for (std::uint32_t g = 31; g <= 35; ++g) EXPECT_EQ(glyphs.at(g), "far") << g;
    EXPECT_FALSE(glyphs.count(30));  // five moves away from text, taken before 31 gained it
}

TEST(TrueTypeGsub, WholeReaderFillsAlternatesFromTheirBase) {
    // The cmap maps 1, 2 and 3 to glyphs 5 to 7; the GSUB lookup makes 105 to 107 their
    // alternates, which take those texts.
    auto r = glyphs_of({{"cmap", cmap_table({{3, 1, format4({{0x31, 0x33, 5 - 0x31}})}})},
                        {"GSUB", gsub_table({{1, {subst1(100, cov1({5, 6, 7}))}}})}});
    EXPECT_EQ(r.glyphs.at(105), "1");
    EXPECT_EQ(r.glyphs.at(107), "3");
    EXPECT_EQ(r.status, "cmap (3,1,4); no post, 0 from names; GSUB single-subst lookups 1, alternates 3, "
                        "3 alternates mapped");
}

// ---- bounded work on crafted tables ----

TEST(TrueTypeBounds, CraftedTablesFinishQuickly) {
    // The clock spans all four cases below and is checked against 30 seconds at the end.
    auto started = std::chrono::steady_clock::now();
    // 100,000 format 12 groups each asking for 65,536 codes.
    std::string group = be32(0) + be32(0xFFFF) + be32(1);
    std::string f12 = be16(12) + be16(0) + be32(0) + be32(0) + be32(100000);
    for (int i = 0; i < 100000; ++i) f12 += group;
    auto r = glyphs_of({{"cmap", cmap_table({{3, 10, f12}})}});
    EXPECT_TRUE(r.cut);
    EXPECT_EQ(r.glyphs.at(1), u8(0));

    // 2,000 records all naming one format 4 subtable of 200 full segments:
    // the subtable is read once, with the same result as one record.
    std::vector<Seg> segs(200, Seg{0, 0xFFFE, 1});
    std::string sub = format4(segs);
    std::string many = be16(0) + be16(2000);
    for (int i = 0; i < 2000; ++i) many += be16(3) + be16(1) + be32(4 + 8 * 2000);
    auto aliased = glyphs_of({{"cmap", many + sub}});
    auto single = glyphs_of({{"cmap", cmap_table({{3, 1, sub}})}});
    EXPECT_EQ(aliased.glyphs, single.glyphs);
    EXPECT_EQ(single.glyphs.size(), 65535u - 2048);
    EXPECT_FALSE(aliased.cut);

    // Every lookup and subtable offset aliasing one subtable: counted each
    // time, read once.
    constexpr int kAliases = 32000;
    std::string list = be16(kAliases);
    // Every list entry points at 2 + 2 × 32000, the one lookup right after the list, and every
    // subtable offset at 6 + 2 × 32000, the one subtable after the lookup; that subtable covers
    // glyphs 0 to 65535 with delta 1.
    for (int i = 0; i < kAliases; ++i) list += be16(2 + 2 * kAliases);
    std::string lookup = be16(1) + be16(0) + be16(kAliases);
    std::string subtable = subst1(1, cov2({{0, 65535}}));
    for (int i = 0; i < kAliases; ++i) lookup += be16(6 + 2 * kAliases);
    std::string gsub = be32(0x10000) + be16(0) + be16(0) + be16(10) + list + lookup + subtable;
    auto [alt, status] = alternates_of(gsub);
    // The lookup count is 32,000 list entries times 32,000 subtable offsets, 1,024,000,000; the
    // alternates are the 65,536 covered glyphs. With a budget of 1000 the same table sets cut.
    EXPECT_EQ(status, "GSUB single-subst lookups 1024000000, alternates 65536");
    WorkBudget small(1000);
    read_gsub_alternates(view(gsub), small);
    EXPECT_TRUE(small.cut());

    // Coverage ranges that repeat the whole glyph range 65,535 times.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ranges(65535, {0, 65535});
    // 65,535 copies of the full range 0 to 65535 still give one alternate per glyph, 65,536 in
    // all.
    auto [alt2, status2] = alternates_of(gsub_table({{1, {subst1(7, cov2(ranges))}}}));
    EXPECT_EQ(alt2.size(), 65536u);

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}
