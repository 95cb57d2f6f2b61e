// The export run: refusals, per-statement failures, output names that never
// replace a file, and the statements made by tools/make_statements.py read
// back to exactly the CSV their generator wrote.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "quorvex/export.h"
#include "support.h"

namespace fs = std::filesystem;
using quorvex::export_::FileOutcome;
using quorvex::export_::run;
using quorvex::export_::WrittenCsv;

namespace {

const fs::path kFixtures = fs::path(SORVANE_SOURCE_DIR) / "engine/tests/fixtures/statements";

std::string message_of(const FileOutcome& o) {
    if (auto* m = std::get_if<std::string>(&o.result)) return *m;
    return "written to " + std::get<WrittenCsv>(o.result).output.string();
}

const WrittenCsv& written(const FileOutcome& o) {
    EXPECT_TRUE(o.ok()) << o.input << ": " << message_of(o);
    static const WrittenCsv none;
    return o.ok() ? std::get<WrittenCsv>(o.result) : none;
}

std::vector<FileOutcome> run_ok(std::vector<fs::path> inputs, const fs::path& out,
                                std::optional<fs::path> file = std::nullopt, std::string_view password = "") {
    auto r = run(inputs, out, file, password);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? r.value() : std::vector<FileOutcome>{};
}

std::string refusal(std::vector<fs::path> inputs, const fs::path& out, std::optional<fs::path> file = std::nullopt) {
    auto r = run(inputs, out, file, "");
    return r ? "(no refusal)" : r.error().message;
}

}  // namespace

TEST(ExportRun, RefusesWrongRequestsAsAWhole) {
    fs::path dir = sorvane_test::temp_dir("export-refuse");
    fs::create_directory(dir / "empty");
    sorvane_test::write_file(dir / "empty/notes.txt", "x");
    sorvane_test::write_file(dir / "a-file", "x");
    fs::create_directory(dir / "two");
    sorvane_test::write_file(dir / "two/a.pdf", "x");
    sorvane_test::write_file(dir / "two/b.pdf", "x");

    EXPECT_EQ(refusal({}, dir / "out"), "Choose at least one statement.");
    EXPECT_EQ(refusal({dir / "empty"}, dir / "out"), "Choose at least one statement.");
    EXPECT_EQ(refusal({dir / "two"}, dir / "out", dir / "out/x.csv"), "A single output file needs a single statement.");
    EXPECT_EQ(refusal({dir / "two/a.pdf"}, dir / "a-file"),
              "cannot create " + (dir / "a-file").string() + ": File exists (os error 17)");
    EXPECT_FALSE(fs::exists(dir / "out")) << "a refused run creates no output folder";
    fs::remove_all(dir);
}

TEST(ExportRun, FolderExpandsToItsPdfsInByteOrderAndFailuresDoNotStopTheRun) {
    fs::path dir = sorvane_test::temp_dir("export-folder");
    fs::path in = dir / "in";
    fs::create_directories(in / "x.pdf");  // a folder named like a statement
    for (const char* name : {"b.pdf", "A.PDF", "a.pdf"}) sorvane_test::write_file(in / name, "not a pdf");
    sorvane_test::write_file(in / "notes.txt", "x");
    sorvane_test::write_file(in / ".pdf", "x");  // no extension: not a statement

    auto outcomes = run_ok({in}, dir / "deep/out");
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].input, in / "A.PDF");
    EXPECT_EQ(outcomes[1].input, in / "a.pdf");
    EXPECT_EQ(outcomes[2].input, in / "b.pdf");
    EXPECT_EQ(outcomes[3].input, in / "x.pdf");
    EXPECT_EQ(message_of(outcomes[0]), "Nothing was written: no transaction table found — this layout is new to Sorvane.");
    EXPECT_EQ(message_of(outcomes[3]), "Sorry — I can't open this file. Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "deep/out")) << "the output folder is created with its parents";

    auto missing = run_ok({dir / "missing.pdf"}, dir / "out");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(message_of(missing[0]), "Sorry — I can't open this file. No such file or directory (os error 2)");
    fs::remove_all(dir);
}

