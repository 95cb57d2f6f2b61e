// The rescue command-line mode, run as a user runs it: the real program, its
// standard output, standard error and exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "quorvex/export.h"
#include "records.h"
#include "rescue.h"

#include "support.h"

#include <iostream>

namespace fs = std::filesystem;

namespace {

struct Ran {
    // Stays -1 when a signal ended the program, and becomes -2 when run_program killed it for
    // running past its deadline.
    int code = -1;
    int signal = 0;  // the signal that ended the program, if one did
    std::string out, err;
};

// How the program is started: standard output to a file instead of the pipe,
// a file-size limit, and how long it may take before it counts as hung.
struct Launch {
    std::optional<std::string> stdout_file;
    std::optional<rlim_t> file_size_limit;
    int timeout_seconds = 120;
    // Run in the child just before the program starts (limits, descriptors).
    void (*in_child)(const void* arg) = nullptr;
    // Passed to in_child as its only argument; the child reads it through its copy of the parent's
    // memory, so it may point at a local of the caller.
    const void* arg = nullptr;
};
Launch stdout_to(std::string file) { return Launch{std::move(file), std::nullopt}; }
Launch file_size_limit(rlim_t bytes) { return Launch{std::nullopt, bytes}; }
// Aggregate initialisation follows the field order, so within() has to fill both optionals before
// the timeout.
Launch within(int seconds) { return Launch{std::nullopt, std::nullopt, seconds}; }

Ran run_program(std::vector<std::string> args, const Launch& launch = {}) {
    int out_pipe[2], err_pipe[2];
    // If a pipe cannot be made, no program runs and the result keeps code -1 with no output.
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The write ends become descriptors 1 and 2 before the read ends are closed, so the
        // program's output and errors reach the parent.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (launch.stdout_file) {
            // Opened without O_CREAT, so the file must already exist, as /dev/full does; a failure
            // exits with 126 before the program starts.
            int fd = open(launch.stdout_file->c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        }
        if (launch.file_size_limit) {
            // The program must cope with the signal's default action itself.
            signal(SIGXFSZ, SIG_DFL);
            // Soft and hard limits are equal, so the program cannot raise its soft limit back up.
            struct rlimit limit {*launch.file_size_limit, *launch.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // Runs after the output and size-limit settings, so a callback that closes descriptors
        // acts on the layout the program will actually inherit.
        if (launch.in_child) launch.in_child(launch.arg);
        // SORVANE_EXE is both the path given to execv and argv[0]; the test's arguments follow it.
        std::vector<char*> argv{const_cast<char*>(SORVANE_EXE)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(SORVANE_EXE, argv.data());
        // Reached only if execv returns, that is, if the program could not be started.
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads would never reach end of
    // file after the program exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    Ran r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(launch.timeout_seconds);
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A zero from poll means the time ran out with nothing readable; an error is treated the
        // same way.
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);  // hung: the caller sees code -2
            waitpid(pid, nullptr, 0);
            for (auto& f : fds)
                if (f.fd >= 0) close(f.fd);
            r.code = -2;
            return r;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts too, because a pipe whose writer has gone may report only the
            // hang-up; the read then returns 0 and retires that descriptor.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    // Waited on only after both pipes have closed, so every byte written before the exit has been
    // collected.
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

const fs::path kFixtures = fs::path(SORVANE_SOURCE_DIR) / "engine/tests/fixtures/statements";
const std::string kUsage = "usage: sorvane --rescue-run <file.pdf|folder> <out-dir>\n";

}  // namespace

// Too few arguments, or the switch given twice with only one path, print the usage line; a folder
// with no statements is refused; in each case standard output stays empty.
TEST(RescueMode, UsageErrorsAndRefusalsGoToStandardErrorWithCode2) {
    fs::path dir = sorvane_test::temp_dir("rescue-usage");
    fs::create_directory(dir / "empty");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--rescue-run"}, kUsage},
        {{"--rescue-run", "one.pdf"}, kUsage},
        {{"one.pdf", "--rescue-run", "--rescue-run"}, kUsage},
        {{"--rescue-run", (dir / "empty").string(), (dir / "out").string()}, "Choose at least one statement.\n"},
    };
    for (auto& c : cases) {
        Ran r = run_program(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    fs::remove_all(dir);
}

TEST(RescueMode, OneLinePerStatementInPathOrderAndNumberedNamesOnASecondRun) {
    fs::path dir = sorvane_test::temp_dir("rescue-run");
    fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in);
    for (const char* name : {"oldest-first", "scan", "protected"})
        fs::copy_file(kFixtures / (std::string(name) + ".pdf"), in / (std::string(name) + ".pdf"));

    // The switch may stand between the positional arguments; a third is ignored.
    Ran first = run_program({in.string(), "--rescue-run", out.string(), "ignored"});
    // Code 1 because the protected statement and the scan fail, yet the readable one is still
    // converted.
    EXPECT_EQ(first.code, 1);
    EXPECT_EQ(first.err, "");
    // Lines come in path order (oldest-first, protected, scan), not in the order the files were
    // copied.
    EXPECT_EQ(first.out,
              (in / "oldest-first.pdf").string() + ": rows 14 · reconciled → " + (out / "oldest-first.csv").string() +
                  "\n" + (in / "protected.pdf").string() +
                  ": PASSWORD-PROTECTED — this statement needs its password to open (the engine does not guess)\n" +
                  (in / "scan.pdf").string() +
                  ": Nothing was written: no text layer (a scan or a photo) — Sorvane reads digital statements from "
                  "your bank in this version.\n");
    EXPECT_EQ(sorvane_test::read_text(out / "oldest-first.csv"), sorvane_test::read_text(kFixtures / "oldest-first.csv"));

    // oldest-first.csv already exists, so the new CSV gets a numbered name instead of overwriting
    // it; with every statement converted, the code is 0.
    Ran second = run_program({"--rescue-run", (in / "oldest-first.pdf").string(), out.string()});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, (in / "oldest-first.pdf").string() + ": rows 14 · reconciled → " +
                              (out / "oldest-first (2).csv").string() + "\n");
    fs::remove_all(dir);
}

TEST(RescueMode, SampleStatementsGiveTheirExpectedCsvs) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent: the sample statements are not here";
    const fs::path samples = *shared / "samples";
    const std::map<std::string, std::pair<int, std::string>> expected = {
        {"chrome-libnarrow-12p", {545, "reconciled"}},
        {"gs-helv-noembed-moneyin", {32, "reconciled"}},
        {"lo-libserif-nobal-totals-wrong", {22, "dates_only"}},
        {"rl-helv-closing-under-oldest", {23, "reconciled"}},
        {"rlttf-dvcond-nosummary", {31, "chain_only"}},
    };
    fs::path dir = sorvane_test::temp_dir("rescue-samples");
    Ran r = run_program({"--rescue-run", samples.string(), dir.string()});
    EXPECT_EQ(r.code, 1) << "the R6 sample needs its password";
    EXPECT_EQ(r.err, "");
    std::string want;
    // Names are listed in sorted order; the one missing from `expected` is the password-protected
    // sample, which gets its refusal line and no CSV check.
    for (const auto& name : {"chrome-libnarrow-12p", "gs-helv-noembed-moneyin", "gs-helv-uk6--r6-user",
                             "lo-libserif-nobal-totals-wrong", "rl-helv-closing-under-oldest",
                             "rlttf-dvcond-nosummary"}) {
        want += (samples / (std::string(name) + ".pdf")).string() + ": ";
        auto it = expected.find(name);
        if (it == expected.end()) {
            want += "PASSWORD-PROTECTED — this statement needs its password to open (the engine does not guess)\n";
            continue;
        }
        want += "rows " + std::to_string(it->second.first) + " · " + it->second.second + " → " +
                (dir / (std::string(name) + ".csv")).string() + "\n";
        EXPECT_EQ(sorvane_test::read_text(dir / (std::string(name) + ".csv")),
                  sorvane_test::read_text(samples / (std::string(name) + ".csv")))
            << name;
    }
    EXPECT_EQ(r.out, want);
    fs::remove_all(dir);
}

// A FIFO among the statements must get a not-a-regular-file line rather than stall the run, and
// the statement after it must still convert.
TEST(RescueMode, WhatIsNotAStatementFileGetsItsLineAndTheRunGoesOn) {
    fs::path dir = sorvane_test::temp_dir("rescue-hostile-paths");
    fs::path in = dir / "in";
    fs::create_directories(in);
    // Opening a FIFO for reading blocks until a writer appears, so a program that tried would hit
    // the 60-second deadline and give code -2.
    ASSERT_EQ(mkfifo((in / "b-pipe.pdf").c_str(), 0600), 0);
    fs::copy_file(kFixtures / "oldest-first.pdf", in / "a.pdf");
    fs::copy_file(kFixtures / "oldest-first.pdf", in / "c.pdf");
    std::ofstream(dir / "huge.pdf").close();
    // One byte over the statement limit, made without writing that many bytes.
    fs::resize_file(dir / "huge.pdf", quorvex::export_::kMaxStatementBytes + 1);  // sparse

    const std::string cannot_open = "Sorry — I can't open this file. ";
    const std::string not_regular = cannot_open + std::string(quorvex::export_::kNotARegularFile);
    Ran folder = run_program({"--rescue-run", in.string(), (dir / "out").string()}, within(60));
    EXPECT_EQ(folder.code, 1) << "code -2: the run hung on the pipe";
    EXPECT_EQ(folder.err, "");
    EXPECT_EQ(folder.out, (in / "a.pdf").string() + ": rows 14 · reconciled → " + (dir / "out/a.csv").string() + "\n" +
                              (in / "b-pipe.pdf").string() + ": " + not_regular + "\n" + (in / "c.pdf").string() +
                              ": rows 14 · reconciled → " + (dir / "out/c.csv").string() + "\n");

    struct Case {
        std::string input, line;
    } cases[] = {
        {"/dev/zero", "/dev/zero: " + not_regular},
        {(dir / "huge.pdf").string(),
         (dir / "huge.pdf").string() + ": " + cannot_open + std::string(quorvex::export_::kTooLarge)},
    };
    for (const auto& c : cases) {
        Ran r = run_program({"--rescue-run", c.input, (dir / "out").string()}, within(60));
        EXPECT_EQ(r.code, 1) << c.input;
        EXPECT_EQ(r.out, c.line + "\n");
    }
    fs::remove_all(dir);
}

TEST(RescueMode, AFileSizeLimitBelowTheCsvLeavesNoCsvAndSaysSo) {
    fs::path dir = sorvane_test::temp_dir("rescue-fsize");
    const fs::path input = kFixtures / "oldest-first.pdf";
    // The 20-byte limit is below the size of this statement's CSV, so the write must fail.
    Ran r = run_program({"--rescue-run", input.string(), dir.string()}, file_size_limit(20));
    EXPECT_EQ(r.code, 1) << "killed by SIGXFSZ gives -1";
    // The line carries the operating system's error text, and the program carries on to exit 1.
    EXPECT_EQ(r.out, input.string() + ": Could not write the CSV: File too large (os error 27)\n");
    EXPECT_TRUE(fs::is_empty(dir)) << "neither the CSV nor its temporary file is left";
    fs::remove_all(dir);
}

TEST(RescueMode, StandardOutputThatCannotBeWrittenIsAFailure) {
    fs::path dir = sorvane_test::temp_dir("rescue-full");
    const fs::path input = kFixtures / "oldest-first.pdf";
    Ran ok = run_program({"--rescue-run", input.string(), (dir / "a").string()});
    EXPECT_EQ(ok.code, 0);
    // /dev/full can be opened but every write to it fails for lack of space, so only the failed
    // lines reveal the problem.
    Ran full = run_program({"--rescue-run", input.string(), (dir / "b").string()}, stdout_to("/dev/full"));
    EXPECT_EQ(full.code, 1);
    EXPECT_NE(full.err, "");
    EXPECT_TRUE(fs::exists(dir / "b/oldest-first.csv")) << "the statement itself was converted";
    fs::remove_all(dir);
}

namespace {

// Counts, at each flush, the lines written so far and the CSVs that exist.
class FlushWatcher : public std::stringbuf {
public:
    explicit FlushWatcher(fs::path out) : out_(std::move(out)) {}
    std::vector<std::pair<std::size_t, std::size_t>> seen;  // (lines, CSV files) at each flush

protected:
    // Called on each flush: str() holds everything written so far, so its newline count is the
    // number of lines out by then, paired with the .csv files present at that moment.
    int sync() override {
        const std::string text = str();
        std::size_t csvs = 0;
        // The output folder may not exist until the first CSV is written.
        if (fs::exists(out_))
            for (const auto& e : fs::directory_iterator(out_)) csvs += e.path().extension() == ".csv";
        seen.emplace_back(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), csvs);
        return 0;
    }

private:
    fs::path out_;
};

}  // namespace

