// One allowance per document: the work a reading draws from it grows at most
// linearly with the shape of the file, whatever the shape shares; what is
// shared is read once; and a reading that was cut short says so.
//
// Work is counted at the document's allowance (every reader draws from it),
// not by one helper's own counter, so that a quadratic step anywhere in the
// reading shows up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef SORVANE_HAVE_ZLIB
#include <zlib.h>
#endif

#include "doc_limits.h"
#include "pdf.h"
#include "quorvex/analyse.h"
#include "rows.h"
#include "support.h"
#include "text.h"

namespace {

using namespace quorvex;

struct Reading {
    std::uint64_t work = 0;
    bool cut = false;
    std::size_t pages = 0;
    std::vector<std::string> notes;
};

// Reads the whole document with the analysis, under `limits`.
Reading read(const std::string& file, const limits::Limits& limits = limits::Limits::production()) {
    auto got = analyse(as_bytes(file), "", limits);
    EXPECT_TRUE(got);
    if (!got) return {};
    return Reading{got->work_spent, got->cut_short, got->pages, got->notes};
}

std::string refs(int from, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::to_string(from + i) + " 0 R ";
    return s;
}

// A catalogue (1) and a page tree node (2) over pages 1000... whose
// dictionaries hold `page`; `node` goes into the tree node.
void tree(sorvane_test::PdfWriter& w, int pages, const std::string& node, const std::string& page) {
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [" + refs(1000, pages) + "] /Count " + std::to_string(pages) + " " + node + " >>");
    for (int i = 0; i < pages; ++i) w.object(1000 + i, "<< /Type /Page /Parent 2 0 R " + page + " >>");
}

std::string font_dict(int entries) {
    std::string s = "<< /F1 5 0 R ";
    for (int i = 0; i < entries; ++i) s += "/G" + std::to_string(i) + " 5 0 R ";
    return s + ">>";
}

void helvetica(sorvane_test::PdfWriter& w) {
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
}

// A page whose glyphs each show the text of a ToUnicode destination of
// `dest_hex` (UTF-16BE), one glyph a line when `own_lines`.
std::string glyph_page(int glyphs, const std::string& dest_hex, bool own_lines) {
    sorvane_test::PdfWriter w;
    tree(w, 1, "", "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>");
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>");
    w.stream(6, "", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <61> <" + dest_hex +
                        "> endbfchar endcmap");
    std::string content = "BT /F1 10 Tf 72 9000 Td ";
    for (int i = 0; i < glyphs; ++i) content += own_lines ? "0 -4 Td (a) Tj " : "(a) Tj ";
    w.stream(4, "", content + "ET");
    return w.finish("/Root 1 0 R");
}

struct Shape {
    const char* name;
    std::function<std::string(int)> file;  // the shape with size n
    std::size_t pages = 0;                  // the pages it lists, when that tells
};

const Shape kShapes[] = {
    {"pages sharing one /Font dictionary",
     [](int n) {
         sorvane_test::PdfWriter w;
         tree(w, n, "", "/Resources 3 0 R /Contents 4 0 R");
         w.object(3, "<< /Font 6 0 R >>");
         w.object(6, font_dict(n));
         w.stream(4, "", "BT /F1 10 Tf (a) Tj ET");
         helvetica(w);
         return w.finish("/Root 1 0 R");
     }},
    {"pages with resources of their own naming one shared /Font dictionary",
     [](int n) {
         sorvane_test::PdfWriter w;
         tree(w, n, "", "/Resources << /Font 6 0 R >> /Contents 4 0 R");
         w.object(6, font_dict(n));
         w.stream(4, "", "BT /F1 10 Tf (a) Tj ET");
         helvetica(w);
         return w.finish("/Root 1 0 R");
     }},
    {"pages sharing resources that hold the /Font dictionary in place",
     [](int n) {
         sorvane_test::PdfWriter w;
         tree(w, n, "", "/Resources 3 0 R /Contents 4 0 R");
         w.object(3, "<< /Junk [" + std::string(8 * n, ' ') + "] /Font " + font_dict(n) + " >>");
         w.stream(4, "", "BT /F1 10 Tf (a) Tj ET");
         helvetica(w);
         return w.finish("/Root 1 0 R");
     }},
    {"resources inherited from a /Pages node",
     [](int n) {
         sorvane_test::PdfWriter w;
         tree(w, n, "/Resources << /Font " + font_dict(n) + " >>", "/Contents 4 0 R");
         w.stream(4, "", "BT /F1 10 Tf (a) Tj ET");
         helvetica(w);
         return w.finish("/Root 1 0 R");
     }},
    {"inherited resources that are no dictionary",
     [](int n) {
         sorvane_test::PdfWriter w;
         tree(w, n, "/Resources 3 0 R", "/Contents 4 0 R");
         w.object(3, "[" + refs(5, n) + "]");
         w.stream(4, "", "BT /F1 10 Tf (a) Tj ET");
         return w.finish("/Root 1 0 R");
     }},
    {"pages sharing one /Contents array of missing streams",
     [](int n) {
         sorvane_test::PdfWriter w;
         tree(w, n, "", "/Contents 3 0 R");
         w.object(3, "[" + refs(100000, n) + "]");
         return w.finish("/Root 1 0 R");
     }},
    {"pages sharing one /Contents array of one stream among missing ones",
     [](int n) {
         sorvane_test::PdfWriter w;
         tree(w, n, "", "/Contents 3 0 R");
         std::string items;
         for (int i = 0; i < n; ++i) items += i == n / 2 ? "4 0 R " : "99999 0 R ";
         w.object(3, "[" + items + "]");
         w.stream(4, "", "");
         return w.finish("/Root 1 0 R");
     }},
    {"pages naming one stream that starts with white space",
     [](int n) {
         sorvane_test::PdfWriter w;
         tree(w, n, "", "/Contents 4 0 R");
         w.raw("4 0 obj" + std::string(20 * n, ' ') + "<< >>\nstream\nBT ET\nendstream\nendobj\n");
         return w.finish("/Root 1 0 R");
     }},
    {"page tree nodes sharing one /Kids array",
     [](int n) {
         sorvane_test::PdfWriter w;
         w.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
         // An array object whose body begins with "[" (as in an object
         // stream), so that the nodes do read it.
         w.raw("3 0 obj[" + refs(10, n) + " 9 0 R]endobj\n");
         for (int i = 0; i < n; ++i) w.object(10 + i, "<< /Type /Pages /Kids 3 0 R >>");
         w.object(9, "<< /Type /Page /Contents 4 0 R >>");
         w.object(8, "<< /Type /Page >>");  // not in the tree: listed only if the walk fails
         w.stream(4, "", "");
         return w.finish("/Root 1 0 R");
     },
     1},
    {"unknown font names on one page",
     [](int n) {
         std::string content;
         for (int i = 0; i < n; ++i) content += "/N" + std::to_string(i) + " 1 Tf ";
         sorvane_test::PdfWriter w;
         tree(w, 1, "", "/Contents 4 0 R");
         w.stream(4, "", content);
         return w.finish("/Root 1 0 R");
     }},
    {"one stream of unknown font names shared by pages",
     [](int n) {
         std::string content;
         for (int i = 0; i < n; ++i) content += "/N" + std::to_string(i) + " 1 Tf ";
         sorvane_test::PdfWriter w;
         tree(w, 20, "", "/Contents 4 0 R");
         w.stream(4, "", content);
         return w.finish("/Root 1 0 R");
     }},
    {"glyphs whose text is long",
     [](int n) {
         std::string dest;
         for (int i = 0; i < 200; ++i) dest += "0041";
         return glyph_page(n, dest, true);
     }},
    {"objects whose stream keyword is missing",
     [](int n) {
         std::string f = "%PDF-1.4\n";
         for (int i = 1; i <= n; ++i) f += std::to_string(i) + " 0 obj << >> stream\n" + std::string(40, 'x') + " endobj\n";
         return f;
     }},
    {"objects with endstream and no endobj",
     [](int n) {
         std::string f = "%PDF-1.4\n";
         for (int i = 1; i <= n; ++i) f += std::to_string(i) + " 0 obj << >> stream\nx\nendstream\n";
         return f;
     }},
};

// Twice the shape may cost a little more than twice the work (fixed costs
// shrink in proportion), never four times.
TEST(Allowance, WorkGrowsLinearlyWithEveryShape) {
    for (const Shape& shape : kShapes) {
        const int n = 2000;
        const Reading one = read(shape.file(n));
        const Reading two = read(shape.file(2 * n));
        EXPECT_FALSE(one.cut) << shape.name;
        EXPECT_FALSE(two.cut) << shape.name;
        EXPECT_GT(one.work, 0u) << shape.name;
        EXPECT_LT(static_cast<double>(two.work) / static_cast<double>(one.work), 2.5)
            << shape.name << ": " << one.work << " then " << two.work;
        if (shape.pages) {
            EXPECT_EQ(two.pages, shape.pages) << shape.name;
        }
    }
}

// Under the small allowances no shape is read for longer than its allowance,
// and one that spends it all is marked cut short.
TEST(Allowance, SmallAllowancesBoundEveryShapeAndSaySo) {
    const limits::Limits small = limits::Limits::small();
    std::size_t spent = 0;
    for (const Shape& shape : kShapes) {
        const std::string file = shape.file(20000);
        const Reading got = read(file, small);
        const std::uint64_t allowed = small.work_for(file.size());
        EXPECT_LE(got.work, allowed) << shape.name;
        if (got.work == allowed) {
            ++spent;
            EXPECT_TRUE(got.cut) << shape.name;
        }
    }
    EXPECT_GT(spent, 0u);  // the small allowances do run out on some
}

// ------------------------------------------------------------ shared reads

TEST(Allowance, NotesAreSaidOncePerDocumentAndCapped) {
    // The same unknown name on every page is one note, until the cap; past it
    // the analysis says how many more were left out.
    std::string content;
    for (std::size_t i = 0; i < text::kNoteCap + 50; ++i) content += "/N" + std::to_string(i) + " 1 Tf ";
    sorvane_test::PdfWriter w;
    tree(w, 3, "", "/Contents 4 0 R");
    w.stream(4, "", content);
    const std::string file = w.finish("/Root 1 0 R");
    auto got = analyse(as_bytes(file), "");
    ASSERT_TRUE(got);
    std::size_t font_notes = 0;
    for (const auto& note : got->notes) font_notes += note.starts_with("font /");
    EXPECT_EQ(font_notes, text::kNoteCap);
    // Past the cap notes are counted, said before or not: the last 50 names
    // of the first page, and all the names of the other two.
    EXPECT_EQ(got->notes.back(), "notes: " + std::to_string(50 + 2 * (text::kNoteCap + 50)) + " more left out");
    EXPECT_FALSE(got->cut_short);
}

TEST(Allowance, ACutReadingIsMarkedWithANoteThatSaysWhere) {
#ifndef SORVANE_HAVE_ZLIB
    GTEST_SKIP() << "zlib is absent";
#else
    // A small file whose one content stream inflates far past what its size
    // allows: the analysis is cut short, and a note that is no font note says
    // where.
    std::string content = "BT /F1 10 Tf (a) Tj ET ";
    content += std::string(std::size_t{48} << 20, ' ');
    sorvane_test::PdfWriter w;
    tree(w, 1, "", "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>");
    helvetica(w);
    uLongf packed_size = compressBound(content.size());
    std::string packed(packed_size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                        reinterpret_cast<const Bytef*>(content.data()), content.size(), 9),
              Z_OK);
    packed.resize(packed_size);
    w.stream(4, "/Filter /FlateDecode", packed);
    const std::string file = w.finish("/Root 1 0 R");
    auto got = analyse(as_bytes(file), "");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->cut_short);
    bool said = false;
    for (const auto& note : got->notes)
        said = said || (!note.starts_with("font ") && note.find("reading cut short") != std::string::npos);
    EXPECT_TRUE(said);

    // A sound statement is not.
    auto sound = analyse(as_bytes(sorvane_test::simple_pdf("BT /F1 10 Tf (a) Tj ET")), "");
    ASSERT_TRUE(sound);
    EXPECT_FALSE(sound->cut_short);
