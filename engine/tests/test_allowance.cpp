// One allowance per document: the work a reading draws from it grows at most
// linearly with the shape of the file, whatever the shape shares; what is
// shared is read once; and a reading that was cut short says so.
//
// Work is counted at the document's allowance (every reader draws from it),
// not by one helper's own counter, so that a quadratic step anywhere in the
// reading shows up.
#include <gtest/gtest.h>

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
         sorvane_test::PdfWriter w;
         tree(w, 1, "", "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>");
         w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>");
         w.stream(6, "", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <61> <" + dest +
                             "> endbfchar endcmap");
         std::string content = "BT /F1 10 Tf ";
         for (int i = 0; i < n; ++i) content += "0 -12 Td (a) Tj ";
         w.stream(4, "", content + "ET");
         return w.finish("/Root 1 0 R");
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
