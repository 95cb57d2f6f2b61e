// Raw DEFLATE and zlib decoding of arbitrary bytes under the cap a document's
// streams use: any result is fine, a crash, hang or unbounded allocation is
// not.
#include <cstddef>
#include <cstdint>

#include "inflate.h"
#include "pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kCap = quorvex::pdf::kStreamCap;
    quorvex::ByteView in(data, size);
    auto raw = quorvex::inflate::inflate(in, kCap);
    if (raw && raw.value().size() > kCap) __builtin_trap();
    auto z = quorvex::inflate::inflate_zlib(in, kCap);
    if (z && z.value().size() > kCap) __builtin_trap();
    if (!z) (void)z.error().to_string();
    return 0;
}
