#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf.h"
#include "util.h"

using namespace quorvex;
using namespace quorvex::pdf;

namespace {

std::optional<std::string> value(std::string_view bytes, std::string_view key) {
    auto v = dict_value(as_bytes(bytes), key);
    if (!v) return std::nullopt;
    return std::string(as_chars(*v));
}

std::vector<std::string> items(std::string_view v) {
    std::vector<std::string> out;
    for (auto item : array_items(as_bytes(v))) out.emplace_back(as_chars(item));
    return out;
}

std::string bytes_of(std::string_view v) {
    auto b = string_bytes(as_bytes(v));
    return std::string(b.begin(), b.end());
}

const std::optional<std::string> kAbsent;

}  // namespace

TEST(DictValue, ValueEndsByItsFirstByte) {
    struct Case { std::string bytes, key; std::optional<std::string> want; } cases[] = {
        {"<< /Length1 10 /Length 20 >>", "/Length", "20"},
        {"<</Length 20>>", "/Length", "20"},
        {"<</Key>>", "/Key", kAbsent},
        {"<< /Key >>", "/Key", ""},
        {"<< /Kids [1 0 R 2 0 R] /Count 2 >>", "/Kids", "[1 0 R 2 0 R]"},
        {"<</Contents 12 0 R/Parent 3 0 R>>", "/Contents", "12 0 R"},
        {"<</Contents 12\n0\tR/Parent 3 0 R>>", "/Contents", "12\n0\tR"},
        {"<< /Resources << /Font << /F1 5 0 R >> >> >>", "/Resources", "<< /Font << /F1 5 0 R >> >>"},
        {"<< /T (a\\)b) /U 1 >>", "/T", "(a\\)b)"},
        {"<< /T (a(b)c) /U 1 >>", "/T", "(a(b)c)"},
        {"<< /T <41 42> /U 1 >>", "/T", "<41 42>"},
        {"<< /A [(x]y) [1 2]] /B 1 >>", "/A", "[(x]y) [1 2]]"},
        {"<< /N /Name#20x/Next 1 >>", "/N", "/Name#20x"},
        {"<< /Count 3 /Kids [] >>", "/Count", "3"},
        {"<< /Count -3.5e2>>", "/Count", "-3.5e2"},
        {"<< /Size 5 0 obj >>", "/Size", "5"},
        {"<< /T (open", "/T", "(open"},
        {"<< /A [1 [2", "/A", "[1 [2"},
        {"<< /K\n\t ", "/K", kAbsent},
        {"<< /K", "/K", kAbsent},
        {"/K", "/K", kAbsent},
        {"", "/K", kAbsent},
        {"<< /K 1 >>", "", kAbsent},
        // No dictionary at all: the bytes are searched as they are.
        {"/Type /Page", "/Type", "/Page"},
        {"/Font (x) /Type /Page", "/Type", "/Page"},
    };
    for (auto& c : cases) EXPECT_EQ(value(c.bytes, c.key), c.want) << c.bytes << " key " << c.key;
}

