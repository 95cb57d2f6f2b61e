// The content stream interpreter: one page's text-showing operators turned
// into positioned glyphs.
//
// Only the text model is followed (text and line matrices, the CTM with q/Q,
// the text state parameters and the glyph advance); paths, colours, images,
// form XObjects and marked content are skipped. Positions are in the page's
// default user space as drawn: boxes, rotation and user unit are not applied.
//
// Every content byte read, stream taken up, glyph and byte of glyph text is
// charged to the document's allowance, and the glyph items and the stream
// being read to its memory, since many pages may share one huge content
// stream; what pages share (a stream, a font, a resource dictionary, a
// /Contents value) is read once. Notes are said once per document. A page
// holds a bounded number of glyph items and saved graphics states.
// Tokens are read one at a time and every operator empties the operand
// stack, so the operands of an operator are exactly the tokens between it and
// the previous operator, and memory follows the longest such run (itself
// capped), not the page.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "lexer.h"
#include "text.h"
#include "util.h"

namespace quorvex::text {

Matrix multiply(const Matrix& l, const Matrix& r) {
    return Matrix{l.a * r.a + l.b * r.c,       l.a * r.b + l.b * r.d,       l.c * r.a + l.d * r.c,
                  l.c * r.b + l.d * r.d,       l.e * r.a + l.f * r.c + r.e, l.e * r.b + l.f * r.d + r.f};
}

namespace {

using lexer::Token;
using Kind = lexer::Token::Kind;

// Operands kept at most before the oldest are dropped.
constexpr std::size_t kMaxOperands = std::size_t{1} << 16;

// At most this many glyph items are reserved ahead of reading a page.
constexpr std::uint64_t kReserveItems = std::uint64_t{1} << 15;

// The work charged for taking up one content stream, besides its bytes.
constexpr std::uint64_t kStreamWork = 256;

// The work of one glyph shown, besides a unit per byte of its text: its font
// looked up, its text and width found, its position worked out and its item
// made.
constexpr std::uint64_t kGlyphUnits = 24;

// Bytes of new memory per unit of work when the glyph list grows (the list
// is kept from page to page, so this is paid once for the largest page).
constexpr std::uint64_t kGrowthBytesPerUnit = 1;

// The work of one content token, besides its bytes.
constexpr std::uint64_t kTokenUnits = 8;

// The tree of pages is read to the same depth as the page list reads it.
constexpr int kMaxTreeDepth = 64;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

Matrix translation(double tx, double ty) { return Matrix{1, 0, 0, 1, tx, ty}; }

ByteView trim_space(ByteView v) {
    std::size_t i = 0, n = v.size();
    while (i < n && util::is_pdf_space(v[i])) ++i;
    while (n > i && util::is_pdf_space(v[n - 1])) --n;
    return v.subspan(i, n - i);
}

// A value resolved one level: a reference to an existing object gives that
// object's body, anything else (a missing object's reference included) the
// value itself.
ByteView resolve(const pdf::Doc& doc, ByteView value) {
    if (auto num = pdf::parse_ref(value)) {
        if (auto body = doc.get(*num)) return *body;
    }
    return value;
}

// The page's resources: its own, else (when the page has no fonts written
// straight into its dictionary) those of the nearest ancestor that has them.
// What an ancestor passes down is remembered for every node on the way, so
// pages under one wide node do not each read it again.
ByteView page_resources(const pdf::Doc& doc, ByteView page, Reading& r) {
    if (auto own = pdf::dict_value(page, "/Resources")) return resolve(doc, *own);
    if (pdf::dict_value(page, "/Font")) return page;
    std::unordered_set<std::uint32_t> visited;
    std::vector<std::uint32_t> walked;
    std::optional<ByteView> found;
    ByteView node = page;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        auto parent_value = pdf::dict_value(node, "/Parent");
        if (!parent_value) break;
        auto parent = pdf::parse_ref(*parent_value);
        if (!parent || !visited.insert(*parent).second) break;
        if (auto known = r.inherited_resources.find(*parent); known != r.inherited_resources.end()) {
            found = known->second;
            break;
        }
        walked.push_back(*parent);
        auto body = doc.get(*parent);
        if (!body) break;
        if (auto res = pdf::dict_value(*body, "/Resources")) {
            found = resolve(doc, *res);
            break;
        }
        node = *body;
    }
    for (std::uint32_t n : walked)
        if (r.inherited_resources.emplace(n, found).second) pdf::remembered(doc);
    return found ? *found : page;
}

// The font names of a page's resources, read once per resource dictionary
// and once per /Font dictionary, however many pages or resources name them.
std::shared_ptr<const FontNames> resource_fonts(const pdf::Doc& doc, ByteView resources, Reading& r) {
    auto [known, fresh] = r.resource_fonts.try_emplace({resources.data(), resources.size()});
    if (!fresh) return known->second;
    pdf::remembered(doc);
    std::shared_ptr<const FontNames> names = std::make_shared<const FontNames>();
    if (auto font_value = pdf::dict_value(resources, "/Font")) {
        ByteView dict = resolve(doc, *font_value);
        auto [it, first] = r.font_names.try_emplace({dict.data(), dict.size()});
        if (first) {
            ++r.font_dicts_read;
            auto read = std::make_shared<const FontNames>(detail::page_fonts(dict));
            std::uint64_t size = 64;
            for (const auto& [name, num] : *read) size += name.size() + 48;
            doc.allowance().keep(size);
            it->second = std::move(read);
        }
        names = it->second;
    }
    known->second = names;
    return names;
}

// The content streams a page's /Contents names: one stream, the streams of
// an array, or those of an array object the page refers to. Read once per
// value (by where its bytes lie), so pages that share an array, or one stream
// object, share its reading.
std::shared_ptr<ContentList> content_list(const pdf::Doc& doc, ByteView page, Reading& r) {
    auto contents = pdf::dict_value(page, "/Contents");
    if (!contents) return nullptr;
    ByteView where = *contents;
    std::optional<std::uint32_t> single;
    const bool direct_array = !contents->empty() && (*contents)[0] == '[';
    if (!direct_array) {
        single = pdf::parse_ref(*contents);
        if (!single) return nullptr;
        if (auto body = doc.get(*single)) where = *body;
    }
    auto [it, fresh] = r.contents.try_emplace({where.data(), where.size()});
    if (!fresh) {
        doc.allowance().work(1);
        return it->second;
    }
    ++r.content_lists_read;
    auto list = std::make_shared<ContentList>();
    // A reference to an array of streams is as good as the array itself.
    // (Where the object is missing, `where` is the reference itself, no array.)
    ByteView array = direct_array ? where : trim_space(where);
    if (!array.empty() && array[0] == '[') {
        list->array = true;
        bool items_cut = false;
        for (ByteView item : pdf::items_with_refs(array, &items_cut))
            if (auto num = pdf::parse_ref(item)) list->streams.push_back(*num);
        if (items_cut) doc.allowance().mark_cut();
    } else if (single) {
        list->streams.push_back(*single);
    }
    doc.allowance().keep(list->streams.size() * sizeof(std::uint32_t) + 64);
    it->second = list;
    return list;
}

double operand(const Token& t) { return t.kind == Kind::Number ? t.number : 0; }

// The width the font gives for a code: its entry in /Widths or /W, else an
// explicit /DW or /MissingWidth. Nothing when the record only holds its
// built-in default, whatever that value is.
std::optional<double> given_width(const font::Font& font, std::uint32_t code) {
    if (auto it = font.widths->find(code); it != font.widths->end()) return it->second;
    if (font.default_width_given) return font.default_width;
    return std::nullopt;
}

// The glyph's extent along x in user space, when the font gives a usable
// width for it (a given width is taken as it is, even when it equals the
// built-in default).
std::optional<double> glyph_width(std::optional<double> given, double wx, const Matrix& m) {
    if (!given || !(*given > 0) || !std::isfinite(*given)) return std::nullopt;
    double width = std::fabs(wx * m.a);
    if (!std::isfinite(width)) return std::nullopt;
    return width;
}

class Interpreter {
public:
    Interpreter(const pdf::Doc& doc, Reading& reading, std::shared_ptr<const FontNames> page_fonts,
                PageText& out)
        : doc_(doc), reading_(reading), page_fonts_(std::move(page_fonts)), out_(out) {}

    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Whether more graphics states were saved than a page may keep.
    bool states_cut() const { return states_cut_; }

