// The export run: refusals, per-statement failures, output names that never
// replace a file, and the statements made by tools/make_statements.py read
// back to exactly the CSV their generator wrote.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "export_files.h"
#include "text.h"
#include "util.h"
#include "quorvex/analyse.h"
#include "quorvex/export.h"
#include "support.h"

// Allocation failures on demand: while armed, the countdown's last
// throwing allocation on any thread but the test's own throws std::bad_alloc,
// once; while `every_allocation_fails`, each one on those threads does. The
// largest allocation is kept while `watch_largest` is set.
// Every plain form of new and delete is replaced, so that each pair agrees
// (the sanitizer build checks it).
namespace {
std::atomic<long> allocations_until_failure{-1};
std::atomic<bool> every_allocation_fails{false};
std::atomic<bool> watch_largest{false};
std::atomic<std::size_t> largest_allocation{0};
std::thread::id test_thread;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (watch_largest.load(std::memory_order_relaxed)) {
        std::size_t seen = largest_allocation.load();
        while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (every_allocation_fails.load(std::memory_order_relaxed) && std::this_thread::get_id() != test_thread)
        throw std::bad_alloc();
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
    // A link where the output folder would be is reported for what it is.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink(dir / "loop", dir / "loop");
    EXPECT_EQ(refusal({dir / "two/a.pdf"}, dir / "dangling"),
              "cannot create " + (dir / "dangling").string() +
                  ": it is a dangling link (No such file or directory (os error 2))");
    EXPECT_EQ(refusal({dir / "two/a.pdf"}, dir / "loop"),
              "cannot create " + (dir / "loop").string() + ": Too many levels of symbolic links (os error 40)");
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

TEST(ExportRun, AReadingCutShortBeforeAnyTextSaysSoNotThatThereIsNoText) {
    // Saved graphics states past the page's cap cut the reading before any
    // glyph: whether the file has a text layer is not known, and the failure
    // says where the reading stopped.
    fs::path dir = sorvane_test::temp_dir("export-cut");
    std::string saves;
    for (std::size_t i = 0; i < 2 * quorvex::text::kSavedStates; ++i) saves += "q\n";
    sorvane_test::write_file(dir / "cut.pdf", sorvane_test::simple_pdf(saves));
    auto analysis = quorvex::analyse(sorvane_test::read_file(dir / "cut.pdf"), "");
    ASSERT_TRUE(analysis);
    EXPECT_TRUE(analysis->cut_short);
    EXPECT_EQ(std::count(analysis->notes.begin(), analysis->notes.end(), "no text layer"), 0);

    auto outcomes = run_ok({dir / "cut.pdf"}, dir / "out");
    ASSERT_EQ(outcomes.size(), 1u);
    const std::string message = message_of(outcomes[0]);
    EXPECT_TRUE(message.starts_with("Nothing was written: this file could not be read whole (page ")) << message;
    EXPECT_NE(message.find("reading cut short"), std::string::npos) << message;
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
    {
        // Each is refused before a byte is read.
        SwappedCalls calls;
        static int reads;
        reads = 0;
        calls->read = [](int fd, void* data, std::size_t size) { return ++reads, ::read(fd, data, size); };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.string());
            auto bytes = quorvex::export_::read_statement(c.path);
            ASSERT_FALSE(bytes.has_value());
            EXPECT_EQ(bytes.error(), c.reason);
        }
        EXPECT_EQ(reads, 0);
    }
    // The buffer is the size fstat gives, also for a file that grows while it
    // is read (here by 100 KiB at the first read).
    const quorvex::Bytes pdf = sorvane_test::read_file(kFixtures / "oldest-first.pdf");
    for (bool grows : {false, true}) {
        SCOPED_TRACE(grows ? "growing" : "as it is");
        const fs::path path = dir / (grows ? "growing.pdf.x" : "plain.pdf.x");
        fs::copy_file(kFixtures / "oldest-first.pdf", path);
        quorvex::Bytes want = pdf;
        SwappedCalls calls;
        static const char* growing;
        growing = grows ? path.c_str() : nullptr;
        calls->read = [](int fd, void* data, std::size_t size) {
            if (growing) {
                std::ofstream(growing, std::ios::app) << std::string(100 << 10, '%');
                growing = nullptr;
            }
            return ::read(fd, data, size);
        };
        if (grows) want.insert(want.end(), 100 << 10, '%');
        largest_allocation = 0;
        watch_largest = true;
        auto statement = quorvex::export_::read_statement(path);
        watch_largest = false;
        ASSERT_TRUE(statement.has_value());
        EXPECT_EQ(statement.value(), want);
        EXPECT_LE(largest_allocation.load(), want.size() + 1);
    }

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

TEST(ExportRun, RunningOutOfMemoryIsAStatementsFailureNeverTheRunsEnd) {
    fs::path dir = sorvane_test::temp_dir("export-nomem");
    test_thread = std::this_thread::get_id();
    const std::vector<fs::path> inputs = {kFixtures / "oldest-first.pdf", kFixtures / "newest-first-3p.pdf"};
    quorvex::export_::RunOptions two;
    two.workers = 2;  // both statements are prepared off the test's thread
    auto expect_whole_csvs_only = [](const fs::path& out, const std::vector<FileOutcome>& outcomes) {
        std::set<std::string> written;
        for (const auto& o : outcomes) {
            if (!o.ok()) continue;
            const fs::path csv = std::get<WrittenCsv>(o.result).output;
            written.insert(csv.filename().string());
            EXPECT_EQ(sorvane_test::read_text(csv), sorvane_test::read_text(kFixtures / (o.input.stem().string() + ".csv")));
        }
        EXPECT_EQ(names_in(out), written) << "nothing but the CSVs written is left";
    };

    // How many allocations the workers make in a whole run, then a failure at
    // points spread over them: the statement it hits is tried again once the
    // other is done, and both are written.
    allocations_until_failure = 1L << 40;
    ASSERT_TRUE(run(inputs, dir / "count", std::nullopt, "", two).has_value());
    const long total = (1L << 40) - allocations_until_failure.exchange(-1);
    ASSERT_GT(total, 100);
    for (long at : {0L, 1L, 2L, 5L, total / 10, total / 4, total / 2, 3 * total / 4, total - 1}) {
        SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(total));
        fs::path out = dir / std::to_string(at);
        allocations_until_failure = at;
        auto r = run(inputs, out, std::nullopt, "", two);
        allocations_until_failure = -1;
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r.value().size(), 2u);
        for (const auto& o : r.value()) EXPECT_TRUE(o.ok()) << message_of(o);
        expect_whole_csvs_only(out, r.value());
    }

    // No memory at all on the workers: each statement fails with its line,
    // which is made without memory and says that memory ran short (the file
    // is not at fault), and the run ends normally.
    every_allocation_fails = true;
    auto r = run(inputs, dir / "none", std::nullopt, "", two);
    every_allocation_fails = false;
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r.value().size(), 2u);
    for (const auto& o : r.value()) EXPECT_EQ(message_of(o), quorvex::export_::kMemoryRanShort);
    expect_whole_csvs_only(dir / "none", r.value());
    fs::remove_all(dir);
}

