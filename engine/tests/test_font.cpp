// Font records: ToUnicode CMaps, widths, the Latin-1 fallback and the
// embedded TrueType program, on small written PDFs; crafted fonts that would
// otherwise take gigabytes or hours; and fonts of real producers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

#include "font.h"
#include "support.h"
#include "util.h"

using namespace quorvex;
using namespace quorvex::font;
using sorvane_test::be16;
using sorvane_test::be32;

namespace {

// Encodes one code point as UTF-8 through util::append_utf8, so expected texts can be written as
// code points; u8(0xE9) gives the two bytes of é.
std::string u8(char32_t cp) {
    std::string out;
    util::append_utf8(out, cp);
    return out;
}

// Wraps a CMap body between a header that declares the two-byte codespace <0000>-<FFFF> and the
// closing operators, so each test writes only its bfchar and bfrange sections.
std::string cmap_text(std::string_view body) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
           "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
           std::string(body) + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// The texts a CMap gives, as an ordered map for readable comparisons.
std::map<std::uint32_t, std::string> cmap_map(std::string_view body, bool* mapped = nullptr) {
    // A fresh budget at kFontMappingCap for every call keeps cases from sharing work.
    CodeTexts f;
    detail::WorkBudget budget(detail::kFontMappingCap);
    std::string text = cmap_text(body);
    // `any` is what read_to_unicode returns, and it can be true while the map is empty (see the
    // four-byte range below).
    bool any = detail::read_to_unicode(as_bytes(text), f, budget);
    if (mapped) *mapped = any;
    std::map<std::uint32_t, std::string> out;
    // to_unicode holds an index per code, not the text, so each code is resolved through text_of
    // to compare the texts themselves.
    for (auto& [code, index] : f.to_unicode) out[code] = std::string(*f.text_of(code));
    return out;
}

// A document of the given objects; the font record of object `num`.
class Fixture {
public:
    // Objects and streams only collect in the writer; nothing is parsed until load, so every
    // object call must come before it.
    Fixture& object(std::uint32_t num, std::string_view body) {
        w_.object(num, body);
        return *this;
    }
    Fixture& stream(std::uint32_t num, std::string_view entries, std::string_view data) {
        w_.stream(num, entries, data);
        return *this;
    }
    // Finishes the file with object 1 as its root, parses it with an empty password and reads
    // object `num` as a font. The file and the document stay members, so doc() can still inspect
    // the document afterwards.
    Font load(std::uint32_t num) {
        file_ = w_.finish("/Root 1 0 R");
        doc_ = pdf::Doc::parse_with_password(as_bytes(file_), "");
        return font::load(doc_, num);
    }

    const pdf::Doc& doc() const { return doc_; }

private:
    sorvane_test::PdfWriter w_;
    std::string file_;
    pdf::Doc doc_;
};

// Objects 1 and 2 give a catalog and an empty page tree, so the document parses; the tests number
// their fonts from 3.
Fixture with_catalog() {
    Fixture f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    return f;
}

std::string text(const Font& f, std::uint32_t code) {
    auto t = f.text_of(code);
    return t ? std::string(*t) : "<none>";
}

}  // namespace

// ---- ToUnicode CMaps ----

