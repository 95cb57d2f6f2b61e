// The document scan on arbitrary bytes: parse with the empty password, list
// the pages and decode every stream. The scan's searches must stay linear:
// an input that makes the scan draw far more work from the document's
// allowance than it holds bytes is a find (object streams aside, whose
// decodes are charged by the bytes they give, and encrypted ones aside, whose
// password check draws for its hash rounds).
#include <cstddef>
#include <cstdint>

#include "pdf.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = quorvex::pdf::Doc::parse_with_password(quorvex::ByteView(data, size), "");
    bool object_streams = false;
    for (auto& [num, body] : doc.objects) {
        auto type = quorvex::pdf::dict_value(body, "/Type");
        object_streams = object_streams || (type && quorvex::as_chars(*type) == "/ObjStm");
    }
    const bool encrypted = doc.security || doc.needs_password;
    if (!object_streams && !encrypted && doc.allowance().work_spent() > 32 * static_cast<std::uint64_t>(size) + 256)
        __builtin_trap();
    quorvex::text::pages(doc);
    for (auto& [num, body] : doc.objects) doc.stream(num);
    return 0;
}
