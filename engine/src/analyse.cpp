// The whole-document analysis: bytes and a password in, the statement with
// its page count and notes out. Each call builds its own document, font cache
// and lines, so analyses on different threads share nothing.
//
// Stopping is decided here: once the document's allowance is spent no page
// is read any more, and the first cut (by the allowance or by a cap) gets the
// one note that says where. The lines kept set aside the work of reading
// their rows, so the rows of the pages read are read even when a later page
// spent everything else.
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

// Keeps the lines of one page that the allowance has room for, each with the
// work of reading its rows set aside; the rest are dropped (the allowance is
// then cut).
void keep_lines(std::vector<text::Line>& page_lines, limits::Allowance& allowance) {
    std::size_t kept = 0;
    for (; kept < page_lines.size(); ++kept) {
        const std::uint64_t bytes = held(page_lines[kept]);
        if (!allowance.keep(bytes)) break;
        if (!allowance.set_aside(rows::line_reserve(page_lines[kept]))) {
            allowance.release(bytes);
            break;
        }
    }
    page_lines.erase(page_lines.begin() + static_cast<std::ptrdiff_t>(kept), page_lines.end());
}

}  // namespace

Expected<Analysis, std::string> analyse(ByteView file, std::string_view password) {
    return analyse(file, password, limits::Limits::production());
}

Expected<Analysis, std::string> analyse(ByteView file, std::string_view password, const limits::Limits& limits) {
    const pdf::Doc doc = pdf::Doc::parse_with_password(file, password, limits);
    if (doc.needs_password) return Expected<Analysis, std::string>::failure(std::string(kPasswordProtected));
    limits::Allowance& allowance = doc.allowance();
    limits::Charging charging(allowance);
    text::Reading reading;
    Analysis result;

    if (doc.security) {
        result.notes.push_back("encrypted (revision " + std::to_string(doc.security->revision) + ", streams " +
                               std::string(pdf::security::name(doc.security->method)) + ") — opened locally");
    }
    result.notes.insert(result.notes.end(), doc.notes.begin(), doc.notes.end());

    // The first time the reading is found cut, it says where, once.
    auto note_cut = [&](std::string_view where, std::size_t page_position) {
        if (result.cut_short || !allowance.cut()) return;
        result.cut_short = true;
        result.cut_page = page_position;
        // The document's own reading may have said it already.
        if (std::find(doc.notes.begin(), doc.notes.end(), pdf::kObjectsCutNote) != doc.notes.end()) {
            result.cut_note = pdf::kObjectsCutNote;
            return;
        }
        result.cut_note = text::cut_short_note(where);
        reading.notes.add(result.notes, result.cut_note, allowance);
    };
    note_cut("objects", 0);

    const std::vector<std::uint32_t> page_list = text::pages(doc);
    result.pages = page_list.size();
    note_cut("page list", 0);

    std::vector<text::Line> all_lines;
    text::PageText page;  // one glyph list for every page
    for (std::size_t i = 0; i < page_list.size() && !allowance.spent(); ++i) {
        text::extract_page(doc, page_list[i], reading, page);
        for (auto& note : page.notes) result.notes.push_back(std::move(note));
        // The lines copy the glyphs' text: room for that is made sure of
        // before they are made, while the glyphs are still held. The page's
        // glyphs are done with once its lines are made; its lines stay until
        // the rows are read.
        if (allowance.keep(reading.items_kept)) {
            std::vector<text::Line> page_lines = text::lines(page.items, i);
            allowance.release(reading.items_kept);
            keep_lines(page_lines, allowance);
            all_lines.insert(all_lines.end(), std::make_move_iterator(page_lines.begin()),
                             std::make_move_iterator(page_lines.end()));
        }
        note_cut("page " + std::to_string(i + 1), i + 1);
    }
    page = {};
    // A reading that was cut short may have stopped before the text: it is not
    // known to have none.
    if (!page_list.empty() && all_lines.empty() && !allowance.cut()) result.notes.emplace_back("no text layer");

    allowance.take_reserve();
    result.statement = rows::statement(all_lines);
    note_cut("rows", 0);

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
    result.work_spent = allowance.work_spent();
    result.memory_peak = allowance.memory_peak();
    return result;
}

}  // namespace quorvex
