// The page's own web process ending under the window (a crash, its memory
// bound, a kill): the window starts the page again with what it showed, says
// what happened and stays usable; a page that keeps ending is said once.
#include <signal.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "shell/native.h"
#include "shell/testing.h"
#include "support.h"
#include "window_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sorvane::shell::App;
using sorvane::shell::ScriptedDesktop;
using sorvane::shell::WindowDriver;
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

using sorvane_test::kStatements;

// The page's and the viewer's web processes.
std::vector<int> web_processes() {
    std::vector<int> found;
    for (const auto& p : sorvane_test::processes_below_this_one())
        if (p.name.rfind("WebKitWebProces", 0) == 0) found.push_back(p.pid);
    return found;
}

// A window of its own for each test: a page that was given up on stays so.
class Recovery : public sorvane_test::WindowTest {
protected:
    void SetUp() override { open_window(sorvane_test::real_context(), sorvane::dispatch_command); }
    void TearDown() override { close_window(); }

    json page(const std::string& body) { return run_in_page("const $ = (id) => document.getElementById(id);\n", body); }

    // What the user sees of the statement.
    json view() {
        return page(R"(return {msg: $("msg").textContent, file: $("fileLabel").textContent,
            rows: $("tbl").hidden ? 0 : $("tbl").tBodies[0].rows.length, verdict: $("verdict").className,
            save: !$("footer").hidden && !$("save").disabled};)");
    }

    // Chooses a real statement and waits until its rows are shown.
    void choose(const fs::path& file) {
        desktop->open_answers = {Paths{file.string()}};
        page(R"($("pick").click();)");
        ASSERT_TRUE(driver->spin_until([&] { return view()["rows"].get<int>() > 0; }, 60s));
    }

    // Ends the page's process and waits until the page is back.
    void end_page_process() {
        driver->kill_page();
        ASSERT_TRUE(driver->wait_loaded(60s));
    }

    bool viewer_shows(const std::string& name) {
        return driver->spin_until([&] {
            return driver->viewer_uri().find(name) != std::string::npos && driver->viewer_box().shown;
        }, 30s);
    }
};

TEST_F(Recovery, AfterThePagesProcessIsKilledThePageComesBackWithItsRowsSaysSoAndWorks) {
    // Before the viewer has shown anything, the one web process is the page's.
    const std::vector<int> page_process = web_processes();
    ASSERT_EQ(page_process.size(), 1u);
    const fs::path pdf = kStatements / "oldest-first.pdf";
    choose(pdf);
    ASSERT_TRUE(viewer_shows("oldest-first.pdf"));
    const json before = view();

    ASSERT_EQ(kill(page_process[0], SIGKILL), 0);
    ASSERT_TRUE(driver->wait_loaded(60s));
    json after;
    ASSERT_TRUE(driver->spin_until([&] { return (after = view())["rows"] == before["rows"]; }, 30s)) << after.dump();
    EXPECT_EQ(after["msg"],
              "This window's page stopped unexpectedly, so it was started again. The statement's rows are shown again.");
    EXPECT_EQ(after["file"], before["file"]);
    EXPECT_EQ(after["verdict"], before["verdict"]);
    EXPECT_EQ(after["save"], true);
    EXPECT_TRUE(viewer_shows("oldest-first.pdf"));
    EXPECT_TRUE(driver->window_snapshot("window-page-recovered.png"));

    // The folder button asks for a folder again, and Save writes the CSV of
    // the statement shown.
    page(R"($("pickFolder").click();)");
    EXPECT_TRUE(driver->spin_until([&] { return desktop->opens.size() == 2; }, 10s));
    const fs::path out = sorvane_test::temp_dir("sorvane-recovered") / "out.csv";
    desktop->save_answers = {out.string()};
    page(R"($("save").click();)");
    ASSERT_TRUE(driver->spin_until([&] { return fs::exists(out) && page(R"(return !$("reveal").hidden;)") == true; }, 60s));
    EXPECT_EQ(sorvane_test::read_text(out), sorvane_test::read_text(kStatements / "oldest-first.csv"));

    // A page loaded again by itself (not after an end) starts empty.
    driver->reload();
    ASSERT_TRUE(driver->wait_loaded());
    EXPECT_EQ(view()["rows"], 0);
    EXPECT_EQ(view()["msg"], "");
}

TEST_F(Recovery, APageProcessThatKeepsEndingIsSaidOnceAndNotStartedAgain) {
    choose(kStatements / "oldest-first.pdf");
    // A second end soon after the first: back without the statement, which
    // may be what ends it.
    end_page_process();
    end_page_process();
    json v;
    ASSERT_TRUE(driver->spin_until([&] { return (v = view())["msg"] != ""; }, 30s));
    EXPECT_EQ(v["msg"],
              "This window's page stopped unexpectedly, so it was started again. Choose the statement again to see its "
              "rows.");
    EXPECT_EQ(v["rows"], 0);
    page(R"($("pickFolder").click();)");
    EXPECT_TRUE(driver->spin_until([&] { return desktop->opens.size() == 2; }, 10s));

    // A third: the window says so in a message of its own, once, and the
    // page is not loaded again.
    driver->kill_page();
    ASSERT_TRUE(driver->spin_until([&] { return !driver->window_message().empty(); }, 30s));
    EXPECT_EQ(driver->window_message(),
              "The window's page stopped working again and again, so it was not started once more.\n"
              "Your statements and the CSV files saved so far are untouched. Close this window and open Sorvane again.");
    EXPECT_FALSE(driver->wait_loaded(3s));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(sorvane::shell::web_view_of(*app))));
    EXPECT_FALSE(driver->viewer_box().shown);
    // The window as it is drawn on the screen.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(sorvane::shell::web_view_of(*app)));
    driver->spin_until([] { return false; }, 300ms);
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0, gtk_widget_get_allocated_width(window),
                                                     gtk_widget_get_allocated_height(window))) {
        gdk_pixbuf_save(shot, "window-page-given-up.png", "png", nullptr, nullptr);
        g_object_unref(shot);
    }
}

}  // namespace
