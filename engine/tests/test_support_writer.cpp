// The fixture writer itself: offsets in its xref table point at objects.
#include <gtest/gtest.h>

#include "support.h"

TEST(PdfWriter, XrefOffsetsPointAtObjectHeaders) {
    std::string pdf = sorvane_test::simple_pdf("BT /F1 12 Tf 72 720 Td (Hello) Tj ET");
    auto xref = pdf.find("xref\n0 6\n");
    ASSERT_NE(xref, std::string::npos);
    for (int n = 1; n <= 5; ++n) {
        std::size_t line = xref + 9 + static_cast<std::size_t>(n) * 20;
        std::size_t off = std::stoul(pdf.substr(line, 10));
        EXPECT_EQ(pdf.compare(off, 2, std::to_string(n) + " "), 0) << "object " << n;
    }
}
