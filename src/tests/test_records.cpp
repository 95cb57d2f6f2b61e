// The records the page receives: exact JSON (key order, nulls, numbers,
// strings) and the reading of the engine's notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "json.h"
#include "records.h"

namespace {

using sorvane::json::Writer;

// Tests the JSON writer and the records built for the page. Numbers are written in the shortest
// form that reads back as the same double, and non-finite values become null. Strings are quoted
// with control bytes escaped and invalid UTF-8 replaced by U+FFFD. ascii() re-escapes every byte
// above 0x7F, and nesting_within measures bracket depth outside strings. The record tests compare
// to_json output byte for byte, including key order, and check which engine notes make_response
// turns into flags and which it keeps.
std::string number_json(double v) {
    Writer w;
    w.number(v);
    return w.take();
}

// -0 keeps its sign, 1e21 switches to exponent form with an explicit plus, and 5e-324 is the
// smallest subnormal; infinities and NaN have no JSON form, so they become null.
TEST(Json, NumbersTakeTheShortestFormThatReadsBack) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1234.5, "1234.5"},   {100, "100"},          {-42.07, "-42.07"},    {0.1 + 0.2, "0.30000000000000004"},
        {0, "0"},             {-0.0, "-0"},          {1e21, "1e+21"},       {5e-324, "5e-324"},
        {inf, "null"},        {-inf, "null"},        {std::nan(""), "null"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (auto& c : cases) EXPECT_EQ(number_json(c.value), c.text) << c.text;
    // Whatever the form, it must read back exactly.
    for (double v : {0.01, 1234.56, 9999999.99, 1.0 / 3}) EXPECT_EQ(std::stod(number_json(v)), v);
}

// A truncated multi-byte sequence gives one U+FFFD for all its bytes, while bytes that cannot
// belong to any valid sequence (overlong leads, encoded surrogates, values past U+10FFFF, 0xFF)
// each get their own; DEL passes through unescaped, because JSON only demands escapes below 0x20.
TEST(Json, StringsEscapeControlsAndRepairBrokenUtf8) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"quote \" backslash \\ slash /", "\"quote \\\" backslash \\\\ slash /\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"£12 · café — ✓ 𝄞", "\"£12 · café — ✓ 𝄞\""},
        {"\xC3", "\"\uFFFD\""},                          // truncated two-byte sequence
        {"a\xE2\x82z", "\"a\uFFFDz\""},                  // truncated three-byte sequence: one replacement
        {"\xC0\xAF", "\"\uFFFD\uFFFD\""},                // overlong: each byte
        {"\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},      // a surrogate is not UTF-8
        {"\xF4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // past U+10FFFF
        {"\xF0\x9F\x98", "\"\uFFFD\""},                  // truncated four-byte sequence
        {"\xFF\x80ok", "\"\uFFFD\uFFFDok\""},
    };
    for (auto& c : cases) EXPECT_EQ(sorvane::json::quote(c.in), c.out) << c.out;
}

// Against nlohmann's reader: the ASCII form of a record reads back as the
// record itself, and holds no byte beyond ASCII.
TEST(Json, TheAsciiFormReadsBackTheSame) {
    const std::string texts[] = {
        "plain", "£12 · café — ✓ 𝄞 \u202e", "\xC3", "a\xE2\x82z", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF\x80ok",
        "\xF0\x9F\x8F\xA6 bank \\u00e9 \" \n", std::string("nul\0end", 7),
    };
    for (const std::string& text : texts) {
        Writer w;
        // The same text goes in as an object value and as an array element, beside a number, so
        // both string positions are checked.
        w.begin_object().key("text").string(text).key("rows").begin_array().string(text).number(1.5).end_array().end_object();
        const std::string record = w.take();
        const std::string ascii = sorvane::json::ascii(record);
        EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << ascii;
        // Comparing parsed values rather than text lets ascii() pick any escape form, as long as
        // the meaning is unchanged.
        EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(record)) << ascii;
    }
    EXPECT_EQ(sorvane::json::ascii(R"({"a":"b"})"), R"({"a":"b"})");
    // A code point above U+FFFF becomes a surrogate pair of escapes, and the stray 0xFF becomes
    // the escape of U+FFFD.
    EXPECT_EQ(sorvane::json::ascii("\"\xC3\xA9\xF0\x9F\x8F\xA6\xFF\""), R"("\u00e9\ud83c\udfe6\ufffd")");
}

