// Whole pages from arbitrary bytes: document scan, page list, content
// interpretation and line grouping, with the allowance of a real analysis, so
// that the fuzzer meets the costs an attacker could cause.
#include <cstddef>
#include <cstdint>

#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::ByteView(data, size), "");
    quorvex::text::Reading reading;
    auto pages = quorvex::text::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto page = quorvex::text::extract_page(doc, pages[i], reading);
        auto lines = quorvex::text::lines(page.items, i);
        for (const auto& line : lines) {
            if (line.cells.empty()) __builtin_trap();
        }
    }
    return 0;
}