// Keys of nested dictionaries, names in strings and arrays, and stream data
// must never answer for the outer dictionary: sorted-key writers put
// /Group << /Type /Group >> before a page's own /Type.
TEST(DictValue, OnlyTheOutermostDictionaryAnswers) {
    struct Case { std::string bytes, key; std::optional<std::string> want; } cases[] = {
        {"<< /A << /Type /Font >> /Type /Page >>", "/Type", "/Page"},
        {"<< /T (a /Type /X) /Type /Page >>", "/Type", "/Page"},
        {"<< /Group << /CS /DeviceRGB /S /Transparency /Type /Group >> /Type /Page >>", "/Type", "/Page"},
        {"<< /Annots [<< /Contents (note) >>] /Contents 7 0 R >>", "/Contents", "7 0 R"},
        {"<< /Annots [<< /Contents (x) >>] >>", "/Contents", kAbsent},
        {"<< /A << /Type /Font >> >>", "/Type", kAbsent},
        {"<< /T (/Type /X) >>", "/Type", kAbsent},
        {"<< /K [/Type /X] >>", "/Type", kAbsent},
        {"<< /K <2F54797065> /Type /P >>", "/Type", "/P"},
        // Stream data after the dictionary is not searched, closed or not.
        {"<< /Length 20 >>\nstream\n/Filter /Bogus\nendstream", "/Filter", kAbsent},
        {"<< /Length 20\nstream\n/Filter /Bogus\nendstream", "/Filter", kAbsent},
        {"<< /Length\nstream\n/Filter /Bogus\nendstream", "/Filter", kAbsent},
        {"<< /Length 20 >>\nstream\n/Filter /Bogus\nendstream", "/Length", "20"},
        // Whatever precedes the first "<<" (an object header, the trailer
        // keyword) is not part of it.
        {"4 0 obj\n<< /Type /Page >>", "/Type", "/Page"},
        {"trailer\n<< /Root 1 0 R /Size 9 >>\nstartxref\n0\n%%EOF", "/Root", "1 0 R"},
        {"(<< /Type /X >>) << /Type /Page >>", "/Type", "/Page"},
        // Entries written without their "<<": only their own keys answer.
        {"/Res << /Type /Font >> /Type /Page", "/Type", "/Page"},
        // Stray tokens where a key belongs are stepped over.
        {"<< 1 0 R ] ) } /Type /Page >>", "/Type", "/Page"},
        {"<< /ID [<01><02>] /Info 3 0 R >>", "/Info", "3 0 R"},
        // A hex string just before a nested ">>" closes it one byte early; the
        // stray ">" left behind does not end the outer dictionary.
        {"<< /E <</O <41>>> /Type /Page >>", "/Type", "/Page"},
    };
    for (auto& c : cases) EXPECT_EQ(value(c.bytes, c.key), c.want) << c.bytes << " key " << c.key;
}

TEST(DictEnd, GreedyPairsAndStringsSkipped) {
    struct Case { std::string bytes; std::size_t pos, want; } cases[] = {
        {"<< /A 1 >> tail", 0, 10},
        {"<< /A << /B 2 >> >>x", 0, 19},
        {"<< /T (>>) >>", 0, 13},
        {"<</A <41>>>", 0, 10},  // pairs taken from the left
        {"<< /A 1", 0, 7},
        {"<", 0, 1},
        {"x<< >>", 1, 6},
        {"<< >>", 9, 5},
    };
    for (auto& c : cases) EXPECT_EQ(dict_end(as_bytes(c.bytes), c.pos), c.want) << c.bytes;
}

TEST(ArrayItems, ItemsAndJoinedReferences) {
    using V = std::vector<std::string>;
    struct Case { std::string value; V want; } cases[] = {
        {"[]", {}},
        {"[", {}},
        {"", {}},
        {"/Name", {}},
        {"[ 1 0 R ]", {"1 0 R"}},
        {"[1 0 R 2 0 R]", {"1 0 R", "2 0 R"}},
        {"[+1 0 R]", {"+1", "0", "R"}},
        {"[1 2 3 R]", {"1", "2 3 R"}},
        {"[/A (x]y) [1 2] <00> 7]", {"/A", "(x]y)", "[1 2]", "<00>", "7"}},
        {"[<< /A [1] >> /B]", {"<< /A [1] >>", "/B"}},
        {"[1 0 R/Name]", {"1 0 R", "/Name"}},
        {"[0 612 792.5]", {"0", "612", "792.5"}},
        {"[ ) } x]", {")", "}", "x"}},
        {"[1 2", {"1", "2"}},  // cut short: the last byte stays content
    };
    for (auto& c : cases) EXPECT_EQ(items(c.value), c.want) << c.value;
}

