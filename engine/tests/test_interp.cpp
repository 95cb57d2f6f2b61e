// The content stream interpreter: operators on small fixtures, glyph
// positions against MuPDF's, and the same lines from a statement whatever
// its storage (plain, object streams, encrypted).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef SORVANE_HAVE_ZLIB
#include <zlib.h>
#endif

#include "quorvex/analyse.h"
#include "sample_table.h"
#include "support.h"
#include "text.h"
#include "unicode.h"
#include "util.h"

namespace {

namespace fs = std::filesystem;
using quorvex::text::PageText;
using quorvex::text::TextItem;

// ---------------------------------------------------------------- fixtures

std::string widths(int count, int width) {
    // Builds a PDF array of count copies of width, each followed by a space: widths(2, 500) is
    // "[500 500 ]".
    std::string s = "[";
    for (int i = 0; i < count; ++i) s += std::to_string(width) + " ";
    return s + "]";
}

// F1: simple font, every glyph 500 wide. F3: simple font, every glyph 600
// wide. F2: two-byte font, 1000 by default, code 0x41 400 wide, identity
// ToUnicode. `page_extra` is written into the page dictionary.
std::string fixture(std::string_view content, std::string_view resources =
                                                  "/Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 9 0 R >> >>",
                    std::string_view contents = "/Contents 4 0 R") {
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] " + std::string(resources) + " " +
                    std::string(contents) + " >>");
    // The content stream is object 4 and is written with no filter, so the content reaches the
    // interpreter byte for byte.
    w.stream(4, "", content);
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths " +
                    widths(95, 500) + " >>");
    w.object(6, "<< /Type /Font /Subtype /Type0 /BaseFont /Wide /Encoding /Identity-H "
                "/DescendantFonts [7 0 R] /ToUnicode 8 0 R >>");
    w.object(7, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Wide /W [65 [400]] >>");
    // Maps every code from 0000 to 00FF to the same value as text, so the two-byte code 0x0041
    // reads as "A".
    w.stream(8, "",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
             "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
             "1 beginbfrange <0000> <00FF> <0000> endbfrange\nendcmap end end\n");
    w.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Mono /FirstChar 32 /LastChar 126 /Widths " +
                    widths(95, 600) + " >>");
    return w.finish("/Root 1 0 R");
}

// Parses with an empty password and reads one page, named by its page object number, with a fresh
// Reading each time, so fonts loaded in one call do not carry into the next.
PageText extract(const std::string& pdf, std::uint32_t page = 3,
                 const quorvex::limits::Limits& limits = quorvex::limits::Limits::production()) {
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::as_bytes(pdf), "", limits);
    quorvex::text::Reading reading;
    return quorvex::text::extract_page(doc, page, reading);
}

// Values within 5e-7 of zero print as 0, so rounding leftovers print neither as tiny exponents nor
// as -0. %.6g keeps six significant digits, so 404.5 stays 404.5.
std::string num(double v) {
    if (std::fabs(v) < 5e-7) v = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// "text@x,y/size" per item.
std::vector<std::string> render(const PageText& page) {
    std::vector<std::string> out;
    // One string per item holding text, origin and size, so each expectation compares all four at
    // once.
    for (const TextItem& it : page.items) out.push_back(it.text + "@" + num(it.x) + "," + num(it.y) + "/" + num(it.size));
    return out;
}

using Items = std::vector<std::string>;

// ------------------------------------------------------------- operators

TEST(Interp, Operators) {
    struct Case {
        const char* name;
        std::string content;
        Items expected;
    };
    // F1 glyphs are 500 units wide, so at size 10 a glyph advances 5. A TJ number of -500 moves
    // the next glyph 5 further, putting B at 5 + 5 = 10. At 50 Tz glyphs and shifts are both
    // halved, giving B at 5 and C at 7.5. With 1 Tc and 3 Tw, 'a' advances 6 and the space 5 + 1 +
    // 3 = 9, putting b at 15. In F2, A's width of 400 gives 4 and the unlisted space code gives
    // 1000, so 10, with no word spacing.
    const std::vector<Case> cases = {
        {"origin and advance", "BT /F1 12 Tf 100 700 Td (Hi) Tj ET", {"H@100,700/12", "i@106,700/12"}},
        {"page transform", "2 0 0 2 0 0 cm BT /F1 12 Tf 100 700 Td (Hi) Tj ET",
         {"H@200,1400/24", "i@212,1400/24"}},
        {"TJ shift", "BT /F1 10 Tf [(A) -500 (B)] TJ ET", {"A@0,0/10", "B@10,0/10"}},
        {"TJ from the topmost array", "BT /F1 10 Tf (x) [(A)] TJ ET", {"A@0,0/10"}},
        {"horizontal scaling halves advances, not size", "BT /F1 10 Tf 50 Tz [(A) -500 (B)] TJ (C) Tj ET",
         {"A@0,0/10", "B@5,0/10", "C@7.5,0/10"}},
        {"word spacing after a one-byte space", "BT /F1 10 Tf 3 Tw 1 Tc (a b) Tj ET",
         {"a@0,0/10", " @6,0/10", "b@15,0/10"}},
        {"no word spacing in a two-byte font", "BT /F2 10 Tf 3 Tw <00410020 0042> Tj ET",
         {"A@0,0/10", " @4,0/10", "B@14,0/10"}},
        {"rotated text matrix", "BT /F1 9 Tf 0 1 -1 0 300 400 Tm (ab) Tj ET", {"a@300,400/9", "b@300,404.5/9"}},
        {"no font yet: nothing, no advance", "BT (a) Tj /F1 10 Tf (b) Tj ET", {"b@0,0/10"}},
        {"unknown font shows nothing", "BT /F1 10 Tf /F9 10 Tf (a) Tj /F1 10 Tf (b) Tj ET", {"b@0,0/10"}},
        {"q/Q keeps the font, restores the CTM", "q 2 0 0 2 0 0 cm BT /F1 8 Tf ET Q BT (a) Tj ET", {"a@0,0/8"}},
        {"unmatched Q is ignored", "Q Q 1 0 0 1 5 5 cm BT /F1 10 Tf (a) Tj ET", {"a@5,5/10"}},
        {"text after ET continues", "BT /F1 10 Tf (a) Tj ET (b) Tj", {"a@0,0/10", "b@5,0/10"}},
        {"Td uses the topmost operands", "BT /F1 10 Tf 1 2 3 Td (a) Tj ET", {"a@2,3/10"}},
        {"Tf with a string keeps the font", "BT /F1 10 Tf (x) 12 Tf (a) Tj ET", {"a@0,0/12"}},
        {"too few operands do nothing", "BT /F1 10 Tf 5 Td 7 8 9 cm (a) Tj ET", {"a@0,0/10"}},
        {"invisible text is text", "BT 3 Tr /F1 10 Tf (a) Tj ET", {"a@0,0/10"}},
        {"TD, T*, quote and double quote",
         "BT /F1 10 Tf 10 100 Td 0 -12 TD (a) Tj T* (b) Tj (c) ' 4 1 (d e) \" ET",
         {"a@10,88/10", "b@10,76/10", "c@10,64/10", "d@10,52/10", " @16,52/10", "e@26,52/10"}},
        {"text rise", "BT /F1 10 Tf 3 Ts 1 0 0 1 50 50 Tm (a) Tj ET", {"a@50,53/10"}},
        {"wrong operand kinds count as 0", "BT /F1 10 Tf /X (y) Td (a) Tj ET", {"a@0,0/10"}},
        {"ligature codes and unmapped codes", "BT /F1 10 Tf <1F41> Tj ET", {"\uFFFD@0,0/10", "A@5,0/10"}},
        {"mirrored size is positive", "BT /F1 10 Tf 1 0 0 -1 0 0 Tm (a) Tj ET", {"a@0,0/10"}},
        {"inline image data is skipped",
         std::string("BT /F1 10 Tf (a) Tj ET BI /W 1 /H 1 /BPC 8 /CS /G ID \x28\x00 EI BT /F1 10 Tf (b) Tj ET", 81),
         {"a@0,0/10", "b@0,0/10"}},
    };
    // Each case reads a fresh one-page fixture with the default fonts. The inline-image case gives
    // its length, 81, so that the embedded NUL stays in the content, and its data begins with "(",
    // which must not be read as a string.
    for (const Case& c : cases) {
        EXPECT_EQ(render(extract(fixture(c.content))), c.expected) << c.name;
    }
}

TEST(Interp, TwoByteCodes) {
    using quorvex::text::detail::split_two_byte_codes;
    // An odd trailing byte becomes the high byte of a last code whose low byte is 0: {0x00, 0x41,
    // 0x00} gives 0x0041 then 0x0000, and a lone 0x12 gives 0x1200.
    const std::uint8_t odd[] = {0x00, 0x41, 0x00};
    EXPECT_EQ(split_two_byte_codes(odd), (std::vector<std::uint32_t>{0x0041, 0x0000}));
    const std::uint8_t one[] = {0x12};
    EXPECT_EQ(split_two_byte_codes(one), (std::vector<std::uint32_t>{0x1200}));
    // Through the interpreter the odd byte still yields a second glyph, placed after A's width of
    // 400 units at size 10.
    auto page = extract(fixture("BT /F2 10 Tf <004100> Tj ET"));
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].text, "A");
    EXPECT_EQ(page.items[1].x, 4);  // after a 400-wide glyph
}