TEST(ExportRun, WhatAStatementThrowsIsItsFailureAlsoInASingleFileRun) {
    fs::path dir = sorvane_test::temp_dir("export-throws");
    // A single statement is converted on the calling thread, without the pool.
    struct Case {
        const char* name;
        ssize_t (*read)(int, void*, std::size_t);
        std::string_view message;
    } cases[] = {
        {"out of memory", [](int, void*, std::size_t) -> ssize_t { throw std::bad_alloc(); },
         quorvex::export_::kMemoryRanShort},
        {"anything else", [](int, void*, std::size_t) -> ssize_t { throw std::runtime_error("broken"); },
         quorvex::export_::kDefeatedReader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedCalls calls;
        calls->read = c.read;
        auto outcomes = run_ok({kFixtures / "oldest-first.pdf"}, dir / c.name);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(message_of(outcomes[0]), c.message);
        EXPECT_TRUE(fs::is_empty(dir / c.name));
    }
    fs::remove_all(dir);
}

TEST(ExportRun, TheMemoryGateKeepsItsTotalAndLetsAnyStatementRunAlone) {
    // Sixteen statements on eight threads; the one larger than the total runs
    // alone, and so does the one that asks for it.
    detail::MemoryGate gate(100);
    std::mutex m;
    std::uint64_t in_use = 0, most_shared = 0;
    int running = 0, bad_alone = 0;
    const std::uint64_t costs[] = {30, 30, 30, 30, 150, 30, 60, 60, 10, 10, 90, 40, 40, 0, 100, 20};
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < std::size(costs);) {
                const bool alone = i == 7;
                detail::GateTurn turn(gate, costs[i], alone);
                {
                    std::lock_guard lock(m);
                    in_use += costs[i];
                    ++running;
                    if (running > 1) most_shared = std::max(most_shared, in_use);
                    if ((alone || costs[i] > 100) && running > 1) ++bad_alone;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::lock_guard lock(m);
                in_use -= costs[i];
                --running;
                if (running > 0 && costs[i] > 100) ++bad_alone;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(most_shared, 100u);
    EXPECT_GT(most_shared, 30u) << "statements that fit together do run together";
    EXPECT_EQ(bad_alone, 0);
}

TEST(ExportRun, AStatementLargerThanTheRunsTotalIsReadAlone) {
    // Sparse 100 MB files: with the reader's allowance each costs more than
    // the run's whole total, so each is read while no other statement is.
    fs::path dir = sorvane_test::temp_dir("export-alone");
    fs::create_directories(dir / "in");
    for (const char* name : {"b1", "d2", "f3"}) {
        std::ofstream(dir / "in" / (std::string(name) + ".pdf")).close();
        fs::resize_file(dir / "in" / (std::string(name) + ".pdf"), 100'000'000);
    }
    for (const char* name : {"a", "c", "e", "g", "h", "i"})
        fs::copy_file(kFixtures / "oldest-first.pdf", dir / "in" / (std::string(name) + ".pdf"));
    ASSERT_GT(quorvex::memory_allowance(100'000'000) + 100'000'000, std::uint64_t{768} << 20);

    static std::atomic<int> small_reading, large_reading, overlaps;
    small_reading = large_reading = overlaps = 0;
    SwappedCalls calls;
    calls->read = [](int fd, void* data, std::size_t size) -> ssize_t {
        struct stat st {};
        fstat(fd, &st);
        const bool large = st.st_size > (1 << 20);
        auto& mine = large ? large_reading : small_reading;
        ++mine;
        if (large_reading > 1 || (large_reading > 0 && small_reading > 0)) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ssize_t n = ::read(fd, data, size);
        --mine;
        return n;
    };
    quorvex::export_::RunOptions eight;
    eight.workers = 8;
    auto outcomes = run_ok({dir / "in"}, dir / "out", std::nullopt, "", eight);
    ASSERT_EQ(outcomes.size(), 9u);
    for (const auto& o : outcomes) {
        if (o.input.filename().string().size() == 5) {
            EXPECT_TRUE(o.ok()) << message_of(o);
        }
    }
    EXPECT_EQ(overlaps, 0);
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

namespace {

// Where the file system refuses unnamed files: a named temporary file instead.
int refuse_unnamed(int) { return errno = EOPNOTSUPP, -1; }

// Sets a file's modification time two hours back, past kStaleAfter.
void make_old(const fs::path& path) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The open folder, for the file steps that take one.
class OpenFolder {
public:
    explicit OpenFolder(const fs::path& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << dir;
    }
    ~OpenFolder() { close(fd_); }
    operator int() const { return fd_; }

private:
    int fd_;
};

// The names in `dir` that are our temporary files' names.
std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& name : names_in(dir))
        if (detail::is_temporary_name(name)) found.push_back(name);
    return found;
}

}  // namespace

TEST(ExportRun, AKilledRunLeavesNoCsvAndNothingOfOursAfterTheNextRun) {
    fs::path dir = sorvane_test::temp_dir("export-kill");
    const std::string csv = sorvane_test::read_text(kFixtures / "oldest-first.csv");
    struct Case {
        const char* name;
        void (*swap)(detail::FileCalls&);
        bool whole;  // the file was written whole before the kill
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
         [](detail::FileCalls& calls) { calls.claim_name = [](int, int, const char*, const char*) -> int { _exit(0); }; },
         true},
    };
    for (bool unnamed : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed file" : ", named temporary file"));
            fs::path out = dir / (std::string(c.name) + (unnamed ? " u" : " n"));
            fs::create_directories(out);
            pid_t child = fork();
            if (child == 0) {
                c.swap(detail::file_calls());
                if (!unnamed) detail::file_calls().open_unnamed = refuse_unnamed;
                run(std::vector<fs::path>{kFixtures / "oldest-first.pdf"}, out, std::nullopt, "");
                _exit(1);  // the run was to be killed before it ended
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

            if (unnamed) {
                // Where unnamed files exist they are what is used: nothing is left.
                EXPECT_TRUE(fs::is_empty(out));
                continue;
            }
            const auto left = temporaries_in(out);
            EXPECT_EQ(names_in(out).size(), 1u) << "no CSV under a real name";
            ASSERT_EQ(left.size(), 1u);
            const std::string content = sorvane_test::read_text(out / left[0]);
            if (c.whole)
                EXPECT_EQ(content, csv);
            else
                EXPECT_LT(content.size(), csv.size());

            // The next run knows the leftover for a dead run's of this
            // machine: its owner has ended.
            SwappedCalls calls;
            calls->open_unnamed = refuse_unnamed;
            auto outcomes = run_ok({kFixtures / "oldest-first.pdf"}, out);
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(written(outcomes[0]).output, out / "oldest-first.csv");
            EXPECT_EQ(names_in(out), (std::set<std::string>{"oldest-first.csv"}));
            EXPECT_EQ(sorvane_test::read_text(out / "oldest-first.csv"), csv);
        }
    }
    fs::remove_all(dir);
}