TEST(StringBytes, HexAndLiteralEscapes) {
    struct Case { std::string value, want; } cases[] = {
        {"<48 65 6c 6C 6f>", "Hello"},
        {"<414>", "\x41\x40"},
        {"<4G1>", "\x41"},
        {"  <41", "A"},
        {"<>", ""},
        {"(a\\(b\\)c)", "a(b)c"},
        {"(\\101\\102)", "AB"},
        {std::string("(12\\0123)"), std::string("12\n3")},
        {"(\\0053)", std::string("\x05" "3")},
        {"(\\777)", "\xFF"},
        {"(a\\\nb)", "ab"},
        {"(a\\\r\nb)", "ab"},
        {"(a\\\rb)", "ab"},
        {"(a\r\nb)", "a\r\nb"},
        {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(\\q\\8\\\\)", "q8\\"},
        {"(a(b)c)", "a(b)c"},
        {"(abc", "abc"},
        {"(ab\\", "ab\\"},
        {"/Name", ""},
        {"", ""},
        {"12", ""},
    };
    for (auto& c : cases) EXPECT_EQ(bytes_of(c.value), c.want) << c.value;
    EXPECT_EQ(string_bytes(as_bytes(std::string_view("(\\0)", 4))), Bytes{0});
}

TEST(ParseRef, ThreePiecesOnly) {
    struct Case { std::string value; std::optional<std::uint32_t> want; } cases[] = {
        {"12 0 R", 12},
        {"+12 +0 R", 12},
        {" 7\n0\tR ", 7},
        {"4294967295 65535 R", 4294967295u},
        {"\xC2\xA0" "3 0 R", 3},  // Unicode white space trimmed at the ends
        {"12 R", std::nullopt},
        {"12 0 R 5", std::nullopt},
        {"12 0 obj", std::nullopt},
        {"-1 0 R", std::nullopt},
        {"+ 0 R", std::nullopt},
        {"4294967296 0 R", std::nullopt},
        {"1 4294967296 R", std::nullopt},
        {"1.0 0 R", std::nullopt},
        {"\xFF 0 R", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(parse_ref(as_bytes(c.value)), c.want) << c.value;
}

TEST(DictNameAndInt, ReadByTheirOwnRules) {
    struct NameCase { std::string bytes, key; std::optional<std::string> want; } names[] = {
        {"/Type /Page", "/Type", "Page"},
        {"/BaseFont /AB#20C", "/BaseFont", "AB#20C"},
        {"<< /Type / >>", "/Type", ""},
        {"<< /Type (Page) >>", "/Type", std::nullopt},
        {"<< /Type >>", "/Type", std::nullopt},
        {"<< /F /Caf\xE9 >>", "/F", "Caf\xEF\xBF\xBD"},
    };
    for (auto& c : names) EXPECT_EQ(dict_name(as_bytes(c.bytes), c.key), c.want) << c.bytes;

    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct IntCase { std::string bytes; std::optional<std::int64_t> want; } ints[] = {
        {"/Columns 5.9", 5},
        {"/Columns -2", -2},
        {"/Columns -2.9", -2},
        {"/Columns 1e3", 1000},
        {"/Columns 1e30", kMax},
        {"/Columns -1e999", kMin},
        {"/Columns 1e-999", 0},
        {"/Columns .5e1", 5},
        {"/Columns 5.", 5},
        {"/Columns +7", 7},
        {"/Columns INF", kMax},
        {"/Columns -Infinity", kMin},
        {"/Columns nan", 0},
        {"/Columns 5 0 R", std::nullopt},
        {"/Columns 1e", std::nullopt},
        {"/Columns 0x10", std::nullopt},
        {"/Columns .", std::nullopt},
        {"/Columns 1.2.3", std::nullopt},
        {"/Columns /Name", std::nullopt},
        {"/Other 1", std::nullopt},
    };
    for (auto& c : ints) EXPECT_EQ(dict_int(as_bytes(c.bytes), "/Columns"), c.want) << c.bytes;
}

TEST(ParseDecimal, StandardFormOnly) {
    EXPECT_EQ(util::parse_decimal("-.5"), -0.5);
    EXPECT_EQ(util::parse_decimal("+3.25"), 3.25);
    EXPECT_EQ(util::parse_decimal("1E+2"), 100.0);
    EXPECT_EQ(util::parse_decimal("0.000001e-320"), 0.0);
    EXPECT_EQ(util::parse_decimal("123456789e305"), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(*util::parse_decimal("-NaN")));
    for (const char* bad : {"", "+", "-", ".", "1.2.3", "nan(1)", "1e+", " 1", "1 ", "0x1p3", "infinit", "1_0"})
        EXPECT_FALSE(util::parse_decimal(bad)) << bad;
}
