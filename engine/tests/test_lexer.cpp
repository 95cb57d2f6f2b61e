#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lexer.h"

using namespace quorvex;
using quorvex::lexer::Token;
using Kind = Token::Kind;

namespace {

// Tokens written compactly so a table reads like the stream: W:Tj, N:12,
// /F1, S:bytes, [, ], <<, >>.
std::string show(const std::vector<Token>& tokens) {
    std::string out;
    for (auto& t : tokens) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case Kind::Number: {
                char buf[32];
                std::snprintf(buf, sizeof buf, "N:%g", t.number);
                out += buf;
                break;
            }
            case Kind::Name: out += "/" + t.text; break;
            case Kind::String: out += "S:" + t.text; break;
            case Kind::ArrayOpen: out += "["; break;
            case Kind::ArrayClose: out += "]"; break;
            case Kind::DictOpen: out += "<<"; break;
            case Kind::DictClose: out += ">>"; break;
            case Kind::Word: out += "W:" + t.text; break;
        }
    }
    return out;
}

std::string lex(std::string_view s) { return show(lexer::tokenise(as_bytes(s))); }

struct Case {
    std::string in, want;
};

const Case kTokenCases[] = {
    {"", ""},
    {"BT /F1 12 Tf (Hi) Tj ET", "W:BT /F1 N:12 W:Tf S:Hi W:Tj W:ET"},
    {"(a(b)c)", "S:a(b)c"},
    {"(a\\)b)", "S:a)b"},
    {"(abc", "S:abc"},
    {"(\\101\\60x)", "S:A0x"},
    {"(\\0053)", std::string("S:\x05" "3")},
    {"(\\777)", "S:\xFF"},
    {"(a\\\r\nb)", "S:ab"},
    {"(a\\\nb\\\rc)", "S:abc"},
    {"(a\\qb\\8)", "S:aqb8"},
    {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "S:\n\r\t\b\f()\\"},
    {"(a\r\nb)", "S:a\r\nb"},
    {"(ab\\", "S:ab"},
    {"<48 65 6C6C 6F>", "S:Hello"},
    {"<4>", "S:\x40"},
    {"<4G1>", "S:\x41"},
    {"<", "S:"},
    {"<41", "S:A"},
    {"<< /Type /Font >>", "<< /Type /Font >>"},
    {"[1 2]", "[ N:1 N:2 ]"},
    {"12/F1", "N:12 /F1"},
    {"/A#20B", "/A#20B"},
    {"/", "/"},
    {"/ x", "/ W:x"},
    {"% comment 1 2\n5", "N:5"},
    {"1%c\r2", "N:1 N:2"},
    {"%only", ""},
    {") > { } {x}", "W:x"},
    {"-", "W:-"},
    {"1e3 -.5 5. +3.25", "N:1000 N:-0.5 N:5 N:3.25"},
    {"5.. 1.2. 1.2.3 .", "N:5 N:1.2 W:1.2.3 W:."},
    {"true null R", "W:true W:null W:R"},
    {"a\xFF" "b Tj", "W: W:Tj"},
    {"/Caf\xE9", "/Caf\xEF\xBF\xBD"},
    {std::string("1\0" "2", 3), "N:1 N:2"},
    {"x(y)z[w]", "W:x S:y W:z [ W:w ]"},
};