TEST(ExportRun, TheCleanUpRemovesOnlyOurOwnOldFilesThatNoRunHolds) {
    fs::path dir = sorvane_test::temp_dir("export-cleanup");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    auto ours = [](std::uint64_t n) { return detail::temporary_name(n); };
    // Look like ours, or are, but are a user's, another user's, a link, a
    // folder, a second name of a user's file, held by a live run of this
    // machine (of any process, in any namespace: the lock tells), or fresh (a
    // live run elsewhere, whose lock a client of a shared folder cannot see).
    // All are old but the last.
    const std::vector<std::string> kept_names = {".sorvane-99999-1.tmp", ".sorvane-2147483648-7.tmp",
                                                 ".sorvane-x.tmp",       "notes.tmp",
                                                 ours(1).substr(0, 20) + "0000000000.tmp",  // wrong check digits
                                                 ours(2), ours(3), ours(4), ours(5), ours(8), ours(9)};
    for (std::size_t i = 0; i < 5; ++i) sorvane_test::write_file(out / kept_names[i], "keep");
    sorvane_test::write_file(dir / "target", "keep");
    fs::create_symlink(dir / "target", out / ours(2));
    sorvane_test::write_file(out / ours(3), "keep");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((out / ours(3)).c_str(), 65534, 65534), 0);
    }
    fs::create_directory(out / ours(4));
    sorvane_test::write_file(out / ours(5), "held");
    int held = open((out / ours(5)).c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    sorvane_test::write_file(out / "user.csv", "keep");
    fs::create_hard_link(out / "user.csv", out / ours(8));
    sorvane_test::write_file(out / ours(9), "fresh");
    // A dead run's: removed.
    sorvane_test::write_file(out / ours(6), "stale");
    for (const auto& name : kept_names)
        if (name != ours(9)) make_old(out / name);
    make_old(out / ours(6));

    EXPECT_EQ(detail::remove_stale_temporaries(OpenFolder(out)), 1u);
    std::set<std::string> want(kept_names.begin(), kept_names.end());
    want.insert("user.csv");
    if (!root) want.erase(ours(3));  // made by us after all: it is ours
    for (const auto& name : want) EXPECT_TRUE(fs::symlink_status(out / name).type() != fs::file_type::not_found) << name;
    EXPECT_FALSE(fs::exists(out / ours(6)));
    EXPECT_EQ(sorvane_test::read_text(dir / "target"), "keep");
    EXPECT_EQ(sorvane_test::read_text(out / "user.csv"), "keep");
    close(held);

    // Where a lock never conflicts (each client of a FUSE mount keeps its
    // own), the fresh file is still kept: only its age tells.
    {
        SwappedCalls calls;
        calls->try_lock = [](int) { return 0; };
        EXPECT_EQ(detail::remove_stale_temporaries(OpenFolder(out)), 1u) << "the old held file goes, no other";
        EXPECT_TRUE(fs::exists(out / ours(9)));
        want.erase(ours(5));
    }

    // A run writes through named files here and leaves the others alone too.
    SwappedCalls calls;
    calls->open_unnamed = refuse_unnamed;
    sorvane_test::write_file(out / ours(7), "stale");
    make_old(out / ours(7));
    auto outcomes = run_ok({kFixtures / "oldest-first.pdf", kFixtures / "newest-first-3p.pdf"}, out);
    ASSERT_EQ(outcomes.size(), 2u);
    want.insert({"oldest-first.csv", "newest-first-3p.csv"});
    std::set<std::string> now = names_in(out);
    if (!root) now.insert(ours(3));
    EXPECT_EQ(now, want);

    EXPECT_TRUE(detail::is_temporary_name(ours(0x0123456789abcdefull)));
    for (const char* other : {".sorvane-.tmp", ".sorvane-0123456789abcdef-00000000.tmp", "sorvane-1-2.tmp",
                              ".sorvane-0123456789ABCDEF-00000000.tmp"})
        EXPECT_FALSE(detail::is_temporary_name(other)) << other;
    fs::remove_all(dir);
}