// Each pair (n, n) says the n-th line was flushed when exactly n CSVs existed: no line comes
// before its CSV or waits for a later one.
TEST(RescueMode, EachLineIsOutAsSoonAsItsCsvHasItsName) {
    fs::path dir = sorvane_test::temp_dir("rescue-stream");
    fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in);
    for (const char* name : {"a", "b", "c", "d", "e"})
        fs::copy_file(kFixtures / "oldest-first.pdf", in / (std::string(name) + ".pdf"));
    FlushWatcher watcher(out);
    std::ostream lines(&watcher);
    std::ostringstream errors;
    // Runs in-process through run_rescue so that the flushes on this stream can be observed
    // directly.
    EXPECT_EQ(sorvane::run_rescue({"--rescue-run", in.string(), out.string()}, lines, errors), 0);
    const std::vector<std::pair<std::size_t, std::size_t>> want = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    EXPECT_EQ(watcher.seen, want);
    fs::remove_all(dir);
}

namespace {

// A folder of twelve ordinary statements, and the CSVs a plain run makes of it.
struct Folder {
    fs::path in;
    std::map<std::string, std::string> csvs;
};

// Maps each file name in dir to its contents; a missing dir gives an empty map.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            files[e.path().filename().string()] = sorvane_test::read_text(e.path());
    return files;
}


