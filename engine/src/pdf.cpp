// The document scan and stream decoding.
//
// The scan never trusts the file's cross-reference data: it finds every
// "N G obj" header by a plain byte search and keeps each body as a view into
// the file the caller lent (never a copy of it), so a file whose offsets are
// wrong reads the same as a sound one. Trailer entries are found by searching
// for them. Object streams are decoded once each and their members are views
// into that one buffer; members never copy, whatever their offsets claim.
//
// Every search is bounded so that the scan stays close to linear in the file
// size: each region of the file is searched a fixed number of times. A search
// inside an object (its "stream" keyword) stops at the end of that object, a
// trailer's window stops at the next "trailer", and the one search that could
// repeat across objects (the next "endstream") is remembered.
#include "pdf.h"

#include <algorithm>
#include <limits>

#include "inflate.h"
#include "unicode.h"
#include "util.h"

namespace quorvex::pdf {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The work of recording one object found (its entries in the maps, each a
// node allocated and linked in), besides the bytes searched.
constexpr std::uint64_t kObjectUnits = 256;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Digits only (no sign), into T; nothing on overflow.
template <class T>
std::optional<T> parse_digits(std::string_view digits) {
    T v = 0;
    for (char ch : digits) {
        auto m = util::checked_mul<T>(v, 10);
        if (!m) return std::nullopt;
        auto a = util::checked_add<T>(*m, static_cast<T>(ch - '0'));
        if (!a) return std::nullopt;
        v = *a;
    }
    return v;
}

// The first `needle` that lies wholly in hay[from, to), or npos; the bytes it
// looks at are charged to the reading's allowance.
std::size_t find_within(std::string_view hay, std::string_view needle, std::size_t from, std::size_t to) {
    to = std::min(to, hay.size());
    if (from >= to) return npos;
    std::size_t at = hay.substr(0, to).find(needle, from);
    limits::charge(at == npos ? to - from : at + needle.size() - from);
    return at;
}

std::size_t find_from(std::string_view hay, std::string_view needle, std::size_t from) {
    return find_within(hay, needle, from, hay.size());
}

// Remembers the last search for one needle, so that searches from positions
// that only move forward cost linear time in total even when the needle is
// far away or absent.
class ForwardFinder {
public:
    ForwardFinder(std::string_view hay, std::string_view needle) : hay_(hay), needle_(needle) {}
    std::size_t find(std::size_t from) {
        if (valid_ && from >= from_ && (found_ == npos || found_ >= from)) return found_;
        from_ = from;
        found_ = find_from(hay_, needle_, from);
        valid_ = true;
        return found_;
    }

private:
    std::string_view hay_, needle_;
    std::size_t from_ = 0, found_ = npos;
    bool valid_ = false;
};

struct Header {
    std::uint32_t num;
    std::uint16_t gen;
};

// Reads "num gen" backwards from the space of " obj" at P.
std::optional<Header> read_header(std::string_view s, std::size_t P) {
    auto sp = [&](std::size_t i) { return util::is_pdf_space(static_cast<unsigned char>(s[i])); };
    auto dg = [&](std::size_t i) { return is_digit(static_cast<unsigned char>(s[i])); };
    std::size_t e = P;
    while (e > 0 && sp(e - 1)) --e;
    if (e == 0) return std::nullopt;
    std::size_t d = e;
    while (d > 0 && dg(d - 1)) --d;
    if (d == 0) return std::nullopt;
    std::size_t f = d;
    while (f > 0 && sp(f - 1)) --f;
    if (f == 0) return std::nullopt;
    std::size_t st = f;
    while (st > 0 && dg(st - 1)) --st;
    if (d == e || st == f) return std::nullopt;
    if (st > 0 && is_letter(static_cast<unsigned char>(s[st - 1]))) return std::nullopt;
    auto num = parse_digits<std::uint32_t>(s.substr(st, f - st));
    if (!num) return std::nullopt;
    auto gen = parse_digits<std::uint16_t>(s.substr(d, e - d));
    return Header{*num, gen.value_or(0)};
}

bool type_is(ByteView body, std::string_view type) {
    auto t = dict_value(body, "/Type");
    return t && as_chars(*t) == type;
}

// A declared /Length read as text: UTF-8, trimmed, unsigned decimal. A value
// longer than any number with its white space is no length, and is not read,
// so that many streams naming one huge object as their length cost nothing.
std::optional<std::uint64_t> length_text(ByteView v) {
    if (v.size() > 256) return std::nullopt;
    std::string_view t = as_chars(v);
    if (!util::valid_utf8(t)) return std::nullopt;
    return detail::parse_u64(unicode::trim(t));
}

}  // namespace

namespace detail {

bool is_stream_keyword(ByteView bytes, std::size_t pos) {
    constexpr std::string_view kw = "stream";
    if (pos == 0 || pos >= bytes.size() || bytes.size() - pos < kw.size() + 1) return false;
    if (as_chars(bytes.subspan(pos, kw.size())) != kw) return false;
    unsigned char before = bytes[pos - 1];
    unsigned char after = bytes[pos + kw.size()];
    return (util::is_pdf_space(before) || before == '>') && util::is_pdf_space(after);
}

std::optional<std::size_t> find_stream_keyword(ByteView bytes, std::size_t from, std::size_t to) {
    // A keyword may begin just before `to`; the search reads no further than
    // the end of such a keyword and the byte after it.
    std::string_view s = as_chars(bytes);
    std::size_t limit = std::min(to, s.size()) + std::string_view("stream").size() + 1;
    for (std::size_t at = find_within(s, "stream", from, limit); at != npos && at < to;
         at = find_within(s, "stream", at + 1, limit)) {
        if (is_stream_keyword(bytes, at)) return at;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
    return parse_digits<std::uint64_t>(text);
}

std::optional<Bytes> undo_png_predictor(ByteView data, std::size_t columns, std::size_t room) {
    if (columns == 0) columns = 1;
    // A row longer than the whole input is never filled by it.
    if (columns > data.size() && !data.empty()) return std::nullopt;
    // Output size: one row of `columns` bytes per chunk of columns + 1 input
    // bytes (a final chunk of one byte gives nothing).
    std::size_t chunk = columns + 1;
    std::size_t rows = data.size() / chunk;
    if (data.size() % chunk >= 2) ++rows;
    auto total = util::checked_mul(rows, columns);
    if (!total || *total > std::min(room, kStreamCap)) return std::nullopt;
    // Undoing the filters costs about a unit a byte, paid before.
    if (!limits::charge(*total)) return std::nullopt;

    Bytes out;
    out.reserve(*total);
    Bytes prev(rows ? columns : 0, 0), cur(rows ? columns : 0, 0);
    std::size_t pos = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t avail = std::min(chunk, data.size() - pos);
        std::uint8_t type = data[pos];
        std::fill(cur.begin(), cur.end(), 0);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos + 1), avail - 1, cur.begin());
        pos += avail;
        for (std::size_t i = 0; i < columns; ++i) {
            unsigned left = i ? cur[i - 1] : 0;
            unsigned up = prev[i];
            unsigned ul = i ? prev[i - 1] : 0;
            unsigned add = 0;
            switch (type) {
                case 1: add = left; break;
                case 2: add = up; break;
                case 3: add = (left + up) / 2; break;
                case 4: {
                    int p = static_cast<int>(left) + static_cast<int>(up) - static_cast<int>(ul);
                    int pa = std::abs(p - static_cast<int>(left));
                    int pb = std::abs(p - static_cast<int>(up));
                    int pc = std::abs(p - static_cast<int>(ul));
                    add = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : ul);
                    break;
                }
                default: break;
            }
            cur[i] = static_cast<std::uint8_t>(cur[i] + add);
        }
        out.insert(out.end(), cur.begin(), cur.end());
        std::swap(prev, cur);
    }
    return out;
}

}  // namespace detail

