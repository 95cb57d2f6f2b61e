// One document's reading: what fonts and pages share (a stream, a CMap, a
// widths array, an embedded program, a resource dictionary, a /Contents
// array, a failed decode) is read once, however many name it; the work is
// counted, not timed. And the document-wide decoding allowance.
#include <deque>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doc_cache.h"
#include "font.h"
#include "support.h"
#include "text.h"

namespace {

using namespace quorvex;
using sorvane_test::be16;
using sorvane_test::be32;

std::string cmap_text(std::string_view body) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
           "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
           std::string(body) + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// A program whose cmap maps A-C to glyphs 10-12; with `padding`, it also
// holds a table of that many zero bytes that nothing reads.
std::string small_program(std::size_t padding = 0) {
    std::string seg_end = be16(0x43) + be16(0xFFFF);
    std::string f4 = be16(4) + be16(0) + be16(0) + be16(4) + be16(0) + be16(0) + be16(0) + seg_end + be16(0) +
                     be16(0x41) + be16(0xFFFF) + be16(10 - 0x41) + be16(1) + be16(0) + be16(0);
    std::string cmap = be16(0) + be16(1) + be16(3) + be16(1) + be32(12) + f4;
    if (padding == 0) return sorvane_test::sfnt({{"cmap", cmap}});
    return sorvane_test::sfnt({{"cmap", cmap}, {"zpad", std::string(padding, '\0')}});
}

// A document borrows its file: the files parsed here are kept for the
// whole run.
pdf::Doc parse(std::string file) {
    static std::deque<std::string> files;
    return pdf::Doc::parse_with_password(as_bytes(files.emplace_back(std::move(file))), "");
}

// Catalog and a page tree of `pages` pages (objects 1000...), each page
// dictionary `page`.
void page_tree(sorvane_test::PdfWriter& w, int pages, std::string_view tree_extra, std::string_view page) {
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(1000 + i) + " 0 R ";
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " " +
                    std::string(tree_extra) + " >>");
    for (int i = 0; i < pages; ++i) w.object(1000 + i, "<< /Type /Page /Parent 2 0 R " + std::string(page) + " >>");
}

TEST(ReadingShares, FontsNamingOneCmapWidthsAndProgramReadEachOnce) {
    constexpr int kFonts = 100;
    sorvane_test::PdfWriter w;
    page_tree(w, 0, "", "");
    w.stream(20, "", cmap_text("1 beginbfrange <0001> <0003> <0058> endbfrange"));
    w.object(21, "[1 [600 700]]");
    w.object(22, "<< /Type /FontDescriptor /FontFile2 23 0 R >>");
    w.stream(23, "", small_program());
    for (int i = 0; i < kFonts; ++i) {
        auto n = static_cast<std::uint32_t>(100 + 2 * i);
        w.object(n, "<< /Type /Font /Subtype /Type0 /ToUnicode 20 0 R /DescendantFonts [" + std::to_string(n + 1) +
                        " 0 R] >>");
        w.object(n + 1, "<< /Subtype /CIDFontType2 /W 21 0 R /FontDescriptor 22 0 R /DW " + std::to_string(900 + i) +
                            " >>");
    }
    std::string file = w.finish("/Root 1 0 R");
    auto doc = parse(file);
    font::FontCache cache;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kFonts; ++i) {
            const font::Font& f = font::get(doc, static_cast<std::uint32_t>(100 + 2 * i), cache);
            EXPECT_EQ(f.text_of(2).value_or("?"), "Y");
            EXPECT_EQ(f.text_of(10).value_or("?"), "A");  // from the program (glyph 10)
            EXPECT_EQ(f.width_of(2), 700);
            EXPECT_EQ(f.width_of(5), 900 + i);
        }
    }
    EXPECT_EQ(cache.fonts_read, std::uint64_t{kFonts});
    EXPECT_EQ(cache.cmaps_read, 1u);
    EXPECT_EQ(cache.widths_read, 1u);
    EXPECT_EQ(cache.programs_read, 1u);
    EXPECT_EQ(cache.embeddings_read, 1u);  // one program, one /W: one set of codes tried
    EXPECT_EQ(cache.streams.decodes(), 2u);  // the CMap and the program
}

