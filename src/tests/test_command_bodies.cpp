// The commands' bodies on real statements: the records, the texts and the
// files written, against the samples' expected CSVs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "records.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// The row count and confidence label a sample statement should give, used to build the expected
// success message, e.g. "545 rows · reconciled".
struct Expected {
    std::size_t rows;
    const char* confidence;
};

// What each sample statement gives (its README's table).
const std::map<std::string, Expected> kSamples = {
    {"chrome-libnarrow-12p", {545, "reconciled"}},       {"gs-helv-noembed-moneyin", {32, "reconciled"}},
    {"gs-helv-uk6--r6-user", {28, "reconciled"}},        {"lo-libserif-nobal-totals-wrong", {22, "dates_only"}},
    {"rl-helv-closing-under-oldest", {23, "reconciled"}}, {"rlttf-dvcond-nosummary", {31, "chain_only"}},
};
// The one sample that needs a password; the conversion test passes an empty password, so this
// sample is the one expected to fail there.
constexpr const char* kProtected = "gs-helv-uk6--r6-user";
constexpr const char* kPassword = "Ledger-4417";

// A wrong password, whether empty or differing only in the case of its first letter, gives the
// bare "PASSWORD-PROTECTED" error. The right one gives a record marked encrypted, with a text
// layer and 28 reconciled rows.
TEST(Statements, AnalysisRecordOfAProtectedStatement) {
    auto shared = sorvane_test::shared_dir();
    // The sample statements live in the shared folder, so without it there is nothing to test.
    if (!shared) GTEST_SKIP() << "../shared is absent";
    const std::string pdf = (*shared / "samples" / (std::string(kProtected) + ".pdf")).string();

    for (const char* wrong : {"", "ledger-4417"}) {
        auto r = sorvane::analyse_file(pdf, wrong);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "PASSWORD-PROTECTED");
    }
    auto r = sorvane::analyse_file(pdf, kPassword);
    ASSERT_TRUE(r) << r.error();
    const auto& a = r.value();
    EXPECT_EQ(a.path, pdf);
    EXPECT_TRUE(a.encrypted);
    EXPECT_TRUE(a.text_layer);
    ASSERT_FALSE(a.notes.empty());
    // rfind(prefix, 0) can only match at position 0, so comparing it with 0 is a starts-with test:
    // the first note must begin with "encrypted".
    EXPECT_EQ(a.notes.front().rfind("encrypted", 0), 0u);
    // No note may begin with "font ".
    for (const auto& note : a.notes) EXPECT_NE(note.rfind("font ", 0), 0u) << note;
    EXPECT_EQ(a.rows.size(), 28u);
    EXPECT_EQ(a.checks.confidence, "reconciled");
    EXPECT_TRUE(a.layout_found);
    // The same call gives the same record.
    EXPECT_EQ(sorvane::to_json(sorvane::analyse_file(pdf, kPassword).value()), sorvane::to_json(a));
}

// A locked save fails with the error and text after a dash, and writes nothing. Saving twice to
// the same path keeps the first file and writes "report (2).csv" beside it, both equal to the
// sample's expected CSV.
TEST(Statements, SaveWritesBesideAnExistingFileAndKeepsTheFullPasswordText) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    const fs::path samples = *shared / "samples";
    const auto dir = sorvane_test::temp_dir("sorvane-save");
    const std::string pdf = (samples / (std::string(kProtected) + ".pdf")).string();
    const std::string expected = sorvane_test::read_text(samples / (std::string(kProtected) + ".csv"));

    auto locked = sorvane::save_one_csv(pdf, "", (dir / "report.csv").string());
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().rfind("PASSWORD-PROTECTED — ", 0), 0u) << locked.error();
    // A failed save must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(dir / "report.csv"));

    auto first = sorvane::save_one_csv(pdf, kPassword, (dir / "report.csv").string());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value(), (dir / "report.csv").string());
    auto second = sorvane::save_one_csv(pdf, kPassword, (dir / "report.csv").string());
    ASSERT_TRUE(second) << second.error();
    // The second save must not overwrite: " (2)" goes before the extension.
    EXPECT_EQ(second.value(), (dir / "report (2).csv").string());
    EXPECT_EQ(sorvane_test::read_text(dir / "report.csv"), expected);
    EXPECT_EQ(sorvane_test::read_text(dir / "report (2).csv"), expected);
}