#endif
}

// ------------------------------------------------- what the meter counts

std::string repeated(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// Every glyph pays a unit of work for each byte of its text, and keeps its
// text and item until its page's lines are made. The text here is spaces,
// which no line keeps: only the glyphs' own charges can account for it.
TEST(Allowance, AGlyphsTextIsPaidForInWorkAndMemory) {
    const int glyphs = 2000;
    const std::size_t text = 200;
    const std::string file = glyph_page(glyphs, repeated("0020", static_cast<int>(text)), false);
    auto got = analyse(as_bytes(file), "");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->cut_short);
    EXPECT_GE(got->work_spent, glyphs * text);
    // The glyphs are held, and as much again is made sure of for their
    // lines before those are made.
    EXPECT_GE(got->memory_peak, 2 * glyphs * (sizeof(text::TextItem) + text));
}

// A ToUnicode range whose codes each map to a character of their own makes
// a text and an entry for every code: each is paid for as an entry stored,
// at some thirty times a byte read, not as one unit. (Found by the meter's
// fuzz target: a page of 1.7 KB spent 50 ms on 65,536 such codes for 77,000
// units.)
TEST(Allowance, ACMapRangePaysForEveryEntryItStores) {
    sorvane_test::PdfWriter w;
    tree(w, 1, "", "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>");
    w.object(5, "<< /Type /Font /Subtype /Type0 /BaseFont /X /ToUnicode 6 0 R >>");
    w.stream(6, "", "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                    "1 beginbfrange <0000> <FFFF> <4E00> endbfrange endcmap");
    w.stream(4, "", "BT /F1 10 Tf <0041> Tj ET");
    const std::string file = w.finish("/Root 1 0 R");
    auto got = analyse(as_bytes(file), "");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->cut_short);
    EXPECT_GE(got->work_spent, std::uint64_t{65536} * 16);
}