// The names of the files that are missing, extra or different in `got`.
std::string differences(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
    // Empty when both maps hold the same names with the same contents.
    std::string names;
    for (const auto& [name, text] : want)
        if (auto it = got.find(name); it == got.end() || it->second != text) names += name + " ";
    for (const auto& [name, text] : got)
        if (!want.count(name)) names += name + " (extra) ";
    return names;
}

// Four fixtures copied three times, each name prefixed with a running number from 1 to 12 so every
// copy is distinct.
Folder ordinary_folder(const fs::path& dir) {
    Folder f{dir / "in", {}};
    fs::create_directories(f.in);
    int n = 0;
    for (int copy = 0; copy < 3; ++copy)
        for (const char* name : {"oldest-first", "newest-first-3p", "totals-wrong", "continued-details"})
            fs::copy_file(kFixtures / (std::string(name) + ".pdf"), f.in / (std::to_string(++n) + "-" + name + ".pdf"));
    // A run with no limits or closed descriptors, whose CSVs are the reference for the stressed
    // runs.
    Ran plain = run_program({"--rescue-run", f.in.string(), (dir / "plain").string()});
    EXPECT_EQ(plain.code, 0) << plain.out << plain.err;
    f.csvs = files_in(dir / "plain");
    EXPECT_EQ(f.csvs.size(), 12u);
    return f;
}

}  // namespace

