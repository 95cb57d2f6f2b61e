// The export run: refusals, per-statement failures, output names that never
// replace a file, and the statements made by tools/make_statements.py read
// back to exactly the CSV their generator wrote.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <thread>

#include "export_files.h"
#include "quorvex/export.h"
#include "support.h"

// Allocation failures on demand: while armed, the countdown's last
// throwing allocation on any thread but the test's own throws std::bad_alloc,
// once.
// Every plain form of new and delete is replaced, so that each pair agrees
// (the sanitizer build checks it).
namespace {
std::atomic<long> allocations_until_failure{-1};
std::thread::id test_thread;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (allocations_until_failure.load(std::memory_order_relaxed) >= 0 &&
        std::this_thread::get_id() != test_thread && allocations_until_failure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms are left out of the countdown: their callers (a stable
// sort's scratch buffer, say) carry on without the memory, so a failure there
// is no failure of the statement.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using quorvex::export_::FileOutcome;
using quorvex::export_::run;
using quorvex::export_::WrittenCsv;
namespace detail = quorvex::export_::detail;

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
                                std::optional<fs::path> file = std::nullopt, std::string_view password = "",
                                const quorvex::export_::RunOptions& options = {}) {
    auto r = run(inputs, out, file, password, options);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? r.value() : std::vector<FileOutcome>{};
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Some of the export's file calls swapped for one test.
class SwappedCalls {
public:
    SwappedCalls() : saved_(detail::file_calls()) {}
    ~SwappedCalls() { detail::file_calls() = saved_; }
    detail::FileCalls* operator->() { return &detail::file_calls(); }

private:
    detail::FileCalls saved_;
};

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
        {"oldest-first", "reconciled"},
        {"newest-first-3p", "reconciled"},
        {"totals-wrong", "dates_only"},
        // Details whose second line starts like a summary label but carries no figure.
        {"continued-details", "reconciled"}};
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

TEST(ExportRun, ReadsOnlyRegularFilesUpToTheSizeLimit) {
    fs::path dir = sorvane_test::temp_dir("export-read");
    ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    {
        // Sparse: over the limit without using the disk.
        std::ofstream(dir / "huge.pdf").close();
        fs::resize_file(dir / "huge.pdf", quorvex::export_::kMaxStatementBytes + 1);
    }
    fs::create_directory(dir / "folder.pdf");
    const std::string not_regular(quorvex::export_::kNotARegularFile);
    struct Case {
        fs::path path;
        std::string reason;
    } cases[] = {
        {dir / "pipe.pdf", not_regular},
        {"/dev/zero", not_regular},
        {"/dev/null", not_regular},
        {dir / "huge.pdf", std::string(quorvex::export_::kTooLarge)},
        {dir / "folder.pdf", "Is a directory (os error 21)"},
        {dir / "missing.pdf", "No such file or directory (os error 2)"},
    };
    alarm(60);  // a read that waits on the pipe ends the test here
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto bytes = quorvex::export_::read_statement(c.path);
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error(), c.reason);
    }
    auto statement = quorvex::export_::read_statement(kFixtures / "oldest-first.pdf");
    ASSERT_TRUE(statement.has_value());
    EXPECT_EQ(statement.value(), sorvane_test::read_file(kFixtures / "oldest-first.pdf"));

    // In a folder, the pipe fails alone and the statements after it are converted.
    fs::copy_file(kFixtures / "oldest-first.pdf", dir / "z.pdf");
    auto outcomes = run_ok({dir}, dir / "out");
    alarm(0);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(message_of(outcomes[0]), "Sorry — I can't open this file. Is a directory (os error 21)");
    EXPECT_EQ(message_of(outcomes[1]), "Sorry — I can't open this file. " + std::string(quorvex::export_::kTooLarge));
    EXPECT_EQ(message_of(outcomes[2]), "Sorry — I can't open this file. " + not_regular);
    EXPECT_EQ(written(outcomes[3]).output, dir / "out/z.csv");
    fs::remove_all(dir);
}

