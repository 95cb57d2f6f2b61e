// Font records: code-to-text maps and widths, from ToUnicode CMaps, the
// font dictionary's widths and the embedded TrueType program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doc_cache.h"
#include "pdf.h"
#include "quorvex/bytes.h"

namespace quorvex::font {

// Code -> text. A range of codes that all map to one long destination shares
// a single copy of it, so a crafted CMap cannot turn a short stream into
// gigabytes of copies. Only codes up to 0xFFFF are kept: shown strings never
// produce longer codes.
//
// A document may hold thousands of these (a long statement whose every page
// carries its own fonts), kept to its end, so they are flat: the codes sorted
// with the index of their text, and the texts end to end in one string. Codes
// that lie close together (as a subset font's do) are also looked up
// directly, by a table of one slot per code up to the last.
struct CodeTexts {
    // (code, index of its text), one per code, sorted by code once finished.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> to_unicode;
    std::string pool;                // the texts, end to end
    std::vector<std::uint32_t> ends;  // where each text ends in `pool`
    // Code -> index of its text plus one (0: none), up to the last code;
    // empty when the codes are too sparse for it.
    std::vector<std::uint32_t> direct;

    // The text of a code, or nothing when nothing maps it.
    std::optional<std::string_view> text_of(std::uint32_t code) const;
    // Whether a text is mapped to `code`.
    bool maps(std::uint32_t code) const;
    // How many texts the pool holds.
    std::size_t text_count() const { return ends.size(); }

    // Building, then finish(): maps `code` to its own copy of `text`, or to
    // the text at `index` (a later mapping of a code replaces an earlier one).
    void set_text(std::uint32_t code, std::string_view text);
    void set_text_index(std::uint32_t code, std::uint32_t index);
    // Appends a text to the pool and gives its index.
    std::uint32_t add_text(std::string_view text);
    // Sorts the codes, keeping each code's last mapping, and gives back the
    // room that building left over.
    void finish();
};

// Code -> width in thousandths of a text-space unit.
using Widths = std::unordered_map<std::uint32_t, double>;

// A font record. What several fonts read from the same stream, array or
// dictionary (the ToUnicode CMap, the widths, the descendant font, the
// embedded program and what it gives) is read once and shared.
struct Font {
    std::string base_font;
    // From ToUnicode, or the Latin-1 fallback every simple font without one
    // shares; may be null.
    std::shared_ptr<const CodeTexts> cmap;
    // The embedded program's texts for the codes tried (those the CMap maps
    // included: text_of looks at the CMap first, so they never show); may be
    // null.
    std::shared_ptr<const CodeTexts> embedded;
    std::shared_ptr<const Widths> widths = std::make_shared<const Widths>();
    double default_width = 500;
    // Whether the file gave default_width (/DW, /MissingWidth) rather than
    // the record keeping its built-in value.
    bool default_width_given = false;
    bool two_byte = false;
    std::vector<std::string> notes;

