// Tokens of content streams and CMaps.
//
// One forward pass, a token at a time; no objects are built and brackets are
// tokens of their own. Nothing here fails: unbalanced
// brackets, stray closers, unterminated strings and bytes that are not UTF-8
// are absorbed into some token or skipped.
//
// The raw data of an inline image (between the ID and EI operators) is binary
// and is skipped without tokenising: a "(" in it would otherwise open a string
// that swallows the rest of the page.

#include "lexer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "util.h"

namespace quorvex::lexer {

namespace {

using Kind = Token::Kind;

bool is_white(std::uint8_t c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool is_skipped(std::uint8_t c) { return is_white(c) || c == '{' || c == '}'; }

// White space and the delimiter characters, by byte: the test of every byte
// of every regular token.
constexpr auto kDelimiters = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("%()/<>[]{}")) table[c] = true;
    for (unsigned char c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) table[c] = true;
    return table;
}();

bool is_delimiter(std::uint8_t c) { return kDelimiters[c]; }

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_octal(std::uint8_t c) { return c >= '0' && c <= '7'; }

// At most this many tokens are reserved ahead; beyond it the list grows as usual.
constexpr std::size_t kReserveCap = std::size_t{1} << 20;

std::string_view chars(ByteView d, std::size_t from, std::size_t to) {
    return as_chars(d.subspan(from, to - from));
}

void set(Token& t, Kind kind) {
    t.kind = kind;
    t.number = 0;
    t.text.clear();
}

}  // namespace

bool Lexer::next(Token& t) {
    while (i_ < d_.size()) {
        std::uint8_t c = d_[i_];
        if (is_skipped(c)) {
            ++i_;
        } else if (c == '%') {
            while (i_ < d_.size() && d_[i_] != '\n' && d_[i_] != '\r') ++i_;
        } else if (c == '(') {
            literal(t);
            return true;
        } else if (c == '/') {
            std::size_t end = regular_end(i_ + 1);
            std::string_view name = chars(d_, i_ + 1, end);
            set(t, Kind::Name);
            if (util::valid_utf8(name)) {
                t.text.assign(name);
            } else {
                t.text = util::utf8_lossy(name);
            }
            i_ = end;
            return true;
        } else if (c == '<') {
            if (next_is('<')) {
                set(t, Kind::DictOpen);
                i_ += 2;
            } else {
                hex(t);
            }
            return true;
        } else if (c == '>') {
            if (next_is('>')) {
                set(t, Kind::DictClose);
                i_ += 2;
                return true;
            }
            ++i_;
        } else if (c == '[') {
            set(t, Kind::ArrayOpen);
            ++i_;
            return true;
        } else if (c == ']') {
            set(t, Kind::ArrayClose);
            ++i_;
            return true;
        } else if (c == ')') {
            ++i_;  // a stray ")" makes an empty token, which is dropped
        } else {
            regular(t);
            return true;
        }
    }
    return false;
}

bool Lexer::next_is(std::uint8_t c) const { return i_ + 1 < d_.size() && d_[i_ + 1] == c; }

std::size_t Lexer::regular_end(std::size_t i) const {
    while (i < d_.size() && !is_delimiter(d_[i])) ++i;
    return i;
}

void Lexer::literal(Token& t) {
    set(t, Kind::String);
    depth_ = 1;
    ++i_;
    literal_on(t.text);
}

void Lexer::literal_on(std::string& s) {
    open_ = Open::Literal;
    open_escape_ = false;
    while (i_ < d_.size()) {
        // Runs of plain bytes go in whole: a page-long string costs one pass.
        std::size_t run = i_;
        while (run < d_.size() && d_[run] != '(' && d_[run] != ')' && d_[run] != '\\') ++run;
        if (run > i_) {
            s.append(chars(d_, i_, run));
            i_ = run;
            if (i_ >= d_.size()) break;
        }
        std::uint8_t c = d_[i_++];
        if (c == '(') {
            ++depth_;
        } else if (c == ')') {
            if (--depth_ == 0) {
                open_ = Open::None;
                return;
            }
        } else if (c == '\\') {
            if (i_ >= d_.size()) {
                open_escape_ = true;
                break;
            }
            escape(s);
            continue;
        }
        s.push_back(static_cast<char>(c));
    }
}