TEST(ReadingShares, PagesNamingOneResourceDictionaryAndContentsArrayReadThemOnce) {
    constexpr int kPages = 300;
    sorvane_test::PdfWriter w;
    page_tree(w, kPages, "/Resources << /Font 10 0 R >>", "/Contents 6 0 R");
    w.stream(4, "", "BT /F1 10 Tf (ab) Tj ET");
    w.object(6, "[4 0 R 4 0 R]");
    w.object(10, "<< /F1 5 0 R >>");
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string file = w.finish("/Root 1 0 R");
    auto doc = parse(file);
    text::Reading reading;
    auto pages = text::pages(doc);
    ASSERT_EQ(pages.size(), std::size_t{kPages});
    for (auto page : pages) {
        auto got = text::extract_page(doc, page, reading);
        EXPECT_EQ(got.items.size(), 4u);
        EXPECT_TRUE(got.notes.empty());
    }
    EXPECT_EQ(reading.font_dicts_read, 1u);
    EXPECT_EQ(reading.content_lists_read, 1u);
    EXPECT_EQ(reading.fonts.fonts_read, 1u);
    EXPECT_EQ(reading.fonts.streams.decodes(), 2u);  // content is kept from its second use on
    EXPECT_EQ(reading.inherited_resources.size(), 1u);
}

TEST(ReadingShares, ContentThatFailsToDecodeIsTriedOnce) {
    constexpr int kPages = 300;
    sorvane_test::PdfWriter w;
    page_tree(w, kPages, "", "/Contents 4 0 R");
    w.stream(4, "/Filter /FlateDecode", "this is not deflate data at all");
    std::string file = w.finish("/Root 1 0 R");
    auto doc = parse(file);
    text::Reading reading;
    for (auto page : text::pages(doc)) {
        auto got = text::extract_page(doc, page, reading);
        EXPECT_EQ(got.notes, std::vector<std::string>{"page " + std::to_string(page) +
                                                      ": no readable content stream (unsupported filter or none)"});
    }
    EXPECT_EQ(reading.fonts.streams.decodes(), 1u);
}

TEST(ReadingAllowance, DecodesStopWhenTheDocumentsAllowanceCannotCoverThem) {
    sorvane_test::PdfWriter w;
    page_tree(w, 1, "", "/Contents 4 0 R /Resources << /Font << /F1 7 0 R >> >>");
    w.stream(4, "", "BT /F1 10 Tf (ab) Tj ET");
    w.stream(5, "/Filter /FlateDecode", "not deflate");
    w.stream(6, "/Filter /FlateDecode", "not deflate either");
    w.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>");
    std::string file = w.finish("/Root 1 0 R");
    // What each decode may cost at most: 1032 bytes per encoded byte.
    auto doc = parse(file);
    const std::uint64_t most5 = doc.get(5)->size() * std::uint64_t{1032};

    // An allowance that covers the first failure and a little more.
    limits::Limits tight;
    tight.work_floor = tight.work_ceiling = doc.allowance().work_spent() + pdf::kDecodedByteUnits * most5 + 64;
    tight.memory_floor = tight.memory_ceiling = 1 << 20;
    auto small = pdf::Doc::parse_with_password(as_bytes(file), "", tight);
    pdf::StreamCache streams;
    auto first = streams.get(small, 5);
    EXPECT_FALSE(first.data);
    EXPECT_FALSE(first.refused);
    EXPECT_FALSE(small.allowance().cut());
    // The second is tried with the room left, fails on its own data and is
    // charged that room: the next decode finds too little room, and is refused.
    auto second = streams.get(small, 6);
    EXPECT_FALSE(second.data);
    EXPECT_TRUE(streams.get(small, 4).refused);
    EXPECT_TRUE(small.allowance().cut());
    EXPECT_EQ(streams.decodes(), 2u);

    // What is left reads nothing of the page.
    text::Reading reading;
    auto page = text::extract_page(small, 1000, reading);
    EXPECT_TRUE(page.items.empty());
    EXPECT_TRUE(page.notes.empty());
}

