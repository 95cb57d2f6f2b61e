// Work and memory sized by the file are paid for before they are spent: a
// decoder given a size its data never reaches refuses before it allocates,
// and says the reading was cut short; every table walk draws on the
// document's allowance item by item, whatever the items are; the maps the
// document keeps are charged; and the file is lent, never copied.
//
// What is drawn is read at the document's allowance, on the production path
// (the document, its stream cache, the fonts and the analysis), never timed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "doc_cache.h"
#include "font.h"
#include "pdf.h"
#include "quorvex/analyse.h"
#include "support.h"
#include "text.h"

namespace {

using namespace quorvex;
using sorvane_test::be16;
using sorvane_test::be32;

// `data` as a zlib stream of stored blocks: deflate without an oracle.
std::string stored_zlib(const std::string& data) {
    std::string out = "\x78\x01";
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
        const bool last = at + n == data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return out + be32((b << 16) | a);
}

// One page (1000) under a catalogue (1) and a tree node (2), showing the
// content of object 4 with font /F1 = object 5.
void one_page(sorvane_test::PdfWriter& w) {
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [1000 0 R] /Count 1 >>");
    w.object(1000, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
}

// The work a document's allowance gave for reading font object 5.
std::uint64_t font_work(const std::string& file) {
    auto doc = pdf::Doc::parse_with_password(as_bytes(file), "");
    limits::Charging charging(doc.allowance());
    const std::uint64_t before = doc.allowance().work_spent();
    font::FontCache cache;
    font::get(doc, 5, cache);
    return doc.allowance().work_spent() - before;
}

TEST(PaidBefore, APredictorClaimingRowsItsDataNeverFillsIsRefusedAndCutsTheReading) {
    // Two inflated bytes whose predictor claims rows of 64 Mi columns: no
    // buffer of that size is made, and the stream is not "nothing".
    using pdf::detail::undo_png_predictor;
    const Bytes two = {2, 0};
    EXPECT_FALSE(undo_png_predictor(two, std::size_t{1} << 26));
    // Rows within the data but past the room given are refused too.
    const Bytes rows(4 * 101, 0);
    EXPECT_FALSE(undo_png_predictor(rows, 100, 399));
    EXPECT_EQ(undo_png_predictor(rows, 100, 400)->size(), 400u);

    sorvane_test::PdfWriter w;
    one_page(w);
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    w.stream(4, "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 67108864 >>",
             stored_zlib(std::string("\x02\x00", 2)));
    const std::string file = w.finish("/Root 1 0 R");

    auto doc = pdf::Doc::parse_with_password(as_bytes(file), "");
    pdf::StreamCache streams;
    EXPECT_TRUE(streams.get(doc, 4).refused);
    EXPECT_TRUE(doc.allowance().cut());
    EXPECT_LT(doc.allowance().memory_peak(), 1u << 20);

    auto got = analyse(as_bytes(file), "");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->cut_short);
    for (const auto& note : got->notes) EXPECT_NE(note, "no text layer");
}

// A TrueType program whose post table names `glyphs` glyphs, each with one
// custom name of 255 bytes that no rule reads.
std::string post_program(int glyphs) {
    std::string post = be32(0x00020000) + std::string(28, '\0') + be16(glyphs);
    for (int g = 0; g < glyphs; ++g) post += be16(258);
    post += static_cast<char>(255) + std::string(255, 'n');
    return sorvane_test::sfnt({{"post", post}});
}

// /W pairs each naming one inner array object of `items` names (no number).
std::string w_pairs_file(int pairs, int items) {
    sorvane_test::PdfWriter w;
    one_page(w);
    w.stream(4, "", "BT /F1 10 Tf <0041> Tj ET");
    w.object(5, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [6 0 R] >>");
    std::string widths;
    for (int i = 0; i < pairs; ++i) widths += "0 7 0 R ";
    w.object(6, "<< /Type /Font /Subtype /CIDFontType2 /W [" + widths + "] >>");
    std::string names;
    for (int i = 0; i < items; ++i) names += "/a ";
    w.object(7, "[" + names + "]");
    return w.finish("/Root 1 0 R");
}

std::string post_file(int glyphs) {
    sorvane_test::PdfWriter w;
    one_page(w);
    w.stream(4, "", "BT /F1 10 Tf (a) Tj ET");
    w.object(5, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor 6 0 R >>");
    w.object(6, "<< /Type /FontDescriptor /FontFile2 7 0 R >>");
    w.stream(7, "", post_program(glyphs));
    return w.finish("/Root 1 0 R");
}

TEST(PaidBefore, TableWalksDrawOnTheAllowanceForEveryItemTheyStepThrough) {
    // Each glyph named from the post table pays for the name it copies: the
    // work grows with glyphs times the name's length, not the table's bytes.
    const std::uint64_t post1 = font_work(post_file(2000));
    const std::uint64_t post2 = font_work(post_file(4000));
    EXPECT_GE(post1, 2000u * 255);
    EXPECT_GE(post2, 4000u * 255);
    EXPECT_LT(static_cast<double>(post2) / static_cast<double>(post1), 2.5) << post1 << " then " << post2;

    // Each /W pair walks the inner array item by item, whatever the items:
    // the work grows with pairs times items, not with the array's bytes.
    const std::uint64_t w1 = font_work(w_pairs_file(100, 1000));
    const std::uint64_t w2 = font_work(w_pairs_file(200, 1000));
    EXPECT_GE(w1, 100u * 1000);
    EXPECT_GE(w2, 200u * 1000);
    EXPECT_LT(static_cast<double>(w2) / static_cast<double>(w1), 2.5) << w1 << " then " << w2;
}

std::string objects_file(int count) {
    std::string f = "%PDF-1.4\n";
    for (int i = 1; i <= count; ++i) f += std::to_string(i) + " 0 obj\n<< >>\nendobj\n";
    return f;
}

TEST(PaidBefore, TheDocumentLendsTheFileAndChargesItsMaps) {
    // The bodies are views into the caller's bytes: no second copy is kept.
    const std::string file = objects_file(1000);
    auto doc = pdf::Doc::parse_with_password(as_bytes(file), "");
    ASSERT_EQ(doc.objects.size(), 1000u);
    for (const auto& [num, body] : doc.objects) {
        ASSERT_GE(body.data(), as_bytes(file).data()) << num;
        ASSERT_LE(body.data() + body.size(), as_bytes(file).data() + file.size()) << num;
    }
    // Each object's entries in the maps are memory kept, charged as made.
    EXPECT_GE(doc.allowance().memory_kept(), 1000 * (pdf::kObjectEntryBytes + pdf::kGenerationEntryBytes));

    // So a file of many small objects finds the memory allowance's end: the
    // scan stops there, and the document is cut short.
    limits::Limits tight;
    tight.work_floor = tight.work_ceiling = std::uint64_t{1} << 30;
    tight.memory_floor = tight.memory_ceiling = 100 * (pdf::kObjectEntryBytes + pdf::kGenerationEntryBytes);
    auto small = pdf::Doc::parse_with_password(as_bytes(file), "", tight);
    EXPECT_LE(small.objects.size(), 100u);
    EXPECT_TRUE(small.allowance().cut());
}

}  // namespace