TEST(ExportRun, EachWayOfClaimingANameRefusesToReplace) {
    fs::path dir = sorvane_test::temp_dir("export-claim");
    const std::string temporary_name = detail::temporary_name(42);
    const fs::path temporary = dir / temporary_name, target = dir / "t.csv";
    const OpenFolder folder(dir);
    auto unnamed = [&] {
        int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0666);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, "new", 3), 3);
        return fd;
    };
    struct Case {
        const char* name;
        int (*claim)(int, const char*, const char*);  // a named file's; none for an unnamed one
    } cases[] = {{"unnamed", nullptr},
                 {"rename", detail::claim_by_rename},
                 {"link", detail::claim_by_link},
                 {"placeholder", detail::claim_by_placeholder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = -1;
        auto claim = [&](const std::string& to) {
            return c.claim ? c.claim(folder, temporary_name.c_str(), to.c_str())
                           : detail::claim_unnamed(folder, fd, to.c_str());
        };
        if (c.claim)
            sorvane_test::write_file(temporary, "new");
        else
            fd = unnamed();
        // A file, a link that leads nowhere and a link loop are all kept.
        sorvane_test::write_file(target, "mine");
        EXPECT_EQ(claim("t.csv"), EEXIST);
        EXPECT_EQ(sorvane_test::read_text(target), "mine");
        fs::create_symlink(dir / "nowhere", dir / "dangling.csv");
        fs::create_symlink(dir / "loop.csv", dir / "loop.csv");
        EXPECT_EQ(claim("dangling.csv"), EEXIST);
        EXPECT_EQ(claim("loop.csv"), EEXIST);
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_TRUE(fs::is_symlink(dir / "dangling.csv"));
        if (c.claim) {
            EXPECT_EQ(sorvane_test::read_text(temporary), "new");
        }
        fs::remove(dir / "dangling.csv");
        fs::remove(dir / "loop.csv");

        fs::remove(target);
        EXPECT_EQ(claim("t.csv"), 0);
        EXPECT_EQ(sorvane_test::read_text(target), "new");
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(names_in(dir), std::set<std::string>{"t.csv"}) << "no marker is left";
        fs::remove(target);
        if (fd >= 0) close(fd);
    }
    fs::remove_all(dir);
}

TEST(ExportRun, WhereLinksOrRenamesExistNoFileIsEverOpenedUnderTheCsvsName) {
    // The way of claiming that opens the final name (an empty file, then the
    // rename over it) is for file systems that have nothing better; here it
    // must never be taken, for an unnamed file or a named one.
    fs::path dir = sorvane_test::temp_dir("export-no-open");
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "named temporary file");
        const fs::path out = dir / (unnamed ? "u" : "n");
        fs::create_directories(out);
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_OPEN | IN_CREATE | IN_MOVED_TO), 0);
        SwappedCalls calls;
        if (!unnamed) calls->open_unnamed = refuse_unnamed;
        auto outcomes = run_ok({kFixtures / "oldest-first.pdf"}, out);
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_TRUE(outcomes[0].ok());
        std::vector<std::string> events_on_csv;
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
            for (char* at = buf; at < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(at);
                if (e->len && std::string(e->name) == "oldest-first.csv")
                    events_on_csv.push_back(e->mask & IN_OPEN     ? "open"
                                            : e->mask & IN_CREATE ? "create"
                                                                  : "moved");
                at += sizeof(inotify_event) + e->len;
            }
        }
        close(watch);
        EXPECT_EQ(events_on_csv, std::vector<std::string>{unnamed ? "create" : "moved"});
    }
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
    // taken ends the statement at once.
    fs::create_directories(dir / "out2");
    sorvane_test::write_file(dir / "out2" / "oldest-first.csv", "mine");
    SwappedCalls calls;
    static int claims;
    claims = 0;
    calls->claim_name = [](int dir_fd, int fd, const char* t, const char* n) {
        if (++claims == 2) return EACCES;
        return detail::default_file_calls().claim_name(dir_fd, fd, t, n);
    };
    auto outcomes = run_ok({kFixtures / "oldest-first.pdf"}, dir / "out2");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(message_of(outcomes[0]), "Could not write the CSV: Permission denied (os error 13)");
    EXPECT_EQ(claims, 2);
    EXPECT_EQ(names_in(dir / "out2"), (std::set<std::string>{"oldest-first.csv"}));
    fs::remove_all(dir);
}