// The summary search looks at the lines below each label, every cell of
// them. Each line here starts with a label that has no figure on its line
// ("Opening balance") and holds four long cells without one either, so each
// label looks whole at the 20 lines or more below it within reach; the same
// lines under a word that is no label ("Opening balloon") are not searched.
// What the labels cost more is at least the cells they looked at, at N
// lines and at 2N.
TEST(Allowance, TheSummarySearchPaysForEveryCellItLooksAt) {
    constexpr int kCellBytes = 60;
    auto statement = [](int lines, const std::string& first_cell) {
        const std::string cell(kCellBytes, 'x');
        sorvane_test::PdfWriter w;
        const int pages = (lines + 399) / 400;
        tree(w, pages, "", "");
        helvetica(w);
        for (int p = 0; p < pages; ++p) {
            std::string content = "BT /F1 1 Tf ";
            for (int i = 0; i < 400 && p * 400 + i < lines; ++i) {
                const std::string y = std::to_string(780 - 1.7 * i);
                content += "1 0 0 1 50 " + y + " Tm (" + first_cell + ") Tj ";
                for (int c = 0; c < 4; ++c)
                    content += "1 0 0 1 " + std::to_string(150 + 100 * c) + " " + y + " Tm (" + cell + ") Tj ";
            }
            w.stream(3000 + p, "", content + "ET");
            // Written after the tree's page, this one is the page read.
            w.object(1000 + p, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3000 + p) +
                                   " 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
        }
        return w.finish("/Root 1 0 R");
    };
    for (int n : {400, 800}) {
        SCOPED_TRACE(n);
        auto labels = analyse(as_bytes(statement(n, "Opening balance")), "");
        auto words = analyse(as_bytes(statement(n, "Opening balloon")), "");
        ASSERT_TRUE(labels && words);
        EXPECT_FALSE(labels->cut_short || words->cut_short);
        const std::uint64_t looked_at = std::uint64_t(n - 25 * (n / 400)) * 20 * 4 * kCellBytes;
        EXPECT_GE(labels->work_spent - words->work_spent, looked_at)
            << words->work_spent << " without labels, " << labels->work_spent << " with";
    }
}