std::optional<ByteView> Doc::get(std::uint32_t num) const {
    auto it = objects.find(num);
    if (it == objects.end()) return std::nullopt;
    return it->second;
}

std::optional<Bytes> Doc::stream(std::uint32_t num) const { return stream(num, kStreamCap); }

std::optional<Bytes> Doc::stream(std::uint32_t num, std::size_t cap, bool* too_large) const {
    cap = std::min(cap, kStreamCap);
    if (too_large) *too_large = false;
    auto found = get(num);
    if (!found || found->size() < 6) return std::nullopt;
    ByteView body = *found;
    auto kw = detail::find_stream_keyword(body, 0, body.size());
    if (!kw) return std::nullopt;
    std::size_t start = *kw + 6;
    if (start < body.size() && body[start] == '\r') ++start;
    if (start < body.size() && body[start] == '\n') ++start;

    std::optional<std::uint64_t> declared;
    if (auto v = dict_value(body, "/Length")) {
        if (auto ref = parse_ref(*v)) {
            if (auto target = get(*ref)) declared = length_text(*target);
        } else {
            declared = length_text(*v);
        }
    }

    std::string_view s = as_chars(body);
    std::optional<ByteView> data;
    if (declared) {
        auto end = util::checked_add<std::uint64_t>(start, *declared);
        if (end && *end <= body.size()) {
            for (std::size_t k = 0; k <= 3; ++k) {
                std::size_t at = static_cast<std::size_t>(*end) + k;
                if (at + 9 <= body.size() && s.compare(at, 9, "endstream") == 0) {
                    data = body.subspan(start, static_cast<std::size_t>(*end) - start);
                    break;
                }
            }
        }
    }
    if (!data) {
        std::size_t e = s.rfind("endstream");
        limits::charge(e == npos ? s.size() : s.size() - e);
        if (e == npos) {
            e = body.size();
        } else {
            if (e > start && body[e - 1] == '\n') --e;
            if (e > start && body[e - 1] == '\r') --e;
        }
        data = e > start ? body.subspan(start, e - start) : ByteView{};
    }

    auto filter = dict_value(body, "/Filter");
    // Data read as it stands is given the same room as a decode.
    if ((!filter || filter->empty()) && data->size() > cap) {
        if (too_large) *too_large = true;
        return std::nullopt;
    }
    Bytes plain;
    if (security && !stream_members.contains(num) && !type_is(body, "/XRef")) {
        auto g = generations.find(num);
        auto dec = security::decrypt(*security, num, g == generations.end() ? 0 : g->second, *data);
        if (!dec) return std::nullopt;
        plain = std::move(*dec);
    } else {
        plain.assign(data->begin(), data->end());
    }

    if (!filter || filter->empty()) return plain;
    if (as_chars(*filter).find("FlateDecode") == npos) return std::nullopt;
    // A filter array that puts ASCII filters in front of FlateDecode (as
    // ReportLab does by default) is applied in order; any other array is read
    // as plain FlateDecode.
    bool chain_cut = false;
    const auto chain = array_items(*filter, &chain_cut);
    if (chain_cut) return std::nullopt;
    if (chain.size() > 1 && as_chars(chain.back()) == "/FlateDecode") {
        bool ascii_only = true;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            const auto name = as_chars(chain[i]);
            if (name != "/ASCII85Decode" && name != "/ASCIIHexDecode") ascii_only = false;
        }
        for (std::size_t i = 0; ascii_only && i + 1 < chain.size(); ++i) {
            auto decoded = as_chars(chain[i]) == "/ASCII85Decode" ? detail::ascii85_decode(plain)
                                                                  : detail::ascii_hex_decode(plain);
            if (!decoded) return std::nullopt;
            plain = std::move(*decoded);
        }
    }
    limits::charge(plain.size());
    auto inflated = inflate::inflate_zlib(plain, cap);
    if (!inflated) {
        if (too_large && inflated.error().kind == inflate::InflateError::Kind::OutputTooLarge) *too_large = true;
        return std::nullopt;
    }

    if (auto parms = dict_value(body, "/DecodeParms")) {
        auto predictor = dict_int(*parms, "/Predictor");
        if (predictor && *predictor >= 10) {
            auto cols = dict_int(*parms, "/Columns").value_or(1);
            std::size_t columns = cols < 2 ? 1 : static_cast<std::size_t>(cols);
            // Refused before anything is allocated when the rows it claims
            // do not fit the room.
            auto undone = detail::undo_png_predictor(inflated.value(), columns, cap);
            if (!undone && too_large) *too_large = true;
            return undone;
        }
    }
    return std::move(inflated).value();
}

