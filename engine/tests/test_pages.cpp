// The page list: tree order, repeated and cyclic kids, depth limit, and the
// fallback to every page object.
#include <deque>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "text.h"

using quorvex::as_bytes;
using quorvex::pdf::Doc;
using quorvex::text::pages;
using Pages = std::vector<std::uint32_t>;

namespace {

// A document borrows its file: the files parsed here are kept for the
// whole run.
Doc parse(std::string file) {
    static std::deque<std::string> files;
    return Doc::parse_with_password(as_bytes(files.emplace_back(std::move(file))), "");
}

}  // namespace

TEST(Pages, TreeOrderRepeatsAndCycles) {
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Kids out of object-number order; page 5 twice; node 6 is its own kid
    // and lists page 3; page 8 has kids of its own that are never followed.
    w.object(2, "<< /Type /Pages /Kids [5 0 R 6 0 R 5 0 R 8 0 R 9 0 R] /Count 4 >>");
    w.object(3, "<< /Type /Page /Parent 6 0 R >>");
    w.object(5, "<< /Type /Page /Parent 2 0 R >>");
    w.object(6, "<< /Type /Pages /Kids [6 0 R 3 0 R 2 0 R] >>");
    w.object(8, "<< /Type /Page /Kids [10 0 R] >>");
    w.object(9, "<< /Type /Pages /Kids [<< /Type /Page >> 7 99 /X] >>");
    w.object(10, "<< /Type /Page >>");
    w.object(11, "<< /Type /Page >>");  // outside the tree
    Doc doc = parse(w.finish("/Root 1 0 R"));
    EXPECT_EQ(pages(doc), (Pages{5, 3, 8}));
}

TEST(Pages, KidsGivenByReference) {
    // An array object in an object stream begins with "[" and is followed; a
    // direct array object begins with an end of line and gives nothing.
    std::string header = "20 0 ";
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids 20 0 R >>");
    w.stream(30, "/Type /ObjStm /N 1 /First " + std::to_string(header.size()), header + "[4 0 R 3 0 R]");
    w.object(3, "<< /Type /Page >>");
    w.object(4, "<< /Type /Page >>");
    EXPECT_EQ(pages(parse(w.finish("/Root 1 0 R"))), (Pages{4, 3}));

    sorvane_test::PdfWriter direct;
    direct.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    direct.object(2, "<< /Type /Pages /Kids 20 0 R >>");
    direct.object(20, "[4 0 R]");
    direct.object(4, "<< /Type /Page >>");
    direct.object(3, "<< /Type /Page >>");
    // The walk finds nothing, so every page object is listed.
    EXPECT_EQ(pages(parse(direct.finish("/Root 1 0 R"))), (Pages{3, 4}));
}

TEST(Pages, DepthLimit) {
    // A chain of nodes 100 -> 101 -> ...; the root node is at depth 0.
    auto chain = [](int length, bool shortcut) {
        sorvane_test::PdfWriter w;
        w.object(1, "<< /Type /Catalog /Pages 100 0 R >>");
        for (int i = 0; i < length; ++i) {
            std::string kids = std::to_string(101 + i) + " 0 R";
            // The shortcut reaches node 165 again at depth 1, after the chain
            // reached it at depth 65, too deep to enter.
            if (shortcut && i == 0) kids += " 165 0 R";
            w.object(static_cast<std::uint32_t>(100 + i), "<< /Type /Pages /Kids [" + kids + "] >>");
        }
        w.object(static_cast<std::uint32_t>(100 + length), "<< /Type /Page >>");
        w.object(5, "<< /Type /Page >>");
        return parse(w.finish("/Root 1 0 R"));
    };
    EXPECT_EQ(pages(chain(64, false)), (Pages{164}));       // the page at depth 64 is listed
    EXPECT_EQ(pages(chain(65, false)), (Pages{5, 165}));    // at depth 65 it is not: fallback
    EXPECT_EQ(pages(chain(70, true)), (Pages{170}));        // entered at depth 1 after all
}

TEST(Pages, FallbackAndEmpty) {
    EXPECT_EQ(pages(parse("")), Pages{});
    sorvane_test::PdfWriter w;
    w.object(7, "<< /Type /Page >>");
    w.object(3, "<< /Type /Pages /Kids [7 0 R] >>");
    w.object(4, "<< /Type /Page >>");
    w.object(1, "<< /Type /Catalog /Pages [3 0 R] >>");  // not a reference
    // Inline resources with a /Type of their own come before the page's.
    w.object(9, "<< /Resources << /Font << /Type /Font >> >> /Type /Page >>");
    EXPECT_EQ(pages(parse(w.finish("/Root 1 0 R"))), (Pages{4, 7, 9}));
}