TEST(FontCmap, BfcharAndBfrangeForms) {
    using M = std::map<std::uint32_t, std::string>;
    struct Case {
        const char* body;
        M want;
    } cases[] = {
        {"1 beginbfrange <41> <43> <0061> endbfrange", {{0x41, "a"}, {0x42, "b"}, {0x43, "c"}}},
        {"1 beginbfrange <01> <03> [<0041> /x <0042>] endbfrange", {{1, "A"}, {2, "B"}}},
        {"1 beginbfrange <01> <02> <00410042> endbfrange", {{1, "AB"}, {2, "AB"}}},
        {"1 beginbfrange <01> <03> <D7FF> endbfrange", {{1, u8(0xD7FF)}, {2, ""}, {3, ""}}},
        {"1 beginbfrange <03> <01> <0041> endbfrange", {}},
        {"2 beginbfchar <01> <0041> <01> <0042> endbfchar", {{1, "B"}}},
        // The stray name shifts the pairing: <0042> becomes a code, <03> its text.
        {"3 beginbfchar <01> <0041> /stray <02> <0042> <03> <0043> endbfchar", {{1, "A"}, {0x42, ""}}},
        {"1 beginbfchar <05> <004100> endbfchar", {{5, "A"}}},
        {"1 beginbfchar <06> <D800> <07> <D83DDE00> endbfchar", {{6, u8(0xFFFD)}, {7, u8(0x1F600)}}},
        {"1 beginbfchar <> <0041> <0102030405> <0042> endbfchar", {{0, "A"}}},
        {"1 beginbfrange <FFFE> <FFFF> <0041> <0001FFFF> <00020001> <0041> endbfrange",
         {{0xFFFE, "A"}, {0xFFFF, "B"}}},
    };
    // Among the cases: a multi-unit destination is repeated unchanged for each code of the range.
    // Stepping past U+D7FF reaches surrogates, which give empty text. A reversed range maps
    // nothing. With a duplicate bfchar the last entry wins. An odd trailing byte is dropped. A
    // lone high surrogate gives U+FFFD. An empty code reads as 0, while a five-byte code is
    // skipped.
    for (auto& c : cases) EXPECT_EQ(cmap_map(c.body), c.want) << c.body;

    // A range to the largest four-byte code maps only the codes a string can
    // show; codes past them still count as mappings (no Latin-1 fallback).
    bool mapped = false;
    // Every code from 0 to FFFF is kept, 65536 in all; the rest of the range lies past what a
    // string can show.
    EXPECT_EQ(cmap_map("1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange").size(), 65536u);
    // These codes all lie past FFFF, so no text is stored, yet `mapped` is still set.
    EXPECT_TRUE(cmap_map("1 beginbfrange <00010000> <0001FFFF> <0041> endbfrange", &mapped).empty());
    EXPECT_TRUE(mapped);
}

TEST(FontCmap, Utf16Destinations) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string("\0A\0B", 4), "AB"},
        {std::string("\0A\0", 3), "A"},
        {std::string("\xD8\x3D\xDE\x00", 4), u8(0x1F600)},
        {std::string("\xD8\x3D\0A", 4), u8(0xFFFD) + "A"},
        {std::string("\xDE\x00", 2), u8(0xFFFD)},
        {std::string("\xD8\x00", 2), u8(0xFFFD)},
        {"", ""},
    };
    // The cases show how each input reads. An odd trailing byte is dropped. A surrogate pair joins
    // into one code point. A high surrogate followed by an ordinary unit gives U+FFFD and then
    // that unit. A lone low or lone high surrogate gives U+FFFD.
    for (auto& c : cases) EXPECT_EQ(detail::utf16be_to_text(as_bytes(c.in)), c.out);
}

// ---- font records from documents ----

TEST(FontLoad, MissingObjectGivesOnlyItsNote) {
    // A missing object still yields a usable record: no name, no CMap, no program, width 500,
    // one-byte codes and a single note naming the object.
    Font f = with_catalog().load(7);
    EXPECT_EQ(f.base_font, "");
    EXPECT_FALSE(f.cmap || f.embedded);
    // widths is reached through -> and exists even for a missing font.
    EXPECT_TRUE(f.widths->empty());
    EXPECT_EQ(f.default_width, 500);
    EXPECT_FALSE(f.two_byte);
    EXPECT_EQ(f.notes, std::vector<std::string>{"font object 7 missing"});
}