// Converting a whole folder into an output folder that does not exist yet gives one result per
// statement. The protected one fails for its empty password, and every other one writes a CSV
// equal to the sample's own.
TEST(Statements, ConvertingTheSamplesFolderGivesOneResultPerStatementInPathOrder) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    const fs::path samples = *shared / "samples";
    // Two missing levels, so convert_files must create nested folders.
    const auto out = sorvane_test::temp_dir("sorvane-convert") / "new" / "folder";
    auto r = sorvane::convert_files({samples.string()}, out.string(), "");
    ASSERT_TRUE(r) << r.error();
    const auto& results = r.value().results;
    ASSERT_EQ(results.size(), kSamples.size());
    // std::map walks its keys in ascending order, so advancing this iterator alongside the results
    // checks that they come sorted by path, from "chrome-libnarrow-12p" first to
    // "rlttf-dvcond-nosummary" last.
    auto expected = kSamples.begin();
    for (const auto& result : results) {
        SCOPED_TRACE(result.input);
        const std::string stem = expected->first;
        EXPECT_EQ(result.input, (samples / (stem + ".pdf")).string());
        if (stem == kProtected) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.message.rfind("PASSWORD-PROTECTED", 0), 0u);
            // A failed statement has no output path at all, not an empty one.
            EXPECT_FALSE(result.output);
        } else {
            EXPECT_TRUE(result.ok) << result.message;
            // e.g. "31 rows · chain_only" for the sample without a summary.
            EXPECT_EQ(result.message, std::to_string(expected->second.rows) + " rows · " + expected->second.confidence);
            ASSERT_TRUE(result.output);
            EXPECT_EQ(*result.output, (out / (stem + ".csv")).string());
            EXPECT_EQ(sorvane_test::read_text(*result.output), sorvane_test::read_text(samples / (stem + ".csv")));
        }
        ++expected;
    }
}

// A PDF with no text layer is still analysed successfully. It gives no layout, no rows, an
// "unverified" confidence and a "no text layer" note.
TEST(Statements, AScanIsARecordNotAFailure) {
    const fs::path scan = fs::path(SORVANE_SOURCE_DIR) / "engine/tests/fixtures/statements/scan.pdf";
    auto r = sorvane::analyse_file(scan.string(), "");
    ASSERT_TRUE(r) << r.error();
    const std::string json = sorvane::to_json(r.value());
    // These substring checks pin the order and adjacency of keys in to_json's output, so
    // reordering its fields breaks them.
    EXPECT_NE(json.find(R"("layout_found":false,"layout":null,"rows":[],)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("confidence":"unverified"},"encrypted":false,"text_layer":false,"notes":[)"), std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("no text layer")"), std::string::npos) << json;
}

// A FIFO and a device are refused with the cannot-open text followed by the not-a-regular-file
// text, without reading from them.
TEST(Statements, TheAnalysisReadsOnlyRegularFiles) {
    const fs::path dir = sorvane_test::temp_dir("bodies-not-files");
    ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    // The default action of SIGALRM ends the process, so a read blocked on the FIFO (it has no
    // writer) kills the run after 60 s instead of hanging it.
    alarm(60);  // a read that waits on the pipe ends the test here
    for (const fs::path& path : {dir / "pipe.pdf", fs::path("/dev/zero")}) {
        auto r = sorvane::analyse_file(path.string(), "");
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), std::string(sorvane::kCannotOpenFile) + std::string(quorvex::export_::kNotARegularFile));
    }
    // Cancel the alarm so it cannot fire during a later test.
    alarm(0);
    fs::remove_all(dir);
}

}  // namespace
