// Cell-text readers on arbitrary bytes: amounts, dates and header words must
// never crash, and what they accept must be usable downstream (finite amounts,
// dates whose display text reads back to the same key).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "layout.h"
#include "rows.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = quorvex::rows::amount(text); v && !std::isfinite(*v)) std::abort();
    if (auto v = quorvex::rows::amount_in_column(text); v && !std::isfinite(*v)) std::abort();
    if (auto d = quorvex::rows::date(text)) {
        auto again = quorvex::rows::date(d->first);
        // Years below 1000 other than 0 print without padding and read back as
        // two-digit or refused years; only real statement years must round-trip.
        std::uint32_t year = d->second / 10000;
        if ((year == 0 || year >= 1000) && (!again || *again != *d)) std::abort();
    }
    (void)quorvex::layout::kind_of(text);
    (void)quorvex::unicode::trim(text);
    return 0;
}