TEST(Interp, GlyphWidthsInUserSpace) {
    // The CTM doubles and 50 Tz halves, so the width and the next origin come out at 6, while the
    // size shown is doubled.
    auto mono = extract(fixture("2 0 0 2 0 0 cm BT /F3 10 Tf 50 Tz (ab) Tj ET"));
    ASSERT_EQ(mono.items.size(), 2u);
    ASSERT_TRUE(mono.items[0].width.has_value());
    EXPECT_DOUBLE_EQ(*mono.items[0].width, 6);  // 0.6 em x 10 x 0.5 scaling x 2
    EXPECT_DOUBLE_EQ(mono.items[1].x, 6);

    // Character and word spacing move the next glyph but are no part of the width.
    auto spaced = extract(fixture("BT /F3 10 Tf 4 Tc 9 Tw (a b) Tj ET"));
    ASSERT_EQ(spaced.items.size(), 3u);
    EXPECT_DOUBLE_EQ(*spaced.items[1].width, 6);
    // a advances 6 + 4 (Tc) and the space 6 + 4 + 9 (Tw), so b starts at 2 × (6 + 4) + 9 = 29.
    EXPECT_DOUBLE_EQ(spaced.items[2].x, 2 * (6 + 4) + 9);

    auto cid = extract(fixture("BT /F2 10 Tf <0041> Tj ET"));
    ASSERT_EQ(cid.items.size(), 1u);
    // The fixture's /W gives code 0x41 a width of 400 units, which is 4 at size 10.
    EXPECT_DOUBLE_EQ(cid.items[0].width.value_or(-1), 4);

    // A width the font gives is used as given, also when it equals the
    // built-in default (500 for a simple font, 1000 for a two-byte one); only
    // where the font gives none for the code is the width absent.
    struct Case {
        const char* name;
        std::string font;                 // object 5
        std::string descendant;           // object 7 (two-byte fonts)
        std::string descriptor;           // object 8
        std::string shown;                // shown with /F1 at size 10
        std::optional<double> width;      // of the first glyph
    };
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts [7 0 R] >>";
    const std::string simple = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Each expected width is the first glyph's at size 10, so 500 or 1000 units show as 5 or 10.
    // It is nullopt where no /Widths, /W entry, /MissingWidth or /DW covers the code.
    const std::vector<Case> cases = {
        {"simple, /Widths 500", "<< /Type /Font /Subtype /Type1 /BaseFont /H /FirstChar 97 /Widths [500] >>", "",
         "", "(a)", 5},
        {"simple, /MissingWidth 500", "<< /Type /Font /Subtype /Type1 /BaseFont /H /FontDescriptor 8 0 R >>", "",
         "<< /Type /FontDescriptor /MissingWidth 500 >>", "(a)", 5},
        {"simple, no widths", simple, "", "", "(a)", std::nullopt},
        {"two-byte, /W 1000", type0, "<< /Type /Font /Subtype /CIDFontType2 /W [1 [1000 1000]] >>", "", "<0001>",
         10},
        {"two-byte, /W range of 1000", type0, "<< /Type /Font /Subtype /CIDFontType2 /W [1 2 1000] >>", "",
         "<0002>", 10},
        {"two-byte, explicit /DW 1000", type0, "<< /Type /Font /Subtype /CIDFontType2 /DW 1000 >>", "", "<0001>",
         10},
        {"two-byte, explicit /DW 500", type0, "<< /Type /Font /Subtype /CIDFontType2 /DW 500 >>", "", "<0001>", 5},
        {"two-byte, /W elsewhere, no /DW", type0, "<< /Type /Font /Subtype /CIDFontType2 /W [9 [700]] >>", "",
         "<0001>", std::nullopt},
        {"two-byte, no widths", type0, "<< /Type /Font /Subtype /CIDFontType2 >>", "", "<0001>", std::nullopt},
    };
    // Each case gets its own document with F1 as object 5. Objects 7 and 8 are written only when
    // the case supplies them, so an absent descendant or descriptor leaves a dangling reference.
    for (const Case& c : cases) {
        sorvane_test::PdfWriter w;
        w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        w.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
        w.stream(4, "", "BT /F1 10 Tf " + c.shown + " Tj ET");
        w.object(5, c.font);
        if (!c.descendant.empty()) w.object(7, c.descendant);
        if (!c.descriptor.empty()) w.object(8, c.descriptor);
        auto page = extract(w.finish("/Root 1 0 R"));
        ASSERT_EQ(page.items.size(), 1u) << c.name;
        EXPECT_EQ(page.items[0].width, c.width) << c.name;
    }
}