// /ToUnicode here is a name, not a stream, so the font counts as having no ToUnicode and falls
// back to Latin-1.
TEST(FontLoad, SimpleFontWithoutToUnicodeReadsWindowsPunctuation) {
    Font f = with_catalog()
                 .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                            "/ToUnicode /Identity-H >>")
                 .load(3);
    EXPECT_EQ(f.base_font, "Helvetica");
    EXPECT_EQ(f.notes, std::vector<std::string>{"no ToUnicode; simple font read as Latin-1"});
    // Latin-1 codes keep their own code point, while 0x80-0x9F take the Windows punctuation (0x80
    // gives the euro, 0x97 the em dash). The five codes 0x81, 0x8D, 0x8F, 0x90 and 0x9D keep their
    // own values.
    std::map<std::uint32_t, std::string> want = {
        {32, " "}, {65, "A"}, {233, u8(0xE9)}, {160, u8(0xA0)}, {255, u8(0xFF)},
        {0x80, u8(0x20AC)}, {0x85, u8(0x2026)}, {0x91, u8(0x2018)}, {0x92, u8(0x2019)},
        {0x96, u8(0x2013)}, {0x97, u8(0x2014)}, {0x99, u8(0x2122)}, {0x9F, u8(0x178)},
        {0x81, u8(0x81)}, {0x8D, u8(0x8D)}, {0x8F, u8(0x8F)}, {0x90, u8(0x90)}, {0x9D, u8(0x9D)},
    };
    for (auto& [code, t] : want) EXPECT_EQ(text(f, code), t) << code;
    // Control codes below 32 get no text from the fallback.
    for (std::uint32_t c = 0; c < 32; ++c) EXPECT_FALSE(f.text_of(c)) << c;
}

TEST(FontLoad, ToUnicodeStreamsAndTheirFailures) {
    Font f = with_catalog()
                 .object(3, "<< /Type /Font /Subtype /TrueType /ToUnicode 4 0 R >>")
                 .stream(4, "/Filter /LZWDecode", "garbage")
                 .load(3);
    // The unreadable stream gives its own note and then the fallback note, in that order.
    EXPECT_EQ(f.notes, (std::vector<std::string>{"ToUnicode stream unreadable (unsupported filter?)",
                                                 "no ToUnicode; simple font read as Latin-1"}));

    // A Type0 font reads two-byte codes and defaults to width 1000, whereas a simple font defaults
    // to 500.
    f = with_catalog()
            .object(3, "<< /Type /Font /Subtype /Type0 /BaseFont /ABC+Sans /ToUnicode 4 0 R >>")
            .stream(4, "", cmap_text("1 beginbfchar <0003> <0020> endbfchar"))
            .load(3);
    EXPECT_TRUE(f.two_byte);
    EXPECT_EQ(f.default_width, 1000);
    EXPECT_EQ(text(f, 3), " ");
    EXPECT_TRUE(f.notes.empty());
    // There is no descendant font, so no widths.
    EXPECT_TRUE(f.widths->empty());

    // A CMap without any mapping leaves a simple font to the fallback.
    f = with_catalog()
            .object(3, "<< /Type /Font /Subtype /Type1 /ToUnicode 4 0 R >>")
            .stream(4, "", cmap_text(""))
            .load(3);
    // The CMap reads but maps nothing, so code 65 still gets "A" from the fallback.
    EXPECT_EQ(text(f, 65), "A");
}

TEST(FontLoad, SimpleFontWidths) {
    // The non-number "x" takes up slot 33 without a width, so 500 lands on 34. The descriptor's
    // MissingWidth of 277.9 is cut to 277.
    Font f = with_catalog()
                 .object(3, "<< /Type /Font /Subtype /Type1 /FirstChar 32 /Widths [250 x 500] "
                            "/FontDescriptor 4 0 R >>")
                 .object(4, "<< /Type /FontDescriptor /MissingWidth 277.9 >>")
                 .load(3);
    EXPECT_EQ(f.width_of(32), 250);
    EXPECT_FALSE(f.widths->count(33));
    EXPECT_EQ(f.width_of(34), 500);
    EXPECT_EQ(f.default_width, 277);

    struct Case {
        std::string entries;
        std::map<std::uint32_t, double> want;
        double default_width;
    } cases[] = {
        {"/Widths 5 0 R", {{0, 600}, {1, 700}}, 500},              // by reference
        {"/FirstChar -4 /Widths [1 2]", {{0, 1}, {1, 2}}, 500},    // negative first code counts as 0
        {"/FirstChar 254 /Widths [1 2 3 4]", {{254, 1}, {255, 2}}, 500},  // past 255: skipped
        {"/FirstChar 9223372036854775807 /Widths [1 2]", {}, 500},
        {"/FirstChar 1e300 /Widths [1]", {}, 500},
        {"/Widths [+1 .5 1e2 inf 1,5]", {{0, 1}, {1, 0.5}, {2, 100}, {3, HUGE_VAL}}, 500},
        {"/FontDescriptor << /MissingWidth 100 >>", {}, 500},       // direct: no descriptor
        {"/FontDescriptor 6 0 R", {}, -250},
        {"/FontDescriptor 9 0 R", {}, 500},                         // missing object
    };
    for (auto& c : cases) {
        Font g = with_catalog()
                     .object(3, "<< /Type /Font /Subtype /TrueType " + c.entries + " >>")
                     .object(5, "[600 700]")
                     .object(6, "<< /MissingWidth -250 >>")
                     .load(3);
        // Copied into an ordered map for readable comparison.
        std::map<std::uint32_t, double> got(g.widths->begin(), g.widths->end());
        EXPECT_EQ(got, c.want) << c.entries;
        EXPECT_EQ(g.default_width, c.default_width) << c.entries;
    }
}

