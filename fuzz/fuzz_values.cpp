// Every value reader on arbitrary bytes: results must stay inside the input
// and nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf.h"

namespace {

// An empty view is not checked, since it reads no bytes; any other view must start at or after
// outer and end no later than it.
void check_inside(quorvex::ByteView outer, quorvex::ByteView inner) {
    if (inner.empty()) return;
    if (inner.data() < outer.data() || inner.data() + inner.size() > outer.data() + outer.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvex::pdf;
    quorvex::ByteView bytes(data, size);
    for (const char* key : {"/Type", "/Length", "/Kids", "/Filter", "/DecodeParms", "/O", "/K"}) {
        if (auto v = dict_value(bytes, key)) {
            check_inside(bytes, *v);
            for (auto item : array_items(*v)) {
                // Each item is checked against the value it came from, not only against the whole
                // input, so every nesting level stays inside its parent.
                check_inside(*v, item);
                (void)parse_ref(item);
                (void)string_bytes(item);
            }
            (void)string_bytes(*v);
            (void)parse_ref(*v);
        }
        (void)dict_name(bytes, key);
        (void)dict_int(bytes, key);
    }
    bool cut = false;
    auto items = array_items(bytes, &cut);
    // When the reader reports a cut, it must have stopped exactly at kArrayItemCap items.
    if (items.size() > kArrayItemCap || (cut && items.size() != kArrayItemCap)) std::abort();
    for (auto item : items) check_inside(bytes, item);
    (void)string_bytes(bytes);
    (void)parse_ref(bytes);
    // Only the first 64 start offsets are tried, which bounds the work for each input.
    for (std::size_t i = 0; i < size && i < 64; ++i)
        if (dict_end(bytes, i) > size) std::abort();
    return 0;
}
