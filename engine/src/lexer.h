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

private:
    bool next_is(std::uint8_t c) const;
    std::size_t regular_end(std::size_t i) const;
    void literal(Token& token);
    void escape(std::string& s);
    void hex(Token& token);
    void regular(Token& token);
    void inline_image_data();

    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

    ByteView d_;
    std::size_t i_ = 0;
    std::size_t strict_ei_ = kUnknown;  // the first well-placed EI found so far
};

// Every token of the data, as the Lexer reads them.
std::vector<Token> tokenise(ByteView data);

}  // namespace quorvex::lexer