TEST(RescueMode, ClosedStandardDescriptorsNeverReachACsv) {
    // A descriptor closed at start-up would be the next one a file gets: a
    // CSV given descriptor 1 would receive the lines. Runs on every core and
    // pinned to one, which interleave differently.
    fs::path dir = sorvane_test::temp_dir("rescue-closed");
    const Folder folder = ordinary_folder(dir);
    struct Case {
        const char* name;
        int fds[3];
        int count;
        bool pinned;
    } cases[] = {{"standard output closed", {1}, 1, true},
                 {"all three closed", {0, 1, 2}, 3, true},
                 {"standard output closed, every core", {1}, 1, false},
                 {"all three closed, every core", {0, 1, 2}, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Thirty runs per case, because which descriptor a CSV receives depends on thread timing.
        for (int i = 0; i < 30; ++i) {
            const fs::path out = dir / (std::string(c.name) + std::to_string(i));
            Launch launch;
            // The lambda captures nothing, so it converts to the plain function pointer in_child;
            // the case reaches it through arg instead.
            launch.arg = &c;
            launch.in_child = [](const void* arg) {
                const Case& c = *static_cast<const Case*>(arg);
                if (c.pinned) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(0, &one);
                    // Confining the program to core 0 makes its threads take turns, which
                    // interleaves them differently from a free run.
                    sched_setaffinity(0, sizeof one, &one);
                }
                // Closed after the fork and before exec, so the program starts with these
                // descriptors already gone.
                for (int k = 0; k < c.count; ++k) close(c.fds[k]);
            };
            Ran r = run_program({"--rescue-run", folder.in.string(), out.string()}, launch);
            ASSERT_EQ(r.code, 0) << "run " << i;
            // Any line text that reached a CSV would make that file differ from the reference.
            ASSERT_EQ(differences(files_in(out), folder.csvs), "") << "run " << i;
        }
    }
    fs::remove_all(dir);
}

