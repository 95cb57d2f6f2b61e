// What reading a statement draws from its document's allowance, per byte of
// the file: the work spent and the most memory kept at once, beside what the
// production limits allow a file of that size. For tuning the limits on real
// and long statements. A benchmark, not a test.
//   bench_allowance FILE.pdf...
// Prints one line per file: bytes, pages, work, work per byte, kept peak,
// kept per byte, and the share of each allowance used.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doc_limits.h"
#include "pdf.h"
#include "rows.h"
#include "text.h"

using namespace quorvex;

namespace {

// The reading of the whole-document analysis, kept in step with it: pages,
// glyphs and lines under the document's allowance, then the rows.
void read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    const pdf::Doc doc = pdf::Doc::parse_with_password(file, "");
    limits::Allowance& allowance = doc.allowance();
    limits::Charging charging(allowance);
    const auto pages = text::pages(doc);
    text::Reading reading;
    text::PageText page;
    std::vector<text::Line> lines;
    for (std::size_t i = 0; i < pages.size() && !allowance.spent(); ++i) {
        text::extract_page(doc, pages[i], reading, page);
        for (auto& line : text::lines(page.items, i)) {
            std::uint64_t held = sizeof(text::Line);
            for (const auto& cell : line.cells) held += sizeof(text::Cell) + cell.text.size();
            if (!allowance.keep(held)) break;
            lines.push_back(std::move(line));
        }
    }
    page = {};
    auto statement = rows::statement(lines);
    const limits::Limits limits = limits::Limits::production();
    const double bytes = static_cast<double>(file.size());
    std::printf("%-40s %10zu B %5zu pages %6zu rows  work %12llu (%7.1f/B, %5.1f%% of %llu)  kept %11llu (%6.1f/B, %5.1f%% of %llu)%s\n",
                path.substr(path.find_last_of('/') + 1).c_str(), file.size(), pages.size(), statement.rows.size(),
                static_cast<unsigned long long>(allowance.work_spent()), allowance.work_spent() / bytes,
                100.0 * allowance.work_spent() / limits.work_for(file.size()),
                static_cast<unsigned long long>(limits.work_for(file.size())),
                static_cast<unsigned long long>(allowance.memory_peak()), allowance.memory_peak() / bytes,
                100.0 * allowance.memory_peak() / limits.memory_for(file.size()),
                static_cast<unsigned long long>(limits.memory_for(file.size())), allowance.cut() ? "  CUT" : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_allowance FILE.pdf...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) read(argv[i]);
    return 0;
}