TEST(ExportRun, AStatementThatExhaustsMemoryFailsAloneAndTheRunGoesOn) {
    fs::path dir = sorvane_test::temp_dir("export-nomem");
    test_thread = std::this_thread::get_id();
    const std::vector<fs::path> inputs = {kFixtures / "oldest-first.pdf", kFixtures / "newest-first-3p.pdf"};
    quorvex::export_::RunOptions two;
    two.workers = 2;  // both statements are prepared off the test's thread

    // How many allocations the workers make in a whole run, then a failure at
    // points spread over them.
    allocations_until_failure = 1L << 40;
    ASSERT_TRUE(run(inputs, dir / "count", std::nullopt, "", two).has_value());
    const long total = (1L << 40) - allocations_until_failure.exchange(-1);
    ASSERT_GT(total, 100);

    int defeated = 0;
    const std::string no_memory = "Sorry — I can't open this file. Cannot allocate memory (os error 12)";
    for (long at : {0L, 1L, 2L, 5L, total / 10, total / 4, total / 2, 3 * total / 4, total - 1}) {
        SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(total));
        fs::path out = dir / std::to_string(at);
        allocations_until_failure = at;
        auto r = run(inputs, out, std::nullopt, "", two);
        allocations_until_failure = -1;
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r.value().size(), 2u);
        int failed = 0;
        for (const auto& o : r.value()) {
            if (o.ok()) {
                auto csv = kFixtures / (o.input.stem().string() + ".csv");
                EXPECT_EQ(sorvane_test::read_text(std::get<WrittenCsv>(o.result).output), sorvane_test::read_text(csv));
                continue;
            }
            ++failed;
            const std::string m = message_of(o);
            EXPECT_TRUE(m == quorvex::export_::kDefeatedReader || m == no_memory) << m;
            defeated += m == quorvex::export_::kDefeatedReader;
        }
        EXPECT_EQ(failed, 1);
        std::string listing;
        for (const auto& n : names_in(out)) listing += n + " ";
        EXPECT_EQ(names_in(out).size(), 1u) << "no temporary file is left behind: " << listing;
    }
    EXPECT_GT(defeated, 0) << "no failure reached the analysis";
    fs::remove_all(dir);
}

