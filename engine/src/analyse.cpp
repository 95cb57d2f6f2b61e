// The whole-document analysis: bytes and a password in, the statement with
// its page count and notes out. Each call builds its own document, font cache
// and lines, so analyses on different threads share nothing.
#include "quorvex/analyse.h"

#include <algorithm>
#include <string>
#include <vector>

#include "doc_limits.h"
#include "font.h"
#include "pdf.h"
#include "rows.h"
#include "text.h"

namespace quorvex {

namespace {

// The memory a line holds while the lines of all pages wait for the rows.
std::uint64_t held(const text::Line& line) {
    std::uint64_t bytes = sizeof(text::Line);
    for (const auto& cell : line.cells) bytes += sizeof(text::Cell) + cell.text.size();
    return bytes;
}

}  // namespace

Expected<Analysis, std::string> analyse(ByteView file, std::string_view password) {
    const pdf::Doc doc = pdf::Doc::parse_with_password(file, password);
    if (doc.needs_password) return Expected<Analysis, std::string>::failure(std::string(kPasswordProtected));
    limits::Allowance& allowance = doc.allowance();
    limits::Charging charging(allowance);
    // Where the reading was first cut short, for the note that says so.
    std::string cut_at;
    auto check_cut = [&](std::string_view where) {
        if (allowance.cut() && cut_at.empty()) cut_at = where;
    };
    check_cut("objects");

    Analysis result;
    const std::vector<std::uint32_t> page_list = text::pages(doc);
    result.pages = page_list.size();
    check_cut("page list");

    if (doc.security) {
        result.notes.push_back("encrypted (revision " + std::to_string(doc.security->revision) + ", streams " +
                               std::string(pdf::security::name(doc.security->method)) + ") — opened locally");
    }
    result.notes.insert(result.notes.end(), doc.notes.begin(), doc.notes.end());

    text::Reading reading;
    std::vector<text::Line> all_lines;
    text::PageText page;  // one glyph list for every page
    for (std::size_t i = 0; i < page_list.size() && !allowance.spent(); ++i) {
        text::extract_page(doc, page_list[i], reading, page);
        for (auto& note : page.notes) result.notes.push_back(std::move(note));
        // The lines copy the glyphs' text: room for that is made sure of
        // before they are made, while the glyphs are still held.
        if (!allowance.keep(reading.items_kept)) break;
        std::vector<text::Line> page_lines = text::lines(page.items, i);
        allowance.release(reading.items_kept);
        // The page's glyphs are done with once its lines are made; its lines
        // stay until the rows are read.
        for (const auto& line : page_lines) {
            if (!allowance.keep(held(line))) break;
        }
        all_lines.insert(all_lines.end(), std::make_move_iterator(page_lines.begin()),
                         std::make_move_iterator(page_lines.end()));
        check_cut("page " + std::to_string(page_list[i]));
    }
    page = {};
    // A reading that was cut short may have stopped before the text: it is not
    // known to have none.
    if (!page_list.empty() && all_lines.empty() && !allowance.cut()) result.notes.emplace_back("no text layer");

    result.statement = rows::statement(all_lines);
    check_cut("rows");

    // The cache has no order of its own; object-number order keeps two runs
    // over the same file identical.
    std::vector<std::uint32_t> noted;
    const auto& fonts = reading.fonts.records;
    for (const auto& [num, font] : fonts)
        if (!font.notes.empty()) noted.push_back(num);
    std::sort(noted.begin(), noted.end());
    for (std::uint32_t num : noted) {
        const font::Font& font = fonts.at(num);
        std::string note = "font " + std::to_string(num) + " (" + font.base_font + "): ";
        for (std::size_t k = 0; k < font.notes.size(); ++k) {
            if (k) note += "; ";
            note += font.notes[k];
        }
        result.notes.push_back(std::move(note));
    }
    if (reading.notes.left_out() > 0)
        result.notes.push_back("notes: " + std::to_string(reading.notes.left_out()) + " more left out");
    // Font readings and other caps mark the allowance cut too; whatever cut
    // the reading, one note that is not a font note says so.
    check_cut("fonts");
    result.cut_short = !cut_at.empty();
    if (result.cut_short && !cut_short_note(result)) result.notes.push_back(text::cut_short_note(cut_at));
    return result;
}

const std::string* cut_short_note(const Analysis& analysis) {
    for (const auto& note : analysis.notes)
        if (note.find("reading cut short") != std::string::npos && !note.starts_with("font ")) return &note;
    return nullptr;
}

}  // namespace quorvex
