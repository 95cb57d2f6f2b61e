// The rescue command-line mode, run as a user runs it: the real program, its
// standard output, standard error and exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "support.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
    int code = -1;
    std::string out, err;
};

Ran sorvane(std::vector<std::string> args) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char*> argv{const_cast<char*>(SORVANE_EXE)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(SORVANE_EXE, argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Ran r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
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
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const fs::path kFixtures = fs::path(SORVANE_SOURCE_DIR) / "engine/tests/fixtures/statements";
const std::string kUsage = "usage: sorvane --rescue-run <file.pdf|folder> <out-dir>\n";

}  // namespace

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
        Ran r = sorvane(c.args);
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
    Ran first = sorvane({in.string(), "--rescue-run", out.string(), "ignored"});
    EXPECT_EQ(first.code, 1);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out,
              (in / "oldest-first.pdf").string() + ": rows 14 · reconciled → " + (out / "oldest-first.csv").string() +
                  "\n" + (in / "protected.pdf").string() +
                  ": PASSWORD-PROTECTED — this statement needs its password to open (the engine does not guess)\n" +
                  (in / "scan.pdf").string() +
                  ": Nothing was written: no text layer (a scan or a photo) — Sorvane reads digital statements from "
                  "your bank in this version.\n");
    EXPECT_EQ(sorvane_test::read_text(out / "oldest-first.csv"), sorvane_test::read_text(kFixtures / "oldest-first.csv"));

    Ran second = sorvane({"--rescue-run", (in / "oldest-first.pdf").string(), out.string()});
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
    Ran r = sorvane({"--rescue-run", samples.string(), dir.string()});
    EXPECT_EQ(r.code, 1) << "the R6 sample needs its password";
    EXPECT_EQ(r.err, "");
    std::string want;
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