// Once the allowance is spent no later page is read: the pages after it add
// no note and no text, and the one note that the reading was cut says where,
// by the page's place in the document.
TEST(Allowance, NoPageIsReadOnceTheAllowanceIsSpent) {
    sorvane_test::PdfWriter w;
    const int pages = 6;
    tree(w, pages, "", "/Resources << /Font << /F1 5 0 R >> >>");
    helvetica(w);
    // The second page spends everything; each other has no content, which
    // a page read notes (drawing nothing on the way).
    w.stream(3001, "", "BT /F1 10 Tf (" + std::string(20000, 'a') + ") Tj ET");
    for (int i = 0; i < pages; ++i) {
        w.object(1000 + i, "<< /Type /Page /Parent 2 0 R " + std::string(i == 1 ? "/Contents 3001 0 R " : "") +
                               "/Resources << /Font << /F1 5 0 R >> >> >>");
    }
    const std::string file = w.finish("/Root 1 0 R");
    auto whole = analyse(as_bytes(file), "");
    ASSERT_TRUE(whole);
    // Read whole, each page but the second has its note (the font note comes
    // last).
    ASSERT_FALSE(whole->cut_short);
    EXPECT_EQ(whole->notes.size(), pages - 1u + 1u) << ::testing::PrintToString(whole->notes);
    limits::Limits tight = limits::Limits::production();
    tight.work_floor = tight.work_ceiling = whole->work_spent / 2;
    tight.work_per_byte = 0;
    auto got = analyse(as_bytes(file), "", tight);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->cut_short);
    EXPECT_EQ(got->cut_page, 2u);
    const std::string cut = "page 2: reading cut short (this document asks for more work or memory than its size allows)";
    EXPECT_EQ(got->cut_note, cut);
    std::vector<std::string> page_notes;
    for (const auto& note : got->notes)
        if (!note.starts_with("font 5 ")) page_notes.push_back(note);
    EXPECT_EQ(page_notes, (std::vector<std::string>{whole->notes.front(), cut}));
    EXPECT_LE(got->work_spent, tight.work_floor);
}