// Two full-width glyphs whose /W gives 1000 each, the built-in default of a
// two-byte font: the second starts where the first ends, so they stay one word.
TEST(Interp, GivenDefaultWidthKeepsWordWhole) {
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
    // <00010002> shows codes 1 and 2, each 1000 units, so 10 at size 10: the second starts exactly
    // where the first ends.
    w.stream(4, "", "BT /F1 10 Tf 40 700 Td <00010002> Tj ET");
    w.object(5, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [7 0 R] "
                "/ToUnicode 8 0 R >>");
    w.object(7, "<< /Type /Font /Subtype /CIDFontType2 /W [1 [1000 1000]] >>");
    // The ToUnicode map gives codes 1 and 2 the two characters expected below.
    w.stream(8, "",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
             "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
             "2 beginbfchar <0001> <65E5> <0002> <4ED8> endbfchar\nendcmap end end\n");
    auto page = extract(w.finish("/Root 1 0 R"));
    // lines groups items into lines of cells; 0 is the page index the lines carry.
    auto lines = quorvex::text::lines(page.items, 0);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].cells.size(), 1u);
    EXPECT_EQ(lines[0].cells[0].text, "\u65E5\u4ED8");
}

TEST(Interp, ContentsAndResources) {
    struct Case {
        const char* name;
        std::string pdf;
        Items items;
        std::vector<std::string> notes;
    };
    // The note for a page with no usable content. The page is object 3 in every document of this
    // test.
    const std::string no_content = "page 3: no readable content stream (unsupported filter or none)";
    const std::string show = "BT /F1 10 Tf (a) Tj ET";
    // tree puts the page under an intermediate Pages node, object 10, so resources set on the root
    // node, object 2, reach the page only by inheritance through it. Object 6 is a resource
    // dictionary the cases can point at.
    auto tree = [&](std::string_view pages_extra, std::string_view page_extra) {
        sorvane_test::PdfWriter w;
        w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        w.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 " + std::string(pages_extra) + " >>");
        w.object(10, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>");
        w.object(3, "<< /Type /Page /Parent 10 0 R /Contents 4 0 R " + std::string(page_extra) + " >>");
        w.stream(4, "", show);
        w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        w.object(6, "<< /Font << /F1 5 0 R >> >>");
        return w.finish("/Root 1 0 R");
    };
    // The given streams become objects 20, 21 and so on. extra is raw object text appended as it
    // is, used here for an array object and for a stream with an unsupported filter.
    auto with_streams = [&](std::string_view contents, std::vector<std::string> streams,
                            std::string_view extra = "",
                            std::string_view resources = "/Resources << /Font << /F1 5 0 R >> >>") {
        sorvane_test::PdfWriter w;
        w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        w.object(3, "<< /Type /Page /Parent 2 0 R " + std::string(resources) + " " + std::string(contents) + " >>");
        w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        for (std::size_t i = 0; i < streams.size(); ++i) w.stream(20 + i, "", streams[i]);
        w.raw(extra);
        return w.finish("/Root 1 0 R");
    };
    // Separate streams are joined with a line feed between them. A hex string split across streams
    // still reads as a and b, a backslash at a stream's end continues a literal string, and a
    // literal string over three streams gains two line feeds, which F1 shows as U+FFFD. Object 99,
    // never written, is passed over. A page's own /Resources, even with no fonts, hides inherited
    // ones, and a font given as a direct dictionary is not used, with one note per name per page.
    const std::vector<Case> cases = {
        {"no /Contents", with_streams("", {}), {}, {no_content}},
        {"empty array", with_streams("/Contents []", {}), {}, {no_content}},
        {"reference to an object without a stream", with_streams("/Contents 5 0 R", {}), {}, {no_content}},
        {"unsupported filter", with_streams("/Contents 20 0 R", {}, "20 0 obj\n<< /Filter /JBIG2Decode /Length 3 >>\nstream\nabc\nendstream\nendobj\n"), {}, {no_content}},
        {"streams that decode to nothing: no note", with_streams("/Contents [20 0 R 21 0 R]", {"", ""}), {}, {}},
        {"one stream that decodes to nothing", with_streams("/Contents 20 0 R", {""}), {}, {no_content}},
        {"a string that runs on into the next stream",
         with_streams("/Contents [20 0 R 21 0 R 22 0 R]", {"BT /F1 10 Tf <61", "62> Tj (c\\", "d) Tj ET"}),
         {"a@0,0/10", "b@5,0/10", "c@10,0/10", "d@15,0/10"},
         {}},
        {"a string over three streams keeps the line feeds between them (unmapped in this font)",
         with_streams("/Contents [20 0 R 21 0 R 22 0 R]", {"BT /F1 10 Tf (a", "", "b) Tj ET"}),
         {"a@0,0/10", "\xEF\xBF\xBD@5,0/10", "\xEF\xBF\xBD@10,0/10", "b@15,0/10"},
         {}},
        {"image data that runs on into the next stream",
         with_streams("/Contents [20 0 R 21 0 R]", {"BI /W 1 ID ((", "( EI BT /F1 10 Tf (b) Tj ET"}),
         {"b@0,0/10"},
         {}},
        {"array of streams joined, one split token across",
         with_streams("/Contents [20 0 R 99 0 R 21 0 R]", {"BT /F1 10 Tf (a)", "Tj (b) Tj ET"}),
         {"a@0,0/10", "b@5,0/10"},
         {}},
        {"reference to an array of streams",
         with_streams("/Contents 30 0 R", {"BT /F1 10 Tf (a) Tj", "(b) Tj ET"}, "30 0 obj\n[20 0 R 21 0 R]\nendobj\n"),
         {"a@0,0/10", "b@5,0/10"},
         {}},
        {"resources inherited from the nearest ancestor", tree("/Resources 6 0 R", ""), {"a@0,0/10"}, {}},
        {"own resources win", tree("/Resources 6 0 R", "/Resources << /Font << >> >>"), {},
         {"font /F1 not in the page's resources"}},
        {"fonts written into the page dictionary", tree("", "/Font << /F1 5 0 R >>"), {"a@0,0/10"}, {}},
        {"no resources anywhere", tree("", ""), {}, {"font /F1 not in the page's resources"}},
        {"direct font dictionaries: one note per name per page",
         with_streams("/Contents 20 0 R", {"BT /F1 10 Tf (a) Tj /F1 10 Tf /F2 9 Tf (b) Tj ET"}, "",
                      "/Resources << /Font << /F1 << /Subtype /Type1 >> >> >>"),
         {},
         {"font /F1 not in the page's resources", "font /F2 not in the page's resources"}},
    };
    // Items and notes must both match exactly, so an extra or missing note fails the case.
    for (const Case& c : cases) {
        auto page = extract(c.pdf);
        EXPECT_EQ(render(page), c.items) << c.name;
        EXPECT_EQ(page.notes, c.notes) << c.name;
    }
}

TEST(Interp, MissingPageAndFontsLoadOnFirstShow) {
    // F1 and F3 are selected, but only F3 shows a string, and an empty one at that; F2 is selected
    // after the last show.
    std::string pdf = fixture("BT /F1 10 Tf /F3 10 Tf () Tj /F2 10 Tf ET");
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::as_bytes(pdf), "");
    quorvex::text::Reading reading;
    // There is no page object 77, so the result has no items and no notes.
    auto missing = quorvex::text::extract_page(doc, 77, reading);
    EXPECT_TRUE(missing.items.empty());
    EXPECT_TRUE(missing.notes.empty());
    auto page = quorvex::text::extract_page(doc, 3, reading);
    EXPECT_TRUE(page.items.empty());
    ASSERT_EQ(reading.fonts.records.size(), 1u);  // only the font an (empty) string was shown in
    EXPECT_TRUE(reading.fonts.records.count(9));
}

