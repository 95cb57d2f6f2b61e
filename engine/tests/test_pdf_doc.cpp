// The document scan and stream decoding on small hand-made files: object
// headers, bodies, trailers, object streams, and the data a stream gives.
#include <deque>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "pdf.h"
#include "support.h"

#ifdef SORVANE_HAVE_ZLIB
#include <zlib.h>
#endif

using quorvex::as_bytes;
using quorvex::as_chars;
using quorvex::Bytes;
using quorvex::pdf::Doc;

namespace {

// A document borrows its file: the files parsed here are kept for the
// whole run.
Doc parse(std::string file) {
    static std::deque<std::string> files;
    return Doc::parse_with_password(as_bytes(files.emplace_back(std::move(file))), "");
}

std::map<std::uint32_t, std::string> bodies(const Doc& doc) {
    std::map<std::uint32_t, std::string> out;
    for (auto& [n, b] : doc.objects) out[n] = std::string(as_chars(b));
    return out;
}

std::string text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<absent>"; }

#ifdef SORVANE_HAVE_ZLIB
std::string zlib(std::string_view data) {
    uLongf len = compressBound(data.size());
    std::string out(len, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(len);
    return out;
}
#endif

}  // namespace

TEST(DocScan, HeadersAndBodies) {
    struct Case {
        std::string file;
        std::map<std::uint32_t, std::string> objects;
        std::map<std::uint32_t, std::uint16_t> generations;
    };
    const Case cases[] = {
        {"1 0 obj<<>>endobj", {{1, "<<>>"}}, {{1, 0}}},
        {"x 12 0obj a endobj 13 0\nobj b endobj", {}, {}},
        {"x12 0 obj a endobj", {}, {}},
        {"%12 0 obj a endobj", {{12, " a "}}, {{12, 0}}},
        {"\n12 0   obj a endobj", {{12, " a "}}, {{12, 0}}},
        {"% 4294967296 0 obj a endobj", {}, {}},
        {"% 7 70000 obj a endobj", {{7, " a "}}, {{7, 0}}},
        {"% 5 1 obj old endobj 5 2 obj new endobj", {{5, " new "}}, {{5, 2}}},
        // No endobj of its own: the next header lies inside the body.
        {"% 1 0 obj << >> 2 0 obj << >> endobj", {{1, " << >> 2 0 obj << >> "}}, {{1, 0}}},
        // Stream data holding "endobj" and a header: the body runs to the
        // endobj after endstream, and nothing inside defines an object.
        {"% 3 0 obj << >> stream\nx endobj 9 0 obj\nendstream endobj",
         {{3, " << >> stream\nx endobj 9 0 obj\nendstream "}}, {{3, 0}}},
        // Only a keyword starts stream data: a name or a string holding the
        // letters does not swallow the objects after it.
        {"% 1 0 obj << /BaseFont /BitstreamVeraSans-Roman /T (upstream ) >> endobj\n"
         "2 0 obj << /Length 3 >> stream\nabc\nendstream endobj",
         {{1, " << /BaseFont /BitstreamVeraSans-Roman /T (upstream ) >> "},
          {2, " << /Length 3 >> stream\nabc\nendstream "}},
         {{1, 0}, {2, 0}}},
        {"abc", {}, {}},
    };
    for (const auto& c : cases) {
        Doc doc = parse(c.file);
        EXPECT_EQ(bodies(doc), c.objects) << c.file;
        EXPECT_EQ(doc.generations, c.generations) << c.file;
        EXPECT_TRUE(doc.stream_members.empty());
    }
}

TEST(DocScan, TrailerEntriesComeFromTheFirstCandidateGivingThem) {
    {
        std::string f =
            "1 0 obj << /Type /Catalog >> endobj 7 0 obj << /Type /Catalog >> endobj\n"
            "trailer << /Root 1 0 R /ID [<> <41>] >>\ntrailer << /Root 7 0 R /ID [<4142> <43>] >>";
        Doc doc = parse(f);
        EXPECT_EQ(doc.root, 1u);
        EXPECT_FALSE(doc.needs_password);
        EXPECT_FALSE(doc.security);
    }
    {
        // Only a cross-reference stream carries the trailer entries.
        Doc doc = parse("1 0 obj << /Type /XRef /Root 4 0 R /Encrypt 30 0 R >> stream\n\nendstream endobj");
        EXPECT_EQ(doc.root, 4u);
        EXPECT_TRUE(doc.needs_password);  // object 30 is missing
        EXPECT_FALSE(doc.security);
    }
    {
        Doc doc = parse("9 0 obj << /Type /Catalog >> endobj 4 0 obj << /Type /Catalog >> endobj");
        EXPECT_EQ(doc.root, 4u);
    }
    {
        // An encryption dictionary written in place still makes the document
        // encrypted: this one is not the standard handler, so it needs a password.
        Doc doc = parse("1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R /Encrypt << /Filter /Other "
                        "/O (x) /U (y) >> >>");
        EXPECT_TRUE(doc.needs_password);
        EXPECT_FALSE(doc.security);
    }
}

TEST(DocScan, ObjectStreamMembers) {
    sorvane_test::PdfWriter w;
    // Members 5 (also direct: the direct body wins), 6 and 8; a bad piece
    // ("x") is dropped and a /N of 3 stops before the pair for 10, whose
    // offset still ends member 8.
    std::string header = "5 0 6 4 x 8 9 10 12 ";
    std::string data = header + "(a)\n(bb)\n<</Type/Page>>end";
    w.stream(20, "/Type /ObjStm /N 3 /First " + std::to_string(header.size()), data);
    w.object(5, "(direct)");
    Doc doc = parse(w.finish("/Root 1 0 R"));
    EXPECT_EQ(std::string(as_chars(*doc.get(5))), "\n(direct)\n");
    EXPECT_EQ(std::string(as_chars(*doc.get(6))), "(bb)\n");
    EXPECT_EQ(std::string(as_chars(*doc.get(8))), "<</");
    EXPECT_FALSE(doc.get(10));
    EXPECT_EQ(doc.stream_members, (std::set<std::uint32_t>{6, 8}));
    EXPECT_FALSE(doc.generations.contains(6));
}

TEST(DocScan, ObjectStreamMembersNeverOverlap) {
    // Offsets that go back and forth would make every other member the whole
    // data again: thousands of members over 64 KiB each, and every reading of
    // them a pass over it. A member starting before the end of the one taken
    // before it is left out, so the members together are no larger than the
    // data, and each is a view into it.
    std::string payload(65536, 'x');
    std::string header;
    const int members = 4000;
    for (int i = 0; i < members; ++i) header += std::to_string(i + 100) + " " + (i % 2 ? "65536" : "0") + " ";
    sorvane_test::PdfWriter w;
    w.stream(20, "/Type /ObjStm /N " + std::to_string(members) + " /First " + std::to_string(header.size()),
             header + payload);
    Doc doc = parse(w.finish(""));
    // The first member, and the last, which starts at the end of the data.
    EXPECT_EQ(doc.stream_members, (std::set<std::uint32_t>{100, 100 + members - 1}));
    EXPECT_EQ(doc.get(100 + members - 1)->size(), 0u);
    auto first = doc.get(100);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(as_chars(*first)), payload);
    EXPECT_EQ(first->data(), doc.get(100 + members - 1)->data() - payload.size());  // one buffer, no copies
    EXPECT_TRUE(doc.notes.empty());
}