namespace detail {

std::optional<Bytes> ascii85_decode(ByteView data) {
    Bytes out;
    out.reserve(data.size() / 5 * 4 + 4);
    std::uint32_t group[5];
    std::size_t n = 0;
    auto flush = [&](std::size_t count) -> bool {
        // count digits in group (2..5); missing ones count as 'u'.
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 5; ++i) v = v * 85 + (i < count ? group[i] : 84);
        if (v > 0xFFFFFFFFull) return false;
        for (std::size_t i = 0; i + 1 < count; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
        return true;
    };
    std::size_t i = 0;
    if (data.size() >= 2 && data[0] == '<' && data[1] == '~') i = 2;
    for (; i < data.size(); ++i) {
        const std::uint8_t c = data[i];
        if (c == '~') break;  // "~>" ends the data
        if (util::is_pdf_space(c) || c == 0) continue;
        if (c == 'z' && n == 0) {
            out.insert(out.end(), 4, 0);
            continue;
        }
        if (c < '!' || c > 'u') return std::nullopt;
        group[n++] = c - '!';
        if (n == 5) {
            if (!flush(5)) return std::nullopt;
            n = 0;
        }
    }
    if (n == 1) return std::nullopt;
    if (n > 1 && !flush(n)) return std::nullopt;
    return out;
}

std::optional<Bytes> ascii_hex_decode(ByteView data) {
    Bytes out;
    out.reserve(data.size() / 2 + 1);
    int high = -1;
    for (std::uint8_t c : data) {
        if (c == '>') break;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (util::is_pdf_space(c) || c == 0) continue;
        else return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
    return out;
}

}  // namespace detail

Doc Doc::parse_with_password(ByteView file, std::string_view password, const limits::Limits& limits) {
    Doc doc;
    doc.allowance_ = std::make_unique<limits::Allowance>(limits, file.size());
    limits::Allowance& allowance = *doc.allowance_;
    limits::Charging charging(allowance);
    const ByteView f = file;
    const std::string_view s = as_chars(f);
    // Each new entry of the maps is charged as it is made; when the memory
    // allowance refuses one, the scan stops there.
    auto remember = [&](std::uint32_t num, std::uint16_t gen, ByteView body) {
        if (!allowance.work(kObjectUnits)) return false;
        auto [g, fresh_gen] = doc.generations.try_emplace(num, gen);
        if (!fresh_gen) g->second = gen;
        else if (!allowance.keep(kGenerationEntryBytes)) return false;
        auto [o, fresh] = doc.objects.try_emplace(num, body);
        if (!fresh) o->second = body;
        else if (!allowance.keep(kObjectEntryBytes)) return false;
        return true;
    };

    // 1. Object scan.
    ForwardFinder endstream(s, "endstream");
    std::size_t p = 0;
    while (s.size() >= 4 && p <= s.size() - 4) {
        std::size_t P = find_from(s, " obj", p);
        if (P == npos) break;
        if (allowance.spent()) break;
        auto hdr = read_header(s, P);
        if (!hdr) {
            p = P + 4;
            continue;
        }
        std::size_t B = P + 4, end = s.size();
        if (s.size() - B >= 6) {
            std::size_t O = find_from(s, "endobj", B);
            if (O == npos) O = s.size();
            end = O;
            auto S = detail::find_stream_keyword(f, B, O);
            if (S && s.size() - *S >= 9) {
                std::size_t E = endstream.find(*S);
                if (E != npos) {
                    std::size_t after = find_from(s, "endobj", E);
                    end = after == npos ? s.size() : after;
                }
            }
        }
        if (!remember(hdr->num, hdr->gen, f.subspan(B, end - B))) break;
        p = end;
    }

    // Types of the direct objects, read once.
    std::vector<std::uint32_t> xrefs, catalogs, objstms;
    for (auto& [num, body] : doc.objects) {
        auto t = dict_value(body, "/Type");
        if (!t) continue;
        std::string_view type = as_chars(*t);
        if (type == "/XRef") xrefs.push_back(num);
        else if (type == "/Catalog") catalogs.push_back(num);
        else if (type == "/ObjStm") objstms.push_back(num);
    }

    // 2. Trailer information: each entry from the first candidate giving it.
    std::optional<std::uint32_t> encrypt_ref;
    std::optional<ByteView> encrypt_inline;
    Bytes id;
    auto read_candidate = [&](ByteView cand) {
        if (!doc.root) {
            if (auto v = dict_value(cand, "/Root")) doc.root = parse_ref(*v);
        }
        if (!encrypt_ref && !encrypt_inline) {
            if (auto v = dict_value(cand, "/Encrypt")) {
                // An encryption dictionary written in place is as binding as a
                // referenced one: reading it as unencrypted would lose the
                // statement to "no text layer" instead of asking for the password.
                if (v->size() >= 2 && (*v)[0] == '<' && (*v)[1] == '<') encrypt_inline = *v;
                else encrypt_ref = parse_ref(*v);
            }
        }
        if (id.empty()) {
            if (auto v = dict_value(cand, "/ID")) {
                auto items = array_items(*v);
                if (!items.empty()) id = string_bytes(items.front());
            }
        }
    };
    auto done = [&] { return doc.root && (encrypt_ref || encrypt_inline) && !id.empty(); };
    if (s.size() >= 7) {
        // A window that holds none of the keys still wanted cannot give
        // anything; skipping those keeps a file full of "trailer" cheap.
        ForwardFinder next_root(s, "/Root"), next_encrypt(s, "/Encrypt"), next_id(s, "/ID");
        auto wanted_within = [](ForwardFinder& key, bool wanted, std::size_t from, std::size_t to) {
            if (!wanted) return false;
            std::size_t at = key.find(from);
            return at != npos && at < to;
        };
        // Each window ends where the next "trailer" begins, so that no byte is
        // read for more than one of them.
        std::size_t next = find_from(s, "trailer", 0);
        while (next != npos && !done()) {
            std::size_t from = next + 7;
            next = find_from(s, "trailer", from);
            std::size_t to = from + std::min<std::size_t>(4096, std::min(next, s.size()) - from);
            if (!wanted_within(next_root, !doc.root, from, to) &&
                !wanted_within(next_encrypt, !encrypt_ref && !encrypt_inline, from, to) &&
                !wanted_within(next_id, id.empty(), from, to))
                continue;
            limits::charge(to - from);
            read_candidate(f.subspan(from, to - from));
        }
    }
    for (std::uint32_t num : xrefs) {
        if (done()) break;
        limits::charge(doc.objects[num].size());
        read_candidate(doc.objects[num]);
    }

    // 3. Catalogue fallback.
    if (!doc.root && !catalogs.empty()) doc.root = catalogs.front();

    // 4. Encryption.
    std::optional<ByteView> encrypt_dict = encrypt_inline;
    if (encrypt_ref) encrypt_dict = doc.get(*encrypt_ref);
    if (encrypt_ref || encrypt_inline) {
        if (!encrypt_dict) {
            doc.needs_password = true;
        } else {
            doc.security = security::open(*encrypt_dict, id, as_bytes(password));
            if (!doc.security) doc.needs_password = true;
        }
    }

    // 5. Object streams. Each decode is charged to the document's allowance
    // by the bytes it gave (a failed one by the most it was allowed), and what
    // is kept to its memory, so that a small file cannot make the document
    // decode or hold without bound; members are counted. Members never
    // overlap: each one starts at or after the end of the one before, so their
    // bodies together are no larger than the data that holds them.
    std::vector<std::pair<std::uint32_t, ByteView>> members;
    bool cut = false;
    for (std::uint32_t osn : objstms) {
        if (members.size() >= detail::kObjectStreamMemberCap || allowance.spent()) {
            cut = true;
            break;
        }
        const std::size_t cap =
            static_cast<std::size_t>(decode_room(largest_decode(doc.objects[osn].size()), allowance));
        if (cap == 0) {
            cut = true;
            break;
        }
        bool too_large = false;
        auto decoded = doc.stream(osn, cap, &too_large);
        allowance.work(kDecodedByteUnits * (decoded ? std::max<std::size_t>(decoded->size(), 1) : cap));
        if (!decoded) {
            cut = cut || too_large;
            continue;
        }
        if (!allowance.keep(decoded->size())) {
            cut = true;
            continue;
        }
        ByteView body = doc.objects[osn];
        auto nv = dict_int(body, "/N").value_or(0), fv = dict_int(body, "/First").value_or(0);
        std::uint64_t n = nv < 1 ? 0 : static_cast<std::uint64_t>(nv);
        std::uint64_t first = fv < 1 ? 0 : static_cast<std::uint64_t>(fv);
        std::uint64_t room = detail::kObjectStreamMemberCap - members.size();
        if (n > room) {
            n = room;
            cut = true;
        }

        auto data = std::make_shared<const Bytes>(std::move(*decoded));
        std::string_view ds = as_chars(*data);
        std::string_view header = ds.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(first, ds.size())));
        if (!util::valid_utf8(header)) header = {};
        // The pairs of the members read, and the offset after the last one.
        std::vector<std::uint64_t> list;
        for (std::size_t i = 0; i < header.size() && list.size() < 2 * n + 2;) {
            while (i < header.size() && util::is_pdf_space(static_cast<unsigned char>(header[i]))) ++i;
            std::size_t j = i;
            while (j < header.size() && !util::is_pdf_space(static_cast<unsigned char>(header[j]))) ++j;
            if (j > i) {
                if (auto v = detail::parse_u64(header.substr(i, j - i))) list.push_back(*v);
            }
            i = j;
        }
        std::uint64_t count = std::min<std::uint64_t>(n, list.size() / 2);
        bool used = false;
        std::uint64_t taken_to = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            auto num = static_cast<std::uint32_t>(list[2 * i]);
            auto start = util::checked_add(first, list[2 * i + 1]);
            std::optional<std::uint64_t> end = ds.size();
            if (2 * i + 3 < list.size()) end = util::checked_add(first, list[2 * i + 3]);
            if (!start || !end || *end < *start || *end > ds.size() || *start < taken_to) continue;
            if (doc.generations.contains(num)) continue;
            // The member's entries in `objects` and `stream_members`.
            if (!doc.stream_members.contains(num) &&
                !(allowance.work(kObjectUnits) && allowance.keep(kObjectEntryBytes + kGenerationEntryBytes))) {
                cut = true;
                break;
            }
            members.emplace_back(num, ByteView(*data).subspan(static_cast<std::size_t>(*start),
                                                              static_cast<std::size_t>(*end - *start)));
            doc.stream_members.insert(num);
            taken_to = *end;
            used = true;
        }
        // The members are views into the data, which was charged above.
        if (used) doc.storage_.push_back(data);
        else allowance.release(data->size());
    }
    if (cut) {
        allowance.mark_cut();
        doc.notes.emplace_back(kObjectsCutNote);
    }
    for (auto& [num, view] : members) doc.objects[num] = view;
    return doc;
}

}  // namespace quorvex::pdf