TEST(Interp, PageFontsTakeTopLevelReferences) {
    using quorvex::text::detail::page_fonts;
    // Only top-level entries of the form "n g R" count: the nested dictionary, the name and the
    // array are skipped, and of the two /F1 entries the first, 5, is kept. The result is copied
    // into a map so that the comparison does not depend on order.
    auto fonts = page_fonts(quorvex::as_bytes(
        "<< /F1 5 0 R /F2 << /Sub 7 0 R >> /F3 /F4 /F4 6 0 R /F1 8 0 R /F5 [9 0 R] /F6 10 0 R >>"));
    std::map<std::string, std::uint32_t> sorted(fonts.begin(), fonts.end());
    EXPECT_EQ(sorted, (std::map<std::string, std::uint32_t>{{"F1", 5}, {"F4", 6}, {"F6", 10}}));
    // A bare reference with no dictionary around it gives no fonts.
    EXPECT_TRUE(page_fonts(quorvex::as_bytes("12 0 R")).empty());

    // A reference written with a sign is read as the object scan reads it;
    // a sign standing alone is no number.
    fonts = page_fonts(quorvex::as_bytes("<< /F1 +5 0 R /F2 6 +0 R /F3 + 7 0 R /F4 -8 0 R >>"));
    sorted = std::map<std::string, std::uint32_t>(fonts.begin(), fonts.end());
    EXPECT_EQ(sorted, (std::map<std::string, std::uint32_t>{{"F1", 5}, {"F2", 6}}));
}

TEST(Interp, SignedReferencesInKidsAndContents) {
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [+3 0 R] /Count 1 >>");
    w.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 +5 0 R >> >> /Contents [+4 0 R] >>");
    w.stream(4, "", "BT /F1 10 Tf (a) Tj ET");
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    w.object(7, "<< /Type /Page >>");  // outside the tree: listed only if the walk finds nothing
    std::string pdf = w.finish("/Root 1 0 R");
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::as_bytes(pdf), "");
    // The page walk follows the signed Kids entry to object 3, so object 7 is not listed.
    EXPECT_EQ(quorvex::text::pages(doc), std::vector<std::uint32_t>{3});
    EXPECT_EQ(render(extract(pdf)), (Items{"a@0,0/10"}));
}