TEST(RescueMode, AnAddressSpaceLimitGivesFailureLinesNeverASignal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under these limits";
#endif
    fs::path dir = sorvane_test::temp_dir("rescue-vmem");
    const Folder folder = ordinary_folder(dir);
    // Among the ordinary statements, three crafted ones of some KiB whose
    // reading takes some hundred MiB each.
    if (auto shared = sorvane_test::shared_dir()) {
        const fs::path made = dir / "hostile";
        fs::create_directories(made);
        auto r = sorvane_test::run_command("command -p python3 " +
                                           sorvane_test::shell_quote((*shared / "pdf-corpus/hostile/make.py").string()) +
                                           " " + sorvane_test::shell_quote(made.string()) + " >/dev/null");
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* name : {"q-stack-64MiB", "cmap-brackets-16MiB", "one-string-60MiB"})
            fs::copy_file(made / (std::string(name) + ".pdf"), folder.in / (std::string(name) + "-hungry.pdf"));
    } else {
        std::cout << "../shared is absent: only ordinary statements are converted\n";
    }
    // mib << 20 converts MiB to bytes: 64 << 20 is 67108864.
    for (rlim_t mib : {64, 128, 256}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const fs::path out = dir / std::to_string(mib);
        // Static so that the capture-free lambda can read it; it is set before each run, and the
        // child reads its own copy after the fork.
        static rlim_t bytes;
        bytes = mib << 20;
        Launch launch;
        launch.in_child = [](const void*) {
            struct rlimit limit {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        };
        Ran r = run_program({"--rescue-run", folder.in.string(), out.string()}, launch);
        // Running out of address space must yield failure lines and code 0 or 1, never a crash.
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << " " << r.err;
        auto files = files_in(out);
        for (const auto& [name, text] : files) {
            // The hungry statements may fail under a limit, so only the ordinary CSVs are compared
            // with the reference.
            if (name.find("hungry") == std::string::npos) {
                EXPECT_TRUE(text == folder.csvs.at(name)) << name;
            }
        }
        {
            // Not one ordinary statement fails, whatever the limit.
            std::erase_if(files, [](const auto& f) { return f.first.find("hungry") != std::string::npos; });
            // With the hungry files erased, differences reports any ordinary CSV that is missing
            // as well as any that differs.
            EXPECT_EQ(differences(files, folder.csvs), "") << r.out;
        }
    }
    fs::remove_all(dir);
}

TEST(RescueMode, FewFreeDescriptorsMeanFewerWorkersNotFailures) {
    fs::path dir = sorvane_test::temp_dir("rescue-nofile");
    const Folder folder = ordinary_folder(dir);
    // The least a run needs: standard input, output and error, the output
    // folder and one file at a time. The sanitizers' runtime wants one more
    // of its own.
#if defined(__SANITIZE_ADDRESS__)
    const rlim_t least = 6;
#else
    const rlim_t least = 5;
#endif
    for (rlim_t limit : {least, least + 1, rlim_t{8}, rlim_t{12}}) {
        SCOPED_TRACE(std::to_string(limit) + " descriptors");
        const fs::path out = dir / std::to_string(limit);
        static rlim_t count;
        count = limit;
        Launch launch;
        launch.in_child = [](const void*) {
            // Inherited descriptors from 3 to 1023 are closed first, so the limit measures what
            // the program itself opens.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            struct rlimit nofile {count, count};
            if (setrlimit(RLIMIT_NOFILE, &nofile) != 0) _exit(126);
        };
        Ran r = run_program({"--rescue-run", folder.in.string(), out.string()}, launch);
        // A smaller limit may slow the run, but no statement may fail because of it.
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(differences(files_in(out), folder.csvs), "");
    }
    fs::remove_all(dir);
}

// The fourth WrittenCsv field marks a reading cut short; it adds "reading cut short" to both the
// output line and the result message, and false adds nothing.
TEST(RescueMode, AReadingCutShortIsSaidInItsLineAndItsResult) {
    using quorvex::export_::FileOutcome;
    using quorvex::export_::WrittenCsv;
    std::vector<FileOutcome> outcomes;
    outcomes.push_back({"in/x.pdf", WrittenCsv{"out/x.csv", 12, quorvex::rows::Confidence::Unverified, true}});
    outcomes.push_back({"in/y.pdf", WrittenCsv{"out/y.csv", 3, quorvex::rows::Confidence::Reconciled, false}});
    EXPECT_EQ(sorvane::outcome_line(outcomes[0]), "in/x.pdf: rows 12 · unverified · reading cut short → out/x.csv\n");
    EXPECT_EQ(sorvane::outcome_line(outcomes[1]), "in/y.pdf: rows 3 · reconciled → out/y.csv\n");
    const auto results = sorvane::summarise_conversions(std::move(outcomes));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].message, "12 rows · unverified · reading cut short");
    EXPECT_EQ(results[1].message, "3 rows · reconciled");
}

