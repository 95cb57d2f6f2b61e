// A long statement in the real window: the real page and the real core, the
// open dialog answered by a scripted desktop. Prints, for the statement
// given, when its rows were on screen, how long the page took to answer a
// click (the folder button, whose dialog answers at once) while the core read
// the statement and while the page drew its rows, and the memory of the
// page's web process and of the whole program. A benchmark, not a test; run
// it on a virtual X server (bench/bench_window_rows.sh does).
//   bench_window_rows STATEMENT.pdf [width height]
#include <dirent.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "shell/native.h"
#include "shell/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using sorvane::shell::App;
using sorvane::shell::ScriptedDesktop;
using sorvane::shell::WindowDriver;

struct Process {
    int parent = 0;
    std::string name;
};

// Every process now below this one, with its name. A process that ends
// during the walk is left out.
std::map<int, Process> descendants() {
    std::map<int, Process> all;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto open = text.find('('), close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) continue;
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            Process p;
            rest >> state >> p.parent;
            p.name = text.substr(open + 1, close - open - 1);
            all[pid] = p;
        }
        closedir(proc);
    }
    std::map<int, Process> below;
    for (const auto& [pid, p] : all) {
        int up = p.parent;
        while (up > 1 && up != getpid()) up = all.count(up) ? all[up].parent : 0;
        if (up == getpid()) below[pid] = p;
    }
    return below;
}

// A "Name: value kB" field of /proc/PID/status (or smaps_rollup), in MiB; 0
// when the process has ended.
double field_mib(int pid, const char* file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    return 0;
}

double program_pss_mib() {
    double total = field_mib(getpid(), "smaps_rollup", "Pss");
    for (const auto& [pid, p] : descendants()) total += field_mib(pid, "smaps_rollup", "Pss");
    return total;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s STATEMENT.pdf [width height]\n", argv[0]);
        return 2;
    }
    const std::string statement = argv[1];
    std::string why;
    if (!App::init_toolkit(&why)) {
        std::fprintf(stderr, "bench_window_rows: %s\n", why.c_str());
        return 1;
    }
    auto desktop = std::make_shared<ScriptedDesktop>();
    App app(sorvane::build_generated_context(sorvane::embedded_web_files(), sorvane::embedded_icons()),
            [](sorvane::Invocation i) { return sorvane::dispatch_command(std::move(i)); }, desktop);
    app.open_window();
    WindowDriver driver(app);
    if (!driver.wait_loaded()) {
        std::fprintf(stderr, "bench_window_rows: the page never loaded\n");
        return 1;
    }
    if (argc == 4) {
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(sorvane::shell::web_view_of(app)));
        gtk_window_resize(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
        driver.spin_until([] { return false; }, std::chrono::seconds(1));
    }
    // The viewer's process starts with its first statement: the web process
    // running now is the page's.
    std::set<int> page_processes;
    for (const auto& [pid, p] : descendants())
        if (p.name.rfind("WebKitWebProces", 0) == 0) page_processes.insert(pid);
    auto page_mib = [&](const char* field) {
        double most = 0;
        for (int pid : page_processes) most = std::max(most, field_mib(pid, "status", field));
        return most;
    };

    const auto rows_shown = [&] {
        auto r = driver.run(R"(return document.getElementById("tbl").hidden ? null : document.getElementById("rowsTitle").textContent;)");
        return r.ok && r.value != "null" ? r.value : std::string();
    };
    // The folder button, clicked; its dialog answers "cancelled" at once.
    const auto click = [&] {
        const std::size_t asked = desktop->opens.size();
        const auto at = Clock::now();
        driver.run(R"(document.getElementById("pickFolder").click();)");
        driver.spin_until([&] { return desktop->opens.size() > asked; }, std::chrono::seconds(120));
        return seconds_since(at) * 1000;
    };

    // The longest the window's own event loop (this process's) went without
    // a turn: a click waits for it too.
    struct Stall {
        gint64 last = 0, worst = 0, at = 0;
    } stall;
    stall.last = g_get_monotonic_time();
    g_timeout_add(5, +[](gpointer p) -> gboolean {
        auto* s = static_cast<Stall*>(p);
        const gint64 now = g_get_monotonic_time();
        if (now - s->last > s->worst) { s->worst = now - s->last; s->at = now; }
        s->last = now;
        return G_SOURCE_CONTINUE;
    }, &stall);
    desktop->open_answers = {std::vector<std::string>{statement}};
    const auto start = Clock::now();
    const gint64 start_us = g_get_monotonic_time();
    driver.run(R"(document.getElementById("pick").click();)");
    driver.spin_until([&] { return desktop->opens.size() == 1; });
    std::vector<double> while_reading, after;
    double peak_program = 0;
    std::string shown;
    double shown_at = 0;
    std::ostringstream slow;
    slow.precision(2);
    slow << std::fixed;
    while (shown.empty() && seconds_since(start) < 900) {
        const auto wait = Clock::now();
        driver.spin_until([&] { return seconds_since(wait) > 0.2; });
        peak_program = std::max(peak_program, program_pss_mib());
        const double at = seconds_since(start);
        while_reading.push_back(click());
        if (while_reading.back() > 100) slow << " " << static_cast<int>(while_reading.back()) << " ms at " << at << " s;";
        shown = rows_shown();
        if (!shown.empty()) shown_at = seconds_since(start);
    }
    // The rows just drawn: clicks, then the keyboard's End, while the memory
    // is watched.
    for (int i = 0; i < 10; ++i) {
        peak_program = std::max(peak_program, program_pss_mib());
        after.push_back(click());
    }
    driver.run(R"(const s = document.querySelector(".scroll"); s.scrollTop = s.scrollHeight;
                  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200)));)");
    const auto last = driver.run(R"(return [...document.getElementById("tbl").tBodies[0].rows].at(-1)?.cells[2].textContent ?? "";)");
    for (int i = 0; i < 5; ++i) {
        peak_program = std::max(peak_program, program_pss_mib());
        after.push_back(click());
    }
    std::printf("the window's own loop held up at most %.0f ms, at %.1f s\n", stall.worst / 1000.0, (stall.at - start_us) / 1e6);
    std::printf("shown: %s after %.1f s\n", shown.c_str(), shown_at);
    std::printf("last row's details after scrolling to the end: %s\n", last.value.c_str());
    std::printf("click answered while reading: median %.0f ms, slowest %.0f ms (%zu clicks)\n", median(while_reading),
                while_reading.empty() ? 0 : *std::max_element(while_reading.begin(), while_reading.end()),
                while_reading.size());
    if (!slow.str().empty()) std::printf("slow clicks while reading:%s\n", slow.str().c_str());
    std::printf("click answered with the rows shown: median %.0f ms, slowest %.0f ms\n", median(after),
                *std::max_element(after.begin(), after.end()));
    std::printf("page process: %.0f MiB now, %.0f MiB at most (%zu process%s)\n", page_mib("VmRSS"), page_mib("VmHWM"),
                page_processes.size(), page_processes.size() == 1 ? "" : "es");
    std::printf("all processes: %.0f MiB at most (proportional set size)\n", peak_program);
    std::fflush(stdout);
    return shown.empty() ? 1 : 0;
}
