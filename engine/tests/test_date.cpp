// Statement dates: the accepted writings, the refusals (never a month-first
// guess) and the round trip of the display text through the reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rows.h"

using quorvex::rows::date;

namespace {
// Folds the reader's optional (display text, key) pair into one string, "text #key" or "none", so
// a single comparison checks the text, the key and any refusal together.
std::string show(const std::optional<std::pair<std::string, std::uint32_t>>& d) {
    return d ? d->first + " #" + std::to_string(d->second) : "none";
}
}  // namespace

// Each key is year*10000 + month*100 + day: 15 Jan 2024 gives 20240115, and a date with no year
// gives 0 + 100 + 5 = 105 for 5 Jan, shown without a year.
TEST(Date, ReaderTable) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"15/01/2024", "15 Jan 2024 #20240115"},
        {"15-01-2024", "15 Jan 2024 #20240115"},
        {"15.01.2024", "15 Jan 2024 #20240115"},
        {"15/1/24", "15 Jan 2024 #20240115"},
        {"2024-01-15", "15 Jan 2024 #20240115"},
        {"2024/01/15", "15 Jan 2024 #20240115"},
        {"2024.01.15", "15 Jan 2024 #20240115"},
        {" 15 / 01 / 2024 ", "15 Jan 2024 #20240115"},
        {"001/01/2024", "1 Jan 2024 #20240101"},
        {"1 Jan 2024", "1 Jan 2024 #20240101"},
        {"01 JAN 2024", "1 Jan 2024 #20240101"},
        {"1 january 2024", "1 Jan 2024 #20240101"},
        {"1jan24", "1 Jan 2024 #20240101"},
        {"01 Jan 24", "1 Jan 2024 #20240101"},
        {"1\u00A0Jan\u20032024", "1 Jan 2024 #20240101"},
        {"5 Jan", "5 Jan #105"},
        {"5 Jan 24", "5 Jan 2024 #20240105"},
        {"31 December 1999", "31 Dec 1999 #19991231"},
        {"31/02/2025", "31 Feb 2025 #20250231"},
        {"1 Jan +024", "1 Jan 24 #240101"},
        {"01/01/0000", "1 Jan #101"},
        {"0000-01-01", "1 Jan #101"},
        // Refused.
        {"12/31/2025", "none"},
        {"00/01/2024", "none"},
        {"1/13/2024", "none"},
        {"32 Jan 2024", "none"},
        {"0 Jan", "none"},
        {"01-Jan-2024", "none"},
        {"Jan 1, 2024", "none"},
        {"1st Jan 2024", "none"},
        {"1 Sept 2024", "none"},
        {"1 Janu 2024", "none"},
        {"1 Juni", "none"},
        {"1 Ja", "none"},
        {"123 Jan", "none"},
        {"15/01", "none"},
        {"15/01/2024/1", "none"},
        {"15/01/2024-1", "none"},
        {"15//2024", "none"},
        {"15/01/202", "none"},
        {"15/01/02024", "none"},
        {"15012024", "none"},
        {"", "none"},
        {" \t", "none"},
        {"1 Jan 2024 x", "none"},
        {"1 Jan +24", "none"},
        {"1 Jan +", "none"},
        {"1 Jan -24", "none"},
        {"1 Jan 202", "none"},
        {"99999999999/01/2024", "none"},
        {"2024-01-99999999999", "none"},
        {"\uFF11 Jan 2024", "none"},  // fullwidth digit
    };
    // The quoted input names the failing case, since many expected strings repeat across the
    // table.
    for (const auto& c : cases) EXPECT_EQ(show(date(c.text)), c.expected) << "'" << c.text << "'";
}

// Feeding a date's display text back to the reader must give the identical pair, also for a
// yearless date, whose text carries no year.
TEST(Date, DisplayTextReadsBackToTheSameKey) {
    for (const char* text : {"2024-12-31", "5 Jan", "7/7/07", "01/01/0000", "30 september 9999"}) {
        auto d = date(text);
        ASSERT_TRUE(d) << text;
        auto again = date(d->first);
        ASSERT_TRUE(again) << d->first;
        EXPECT_EQ(*again, *d) << text;
    }
}

TEST(Date, HelpersAlone) {
    using namespace quorvex::rows::detail;
    // Tab, the line separator and the ideographic space are all removed, yet the zero-width space
    // on the next line is kept, so it is not treated as whitespace.
    EXPECT_EQ(strip_whitespace(" 1\tJan\u2028 2024\u3000"), "1Jan2024");
    EXPECT_EQ(strip_whitespace("a\u200Bb"), "a\u200Bb");
    EXPECT_EQ(show(make_date(31, 12, 9999)), "31 Dec 9999 #99991231");
    // Year 0 stands for no year: the key drops to 101 and the text shows no year.
    EXPECT_EQ(show(make_date(1, 1, 0)), "1 Jan #101");
    // make_date itself refuses day 0 and month 13, not only the reader that calls it.
    EXPECT_EQ(show(make_date(0, 1, 2024)), "none");
    EXPECT_EQ(show(make_date(1, 13, 2024)), "none");
}