TEST(DocScan, ObjectStreamMembersAreCappedWithANote) {
    // A header can name members far faster than they cost to hold; past the
    // cap the rest are left out and the document says so.
    const std::size_t cap = quorvex::pdf::detail::kObjectStreamMemberCap;
    std::string header;
    for (std::size_t i = 0; i <= cap; ++i) header += std::to_string(i + 100) + " 0 ";
    sorvane_test::PdfWriter w;
    w.stream(20, "/Type /ObjStm /N " + std::to_string(cap + 1) + " /First " + std::to_string(header.size()),
             header + "(x)");
    w.stream(21, "/Type /ObjStm /N 1 /First 4", "7 0 (y)");
    Doc doc = parse(w.finish(""));
    EXPECT_EQ(doc.stream_members.size(), cap);
    EXPECT_FALSE(doc.get(7));
    EXPECT_EQ(doc.notes, std::vector<std::string>{std::string(quorvex::pdf::kObjectsCutNote)});
}

#ifdef SORVANE_HAVE_ZLIB
TEST(DocScan, ObjectStreamDecodesDrawOnTheDocumentsAllowance) {
    // Object streams that each inflate to 8 MiB of nothing useful, then an
    // honest one: the decodes are charged to the document, which the small
    // allowance of a small file cannot carry; the rest are left out, the
    // document says so, and the work drawn stays within the allowance.
    const std::string nothing(std::size_t{8} << 20, ' ');
    const std::string packed = zlib("1 0 " + nothing);
    auto file_with = [&](int streams) {
        sorvane_test::PdfWriter w;
        for (int i = 0; i < streams; ++i) w.stream(20 + i, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", packed);
        w.stream(40, "/Type /ObjStm /N 1 /First 4", "7 0 (y)");
        return w.finish("");
    };
    const std::string file = file_with(16);
    const quorvex::limits::Limits small = quorvex::limits::Limits::small();
    Doc doc = Doc::parse_with_password(quorvex::as_bytes(file), "", small);
    EXPECT_FALSE(doc.get(7));
    EXPECT_EQ(doc.notes, std::vector<std::string>{std::string(quorvex::pdf::kObjectsCutNote)});
    EXPECT_TRUE(doc.allowance().cut());
    EXPECT_LE(doc.allowance().work_spent(), small.work_for(file.size()));

    // The production allowance carries a few of them.
    Doc whole = parse(file_with(2));
    ASSERT_TRUE(whole.get(7));
    EXPECT_TRUE(whole.notes.empty());
    EXPECT_FALSE(whole.allowance().cut());
}
#endif

TEST(DocScan, FileGivenNumbersNeverOverflow) {
    sorvane_test::PdfWriter w;
    w.stream(20, "/Type /ObjStm /N 2 /First 18446744073709551615", "1 18446744073709551615 2 0 ab");
    w.stream(21, "/Type /ObjStm /N 1 /First 30", "3 18446744073709551615 ab");
    w.raw("22 0 obj << /Length 18446744073709551615 >> stream\nabc\nendstream endobj\n");
    w.raw("23 0 obj << /Length 1000000 >> stream\nabc\nendstream endobj\n");
    Doc doc = parse(w.finish(""));
    EXPECT_TRUE(doc.stream_members.empty());
    EXPECT_EQ(text(doc.stream(22)), "abc");
    EXPECT_EQ(text(doc.stream(23)), "abc");
}

TEST(DocStream, DataLimits) {
    struct Case {
        std::string body;  // object 1
        std::string want;
    };
    const Case cases[] = {
        {"<< /Length 3 >> stream\r\nabc\nendstream", "abc"},
        {"<< /Length 3 >> stream\nabc\nendstream", "abc"},
        {"<< /Length 3 >> stream\rabc\nendstream", "abc"},
        {"<< /Length 4 >> stream\n\rabc\nendstream", "\rabc"},
        {"<< /Length 3 >> stream abc endstream", " ab"},
        {"<< /Length 5 >> stream\nabcd\n\r\n\rendstream", "abcd\n"},
        {"<< /Length 5 >> stream\nabcd\n\r\n\r\nendstream", "abcd\n\r\n"},  // 4 bytes before the keyword
        {"<< /Length 50 >> stream\nabcd\r\nendstream", "abcd"},
        {"<< /Length x >> stream\nabcd\rendstream", "abcd"},
        {"<< >> stream\nabcd", "abcd\n"},  // no endstream: nothing is dropped
        {"<< /Length 7 0 R >> stream\nabcdefgh\nendstream", "abcdefgh"},
        {"<< /Length 0 >> stream\n\nendstream", ""},
        {"<< /Length 2 /Filter /DCTDecode >> stream\nab\nendstream", "<absent>"},
        {"<< /Length 0 /Filter /FlateDecode >> stream\n\nendstream", "<absent>"},
        // The string "upstream" is not where the data begins.
        {"<< /T (upstream ) /Length 3 >>\nstream\nabc\nendstream", "abc"},
        {"<< /Length 3 >> xstream\nabc\nendstream", "<absent>"},
    };
    for (const auto& c : cases) {
        sorvane_test::PdfWriter w;
        w.object(1, c.body);
        w.object(7, "\n8\n");
        Doc doc = parse(w.finish(""));
        EXPECT_EQ(text(doc.stream(1)), c.want) << c.body;
    }
    Doc doc = parse("1 0 obj << /Length 3 >> stream\nabc\nendstream endobj 2 0 obj (x) endobj");
    EXPECT_FALSE(doc.stream(2));
    EXPECT_FALSE(doc.stream(3));
}

TEST(DocStream, PngPredictor) {
    using quorvex::pdf::detail::undo_png_predictor;
    auto b = [](std::initializer_list<int> v) {
        Bytes out;
        for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
        return out;
    };
    // Every filter type, then the short last row padded.
    EXPECT_EQ(undo_png_predictor(b({0, 1, 2, 3, 1, 1, 1, 1, 2, 1, 1, 1, 3, 2, 2, 2, 4, 0, 0, 0, 2, 9}), 3),
              b({1, 2, 3, 1, 2, 3, 2, 3, 4, 3, 5, 6, 3, 5, 6, 12, 5, 6}));
    EXPECT_EQ(undo_png_predictor(b({2, 1, 1, 1, 1, 1, 9}), 5), b({1, 1, 1, 1, 1}));  // a lone last byte gives nothing
    EXPECT_EQ(undo_png_predictor(b({0, 1, 2, 3, 4, 5, 0, 7, 8}), 5)->size(), 10u);
    EXPECT_EQ(undo_png_predictor(b({7, 200, 1}), 2), b({200, 1}));  // unknown type copies
    EXPECT_EQ(undo_png_predictor({}, 4), Bytes{});
    // A row too large to hold gives nothing rather than a huge allocation.
    EXPECT_FALSE(undo_png_predictor(b({0, 1}), std::size_t{1} << 40));
    EXPECT_FALSE(undo_png_predictor(b({0, 1}), SIZE_MAX));
}

#ifdef SORVANE_HAVE_ZLIB
TEST(DocStream, FlateAndPredictorEntries) {
    std::string rows = std::string("\x02") + "abcde" + "\x02" + "\x01\x01\x01\x01\x01" + std::string(1, '\0');
    struct Case {
        std::string dict;
        std::string data;
        std::string want;
    };
    const Case cases[] = {
        {"/Filter /FlateDecode", zlib("hello"), "hello"},
        {"/Filter [/FlateDecode]", zlib("hello"), "hello"},
        {"/Filter /Fl", zlib("hello"), "<absent>"},
        {"/Filter /FlateDecode", "not zlib", "<absent>"},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >>", zlib(rows), "abcdebcdef"},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 5 >>", zlib(rows), rows},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 9223372036854775807 >>", zlib(rows),
         "<absent>"},
    };
    for (const auto& c : cases) {
        sorvane_test::PdfWriter w;
        w.stream(1, c.dict, c.data);
        Doc doc = parse(w.finish(""));
        EXPECT_EQ(text(doc.stream(1)), c.want) << c.dict;
    }
}

