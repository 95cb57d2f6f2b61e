// The six sample statements end to end through the engine: document, pages,
// glyphs, lines, rows, checks and CSV text, compared with the CSV each must
// give and the grade it must earn.
#include <gtest/gtest.h>

#include "quorvex/analyse.h"
#include "rows.h"
#include "support.h"

using quorvex::rows::Confidence;

namespace {

struct Sample {
    std::string_view name;
    std::string_view password;
    std::size_t rows;
    Confidence grade;
};

constexpr Sample kSamples[] = {
    {"rl-helv-closing-under-oldest", "", 23, Confidence::Reconciled},
    {"gs-helv-noembed-moneyin", "", 32, Confidence::Reconciled},
    {"chrome-libnarrow-12p", "", 545, Confidence::Reconciled},
    {"gs-helv-uk6--r6-user", "Ledger-4417", 28, Confidence::Reconciled},
    {"lo-libserif-nobal-totals-wrong", "", 22, Confidence::DatesOnly},
    {"rlttf-dvcond-nosummary", "", 31, Confidence::ChainOnly},
};

}  // namespace

TEST(Statements, SamplesGiveTheirCsvAndGrade) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.name);
        auto dir = *shared / "samples";
        auto file = sorvane_test::read_file(dir / (std::string(s.name) + ".pdf"));
        auto analysis = quorvex::analyse(quorvex::ByteView(file.data(), file.size()), s.password);
        ASSERT_TRUE(analysis.has_value());
        const auto& st = analysis->statement;
        EXPECT_EQ(st.rows.size(), s.rows);
        EXPECT_EQ(quorvex::rows::csv(st), sorvane_test::read_text(dir / (std::string(s.name) + ".csv")));
        EXPECT_EQ(name(st.checks.confidence()), name(s.grade));
    }
}
