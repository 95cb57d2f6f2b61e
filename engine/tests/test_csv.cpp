// CSV text: header, field order, quoting and the two-decimal amounts.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lines.h"
#include "rows.h"

using namespace quorvex::rows;

namespace {
constexpr std::string_view kHeader = "date,type,details,paid_in,paid_out,balance\n";

std::string one_row(Row row) {
    Statement s;
    s.rows.push_back(std::move(row));
    std::string text = csv(s);
    EXPECT_TRUE(text.starts_with(kHeader));
    return text.substr(kHeader.size());
}
}  // namespace

TEST(Csv, StatementWithoutRowsIsTheHeaderAlone) {
    std::string text = csv(Statement{});
    EXPECT_EQ(text, kHeader);
    EXPECT_EQ(text.size(), 43u);
}

TEST(Csv, RowsInStatementOrder) {
    Statement s;
    s.rows.push_back({"3 Jan 2025", "DD", "Rent", std::nullopt, 750, 1250.5});
    s.rows.push_back({"1 Jan 2025", "", "Salary, Acme", 2000, std::nullopt, 2000.5});
    s.rows.push_back({"5 Jan", "", "", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(csv(s), std::string(kHeader) +
                          "3 Jan 2025,DD,Rent,,750.00,1250.50\n"
                          "1 Jan 2025,,\"Salary, Acme\",2000.00,,2000.50\n"
                          "5 Jan,,,,,\n");
}

TEST(Csv, TextFieldQuoting) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Smith, J", "\"Smith, J\""},
        {"Ref \"A1\"", "\"Ref \"\"A1\"\"\""},
        {"line one\nline two", "\"line one\nline two\""},
        {"ends in CR\r", "\"ends in CR\r\""},
        {"a\rb", "\"a\rb\""},
        {"", ""},
        {" tab\there ", " tab\there "},
        {"Café £5 — ok", "Café £5 — ok"},
        {"\"", "\"\"\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::csv_field(c.in), c.out) << c.in;
    EXPECT_EQ(one_row({"1 Jan", "a,b", "x\r", 1, std::nullopt, std::nullopt}), "1 Jan,\"a,b\",\"x\r\",1.00,,\n");
}

TEST(Csv, AmountsHaveTwoDecimalsOfTheExactValue) {
    struct Case {
        double v;
        std::string out;
    } cases[] = {
        {1234.5, "1234.50"},
        {-12.3, "-12.30"},
        {-0.004, "-0.00"},  // the sign stays
        {0.005, "0.01"},    // the double lies just above 0.005
        {0.015, "0.01"},    // and this one just below 0.015
        {0.125, "0.12"},    // an exact half goes to the even neighbour
        {2.675, "2.67"},
        {1e15 + 0.25, "1000000000000000.25"},
        {123456789012345678.0, "123456789012345680.00"},
        {0.0, "0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_row({"1 Jan", "", "", std::nullopt, std::nullopt, c.v}), "1 Jan,,,,," + c.out + "\n") << c.v;
    }
}

// A zero with a DR or CR marker reads as -0.0 (or, under an Amount column,
// lands in paid in or paid out with that sign): every money column writes it
// as 0.00.
TEST(Csv, ZeroIsWrittenWithoutASign) {
    EXPECT_EQ(one_row({"1 Jan", "", "", -0.0, -0.0, -0.0}), "1 Jan,,,0.00,0.00,0.00\n");
    for (std::string_view marked : {"0.00DR", "0.00CR", "(0.00)", "-0.00", "0.00-", "£0.00Dr"}) {
        auto v = amount(marked);
        ASSERT_TRUE(v) << marked;
        EXPECT_EQ(one_row({"1 Jan", "", "", *v, *v, *v}), "1 Jan,,,0.00,0.00,0.00\n") << marked;
    }
    // Through the statement reader: 0.00DR under an Amount column.
    Statement st = statement(sorvane_test::parse_lines(R"(
0 700 | 40 Date | 100 Details | 300 Amount | 400 Balance
0 680 | 40 03/01/2025 | 100 Fee waived | 300 0.00DR | 400 0.00CR
0 668 | 40 04/01/2025 | 100 Interest | 300 0.00CR | 400 0.00DR
)"));
    EXPECT_EQ(csv(st), std::string(kHeader) +
                           "3 Jan 2025,,Fee waived,0.00,,0.00\n"
                           "4 Jan 2025,,Interest,0.00,,0.00\n");
}

TEST(Csv, NonFiniteAmountIsAnEmptyField) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(one_row({"1 Jan", "", "", inf, -inf, std::numeric_limits<double>::quiet_NaN()}), "1 Jan,,,,,\n");
}

// Amounts are read and written by locale-free conversions: under a locale
// whose decimal point is a comma, the same texts give the same values and the
// same CSV bytes as under "C". (Reading with strtod would stop at the point,
// writing with printf would write a comma.)
TEST(Csv, AmountsReadAndWrittenTheSameUnderACommaDecimalLocale) {
    const std::vector<std::string> texts = {"1,234.56", "0.10", "12.34DR", "(5.00)", "£7.05CR", "-0.99",
                                            "1234",     "-7",   "1,000",   "12.5",   "3.14159", "99.99-"};
    struct Result {
        std::vector<std::optional<double>> strict, relaxed;
        std::string csv;
        bool operator==(const Result&) const = default;
    };
    auto read_and_write = [&] {
        Result out;
        for (const auto& t : texts) {
            out.strict.push_back(amount(t));
            out.relaxed.push_back(amount_in_column(t));
        }
        out.csv = csv(statement(sorvane_test::parse_lines(R"(
0 700 | 40 Date | 100 Details | 300 Paid out | 370 Paid in | 450 Balance
0 680 | 40 03/01/2025 | 100 Card payment | 300 1,234.56 | 450 8,765.44
0 668 | 40 04/01/2025 | 100 Salary | 370 2,500.05 | 450 11,265.49
0 656 | 40 05/01/2025 | 100 Refund | 370 0.10 | 450 11265.59
)")));
        return out;
    };
    ASSERT_TRUE(std::setlocale(LC_ALL, "C"));
    const Result in_c = read_and_write();
    EXPECT_EQ(in_c.strict[0], 1234.56);
    EXPECT_EQ(in_c.relaxed[6], 1234.0);
    EXPECT_NE(in_c.csv.find("3 Jan 2025,,Card payment,,1234.56,8765.44\n"), std::string::npos) << in_c.csv;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/install-deps.sh generates it)";
    }
    const bool comma = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    const Result in_de = read_and_write();
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(comma) << "de_DE.UTF-8 does not write a decimal comma here";
    EXPECT_EQ(in_de.strict, in_c.strict);
    EXPECT_EQ(in_de.relaxed, in_c.relaxed);
    EXPECT_EQ(in_de.csv, in_c.csv);
}