// A page that shows one code of a CMap whose destination runs to a thousand
// characters, fifty thousand times: the text the glyphs carry stays bounded
// by what the file holds, not by the destination times the glyphs.
TEST(ReadingShares, ALongDestinationShownOftenCostsLittle) {
    std::string dest = "<";
    for (int i = 0; i < 1000; ++i) dest += "0041";
    dest += ">";
    sorvane_test::PdfWriter w;
    page_tree(w, 1, "", "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>");
    std::string shows = "BT /F1 10 Tf ";
    for (int i = 0; i < 500; ++i) shows += "(\001\001\001\001\001\001\001\001\001\001) Tj ";
    w.stream(4, "", shows + "ET");
    w.object(5, "<< /Type /Font /Subtype /Type1 /ToUnicode 6 0 R >>");
    w.stream(6, "", cmap_text("1 beginbfchar <01> " + dest + " endbfchar"));
    std::string file = w.finish("/Root 1 0 R");
    auto doc = pdf::Doc::parse_with_password(as_bytes(file), "");
    limits::Charging charging(doc.allowance());
    text::Reading reading;
    auto page = text::extract_page(doc, 1000, reading);
    // Well within what the file's size allows (a glyph weighs some thirty
    // units with its text; the destination times the glyphs would be 150).
    EXPECT_LE(doc.allowance().work_spent(), 32 * file.size());
    EXPECT_FALSE(doc.allowance().cut());
    std::size_t text_bytes = 0;
    for (const auto& item : page.items) text_bytes += item.text.size();
    EXPECT_EQ(page.items.size(), 5000u);
    EXPECT_LE(text_bytes, 5000u * 3);
    EXPECT_EQ(font::get(doc, 5, reading.fonts).notes,
              std::vector<std::string>{std::string(font::detail::kLongDestinationNote)});
}

TEST(ReadingAllowance, FontsDrawOnTheDocumentsAllowance) {
    // Distinct CMaps each within their own cap, together past the document's
    // work allowance: the fonts read before it ran out are whole, the others
    // say they were cut, and the document is cut short.
    constexpr int kFonts = 20;
    sorvane_test::PdfWriter w;
    page_tree(w, 0, "", "");
    for (int i = 0; i < kFonts; ++i) {
        auto n = static_cast<std::uint32_t>(100 + 2 * i);
        w.object(n, "<< /Type /Font /Subtype /Type0 /ToUnicode " + std::to_string(n + 1) + " 0 R >>");
        w.stream(n + 1, "", cmap_text("1 beginbfrange <0000> <FFFF> <4E00> endbfrange"));
    }
    std::string file = w.finish("/Root 1 0 R");
    limits::Limits l = limits::Limits::small();
    l.work_floor = 5 * 65536 * font::detail::kEntryUnits + 50000;
    l.work_per_byte = 0;
    l.memory_floor = l.memory_ceiling;
    auto doc = pdf::Doc::parse_with_password(as_bytes(file), "", l);
    font::FontCache cache;
    int full = 0, noted = 0;
    for (int i = 0; i < kFonts; ++i) {
        const font::Font& f = font::get(doc, static_cast<std::uint32_t>(100 + 2 * i), cache);
        if (f.cmap && f.cmap->to_unicode.size() == 65536) ++full;
        if (!f.notes.empty() && f.notes.back() == font::detail::kCapNote) ++noted;
    }
    EXPECT_GE(full, 1);
    EXPECT_LE(full, 5);
    EXPECT_EQ(full + noted, kFonts);
    EXPECT_TRUE(doc.allowance().cut());
    EXPECT_LE(doc.allowance().work_spent(), l.work_floor);
}

}  // namespace

// ---- work drawn from the document's allowance grows with the shape, not its square ----

