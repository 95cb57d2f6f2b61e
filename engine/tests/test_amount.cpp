// Money amounts: the strict and the relaxed reader over the forms statements
// print, and the forms they must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include <unistd.h>

#include "rows.h"
#include "support.h"
#include "util.h"

using quorvex::rows::amount;
using quorvex::rows::amount_in_column;

namespace {
constexpr std::optional<double> none = std::nullopt;

struct Case {
    std::string text;
    std::optional<double> strict, relaxed;
};

std::string show(std::optional<double> v) { return v ? std::to_string(*v) : "none"; }
}  // namespace

TEST(Amount, ReadersTable) {
    const Case cases[] = {
        // Both readers.
        {"1,234.56", 1234.56, 1234.56},
        {"£1,234.56", 1234.56, 1234.56},
        {"€ 1,234.56", 1234.56, 1234.56},
        {"$1234.56", 1234.56, 1234.56},
        {"  0.01 ", 0.01, 0.01},
        {"12£.34", 12.34, 12.34},
        {"12,34,567.89", 1234567.89, 1234567.89},
        {"1,,2.00", 12.0, 12.0},
        // Debit markers, each only ever making the value negative.
        {"12.34DR", -12.34, -12.34},
        {"12.34 Dr", -12.34, -12.34},
        {"12.34-", -12.34, -12.34},
        {"12.34 -", -12.34, -12.34},
        {"(12.34)", -12.34, -12.34},
        {"(-12.34)", -12.34, -12.34},
        {"-12.34", -12.34, -12.34},
        {"(£12.34)", -12.34, -12.34},
        {"£(12.34)", -12.34, -12.34},
        {"-12.34-", -12.34, -12.34},
        {"(12.34)DR", -12.34, -12.34},
        {"(12.34)CR", -12.34, -12.34},
        {"12.34CR", 12.34, 12.34},
        {"12.34 Cr", 12.34, 12.34},
        {"-12.34 CR", -12.34, -12.34},
        // Refused by both.
        {"12.34 cr", none, none},
        {"12.34 dr", none, none},
        {"12.34 dR", none, none},
        {"-(12.34)", none, none},
        {"( 12.34)", none, none},
        {"(12.34", none, none},
        {"DR", none, none},
        {"CR", none, none},
        {"-", none, none},
        {"()", none, none},
        {"(-)", none, none},
        {"", none, none},
        {"   ", none, none},
        {"12.5", none, none},
        {"12.500", none, none},
        {"12.5a", none, none},
        {".50", none, none},
        {"1.234.56", none, none},
        {"1 234.56", none, none},
        {"+12.34", none, none},
        {"\u221212.34", none, none},
        {"-£25", none, none},
        {"25 DR", none, none},
        {"(25)", none, none},
        {"25-", none, none},
        {"Balance", none, none},
        {"١٢.٣٤", none, none},  // only ASCII digits count
        // Whole numbers: the relaxed reader only.
        {"12,34", none, 1234},
        {"1,234", none, 1234},
        {"2024", none, 2024},
        {"15", none, 15},
        {"£-25", none, -25},
        {"£ 25", none, 25},
        {"$€£7", none, 7},
        {"-25", none, -25},
        {",25", none, none},
        {"£", none, none},
        {"25.0", none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(amount(c.text)), show(c.strict)) << "strict: '" << c.text << "'";
        EXPECT_EQ(show(amount_in_column(c.text)), show(c.relaxed)) << "relaxed: '" << c.text << "'";
    }
}

TEST(Amount, ConversionIsCorrectlyRounded) {
    // The nearest double to the decimal text, as the compiler reads literals.
    EXPECT_EQ(*amount("0.10"), 0.10);
    EXPECT_EQ(*amount("1,234,567,890,123.45"), 1234567890123.45);
    EXPECT_EQ(*amount("9007199254740993.00"), 9007199254740993.00);
    EXPECT_EQ(*amount_in_column("12345678901234567890"), 12345678901234567890.0);
}

TEST(Amount, DebitMarkedZeroIsNegativeZero) {
    for (const char* text : {"0.00DR", "(0.00)", "-0.00"}) {
        auto v = amount(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(*v, 0.0);
        EXPECT_TRUE(std::signbit(*v)) << text;
    }
}

TEST(Amount, FigureBeyondDoubleRangeIsNoAmount) {
    // Infinity would reach the CSV as "inf" and make every check NaN.
    std::string huge(400, '9');
    for (const std::string& text : {huge + ".00", "(" + huge + ".00)", huge, "-" + huge}) {
        EXPECT_FALSE(amount(text)) << text.size();
        EXPECT_FALSE(amount_in_column(text)) << text.size();
    }
    EXPECT_FALSE(quorvex::rows::detail::parse_two_decimals(huge + ".00", true));
    // Just below the limit is still a figure.
    EXPECT_TRUE(amount_in_column(std::string(308, '9')));
}

TEST(Amount, NumberCoreAloneNegatesOnRequest) {
    using quorvex::rows::detail::parse_two_decimals;
    EXPECT_EQ(parse_two_decimals("12.34", true), -12.34);
    EXPECT_EQ(parse_two_decimals("1,2.34", false), 12.34);
    EXPECT_FALSE(parse_two_decimals("-12.34", false));
    EXPECT_FALSE(parse_two_decimals("12.3\xC2\xB2", false));
}

TEST(Amount, CurrencySignRemovalIsLinear) {
    // A cell of three quarters of a million signs: removing them one at a
    // time from the front would move the rest of the cell for each. The
    // removal's own count of the bytes it looks at stays a small multiple of
    // the cell's size.
    std::string cell;
    for (int i = 0; i < (1 << 18); ++i) cell += "$\u00A3\u20AC";
    cell += "12.34";
    // Whatever does the removal: reading the cell takes milliseconds, so two
    // seconds of processor time are plenty (one sign at a time from the front
    // would take tens of seconds).
    ASSERT_TRUE(sorvane_test::finishes_within(2, [&] {
        if (amount(cell) != 12.34 || amount_in_column(cell) != 12.34) _exit(1);
    }));
    const std::uint64_t before = quorvex::util::erase_work();
    EXPECT_EQ(amount(cell), 12.34);
    EXPECT_EQ(amount_in_column(cell), 12.34);
    const double per_byte = static_cast<double>(quorvex::util::erase_work() - before) / cell.size();
    EXPECT_LT(per_byte, 30.0);

}

TEST(Amount, CurrencySignRemovalCountsLinearInstructions) {
    // Where the processor counts instructions, twice the signs take about
    // twice as many, not four times.
    auto signs = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "$\u00A3\u20AC";
        return text + "12.34";
    };
    const std::string one = signs(1 << 13), two = signs(1 << 14);
    auto read = [](const std::string& text) {
        return sorvane_test::instructions([&] {
            EXPECT_EQ(amount(text), 12.34);
            EXPECT_EQ(amount_in_column(text), 12.34);
        });
    };
    read(one);  // warm
    const auto first = read(one);
    const auto second = read(two);
    if (!first || !second) GTEST_SKIP() << "the system does not let the process count its instructions";
    EXPECT_LT(static_cast<double>(*second) / static_cast<double>(*first), 2.5) << *first << " then " << *second;
}