// Pages cut by a cap of their own, however many, give one cut note for the
// document, and it is one of the notes the cap counts.
TEST(Allowance, OneCutNotePerDocumentThroughTheNotesCap) {
    std::string nested(2 * (text::kSavedStates + 1), ' ');
    for (std::size_t i = 0; i <= text::kSavedStates; ++i) nested[2 * i] = 'q';
    for (bool past_the_cap : {false, true}) {
        SCOPED_TRACE(past_the_cap);
        std::string content;
        if (past_the_cap)
            for (std::size_t i = 0; i < text::kNoteCap; ++i) content += "/N" + std::to_string(i) + " 1 Tf ";
        sorvane_test::PdfWriter w;
        tree(w, 3, "", "/Contents 4 0 R");
        w.stream(4, "", content + nested);
        const std::string file = w.finish("/Root 1 0 R");
        auto got = analyse(as_bytes(file), "");
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->cut_short);
        EXPECT_EQ(got->cut_page, 1u);
        const std::string cut = "page 1: reading cut short (this document asks for more work or memory than its size allows)";
        EXPECT_EQ(got->cut_note, cut);
        const auto cuts = std::count_if(got->notes.begin(), got->notes.end(), [](const std::string& note) {
            return note.find("reading cut short (") != std::string::npos;
        });
        if (!past_the_cap) {
            EXPECT_EQ(cuts, 1);
            EXPECT_EQ(got->notes.size(), 4u);  // each page's nesting note, and the cut
        } else {
            EXPECT_EQ(cuts, 0);
            EXPECT_EQ(got->notes.size(), text::kNoteCap + 1);
            EXPECT_EQ(got->notes.back(), "notes: " + std::to_string(2 * text::kNoteCap + 4) + " more left out");
        }
    }
}

