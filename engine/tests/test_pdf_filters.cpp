// ASCII filters in front of FlateDecode, as ReportLab writes its streams by
// default: the chain is applied in order instead of the stream being lost.
#include <gtest/gtest.h>

#include "pdf.h"
#include "support.h"

using namespace quorvex;

namespace {
// Renders a decode result as a string, with "(absent)" standing for a decoder that gave nothing,
// so a refused decode and an empty result compare differently.
std::string text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "(absent)"; }
}  // namespace

TEST(StreamFilters, AsciiDecoders) {
    // The "<~" opening is optional, "z" gives four zero bytes, whitespace inside the data is
    // skipped, and empty input gives empty output rather than nothing.
    struct Case { std::string in, out; } a85[] = {
        {"<~87cURD_*#TDfTZ)+T~>", "Hello, world!"},
        {"87cURD_*#TDfTZ)+T~>", "Hello, world!"},
        {"<~z@:E^~>", std::string("\0\0\0\0abc", 7)},
        {"<~87c\nURD _*#TDfTZ)+T~>", "Hello, world!"},
        {"", ""},
    };
    for (auto& c : a85) EXPECT_EQ(text(pdf::detail::ascii85_decode(as_bytes(c.in))), c.out) << c.in;
    // Each malformed input is refused as a whole: no partly decoded bytes come back.
    for (std::string bad : {"<~87cUR{~>", "<~s8W-\"~>", "<~8~>"})
        EXPECT_FALSE(pdf::detail::ascii85_decode(as_bytes(bad))) << bad;

    EXPECT_EQ(text(pdf::detail::ascii_hex_decode(as_bytes("48 65 6c6C 6f>"))), "Hello");
    // An odd count of digits pads the last with zero: "414" reads as 0x41 and 0x40, giving "A@".
    EXPECT_EQ(text(pdf::detail::ascii_hex_decode(as_bytes("414>"))), "A@");
    // One character that is not a hex digit refuses the whole decode.
    EXPECT_FALSE(pdf::detail::ascii_hex_decode(as_bytes("4G>")));
}

// Only an ASCII filter directly in front of FlateDecode is expected to decode; the order
// FlateDecode then ASCII85, a chain holding LZWDecode, and ASCII85 alone are all expected to give
// nothing from `doc.stream`.
TEST(StreamFilters, AsciiChainInFrontOfFlateIsApplied) {
    const std::string content = "BT /F1 12 Tf (Paid in) Tj ET";
    const std::string a85 = "<~Garg^;:'MC<%p.,#Y@tA#Y<05;96u1<!^TDE\")gJ@UKF\"~>";
    const std::string hex = "789c730a51d0773354303452084953d00848cc4c51c8ccd35408c952700d010062600737>";
    struct Case { std::string filter, data, want; } cases[] = {
        {"/Filter [/ASCII85Decode /FlateDecode]", a85, content},
        {"/Filter [ /ASCIIHexDecode /FlateDecode ]", hex, content},
        {"/Filter [/FlateDecode /ASCII85Decode]", a85, "(absent)"},
        {"/Filter [/ASCII85Decode /LZWDecode /FlateDecode]", a85, "(absent)"},
        {"/Filter [/ASCII85Decode]", a85, "(absent)"},
    };
    for (auto& c : cases) {
        sorvane_test::PdfWriter w;
        // A catalogue named as /Root gives the file a trailer root; the stream under test is
        // object 2.
        w.object(1, "<< /Type /Catalog >>");
        w.stream(2, c.filter, c.data);
        std::string file = w.finish("/Root 1 0 R");
        auto doc = pdf::Doc::parse_with_password(as_bytes(file), "");
        EXPECT_EQ(text(doc.stream(2)), c.want) << c.filter;
    }
}