TEST(Interp, PageCapsCutShortWithANote) {
    using quorvex::text::kSavedStates;
    const std::string nested = "page 3: graphics states nested too deep; reading cut short";
    // Saves up to the cap restore as before; past it, the page is noted, the
    // unsaved restores keep the transform, and the text after is read.
    std::string saves(kSavedStates * 2, ' ');
    // saves is "q q q …" with kSavedStates saves, and restores is the same number of Q, each
    // followed by a space.
    for (std::size_t i = 0; i < kSavedStates; ++i) saves[2 * i] = 'q';
    std::string restores(kSavedStates * 2, ' ');
    for (std::size_t i = 0; i < kSavedStates; ++i) restores[2 * i] = 'Q';
    // Balanced saves and restores leave the CTM at 2, so size 10 shows as 20, with no note.
    auto at_cap = extract(fixture("2 0 0 2 0 0 cm " + saves + restores + "BT /F1 10 Tf (a) Tj ET"));
    EXPECT_EQ(render(at_cap), (Items{"a@0,0/20"}));
    EXPECT_TRUE(at_cap.notes.empty());
    // The one save past the cap is not kept. Its Q keeps the 5× transform, and the first real
    // restore brings back the CTM of the last kept save, 2.
    auto past = extract(fixture("2 0 0 2 0 0 cm " + saves + "q 5 0 0 5 0 0 cm Q " + restores + "BT /F1 10 Tf (a) Tj ET"));
    EXPECT_EQ(render(past), (Items{"a@0,0/20"}));
    EXPECT_EQ(past.notes, std::vector<std::string>{nested});
    // The restore that matches an unsaved save is counted off: it keeps the
    // transform, and the next restore is the one that matches the last save.
    auto kept = extract(fixture("2 0 0 2 0 0 cm " + saves + "q 5 0 0 5 0 0 cm Q BT /F1 10 Tf (a) Tj ET Q " +
                                "BT /F1 10 Tf (b) Tj ET"));
    // a is shown while the 5× transform is still in force, 10 × 10 = 100. The following Q restores
    // the last kept save, so b is back at 20.
    EXPECT_EQ(render(kept), (Items{"a@0,0/100", "b@0,0/20"}));

    // One page holds a bounded number of glyphs, however much the document
    // still allows.
    const std::string many_pdf = fixture("BT /F1 10 Tf (" + std::string(quorvex::text::kPageItems + 100, 'a') + ") Tj ET");
    auto many = extract(many_pdf);
    // The string has kPageItems + 100 glyphs, and exactly kPageItems are kept.
    EXPECT_EQ(many.items.size(), quorvex::text::kPageItems);
    // The analysis says where, by the page's place in the document (page
    // object 3 is the first page).
    auto analysis = quorvex::analyse(quorvex::as_bytes(many_pdf), "");
    ASSERT_TRUE(analysis);
    EXPECT_TRUE(analysis->cut_short);
    EXPECT_EQ(analysis->cut_page, 1u);
    const std::string cut = "page 1: reading cut short (this document asks for more work or memory than its size allows)";
    EXPECT_EQ(analysis->cut_note, cut);
    EXPECT_EQ(std::count(analysis->notes.begin(), analysis->notes.end(), cut), 1);
}

TEST(Interp, TheDocumentsAllowanceCutsPagesShortWithANote) {
    std::string content;
    // 100 text objects of 10 glyphs each make 1000 items on the page.
    for (int i = 0; i < 100; ++i) content += "BT /F1 10 Tf (abcdefghij) Tj ET\n";
    std::string pdf = fixture(content);

    // What the scan and one whole page cost, the first time (fonts and
    // streams read) and again.
    auto whole_doc = quorvex::pdf::Doc::parse_with_password(quorvex::as_bytes(pdf), "");
    const std::uint64_t scan = whole_doc.allowance().work_spent();
    quorvex::text::Reading whole_reading;
    EXPECT_EQ(quorvex::text::extract_page(whole_doc, 3, whole_reading).items.size(), 1000u);
    const std::uint64_t first = whole_doc.allowance().work_spent() - scan;
    EXPECT_EQ(quorvex::text::extract_page(whole_doc, 3, whole_reading).items.size(), 1000u);
    // The second extraction reuses whole_reading, so page is the cost of the page alone.
    const std::uint64_t page = whole_doc.allowance().work_spent() - scan - first;

    // The allowance is shared by the pages of one document: room for one
    // page and a half gives one whole page, then a page cut short, then
    // nothing.
    quorvex::limits::Limits tight = quorvex::limits::Limits::production();
    // With floor and ceiling both set to scan + first + half a page, the first extraction fits
    // whole, the second runs out partway, and the third finds nothing left. All three draw on the
    // one document's allowance.
    tight.work_floor = tight.work_ceiling = scan + first + page / 2;
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::as_bytes(pdf), "", tight);
    quorvex::text::Reading reading;
    auto whole = quorvex::text::extract_page(doc, 3, reading);
    EXPECT_EQ(whole.items.size(), 1000u);
    EXPECT_TRUE(whole.notes.empty());
    EXPECT_FALSE(doc.allowance().cut());
    auto half = quorvex::text::extract_page(doc, 3, reading);
    EXPECT_LT(half.items.size(), 1000u);
    EXPECT_TRUE(doc.allowance().cut());
    EXPECT_TRUE(doc.allowance().spent());
    auto none = quorvex::text::extract_page(doc, 3, reading);
    EXPECT_TRUE(none.items.empty());

    // Memory too: glyph items are held until the next page starts.
    quorvex::limits::Limits little = quorvex::limits::Limits::production();
    // Room for about 500 items of TextItem plus a byte each; the 1000-glyph page ends with between
    // 300 and 500 of them.
    little.memory_floor = little.memory_ceiling = 500 * (sizeof(quorvex::text::TextItem) + 1);
    auto small = quorvex::pdf::Doc::parse_with_password(quorvex::as_bytes(pdf), "", little);
    quorvex::text::Reading small_reading;
    auto part = quorvex::text::extract_page(small, 3, small_reading);
    EXPECT_LT(part.items.size(), 500u);
    EXPECT_GT(part.items.size(), 300u);
    EXPECT_TRUE(small.allowance().cut());
}

// A run of operands longer than any operator takes is cut from its oldest
// end: the operands an operator takes (its topmost) stay.
TEST(Interp, OverlongOperandRunKeepsTheTopmost) {
    std::string content = "BT /F1 10 Tf ";
    for (int i = 0; i < 200000; ++i) content += "9 ";
    content += "72 700 Td (Hi) Tj ET";
    EXPECT_EQ(render(extract(fixture(content))), (Items{"H@72,700/10", "i@77,700/10"}));
}

