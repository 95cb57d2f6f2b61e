// The document scan on arbitrary bytes: parse with the empty password, list
// the pages and decode every stream.
#include <cstddef>
#include <cstdint>

#include "pdf.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::ByteView(data, size), "");
    quorvex::text::pages(doc);
    for (auto& [num, body] : doc.objects) doc.stream(num);
    return 0;
}