TEST(FontLoad, Type0Widths) {
    struct Case {
        std::string descendant;
        std::map<std::uint32_t, double> want;
        double default_width;
    } cases[] = {
        {"/W [1 [500 600] 10 12 700]", {{1, 500}, {2, 600}, {10, 700}, {11, 700}, {12, 700}}, 1000},
        {"/W [1 2]", {}, 1000},
        {"/W [1 [500 x 600] /n 7 8 a 20 20 9]", {{1, 500}, {3, 600}, {20, 9}}, 1000},
        {"/W [-5 -1 300 65534 70000 2]", {{0, 300}, {65534, 2}, {65535, 2}}, 1000},
        {"/W 5 0 R /DW 1000.5", {{3, 42}}, 1000},
        {"/DW 0", {}, 0},
    };
    for (auto& c : cases) {
        Font f = with_catalog()
                     .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>")
                     .object(4, "<< /Type /Font /Subtype /CIDFontType2 " + c.descendant + " >>")
                     .object(5, "[3 [42]]")
                     .load(3);
        std::map<std::uint32_t, double> got(f.widths->begin(), f.widths->end());
        EXPECT_EQ(got, c.want) << c.descendant;
        EXPECT_EQ(f.default_width, c.default_width) << c.descendant;
        EXPECT_TRUE(f.notes.empty());
    }
    // The descendant array kept in an object of its own.
    Font by_ref = with_catalog()
                      .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts 6 0 R >>")
                      .object(4, "<< /Type /Font /Subtype /CIDFontType2 /W [1 [500]] /DW 700 >>")
                      .object(6, "[4 0 R]")
                      .load(3);
    EXPECT_EQ(by_ref.default_width, 700);
    EXPECT_EQ(by_ref.width_of(1), 500);
    // A descendant given directly is not usable.
    Font f = with_catalog()
                 .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts [<< /W [1 [9]] /DW 5 >>] >>")
                 .load(3);
    EXPECT_EQ(f.default_width, 1000);
    EXPECT_TRUE(f.widths->empty());
    EXPECT_FALSE(f.embedded);
}

TEST(FontLoad, Type0WidthsPastTheArrayCapAreNoted) {
    // More items than an array gives: the widths read are kept and the font
    // says the rest was left out, within the mapping budget.
    std::string w = "/W [";
    // kArrayItemCap/3 + 1 triples are more items than the cap allows, so the final "2 2 9" lies
    // past it: code 1 keeps 5 and code 2 never gets 9.
    for (std::size_t i = 0; i <= pdf::kArrayItemCap / 3; ++i) w += "1 1 5 ";
    w += "2 2 9]";
    Font f = with_catalog()
                 .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>")
                 .object(4, "<< /Type /Font /Subtype /CIDFontType2 " + w + " >>")
                 .load(3);
    EXPECT_EQ(f.width_of(1), 5);
    EXPECT_NE(f.width_of(2), 9);
    EXPECT_EQ(f.notes, std::vector<std::string>{"too many widths; reading cut short"});
}