namespace {

// The work one document's fonts draw: every font object listed is read as
// the interpreter reads it, with the document's allowance charged for the
// value readers too. Gives the work and whether anything was cut.
struct Drawn {
    std::uint64_t work = 0;
    bool cut = false;
};

Drawn font_work(const std::string& file, const std::vector<std::uint32_t>& fonts) {
    auto doc = parse(file);
    limits::Charging charging(doc.allowance());
    const std::uint64_t before = doc.allowance().work_spent();
    font::FontCache cache;
    for (auto num : fonts) font::get(doc, num, cache);
    return {doc.allowance().work_spent() - before, doc.allowance().cut()};
}

// Builds the shape for n and 2n; the work for 2n must stay near twice that
// for n (a quadratic cost gives four times).
template <typename Shape>
void expect_linear(const char* what, int n, Shape shape) {
    SCOPED_TRACE(what);
    auto [file1, fonts1] = shape(n);
    auto [file2, fonts2] = shape(2 * n);
    Drawn one = font_work(file1, fonts1), two = font_work(file2, fonts2);
    EXPECT_FALSE(one.cut);
    EXPECT_FALSE(two.cut);
    EXPECT_GT(one.work, 0u);
    EXPECT_LE(static_cast<double>(two.work), 2.5 * static_cast<double>(one.work)) << one.work << " then " << two.work;
}

using Shape = std::pair<std::string, std::vector<std::uint32_t>>;

// n fonts numbered from 100, each given by `font(i)`, and the shared objects.
Shape fonts_sharing(int n, const std::function<std::string(int)>& font,
                    const std::vector<std::pair<std::uint32_t, std::string>>& shared,
                    const std::vector<std::pair<std::uint32_t, std::string>>& streams = {}) {
    sorvane_test::PdfWriter w;
    page_tree(w, 0, "", "");
    for (const auto& [num, body] : shared) w.object(num, body);
    for (const auto& [num, data] : streams) w.stream(num, "", data);
    std::vector<std::uint32_t> nums;
    for (int i = 0; i < n; ++i) {
        auto num = static_cast<std::uint32_t>(100 + i);
        w.object(num, font(i));
        nums.push_back(num);
    }
    return {w.finish("/Root 1 0 R"), nums};
}

// `pages` pages (objects 1000 + 10i on), each showing `shown` in a Type0
// font of its own: a ToUnicode CMap that maps 2 to X after `cmap_padding`,
// a descendant with `descendant_entries`, and the embedded `program`.
std::string pages_with_own_fonts(int pages, std::string_view shown, std::string_view descendant_entries,
                                 std::string_view cmap_padding, const std::string& program) {
    sorvane_test::PdfWriter w;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(1000 + 10 * i) + " 0 R ";
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        auto n = static_cast<std::uint32_t>(1000 + 10 * i);
        w.object(n, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(n + 1) +
                        " 0 R /Resources << /Font << /F1 " + std::to_string(n + 2) + " 0 R >> >> >>");
        w.stream(n + 1, "", "BT /F1 10 Tf " + std::string(shown) + " Tj ET");
        w.object(n + 2, "<< /Type /Font /Subtype /Type0 /ToUnicode " + std::to_string(n + 3) +
                            " 0 R /DescendantFonts [" + std::to_string(n + 4) + " 0 R] >>");
        w.stream(n + 3, "", cmap_text(std::string(cmap_padding) + "1 beginbfchar <0002> <0058> endbfchar"));
        w.object(n + 4, "<< /Subtype /CIDFontType2 " + std::string(descendant_entries) + " /FontDescriptor " +
                            std::to_string(n + 5) + " 0 R >>");
        w.object(n + 5, "<< /Type /FontDescriptor /FontFile2 " + std::to_string(n + 6) + " 0 R >>");
        w.stream(n + 6, "", program);
    }
    return w.finish("/Root 1 0 R");
}

// The text of every page's glyphs, in page order.
std::string shown_text(const pdf::Doc& doc, text::Reading& reading) {
    std::string shown;
    for (auto page : text::pages(doc))
        for (const auto& item : text::extract_page(doc, page, reading).items) shown += item.text;
    return shown;
}

std::string refs(int n, std::string_view ref) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += std::string(ref) + " ";
    return s + "]";
}

}  // namespace