TEST(Json, NestingIsMeasuredOutsideStrings) {
    using sorvane::json::nesting_within;
    EXPECT_TRUE(nesting_within(R"({"key":"k","args":{"inputs":["/a"]}})", 3));
    EXPECT_FALSE(nesting_within(R"({"key":"k","args":{"inputs":["/a"]}})", 2));
    // The escaped quote must not end the string, or the brackets after it would count toward the
    // depth.
    EXPECT_TRUE(nesting_within(R"({"path":"[[[[{{{{\"[[[["})", 1));
    EXPECT_FALSE(nesting_within(std::string(100000, '['), 32));
    // Depth is the current level, not the number of opening brackets: 64 opens in all stay within
    // 32, because the first 32 close before more open.
    EXPECT_TRUE(nesting_within(std::string(32, '[') + std::string(32, ']') + std::string(32, '['), 32));
}

// Fields go in the order date, kind, details, paid in, paid out, balance, which is also the key
// order of the JSON.
quorvex::rows::Row row(std::string date, std::string kind, std::string details, std::optional<double> in,
                       std::optional<double> out, std::optional<double> balance) {
    return {std::move(date), std::move(kind), std::move(details), in, out, balance};
}

TEST(AnalysisRecord, ExactJson) {
    quorvex::Analysis a;
    a.pages = 2;
    a.statement.opening = 100;
    a.statement.total_in = 1234.5;
    a.statement.rows = {row("3 Jan 2025", "DD", "Gas \"Co\"", std::nullopt, 45.1, 54.9),
                        row("4 Jan", "", "", 1234.5, std::nullopt, -1179.6)};
    a.statement.checks.rows = 2;
    a.statement.checks.rows_complete = 2;
    a.statement.checks.chain_pairs_ok = 1;
    a.statement.checks.chain_pairs = 1;
    a.statement.checks.totals_in_match = true;
    a.statement.checks.dates_in_order = false;
    // Notes that start with "font " are dropped, so "font F1: ..." and "font " disappear while a
    // bare "font" stays; the "encrypted" prefix sets encrypted, and the exact note "no text layer"
    // clears text_layer.
    a.notes = {"encrypted: revision 4, AesV2", "font F1: no ToUnicode", "page 2: nothing to read", "font ",
               "font", "no text layer"};
    a.cut_short = true;
    auto r = sorvane::detail::make_response("/home/ann/jan.pdf", a);
    // The label is computed from the checks, so this record does not fix which confidence these
    // counts earn.
    const std::string confidence(quorvex::rows::name(a.statement.checks.confidence()));
    EXPECT_EQ(sorvane::to_json(r),
              R"({"path":"/home/ann/jan.pdf","pages":2,"layout_found":false,"layout":null,"rows":[)"
              R"({"date":"3 Jan 2025","kind":"DD","details":"Gas \"Co\"","paid_in":null,"paid_out":45.1,"balance":54.9},)"
              R"({"date":"4 Jan","kind":"","details":"","paid_in":1234.5,"paid_out":null,"balance":-1179.6}],)"
              R"("opening":100,"closing":null,"total_in":1234.5,"total_out":null,)"
              R"("checks":{"rows":2,"rows_complete":2,"chain_pairs_ok":1,"chain_pairs":1,"totals_in_match":true,)"
              R"("totals_out_match":null,"header_arithmetic":null,"ends_meet_header":null,"dates_in_order":false,)"
              R"("confidence":")" + confidence + R"("},"encrypted":true,"text_layer":false,)"
              R"("notes":["encrypted: revision 4, AesV2","page 2: nothing to read","font","no text layer"],"cut_short":true})");
}

// Matching is case-sensitive and exact: "encrypte" and "Encrypted with RC4" leave encrypted false,
// and "no text layer " with a trailing space leaves text_layer true.
TEST(AnalysisRecord, ReadsTheNotesByPrefixAndExactText) {
    struct Case {
        std::vector<std::string> notes;
        bool encrypted, text_layer;
        std::vector<std::string> kept;
    } cases[] = {
        {{}, false, true, {}},
        {{"encrypte", "no text layer "}, false, true, {"encrypte", "no text layer "}},
        {{"encrypted"}, true, true, {"encrypted"}},
        {{"Encrypted with RC4", "No text layer"}, false, true, {"Encrypted with RC4", "No text layer"}},
        {{"font X: widths missing", "no text layer", "fonts"}, false, false, {"no text layer", "fonts"}},
    };
    for (auto& c : cases) {
        quorvex::Analysis a;
        a.notes = c.notes;
        auto r = sorvane::detail::make_response("p", a);
        EXPECT_EQ(r.encrypted, c.encrypted);
        EXPECT_EQ(r.text_layer, c.text_layer);
        EXPECT_EQ(r.notes, c.kept);
    }
}

TEST(AnalysisRecord, ALayoutIsDescribed) {
    quorvex::Analysis a;
    // A default-constructed layout is enough for layout_found; the record carries its describe()
    // text unchanged.
    a.statement.layout = quorvex::layout::Layout{};
    auto r = sorvane::detail::make_response("p", a);
    EXPECT_TRUE(r.layout_found);
    ASSERT_TRUE(r.layout);
    EXPECT_EQ(*r.layout, a.statement.layout->describe());
}

// A written CSV gives ok with "<n> rows · <confidence>" and its output path; a string outcome
// gives a failure with that text as the message and a null output.
TEST(ConvertRecord, OneResultPerOutcomeInOrder) {
    using quorvex::export_::FileOutcome;
    using quorvex::export_::WrittenCsv;
    std::vector<FileOutcome> outcomes;
    outcomes.push_back({"/in/a.pdf", WrittenCsv{"/out/a.csv", 12, quorvex::rows::Confidence::Reconciled}});
    // The 0xFF byte is not valid UTF-8, so the JSON input holds U+FFFD in its place.
    outcomes.push_back({"/in/b\xFF.pdf", std::string("Nothing was written: no transaction rows found.")});
    outcomes.push_back({"/in/c.pdf", WrittenCsv{"/out/c (2).csv", 1, quorvex::rows::Confidence::DatesOnly}});
    outcomes.push_back({"/in/d.pdf", WrittenCsv{"/out/d.csv", 0, quorvex::rows::Confidence::Unverified}});
    sorvane::ConvertResponse response{sorvane::summarise_conversions(std::move(outcomes))};
    EXPECT_EQ(sorvane::to_json(response),
              R"({"results":[{"input":"/in/a.pdf","ok":true,"message":"12 rows · reconciled","output":"/out/a.csv"},)"
              R"({"input":"/in/b�.pdf","ok":false,"message":"Nothing was written: no transaction rows found.","output":null},)"
              R"({"input":"/in/c.pdf","ok":true,"message":"1 rows · dates_only","output":"/out/c (2).csv"},)"
              R"({"input":"/in/d.pdf","ok":true,"message":"0 rows · unverified","output":"/out/d.csv"}]})");
    EXPECT_EQ(sorvane::to_json(sorvane::ConvertResponse{}), R"({"results":[]})");
}

TEST(Failures, SystemErrorTexts) {
    EXPECT_EQ(sorvane::detail::os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(sorvane::detail::os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