TEST(FontLoad, Type0WidthsInnerArraysByReference) {
    struct Case {
        std::string w;
        std::map<std::uint32_t, double> want;
    } cases[] = {
        {"/W [0 9 0 R]", {{0, 600}, {1, 700}}},
        {"/W [0 9 0 R 10 9 0 R 20 [5]]", {{0, 600}, {1, 700}, {10, 600}, {11, 700}, {20, 5}}},
        {"/W [0 +9 0 R]", {{0, 600}, {1, 700}}},  // a signed reference, as the object scan reads it
        {"/W 8 0 R", {{3, 600}, {4, 700}}},       // the whole array by reference, its inner one too
        {"/W [0 7 0 R 5 6 300]", {{5, 300}, {6, 300}}},  // a reference to no array gives nothing
        {"/W [0 99 0 R 5 6 300]", {{5, 300}, {6, 300}}},  // nor one to a missing object
    };
    for (auto& c : cases) {
        Font f = with_catalog()
                     .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>")
                     .object(4, "<< /Type /Font /Subtype /CIDFontType2 " + c.w + " >>")
                     .object(7, "<< /Not /AnArray >>")
                     .object(8, "[3 9 0 R]")
                     .object(9, "[600 700]")
                     .load(3);
        std::map<std::uint32_t, double> got(f.widths->begin(), f.widths->end());
        EXPECT_EQ(got, c.want) << c.w;
        EXPECT_TRUE(f.notes.empty()) << c.w;
    }
}

// ---- embedded TrueType ----

namespace {

// A program whose cmap maps A-C to glyphs 10-12 and whose post names glyph
// 20 'uni20AC'.
std::string small_program() {
    std::string seg_end = be16(0x43) + be16(0xFFFF);
    std::string f4 = be16(4) + be16(0) + be16(0) + be16(4) + be16(0) + be16(0) + be16(0) + seg_end + be16(0) +
                     be16(0x41) + be16(0xFFFF) + be16(10 - 0x41) + be16(1) + be16(0) + be16(0);
    std::string cmap = be16(0) + be16(1) + be16(3) + be16(1) + be32(12) + f4;
    std::string post = be32(0x00020000) + std::string(28, '\0') + be16(21);
    for (int g = 0; g < 21; ++g) post += be16(g == 20 ? 258 : 0);
    post += "\x07uni20AC";
    // sorvane_test::sfnt packs just the cmap and post tables into a program.
    return sorvane_test::sfnt({{"cmap", cmap}, {"post", post}});
}

}  // namespace

TEST(FontLoad, EmbeddedTrueTypeFillsCodesWithoutText) {
    std::string program = small_program();
    // The CMap maps code 0x0A to "X" and 0x41 to "A". Codes 11 and 12 get their text from the
    // program's cmap, and code 20 gets the euro from its post name. Those three are the "3 codes
    // added", while code 10 keeps the CMap's "X".
    Font f = with_catalog()
                 .object(3, "<< /Type /Font /Subtype /TrueType /ToUnicode 4 0 R /FontDescriptor 5 0 R >>")
                 .stream(4, "", cmap_text("2 beginbfchar <0A> <0058> <41> <0041> endbfchar"))
                 .object(5, "<< /Type /FontDescriptor /FontFile2 6 0 R /FontFile3 7 0 R >>")
                 .stream(6, "", program)
                 .load(3);
    EXPECT_EQ(text(f, 10), "X");  // the CMap's text stays
    EXPECT_EQ(text(f, 11), "B");
    EXPECT_EQ(text(f, 12), "C");
    EXPECT_EQ(text(f, 20), u8(0x20AC));
    EXPECT_EQ(f.notes, std::vector<std::string>{
                           "cmap (3,1,4); post 2.0 (1 names), 1 from names; no GSUB, 0 alternates mapped; "
                           "3 codes added beyond the CMap"});

    // Type0: glyph ids through the CIDToGIDMap; codes past its end are glyph 0.
    f = with_catalog()
            .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>")
            .object(4, "<< /Subtype /CIDFontType2 /W [5000 [300]] /FontDescriptor 5 0 R /CIDToGIDMap 7 0 R >>")
            .object(5, "<< /FontFile2 6 0 R >>")
            .stream(6, "", program)
            .stream(7, "", std::string("\0\x0B\0\x14", 4))
            .load(3);
    EXPECT_EQ(text(f, 0), "B");
    EXPECT_EQ(text(f, 1), u8(0x20AC));
    EXPECT_FALSE(f.text_of(5));
    EXPECT_FALSE(f.text_of(5000));
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_NE(f.notes[0].find("; 2 codes added beyond the CMap"), std::string::npos);

    // Without a CIDToGIDMap codes are glyph ids; a CMap covering every tried
    // code still gives the note, with 0.
    std::string all = "1 beginbfrange <0000> <0FFF> <0041> endbfrange";
    f = with_catalog()
            .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] /ToUnicode 8 0 R >>")
            .object(4, "<< /Subtype /CIDFontType2 /FontDescriptor 5 0 R /CIDToGIDMap /Identity >>")
            .object(5, "<< /FontFile2 6 0 R >>")
            .stream(6, "", program)
            .stream(8, "", cmap_text(all))
            .load(3);
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_NE(f.notes[0].find("; 0 codes added beyond the CMap"), std::string::npos);
}