// The operand stack holds at most 65,536 operands: the one that would reach
// that count drops the older half first. A TJ array shows it: once its "[" is
// dropped, TJ takes the operands from the bottom of what is left, so the
// string at the array's start is no longer shown.
TEST(Interp, OperandStackCapIs65536) {
    // Shows [(a) 0 … 0 (b)] TJ with the given number of zeros. Each zero is a TJ shift of 0, so
    // only which strings appear can change.
    auto shown = [](std::size_t zeros) {
        std::string content = "BT /F1 10 Tf [(a) ";
        for (std::size_t i = 0; i < zeros; ++i) content += "0 ";
        content += "(b)] TJ ET";
        return render(extract(fixture(content)));
    };
    // "[", "(a)", the zeros, "(b)" and "]": 65,535 operands, then 65,536.
    EXPECT_EQ(shown(65531), (Items{"a@0,0/10", "b@5,0/10"}));
    // With 65,532 zeros the 65,536th operand arrives, and the older half, holding "[" and "(a)",
    // is dropped, so only b is shown, at x 0.
    EXPECT_EQ(shown(65532), (Items{"b@0,0/10"}));
}

#if defined(__SANITIZE_ADDRESS__)
// Set when AddressSanitizer is built in, detected through GCC's macro or Clang's __has_feature;
// the memory test then skips itself.
#define SORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORVANE_UNDER_ASAN 1
#endif
#endif

#ifdef SORVANE_HAVE_ZLIB
// `repeats` copies of `unit` then `tail`, zlib-compressed a chunk at a time so
// that the raw text never sits in memory whole.
std::string deflate_repeated(std::string_view unit, std::size_t repeats, std::string_view tail) {
    // About 1 MiB of repeated units: for "0 " that is 524,288 copies, or 1,048,576 bytes.
    std::string chunk;
    for (std::size_t i = 0; i < (1u << 20) / unit.size(); ++i) chunk += unit;
    const std::size_t per_chunk = chunk.size() / unit.size();
    z_stream z{};
    deflateInit(&z, 6);
    std::string out;
    char buf[1 << 16];
    // Feeds one piece and collects the output in 64 KiB steps. It loops while deflate fills the
    // buffer and, when finishing, also while input is left, so every compressed byte ends up in
    // out.
    auto feed = [&](std::string_view in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    };
    // Feeds whole chunks, or a prefix of one for the last partial count, so no more than one chunk
    // of raw text is held however many repeats there are.
    for (std::size_t left = repeats; left > 0;) {
        std::size_t n = std::min(left, per_chunk);
        feed(std::string_view(chunk).substr(0, n * unit.size()), Z_NO_FLUSH);
        left -= n;
    }
    // The tail goes in with Z_FINISH, closing the zlib stream after the repeats.
    feed(tail, Z_FINISH);
    deflateEnd(&z);
    return out;
}
#endif