// A spent allowance is a cut, at an exact tie too: a reading whose last unit
// was drawn is cut short, never a statement with "no text layer".
TEST(Allowance, AnAllowanceSpentToTheLastUnitIsACut) {
    limits::Allowance allowance(limits::Limits{}, 0);
    EXPECT_TRUE(allowance.spent());
    EXPECT_TRUE(allowance.cut());
    limits::Limits ten;
    ten.work_floor = ten.work_ceiling = 10;
    ten.memory_floor = ten.memory_ceiling = 100;
    limits::Allowance tie(ten, 0);
    EXPECT_TRUE(tie.work(10));
    EXPECT_TRUE(tie.spent());
    EXPECT_TRUE(tie.cut());

    // Every allowance from nothing to a whole reading of a page with text:
    // each is read whole or said to be cut short.
    const std::string file = sorvane_test::simple_pdf("BT /F1 10 Tf 72 700 Td (Opening balance 12.00) Tj ET");
    auto whole = analyse(as_bytes(file), "");
    ASSERT_TRUE(whole);
    ASSERT_FALSE(whole->cut_short);
    // (Whole, the reading spends less than it needs: the work set aside for
    // the rows is not all drawn.)
    bool read_whole = false;
    for (std::uint64_t work = 0; !read_whole; ++work) {
        limits::Limits limits = limits::Limits::production();
        limits.work_floor = limits.work_ceiling = work;
        limits.work_per_byte = 0;
        auto got = analyse(as_bytes(file), "", limits);
        ASSERT_TRUE(got);
        const bool no_text = std::find(got->notes.begin(), got->notes.end(), "no text layer") != got->notes.end();
        EXPECT_FALSE(no_text) << work;
        // Drawing the very last unit spends the allowance: that is a cut too.
        if (work <= whole->work_spent) EXPECT_TRUE(got->cut_short) << work;
        read_whole = !got->cut_short;
        if (read_whole) {
            EXPECT_EQ(got->notes, whole->notes);
            EXPECT_EQ(got->work_spent, whole->work_spent);
        }
    }
}

// A real statement followed by pages that spend the allowance: the rows of
// the statement are read and kept, and the reading says it was cut short,
// whichever step took the last unit.
#ifdef SORVANE_HAVE_ZLIB
std::string deflated(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
    out.resize(size);
    return out;
}