TEST(ExportRun, ANameThatWouldNotFitIsShortenedOnACharacterBoundary) {
    fs::path dir = sorvane_test::temp_dir("export-long");
    // 255 bytes with ".pdf"; the stem ends in two-byte characters, so a cut
    // at a fixed byte count would split one.
    std::string stem(1, 'x');
    while (stem.size() < 251) stem += "é";
    ASSERT_EQ(stem.size(), 251u);
    fs::copy_file(kFixtures / "oldest-first.pdf", dir / (stem + ".pdf"));
    std::vector<std::string> names;
    for (int run_number = 0; run_number < 3; ++run_number) {
        auto outcomes = run_ok({dir / (stem + ".pdf")}, dir / "out");
        ASSERT_EQ(outcomes.size(), 1u);
        names.push_back(written(outcomes[0]).output.filename().string());
    }
    EXPECT_EQ(names[0], stem + ".csv");
    for (int i = 1; i < 3; ++i) {
        const std::string suffix = " (" + std::to_string(i + 1) + ").csv";
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(names[i].ends_with(suffix));
        EXPECT_LE(names[i].size(), 255u);
        EXPECT_GE(names[i].size(), 254u) << "no more is cut than needed";
        EXPECT_TRUE(stem.starts_with(names[i].substr(0, names[i].size() - suffix.size())));
        EXPECT_TRUE(quorvex::util::valid_utf8(names[i]));
    }
    EXPECT_EQ(names_in(dir / "out").size(), 3u);
    EXPECT_EQ(detail::fitted_name("ab", ".csv", 255), "ab.csv");
    EXPECT_EQ(detail::fitted_name("aéé", " (2).csv", 12), "aé (2).csv");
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

namespace {

// Each of the four generated statements with its CSV, copied three times into
// `in`, and the CSV each copy must give.
std::map<std::string, std::string> twelve_statements(const fs::path& in) {
    fs::create_directories(in);
    std::map<std::string, std::string> csvs;
    int n = 0;
    for (int copy = 0; copy < 3; ++copy)
        for (const char* name : {"oldest-first", "newest-first-3p", "totals-wrong", "continued-details"}) {
            const std::string stem = std::to_string(++n) + "-" + name;
            fs::copy_file(kFixtures / (std::string(name) + ".pdf"), in / (stem + ".pdf"));
            csvs[stem + ".csv"] = sorvane_test::read_text(kFixtures / (std::string(name) + ".csv"));
        }
    return csvs;
}

// The CSVs the outcomes name that are missing or differ from `want` (by file
// name, a numbered name by the name it was numbered from), and any outcome
// that failed.
std::string wrong_csvs(const std::vector<FileOutcome>& outcomes, const std::map<std::string, std::string>& want) {
    std::string wrong;
    for (const auto& o : outcomes) {
        if (!o.ok()) {
            wrong += o.input.string() + ": " + message_of(o) + "\n";
            continue;
        }
        const fs::path csv = std::get<WrittenCsv>(o.result).output;
        std::string name = csv.filename().string();
        if (auto space = name.find(" ("); space != std::string::npos) name = name.substr(0, space) + ".csv";
        const auto it = want.find(name);
        std::error_code ec;
        const bool there = fs::exists(csv, ec);
        if (it == want.end() || !there || sorvane_test::read_text(csv) != it->second)
            wrong += csv.string() + (there ? " (" + std::to_string(fs::file_size(csv)) + " bytes)" : " (missing)") + "\n";
    }
    return wrong;
}

// The ways of writing and naming a CSV: an unnamed file; a named temporary
// file (the default claim); and, where the file system has neither links nor
// a rename that refuses to replace, the claim by placeholder.
enum class Way { Unnamed, Named, Placeholder };
constexpr Way kWays[] = {Way::Unnamed, Way::Named, Way::Placeholder};
const char* way_name(Way w) { return w == Way::Unnamed ? "unnamed" : w == Way::Named ? "named" : "placeholder"; }
void use_way(Way w) {
    if (w == Way::Unnamed) return;
    detail::file_calls().open_unnamed = refuse_unnamed;
    if (w == Way::Placeholder)
        detail::file_calls().claim_name = [](int dir_fd, int, const char* temporary, const char* target) {
            return detail::claim_by_placeholder(dir_fd, temporary, target);
        };
}

// A loop-mounted ext4 file system of its own; `why_not()` says why there is
// none (not root, no loop devices in this sandbox).
class LoopExt4 {
public:
    explicit LoopExt4(const fs::path& dir) : image_(dir / "disk.img"), mount_(dir / "mnt") {
        if (geteuid() != 0) {
            why_not_ = "not root";
            return;
        }
        fs::create_directories(mount_);
        auto r = sorvane_test::run_command("truncate -s 64M " + q(image_) + " && mkfs.ext4 -q -F " + q(image_) + " 2>&1");
        why_not_ = r.status != 0 ? "mkfs.ext4: " + r.out : attach_and_mount();
    }
    ~LoopExt4() { unmount_and_detach(); }
    const std::string& why_not() const { return why_not_; }
    const fs::path& path() const { return mount_; }

    // A power cut: the file system stops at once without writing its journal
    // out (EXT4_IOC_SHUTDOWN, EXT4_GOING_FLAGS_NOLOGFLUSH), so only what had
    // reached the disk is there when it is mounted again, through a loop
    // device of its own (the old one may still hold the stopped file system
    // for a moment).
    void power_cut() {
        int fd = open(mount_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        std::uint32_t flags = 0x2;
        ASSERT_EQ(ioctl(fd, _IOR('X', 125, std::uint32_t), &flags), 0) << strerror(errno);
        close(fd);
        unmount_and_detach();
        const std::string why = attach_and_mount();
        ASSERT_EQ(why, "");
    }

private:
    static std::string q(const fs::path& p) { return sorvane_test::shell_quote(p.string()); }
    std::string attach_and_mount() {
        auto r = sorvane_test::run_command("losetup --find --show " + q(image_) + " 2>&1");
        if (r.status != 0 || !r.out.starts_with("/dev/")) return "losetup: " + r.out;
        device_ = r.out.substr(0, r.out.find('\n'));
        r = sorvane_test::run_command("mount -t ext4 " + q(device_) + " " + q(mount_) + " 2>&1");
        if (r.status != 0) {
            sorvane_test::run_command("losetup -d " + q(device_));
            device_.clear();
            return "mount: " + r.out;
        }
        return {};
    }
    void unmount_and_detach() {
        if (device_.empty()) return;
        sorvane_test::run_command("umount " + q(mount_) + " 2>&1; losetup -d " + q(device_) + " 2>&1");
        device_.clear();
    }
    fs::path image_, mount_;
    std::string device_;
    std::string why_not_;
};

}  // namespace

TEST(ExportRun, EveryCsvARunReportedIsWholeAfterAPowerCut) {
    fs::path dir = sorvane_test::temp_dir("export-power");
    {
        LoopExt4 disk(dir);
        if (!disk.why_not().empty()) {
            fs::remove_all(dir);
            GTEST_SKIP() << "no loop-mounted ext4 here: " << disk.why_not();
        }
        const auto csvs = twelve_statements(dir / "in");
        // Into folders the runs make, and into one that exists; the power
        // goes the moment the last run returns.
        std::vector<std::pair<std::string, std::vector<FileOutcome>>> runs;
        fs::create_directories(disk.path() / "there");
        for (Way way : kWays) {
            for (const fs::path& out : {disk.path() / way_name(way) / "made/out", disk.path() / "there"}) {
                SwappedCalls calls;
                use_way(way);
                runs.emplace_back(std::string(way_name(way)) + " into " + out.string(), run_ok({dir / "in"}, out));
            }
        }
        disk.power_cut();
        for (const auto& [name, outcomes] : runs) {
            SCOPED_TRACE(name);
            EXPECT_EQ(outcomes.size(), 12u);
            EXPECT_EQ(wrong_csvs(outcomes, csvs), "") << "every CSV reported is there, whole";
        }
        EXPECT_EQ(names_in(disk.path() / "there").size(), 36u);
    }
    fs::remove_all(dir);
}

TEST(ExportRun, ACsvsDataIsFlushedBeforeItIsNamedAndTheFoldersOnceTheNamesAreMade) {
    // What the power cut shows where a loop-mounted disk can be had, here in
    // the order of the calls: each CSV's data flushed before its name is
    // made; the output folder and each folder made for it flushed after the
    // last name and before the run returns.
    fs::path dir = sorvane_test::temp_dir("export-flush");
    static std::vector<std::string>* events;
    std::vector<std::string> seen;
    events = &seen;
    auto where = [](int fd) {
        char link[64], path[4096] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("?");
    };
    static std::string (*where_fd)(int);
    where_fd = where;
    for (Way way : kWays) {
        SCOPED_TRACE(way_name(way));
        seen.clear();
        const fs::path out = dir / way_name(way) / "a/out";
        SwappedCalls calls;
        use_way(way);
        calls->sync_data = [](int fd) {
            struct stat st {};
            fstat(fd, &st);
            events->push_back("data " + std::to_string(st.st_ino));
            return fdatasync(fd);
        };
        static int (*claim)(int, int, const char*, const char*);
        claim = detail::file_calls().claim_name;
        calls->claim_name = [](int dir_fd, int fd, const char* temporary, const char* target) {
            struct stat st {};
            fstat(fd, &st);
            events->push_back("name " + std::to_string(st.st_ino));
            return claim(dir_fd, fd, temporary, target);
        };
        calls->sync_folder = [](int fd) {
            events->push_back("folder " + where_fd(fd));
            return fsync(fd);
        };
        quorvex::export_::RunOptions options;
        options.workers = 1;
        options.on_outcome = [&](const FileOutcome&) { seen.push_back("reported"); };
        auto outcomes = run_ok({kFixtures / "oldest-first.pdf", kFixtures / "totals-wrong.pdf"}, out, std::nullopt, "",
                               options);
        ASSERT_EQ(outcomes.size(), 2u);
        ASSERT_EQ(seen.size(), 10u) << ::testing::PrintToString(seen);
        for (int i : {0, 3}) {
            EXPECT_TRUE(seen[i].starts_with("data ")) << seen[i];
            EXPECT_EQ(seen[i + 1], "name " + seen[i].substr(5)) << "the data of the file named was flushed";
            EXPECT_EQ(seen[i + 2], "reported");
        }
        const fs::path real = fs::canonical(dir);
        EXPECT_EQ(seen[6], "folder " + (real / way_name(way) / "a/out").string());
        EXPECT_EQ(seen[7], "folder " + (real / way_name(way) / "a").string());
        EXPECT_EQ(seen[8], "folder " + (real / way_name(way)).string());
        EXPECT_EQ(seen[9], "folder " + real.string());
    }
    fs::remove_all(dir);
}

TEST(ExportRun, AFolderSwappedForALinkDuringARunChangesNothingWritten) {
    // After the first CSV, the output folder's path is moved away and a link
    // to another folder put in its place: every CSV still goes into the
    // folder the run opened, and nothing into the link's target.
    fs::path dir = sorvane_test::temp_dir("export-swap");
    const auto csvs = twelve_statements(dir / "in");
    for (Way way : kWays) {
        for (unsigned workers : {1u, 3u}) {
            const std::string name = std::string(way_name(way)) + "-" + std::to_string(workers);
            SCOPED_TRACE(name);
            const fs::path out = dir / name, moved = dir / (name + "-moved"), elsewhere = dir / (name + "-elsewhere");
            fs::create_directories(elsewhere);
            SwappedCalls calls;
            use_way(way);
            quorvex::export_::RunOptions options;
            options.workers = workers;
            int reported = 0;
            options.on_outcome = [&](const FileOutcome&) {
                if (++reported != 1) return;
                fs::rename(out, moved);
                fs::create_directory_symlink(elsewhere, out);
            };
            auto outcomes = run_ok({dir / "in"}, out, std::nullopt, "", options);
            ASSERT_EQ(outcomes.size(), 12u);
            std::set<std::string> want;
            for (const auto& [csv, text] : csvs) want.insert(csv);
            EXPECT_EQ(names_in(moved), want);
            for (const auto& [csv, text] : csvs) {
                if (fs::exists(moved / csv)) {
                    EXPECT_EQ(sorvane_test::read_text(moved / csv), text) << csv;
                }
            }
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing lands outside the folder asked for";
        }
    }
    fs::remove_all(dir);
}

TEST(ExportRun, APlaceholderAKilledRunLeftIsKnownAndTheNextRunWritesItsCsvUnderItsName) {
    fs::path dir = sorvane_test::temp_dir("export-placeholder");
    const std::string csv = sorvane_test::read_text(kFixtures / "oldest-first.csv");
    // A run on a file system with neither links nor a rename that refuses to
    // replace, killed once its placeholder holds the name.
    auto killed_run = [&](const fs::path& out) {
        fs::create_directories(out);
        pid_t child = fork();
        if (child == 0) {
            use_way(Way::Placeholder);
            detail::file_calls().replace = [](int, const char*, const char*) -> int { _exit(0); };
            run(std::vector<fs::path>{kFixtures / "oldest-first.pdf"}, out, std::nullopt, "");
            _exit(1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(fs::file_size(out / "oldest-first.csv"), 0u) << "the placeholder";
    };
    struct Case {
        const char* name;
        // Done after the kill (or instead of it): what stands under the name.
        void (*then)(const fs::path& out);
        bool killed;
        bool ours;  // the empty file is the killed run's placeholder
    } cases[] = {
        {"the placeholder", [](const fs::path&) {}, true, true},
        {"the placeholder of a run killed before its marker recorded it",
         [](const fs::path& out) {
             for (const auto& name : names_in(out)) {
                 if (!detail::is_marker_name(name)) continue;
                 std::string text = sorvane_test::read_text(out / name);
                 std::size_t at = 0;
                 for (int field = 0; field < 3; ++field) at = text.find('\0', at) + 1;
                 ASSERT_LT(at, text.size()) << "the marker records the placeholder";
                 sorvane_test::write_file(out / name, text.substr(0, at));
             }
         },
         true, true},
        {"a user's empty file", [](const fs::path& out) { sorvane_test::write_file(out / "oldest-first.csv", ""); },
         false, false},
        {"a user's empty file with no permissions",
         [](const fs::path& out) {
             sorvane_test::write_file(out / "oldest-first.csv", "");
             fs::permissions(out / "oldest-first.csv", fs::perms::none);
         },
         false, false},
        {"a user's empty file put in the placeholder's place",
         [](const fs::path& out) {
             fs::remove(out / "oldest-first.csv");
             sorvane_test::write_file(out / "oldest-first.csv", "");
         },
         true, false},
        {"a user's empty file with no permissions put in the placeholder's place",
         [](const fs::path& out) {
             fs::remove(out / "oldest-first.csv");
             sorvane_test::write_file(out / "oldest-first.csv", "");
             fs::permissions(out / "oldest-first.csv", fs::perms::none);
         },
         true, false},
    };
    for (Way next : kWays) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", the next run " + way_name(next));
            const fs::path out = dir / (std::string(c.name) + " " + way_name(next));
            if (c.killed)
                killed_run(out);
            else
                fs::create_directories(out);
            c.then(out);
            SwappedCalls calls;
            use_way(next);
            auto outcomes = run_ok({kFixtures / "oldest-first.pdf"}, out);
            ASSERT_EQ(outcomes.size(), 1u);
            if (c.ours) {
                EXPECT_EQ(written(outcomes[0]).output, out / "oldest-first.csv");
                EXPECT_EQ(names_in(out), std::set<std::string>{"oldest-first.csv"}) << "nothing of the killed run stays";
                EXPECT_EQ(sorvane_test::read_text(out / "oldest-first.csv"), csv);
            } else {
                EXPECT_EQ(written(outcomes[0]).output, out / "oldest-first (2).csv");
                EXPECT_TRUE(fs::exists(out / "oldest-first.csv"));
                EXPECT_EQ(fs::file_size(out / "oldest-first.csv"), 0u) << "the user's file is kept as it is";
                EXPECT_EQ(sorvane_test::read_text(out / "oldest-first (2).csv"), csv);
            }
        }
    }

    // A live run's placeholder is left alone, even where its lock cannot be
    // seen (another client of a shared folder): its process still runs.
    const fs::path out = dir / "live";
    fs::create_directories(out);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        use_way(Way::Placeholder);
        static int ready_fd, go_fd;
        ready_fd = ready[1];
        go_fd = go[0];
        detail::file_calls().replace = [](int dir_fd, const char* from, const char* to) {
            char c = 0;
            if (write(ready_fd, "r", 1) != 1 || read(go_fd, &c, 1) != 1) _exit(3);
            return renameat(dir_fd, from, dir_fd, to);
        };
        auto r = run(std::vector<fs::path>{kFixtures / "oldest-first.pdf"}, out, std::nullopt, "");
        _exit(r && r.value().size() == 1 && r.value()[0].ok() ? 0 : 2);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        SwappedCalls calls;
        calls->try_lock = [](int) { return 0; };
        EXPECT_EQ(detail::remove_stale_temporaries(OpenFolder(out)), 0u);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(sorvane_test::read_text(out / "oldest-first.csv"), csv);
    EXPECT_EQ(names_in(out), std::set<std::string>{"oldest-first.csv"});
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    fs::remove_all(dir);
}

TEST(ExportRun, ARunThroughAnotherMountOfTheFolderLeavesALiveRunsFileAlone) {
    // Two FUSE mounts of one folder stand for two computers sharing it: a
    // lock taken through one is not seen through the other.
    fs::path dir = sorvane_test::temp_dir("export-mounts");
    struct Remove {
        fs::path dir;
        ~Remove() { fs::remove_all(dir); }
    } remove{dir};
    const fs::path shared = dir / "shared", one = dir / "one", two = dir / "two";
    for (const auto& p : {shared / "out", one, two}) fs::create_directories(p);
    auto q = [](const fs::path& p) { return sorvane_test::shell_quote(p.string()); };
    auto mounted = sorvane_test::run_command("command -v bindfs >/dev/null && bindfs " + q(shared) + " " + q(one) +
                                             " 2>&1 && bindfs " + q(shared) + " " + q(two) + " 2>&1");
    struct Unmount {
        std::string command;
        ~Unmount() { sorvane_test::run_command(command); }
    } unmount{"umount " + q(one) + " 2>/dev/null; umount " + q(two) + " 2>/dev/null"};
    if (mounted.status != 0) GTEST_SKIP() << "no FUSE mounts here (bindfs): " << mounted.out;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        // The live run, through the first mount: it waits before naming its CSV.
        static int ready_fd, go_fd;
        ready_fd = ready[1];
        go_fd = go[0];
        detail::file_calls().claim_name = [](int dir_fd, int fd, const char* temporary, const char* target) {
            char c = 0;
            if (write(ready_fd, "r", 1) != 1 || read(go_fd, &c, 1) != 1) _exit(3);
            return detail::default_file_calls().claim_name(dir_fd, fd, temporary, target);
        };
        auto r = run(std::vector<fs::path>{kFixtures / "oldest-first.pdf"}, one / "out", std::nullopt, "");
        _exit(r && r.value().size() == 1 && r.value()[0].ok() ? 0 : 2);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(temporaries_in(shared / "out").size(), 1u) << "FUSE has no unnamed files: a named one waits";
    // Another run through the second mount, while the first waits.
    auto outcomes = run_ok({kFixtures / "totals-wrong.pdf"}, two / "out");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(temporaries_in(shared / "out").size(), 1u) << "the live run's file is still there";
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live run wrote its CSV";
    EXPECT_EQ(names_in(shared / "out"), (std::set<std::string>{"oldest-first.csv", "totals-wrong.csv"}));
    EXPECT_EQ(sorvane_test::read_text(shared / "out/oldest-first.csv"),
              sorvane_test::read_text(kFixtures / "oldest-first.csv"));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST(ExportRun, NamesAreShownAndMadeWithoutControlCharacters) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"plain £ name", "plain £ name"},
        {"line\nfeed", "line\xEF\xBF\xBD" "feed"},
        {"carriage\rreturn\t", "carriage\xEF\xBF\xBDreturn\xEF\xBF\xBD"},
        {"\x1B[2Jescape\x7F", "\xEF\xBF\xBD[2Jescape\xEF\xBF\xBD"},
        {"c1 \xC2\x9B" "31m \xC2\x85 \xC2\xA0", "c1 \xEF\xBF\xBD" "31m \xEF\xBF\xBD \xC2\xA0"},
        {"bad \xFF\xC2 end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {std::string("nul\0", 4), "nul\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(quorvex::export_::display_text(c.text), c.shown) << c.text;

    // A statement's name with control characters gives the CSV whose name is
    // the one shown.
    fs::path dir = sorvane_test::temp_dir("export-control");
    fs::copy_file(kFixtures / "oldest-first.pdf", dir / "a\nb\x1B.pdf");
    auto outcomes = run_ok({dir / "a\nb\x1B.pdf"}, dir / "out");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(written(outcomes[0]).output, dir / "out/a\xEF\xBF\xBD" "b\xEF\xBF\xBD.csv");
    EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{"a\xEF\xBF\xBD" "b\xEF\xBF\xBD.csv"});
    fs::remove_all(dir);
}

