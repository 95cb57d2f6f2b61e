// The document scan on arbitrary bytes: parse with the empty password, list
// the pages and decode every stream. The scan's searches must stay linear:
// an input that makes them look at far more bytes than it holds is a find.
#include <cstddef>
#include <cstdint>

#include "pdf.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint64_t before = quorvex::pdf::detail::scan_work();
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::ByteView(data, size), "");
    if (quorvex::pdf::detail::scan_work() - before > 32 * static_cast<std::uint64_t>(size) + 256) __builtin_trap();
    quorvex::text::pages(doc);
    for (auto& [num, body] : doc.objects) doc.stream(num);
    return 0;
}