// After a backslash, with at least one byte left.
void Lexer::escape(std::string& s) {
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

void Lexer::hex(Token& t) {
    set(t, Kind::String);
    high_ = -1;
    ++i_;
    hex_on(t.text);
}

void Lexer::hex_on(std::string& s) {
    open_ = Open::Hex;
    for (; i_ < d_.size() && d_[i_] != '>'; ++i_) {
        int n = hex_digit(d_[i_]);
        if (n < 0) continue;
        if (high_ < 0) {
            high_ = n;
        } else {
            s.push_back(static_cast<char>(high_ << 4 | n));
            high_ = -1;
        }
    }
    if (i_ < d_.size()) {
        ++i_;  // the closing ">"
        open_ = Open::None;
    } else {
        return;  // the pending digit waits for the data that follows
    }
    if (high_ >= 0) s.push_back(static_cast<char>(high_ << 4));
    high_ = -1;
}

void Lexer::carry_on(ByteView more, Token& t) {
    const Open was = open_;
    d_ = more;
    i_ = 0;
    strict_ei_ = kUnknown;
    switch (was) {
        case Open::None:
            return;
        case Open::Literal:
            // The line feed between the two: kept in the string, or a line
            // continuation after a lone backslash.
            if (!open_escape_) t.text.push_back('\n');
            literal_on(t.text);
            return;
        case Open::Hex:
            hex_on(t.text);
            return;
        case Open::Image:
            open_ = Open::None;
            // The data goes on from the line feed before `more`, a white-space byte.
            inline_image_data(true);
            return;
    }
}

void Lexer::regular(Token& t) {
    // A one-letter operator (q, Q, f, n, W, ...), the commonest token of a
    // page, is a word at once.
    if (const std::uint8_t c = d_[i_]; ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') &&
                                       (i_ + 1 == d_.size() || is_delimiter(d_[i_ + 1]))) {
        set(t, Kind::Word);
        t.text.assign(1, static_cast<char>(c));
        ++i_;
        return;
    }
    std::size_t end = regular_end(i_);
    std::string_view text = chars(d_, i_, end);
    i_ = end;
    if (!util::valid_utf8(text)) {
        set(t, Kind::Word);
        return;
    }
    // A number starts with a digit, a sign or a point, or spells inf or nan;
    // operators, the bulk of a page, never do.
    const char first = text.empty() ? '\0' : text.front();
    const bool may_be_number = !((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) ||
                               first == 'i' || first == 'I' || first == 'n' || first == 'N';
    auto number = may_be_number ? util::parse_decimal(text) : std::nullopt;
    if (!number && may_be_number) {
        std::string_view trimmed = text;
        while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
        if (!trimmed.empty() && trimmed.size() != text.size()) number = util::parse_decimal(trimmed);
    }
    if (number) {
        set(t, Kind::Number);
        t.number = *number;
        return;
    }
    set(t, Kind::Word);
    t.text.assign(text);
    if (text == "ID") inline_image_data();
}

// Skips an inline image's data, leaving the position at its "EI". The data
// starts one white-space byte after ID and ends at the first EI with white
// space (or the end) on both sides; 1-bit images often end in a zero byte,
// which counts as white space. Without such an EI, the first EI followed by
// white space or the end closes it.
void Lexer::inline_image_data(bool after_white) {
    std::size_t start = i_;
    if (!after_white && start < d_.size() && is_white(d_[start])) ++start;
    const std::size_t n = d_.size();
    auto ei_at = [&](std::size_t p) {
        return p + 1 < n && d_[p] == 'E' && d_[p + 1] == 'I' && (p + 2 == n || is_white(d_[p + 2]));
    };
    auto white_before = [&](std::size_t p) { return p > 0 ? is_white(d_[p - 1]) : after_white; };
    // The first well-placed EI at or after a position is remembered, so that
    // many images (or a hostile run of IDs) cost one pass in all.
    if (start > strict_ei_ || strict_ei_ == kUnknown) {
        strict_ei_ = n;
        for (std::size_t p = start; p + 1 < n; ++p) {
            if (ei_at(p) && white_before(p)) {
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
    open_ = Open::Image;
}

// Content streams run to about one token per four bytes; reserving for that
// up front (within reason) spares the repeated regrowth of a large list.
std::vector<Token> tokenise(ByteView data) {
    std::vector<Token> out;
    out.reserve(std::min<std::size_t>(data.size() / 4, kReserveCap) + 16);
    Lexer lexer(data);
    for (Token t; lexer.next(t);) out.push_back(std::move(t));
    return out;
}

}  // namespace quorvex::lexer