// A page of some 57 MiB of one-byte numbers (a 60 KiB file) once needed
// gigabytes for its token list. Read in a child process, so that the peak
// resident size measured is this page's alone; given an allowance that covers
// it, the text after the run must still be read.
TEST(InterpMemory, HugeContentOfTinyTokensReadsInBoundedMemory) {
#ifndef SORVANE_HAVE_ZLIB
    GTEST_SKIP() << "zlib is absent";
#elif defined(SORVANE_UNDER_ASAN)
    GTEST_SKIP() << "peak memory under the address sanitizer is the sanitizer's, not ours";
#else
    constexpr std::size_t kRepeats = 30'000'000;  // "0 " each: 60,000,000 bytes
    std::string data = deflate_repeated("0 ", kRepeats, "BT /F1 10 Tf 72 700 Td (Hi) Tj ET");
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
    // The stream is stored deflated under FlateDecode, so the file stays small while the decoded
    // content is 60,000,000 bytes.
    w.stream(4, "/Filter /FlateDecode", data);
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths " +
                    widths(95, 500) + " >>");
    const std::string pdf = w.finish("/Root 1 0 R");
    // pdf already holds the compressed stream, so this copy is released.
    data = std::string();

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The child reads the page, reports over the pipe and ends with _exit, which skips the atexit
    // handlers and stdio flushing inherited from the test process. Exit code 1 means the report
    // was not written whole.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        quorvex::limits::Limits ample = quorvex::limits::Limits::production();
        // Work and memory are each set to 2^30, floor and ceiling alike, for both the page read
        // and the analysis.
        ample.work_floor = ample.work_ceiling = std::uint64_t{1} << 30;
        ample.memory_floor = ample.memory_ceiling = std::uint64_t{1} << 30;
        PageText page = extract(pdf, 3, ample);
        getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is in kilobytes on Linux, so the difference divided by 1024 is the growth in
        // MiB. It is written first so that the parent can read it with stol.
        std::string report = std::to_string((after.ru_maxrss - before.ru_maxrss) / 1024) + " MiB;";
        for (const std::string& item : render(page)) report += " " + item;
        for (const std::string& note : page.notes) report += " note: " + note;
        auto analysis = quorvex::analyse(quorvex::as_bytes(pdf), "", ample);
        if (analysis) report += " cut: " + analysis->cut_note;
        ssize_t written = write(pipe_fds[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // The parent closes its write end first, so read sees end of file once the child has exited.
    close(pipe_fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    // stol reads the leading number and stops at " MiB".
    long growth_mib = std::stol(report);
    EXPECT_LT(growth_mib, 512) << report;
    // The run of operands was cut to its topmost ones, and the page says so.
    EXPECT_EQ(report.substr(report.find(';') + 1),
              " H@72,700/10 i@77,700/10 cut: page 1: reading cut short (this document asks for more work or memory "
              "than its size allows)")
        << report;
#endif
}

// ------------------------------------------------------------------ MuPDF

std::string run(const std::string& command) {
    // Runs a shell command and returns all of its standard output. A failed popen gives an empty
    // string, and the exit status is not checked.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Wraps a path in single quotes for the shell.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// command -v succeeds only when the shell finds the tool.
bool have_tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// One MuPDF character: its text, its origin in y-up coordinates and its font size. used marks it
// as matched, so no two of our glyphs claim it.
struct RefChar {
    std::string text;
    double x, y, size;
    bool used = false;
};

// Returns the value of name="…" in an XML line, with entities decoded: the five named ones, plus
// &#x…; and &#…; as UTF-8. An unknown entity is dropped and a missing attribute gives an empty
// string. Adding name.size() + 3 moves past the space, the name, "=" and the quote.
std::string xml_attr(const std::string& line, const std::string& name) {
    auto at = line.find(" " + name + "=\"");
    if (at == std::string::npos) return {};
    at += name.size() + 3;
    auto end = line.find('"', at);
    std::string raw = line.substr(at, end - at), out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        auto semi = raw.find(';', i);
        std::string ent = raw.substr(i + 1, semi - i - 1);
        // Resumes after the ";".
        i = semi;
        if (ent == "amp") out += '&';
        else if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.starts_with("#x")) {
            char32_t cp = std::stoul(ent.substr(2), nullptr, 16);
            std::string u;
            quorvex::util::append_utf8(u, cp);
            out += u;
        } else if (ent.starts_with("#")) {
            std::string u;
            quorvex::util::append_utf8(u, static_cast<char32_t>(std::stoul(ent.substr(1))));
            out += u;
        }
    }
    return out;
}

// MuPDF's characters of every page, origins turned back into default user
// space (y up), for pages whose media box starts at 0 0.
std::vector<std::vector<RefChar>> mupdf_chars(const fs::path& pdf, const std::string& password) {
    // mutool draw -F stext writes structured text as XML with one element per line, and the
    // password goes in with -p when there is one.
    std::string cmd = "mutool draw -q -F stext -o - ";
    if (!password.empty()) cmd += "-p '" + password + "' ";
    std::istringstream xml(run(cmd + quoted(pdf) + " 2>/dev/null"));
    std::vector<std::vector<RefChar>> pages;
    double height = 0, size = 0;
    for (std::string line; std::getline(xml, line);) {
        if (line.starts_with("<page ")) {
            pages.emplace_back();
            // MuPDF's y grows downward from the page top, so y is flipped against the page height.
            height = std::stod(xml_attr(line, "height"));
        } else if (line.starts_with("<font ")) {
            // Each char takes the size of the font element seen last before it.
            size = std::stod(xml_attr(line, "size"));
        } else if (line.starts_with("<char ") && !pages.empty()) {
            pages.back().push_back(
                RefChar{xml_attr(line, "c"), std::stod(xml_attr(line, "x")), height - std::stod(xml_attr(line, "y")), size});
        }
    }
    return pages;
}

// ours counts our non-blank glyphs, matched those given a MuPDF char, text_differs the matches
// found by place alone, and compared_x those whose x was checked.
struct Tally {
    std::size_t ours = 0, matched = 0, text_differs = 0, compared_x = 0;
};

// Every glyph of ours must be one of MuPDF's, at the same place and size.
// Where our font gave no width, the place along the line follows the font's
// default width rather than the font program's metrics, so x is not
// compared and the text must agree instead. Where x is compared, a glyph at
// the right place whose text MuPDF reads otherwise (another code-to-text
// rule) counts as placed, with its text counted apart.
void match_page(const std::vector<TextItem>& items, std::vector<RefChar>& ref, Tally& t,
                std::vector<std::string>& misses) {
    // The tolerance is 0.05 per unit of size, with the size taken as at least 1, so at size 10 y,
    // size and x may each differ by up to 0.5.
    constexpr double tol = 0.05;
    for (const TextItem& it : items) {
        // Empty and whitespace-only items are not compared.
        if (it.text.empty() || quorvex::unicode::trim(it.text).empty()) continue;
        ++t.ours;
        const bool check_x = it.width.has_value();
        t.compared_x += check_x;
        RefChar* same_text = nullptr;
        RefChar* same_place = nullptr;
        for (RefChar& r : ref) {
            if (r.used || r.text.empty()) continue;
            const double scale = std::max(1.0, it.size);
            if (std::fabs(r.y - it.y) > tol * scale || std::fabs(r.size - it.size) > tol * scale) continue;
            if (check_x && std::fabs(r.x - it.x) > tol * scale) continue;
            // A text match needs ours to start with MuPDF's text for this char, and the first such
            // char wins at once.
            if (it.text.starts_with(r.text)) {
                same_text = &r;
                break;
            }
            // Otherwise the first unused char at the same place is kept as a fallback, but only
            // when x was compared, since y and size alone do not pin down a place.
            if (check_x && !same_place) same_place = &r;
        }
        RefChar* hit = same_text ? same_text : same_place;
        if (hit) {
            hit->used = true;
            ++t.matched;
            t.text_differs += !same_text;
        } else if (misses.size() < 5) {
            misses.push_back(it.text + "@" + num(it.x) + "," + num(it.y) + "/" + num(it.size));
        }
    }
}

struct Sample {
    fs::path pdf;
    std::string password;
};

// The statements and their passwords, from the samples' own table.
std::vector<Sample> samples(const fs::path& shared) {
    // Passwords come from the table in samples/README.md, and the files are sorted by path so that
    // every run visits them in the same order.
    std::istringstream readme(sorvane_test::read_text(shared / "samples" / "README.md"));
    auto passwords = sorvane_test::sample_passwords(readme);
    std::vector<Sample> out;
    for (auto& e : fs::directory_iterator(shared / "samples")) {
        if (e.path().extension() != ".pdf") continue;
        out.push_back({e.path(), passwords[e.path().filename().string()]});
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pdf < b.pdf; });
    return out;
}

// items holds each page's glyphs for matching against MuPDF, and lines the rendered lines of all
// pages for comparing storage forms.
struct Extracted {
    std::size_t pages = 0;
    std::vector<std::vector<TextItem>> items;
    std::vector<std::string> lines;  // rendered, every page
    bool opened = false;
};

