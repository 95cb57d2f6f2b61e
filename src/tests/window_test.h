// What the window tests share: a window with the real web view on the
// scripted desktop (one for a whole suite, or one per test), scripts run in
// its page, and the processes below this one, read off /proc.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "config.h"
#include "shell/shell.h"
#include "shell/testing.h"

namespace sorvane_test {

// The statements the engine's tests are made of.
inline const std::filesystem::path kStatements =
    std::filesystem::path(SORVANE_SOURCE_DIR) / "engine/tests/fixtures/statements";

// The program's own page and icons.
inline sorvane::shell::Context real_context() {
    return sorvane::build_generated_context(sorvane::embedded_web_files(), sorvane::embedded_icons());
}

// A fixture with a window on the scripted desktop: opened by the suite's
// SetUpTestSuite (or a test's SetUp) and closed by its counterpart.
class WindowTest : public ::testing::Test {
protected:
    static void open_window(sorvane::shell::Context context, sorvane::shell::App::CommandHandler handler) {
        std::string why;
        ASSERT_TRUE(sorvane::shell::App::init_toolkit(&why)) << why;
        desktop = std::make_shared<sorvane::shell::ScriptedDesktop>();
        app = std::make_unique<sorvane::shell::App>(std::move(context), std::move(handler), desktop);
        app->open_window();
        driver = std::make_unique<sorvane::shell::WindowDriver>(*app);
        ASSERT_TRUE(driver->wait_loaded());
    }
    static void close_window() {
        driver.reset();
        app.reset();
        desktop.reset();
    }

    // Runs `body` (after `prelude`) in the page; what it returns, or null
    // with a failure when it threw.
    static nlohmann::json run_in_page(const std::string& prelude, const std::string& body,
                                      const nlohmann::json& args = nlohmann::json::object()) {
        auto r = driver->run(prelude + body, args);
        EXPECT_TRUE(r.ok) << r.value;
        return r.ok ? r.json() : nlohmann::json();
    }
    static void wait(std::chrono::milliseconds how_long) { driver->spin_until([] { return false; }, how_long); }

    static inline std::shared_ptr<sorvane::shell::ScriptedDesktop> desktop;
    static inline std::unique_ptr<sorvane::shell::App> app;
    static inline std::unique_ptr<sorvane::shell::WindowDriver> driver;
};

// A file of /proc, read whole; empty when the process it describes has ended
// meanwhile (the read then fails with ESRCH, which a stream would throw for).
inline std::string read_proc(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

struct Process {
    int pid = 0;
    std::string name;
};

// This process's descendants (the web engine's and its sandbox's). Processes
// come and go during the walk; one that has ended is left out.
inline std::vector<Process> processes_below_this_one() {
    std::map<int, int> parent;
    std::map<int, std::string> name;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            const std::string text = read_proc("/proc/" + std::string(e->d_name) + "/stat");
            const auto open = text.find('('), close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) continue;
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
            name[pid] = text.substr(open + 1, close - open - 1);
        }
        closedir(proc);
    }
    std::vector<Process> below;
    for (const auto& [pid, comm] : name) {
        int p = pid;
        while (p > 1 && p != getpid()) p = parent.count(p) ? parent[p] : 0;
        if (p == getpid() && pid != getpid()) below.push_back({pid, comm});
    }
    return below;
}

// The proportional set size of this process and every process below it, in
// bytes.
inline std::size_t program_memory() {
    std::vector<int> pids{getpid()};
    for (const auto& p : processes_below_this_one()) pids.push_back(p.pid);
    std::size_t total = 0;
    for (int pid : pids) {
        std::istringstream rollup(read_proc("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string line;
        while (std::getline(rollup, line))
            if (line.rfind("Pss:", 0) == 0) total += std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
    }
    return total;
}

}  // namespace sorvane_test