// ---- bounded work on crafted fonts ----

TEST(FontBounds, CraftedFontsFinishWithTheirNote) {
    // One clock covers the whole test and is checked at the end against 60 seconds.
    auto started = std::chrono::steady_clock::now();
    std::string cap_note(detail::kCapNote);

    // 50,000 ranges each over every two-byte code.
    std::string ranges = "50000 beginbfrange\n";
    // Unbounded, 50,000 ranges of 65536 codes each would be over three billion assignments. The
    // mapping budget stops the reading after the codes are filled, leaving the cap note.
    for (int i = 0; i < 50000; ++i) ranges += "<0000> <FFFF> <0041>\n";
    Font f = with_catalog()
                 .object(3, "<< /Type /Font /Subtype /Type0 /ToUnicode 4 0 R >>")
                 .stream(4, "", cmap_text(ranges + "endbfrange"))
                 .load(3);
    ASSERT_TRUE(f.cmap);
    EXPECT_EQ(f.cmap->to_unicode.size(), 65536u);
    EXPECT_EQ(f.notes, std::vector<std::string>{cap_note});

    // A long destination (the standard's longest) copied over whole ranges
    // is stored once per range.
    std::string long_dest = "<";
    for (int i = 0; i < 256; ++i) long_dest += "0041";
    std::string shared = "4 beginbfrange\n";
    for (int i = 0; i < 4; ++i) shared += "<0000> <FFFF> " + long_dest + ">\n";
    f = with_catalog()
            .object(3, "<< /Type /Font /Subtype /Type0 /ToUnicode 4 0 R >>")
            .stream(4, "", cmap_text(shared + "endbfrange"))
            .load(3);
    ASSERT_TRUE(f.cmap);
    EXPECT_EQ(f.cmap->to_unicode.size(), 65536u);
    // The four ranges share at most four stored texts, one per range, rather than a copy per code.
    EXPECT_LE(f.cmap->text_count(), 4u);
    // 256 units of "A" are 256 bytes of UTF-8.
    EXPECT_EQ(text(f, 0x1234).size(), 256u);
    // Storing each text once keeps this within the budget, so no note is added.
    EXPECT_TRUE(f.notes.empty());

    // /W ranges over every code, 50,000 times; and one to the largest code.
    std::string w = "/W [";
    for (int i = 0; i < 50000; ++i) w += "0 65535 500 ";
    f = with_catalog()
            .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>")
            .object(4, "<< /Subtype /CIDFontType2 " + w + "] >>")
            .load(3);
    EXPECT_EQ(f.widths->size(), 65536u);
    EXPECT_EQ(f.notes, std::vector<std::string>{cap_note});
    // A range up to 4294967295 is clipped to 65535. As one range it stays within budget and gives
    // no note.
    f = with_catalog()
            .object(3, "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>")
            .object(4, "<< /Subtype /CIDFontType2 /W [0 4294967295 250] >>")
            .load(3);
    EXPECT_EQ(f.widths->size(), 65536u);
    EXPECT_TRUE(f.notes.empty());

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// A font's own cap that cuts its reading marks the document cut short, so
// the analysis never passes the loss off as a whole reading.
TEST(FontBounds, ACapThatCutsMarksTheDocumentCutShort) {
    std::string ranges = "50000 beginbfrange\n";
    for (int i = 0; i < 50000; ++i) ranges += "<0000> <FFFF> <0041>\n";
    std::string w = "/W [";
    for (int i = 0; i < 50000; ++i) w += "0 65535 500 ";
    struct Case {
        const char* name;
        std::string font, second;
        bool data;  // `second` is a stream's data, else an object's body
        bool cut;
    };
    // For each case `cut` is the expected result twice: the document's allowance reports a cut,
    // and the font's last note is the cap note. The whole font checks that neither happens without
    // a cut.
    const Case cases[] = {
        {"CMap past its cap", "<< /Type /Font /Subtype /Type0 /ToUnicode 4 0 R >>", cmap_text(ranges + "endbfrange"),
         true, true},
        {"/W past its cap", "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>",
         "<< /Subtype /CIDFontType2 " + w + "] >>", false, true},
        {"a whole font", "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>",
         "<< /Subtype /CIDFontType2 /W [0 65535 500] >>", false, false},
    };
    for (const auto& c : cases) {
        Fixture f = with_catalog();
        f.object(3, c.font);
        // `data` decides whether `second` becomes the body of stream 4 or of a plain object 4.
        if (c.data) f.stream(4, "", c.second);
        else f.object(4, c.second);
        Font font = f.load(3);
        EXPECT_EQ(f.doc().allowance().cut(), c.cut) << c.name;
        EXPECT_EQ(!font.notes.empty() && font.notes.back() == detail::kCapNote, c.cut) << c.name;
    }
}

// A ToUnicode destination holds at most 512 bytes; a longer one is a fault
// of the font: its code gets no text from the CMap, and the font says so.
TEST(FontBounds, ToUnicodeDestinationsPastTheStandardsLengthAreLeftOut) {
    // Each unit is four hex digits, two bytes, so dest(256) is 512 bytes and dest(257) is 514.
    auto dest = [](int units) {
        std::string d = "<";
        for (int i = 0; i < units; ++i) d += "0042";
        return d + ">";
    };
    const std::string note(detail::kLongDestinationNote);
    struct Case {
        std::string name, body;
        std::map<std::uint32_t, std::size_t> sizes;  // code -> text bytes; 0: no text
        bool noted;
    };
    // Only the long destination is dropped. In bfchar the next pair still maps. A too-long string
    // in bfrange loses the whole range. In an array only its own code loses its text.
    const Case cases[] = {
        {"bfchar of 512 bytes", "1 beginbfchar <01> " + dest(256) + " endbfchar", {{1, 256}}, false},
        {"bfchar of 514 bytes", "2 beginbfchar <01> " + dest(257) + " <02> <0041> endbfchar", {{1, 0}, {2, 1}}, true},
        {"bfrange string", "1 beginbfrange <01> <03> " + dest(1000) + " endbfrange", {{1, 0}, {3, 0}}, true},
        {"bfrange array", "1 beginbfrange <01> <03> [<0041> " + dest(300) + " <0043>] endbfrange",
         {{1, 1}, {2, 0}, {3, 1}}, true},
    };
    for (const auto& c : cases) {
        bool too_long = false;
        CodeTexts t;
        detail::WorkBudget budget(detail::kFontMappingCap);
        std::string cmap = cmap_text(c.body);
        // read_to_unicode still returns true when the long destination leaves no code with text,
        // as in the bfrange string case, and too_long reports the drop.
        EXPECT_TRUE(detail::read_to_unicode(as_bytes(cmap), t, budget, &too_long)) << c.name;
        EXPECT_EQ(too_long, c.noted) << c.name;
        // value_or("") counts a code with no text as size 0.
        for (auto [code, size] : c.sizes) EXPECT_EQ(t.text_of(code).value_or("").size(), size) << c.name << code;

        Font f = with_catalog()
                     .object(3, "<< /Type /Font /Subtype /Type1 /ToUnicode 4 0 R >>")
                     .stream(4, "", cmap)
                     .load(3);
        // The font gets only the long-destination note and no Latin-1 fallback note, so a dropped
        // destination still counts as a mapping.
        EXPECT_EQ(f.notes, c.noted ? std::vector<std::string>{note} : std::vector<std::string>{}) << c.name;
    }
}

// ---- fonts of real producers ----

TEST(FontSamples, HandPickedCodes) {
    auto shared = sorvane_test::shared_dir();
    // Skipped when the shared directory is absent; a single missing sample file is passed over at
    // the existence check below.
    if (!shared) GTEST_SKIP() << "../shared is absent";
    struct Pick {
        std::uint32_t code;
        std::string text;
        double width;
    };
    struct Case {
        std::string file;
        std::uint32_t font;
        std::string base_font;
        std::string note_start;
        std::vector<Pick> picks;
    } cases[] = {
        {"chrome-libnarrow-12p.pdf", 5, "QZAABX+LiberationSansNarrow", "cmap (3,1,4) (0,3,4);",
         {{3, " ", 228.027}, {36, "A", 546.875}, {80, "m", 683.105}, {19, "0", 456.055}}},
        {"gs-helv-noembed-moneyin.pdf", 9, "Helvetica", "no ToUnicode; simple font read as Latin-1",
         {{77, "M", 833}, {87, "W", 944}, {32, " ", 278}}},
        {"lo-libserif-nobal-totals-wrong.pdf", 9, "QZAAAX+LiberationSerif", "cmap (1,0,0);",
         {{42, u8(0xA3), 500}, {31, "W", 943}, {2, " ", 250}}},
        {"rlttf-dvcond-nosummary.pdf", 11, "QZAAAX+DejaVuSansCondensed", "cmap (1,0,6);",
         {{65, "A", 615.234}, {48, "0", 572.266}}},
        {"rl-helv-closing-under-oldest.pdf", 2, "Helvetica", "no ToUnicode; simple font read as Latin-1",
         {{77, "M", 500}, {0x80, u8(0x20AC), 500}}},
    };
    for (auto& c : cases) {
        auto path = *shared / "samples" / c.file;
        if (!std::filesystem::exists(path)) continue;
        auto bytes = sorvane_test::read_file(path);
        auto doc = pdf::Doc::parse_with_password(bytes, "");
        Font f = load(doc, c.font);
        EXPECT_EQ(f.base_font, c.base_font) << c.file;
        ASSERT_FALSE(f.notes.empty()) << c.file;
        // rfind at position 0 returning 0 means the first note starts with note_start.
        EXPECT_EQ(f.notes[0].rfind(c.note_start, 0), 0u) << c.file << ": " << f.notes[0];
        for (auto& p : c.picks) {
            EXPECT_EQ(text(f, p.code), p.text) << c.file << " code " << p.code;
            // Widths must match within 0.001, since the fonts give widths with fractional parts.
            EXPECT_NEAR(f.width_of(p.code), p.width, 0.001) << c.file << " code " << p.code;
        }
    }
}

TEST(FontSamples, EveryFontObjectOfTheCorpusLoads) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    std::size_t files = 0, fonts = 0;
    std::error_code ec;
    // The error_code overload keeps the walk from throwing; an unreadable directory simply ends
    // the loop.
    for (auto& e : std::filesystem::recursive_directory_iterator(*shared / "pdf-corpus", ec)) {
        if (!e.is_regular_file() || e.path().extension() == ".md") continue;
        auto bytes = sorvane_test::read_file(e.path());
        auto doc = pdf::Doc::parse_with_password(bytes, "");
        ++files;
        for (auto& [num, body] : doc.objects) {
            std::string_view b = as_chars(body);
            // A textual filter on raw bodies: any object mentioning both /Font and /Subtype is
            // loaded, so some non-fonts may be tried too, and these must also load without a
            // crash.
            if (b.find("/Font") == std::string_view::npos || b.find("/Subtype") == std::string_view::npos) continue;
            Font f = load(doc, num);
            ++fonts;
            if (f.embedded) {
                // An embedded program may add up to 4096 codes beyond the 65536 two-byte codes,
                // but no more.
                EXPECT_LE(f.embedded->to_unicode.size(), 65536u + 4096u);
            }
            // Every note a font gives must carry text.
            for (auto& n : f.notes) EXPECT_FALSE(n.empty());
        }
    }
    // The counts are printed for the run log and are not checked.
    std::printf("corpus: %zu files, %zu font objects loaded\n", files, fonts);
}