TEST(ExportRun, AnyNumberOfWorkersGivesTheFilesAndOutcomesOfOneWorker) {
    fs::path dir = sorvane_test::temp_dir("export-workers");
    // Name collisions within the run and with a file already there, and
    // failures among the statements.
    for (const char* sub : {"x", "y"}) {
        fs::create_directories(dir / sub);
        for (const char* name : {"oldest-first", "newest-first-3p", "totals-wrong", "scan", "protected", "letter"})
            fs::copy_file(kFixtures / (std::string(name) + ".pdf"), dir / sub / (std::string(name) + ".pdf"));
        fs::copy_file(kFixtures / "oldest-first.pdf", dir / sub / "jan.pdf");
        fs::copy_file(kFixtures / "newest-first-3p.pdf", dir / sub / "JAN.PDF");
    }
    const std::vector<fs::path> inputs = {dir / "x", dir / "missing.pdf", dir / "y", dir / "x/jan.pdf"};

    auto convert = [&](unsigned workers) {
        fs::path out = dir / ("out-" + std::to_string(workers));
        fs::create_directories(out);
        sorvane_test::write_file(out / "jan.csv", "mine");
        quorvex::export_::RunOptions options;
        options.workers = workers;
        std::vector<std::string> reported;
        options.on_outcome = [&](const FileOutcome& o) { reported.push_back(message_of(o)); };
        auto outcomes = run_ok(inputs, out, std::nullopt, "", options);
        // The outcomes as lines, the output folder's path left out.
        std::string all;
        for (const auto& o : outcomes) {
            std::string line = o.input.string() + ": " + message_of(o);
            if (o.ok()) line += " rows " + std::to_string(std::get<WrittenCsv>(o.result).rows);
            if (auto at = line.find(out.string()); at != std::string::npos) line.replace(at, out.string().size(), "OUT");
            all += line + "\n";
        }
        EXPECT_EQ(reported.size(), outcomes.size()) << "every outcome is reported, once";
        std::map<std::string, std::string> files;
        for (const auto& name : names_in(out)) files[name] = sorvane_test::read_text(out / name);
        return std::make_pair(all, files);
    };
    const auto one = convert(1);
    EXPECT_EQ(one.second.count("jan (3).csv"), 1u);
    EXPECT_EQ(one.second.at("jan.csv"), "mine");
    for (unsigned workers : {2u, 3u, 8u, 0u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const auto many = convert(workers);
        EXPECT_EQ(many.first, one.first);
        EXPECT_EQ(many.second, one.second);
    }
    fs::remove_all(dir);
}

TEST(ExportRun, AFailedWriteOrCloseLeavesNoFileAtAll) {
    fs::path dir = sorvane_test::temp_dir("export-write");
    struct Case {
        const char* name;
        ssize_t (*write)(int, const void*, std::size_t);
        int (*close)(int);
        std::string message;
    } cases[] = {
        {"file too large after some bytes",
         [](int fd, const void* data, std::size_t size) -> ssize_t {
             if (lseek(fd, 0, SEEK_CUR) > 0) return errno = EFBIG, -1;
             return ::write(fd, data, size / 2);
         },
         ::close, "Could not write the CSV: File too large (os error 27)"},
        {"a write that accepts nothing", [](int, const void*, std::size_t) -> ssize_t { return 0; }, ::close,
         "Could not write the CSV: failed to write whole buffer"},
        {"a failed close", ::write, [](int fd) { return ::close(fd), errno = EIO, -1; },
         "Could not write the CSV: Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / c.name;
        SwappedCalls calls;
        calls->write = c.write;
        calls->close = c.close;
        auto outcomes = run_ok({kFixtures / "oldest-first.pdf"}, out);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(message_of(outcomes[0]), c.message);
        EXPECT_TRUE(fs::is_empty(out)) << "neither the CSV nor its temporary file is left";
    }
    fs::remove_all(dir);
}

TEST(ExportRun, AKilledRunLeavesOnlyATemporaryFileWhichTheNextRunRemoves) {
    fs::path dir = sorvane_test::temp_dir("export-kill");
    const std::string csv = sorvane_test::read_text(kFixtures / "oldest-first.csv");
    struct Case {
        const char* name;
        void (*swap)(detail::FileCalls&);
        bool whole;  // the temporary file was written whole before the kill
    } cases[] = {
        {"killed while writing",
         [](detail::FileCalls& calls) {
             calls.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
                 if (lseek(fd, 0, SEEK_CUR) > 0) _exit(0);
                 return ::write(fd, data, size / 2);
             };
         },
         false},
        {"killed between the write and the naming",
         [](detail::FileCalls& calls) { calls.claim_name = [](const char*, const char*) -> int { _exit(0); }; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / c.name;
        fs::create_directories(out);
        // Not ours, or a live process's: kept.
        const std::string live = detail::temporary_name(getpid(), 999999);
        for (const std::string& keep : {std::string(".sorvane-x.tmp"), std::string("notes.tmp"), live})
            sorvane_test::write_file(out / keep, "keep");

        pid_t child = fork();
        if (child == 0) {
            c.swap(detail::file_calls());
            run(std::vector<fs::path>{kFixtures / "oldest-first.pdf"}, out, std::nullopt, "");
            _exit(1);  // the run was to be killed before it ended
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        const std::string left = detail::temporary_name(child, 0).substr(0, (".sorvane-" + std::to_string(child)).size());
        std::vector<std::string> temporaries;
        for (const auto& name : names_in(out))
            if (name.starts_with(left + "-")) temporaries.push_back(name);
        EXPECT_FALSE(fs::exists(out / "oldest-first.csv")) << "no CSV under a real name";
        ASSERT_EQ(temporaries.size(), 1u);
        const std::string content = sorvane_test::read_text(out / temporaries[0]);
        if (c.whole)
            EXPECT_EQ(content, csv);
        else
            EXPECT_LT(content.size(), csv.size());

        auto outcomes = run_ok({kFixtures / "oldest-first.pdf"}, out);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(written(outcomes[0]).output, out / "oldest-first.csv");
        EXPECT_EQ(names_in(out), (std::set<std::string>{".sorvane-x.tmp", "notes.tmp", live, "oldest-first.csv"}));
        EXPECT_EQ(sorvane_test::read_text(out / "oldest-first.csv"), csv);
    }
    fs::remove_all(dir);
}

TEST(ExportRun, EachWayOfClaimingANameRefusesToReplace) {
    fs::path dir = sorvane_test::temp_dir("export-claim");
    struct Case {
        const char* name;
        int (*claim)(const char*, const char*);
    } cases[] = {{"rename", detail::claim_by_rename}, {"link", detail::claim_by_link}, {"copy", detail::claim_by_copy}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path temporary = dir / "t.tmp", target = dir / "t.csv";
        sorvane_test::write_file(temporary, "new");
        sorvane_test::write_file(target, "mine");
        EXPECT_EQ(c.claim(temporary.c_str(), target.c_str()), EEXIST);
        EXPECT_EQ(sorvane_test::read_text(target), "mine");
        EXPECT_EQ(sorvane_test::read_text(temporary), "new");

        fs::remove(target);
        EXPECT_EQ(c.claim(temporary.c_str(), target.c_str()), 0);
        EXPECT_EQ(sorvane_test::read_text(target), "new");
        EXPECT_FALSE(fs::exists(temporary));
        fs::remove(target);
    }
    EXPECT_EQ(detail::temporary_owner(detail::temporary_name(4242, 7)), 4242);
    for (const char* other : {".sorvane-.tmp", ".sorvane-12.tmp", ".sorvane-1-2.tmpx", "sorvane-1-2.tmp", ".sorvane-a-2.tmp",
                              ".sorvane-1-2-3.tmp", ".sorvane--1-2.tmp"})
        EXPECT_EQ(detail::temporary_owner(other), std::nullopt) << other;
    fs::remove_all(dir);
}

TEST(ExportRun, ErrorsWhileListingOrNamingAreReportedNotSkipped) {
    fs::path dir = sorvane_test::temp_dir("export-errors");
    // A folder whose listing fails after its first entries.
    fs::create_directories(dir / "in");
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}) sorvane_test::write_file(dir / "in" / name, "x");
    {
        SwappedCalls calls;
        static int entries;
        entries = 0;
        calls->read_dir = [](DIR* d) -> struct dirent* {
            if (++entries > 3) return errno = EIO, nullptr;
            return ::readdir(d);
        };
        auto outcomes = run_ok({dir / "in"}, dir / "out");
        ASSERT_FALSE(outcomes.empty());
        EXPECT_LT(outcomes.size(), 5u);
        EXPECT_EQ(outcomes.back().input, dir / "in");
        EXPECT_EQ(message_of(outcomes.back()), "Sorry — I can't read an entry of this folder. Input/output error (os error 5)");
    }

    // A numbered name that cannot be made for another reason than being
    // taken ends the statement at once: the name just fits, "(2)" does not.
    const std::string stem(255 - 4, 's');
    fs::copy_file(kFixtures / "oldest-first.pdf", dir / (stem + ".pdf"));
    sorvane_test::write_file(dir / "out" / (stem + ".csv"), "mine");
    SwappedCalls calls;
    static int claims;
    claims = 0;
    calls->claim_name = [](const char* t, const char* n) {
        ++claims;
        return detail::default_file_calls().claim_name(t, n);
    };
    auto outcomes = run_ok({dir / (stem + ".pdf")}, dir / "out");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(message_of(outcomes[0]), "Could not write the CSV: File name too long (os error 36)");
    EXPECT_EQ(claims, 2);
    EXPECT_EQ(names_in(dir / "out"), (std::set<std::string>{stem + ".csv"}));
    fs::remove_all(dir);
}

TEST(ExportRun, ANameThatIsNotUtf8GivesTheFileThatIsShown) {
    fs::path dir = sorvane_test::temp_dir("export-utf8");
    fs::copy_file(kFixtures / "oldest-first.pdf", dir / "bad\xff.pdf");
    auto outcomes = run_ok({dir / "bad\xff.pdf"}, dir / "out");
    ASSERT_EQ(outcomes.size(), 1u);
    const fs::path output = written(outcomes[0]).output;
    EXPECT_EQ(output, dir / "out/bad\xEF\xBF\xBD.csv");
    EXPECT_EQ(quorvex::export_::display_path(output), output.string());
    EXPECT_TRUE(fs::exists(quorvex::export_::display_path(output)));
    EXPECT_EQ(names_in(dir / "out"), (std::set<std::string>{"bad\xEF\xBF\xBD.csv"}));
    fs::remove_all(dir);
}