// Inline image data is binary: none of it may become tokens, and text after
// the image must still be read.
const Case kInlineImageCases[] = {
    {"BI /W 2 /H 1 ID (x\xFF EI Q BT (after) Tj ET",
     "W:BI /W N:2 /H N:1 W:ID W:EI W:Q W:BT S:after W:Tj W:ET"},
    // A zero byte right before EI is white space.
    {std::string("BI ID ((\0EI\nQ", 13), "W:BI W:ID W:EI W:Q"},
    // "EI" inside the data but not standing alone is data.
    {"BI ID aEIb (EI) EI Q", "W:BI W:ID W:EI W:Q"},
    // An EI with white space on its left only is data when a better one
    // follows.
    {"BI ID ( EIx EI Q", "W:BI W:ID W:EI W:Q"},
    // Empty data.
    {"BI ID EI Q", "W:BI W:ID W:EI W:Q"},
    // EI at the very end.
    {"BI ID (( EI", "W:BI W:ID W:EI"},
    // No well-placed EI: the first one followed by white space ends it.
    {"BI ID ((xEI Q (t) Tj", "W:BI W:ID W:EI W:Q S:t W:Tj"},
    // No EI at all: the rest is image data.
    {"BI ID (( Tj", "W:BI W:ID"},
    {"ID", "W:ID"},
    // Two images in a row.
    {"BI ID (a EI BI ID [b EI (c) Tj", "W:BI W:ID W:EI W:BI W:ID W:EI S:c W:Tj"},
};

}  // namespace

TEST(Lexer, TokensByTheirFirstByte) {
    for (auto& c : kTokenCases) EXPECT_EQ(lex(c.in), c.want) << c.in;

    auto nan = lexer::tokenise(as_bytes("nan"));
    ASSERT_EQ(nan.size(), 1u);
    EXPECT_EQ(nan[0].kind, Kind::Number);
    EXPECT_TRUE(std::isnan(nan[0].number));
    auto inf = lexer::tokenise(as_bytes("-Infinity"));
    ASSERT_EQ(inf.size(), 1u);
    EXPECT_EQ(inf[0].number, -HUGE_VAL);
}

TEST(Lexer, InlineImageDataIsSkipped) {
    for (auto& c : kInlineImageCases) EXPECT_EQ(lex(c.in), c.want) << c.in;
}

TEST(Lexer, ManyInlineImagesWithoutAProperEndStayLinear) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += "ID xEI ";
    auto tokens = lexer::tokenise(as_bytes(data));
    EXPECT_EQ(tokens.size(), 200000u);
}

// A consumer reading one token at a time into the same Token must see what
// the list holds: nothing of an earlier token (its text, its number) may
// linger in a reused one.
TEST(Lexer, ReadingOneAtATimeGivesTheListsTokens) {
    auto agree = [](std::string_view in) {
        auto list = lexer::tokenise(as_bytes(in));
        lexer::Lexer lex(as_bytes(in));
        Token t{Kind::String, 7, "left over from before"};
        std::size_t k = 0;
        for (; lex.next(t); ++k) {
            if (k >= list.size()) return ::testing::AssertionFailure() << "extra token " << show({t});
            bool same = t.kind == list[k].kind && t.text == list[k].text &&
                        (t.number == list[k].number || (std::isnan(t.number) && std::isnan(list[k].number)));
            if (!same) return ::testing::AssertionFailure() << "token " << k << ": " << show({t}) << " vs " << show({list[k]});
        }
        if (k != list.size()) return ::testing::AssertionFailure() << k << " tokens, list has " << list.size();
        return ::testing::AssertionSuccess();
    };
    for (auto& c : kTokenCases) EXPECT_TRUE(agree(c.in)) << c.in;
    for (auto& c : kInlineImageCases) EXPECT_TRUE(agree(c.in)) << c.in;

    // Random inputs, half drawn from the bytes content syntax turns on.
    std::mt19937 rng(20240611);
    static const char kSyntax[] = "0123456789.-+ \n\r\t()<>[]{}/%\\ABEIDTjfnan\0\xFF\xE9";
    const std::string syntax(kSyntax, sizeof kSyntax - 1);
    for (int round = 0; round < 4000; ++round) {
        std::string in(rng() % 96, '\0');
        for (char& ch : in) ch = round % 2 ? syntax[rng() % syntax.size()] : static_cast<char>(rng());
        if (round % 7 == 0) in += " ID " + in + " EI ";
        ASSERT_TRUE(agree(in)) << "round " << round;
    }
}