TEST(RescueMode, ControlCharactersInANameNeverReachTheOutput) {
    // A line feed would split a statement's line, a carriage return or an
    // escape sequence could forge or hide one: each shows as U+FFFD, like an
    // invalid byte, and the CSV has the name shown.
    fs::path dir = sorvane_test::temp_dir("rescue-control");
    fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in);
    const std::vector<std::string> names = {"new\nline.pdf",          "carriage\rreturn.pdf", "esc\x1B[2Jcleared.pdf",
                                            "del\x7F.pdf",            "c1 \xC2\x9B" "31m.pdf", "tab\there.pdf",
                                            "bell\a and \xFF bad.pdf"};
    for (const auto& name : names) fs::copy_file(kFixtures / "oldest-first.pdf", in / name);
    // A file that is not a statement, named with a line feed and an escape sequence, checks that
    // failure lines are cleaned too.
    sorvane_test::write_file(in / "fails\n\x1B[A.pdf", "not a statement");
    Ran r = run_program({"--rescue-run", in.string(), out.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    // Splits on line feeds; a raw line feed in a name would add a line and upset the count below.
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    // Seven converted names plus the one failure.
    EXPECT_EQ(lines.size(), names.size() + 1) << r.out;
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            EXPECT_FALSE(c < 0x20 || c == 0x7F) << "a control character at " << i;
            // 0xC2 followed by 0x80 to 0x9F encodes a C1 control such as the CSI in one of the
            // names; 0xA0 or higher is not a control.
            if (c == 0xC2 && i + 1 < line.size()) {
                EXPECT_GE(static_cast<unsigned char>(line[i + 1]), 0xA0) << "a C1 control at " << i;
            }
        }
        if (auto arrow = line.find(" → "); arrow != std::string::npos) {
            // The path after the arrow must exist exactly as printed.
            EXPECT_TRUE(fs::is_regular_file(line.substr(arrow + std::string(" → ").size())))
                << "the CSV is where its line says";
        } else {
            EXPECT_NE(line.find("Nothing was written"), std::string::npos);
        }
    }
    fs::remove_all(dir);
}

TEST(RescueMode, ADataSizeLimitMeansFewerStatementsAtOnceAndMemoryIsBlamedNotTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under these limits";
#endif
    // Under a limit on data (`ulimit -d`), on three cores, the statements all
    // convert, as each does alone under the same limit; under one too small
    // for some, their lines say that memory ran short, not that the file
    // defeated the reader.
    fs::path dir = sorvane_test::temp_dir("rescue-data");
    Folder folder = ordinary_folder(dir);
    if (auto shared = sorvane_test::shared_dir()) {
        for (const auto& e : fs::directory_iterator(*shared / "samples")) {
            const std::string stem = e.path().stem().string();
            if (e.path().extension() != ".pdf" || stem.find("--") != std::string::npos) continue;  // needs a password
            // Each sample is copied under the prefixes a-, b- and c-, and its reference CSV is
            // recorded under each copy's name.
            for (const std::string copy : {"a-", "b-", "c-"}) {
                fs::copy_file(e.path(), folder.in / (copy + stem + ".pdf"));
                folder.csvs[copy + stem + ".csv"] = sorvane_test::read_text(e.path().parent_path() / (stem + ".csv"));
            }
        }
    } else {
        std::cout << "../shared is absent: only the generated statements are converted\n";
    }
    for (rlim_t kib : {10000, 30000, 60000}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        const fs::path out = dir / std::to_string(kib);
        static rlim_t bytes;
        // kib << 10 converts KiB to bytes: 10000 KiB is 10240000 bytes.
        bytes = kib << 10;
        Launch launch;
        launch.in_child = [](const void*) {
            cpu_set_t three;
            CPU_ZERO(&three);
            for (int cpu = 0; cpu < 3; ++cpu) CPU_SET(cpu, &three);
            // Three cores let several statements be read at once, so the workers share one data
            // limit.
            sched_setaffinity(0, sizeof three, &three);
            struct rlimit limit {bytes, bytes};
            if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(126);
        };
        Ran r = run_program({"--rescue-run", folder.in.string(), out.string()}, launch);
        EXPECT_EQ(r.signal, 0) << r.err;
        // Whatever the limit, no line may blame the file for a failure.
        EXPECT_EQ(r.out.find("defeated the reader"), std::string::npos) << r.out;
        // Only the smallest limit may leave statements unconverted; 30000 and 60000 KiB must give
        // every CSV.
        if (kib < 30000) {
            // What fails says why, and what was written is whole.
            for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string line = r.out.substr(at, end - at);
                // Each line names a written CSV or ends with the memory-ran-short text.
                EXPECT_TRUE(line.find(" → ") != std::string::npos ||
                            line.ends_with(quorvex::export_::kMemoryRanShort))
                    << line;
            }
            auto files = files_in(out);
            // at() throws for a file whose name has no reference, which also fails the test.
            for (const auto& [name, text] : files) EXPECT_EQ(text, folder.csvs.at(name)) << name;
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(differences(files_in(out), folder.csvs), "") << r.out;
    }
    fs::remove_all(dir);
}