    // One stream's bytes, and what keeps them alive.
    struct Segment {
        std::shared_ptr<const Bytes> keep;
        ByteView bytes;
    };

    // Reads the content a token at a time, from the segments `next` gives in
    // turn (false at the end): the streams of a page's array are read as one
    // content, each followed by a line feed (which ends any other token), so
    // a string or image data may run on from one into the next without the
    // streams being copied. Returns false when the allowance or the
    // page's item cap cut the page short. Only the operands since the last
    // operator are kept, in slots whose string storage is reused from one
    // operator to the next.
    template <class Next>
    bool run(Next&& next) {
        Segment current;
        if (!next(current)) return true;
        lexer::Lexer lex(current.bytes);
        std::size_t& n = operands_;
        for (;;) {
            if (n == stack_.size()) stack_.emplace_back();
            Token& t = stack_[n];
            if (!lex.next(t)) {
                if (!next(current)) return true;
                lex.carry_on(current.bytes, t);
                continue;
            }
            while (lex.open() && t.kind == Kind::String) {
                if (!next(current)) break;
                lex.carry_on(current.bytes, t);
            }
            // A token costs more than its bytes (a number is parsed): paid
            // for as it is taken.
            if (!doc_.allowance().work(kTokenUnits)) return false;
            if (t.kind != Kind::Word) {
                if (++n == kMaxOperands) {
                    // No real operator takes this many operands; the oldest
                    // half goes (its slots kept for reuse), so a hostile run
                    // costs bounded memory and the topmost operands stay.
                    // What went is left out of the reading.
                    doc_.allowance().mark_cut();
                    std::rotate(stack_.begin(), stack_.begin() + n / 2, stack_.begin() + n);
                    n -= n / 2;
                }
                continue;
            }
            if (!apply(t.text, std::span<const Token>(stack_.data(), n))) return false;
            n = 0;
        }
    }

private:
    void next_line(double tx, double ty) {
        s_.tlm = multiply(translation(tx, ty), s_.tlm);
        s_.tm = s_.tlm;
    }

