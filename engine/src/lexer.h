// Tokens of content streams and CMaps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "quorvex/bytes.h"

namespace quorvex::lexer {

struct Token {
    enum class Kind { Number, Name, String, ArrayOpen, ArrayClose, DictOpen, DictClose, Word };
    Kind kind = Kind::Word;
    double number = 0;  // Number
    std::string text;   // Name (without the slash), Word, or the bytes of a String

    friend bool operator==(const Token&, const Token&) = default;
};

// Reads the tokens one at a time, so that a consumer keeps only what it
// needs: a page's content may run to tens of megabytes of tiny tokens.
// `next` overwrites every field of the token it is given and reuses its
// string's storage.
class Lexer {
public:
    explicit Lexer(ByteView data) : d_(data) {}

    // False at the end of the data (the token is then left unspecified).
    bool next(Token& token);

    // Whether the last token read (a string, or an inline image's data) ran
    // to the end of the data unclosed.
    bool open() const { return open_ != Open::None; }
    // Reads on in `more`, the data that follows the current data after one
    // line feed (the streams of a page's /Contents array read as one): an
    // open string goes on into `token`, the last token read; open image data
    // is skipped on to its end.
    void carry_on(ByteView more, Token& token);

private:
    enum class Open { None, Literal, Hex, Image };

    bool next_is(std::uint8_t c) const;
    std::size_t regular_end(std::size_t i) const;
    void literal(Token& token);
    void literal_on(std::string& s);
    void escape(std::string& s);
    void hex(Token& token);
    void hex_on(std::string& s);
    void regular(Token& token);
    void inline_image_data(bool after_white = false);

    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

    ByteView d_;
    std::size_t i_ = 0;
    std::size_t strict_ei_ = kUnknown;  // the first well-placed EI found so far
    Open open_ = Open::None;
    std::size_t depth_ = 0;          // of an open literal string
    bool open_escape_ = false;       // an open literal string ends with a lone backslash
    int high_ = -1;                  // an open hexadecimal string's pending digit
};

// Every token of the data, as the Lexer reads them.
std::vector<Token> tokenise(ByteView data);

}  // namespace quorvex::lexer