namespace {

// How a run on the file system without unnamed files, hard links or
// no-replace renames is started, and the signal sent to it after `delay_ms`
// (by a process of its own, forked before the program starts).
struct Stop {
    int signal = 0;
    int delay_ms = 0;
};

void on_the_fallback_then_signalled(const void* arg) {
    const Stop& stop = *static_cast<const Stop*>(arg);
#ifdef FALLBACK_FS_LIBRARY
    setenv("LD_PRELOAD", FALLBACK_FS_LIBRARY, 1);
#endif
    setenv("FALLBACK_FS_DELAY_US", "3000", 1);
    if (!stop.signal) return;
    // This is the child about to exec the program, so the timer's signal reaches the program
    // itself.
    const pid_t program = getpid();
    if (fork() == 0) {
        // The timer drops its inherited descriptors below 1024, including the pipe write ends, so
        // run_program still sees end of file when the program exits.
        for (int fd = 0; fd < 1024; ++fd) close(fd);
        usleep(static_cast<useconds_t>(stop.delay_ms) * 1000);
        kill(program, stop.signal);
        _exit(0);
    }
}

// The files that are not whole CSVs of `csvs` (by name, a numbered name by
// the name it was numbered from): an empty file, a partial one, or one that
// is no CSV at all (a temporary file, a placeholder's marker).
std::string not_whole_csvs(const std::map<std::string, std::string>& files,
                           const std::map<std::string, std::string>& csvs) {
    std::string wrong;
    for (const auto& [name, text] : files) {
        std::string base = name;
        // A numbered name such as "a (2).csv" is checked against "a.csv": everything from " (" on
        // is replaced by ".csv".
        if (auto space = base.find(" ("); space != std::string::npos) base = base.substr(0, space) + ".csv";
        // Empty files are reported on their own, as the leftover an interrupted run must not
        // produce.
        if (text.empty())
            wrong += "empty: " + name + "\n";
        else if (!csvs.count(base) || csvs.at(base) != text)
            wrong += "not a whole CSV: " + name + "\n";
    }
    return wrong;
}

// A whole run of `folder` on the stand-in file system into `out`, checked, and
// how long it took in milliseconds.
int whole_run_on_the_fallback(const Folder& folder, const fs::path& out) {
    Launch plain;
    static const Stop none;
    plain.in_child = on_the_fallback_then_signalled;
    plain.arg = &none;
    const auto start = std::chrono::steady_clock::now();
    Ran whole = run_program({"--rescue-run", folder.in.string(), out.string()}, plain);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(whole.code, 0) << whole.out << whole.err;
    EXPECT_EQ(differences(files_in(out), folder.csvs), "");
    // The duration lets callers spread their signal delays across a run of this size.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

Folder large_folder(const fs::path& dir) {
    Folder f = ordinary_folder(dir);
    // Three times as many statements, under names of their own.
    std::map<std::string, std::string> more;
    for (const auto& [name, text] : f.csvs) {
        // Removes the four-character ".csv" suffix to get the stem of the matching PDF.
        const std::string stem = name.substr(0, name.size() - 4);
        for (const char* copy : {"b-", "c-"}) {
            fs::copy_file(f.in / (stem + ".pdf"), f.in / (copy + stem + ".pdf"));
            more[copy + name] = text;
        }
    }
    // The b- and c- names are new, so merge moves every entry across, giving 36 statements.
    f.csvs.merge(more);
    return f;
}

}  // namespace

TEST(RescueMode, AStopSignalOnTheFallbackEndsTheRunWithNoEmptyFileAndNoTemporary) {
#if defined(__SANITIZE_ADDRESS__) || !defined(FALLBACK_FS_LIBRARY)
    GTEST_SKIP() << "the file system stand-in is preloaded, which the address sanitizer's runtime forbids";
#endif
    fs::path dir = sorvane_test::temp_dir("rescue-signals");
    const Folder folder = large_folder(dir);
    // The whole run on the stand-in takes this long; the signals fall within it.
    const int whole_ms = whole_run_on_the_fallback(folder, dir / "whole");
    int stopped = 0, run_number = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (int step = 1; step <= 6; ++step) {
            // Delays run from 1/8 to 6/8 of the whole run; with a 1600 ms run, step 3 sends the
            // signal after 600 ms.
            Stop stop{sig, whole_ms * step / 8};
            SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(stop.delay_ms) + " ms");
            const fs::path out = dir / ("run" + std::to_string(++run_number));
            Launch launch;
            launch.in_child = on_the_fallback_then_signalled;
            launch.arg = &stop;
            Ran r = run_program({"--rescue-run", folder.in.string(), out.string()}, launch);
            // Ended by the signal it was sent, once it had cleaned up; or done first.
            EXPECT_TRUE(r.signal == sig || r.code == 0) << "code " << r.code << ", signal " << r.signal << "\n" << r.err;
            stopped += r.signal == sig;
            EXPECT_EQ(not_whole_csvs(files_in(out), folder.csvs), "");
            // One line per CSV written, each naming a CSV that is there.
            const auto files = files_in(out);
            EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), files.size()) << r.out;
        }
    }
    // At least one of the 18 runs must have been stopped, or the test would show nothing about
    // signals.
    EXPECT_GT(stopped, 0) << "no signal fell within a run";
    fs::remove_all(dir);
}

