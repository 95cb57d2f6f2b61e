// Tokens of content streams and CMaps.
//
// One forward pass; no objects are built, brackets are tokens of their own
// and the consumer walks the flat list. Nothing here fails: unbalanced
// brackets, stray closers, unterminated strings and bytes that are not UTF-8
// are absorbed into some token or skipped.
//
// The raw data of an inline image (between the ID and EI operators) is binary
// and is skipped without tokenising: a "(" in it would otherwise open a string
// that swallows the rest of the page.

#include "lexer.h"

#include <algorithm>
#include <string_view>

#include "util.h"

namespace quorvex::lexer {

namespace {

using Kind = Token::Kind;

bool is_white(std::uint8_t c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool is_skipped(std::uint8_t c) { return is_white(c) || c == '{' || c == '}'; }

bool is_delimiter(std::uint8_t c) {
    switch (c) {
        case '%': case '(': case ')': case '/': case '<': case '>':
        case '[': case ']': case '{': case '}':
            return true;
        default:
            return is_white(c);
    }
}

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_octal(std::uint8_t c) { return c >= '0' && c <= '7'; }

// At most this many tokens are reserved ahead; beyond it the list grows as usual.
constexpr std::size_t kReserveCap = std::size_t{1} << 20;

class Lexer {
public:
    // Content streams run to about one token per four bytes; reserving for
    // that up front (within reason) spares the repeated regrowth of a large
    // list, which dominated the time of reading a page.
    explicit Lexer(ByteView data) : d_(data) {
        out_.reserve(std::min<std::size_t>(data.size() / 4, kReserveCap) + 16);
    }

    std::vector<Token> run() {
        while (i_ < d_.size()) {
            std::uint8_t c = d_[i_];
            if (is_skipped(c)) {
                ++i_;
            } else if (c == '%') {
                while (i_ < d_.size() && d_[i_] != '\n' && d_[i_] != '\r') ++i_;
            } else if (c == '(') {
                literal();
            } else if (c == '/') {
                std::size_t end = regular_end(i_ + 1);
                push_text(Kind::Name, util::utf8_lossy(chars(i_ + 1, end)));
                i_ = end;
            } else if (c == '<') {
                if (next_is('<')) {
                    push(Kind::DictOpen);
                    i_ += 2;
                } else {
                    hex();
                }
            } else if (c == '>') {
                if (next_is('>')) push(Kind::DictClose), ++i_;
                ++i_;
            } else if (c == '[') {
                push(Kind::ArrayOpen), ++i_;
            } else if (c == ']') {
                push(Kind::ArrayClose), ++i_;
            } else if (c == ')') {
                ++i_;  // a stray ")" makes an empty token, which is dropped
            } else {
                regular();
            }
        }
        return std::move(out_);
    }

private:
    bool next_is(std::uint8_t c) const { return i_ + 1 < d_.size() && d_[i_ + 1] == c; }

    std::size_t regular_end(std::size_t i) const {
        while (i < d_.size() && !is_delimiter(d_[i])) ++i;
        return i;
    }

    std::string_view chars(std::size_t from, std::size_t to) const {
        return as_chars(d_.subspan(from, to - from));
    }

    void push(Kind kind) { out_.push_back(Token{kind, 0, {}}); }
    void push_text(Kind kind, std::string text) { out_.push_back(Token{kind, 0, std::move(text)}); }

    void literal() {
        std::string s;
        std::size_t depth = 1;
        ++i_;
        while (i_ < d_.size()) {
            std::uint8_t c = d_[i_++];
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0) break;
            } else if (c == '\\') {
                if (i_ >= d_.size()) break;
                escape(s);
                continue;
            }
            s.push_back(static_cast<char>(c));
        }
        push_text(Kind::String, std::move(s));
    }

    // After a backslash, with at least one byte left.
    void escape(std::string& s) {
        std::uint8_t e = d_[i_++];
        switch (e) {
            case 'n': s.push_back('\n'); return;
            case 'r': s.push_back('\r'); return;
            case 't': s.push_back('\t'); return;
            case 'b': s.push_back('\b'); return;
            case 'f': s.push_back('\f'); return;
            case '\n': return;
            case '\r':
                if (i_ < d_.size() && d_[i_] == '\n') ++i_;
                return;
            default:
                break;
        }
        if (!is_octal(e)) {
            s.push_back(static_cast<char>(e));
            return;
        }
        unsigned value = e - '0';
        for (int k = 0; k < 2 && i_ < d_.size() && is_octal(d_[i_]); ++k) value = value * 8 + (d_[i_++] - '0');
        s.push_back(static_cast<char>(value & 0xFF));
    }

    void hex() {
        std::string s;
        int high = -1;
        for (++i_; i_ < d_.size() && d_[i_] != '>'; ++i_) {
            int n = hex_digit(d_[i_]);
            if (n < 0) continue;
            if (high < 0) {
                high = n;
            } else {
                s.push_back(static_cast<char>(high << 4 | n));
                high = -1;
            }
        }
        if (high >= 0) s.push_back(static_cast<char>(high << 4));
        if (i_ < d_.size()) ++i_;  // the closing ">"
        push_text(Kind::String, std::move(s));
    }

    void regular() {
        std::size_t end = regular_end(i_);
        std::string_view text = chars(i_, end);
        i_ = end;
        if (!util::valid_utf8(text)) {
            push_text(Kind::Word, {});
            return;
        }
        auto number = util::parse_decimal(text);
        if (!number) {
            std::string_view trimmed = text;
            while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
            if (!trimmed.empty() && trimmed.size() != text.size()) number = util::parse_decimal(trimmed);
        }
        if (number) {
            out_.push_back(Token{Kind::Number, *number, {}});
            return;
        }
        push_text(Kind::Word, std::string(text));
        if (text == "ID") inline_image_data();
    }

    // Skips an inline image's data, leaving the position at its "EI". The
    // data starts one white-space byte after ID and ends at the first EI with
    // white space (or the end) on both sides; 1-bit images often end in a
    // zero byte, which counts as white space. Without such an EI, the first
    // EI followed by white space or the end closes it.
    void inline_image_data() {
        std::size_t start = i_;
        if (start < d_.size() && is_white(d_[start])) ++start;
        const std::size_t n = d_.size();
        auto ei_at = [&](std::size_t p) {
            return p + 1 < n && d_[p] == 'E' && d_[p + 1] == 'I' && (p + 2 == n || is_white(d_[p + 2]));
        };
        // The first well-placed EI at or after a position is remembered, so
        // that many images (or a hostile run of IDs) cost one pass in all.
        if (start > strict_ei_ || strict_ei_ == kUnknown) {
            strict_ei_ = n;
            for (std::size_t p = start; p + 1 < n; ++p) {
                if (ei_at(p) && is_white(d_[p - 1])) {
                    strict_ei_ = p;
                    break;
                }
            }
        }
        if (strict_ei_ < n) {
            i_ = strict_ei_;
            return;
        }
        for (std::size_t p = start; p + 1 < n; ++p) {
            if (ei_at(p)) {
                i_ = p;
                return;
            }
        }
        i_ = n;
    }

    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

    ByteView d_;
    std::size_t i_ = 0;
    std::size_t strict_ei_ = kUnknown;
    std::vector<Token> out_;
};

}  // namespace

std::vector<Token> tokenise(ByteView data) { return Lexer(data).run(); }

}  // namespace quorvex::lexer
