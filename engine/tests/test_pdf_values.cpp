/*
 * Tests the engine's byte-level readers of PDF values against tables of inputs and expected
 * results, covering dictionary lookup, where a dictionary ends, array items, string decoding,
 * references, names, integers and decimal parsing. Small helpers turn the byte views these readers
 * return into std::string, so each table compares as text and prints the input on failure. The
 * last test rewrites sample files with qpdf, with object streams disabled, and reads qpdf's JSON
 * dump with a minimal reader. It finds each object's body through the classic cross-reference
 * table and checks every key qpdf reports, and some it does not, against dict_value and its
 * companions. That test skips itself when the shared directory or qpdf is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pdf.h"
#include "support.h"
#include "util.h"

using namespace quorvex;
using namespace quorvex::pdf;

namespace {

// Keeps "key absent" (nullopt) apart from "key present with an empty value" (""), which the tables
// below depend on: "<</Key>>" is absent, while "<< /Key >>" gives "".
std::optional<std::string> value(std::string_view bytes, std::string_view key) {
    auto v = dict_value(as_bytes(bytes), key);
    if (!v) return std::nullopt;
    return std::string(as_chars(*v));
}

// Copies each item view into a string so a whole result compares with one EXPECT_EQ.
std::vector<std::string> items(std::string_view v) {
    std::vector<std::string> out;
    for (auto item : array_items(as_bytes(v))) out.emplace_back(as_chars(item));
    return out;
}

// Gives the decoded bytes as text; values that are not strings come back empty, so "" here can
// mean either case.
std::string bytes_of(std::string_view v) {
    auto b = string_bytes(as_bytes(v));
    return std::string(b.begin(), b.end());
}

// An empty optional, named so the tables read as "absent" and not as a bare std::nullopt.
const std::optional<std::string> kAbsent;

}  // namespace

TEST(DictValue, ValueEndsByItsFirstByte) {
    // Keys must match whole names (/Length skips /Length1), and a value runs to the end of the
    // token its first byte starts: a bracket, a string, a name or a number. Unclosed strings and
    // arrays run to the end of the input, and an empty key finds nothing.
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
    // Each case puts a decoy of the key inside a nested dictionary, a string, an array, a hex
    // string or stream data; only the key at the first nesting level of the first "<<" may answer.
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
        // The first "<<" outside strings and comments opens the dictionary,
        // whatever comes before it: a name, a "%" comment with names or a
        // "<<" of its own (to the end of its line), a "%" inside a string.
        {"/Note << /Type /Page >>", "/Type", "/Page"},
        {"/Res << /Type /Font >> /Type /Page", "/Type", "/Font"},
        {"4 0 obj % written by /Tool\n<< /Type /Page >>", "/Type", "/Page"},
        {"4 0 obj % << /Type /X >>\r<< /Type /Page >>", "/Type", "/Page"},
        {"%/A\r\n%<</Type /X>>\n<</Type /Page>>", "/Type", "/Page"},
        {"(100%) << /Type /Page >>", "/Type", "/Page"},
        {"<3C3C%> << /Type /Page >>", "/Type", "/Page"},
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
    // Each case gives the buffer, the start position and the offset just past the closing ">>".
    // Unclosed input and a start beyond the buffer both give the buffer's size. In "<</A <41>>>"
    // the ">>" at offsets 8 and 9 is paired before the hex string's ">", so the end is 10, not 11.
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
    // Two unsigned integers followed by R join into one reference item: "[1 2 3 R]" gives "1" and
    // "2 3 R". A sign blocks the join, so "[+1 0 R]" stays three items, and stray closers count as
    // items.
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

TEST(ArrayItems, CappedWithTheCutSaid) {
    // A few kilobytes compressed make an array of millions of items; the
    // reader keeps the first kArrayItemCap and tells the caller the rest was
    // left out. A reference still joins at the cap, since it adds no item.
    auto array_of = [](std::size_t n, std::string_view tail) {
        std::string v = "[";
        v.reserve(2 * n + 16);
        for (std::size_t i = 0; i < n; ++i) v += "0 ";
        v += tail;
        return v + "]";
    };
    // Each case makes an array of n items "0" plus an optional tail, with the item count and cut
    // flag it should give.
    struct Case { std::string name, value; std::size_t want; bool cut; } cases[] = {
        {"at the cap", array_of(kArrayItemCap, ""), kArrayItemCap, false},
        {"one past the cap", array_of(kArrayItemCap + 1, ""), kArrayItemCap, true},
        {"far past the cap", array_of(3 * kArrayItemCap, ""), kArrayItemCap, true},
        {"a reference ends at the cap", array_of(kArrayItemCap - 1, "1 R"), kArrayItemCap - 1, false},
    };
    for (auto& c : cases) {
        // Starts the flag at the opposite of the expected value, so the test also proves
        // array_items writes it in every case, false included.
        bool cut = !c.cut;
        auto got = array_items(as_bytes(c.value), &cut);
        EXPECT_EQ(got.size(), c.want) << c.name;
        EXPECT_EQ(cut, c.cut) << c.name;
    }
    // With cap minus one zeros followed by "1 R", the "1" would be item number cap. Joining the
    // last "0" with "1 R" keeps the count at cap minus one and the cut flag false.
    bool cut = false;
    const std::string with_reference = array_of(kArrayItemCap - 1, "1 R");
    auto tail = array_items(as_bytes(with_reference), &cut);
    EXPECT_EQ(std::string(as_chars(tail.back())), "0 1 R");
}

// The readers count depth in a single pass instead of recursing, so four million open brackets
// cost neither stack nor time beyond the bytes.
TEST(DeepNesting, ReadWithoutRecursion) {
    // Millions of opening brackets: each reading is one pass with a counter,
    // never a call per level, so neither the stack nor the time grows with
    // the depth beyond the bytes.
    const std::string dicts = "<< /Type /Page /X " + std::string(4000000, '<') + " /Contents 4 0 R >>";
    EXPECT_EQ(value(dicts, "/Type"), "/Page");
    // /Contents sits inside four million unclosed "<" characters, so it is nested and never
    // answers for the outer dictionary. The same unclosed run carries dict_end to the buffer's
    // size.
    EXPECT_EQ(value(dicts, "/Contents"), kAbsent);
    EXPECT_EQ(dict_end(as_bytes(dicts), 0), dicts.size());
    const std::string arrays = std::string(4000000, '[') + std::string(1000000, '(');
    // Nothing ever closes, so everything after the outer "[" is one item, one byte shorter than
    // the input.
    auto got = items(arrays);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), arrays.size() - 1);
    // The inner run of "[" absorbs the rest, "/A" included, leaving one item.
    const std::string mixed = "[" + std::string(2000000, '[') + "] /A]";
    EXPECT_EQ(items(mixed).size(), 1u);
}

TEST(StringBytes, HexAndLiteralEscapes) {
    // Odd hex digit counts are padded with a zero ("<414>" gives 0x41 0x40), and bytes that are
    // not hex digits are skipped. Octal escapes take at most three digits ("\0123" is a newline
    // and then '3'), and "\777" keeps only the low byte, 0xFF. A backslash before a line end
    // removes it, while a bare CRLF stays. Unknown escapes drop the backslash, and unclosed input
    // returns what was read, with a final lone backslash kept.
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
    // Checked as Bytes because the table's std::string expectations are built from C literals,
    // which cannot hold a zero byte.
    EXPECT_EQ(string_bytes(as_bytes(std::string_view("(\\0)", 4))), Bytes{0});
}

TEST(ParseRef, ThreePiecesOnly) {
    // Exactly three tokens, two unsigned integers and R, with an optional '+' on each. The object
    // number may reach 4294967295 (the uint32 maximum), and a generation of 4294967296 is refused.
    // White space, the two-byte no-break space included, is trimmed at the ends.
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
    // Names come back without the slash and with "#" escapes as written; a byte that is not UTF-8
    // becomes U+FFFD (EF BF BD). A value that is not a name gives nullopt. The bytes need no "<<"
    // around them.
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
    // Numbers are cut toward zero (-2.9 gives -2) and clamped to the int64 range, infinity words
    // saturate, and NaN gives 0. References, names, hex and malformed numbers give nullopt, as
    // does a missing key.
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
    // Accepts a sign, a leading dot, an exponent and infinity and NaN words. Underflow gives 0 and
    // overflow gives infinity. Surrounding white space, hex floats, an exponent without digits and
    // partial words are all refused.
    EXPECT_EQ(util::parse_decimal("-.5"), -0.5);
    EXPECT_EQ(util::parse_decimal("+3.25"), 3.25);
    EXPECT_EQ(util::parse_decimal("1E+2"), 100.0);
    EXPECT_EQ(util::parse_decimal("0.000001e-320"), 0.0);
    EXPECT_EQ(util::parse_decimal("123456789e305"), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(*util::parse_decimal("-NaN")));
    for (const char* bad : {"", "+", "-", ".", "1.2.3", "nan(1)", "1e+", " 1", "1 ", "0x1p3", "infinit", "1_0"})
        EXPECT_FALSE(util::parse_decimal(bad)) << bad;
}

// ---- Against qpdf: every top-level key of every dictionary qpdf reads in a
// file it has rewritten (sorted keys, so nested /Type, /Font and /Contents
// often come before the outer ones), and keys it does not see there.

namespace {

// A minimal JSON tree for qpdf's output. Numbers keep their written text so integers can be told
// from decimals, and object members keep their order.
struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    std::string text;  // String, or a Number as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Linear search that returns the first member with the key, or null when there is none.
    const Json* get(std::string_view key) const {
        for (auto& [k, v] : members)
            if (k == key) return &v;
        return nullptr;
    }
};

// Reads without validating and assumes well-formed input: the ':' after a key is skipped without
// being checked.
class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}
    Json value() {
        space();
        Json j;
        // Past the end the result is Null, which also ends the loops below once the text runs out.
        if (i_ >= s_.size()) return j;
        char c = s_[i_];
        if (c == '{') {
            j.type = Json::Type::Object;
            ++i_;
            // The comma expression skips white space before each test for the closing brace.
            while (space(), i_ < s_.size() && s_[i_] != '}') {
                std::string key = string();
                space();
                ++i_;  // ':'
                j.members.emplace_back(std::move(key), value());
                space();
                if (i_ < s_.size() && s_[i_] == ',') ++i_;
            }
            // Steps over the closing brace; on truncated input the index passes the end, and every
            // later read checks the size first.
            ++i_;
        } else if (c == '[') {
            j.type = Json::Type::Array;
            ++i_;
            while (space(), i_ < s_.size() && s_[i_] != ']') {
                j.items.push_back(value());
                space();
                if (i_ < s_.size() && s_[i_] == ',') ++i_;
            }
            ++i_;
        } else if (c == '"') {
            j.type = Json::Type::String;
            j.text = string();
        } else {
            // true, false, null and numbers are read up to the next delimiter or white space, and
            // anything else there is taken as a Number.
            std::size_t start = i_;
            while (i_ < s_.size() && std::string_view(",]} \n\r\t").find(s_[i_]) == std::string_view::npos) ++i_;
            j.text = std::string(s_.substr(start, i_ - start));
            j.type = j.text == "true" || j.text == "false" ? Json::Type::Bool
                     : j.text == "null"                    ? Json::Type::Null
                                                           : Json::Type::Number;
        }
        return j;
    }

private:
    void space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Expects the index on the opening quote and leaves it just past the closing one.
    std::string string() {
        std::string out;
        ++i_;  // '"'
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\' || i_ >= s_.size()) {
                out += c;
                continue;
            }
            char e = s_[i_++];
            if (e == 'u' && i_ + 4 <= s_.size()) {
                util::append_utf8(out, static_cast<char32_t>(std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16)));
                i_ += 4;
            } else {
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
            }
        }
        ++i_;
        return out;
    }
    std::string_view s_;
    std::size_t i_ = 0;
};

// True only on exit status 0, with all output thrown away; used here to probe whether qpdf is
// installed.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Object bodies by number, found through the classic cross-reference table
// that qpdf writes when object streams are disabled, and the trailer.
std::map<std::uint32_t, std::string> bodies_of(const std::string& file, std::string& trailer) {
    // Takes the number after the last "startxref" as the table's offset, then reads subsections
    // ("first count") and their entries ("offset generation kind") from just past the "xref"
    // keyword. The loop stops at "trailer", which does not read as a number.
    std::map<std::uint32_t, std::string> out;
    std::size_t sx = file.rfind("startxref");
    if (sx == std::string::npos) return out;
    std::size_t xref = std::stoul(file.substr(sx + 9, 24));
    std::istringstream in(file.substr(xref + 4));
    std::vector<std::pair<std::size_t, std::uint32_t>> offsets;
    std::uint32_t first = 0, count = 0;
    while (in >> first >> count) {
        for (std::uint32_t k = 0; k < count; ++k) {
            std::string off, gen, kind;
            in >> off >> gen >> kind;
            if (kind == "n") offsets.emplace_back(std::stoul(off), first + k);
        }
    }
    // Sorting by offset lets each body end where the next object starts, and the last one where
    // the table starts; each body begins after its "obj" keyword.
    std::sort(offsets.begin(), offsets.end());
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        std::size_t start = file.find("obj", offsets[k].first) + 3;
        std::size_t end = k + 1 < offsets.size() ? offsets[k + 1].first : xref;
        out[offsets[k].second] = file.substr(start, end - start);
    }
    std::size_t t = file.find("trailer", xref);
    // The trailer text runs from "trailer" up to "startxref".
    if (t != std::string::npos) trailer = file.substr(t, sx - t);
    return out;
}

// Matches qpdf's text for a reference, such as "12 0 R": exactly three tokens, made only of
// digits, spaces and R.
bool is_reference(const std::string& s) {
    std::istringstream in(s);
    std::uint64_t a, b;
    std::string r, rest;
    return (in >> a >> b >> r) && r == "R" && !(in >> rest) && s.find_first_not_of("0123456789 R") == std::string::npos;
}

// Refuses names with "#" escapes or bytes of 0x80 and up; compare_dictionary leaves such keys out
// of every check.
bool plain_name(const std::string& s) {
    for (unsigned char c : s)
        if (c == '#' || c >= 0x80) return false;
    return true;
}

// Counts checks made and checks failed across all files, for the summary and the thresholds of the
// test.
struct Tally {
    std::size_t compared = 0, failed = 0;
};

// For each key qpdf lists, dict_value must find it, and then the value is checked by its JSON
// form. A "/" string is checked with dict_name, a reference with parse_ref, and a number without
// '.' or exponent with dict_int. Arrays are checked by item count, objects by a leading "<<", and
// "b:" strings as hex of string_bytes.
void compare_dictionary(const std::string& where, std::string_view body, const Json& dict, Tally& tally) {
    auto expect = [&](bool ok, const std::string& what) {
        ++tally.compared;
        if (!ok) {
            ++tally.failed;
            ADD_FAILURE() << where << ": " << what;
        }
    };
    ByteView bytes = as_bytes(body);
    for (auto& [key, v] : dict.members) {
        // Skips a bare "/" key and names that plain_name refuses.
        if (key.size() < 2 || !plain_name(key)) continue;
        auto got = dict_value(bytes, key);
        expect(got.has_value(), key + " not found");
        if (!got) continue;
        if (v.type == Json::Type::String && v.text.size() > 1 && v.text[0] == '/' && plain_name(v.text)) {
            expect(dict_name(bytes, key) == v.text.substr(1), key + " name");
        } else if (v.type == Json::Type::String && is_reference(v.text)) {
            expect(parse_ref(*got) == static_cast<std::uint32_t>(std::stoul(v.text)), key + " reference");
        } else if (v.type == Json::Type::Number && v.text.find_first_of(".eE") == std::string::npos) {
            expect(dict_int(bytes, key) == std::stoll(v.text), key + " integer");
        } else if (v.type == Json::Type::Array) {
            expect(array_items(*got).size() == v.items.size(), key + " array length");
        } else if (v.type == Json::Type::Object) {
            expect(got->size() >= 2 && (*got)[0] == '<' && (*got)[1] == '<', key + " dictionary");
        } else if (v.type == Json::Type::String && v.text.rfind("b:", 0) == 0) {
            std::string hex;
            for (auto b : string_bytes(*got)) {
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", b);
                hex += buf;
            }
            expect(hex == v.text.substr(2), key + " string bytes");
        }
    }
    for (const char* key : {"/Type", "/Subtype", "/Contents", "/Length", "/Filter", "/Font", "/Parent", "/Resources",
                            "/Kids", "/Count", "/Annots", "/S", "/N", "/First", "/Root", "/Encrypt", "/F1"}) {
        // Keys from this fixed list that qpdf does not report must not be found either, which
        // catches nested keys wrongly answering for the outer dictionary.
        if (!dict.get(key)) expect(!dict_value(bytes, key).has_value(), std::string(key) + " found but absent");
    }
}

}  // namespace

TEST(DictValue, AgreesWithQpdfOnRewrittenFiles) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    if (!run("command -v qpdf")) GTEST_SKIP() << "qpdf is not installed";

    std::vector<std::pair<std::filesystem::path, std::string>> inputs;
    for (auto& e : std::filesystem::directory_iterator(*shared / "samples"))
        if (e.path().extension() == ".pdf") inputs.emplace_back(e.path(), "");
    // The error_code makes a missing corpus directory give no entries instead of throwing.
    for (const char* dir : {"pdf-corpus/malformed/pdfium", "pdf-corpus/malformed/pdfjs"}) {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(*shared / dir, ec)) inputs.emplace_back(e.path(), "");
    }
    // The one encrypted sample, decrypted on the way.
    for (auto& [path, password] : inputs)
        if (path.filename() == "gs-helv-uk6--r6-user.pdf") password = "Ledger-4417";
    // Sorting fixes the order in which files are checked and reported.
    std::sort(inputs.begin(), inputs.end());

    auto dir = sorvane_test::temp_dir("values-qpdf");
    Tally tally;
    std::size_t files = 0;
    for (auto& [path, password] : inputs) {
        auto pdf = dir / "out.pdf", json = dir / "out.json";
        std::string pw = password.empty() ? "" : " --password=" + password + " --decrypt";
        // qpdf exits 3 after warnings on damaged input; a written file is all
        // that matters here.
        std::filesystem::remove(pdf);
        std::system(("timeout 30 qpdf --object-streams=disable --stream-data=preserve" + pw + " '" + path.string() +
                     "' '" + pdf.string() + "' >/dev/null 2>&1")
                        .c_str());
        // Damaged input qpdf could not rewrite is skipped.
        if (!std::filesystem::exists(pdf)) continue;
        // The dump's "qpdf" key holds an array whose second item maps "obj:N G R" and "trailer" to
        // each object's value or stream dictionary.
        std::system(("timeout 30 qpdf --json=2 --json-key=qpdf '" + pdf.string() + "' > '" + json.string() +
                     "' 2>/dev/null")
                        .c_str());
        Json root = JsonReader(sorvane_test::read_text(json)).value();
        const Json* objects = root.get("qpdf");
        if (!objects || objects->items.size() < 2) continue;
        std::string trailer;
        auto bodies = bodies_of(sorvane_test::read_text(pdf), trailer);
        ++files;
        for (auto& [name, obj] : objects->items[1].members) {
            const Json* dict = nullptr;
            if (auto v = obj.get("value"); v && v->type == Json::Type::Object) dict = v;
            // For a stream, the dictionary under "stream" is the one to compare.
            if (auto s = obj.get("stream")) dict = s->get("dict");
            if (!dict) continue;
            std::string where = path.filename().string() + " " + name;
            if (name == "trailer") {
                compare_dictionary(where, trailer, *dict, tally);
                continue;
            }
            // Dropping the four-character "obj:" prefix leaves "N G R", and stoul stops at the
            // space, which gives the object number.
            auto it = bodies.find(static_cast<std::uint32_t>(std::stoul(name.substr(4))));
            if (it == bodies.end()) continue;
            compare_dictionary(where, it->second, *dict, tally);
        }
    }
    std::filesystem::remove_all(dir);
    std::printf("dict_value against qpdf: %zu files, %zu comparisons, %zu differences\n", files, tally.compared,
                tally.failed);
    // Guards against a run that passes only because too few files or keys were compared.
    EXPECT_GT(files, 5u);
    EXPECT_GT(tally.compared, 1000u);
}
