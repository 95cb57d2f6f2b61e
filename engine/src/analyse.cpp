// The whole-document analysis: bytes and a password in, the statement with
// its page count and notes out. Each call builds its own document, font cache
// and lines, so analyses on different threads share nothing.
#include "quorvex/analyse.h"

#include <algorithm>
#include <string>
#include <vector>

#include "font.h"
#include "pdf.h"
#include "rows.h"
#include "text.h"

namespace quorvex {

Expected<Analysis, std::string> analyse(ByteView file, std::string_view password) {
    const pdf::Doc doc = pdf::Doc::parse_with_password(file, password);
    if (doc.needs_password) return Expected<Analysis, std::string>::failure(std::string(kPasswordProtected));

    Analysis result;
    const std::vector<std::uint32_t> page_list = text::pages(doc);
    result.pages = page_list.size();

    if (doc.security) {
        result.notes.push_back("encrypted (revision " + std::to_string(doc.security->revision) + ", streams " +
                               std::string(pdf::security::name(doc.security->method)) + ") — opened locally");
    }
    result.notes.insert(result.notes.end(), doc.notes.begin(), doc.notes.end());

    text::Reading reading;
    std::vector<text::Line> all_lines;
    text::PageText page;  // one glyph list for every page
    for (std::size_t i = 0; i < page_list.size(); ++i) {
        text::extract_page(doc, page_list[i], reading, page);
        for (auto& note : page.notes) result.notes.push_back(std::move(note));
        std::vector<text::Line> page_lines = text::lines(page.items, i);
        all_lines.insert(all_lines.end(), std::make_move_iterator(page_lines.begin()),
                         std::make_move_iterator(page_lines.end()));
    }
    if (!page_list.empty() && all_lines.empty()) result.notes.emplace_back("no text layer");

    result.statement = rows::statement(all_lines);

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
    return result;
}

}  // namespace quorvex