TEST(ExportRun, StatementsWithoutRowsSayWhy) {
    fs::path dir = sorvane_test::temp_dir("export-why");
    auto outcomes = run_ok({kFixtures / "scan.pdf", kFixtures / "letter.pdf", kFixtures / "protected.pdf"}, dir);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(message_of(outcomes[0]),
              "Nothing was written: no text layer (a scan or a photo) — Sorvane reads digital statements from your "
              "bank in this version.");
    EXPECT_EQ(message_of(outcomes[1]), "Nothing was written: no transaction table found — this layout is new to Sorvane.");
    EXPECT_EQ(message_of(outcomes[2]),
              "PASSWORD-PROTECTED — this statement needs its password to open (the engine does not guess)");
    EXPECT_TRUE(fs::is_empty(dir)) << "nothing is written for a statement that fails";
    fs::remove_all(dir);
}

TEST(ExportRun, GeneratedStatementsGiveTheirExactCsvAndGrade) {
    fs::path dir = sorvane_test::temp_dir("export-fixtures");
    const std::map<std::string, std::string> grades = {
        {"oldest-first", "reconciled"}, {"newest-first-3p", "reconciled"}, {"totals-wrong", "dates_only"}};
    for (const auto& [name, grade] : grades) {
        SCOPED_TRACE(name);
        auto outcomes = run_ok({kFixtures / (name + ".pdf")}, dir);
        ASSERT_EQ(outcomes.size(), 1u);
        const WrittenCsv& w = written(outcomes[0]);
        EXPECT_EQ(w.output, dir / (name + ".csv"));
        EXPECT_EQ(quorvex::rows::name(w.confidence), grade);
        EXPECT_EQ(sorvane_test::read_text(w.output), sorvane_test::read_text(kFixtures / (name + ".csv")));
    }
    auto opened = run_ok({kFixtures / "protected.pdf"}, dir, std::nullopt, "Ledger-4417");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(sorvane_test::read_text(written(opened[0]).output), sorvane_test::read_text(kFixtures / "protected.csv"));
    fs::remove_all(dir);
}

TEST(ExportRun, NeverReplacesAFileAndNumbersTheNameInstead) {
    fs::path dir = sorvane_test::temp_dir("export-names");
    fs::path out = dir / "out";
    fs::create_directories(out);
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    fs::copy_file(kFixtures / "oldest-first.pdf", dir / "x/jan.pdf");
    fs::copy_file(kFixtures / "oldest-first.pdf", dir / "y/jan.pdf");
    fs::copy_file(kFixtures / "oldest-first.pdf", dir / "statement.2024.pdf");
    sorvane_test::write_file(out / "jan.csv", "mine");

    // Same stem twice in one run, with the first name already taken.
    auto outcomes = run_ok({dir / "x", dir / "y", dir / "statement.2024.pdf"}, out);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(written(outcomes[0]).output, out / "jan (2).csv");
    EXPECT_EQ(written(outcomes[1]).output, out / "jan (3).csv");
    EXPECT_EQ(written(outcomes[2]).output, out / "statement.2024.csv");
    EXPECT_EQ(sorvane_test::read_text(out / "jan.csv"), "mine");

    // A chosen file: numbered beside it, keeping its extension (or none).
    sorvane_test::write_file(dir / "report.csv", "mine");
    sorvane_test::write_file(dir / "report", "mine");
    auto a = run_ok({dir / "x/jan.pdf"}, dir, dir / "report.csv");
    auto b = run_ok({dir / "x/jan.pdf"}, dir, dir / "report");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(written(a[0]).output, dir / "report (2).csv");
    EXPECT_EQ(written(b[0]).output, dir / "report (2)");
    EXPECT_EQ(sorvane_test::read_text(dir / "report.csv"), "mine");

    // Every numbered name taken.
    fs::path full = dir / "full";
    fs::create_directories(full);
    sorvane_test::write_file(full / "jan.csv", "");
    for (int n = 2; n <= 9999; ++n) std::ofstream(full / ("jan (" + std::to_string(n) + ").csv"));
    auto none = run_ok({dir / "x/jan.pdf"}, full);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(message_of(none[0]), "Could not find a free file name for the CSV.");
    fs::remove_all(dir);
}

TEST(ExportRun, AFailedWriteLeavesNoTruncatedCsv) {
    fs::path dir = sorvane_test::temp_dir("export-short");
    // A file-size limit makes the write fail part way through.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto outcomes = run(std::vector<fs::path>{kFixtures / "oldest-first.pdf"}, dir, std::nullopt, "");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(outcomes.has_value());
    ASSERT_EQ(outcomes.value().size(), 1u);
    EXPECT_EQ(message_of(outcomes.value()[0]), "Could not write the CSV: File too large (os error 27)");
    EXPECT_FALSE(fs::exists(dir / "oldest-first.csv"));
    fs::remove_all(dir);
}
