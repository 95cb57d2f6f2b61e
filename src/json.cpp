/*
 * Turns text and values into JSON for the page. Every text path runs through for_each_char, which
 * splits text into UTF-8 sequences with next_sequence and replaces each ill-formed one with
 * U+FFFD, so quote, valid_utf8 and ascii all emit well-formed UTF-8. Writer builds one string
 * through chained calls, and need_comma_ is the only state carried between them: a value or a
 * closing bracket sets it, while an opening bracket or a key clears it. Calls must come in JSON
 * order, a key before each value inside an object, because the writer does not check that order.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sorvane::json {
namespace {

// The UTF-8 sequence at the start of `s` (not empty): its length and whether
// it is well formed. Lead bytes and the ranges of the second byte follow the
// Unicode table of well-formed sequences (no overlongs, no surrogates, nothing
// past U+10FFFF); an ill-formed start yields its maximal subpart, which one
// U+FFFD replaces, as most decoders do.
struct Sequence {
    // Bytes consumed: the whole sequence when it is valid, otherwise the maximal subpart, and
    // never fewer than one.
    std::size_t length;
    bool valid;
};

// The lead byte fixes the expected length and, for E0, ED, F0 and F4, narrows the allowed range of
// the second byte; later bytes need only be continuation bytes. Example: E2 82 at the very end
// gives {2, false}, so one U+FFFD covers both bytes. E0 80 fails the narrowed range and gives {1,
// false}, so each of its bytes becomes its own U+FFFD.
Sequence next_sequence(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return {1, true};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0, C1, F5 to FF and a lone continuation byte can never start a well-formed sequence, so
    // they all fall to the last branch.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return {1, false};
    // Continuation bytes are read only after the second byte has passed its range, and only while
    // `s` has bytes left, so a truncated tail is never read past its end.
    std::size_t i = 1;
    if (i < s.size() && b(i) >= lo && b(i) <= hi) {
        ++i;
        while (i < len && i < s.size() && b(i) >= 0x80 && b(i) <= 0xBF) ++i;
    }
    return {i, i == len};
}

// Calls `emit` once per character, with either that character's own bytes or, for an ill-formed
// subpart, the three bytes of U+FFFD.
template <class Emit>
void for_each_char(std::string_view s, Emit&& emit) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Sequence seq = next_sequence(s.substr(i));
        emit(seq.valid ? s.substr(i, seq.length) : std::string_view("\xEF\xBF\xBD"));
        i += seq.length;
    }
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](std::string_view ch) { out += ch; });
    return out;
}

std::string ascii(std::string json_text) {
    const auto wide = std::find_if(json_text.begin(), json_text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // Text already in ASCII is returned as it came, moved rather than rebuilt.
    if (wide == json_text.end()) return json_text;
    const std::size_t start = static_cast<std::size_t>(wide - json_text.begin());
    // The ASCII prefix before the first wide byte is copied whole; only the rest is decoded.
    std::string out(json_text, 0, start);
    out.reserve(json_text.size() + json_text.size() / 8);
    auto escape = [&out](unsigned unit) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 15];
    };
    for_each_char(std::string_view(json_text).substr(start), [&](std::string_view ch) {
        const auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(ch[i])); };
        if (ch.size() == 1) {
            out += ch[0];
            return;
        }
        // The lead byte keeps 7 minus length payload bits (0x1F, 0x0F and 0x07 for lengths 2, 3
        // and 4), and each continuation byte adds six more. A U+FFFD from for_each_char decodes to
        // 0xFFFD here like any other character.
        unsigned code = b(0) & (0x7F >> ch.size());
        for (std::size_t i = 1; i < ch.size(); ++i) code = (code << 6) | (b(i) & 0x3F);
        if (code < 0x10000) return escape(code);
        // Code points beyond U+FFFF become a surrogate pair. For U+1F600 the subtraction leaves
        // 0xF600, so the pair is D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        escape(0xD800 + ((code - 0x10000) >> 10));
        escape(0xDC00 + ((code - 0x10000) & 0x3FF));
    });
    return out;
}

// Only the quote, the backslash and controls below 0x20 are escaped; characters beyond ASCII,
// U+FFFD included, are copied as UTF-8.
std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for_each_char(text, [&](std::string_view ch) {
        if (ch.size() > 1) {
            out += ch;
            return;
        }
        const unsigned char c = static_cast<unsigned char>(ch[0]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    });
    out += '"';
    return out;
}

// Scans bytes without parsing them. Inside a string, a backslash skips the next byte so that an
// escaped quote does not end the string, and brackets there are not counted. Example: [[1]] with
// max_depth 1 fails at the second bracket, while ["[["] passes.
bool nesting_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Writes the comma that belongs before every item except the first in a container and the value
// after a key, then marks that the next item needs one.
void Writer::separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = true;
}

Writer& Writer::begin_object() {
    separate();
    out_ += '{';
    need_comma_ = false;
    return *this;
}

Writer& Writer::end_object() {
    // There is no separate call here because a closing bracket never takes a comma; the finished
    // container then counts as a value.
    out_ += '}';
    need_comma_ = true;
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    out_ += '[';
    need_comma_ = false;
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    need_comma_ = true;
    return *this;
}

Writer& Writer::key(std::string_view name) {
    separate();
    out_ += quote(name);
    out_ += ':';
    // The value goes straight after the colon, so the next separate writes no comma. Example:
    // key("a"), number 1, key("b") gives {"a":1,"b":
    need_comma_ = false;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    separate();
    out_ += quote(text);
    return *this;
}

// std::to_chars without a format gives the shortest text that reads back as the same double, so
// 0.1 is written as 0.1.
Writer& Writer::number(double value) {
    if (!std::isfinite(value)) return null();
    separate();
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return null();  // cannot happen with 32 bytes; stay valid JSON anyway
    out_.append(buf, end);
    return *this;
}

Writer& Writer::number(std::uint64_t value) {
    separate();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out_.append(buf, end);
    return *this;
}

Writer& Writer::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    separate();
    out_ += "null";
    return *this;
}

}  // namespace sorvane::json
