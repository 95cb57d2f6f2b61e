// Tokens of content streams and CMaps.
#pragma once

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

std::vector<Token> tokenise(ByteView data);

}  // namespace quorvex::lexer