    // The text of a code: the CMap's, else the embedded program's, else
    // nothing.
    std::optional<std::string_view> text_of(std::uint32_t code) const;
    // Whether the CMap or the embedded program maps the code.
    bool maps(std::uint32_t code) const;
    // The width of a code: its entry in widths, else default_width.
    double width_of(std::uint32_t code) const;
};

using GlyphMap = std::unordered_map<std::uint32_t, std::string>;

// Glyph id -> text from an embedded TrueType program, and one status line.
std::pair<GlyphMap, std::string> ttf_gid_to_unicode(ByteView font_program);

namespace detail {

// Memory one stored mapping or width keeps (a hash map's node and bucket).
inline constexpr std::uint64_t kEntryBytes = 48;
// The document's work for storing one entry (a mapping made, a text found
// or made for it, the entry sorted in): some thirty times a byte read. A
// ToUnicode range of 65,536 codes that each map to a character of their own
// was measured at some 600 ns a code, and was drawn one unit.
inline constexpr std::uint64_t kEntryUnits = 32;

// Work allowance for reading one part of a font (a CMap, a widths array, a
// program): every stored mapping or visited table entry spends one unit.
// Well-formed fonts stay far below it; crafted ones whose ranges or aliased
// tables would ask for billions of steps are cut off. With a document's
// allowance, each unit is also drawn from it, with the memory a stored entry
// keeps, and running out of either cuts the document short.
class WorkBudget {
public:
    explicit WorkBudget(std::uint64_t units, limits::Allowance* document = nullptr)
        : left_(units), document_(document) {}
    // Spends one unit for an entry that keeps `kept` bytes; false (and cut()
    // from then on) once none is left.
    bool spend(std::uint64_t kept = kEntryBytes) {
        if (left_ == 0 || (document_ && !(document_->work(kEntryUnits) && document_->keep(kept)))) {
            stop();
            return false;
        }
        --left_;
        return true;
    }
    // Spends `units` for steps that store nothing (table entries stepped
    // over, items looked at), before they are taken; false (and cut() from
    // then on) when fewer are left.
    bool walk(std::uint64_t units) {
        if (units > left_ || (document_ && !document_->work(units))) {
            left_ = 0;
            stop();
            return false;
        }
        left_ -= units;
        return true;
    }
    // Memory kept beyond an entry's (a text); false, and cut, when it does not fit.
    bool keep(std::uint64_t bytes) {
        if (document_ && !document_->keep(bytes)) {
            stop();
            return false;
        }
        return true;
    }
    bool cut() const { return cut_; }
    std::uint64_t left() const { return left_; }

private:
    void stop() {
        cut_ = true;
        if (document_) document_->mark_cut();
    }
    std::uint64_t left_;
    limits::Allowance* document_;
    bool cut_ = false;
};

// Stored code mappings of one CMap, or widths of one array.
inline constexpr std::uint64_t kFontMappingCap = std::uint64_t{1} << 19;
// Steps spent on one embedded TrueType program.
inline constexpr std::uint64_t kTrueTypeWorkCap = std::uint64_t{1} << 24;
// The note added when either cap cuts the reading short.
inline constexpr std::string_view kCapNote = "too many mappings; reading cut short";
// The longest ToUnicode destination, in bytes of UTF-16, that the PDF
// standard allows; a longer one is not read, and its font says so.
inline constexpr std::size_t kLongestDestination = 512;
inline constexpr std::string_view kLongDestinationNote =
    "ToUnicode destination longer than 512 bytes left out";

// Reads the bfchar and bfrange sections of a ToUnicode CMap, a token at a
// time; gives whether any code was mapped (codes too long to keep, and
// destinations too long to read, included). `too_long` is set when a
// destination was left out.
bool read_to_unicode(ByteView cmap, CodeTexts& out, WorkBudget& budget, bool* too_long = nullptr);
// The fallback of a simple font without ToUnicode: Latin-1, with the
// Windows code page's punctuation at 0x80-0x9F.
void map_latin1(CodeTexts& out);

// Big-endian UTF-16 to UTF-8 (a final odd byte ignored; bad surrogates U+FFFD).
std::string utf16be_to_text(ByteView bytes);

// The text a glyph name stands for, by the small fixed rules of the glyph map.
std::optional<std::string> glyph_name_text(std::string_view name);

struct CmapRecord {
    std::uint16_t platform_id = 0;
    std::uint16_t encoding_id = 0;
    std::uint32_t offset = 0;
    friend bool operator==(const CmapRecord&, const CmapRecord&) = default;
};
std::vector<CmapRecord> read_cmap_records(ByteView cmap);
int cmap_record_rank(const CmapRecord& record);
std::vector<std::uint16_t> read_post_name_indices(ByteView post, std::uint32_t glyph_count);

// The tables of a font program that the glyph map reads, cut to the data.
struct Tables {
    std::optional<ByteView> cmap, post, gsub;
};
Tables read_table_directory(ByteView data);

struct PostNames {
    std::unordered_map<std::uint32_t, std::string> names;  // glyph id -> name
    std::string status;
};
// Each glyph named and each name stepped over is drawn from `budget`; a
// budget that runs out leaves the glyphs after it unnamed.
PostNames read_post_names(ByteView post, WorkBudget& budget);
PostNames read_post_names(ByteView post);

// GSUB step 1: alternate glyph -> base glyph from every single substitution.
using AlternateMap = std::unordered_map<std::uint32_t, std::uint32_t>;
std::pair<AlternateMap, std::string> read_gsub_alternates(std::optional<ByteView> gsub,
                                                          WorkBudget& budget);
// GSUB step 2: alternates without text take their base glyph's text; gives
// how many did.
std::int64_t inherit_alternate_texts(const AlternateMap& alternates, GlyphMap& glyphs);

struct GlyphMapResult {
    GlyphMap glyphs;
    std::string status;
    bool cut = false;  // the work cap stopped the reading early
    std::uint64_t work = 0;  // units spent
};
GlyphMapResult read_glyph_map(ByteView font_program,
                              std::uint64_t work_cap = kTrueTypeWorkCap);

}  // namespace detail

// The items of an array, and whether it held more than are read.
struct ParsedArray {
    std::vector<ByteView> items;
    bool cut = false;
};

// One document's fonts: the records by object number and the parts records
// share, each read once. What they cost is drawn from the document's
// allowance (Doc::allowance).
struct FontCache {
    struct SharedTexts {
        std::shared_ptr<const CodeTexts> texts;
        bool mapped = false;  // the CMap maps some code
        bool cut = false;     // a cap stopped its reading
        bool refused = false;  // not decoded: the document's allowance is spent
        bool too_long = false;  // a destination was left out
    };
    struct SharedWidths {
        std::shared_ptr<const Widths> widths;
        bool cut = false;        // the mapping cap stopped its reading
        bool items_cut = false;  // the array held more items than are read
    };
    // What an embedded program gives: its glyph map (glyph id -> text; the
    // decoded program itself is not kept) and status line.
    struct SharedProgram {
        std::shared_ptr<const CodeTexts> glyphs;  // null: no program
        std::string status;
        bool cut = false;      // the work cap stopped the reading early
        bool refused = false;  // not decoded: the document's allowance is spent
    };
    // What a font descriptor gives.
    struct Descriptor {
        std::optional<std::int64_t> missing_width;
        std::optional<std::uint32_t> font_file2;
    };
    // What a Type0 font's descendant (a CIDFont dictionary) gives.
    struct Descendant {
        bool exists = false;
        std::optional<std::int64_t> dw;
        const SharedWidths* widths = nullptr;  // null: no /W
        std::optional<std::uint32_t> descriptor;  // an existing descriptor object
        std::shared_ptr<const Bytes> cid_to_gid;
        bool cid_to_gid_refused = false;
    };
    // The embedded program's texts for the codes a font tries: the same for
    // every font with the same program, glyph map and codes to try.
    struct Embedded {
        std::shared_ptr<const CodeTexts> texts;
        std::string status;
        bool cut = false;
        bool refused = false;  // the program was not decoded: the document's allowance is spent
    };
    // The program's object, the widths whose codes a Type0 font tries (null:
    // none), the CIDToGIDMap's bytes (null: glyphs are codes), two-byte.
    using EmbeddedKey = std::tuple<std::uint32_t, const void*, const void*, bool>;