TEST(ExportRun, ANamedTemporaryFileIsKeptFreshWhileItWaitsForItsName) {
    // A file waiting for its name has its modification time refreshed, so a
    // clean-up on another computer never finds it old.
    fs::path dir = sorvane_test::temp_dir("export-fresh");
    detail::keep_fresh_every(std::chrono::milliseconds(20));
    {
        SwappedCalls calls;
        calls->open_unnamed = refuse_unnamed;
        const OpenFolder folder(dir);
        auto written = detail::write_temporary(folder, "date,type\n");
        ASSERT_EQ(written.index(), 0u);
        const auto left = temporaries_in(dir);
        ASSERT_EQ(left.size(), 1u);
        make_old(dir / left[0]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto age = [&] {
            struct stat st {};
            stat((dir / left[0]).c_str(), &st);
            return time(nullptr) - st.st_mtim.tv_sec;
        };
        while (std::chrono::steady_clock::now() < deadline && age() > 600)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LT(age(), 600) << "refreshed";
        // With its lock free (another client's view), it is still not removed.
        calls->try_lock = [](int) { return 0; };
        EXPECT_EQ(detail::remove_stale_temporaries(folder), 0u);
    }
    detail::keep_fresh_every(detail::kKeepFreshEvery);
    EXPECT_TRUE(fs::is_empty(dir)) << "dropped unnamed, it is removed";
    fs::remove_all(dir);
}
