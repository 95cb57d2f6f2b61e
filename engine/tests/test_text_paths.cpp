// The ASCII byte loops against the code-point paths they stand in for: header
// cells, labels, trims, lower-casing and date text must come out the same
// either way, over a table of mixed texts and over every line of the
// statements at hand (the fixtures, and the shared samples where present).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "layout.h"
#include "pdf.h"
#include "rows.h"
#include "rows_detail.h"
#include "sample_table.h"
#include "support.h"
#include "text.h"
#include "unicode.h"
#include "util.h"

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

std::string describe(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// Every helper with an ASCII path gives what its code-point path gives.
void expect_paths_agree(std::string_view text) {
    SCOPED_TRACE(describe(text));
    EXPECT_EQ(unicode::trim(text), unicode::detail::trim_full(text));
    EXPECT_EQ(unicode::to_lower(text), unicode::detail::to_lower_full(text));
    EXPECT_EQ(layout::detail::normalise_header(text), layout::detail::normalise_header_full(text));
    EXPECT_EQ(layout::kind_of(text), layout::detail::kind_of_full(text));
    EXPECT_EQ(rows::detail::normalise_label(text), rows::detail::normalise_label_full(text));
    EXPECT_EQ(rows::detail::bare_word(text), rows::detail::bare_word_full(text));
    EXPECT_EQ(rows::detail::strip_whitespace(text), rows::detail::strip_whitespace_full(text));
}

// The texts of one document's lines: each cell, and runs of two and three
// cells joined as the header scan and the date reader join them.
std::vector<std::string> line_texts(const Bytes& file, std::string_view password) {
    std::vector<std::string> out;
    auto doc = pdf::Doc::parse_with_password(file, password);
    text::Reading reading;
    auto pages = text::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto page = text::extract_page(doc, pages[i], reading);
        for (const auto& line : text::lines(page.items, i)) {
            const auto& cells = line.cells;
            for (std::size_t k = 0; k < cells.size(); ++k) {
                std::string joined;
                for (std::size_t w = 0; w < 3 && k + w < cells.size(); ++w) {
                    if (w) joined += ' ';
                    joined += cells[k + w].text;
                    out.push_back(joined);
                }
            }
        }
    }
    return out;
}

std::size_t check_folder(const fs::path& dir, const std::map<std::string, std::string>& passwords) {
    std::size_t texts = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".pdf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto it = passwords.find(entry.path().filename().string());
        auto file = sorvane_test::read_file(entry.path());
        for (const std::string& text : line_texts(file, it == passwords.end() ? "" : it->second)) {
            expect_paths_agree(text);
            ++texts;
        }
    }
    return texts;
}

}  // namespace

TEST(TextPaths, AsciiClassesMatchTheTables) {
    for (int c = 0; c < 0x80; ++c) {
        SCOPED_TRACE(c);
        char ch = static_cast<char>(c);
        auto cp = static_cast<char32_t>(c);
        EXPECT_EQ(unicode::ascii::is_white_space(ch), unicode::is_white_space(cp));
        EXPECT_EQ(unicode::ascii::is_alphabetic(ch), unicode::is_alphabetic(cp));
        EXPECT_EQ(unicode::ascii::is_numeric(ch), unicode::is_numeric(cp));
        EXPECT_EQ(std::string(1, unicode::ascii::to_lower(ch)), unicode::detail::to_lower_full(std::string(1, ch)));
    }
    EXPECT_TRUE(unicode::is_ascii(""));
    EXPECT_TRUE(unicode::is_ascii("Paid in \x7F"));
    EXPECT_FALSE(unicode::is_ascii("Paid\xC2\xA0in"));
    EXPECT_FALSE(unicode::is_ascii("\x80"));
}

TEST(TextPaths, MixedTextsAgree) {
    const std::vector<std::string> texts = {
        // ASCII, with every ASCII white space and the controls that are none.
        "", " ", "Date", "  Paid   In  ", "\tBalance\r\n", "Money\vout\f", "\x1C" "Date" "\x1F",
        "DATE", "Transaction  Details", "*Balance*", "--", "12.34", "1,234.56 DR", "(12.00)", "03/01/2025",
        "1 May 2024", "Balance ($)", "Money in (GBP)", "((gbp)eur)", "$$Date$", "(usd)Out", "Total paid in",
        "Opening balance", "CLOSING   BALANCE", "Totals:", "GBP 1,234.56", "Date\x7F", "\x01\x02",
        // Latin-1 and other Latin.
        "Caf\u00E9", "D\u00C9BIT", "Balance (\u00A3)", "\u00A3 12.34", "Money in \u20AC", "Stra\u00DFe",
        "\u0130stanbul", "\u212A", "Balance\u00A0(\u00A3)",
        // CJK and Greek.
        "\u65E5\u4ED8", "\u6B8B\u9AD8 Balance", "\u039F\u0394\u039F\u03A3", "\u0391\u03A3 Date",
        // Combining marks.
        "Cafe\u0301", "Date\u0301", "\u0301Balance",
        // No-break and other Unicode white space.
        "Paid\u00A0in", "\u00A0Date\u00A0", "\u00A012.34", "Date\u2003", "\u3000Balance", "Money\u0085in",
        "1\u202F234.56", "3\u2009Jan\u20092025",
        // Invalid UTF-8.
        "\xFF", "Date\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF" "Date", "Bal\x80" "ance", " \xF4\x90\x80\x80 ",
        "\xE2\x82 Date", "Date \xC2",
    };
    for (const std::string& text : texts) expect_paths_agree(text);
}

TEST(TextPaths, CorpusLinesAgree) {
    fs::path fixtures = fs::path(SORVANE_SOURCE_DIR) / "engine" / "tests" / "fixtures" / "statements";
    std::size_t texts = check_folder(fixtures, {{"protected.pdf", "Ledger-4417"}});
    EXPECT_GT(texts, 100u);

    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent: checked the fixtures' lines only";
    fs::path samples = *shared / "samples";
    std::ifstream readme(samples / "README.md");
    EXPECT_GT(check_folder(samples, sorvane_test::sample_passwords(readme)), 1000u);
}

// Short decimals take an exact division instead of from_chars; any text of
// up to 17 digits, a point anywhere and a sign gives what from_chars gives.
TEST(TextPaths, ShortDecimalsMatchFromChars) {
    std::mt19937 rng(15);
    for (int n = 0; n < 200000; ++n) {
        std::string text;
        int digits = 1 + static_cast<int>(rng() % 17);
        int point = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: no point
        if (rng() % 4 == 0) text += rng() % 2 ? '-' : '+';
        for (int k = 0; k < digits; ++k) {
            if (k == point) text += '.';
            text += static_cast<char>('0' + rng() % 10);
        }
        if (point == digits) text += '.';
        std::string_view body = text;
        bool negative = !body.empty() && body.front() == '-';
        if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
        double expected = 0;
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), expected);
        ASSERT_TRUE(ec == std::errc{} && end == body.data() + body.size()) << text;
        if (negative) expected = -expected;
        auto got = util::parse_decimal(text);
        ASSERT_TRUE(got) << text;
        ASSERT_EQ(std::signbit(*got), std::signbit(expected)) << text;
        ASSERT_EQ(*got, expected) << text;
    }
}