    bool show(const Token& t) {
        if (t.kind != Kind::String) return true;
        return detail::show_string(doc_, out_, as_bytes(t.text), s_, reading_);
    }

    void select_font(const Token& name) {
        if (name.kind != Kind::Name) return;
        auto it = page_fonts_->find(name.text);
        if (it != page_fonts_->end()) {
            s_.font = it->second;
            return;
        }
        s_.font.reset();
        note_.assign("font /").append(name.text).append(" not in the page's resources");
        reading_.notes.add(out_.notes, note_, doc_.allowance());
    }

    bool apply(std::string_view op, std::span<const Token> ops) {
        const std::size_t n = ops.size();
        auto top = [&](std::size_t k) -> const Token& { return ops[n - 1 - k]; };  // k = 0: topmost
        auto num = [&](std::size_t k) { return operand(top(k)); };
        if (op.empty() || op.size() > 2) return true;
        switch (op[0]) {
            case 'q':
                if (op.size() != 1) return true;
                if (s_.saved_ctms.size() < kSavedStates) {
                    s_.saved_ctms.push_back(s_.ctm);
                } else {
                    // Saved no further: the matching restores keep the
                    // current transform, and the page gets a note.
                    ++s_.unsaved;
                    states_cut_ = true;
                }
                return true;
            case 'Q':
                if (op.size() != 1) return true;
                if (s_.unsaved > 0) {
                    --s_.unsaved;
                } else if (!s_.saved_ctms.empty()) {
                    s_.ctm = s_.saved_ctms.back();
                    s_.saved_ctms.pop_back();
                }
                return true;
            case 'c':
                if (op == "cm" && n >= 6) {
                    s_.ctm = multiply(Matrix{num(5), num(4), num(3), num(2), num(1), num(0)}, s_.ctm);
                }
                return true;
            case 'B':
                if (op == "BT") s_.tm = s_.tlm = Matrix{};
                return true;
            case '\'':
                if (op.size() == 1 && n >= 1) {
                    next_line(0, -s_.tl);
                    return show(top(0));
                }
                return true;
            case '"':
                if (op.size() == 1 && n >= 3) {
                    s_.tw = num(2);
                    s_.tc = num(1);
                    next_line(0, -s_.tl);
                    return show(top(0));
                }
                return true;
            case 'T':
                break;
            default:
                return true;
        }
        if (op.size() != 2) return true;
        switch (op[1]) {
            case 'f':
                if (n >= 2) {
                    select_font(top(1));
                    s_.tfs = num(0);
                }
                break;
            case 'm':
                if (n >= 6) s_.tm = s_.tlm = Matrix{num(5), num(4), num(3), num(2), num(1), num(0)};
                break;
            case 'd':
                if (n >= 2) next_line(num(1), num(0));
                break;
            case 'D':
                if (n >= 2) {
                    s_.tl = -num(0);
                    next_line(num(1), num(0));
                }
                break;
            case '*':
                next_line(0, -s_.tl);
                break;
            case 'L':
                if (n >= 1) s_.tl = num(0);
                break;
            case 'c':
                if (n >= 1) s_.tc = num(0);
                break;
            case 'w':
                if (n >= 1) s_.tw = num(0);
                break;
            case 'z':
                if (n >= 1) s_.th = num(0) / 100;
                break;
            case 's':
                if (n >= 1) s_.trise = num(0);
                break;
            case 'j':
                if (n >= 1) return show(top(0));
                break;
            case 'J':
                return show_array(ops);
            default:
                break;
        }
        return true;
    }