// Reads every page in document order with one Reading, so fonts loaded for one page are reused on
// the next.
Extracted read_statement(const quorvex::Bytes& file, const std::string& password) {
    Extracted out;
    auto doc = quorvex::pdf::Doc::parse_with_password(file, password);
    // opened is false when the password given does not open the document.
    out.opened = !doc.needs_password;
    quorvex::text::Reading reading;
    auto pages = quorvex::text::pages(doc);
    out.pages = pages.size();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto page = quorvex::text::extract_page(doc, pages[i], reading);
        // lines is given the page's index in the document, which comes back as line.page in each
        // rendered line.
        for (const auto& line : quorvex::text::lines(page.items, i)) {
            std::string s = std::to_string(line.page) + " " + num(line.y) + ":";
            for (const auto& c : line.cells) s += " [" + c.text + "@" + num(c.x) + "]";
            out.lines.push_back(s);
        }
        // The items are moved out only after lines has been built from them.
        out.items.push_back(std::move(page.items));
    }
    return out;
}

TEST(InterpMupdf, SampleGlyphsMatch) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    if (!have_tool("mutool")) GTEST_SKIP() << "mutool is not installed";
    for (const Sample& s : samples(*shared)) {
        auto ours = read_statement(sorvane_test::read_file(s.pdf), s.password);
        ASSERT_TRUE(ours.opened) << s.pdf;
        auto ref = mupdf_chars(s.pdf, s.password);
        // Page counts must agree before pages are compared one to one.
        ASSERT_EQ(ref.size(), ours.pages) << s.pdf;
        Tally t;
        std::vector<std::string> misses;
        for (std::size_t p = 0; p < ours.pages; ++p) match_page(ours.items[p], ref[p], t, misses);
        std::printf("%-40s glyphs %zu, placed %zu (x compared for %zu), text read otherwise %zu\n",
                    s.pdf.filename().c_str(), t.ours, t.matched, t.compared_x, t.text_differs);
        // Each sample needs over 500 glyphs, every one placed, and at most one in 50 with other
        // text (text_differs × 50 ≤ ours).
        EXPECT_GT(t.ours, 500u) << s.pdf;
        EXPECT_EQ(t.matched, t.ours) << s.pdf << " first misses: " << ::testing::PrintToString(misses);
        EXPECT_LE(t.text_differs * 50, t.ours) << s.pdf;
    }
}

TEST(InterpMupdf, CorpusGlyphsMatch) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    if (!have_tool("mutool")) GTEST_SKIP() << "mutool is not installed";
    Tally all;
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(*shared / "pdf-corpus")) {
        if (e.path().extension() != ".pdf") continue;
        auto ours = read_statement(sorvane_test::read_file(e.path()), "");
        if (!ours.opened || ours.pages == 0) continue;
        auto ref = mupdf_chars(e.path(), "");
        if (ref.size() != ours.pages) continue;  // the two readers recovered different page trees
        Tally t;
        std::vector<std::string> misses;
        for (std::size_t p = 0; p < ours.pages; ++p) match_page(ours.items[p], ref[p], t, misses);
        if (t.ours == 0) continue;
        ++files;
        all.ours += t.ours;
        all.matched += t.matched;
        all.compared_x += t.compared_x;
        all.text_differs += t.text_differs;
        // Files with misses are listed, but only the overall share is asserted, below.
        if (t.matched != t.ours) {
            std::printf("  %s: %zu of %zu matched; first misses %s\n", e.path().filename().c_str(), t.matched, t.ours,
                        ::testing::PrintToString(misses).c_str());
        }
    }
    std::printf("corpus: %zu files with text, glyphs %zu, placed %zu (x compared for %zu), text read otherwise %zu\n",
                files, all.ours, all.matched, all.compared_x, all.text_differs);
    EXPECT_GT(files, 5u);
    // What is left over is what the interpreter reads otherwise by design:
    // Type 3 font matrices, codes without any text.
    EXPECT_GE(all.matched * 100, all.ours * 95);
}

TEST(InterpForms, SameLinesPlainObjectStreamsAndEncrypted) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    fs::path dir = sorvane_test::temp_dir("sorvane-forms");
    // qpdf --encrypt takes a user password, an owner password and a key length: 256 means AES-256,
    // and 128 comes with or without AES. The samples rotate through the three.
    const char* ciphers[] = {"256", "128 --use-aes=y", "128 --use-aes=n"};
    std::size_t k = 0;
    for (const Sample& s : samples(*shared)) {
        std::string name = s.pdf.stem().string();
        fs::path plain = dir / (name + "-plain.pdf"), objstm = dir / (name + "-objstm.pdf"),
                 enc = dir / (name + "-enc.pdf");
        std::string pw = s.password.empty() ? "" : " --password='" + s.password + "'";
        std::string cipher = ciphers[k++ % 3];
        // Removes the encryption, using the sample's own password if it has one, into a plain copy
        // from which the other two forms are made; qpdf's output and status are ignored.
        run("qpdf" + pw + " --decrypt " + quoted(s.pdf) + " " + quoted(plain) + " 2>&1");
        run("qpdf --object-streams=generate " + quoted(plain) + " " + quoted(objstm) + " 2>&1");
        // --allow-weak-crypto lets qpdf write the RC4 variant.
        run("qpdf --allow-weak-crypto --encrypt Ledger owner " + cipher + " -- " + quoted(plain) + " " +
            quoted(enc) + " 2>&1");
        // Lines read from the original are the reference, and each copy must give exactly the same
        // rendered lines, positions included.
        auto base = read_statement(sorvane_test::read_file(s.pdf), s.password);
        ASSERT_FALSE(base.lines.empty()) << s.pdf;
        EXPECT_EQ(read_statement(sorvane_test::read_file(plain), "").lines, base.lines) << name << " plain";
        EXPECT_EQ(read_statement(sorvane_test::read_file(objstm), "").lines, base.lines) << name << " object streams";
        EXPECT_EQ(read_statement(sorvane_test::read_file(enc), "Ledger").lines, base.lines)
            << name << " encrypted " << cipher;
    }
    // The temporary directory is removed only when no ASSERT above failed, since a failed ASSERT
    // leaves the test early.
    fs::remove_all(dir);
}

}  // namespace
