// The whole analysis on arbitrary bytes: never a crash, a hang or unbounded
// memory. Each input is read once: with the test statements' password when
// its last byte is odd, else with none, so that both kinds of opening are
// tried without reading anything twice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvex/analyse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool with_password = size > 0 && (data[size - 1] & 1) != 0;
    (void)quorvex::analyse(quorvex::ByteView(data, size), with_password ? std::string_view("Ledger-4417") : "");
    return 0;
}