    bool show_array(std::span<const Token> ops) {
        std::size_t from = 0;
        for (std::size_t k = ops.size(); k-- > 0;) {
            if (ops[k].kind == Kind::ArrayOpen) {
                from = k;
                break;
            }
        }
        for (std::size_t k = from; k < ops.size(); ++k) {
            const Token& t = ops[k];
            if (t.kind == Kind::Number) {
                double tx = (t.number / -1000) * s_.tfs * s_.th;
                s_.tm = multiply(translation(tx, 0), s_.tm);
            } else if (!show(t)) {
                return false;
            }
        }
        return true;
    }

    const pdf::Doc& doc_;
    Reading& reading_;
    std::shared_ptr<const FontNames> page_fonts_;
    PageText& out_;
    TextState s_;
    std::size_t operands_ = 0;  // on the stack
    bool states_cut_ = false;
    std::string note_;  // a note being made, its storage reused
    std::vector<Token> stack_;
};

std::string no_content_note(std::uint32_t page) {
    return "page " + std::to_string(page) + ": no readable content stream (unsupported filter or none)";
}

}  // namespace

namespace detail {

FontNames page_fonts(ByteView font_dict) {
    // The dictionary's own entries, read once with the value scanners (as the
    // items of an array made of its inside) and paired key, value as a key
    // lookup pairs them, so the lookup stays linear however many names the
    // dictionary holds. Bare entries without "<<" are read the same way.
    FontNames fonts;
    std::string_view text = as_chars(font_dict);
    std::string_view inside = text;
    std::size_t open = text.find("<<");
    if (open != std::string_view::npos && text.substr(0, open).find('/') == std::string_view::npos) {
        std::size_t end = std::max(pdf::dict_end(font_dict, open), open + 2);
        inside = text.substr(open + 2, end - open - 2);
        if (inside.ends_with(">>")) inside.remove_suffix(2);
    }
    std::string wrapped;
    wrapped.reserve(inside.size() + 2);
    wrapped += '[';
    wrapped += inside;
    wrapped += ']';
    auto items = pdf::items_with_refs(as_bytes(wrapped));
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i].empty() || items[i][0] != '/') continue;  // a stray value where a key belongs
        std::string name = util::utf8_lossy(as_chars(items[i].subspan(1)));
        ByteView value = items[++i];
        // The first entry of a name is the one a key lookup finds.
        if (!seen.insert(name).second) continue;
        if (auto num = pdf::parse_ref(value)) fonts.emplace(std::move(name), *num);
    }
    return fonts;
}