    std::unordered_map<std::uint32_t, Font> records;  // iteration order undefined
    pdf::StreamCache streams;
    std::unordered_map<std::uint32_t, SharedTexts> cmaps;        // by stream object
    std::unordered_map<std::uint32_t, SharedProgram> programs;  // by stream object
    std::shared_ptr<const CodeTexts> latin1;  // the fallback of simple fonts without ToUnicode
    // Widths by the array object they come from, or by the bytes of an
    // array written in place (and the simple font's first code, up to 256):
    // fonts naming one array, or equal ones, share its reading.
    std::map<std::pair<const void*, std::int64_t>, SharedWidths> widths;
    // Arrays written out in place, by their bytes: the first of equal ones
    // stands for all.
    std::map<std::string_view, const void*> direct_arrays;
    // The items of arrays given by reference (/DescendantFonts, /Widths,
    // /W and its inner arrays), by object.
    std::unordered_map<std::uint32_t, std::shared_ptr<const ParsedArray>> arrays;
    std::unordered_map<std::uint32_t, Descendant> descendants;  // by CIDFont object
    std::unordered_map<std::uint32_t, Descriptor> descriptors;  // by descriptor object
    std::map<EmbeddedKey, Embedded> embedded;
    // Codes an embedded program adds beyond a CMap, by the two maps.
    std::map<std::pair<const void*, const void*>, std::uint64_t> added;
    // Readings done, for tests that count work.
    std::uint64_t fonts_read = 0, cmaps_read = 0, widths_read = 0, programs_read = 0;
    std::uint64_t embeddings_read = 0;
};

// The record of font object `num`, read on first use.
const Font& get(const pdf::Doc& doc, std::uint32_t num, FontCache& cache);
// Reads the record of font object `num` afresh (its shared parts from the cache).
Font load(const pdf::Doc& doc, std::uint32_t num, FontCache& cache);
// The same with a cache of its own.
Font load(const pdf::Doc& doc, std::uint32_t num);

}  // namespace quorvex::font
