// Font records: code-to-text maps and widths, from ToUnicode CMaps, the
// font dictionary's widths and the embedded TrueType program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf.h"
#include "quorvex/bytes.h"

namespace quorvex::font {

struct Font {
    std::string base_font;
    // Code -> index into `texts`. A range of codes that all map to one long
    // destination shares a single copy of it, so a crafted CMap cannot turn a
    // short stream into gigabytes of copies. Only codes up to 0xFFFF are kept:
    // shown strings never produce longer codes.
    std::unordered_map<std::uint32_t, std::uint32_t> to_unicode;
    std::vector<std::string> texts;
    // Code -> width in thousandths of a text-space unit.
    std::unordered_map<std::uint32_t, double> widths;
    double default_width = 500;
    // Whether the file gave default_width (/DW, /MissingWidth) rather than
    // the record keeping its built-in value.
    bool default_width_given = false;
    bool two_byte = false;
    std::vector<std::string> notes;

    // The text of a code, or nothing when the font maps nothing to it.
    std::optional<std::string_view> text_of(std::uint32_t code) const;
    // The width of a code: its entry in widths, else default_width.
    double width_of(std::uint32_t code) const;

    // Maps `code` to its own copy of `text` (replacing any earlier text).
    void set_text(std::uint32_t code, std::string text);
    // Maps `code` to the text at `index` of `texts`.
    void set_text_index(std::uint32_t code, std::uint32_t index);
    // Appends a text to the shared pool and gives its index.
    std::uint32_t add_text(std::string text);
};

// One per document: font object number -> record. Iteration order undefined.
using FontCache = std::unordered_map<std::uint32_t, Font>;

Font load(const pdf::Doc& doc, std::uint32_t num);

using GlyphMap = std::unordered_map<std::uint32_t, std::string>;

// Glyph id -> text from an embedded TrueType program, and one status line.
std::pair<GlyphMap, std::string> ttf_gid_to_unicode(ByteView font_program);

namespace detail {

// Work allowance for reading one font: every stored mapping or visited table
// entry spends one unit. Well-formed fonts stay far below it; crafted ones
// whose ranges or aliased tables would ask for billions of steps are cut off.
class WorkBudget {
public:
    explicit WorkBudget(std::uint64_t units) : left_(units) {}
    // Spends one unit; false (and cut() from then on) once none is left.
    bool spend() {
        if (left_ == 0) {
            cut_ = true;
            return false;
        }
        --left_;
        return true;
    }
    bool cut() const { return cut_; }

private:
    std::uint64_t left_;
    bool cut_ = false;
};

// Stored code mappings and widths per font record.
inline constexpr std::uint64_t kFontMappingCap = std::uint64_t{1} << 19;
// Steps spent on one embedded TrueType program.
inline constexpr std::uint64_t kTrueTypeWorkCap = std::uint64_t{1} << 24;
// The note added when either cap cuts the reading short.
inline constexpr std::string_view kCapNote = "too many mappings; reading cut short";

// Reads the bfchar and bfrange sections of a ToUnicode CMap into the font;
// gives whether any code was mapped (codes too long to keep included).
bool read_to_unicode(ByteView cmap, Font& font, WorkBudget& budget);
// The fallback of a simple font without ToUnicode: Latin-1, with the
// Windows code page's punctuation at 0x80-0x9F.
void map_latin1(Font& font);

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
};
GlyphMapResult read_glyph_map(ByteView font_program,
                              std::uint64_t work_cap = kTrueTypeWorkCap);

}  // namespace detail

}  // namespace quorvex::font