// The fixture statement (one page, object 4, in the tree node 7) with pages
// appended after it: each of `spaces` MiB of spaces, or of a long text line.
std::string statement_then(const std::vector<std::size_t>& spaces_mib, int text_pages) {
    const auto fixture = sorvane_test::read_text(std::filesystem::path(SORVANE_SOURCE_DIR) /
                                                 "engine/tests/fixtures/statements/oldest-first.pdf");
    std::string kids = "4 0 R ";
    std::string added;
    int num = 100;
    auto page = [&](const std::string& stream_dict, const std::string& data) {
        kids += std::to_string(num) + " 0 R ";
        added += std::to_string(num) + " 0 obj\n<< /Type /Page /Parent 7 0 R /Contents " + std::to_string(num + 1) +
                 " 0 R /Resources << /Font << /F1 2 0 R >> >> >>\nendobj\n";
        added += std::to_string(num + 1) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " " + stream_dict +
                 " >>\nstream\n" + data + "\nendstream\nendobj\n";
        num += 2;
    };
    for (int i = 0; i < text_pages; ++i) {
        std::string content = "BT /F1 10 Tf ";
        for (int l = 0; l < 300; ++l) content += "1 0 0 1 72 " + std::to_string(800 - 2.5 * l) + " Tm (Some text on the line) Tj ";
        page("", content + "ET");
    }
    for (std::size_t mib : spaces_mib) page("/Filter /FlateDecode", deflated(std::string(mib << 20, ' ')));
    const int count = 1 + text_pages + static_cast<int>(spaces_mib.size());
    return fixture + "\n7 0 obj\n<< /Type /Pages /Count " + std::to_string(count) + " /Kids [ " + kids + "] >>\nendobj\n" +
           added + "trailer\n<< /Root 5 0 R /Size " + std::to_string(num) + " >>\n%%EOF\n";
}
#endif

TEST(Allowance, TheRowsOfThePagesReadSurviveACut) {
#ifndef SORVANE_HAVE_ZLIB
    GTEST_SKIP() << "zlib is absent";
#else
    const auto alone = analyse(as_bytes(sorvane_test::read_text(std::filesystem::path(SORVANE_SOURCE_DIR) /
                                                                 "engine/tests/fixtures/statements/oldest-first.pdf")),
                               "");
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->statement.rows.size(), 14u);

    // Three pages of 12 to 14 MiB of spaces (a file of some 43 KB), under
    // the program's allowances.
    const std::string spaces = statement_then({12, 13, 14}, 0);
    auto got = analyse(as_bytes(spaces), "");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->cut_short);
    EXPECT_GE(got->cut_page, 2u);
    EXPECT_EQ(got->statement.rows.size(), 14u);
    EXPECT_EQ(got->statement.checks.confidence(), alone->statement.checks.confidence());

    // Every allowance from what the statement's own page needs to the whole
    // reading, so that each step of the later pages (content, glyphs,
    // lines, the lines' keeping, notes) in turn takes the last unit.
    const std::string mixed = statement_then({1}, 2);
    auto whole = analyse(as_bytes(mixed), "");
    ASSERT_TRUE(whole);
    ASSERT_FALSE(whole->cut_short);
    std::size_t cut_after_the_statement = 0;
    const std::uint64_t step = std::max<std::uint64_t>((whole->work_spent - alone->work_spent) / 250, 1) | 1;
    for (std::uint64_t work = alone->work_spent; work <= whole->work_spent; work += step) {
        limits::Limits limits = limits::Limits::production();
        limits.work_floor = limits.work_ceiling = work;
        limits.work_per_byte = 0;
        auto cut = analyse(as_bytes(mixed), "", limits);
        ASSERT_TRUE(cut);
        if (!cut->cut_short || cut->cut_page < 2) continue;
        ++cut_after_the_statement;
        EXPECT_EQ(cut->statement.rows.size(), 14u) << work << ": " << cut->cut_note;
    }
    EXPECT_GT(cut_after_the_statement, 100u);  // of some 250
#endif
}

}  // namespace

TEST(Allowance, ALongRealStatementOfAnySizeReadsWhole) {
    // The most a real statement was measured to draw per file byte (joins of
    // hundreds of pages from every producer): about 30 units of work and 4
    // bytes kept. A statement of any size the program reads, up to a few
    // hundred megabytes, must find that several times over.
    const limits::Limits p = limits::Limits::production();
    for (std::uint64_t size : {std::uint64_t{1} << 10, std::uint64_t{1} << 20, std::uint64_t{40} << 20,
                               std::uint64_t{256} << 20}) {
        SCOPED_TRACE(size);
        EXPECT_GE(p.work_for(size), 30 * size);
        EXPECT_GE(p.memory_for(size), 4 * size);
    }
}
