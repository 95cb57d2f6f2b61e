// A whole run of the window (open, analyse, save, folder conversion) through
// the system's own file dialogs, with HOME a fresh folder: the program
// leaves nothing there, and the desktop's recent files stay as they were.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "shell/native.h"
#include "shell/testing.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sorvane::shell::App;
using sorvane::shell::WindowDriver;
using namespace std::chrono_literals;

const fs::path kStatements = fs::path(SORVANE_SOURCE_DIR) / "engine/tests/fixtures/statements";

// Set before anything reads the environment: GLib keeps the first HOME it
// sees. No XDG folder is named, so everything would fall back to HOME.
const fs::path kHome = [] {
    fs::path home = sorvane_test::temp_dir("sorvane-home");
    setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        unsetenv(v);
    return home;
}();

// Everything under `root`, folders included.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        found.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(found.begin(), found.end());
    return found;
}

std::string text_of(gchar* owned) {
    std::string s = owned ? owned : "";
    g_free(owned);
    return s;
}

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Another program's entry in the desktop's recent files, there before the run.
const fs::path kRecent = kHome / ".local/share/recently-used.xbel";
const std::string kRecentBefore = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href="file:///srv/letters/reply.odt" added="2026-01-05T10:00:00Z" modified="2026-01-05T10:00:00Z" visited="2026-01-05T10:00:00Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="application/vnd.oasis.opendocument.text"/>
        <bookmark:applications>
          <bookmark:application name="writer" exec="&apos;writer %u&apos;" modified="2026-01-05T10:00:00Z" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
)";

// The user's bookmarked folders, which the file dialogs list.
const fs::path kBookmarks = kHome / ".config/gtk-3.0/bookmarks";
const std::string kBookmarksBefore = "file:///srv/letters Letters\n";

class Home : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(kRecent.parent_path());
        sorvane_test::write_file(kRecent, kRecentBefore);
        fs::create_directories(kBookmarks.parent_path());
        sorvane_test::write_file(kBookmarks, kBookmarksBefore);
        std::string why;
        ASSERT_TRUE(App::init_toolkit(&why)) << why;
        ASSERT_EQ(g_get_home_dir(), kHome.string());
        // The system's dialogs, not the scripted ones.
        app = std::make_unique<App>(
            sorvane::build_generated_context(sorvane::embedded_web_files(), sorvane::embedded_icons()),
            sorvane::dispatch_command);
        app->open_window();
        driver = std::make_unique<WindowDriver>(*app);
        ASSERT_TRUE(driver->wait_loaded());
        // A person's hand on the viewer's tools menu, then Save.
        driver->press_viewer_save();
    }
    void TearDown() override {
        driver.reset();
        app.reset();
        driver_spin(500ms);
    }
    void driver_spin(std::chrono::milliseconds how_long) {
        const auto end = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < end)
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }

    json page(const std::string& body) {
        auto r = driver->run(body);
        EXPECT_TRUE(r.ok) << r.value;
        return r.ok ? r.json() : json();
    }

    // The file dialog on screen, once it is.
    GtkFileChooser* dialog() {
        GtkFileChooser* found = nullptr;
        driver->spin_until([&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* w = all; w; w = w->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                    found = GTK_FILE_CHOOSER(w->data);
            g_list_free(all);
            return found != nullptr;
        }, 10s);
        return found;
    }

    // Answers the dialog on screen as a person would with the chooser's
    // own Accept, once it shows what `ready` waits for.
    void accept(GtkFileChooser* chooser, const std::function<bool()>& ready) {
        ASSERT_TRUE(driver->spin_until(ready, 10s));
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(driver->spin_until([&] { return dialog_gone(); }, 10s));
    }
    static bool dialog_gone() {
        bool any = false;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) any = true;
        g_list_free(all);
        return !any;
    }

    std::unique_ptr<App> app;
    std::unique_ptr<WindowDriver> driver;
};

TEST_F(Home, AWholeRunLeavesNothingUnderHome) {
    const fs::path work = sorvane_test::temp_dir("sorvane-home-work");
    const fs::path statements = work / "statements", out = work / "csv";
    fs::create_directories(statements);
    fs::create_directories(out);
    const fs::path pdf = statements / "oldest-first.pdf";
    fs::copy_file(kStatements / "oldest-first.pdf", pdf);

    // Open: the statement chosen in the system's dialog is read and shown.
    page(R"(document.getElementById("pick").click();)");
    GtkFileChooser* open = dialog();
    ASSERT_TRUE(open);
    gtk_file_chooser_select_filename(open, pdf.c_str());
    accept(open, [&] { return text_of(gtk_file_chooser_get_filename(open)) == pdf.string(); });
    ASSERT_TRUE(driver->spin_until([&] {
        return page(R"(return document.getElementById("fileLabel").textContent;)") == "oldest-first.pdf";
    }, 20s));
    driver_spin(3s);  // the statement loads in the viewer
    // The viewer's own Save, pressed: cancelled, it writes nothing.
    ASSERT_TRUE(driver->spin_until([&] { return !driver->downloads().empty(); }, 20s));
    ASSERT_TRUE(driver->spin_until([&] { return driver->downloads().begin()->second != "started"; }, 10s));
    EXPECT_EQ(driver->downloads().begin()->second, "cancelled");

    // Save: the dialog opens in the statement's own folder with its name.
    page(R"(document.getElementById("save").click();)");
    GtkFileChooser* save = dialog();
    ASSERT_TRUE(save);
    accept(save, [&] {
        return text_of(gtk_file_chooser_get_current_folder(save)) == statements.string() &&
               text_of(gtk_file_chooser_get_current_name(save)) == "oldest-first.csv";
    });
    ASSERT_TRUE(driver->spin_until([&] {
        return page(R"(return document.getElementById("msg").textContent;)") ==
               "Saved: " + (statements / "oldest-first.csv").string();
    }, 20s));

    // A folder conversion: two folder dialogs, then one line per statement.
    page(R"(document.getElementById("pickFolder").click();)");
    for (const fs::path& folder : {statements, out}) {
        GtkFileChooser* chooser = dialog();
        ASSERT_TRUE(chooser);
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        accept(chooser, [&] { return text_of(gtk_file_chooser_get_current_folder(chooser)) == folder.string(); });
    }
    ASSERT_TRUE(driver->spin_until([&] {
        return page(R"(return document.getElementById("batchLog").children.length;)") == 1;
    }, 20s));
    EXPECT_TRUE(fs::exists(out / "oldest-first.csv"));

    const std::string private_folder = sorvane::shell::private_folder();
    EXPECT_FALSE(private_folder.empty());
    if (!private_folder.empty()) {
        EXPECT_EQ(fs::status(private_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    driver.reset();
    app.reset();
    driver_spin(1s);
    // Nothing new, and the desktop's recent files exactly as they were.
    EXPECT_EQ(files_under(kHome), (std::vector<std::string>{".config/", ".config/gtk-3.0/", ".config/gtk-3.0/bookmarks",
                                                            ".local/", ".local/share/", ".local/share/recently-used.xbel"}));
    EXPECT_EQ(read_text(kRecent), kRecentBefore);
    EXPECT_EQ(read_text(kBookmarks), kBookmarksBefore);
    // What the web engine kept for the window went with it.
    if (!private_folder.empty()) {
        EXPECT_FALSE(fs::exists(private_folder)) << private_folder;
    }
}

}  // namespace