TEST(RescueMode, AfterKillsOnTheFallbackTheNextRunLeavesNoEmptyFile) {
#if defined(__SANITIZE_ADDRESS__) || !defined(FALLBACK_FS_LIBRARY)
    GTEST_SKIP() << "the file system stand-in is preloaded, which the address sanitizer's runtime forbids";
#endif
    // Killed outright, a run on the fallback may leave its placeholder under a
    // name; the next run knows it for a dead run's and writes the CSV there.
    fs::path dir = sorvane_test::temp_dir("rescue-kills");
    const Folder folder = ordinary_folder(dir);
    const int whole_ms = whole_run_on_the_fallback(folder, dir / "whole");
    Launch plain;
    const Stop none;
    plain.in_child = on_the_fallback_then_signalled;
    plain.arg = &none;
    int killed = 0;
    for (int i = 1; i <= 20; ++i) {
        // Delays run from 1/22 to 20/22 of the whole run and are at least 1 ms; with a 2200 ms
        // run, i = 1 waits 100 ms.
        Stop stop{SIGKILL, std::max(1, whole_ms * i / 22)};
        SCOPED_TRACE("killed after " + std::to_string(stop.delay_ms) + " ms");
        const fs::path out = dir / ("run" + std::to_string(i));
        Launch launch;
        launch.in_child = on_the_fallback_then_signalled;
        launch.arg = &stop;
        // Counts the kills that landed before the run finished on its own.
        killed += run_program({"--rescue-run", folder.in.string(), out.string()}, launch).signal == SIGKILL;
        // The follow-up run writes into the same folder without a signal, so it meets whatever the
        // killed run left behind.
        Ran next = run_program({"--rescue-run", folder.in.string(), out.string()}, plain);
        EXPECT_EQ(next.code, 0) << next.out << next.err;
        // Every file left is a whole CSV, or a hidden file of ours that the
        // killed run had only just made (before it could say whose it was:
        // kept until it is old, as it could be a live run's on another
        // computer); no empty file under any other name.
        auto files = files_in(out);
        std::erase_if(files, [](const auto& f) { return f.first.starts_with(".sorvane-"); });
        EXPECT_EQ(not_whole_csvs(files, folder.csvs), "");
    }
    // At least one kill must have landed mid-run, or the follow-up runs tested nothing.
    EXPECT_GT(killed, 0);
    fs::remove_all(dir);
}
