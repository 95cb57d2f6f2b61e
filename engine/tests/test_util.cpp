#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "util.h"

using namespace quorvex::util;

TEST(Util, CheckedArithmeticRefusesOverflow) {
    EXPECT_EQ(checked_add<std::uint64_t>(1, 2), 3u);
    EXPECT_FALSE(checked_add<std::uint64_t>(std::numeric_limits<std::uint64_t>::max(), 1));
    EXPECT_FALSE(checked_mul<std::uint32_t>(0x10000, 0x10000));
    EXPECT_EQ(saturating_i64(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_i64(-5.9), -5);
    EXPECT_EQ(saturating_i64(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Util, Utf8LossyReplacesMaximalInvalidSubparts) {
    struct Case { std::string in, out; bool valid; } cases[] = {
        {"abc", "abc", true},
        {"h\xC3\xB4tel", "h\xC3\xB4tel", true},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
        {"\xE2\x82", "\xEF\xBF\xBD", false},              // truncated 3-byte sequence: one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate: three
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    }
}