std::vector<std::uint32_t> split_two_byte_codes(ByteView bytes) {
    std::vector<std::uint32_t> codes;
    codes.reserve((bytes.size() + 1) / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) codes.push_back(two_byte_code(bytes, i));
    return codes;
}

bool show_string(const pdf::Doc& doc, PageText& page, ByteView bytes, TextState& s, Reading& reading) {
    if (!s.font) return true;
    const font::Font& font = font::get(doc, *s.font, reading.fonts);
    limits::Allowance& allowance = doc.allowance();

    // Each glyph is charged one unit and a byte of work per byte of its
    // text, and the memory its item holds until the page's lines are made.
    auto show_code = [&](std::uint32_t code, bool single_byte_space) {
        if (page.items.size() >= kPageItems) {
            allowance.mark_cut();
            return false;
        }
        auto text = font.text_of(code);
        const std::string_view shown = text ? *text : kReplacement;
        const std::uint64_t held = sizeof(TextItem) + shown.size();
        if (!allowance.work(kGlyphUnits + shown.size()) || !allowance.keep(held)) return false;
        // Growing the glyph list moves it into new memory, whose pages the
        // system maps as they are first written: paid for before, a unit a
        // byte.
        if (page.items.size() == page.items.capacity() &&
            !allowance.work(std::max<std::size_t>(page.items.capacity(), 1) * sizeof(TextItem) / kGrowthBytesPerUnit))
            return false;
        reading.items_kept += held;
        const Matrix m = multiply(s.tm, s.ctm);
        TextItem item;
        item.text = std::string(shown);
        item.x = 0 * m.a + s.trise * m.c + m.e;
        item.y = 0 * m.b + s.trise * m.d + m.f;
        double size = 0 * m.b + s.tfs * m.d;
        item.size = (size == 0 || std::isnan(size)) ? s.tfs : std::fabs(size);
        const std::optional<double> given = given_width(font, code);
        const double w = given.value_or(font.default_width);
        const double wx = w / 1000 * s.tfs * s.th;
        item.width = glyph_width(given, wx, m);
        page.items.push_back(std::move(item));
        double tx = (w / 1000 * s.tfs + s.tc + (single_byte_space ? s.tw : 0)) * s.th;
        s.tm = multiply(translation(tx, 0), s.tm);
        return true;
    };

    if (font.two_byte) {
        // Code by code, with no list of them made.
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            if (!show_code(two_byte_code(bytes, i), false)) return false;
        }
    } else {
        for (std::uint8_t b : bytes) {
            if (!show_code(b, b == 32)) return false;
        }
    }
    return true;
}

}  // namespace detail

std::string cut_short_note(std::string_view where) {
    return std::string(where) + ": reading cut short (this document asks for more work or memory than its size allows)";
}