TEST(DocScan, CompressedObjectStream) {
    std::string header = "4 0 5 5 ";
    sorvane_test::PdfWriter w;
    w.stream(9, "/Type /ObjStm /Filter /FlateDecode /N 2 /First " + std::to_string(header.size()),
             zlib(header + "(one)<</Type/Catalog>>"));
    Doc doc = parse(w.finish(""));
    EXPECT_EQ(std::string(as_chars(*doc.get(4))), "(one)");
    EXPECT_EQ(std::string(as_chars(*doc.get(5))), "<</Type/Catalog>>");
    // A catalogue inside an object stream is not seen by the trailer steps.
    EXPECT_FALSE(doc.root);
}
#endif

TEST(DocScan, ManyObjectsWithoutEndstreamStayFast) {
    // Each object has a stream keyword and nothing ends it: searching the rest
    // of the file afresh for every object would be quadratic.
    std::string f;
    for (int i = 1; i <= 200000; ++i) f += std::to_string(i) + " 0 obj << >> stream\n endobj\n";
    Doc doc = parse(f);
    EXPECT_EQ(doc.objects.size(), 200000u);
}

// The bytes the scan's searches look at, per byte of the file, for shapes
// that a scan searching the rest of the file afresh for each object, or each
// trailer, would make quadratic. The count does not depend on the machine.
TEST(DocScan, ScanWorkIsLinearInTheFileSize) {
    auto repeat = [](std::size_t n, auto piece) {
        std::string f = "%PDF-1.4\n";
        for (std::size_t i = 1; i <= n; ++i) f += piece(i);
        return f;
    };
    auto num = [](std::size_t i) { return std::to_string(i); };
    struct Shape {
        std::string name;
        std::function<std::string(std::size_t)> piece;
    };
    const Shape shapes[] = {
        {"empty objects", [&](std::size_t i) { return num(i) + " 0 obj << >> endobj\n"; }},
        {"short strings", [&](std::size_t i) { return num(i) + " 0 obj (ab) endobj\n"; }},
        {"stream keyword, no endstream", [&](std::size_t i) { return num(i) + " 0 obj << >> stream\n endobj\n"; }},
        {"stream and endstream, no endobj", [&](std::size_t i) { return num(i) + " 0 obj << >> stream\nx\nendstream\n"; }},
        {"no endobj", [&](std::size_t i) { return num(i) + " 0 obj << >>\n"; }},
        {"words like the keyword", [&](std::size_t) { return std::string("1 0 obj /upstream xstream (stream) "); }},
        {"headers that are no headers", [&](std::size_t) { return std::string("x obj 1 obj "); }},
        {"trailers", [&](std::size_t) { return std::string("trailer /ID [<>] "); }},
        {"trailers with keys that give nothing", [&](std::size_t) { return std::string("trailer << /Root x /ID [<>] >> "); }},
    };
    for (const Shape& shape : shapes) {
        for (std::size_t n : {2000u, 40000u}) {
            const std::string f = repeat(n, shape.piece);
            const Doc doc = parse(f);
            const double per_byte = static_cast<double>(doc.allowance().work_spent()) / f.size();
            // Some units a byte, and an object recorded weighs as much as
            // reading a few hundred bytes.
            EXPECT_LT(per_byte, 24.0) << shape.name << ", " << n << " pieces";
        }
    }
}
