// Reading values out of raw object bytes.
//
// The reader keeps no object tree, so every value is found again in the bytes
// each time it is needed. A value's extent is decided by its first byte (a
// string, a dictionary, a hexadecimal string, an array, a name or a plain
// token, which may extend to an indirect reference); those scanners are the
// only notion of structure here and every other reading rests on them.
//
// A key is looked for among the entries of the outermost dictionary only:
// keys of nested dictionaries, names inside strings and arrays, and the data
// of a stream after its dictionary never answer for the outer one. Bytes that
// hold no dictionary at all are searched plainly.
//
// Every scan moves forward and stops at the end of the bytes: unbalanced
// strings, arrays and dictionaries simply run to the end.

#include <cstddef>

#include "pdf.h"
#include "unicode.h"
#include "util.h"

namespace quorvex::pdf {

namespace {

using util::is_pdf_space;

bool is_delimiter(std::uint8_t c) {
    switch (c) {
        case '(': case ')': case '/': case '<': case '>':
        case '[': case ']': case '{': case '}':
            return true;
        default:
            return is_pdf_space(c);
    }
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

std::size_t skip_space(ByteView b, std::size_t i) {
    while (i < b.size() && is_pdf_space(b[i])) ++i;
    return i;
}

std::size_t regular_end(ByteView b, std::size_t i) {
    while (i < b.size() && !is_delimiter(b[i])) ++i;
    return i;
}

// The position of the ")" that balances the "(" at i; a backslash hides the
// byte after it.
std::optional<std::size_t> literal_close(ByteView b, std::size_t i) {
    std::size_t depth = 0;
    while (i < b.size()) {
        std::uint8_t c = b[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0 && --depth == 0) {
            return i;
        }
        ++i;
    }
    return std::nullopt;
}

std::size_t literal_end(ByteView b, std::size_t i) {
    auto close = literal_close(b, i);
    return close ? *close + 1 : b.size();
}

std::size_t hex_end(ByteView b, std::size_t i) {
    for (++i; i < b.size(); ++i)
        if (b[i] == '>') return i + 1;
    return b.size();
}

std::size_t array_end(ByteView b, std::size_t i) {
    std::size_t depth = 0;
    while (i < b.size()) {
        std::uint8_t c = b[i];
        if (c == '(') {
            i = literal_end(b, i);
            continue;
        }
        ++i;
        if (c == '[') {
            ++depth;
        } else if (c == ']' && depth > 0 && --depth == 0) {
            return i;
        }
    }
    return b.size();
}

// The end of a value that starts with a structural byte ("(", "<", "[",
// "/"); nullopt for a plain token, whose end the caller decides.
std::optional<std::size_t> structured_end(ByteView b, std::size_t i) {
    switch (b[i]) {
        case '(':
            return literal_end(b, i);
        case '<':
            if (i + 1 < b.size() && b[i + 1] == '<') return dict_end(b, i);
            return hex_end(b, i);
        case '[':
            return array_end(b, i);
        case '/':
            return regular_end(b, i + 1);
        default:
            return std::nullopt;
    }
}

// The end of the value starting at i (i < size, not white space): a plain
// token runs on through an indirect reference ("12 0 R").
std::size_t value_end(ByteView b, std::size_t i) {
    if (auto end = structured_end(b, i)) return *end;
    std::size_t end = regular_end(b, i);
    if (end == i) return end;
    std::size_t p = skip_space(b, end);
    std::size_t digits = p;
    while (digits < b.size() && is_digit(b[digits])) ++digits;
    if (digits == p) return end;
    p = skip_space(b, digits);
    if (p < b.size() && b[p] == 'R') return p + 1;
    return end;
}

bool key_at(ByteView b, std::size_t i, std::string_view key) {
    if (key.size() > b.size() - i) return false;
    for (std::size_t k = 0; k < key.size(); ++k)
        if (b[i + k] != static_cast<std::uint8_t>(key[k])) return false;
    return true;
}

bool may_follow_key(std::uint8_t c) {
    return is_pdf_space(c) || c == '(' || c == '/' || c == '<' || c == '[';
}

// The value of a key that ends at `after`; absent when only white space
// follows it.
std::optional<ByteView> value_after_key(ByteView b, std::size_t after) {
    std::size_t start = skip_space(b, after);
    if (start >= b.size()) return std::nullopt;
    return b.subspan(start, value_end(b, start) - start);
}

// The first occurrence of the key anywhere, followed by a byte that may
// start a value or separate it.
std::optional<ByteView> plain_search(ByteView b, std::string_view key) {
    for (std::size_t i = 0; i + key.size() <= b.size(); ++i) {
        if (!key_at(b, i, key)) continue;
        std::size_t after = i + key.size();
        if (after == b.size()) return std::nullopt;
        if (may_follow_key(b[after])) return value_after_key(b, after);
    }
    return std::nullopt;
}

bool is_word(ByteView b, std::size_t i, std::size_t end, std::string_view word) {
    return end - i == word.size() && key_at(b, i, word);
}

// Words that mean the dictionary is over even when its ">>" is missing: what
// follows them is stream data or another object.
bool ends_dictionary(ByteView b, std::size_t i, std::size_t end) {
    return is_word(b, i, end, "stream") || is_word(b, i, end, "endobj");
}

// Walks dictionary entries from `i` (just inside "<<") and stops at the
// closing ">>", at a word that ends the dictionary, or at the end of the
// bytes. Nested values are stepped over whole, so only this level's keys are
// compared.
std::optional<ByteView> entries_search(ByteView b, std::size_t i, std::string_view key) {
    // What was looked at is charged where the walk stops.
    struct Charge {
        std::size_t& at;
        ~Charge() { limits::charge(at + 1); }
    } charge{i};
    bool expect_key = true;
    while (true) {
        i = skip_space(b, i);
        if (i >= b.size()) return std::nullopt;
        if (b[i] == '>' && i + 1 < b.size() && b[i + 1] == '>') return std::nullopt;
        if (expect_key && b[i] == '/') {
            if (key_at(b, i, key)) {
                std::size_t after = i + key.size();
                if (after == b.size()) return std::nullopt;
                if (may_follow_key(b[after])) {
                    auto value = value_after_key(b, after);
                    if (value) i = static_cast<std::size_t>(value->data() + value->size() - b.data());
                    return value;
                }
            }
            i = regular_end(b, i + 1);
            expect_key = false;
            continue;
        }
        // A value, or a stray token where a key belongs: step over it whole.
        std::size_t end = value_end(b, i);
        if (end == i) {
            end = i + 1;  // a lone ")", ">", "]", "{" or "}"
        } else if (ends_dictionary(b, i, regular_end(b, i))) {
            return std::nullopt;
        }
        i = end;
        expect_key = true;
    }
}

// The end of the comment that starts with the "%" at i: the end of its line.
std::size_t comment_end(ByteView b, std::size_t i) {
    while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
    return i;
}

// Where the outermost dictionary opens: the first "<<" outside literal and
// hexadecimal strings and comments, whatever precedes it (an object header,
// the trailer keyword, a stray name). Absent when the bytes hold none.
std::optional<std::size_t> dictionary_open(ByteView b) {
    std::size_t i = 0;
    while (i < b.size()) {
        std::uint8_t c = b[i];
        if (c == '<' && i + 1 < b.size() && b[i + 1] == '<') return i;
        if (c == '(') {
            i = literal_end(b, i);
        } else if (c == '<') {
            i = hex_end(b, i);
        } else if (c == '%') {
            i = comment_end(b, i);
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

bool all_digits(ByteView item) {
    if (item.empty()) return false;
    for (std::uint8_t c : item)
        if (!is_digit(c)) return false;
    return true;
}

}  // namespace

std::size_t dict_end(ByteView bytes, std::size_t pos) {
    const std::size_t n = bytes.size();
    if (pos >= n || n - pos < 2) return n;
    std::int64_t depth = 0;
    std::size_t i = pos;
    while (i < n) {
        if (i + 1 < n && bytes[i] == '<' && bytes[i + 1] == '<') {
            ++depth;
            i += 2;
        } else if (i + 1 < n && bytes[i] == '>' && bytes[i + 1] == '>') {
            --depth;
            i += 2;
            if (depth == 0) return i;
        } else if (bytes[i] == '(') {
            i = literal_end(bytes, i);
        } else {
            ++i;
        }
    }
    return n;
}

namespace {

// Charges the bytes a plain search looked at: up to the end of the value
// found, or all of them.
std::optional<ByteView> charged(ByteView bytes, std::optional<ByteView> found) {
    limits::charge(found ? static_cast<std::uint64_t>(found->data() + found->size() - bytes.data()) + 1
                         : bytes.size() + 1);
    return found;
}

}  // namespace

std::optional<ByteView> dict_value(ByteView bytes, std::string_view key) {
    if (key.empty() || key.size() > bytes.size()) return std::nullopt;
    // Keys always start with a slash; anything else can only be matched by
    // searching the bytes as they are.
    if (key.front() != '/') return charged(bytes, plain_search(bytes, key));
    if (auto open = dictionary_open(bytes)) return entries_search(bytes, *open + 2, key);
    return charged(bytes, plain_search(bytes, key));
}

std::vector<ByteView> array_items(ByteView value, bool* cut_short) {
    if (cut_short) *cut_short = false;
    std::vector<ByteView> items;
    if (value.size() < 2 || value[0] != '[') return items;
    // The last byte closes the array; an array cut short by the end of the
    // bytes keeps its last byte as content.
    ByteView inner = value.subspan(1, value.size() - (value.back() == ']' ? 2 : 1));

    // One pass: an "R" that follows two plain numbers joins them into one
    // reference item, which is what pairing from the left gives, since a
    // joined item is never a plain number.
    std::size_t i = 0;
    while (true) {
        i = skip_space(inner, i);
        if (i >= inner.size()) break;
        std::size_t end;
        if (auto e = structured_end(inner, i)) {
            end = *e;
        } else {
            end = regular_end(inner, i);
            if (end == i) end = i + 1;  // ")", ">", "]", "{" or "}" alone
        }
        ByteView token = inner.subspan(i, end - i);
        i = end;
        const std::size_t n = items.size();
        if (token.size() == 1 && token[0] == 'R' && n >= 2 && all_digits(items[n - 2]) && all_digits(items[n - 1])) {
            const std::uint8_t* first = items[n - 2].data();
            items.pop_back();
            items.back() = ByteView(first, static_cast<std::size_t>(token.data() + 1 - first));
            continue;
        }
        if (n == kArrayItemCap) {
            if (cut_short) *cut_short = true;
            break;
        }
        items.push_back(token);
    }
    limits::charge(i + 1);
    return items;
}

namespace {

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Bytes hex_bytes(ByteView v, std::size_t i) {
    Bytes out;
    int high = -1;
    for (++i; i < v.size() && v[i] != '>'; ++i) {
        int d = hex_digit(v[i]);
        if (d < 0) continue;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
    return out;
}

Bytes literal_bytes(ByteView v, std::size_t open) {
    // A string cut short by the end of the value keeps all it has.
    auto close = literal_close(v, open);
    std::size_t content_end = close ? *close : v.size();
    Bytes out;
    std::size_t i = open + 1;
    while (i < content_end) {
        std::uint8_t c = v[i++];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i >= content_end) {
            out.push_back('\\');
            break;
        }
        std::uint8_t e = v[i++];
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case '\n': break;
            case '\r':
                if (i < content_end && v[i] == '\n') ++i;
                break;
            default:
                if (e >= '0' && e <= '7') {
                    unsigned value = e - '0';
                    for (int k = 0; k < 2 && i < content_end && v[i] >= '0' && v[i] <= '7'; ++k)
                        value = value * 8 + (v[i++] - '0');
                    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
                } else {
                    out.push_back(e);
                }
        }
    }
    return out;
}

}  // namespace

Bytes string_bytes(ByteView value) {
    limits::charge(value.size() + 1);
    std::size_t i = skip_space(value, 0);
    if (i >= value.size()) return {};
    if (value[i] == '<') return hex_bytes(value, i);
    if (value[i] == '(') return literal_bytes(value, i);
    return {};
}

std::optional<std::string> dict_name(ByteView bytes, std::string_view key) {
    auto v = dict_value(bytes, key);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return util::utf8_lossy(as_chars(v->subspan(1)));
}

namespace {

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<std::uint32_t> parse_ref(ByteView value) {
    limits::charge(value.size() + 1);
    std::string_view text = as_chars(value);
    if (!util::valid_utf8(text)) return std::nullopt;
    text = unicode::trim(text);
    std::string_view pieces[3];
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_pdf_space(static_cast<std::uint8_t>(text[i]))) ++i;
        if (i >= text.size()) break;
        std::size_t start = i;
        while (i < text.size() && !is_pdf_space(static_cast<std::uint8_t>(text[i]))) ++i;
        if (count == 3) return std::nullopt;
        pieces[count++] = text.substr(start, i - start);
    }
    if (count != 3 || pieces[2] != "R") return std::nullopt;
    auto num = parse_u32(pieces[0]);
    if (!num || !parse_u32(pieces[1])) return std::nullopt;
    return num;
}

std::optional<std::int64_t> dict_int(ByteView bytes, std::string_view key) {
    auto v = dict_value(bytes, key);
    if (!v) return std::nullopt;
    std::string_view text = as_chars(*v);
    if (!util::valid_utf8(text)) return std::nullopt;
    auto number = util::parse_decimal(unicode::trim(text));
    if (!number) return std::nullopt;
    return util::saturating_i64(*number);
}

}  // namespace quorvex::pdf