void Notes::add(std::vector<std::string>& to, std::string_view note, limits::Allowance& allowance) {
    // Making a note, and looking it up among those said, costs about as much
    // as reading a few dozen bytes besides its own.
    allowance.work(64 + note.size());
    // Past the caps a note is only counted, said before or not: a hostile
    // page may ask for millions.
    if (said_.size() >= kNoteCap || bytes_ + note.size() > kNoteBytes) {
        ++left_out_;
        return;
    }
    if (said_.contains(note)) return;
    // Held twice (the set and the list); never refused, as the caps bound it.
    const std::uint64_t held = 2 * note.size() + 64;
    if (held <= allowance.memory_left()) allowance.keep(held);
    bytes_ += note.size();
    said_.emplace(note);
    to.emplace_back(note);
}

void extract_page(const pdf::Doc& doc, std::uint32_t page, Reading& reading, PageText& out) {
    limits::Allowance& allowance = doc.allowance();
    limits::Charging charging(allowance);
    out.items.clear();
    out.notes.clear();
    allowance.release(reading.items_kept);
    reading.items_kept = 0;
    auto body = doc.get(page);
    if (!body) return;

    ByteView resources = page_resources(doc, *body, reading);
    Interpreter interp(doc, reading, resource_fonts(doc, resources, reading), out);
    std::shared_ptr<ContentList> list = content_list(doc, *body, reading);
    if (!list) {
        reading.notes.add(out.notes, no_content_note(page), allowance);
        return;
    }

    // Each stream is decoded (once per document, while it may be kept) and
    // read in turn, its bytes charged to the allowance; a list read to its
    // end drops the streams that cannot be read, so later pages naming it
    // do not try them again.
    bool cut = false, readable = false, content = false;
    std::uint64_t held = 0;
    std::size_t next = 0;
    std::vector<std::uint32_t> kept;
    const bool resolving = !list->resolved;
    auto next_segment = [&](Interpreter::Segment& seg) -> bool {
        if (cut) return false;
        while (next < list->streams.size()) {
            const std::uint32_t num = list->streams[next++];
            // Taking up a stream costs about as much as reading a few hundred
            // of its bytes, however short it is.
            if (!allowance.work(kStreamWork)) {
                cut = true;
                return false;
            }
            auto decoded = reading.fonts.streams.get(doc, num, pdf::StreamCache::Keep::OnReuse);
            if (decoded.refused) {
                cut = true;
                return false;
            }
            if (!decoded.data) continue;
            if (resolving) kept.push_back(num);
            readable = true;
            ByteView bytes = *decoded.data;
            const std::uint64_t left = allowance.work_left();
            if (bytes.size() > left) {
                bytes = bytes.first(static_cast<std::size_t>(left));
                cut = true;
            }
            allowance.work(bytes.size());
            if (!bytes.empty()) content = true;
            // Pages show about one glyph per eight bytes of content; room for
            // that (within reason) spares the list's repeated regrowth.
            if (out.items.empty()) out.items.reserve(std::min<std::size_t>(bytes.size() / 8, kReserveItems));
            // The stream read is held until the next one is taken up.
            allowance.release(held);
            held = 0;
            if (!allowance.keep(bytes.size())) {
                cut = true;
                return false;
            }
            held = bytes.size();
            seg = {decoded.data, bytes};
            return true;
        }
        return false;
    };
    if (!interp.run(next_segment)) cut = true;
    allowance.release(held);
    if (resolving && !cut && next >= list->streams.size()) {
        list->streams = std::move(kept);
        list->resolved = true;
    }
    // A page cut short marks the document so; where, the analysis says once
    // for the whole document.
    if (cut) {
        allowance.mark_cut();
    } else if (!readable || (!list->array && !content)) {
        reading.notes.add(out.notes, no_content_note(page), allowance);
        return;
    }
    if (interp.states_cut()) {
        allowance.mark_cut();
        reading.notes.add(out.notes, "page " + std::to_string(page) + ": graphics states nested too deep; reading cut short",
                          allowance);
    }
}

PageText extract_page(const pdf::Doc& doc, std::uint32_t page, Reading& reading) {
    PageText out;
    extract_page(doc, page, reading, out);
    return out;
}

}  // namespace quorvex::text
