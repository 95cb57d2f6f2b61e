// Long statements read whole: the first page of each producer's sample,
// copied into separate files and joined by qpdf (a test-only oracle), so that
// every copy keeps fonts and streams of its own, must give the page's rows as
// many times as it was copied, in order, without the reading being cut short.
// 200 pages are past where fixed per-document caps used to cut: fonts of
// their own on every page at about 123 pages, content and decoding at 170
// to 240 (bench/bench_long.sh reads 600 pages of more producers).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvex/analyse.h"
#include "rows.h"
#include "support.h"

namespace fs = std::filesystem;
using sorvane_test::run_command;
using sorvane_test::shell_quote;

namespace {

constexpr int kCopies = 200;

// The CSV's row lines, without the header.
std::vector<std::string> csv_rows(const fs::path& pdf, bool& cut_short) {
    auto bytes = sorvane_test::read_file(pdf);
    auto analysis = quorvex::analyse(bytes, "");
    if (!analysis) {
        ADD_FAILURE() << pdf << ": " << analysis.error();
        return {};
    }
    cut_short = analysis->cut_short;
    std::string csv = quorvex::rows::csv(analysis->statement);
    std::vector<std::string> rows;
    std::size_t at = csv.find('\n');
    while (at != std::string::npos && at + 1 < csv.size()) {
        std::size_t end = csv.find('\n', at + 1);
        rows.push_back(csv.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at = end;
    }
    return rows;
}

}  // namespace

TEST(LongStatements, PagesCopiedAndJoinedGiveEveryCopysRows) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent: no sample pages to join";
    if (run_command("qpdf --version >/dev/null 2>&1").status != 0) GTEST_SKIP() << "qpdf is not installed";

    // Chrome: Type0 fonts with embedded TrueType programs on every page;
    // Ghostscript and ReportLab: simple fonts, shared or not embedded;
    // LibreOffice and ReportLab's TrueType subsets: embedded simple fonts.
    const char* samples[] = {"chrome-libnarrow-12p", "gs-helv-noembed-moneyin", "lo-libserif-nobal-totals-wrong",
                             "rl-helv-closing-under-oldest", "rlttf-dvcond-nosummary"};
    const fs::path dir = sorvane_test::temp_dir("long-statements");
    for (const char* name : samples) {
        SCOPED_TRACE(name);
        const fs::path sample = *shared / "samples" / (std::string(name) + ".pdf");
        if (!fs::exists(sample)) {
            ADD_FAILURE() << sample << " is missing";
            continue;
        }
        const fs::path one = dir / (std::string(name) + "-1.pdf");
        ASSERT_EQ(run_command("qpdf --empty --pages " + shell_quote(sample.string()) + " 1 -- " +
                              shell_quote(one.string()))
                      .status,
                  0);
        bool cut_short = true;
        const std::vector<std::string> page_rows = csv_rows(one, cut_short);
        ASSERT_FALSE(page_rows.empty());
        EXPECT_FALSE(cut_short);

        std::string join = "qpdf --empty --pages";
        for (int i = 0; i < kCopies; ++i) {
            const fs::path copy = dir / ("copy" + std::to_string(i) + ".pdf");
            fs::copy_file(one, copy, fs::copy_options::overwrite_existing);
            join += " " + shell_quote(copy.string()) + " 1";
        }
        const fs::path joined = dir / (std::string(name) + "-long.pdf");
        join += " -- " + shell_quote(joined.string());
        ASSERT_EQ(run_command(join).status, 0);

        const std::vector<std::string> rows = csv_rows(joined, cut_short);
        EXPECT_FALSE(cut_short);
        ASSERT_EQ(rows.size(), page_rows.size() * kCopies);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i] != page_rows[i % page_rows.size()]) {
                ADD_FAILURE() << "row " << i << ": " << rows[i] << " instead of " << page_rows[i % page_rows.size()];
                break;
            }
    }
    fs::remove_all(dir);
}
