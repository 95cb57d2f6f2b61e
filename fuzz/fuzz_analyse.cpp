// The whole analysis on arbitrary bytes: never a crash, a hang or unbounded
// memory, with and without a password.
#include <cstddef>
#include <cstdint>

#include "quorvex/analyse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::ByteView bytes(data, size);
    auto result = quorvex::analyse(bytes, "");
    if (!result) (void)quorvex::analyse(bytes, "Ledger-4417");
    return 0;
}