TEST(ReadingWork, FontsSharingOneObjectReadItOnce) {
    constexpr int kN = 3000;
    // Type0 fonts naming one /DescendantFonts array object as long as they
    // are many.
    expect_linear("one /DescendantFonts array", kN, [](int n) {
        return fonts_sharing(
            n, [](int) { return "<< /Type /Font /Subtype /Type0 /DescendantFonts 9 0 R >>"; },
            {{9, refs(n, "10 0 R")}, {10, "<< /Subtype /CIDFontType2 /W [1 [500 600]] >>"}});
    });
    // Type0 fonts naming one CIDFont dictionary whose keys come after as many
    // entries of junk, with widths for every code and an embedded program.
    expect_linear("one CIDFont dictionary", kN, [](int n) {
        std::string junk;
        for (int i = 0; i < n; ++i) junk += "/J" + std::to_string(i) + " 0 ";
        return fonts_sharing(
            n,
            [](int i) {
                return "<< /Type /Font /Subtype /Type0 /DescendantFonts [10 0 R] /BaseFont /F" + std::to_string(i) +
                       " >>";
            },
            {{10, "<< /Subtype /CIDFontType2 " + junk + "/W [0 65535 500] /FontDescriptor 11 0 R >>"},
             {11, "<< /Type /FontDescriptor " + junk + "/FontFile2 12 0 R >>"}},
            {{12, small_program()}});
    });
    // Simple fonts naming one /Widths array with first codes of their own.
    expect_linear("one /Widths array, many first codes", kN, [](int n) {
        std::string widths = "[";
        for (int i = 0; i < n; ++i) widths += std::to_string(400 + i % 300) + " ";
        return fonts_sharing(
            n,
            [](int i) {
                return "<< /Type /Font /Subtype /TrueType /FirstChar " + std::to_string(i) +
                       " /Widths 9 0 R /ToUnicode 8 0 R >>";
            },
            {{9, widths + "]"}},
            {{8, cmap_text("1 beginbfchar <41> <0041> endbfchar")}});
    });
    // Type0 fonts whose descendants each write the same /W array in place,
    // whose inner array is one object.
    expect_linear("one inner /W array", kN, [](int n) {
        std::vector<std::pair<std::uint32_t, std::string>> shared = {{11, refs(n, "500")}};
        for (int i = 0; i < n; ++i)
            shared.push_back({static_cast<std::uint32_t>(100000 + i), "<< /Subtype /CIDFontType2 /W [0 11 0 R] >>"});
        return fonts_sharing(
            n,
            [](int i) {
                return "<< /Type /Font /Subtype /Type0 /DescendantFonts [" + std::to_string(100000 + i) + " 0 R] >>";
            },
            shared);
    });
}

// Every page with fonts of its own, each embedding a program (as Chrome
// writes statements): what each font costs is drawn from the document's
// allowance, which grows with the file, so twice the pages read whole at
// twice the work and no fixed cap turns later glyphs into U+FFFD.
TEST(ReadingWork, FontsOfTheirOwnOnEveryPageReadWhole) {
    auto shape = [](int pages) {
        std::string widths = "/W [";
        for (int c = 1; c < 1500; c += 3) widths += std::to_string(c) + " [500 510 520] ";
        return pages_with_own_fonts(pages, "<0002000A000B>", widths + "]", "", small_program());
    };
    auto read = [&](int pages) {
        std::string file = shape(pages);
        auto doc = parse(file);
        limits::Charging charging(doc.allowance());
        text::Reading reading;
        std::string shown = shown_text(doc, reading);
        std::string expected;
        for (int i = 0; i < pages; ++i) expected += "XAB";
        EXPECT_TRUE(shown == expected) << shown.substr(0, 40) << "... instead of " << expected.substr(0, 40) << "...";
        EXPECT_FALSE(doc.allowance().cut());
        return doc.allowance().work_spent();
    };
    const std::uint64_t one = read(300), two = read(600);
    EXPECT_LE(static_cast<double>(two), 2.5 * static_cast<double>(one));
}

// Pages with fonts of their own whose CMaps and programs are large: each
// stream is decoded once, and its bytes are held only while the font is
// read, so what the document keeps follows the fonts' results, not the
// decoded streams of every page read so far.
TEST(ReadingShares, FontStreamsAreHeldOnlyWhileTheirFontIsRead) {
    constexpr int kPages = 40;
    constexpr std::size_t kPadding = std::size_t{1} << 16;
    std::string file =
        pages_with_own_fonts(kPages, "<0002000A>", "", "%" + std::string(kPadding, 'x') + "\n", small_program(kPadding));
    auto doc = parse(file);
    const std::uint64_t kept_before = doc.allowance().memory_kept();
    text::Reading reading;
    std::string expected;
    for (int i = 0; i < kPages; ++i) expected += "XA";
    EXPECT_EQ(shown_text(doc, reading), expected);
    EXPECT_FALSE(doc.allowance().cut());
    EXPECT_EQ(reading.fonts.streams.decodes(), std::uint64_t{3 * kPages});  // content, CMap, program
    // At most a page's streams at a time, however many pages were read.
    EXPECT_LT(doc.allowance().memory_peak() - kept_before, 4 * kPadding);
    EXPECT_LT(doc.allowance().memory_kept() - kept_before, 4 * kPadding);
    // The records stay cached: asking again decodes nothing.
    for (int i = 0; i < kPages; ++i)
        EXPECT_EQ(font::get(doc, static_cast<std::uint32_t>(1000 + 10 * i + 2), reading.fonts).text_of(10).value_or("?"),
                  "A");
    EXPECT_EQ(reading.fonts.streams.decodes(), std::uint64_t{3 * kPages});
}
