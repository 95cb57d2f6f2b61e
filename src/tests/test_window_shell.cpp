// The real window and web view, in this process under a virtual X server:
// the page's security policy, the local-file scheme, the bridge and its key,
// the dialog stand-in and where the page may navigate.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "commands.h"
#include "config.h"
#include "quorvex/held.h"
#include "shell/native.h"
#include "shell/testing.h"
#include "support.h"
#include "window_test.h"

namespace {

using nlohmann::json;
using sorvane::shell::App;
using sorvane::shell::ScriptedDesktop;
using sorvane::shell::WindowDriver;

constexpr const char* kUnhashed = "window.unhashedRan = true;";

// A page of our own in place of the real one, next to the real bindings.
const std::string kPage = std::string(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>shell test</title>
<style>body { color: rgb(1, 2, 3); }</style>
<script type="module">
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.effectiveDirective));
window.hashedRan = true;
</script>
<script>)") + kUnhashed + R"(</script>
</head><body><iframe id="pdf" title="statement"></iframe></body></html>
)";

sorvane::shell::Context test_context() {
    auto real = sorvane::embedded_web_files();
    static std::vector<sorvane::EmbeddedFile> files;
    files.clear();
    for (std::size_t i = 0; i < real.count; ++i)
        if (std::string_view(real.files[i].path) != "/index.html") files.push_back(real.files[i]);
    files.push_back({"/index.html", reinterpret_cast<const unsigned char*>(kPage.data()), kPage.size()});
    auto context = sorvane::build_generated_context({files.data(), files.size()}, sorvane::embedded_icons());
    std::erase(context.script_hashes, sorvane::shell::sha256_source(kUnhashed));
    return context;
}

// What this process was started with, before the toolkit starts: one
// variable given a value of the user's own, the others as they came.
const char* const kMoved[] = {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                              "GST_REGISTRY", "MESA_SHADER_CACHE_DISABLE", "GSETTINGS_BACKEND"};
// Private folders of earlier runs, made before the toolkit starts. A window
// holds a lock on its folder while it lives; the process ids in the names
// prove nothing (in another PID namespace a live window's pid may be any
// number, and a dead one's may be this very process's).
struct LeftBehind {
    std::vector<std::filesystem::path> unheld;  // must go
    std::filesystem::path held;                 // a live window's: must stay
    int lock = -1;
};

LeftBehind left_behind() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::filesystem::path tmp = g_get_tmp_dir();
    LeftBehind left;
    left.unheld = {tmp / ("sorvane-window-" + std::to_string(getpid()) + "-Ab12Cd"), tmp / "sorvane-window-1-Ij56Kl"};
    left.held = tmp / ("sorvane-window-" + std::to_string(child) + "-Ef34Gh");
    for (const auto& f : {left.unheld[0], left.unheld[1], left.held}) {
        std::filesystem::create_directories(f / "cache");
        sorvane_test::write_file(f / "cache/bwrapinfo.json", "{}");
    }
    // Its own open descriptor: locks taken through two of them conflict even
    // within one process.
    left.lock = open(left.held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    flock(left.lock, LOCK_EX);
    return left;
}

const auto kLeftBehind = left_behind();

const std::map<std::string, std::optional<std::string>> kStartedWith = [] {
    setenv("XDG_CONFIG_HOME", "/home/ann/.config-of-her-own", 1);
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name : kMoved)
        env[name] = getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt;
    return env;
}();

// The web engine's folders are private to the window; a program started from
// it (a file manager, a browser) gets the environment the user started with.
TEST(Environment, TheWindowsFoldersArePrivateAndProgramsStartedFromItGetTheUsersBack) {
    std::string why;
    ASSERT_TRUE(App::init_toolkit(&why)) << why;
    // Started again, as for a second window: still the user's environment.
    ASSERT_TRUE(App::init_toolkit(&why)) << why;
    const std::string folder = sorvane::shell::private_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("sorvane-window-" + std::to_string(getpid()) + "-", 0), 0u);
    // What a killed run left is gone; a running one's is not touched.
    for (const auto& f : kLeftBehind.unheld) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_TRUE(std::filesystem::exists(kLeftBehind.held / "cache/bwrapinfo.json"));
    std::filesystem::remove_all(kLeftBehind.held);
    close(kLeftBehind.lock);
    // This window's own folder is held in turn: another start leaves it be.
    {
        const std::filesystem::path own(folder);
        const int parent = open(own.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int taken = quorvex::held::take_unheld(parent, own.filename().c_str(), {quorvex::held::Kind::Folder});
        EXPECT_LT(taken, 0);
        if (taken >= 0) close(taken);
        close(parent);
    }
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "GST_REGISTRY"})
        EXPECT_EQ(std::string(g_getenv(name)).rfind(folder + "/", 0), 0u) << name << "=" << g_getenv(name);
    EXPECT_EQ(std::string(g_get_user_cache_dir()).rfind(folder + "/", 0), 0u);
    EXPECT_STREQ(g_getenv("MESA_SHADER_CACHE_DISABLE"), "true");

    GAppLaunchContext* launch = g_app_launch_context_new();
    sorvane::shell::restore_outer_environment(launch);
    gchar** env = g_app_launch_context_get_environment(launch);
    for (const auto& [name, value] : kStartedWith) {
        const gchar* given = g_environ_getenv(env, name.c_str());
        EXPECT_EQ(given ? std::optional<std::string>(given) : std::nullopt, value) << name;
    }
    g_strfreev(env);
    g_object_unref(launch);
}

class Window : public sorvane_test::WindowTest {
protected:
    static void SetUpTestSuite() { open_window(test_context(), sorvane::dispatch_command); }
    static void TearDownTestSuite() { close_window(); }

    static json run(const std::string& body, const json& args = json::object()) { return run_in_page("", body, args); }
};

TEST_F(Window, OpensAt1100By720AndKeepsItsMinimumSize) {
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(sorvane::shell::web_view_of(*app))));
    ASSERT_TRUE(window);
    EXPECT_STREQ(gtk_window_get_title(window), "Sorvane");
    json size = run("return [window.innerWidth, window.innerHeight];");
    EXPECT_EQ(size, json::array({1100, 720}));
    gtk_window_resize(window, 300, 200);
    driver->spin_until([] { return false; }, std::chrono::milliseconds(300));
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    EXPECT_GE(w, 820);
    EXPECT_GE(h, 540);
    gtk_window_resize(window, 1100, 720);
    driver->spin_until([] { return false; }, std::chrono::milliseconds(300));
}

// The window tests run with accessibility off (NO_AT_BRIDGE=1, on a session
// bus of their own): the web engine starting its processes must not start
// the accessibility bus, and the session bus stays reachable for the rest.
TEST_F(Window, WithAccessibilityOffNoAccessibilityBusIsStarted) {
    const char* bridge = g_getenv("NO_AT_BRIDGE");
    if (!bridge || std::string(bridge) != "1" || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs NO_AT_BRIDGE=1 and a session bus (scripts/headless.sh gives both)";
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << (error ? error->message : "");
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(owned) << (error ? error->message : "");
    gboolean has_owner = TRUE;
    g_variant_get(owned, "(b)", &has_owner);
    EXPECT_FALSE(has_owner);
    g_variant_unref(owned);
    g_object_unref(bus);
}

TEST_F(Window, PolicyRunsOnlyOwnScriptsStylesByNonceAndReachesNoNetwork) {
    json state = run(R"(
        let fetched = "no";
        try { await fetch("http://127.0.0.1:9/statement.pdf"); fetched = "yes"; } catch (e) {}
        await new Promise((r) => setTimeout(r, 100));
        return { hashed: window.hashedRan === true, unhashed: window.unhashedRan === true, fetched,
                 color: getComputedStyle(document.body).color, violations: window.violations };
    )");
    EXPECT_EQ(state["hashed"], true);
    EXPECT_EQ(state["unhashed"], false);
    EXPECT_EQ(state["fetched"], "no");
    EXPECT_EQ(state["color"], "rgb(1, 2, 3)");
    auto violations = state["violations"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(violations.begin(), violations.end(), "script-src-elem"), violations.end()) << state.dump();
    EXPECT_NE(std::find(violations.begin(), violations.end(), "connect-src"), violations.end()) << state.dump();
}

// The statement is shown by the viewer, a web view with a process of its
// own: it gets a file only once the analysis allowed it and the page asked
// for it, and then only that one. The page's own process is served none.
TEST_F(Window, LocalFilesAreServedOnlyToTheViewerAndOnlyOnceTheAnalysisAllowedThem) {
    const auto dir = sorvane_test::temp_dir("sorvane-window-files");
    const std::string allowed = (dir / "jan statement.pdf").string(), other = (dir / "feb.pdf").string();
    sorvane_test::write_file(allowed, sorvane_test::simple_pdf("BT /F1 12 Tf 72 700 Td (January) Tj ET"));
    sorvane_test::write_file(other, sorvane_test::simple_pdf("BT /F1 12 Tf 72 700 Td (February) Tj ET"));

    const char* show = R"(
        const { invoke } = await import("./vendor/core.js");
        return await invoke("shell:viewer.show", { path: args.path }).then(() => "shown", (e) => e.message);
    )";
    const char* in_a_frame = R"(
        const { convertFileSrc } = await import("./vendor/core.js");
        const frame = document.createElement("iframe");
        frame.src = convertFileSrc(args.path);
        document.body.append(frame);
        return frame.src;
    )";
    // Before any analysis nothing is shown.
    EXPECT_EQ(run(show, {{"path", allowed}}), "this statement has not been read here");

    json record = run(R"(
        const { invoke } = await import("./vendor/core.js");
        return await invoke("analyse_statement", { path: args.path, password: "" });
    )", {{"path", allowed}});
    EXPECT_EQ(record["path"], allowed);
    EXPECT_TRUE(app->file_scope().allows(allowed));

    // Allowed, it is the viewer's to show; the page's own frames get nothing.
    EXPECT_EQ(run(show, {{"path", allowed}}), "shown");
    const std::string url = driver->viewer_uri();
    ASSERT_TRUE(driver->spin_until([&] { auto l = driver->viewer_loads(); return l.count(url) && l[url] != "started"; }))
        << url;
    EXPECT_EQ(driver->viewer_loads()[url], "finished application/pdf");
    const std::string framed = run(in_a_frame, {{"path", allowed}}).get<std::string>();
    driver->spin_until([&] { return driver->loads().count(framed) && driver->loads()[framed] != "started"; },
                       std::chrono::milliseconds(1500));
    EXPECT_NE(driver->loads()[framed], "finished application/pdf");

    // A file never analysed is refused; one analysed but not the statement
    // on screen is not loaded into the viewer behind the page's back.
    EXPECT_EQ(run(show, {{"path", other}}), "this statement has not been read here");
    run(R"(
        const { invoke } = await import("./vendor/core.js");
        await invoke("analyse_statement", { path: args.path, password: "" });
    )", {{"path", other}});
    gchar* escaped = g_uri_escape_string(other.c_str(), nullptr, FALSE);
    const std::string other_url = std::string("sorvane-file://localhost/") + escaped;
    g_free(escaped);
    webkit_web_view_load_uri(sorvane::shell::viewer_of(*app), other_url.c_str());
    driver->spin_until([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(driver->viewer_uri(), url);
    EXPECT_NE(driver->viewer_loads()[other_url], "finished application/pdf");
}

TEST_F(Window, CommandsTravelFromThePageToTheCoreAndBack) {
    const auto dir = sorvane_test::temp_dir("sorvane-window-commands");
    const std::string missing = (dir / "missing.pdf").string();
    json answers = run(R"(
        const { invoke } = await import("./vendor/core.js");
        const failure = async (p) => { try { await p; return "resolved"; } catch (e) { return [e instanceof Error, e.message]; } };
        return {
            unreadable: await failure(invoke("analyse_statement", { path: args.missing, password: "" })),
            badArgs: await failure(invoke("analyse_statement", { path: args.missing })),
            unknown: await failure(invoke("Analyse_Statement", { path: args.missing, password: "" })),
            converted: await invoke("convert_many", { inputs: [], outDir: args.out, password: "" }).catch((e) => e.message),
            together: await Promise.all([args.missing + ".1", args.missing + ".2"].map((p) =>
                invoke("analyse_statement", { path: p, password: "" }).catch((e) => e.message))),
        };
    )", {{"missing", missing}, {"out", (dir / "out").string()}});
    EXPECT_EQ(answers["unreadable"], json::array({true, "Sorry — I can't open this file. No such file or directory (os error 2)"}));
    EXPECT_EQ(answers["badArgs"][0], true);
    EXPECT_NE(answers["badArgs"][1].get<std::string>().find("password"), std::string::npos);
    EXPECT_NE(answers["unknown"][1].get<std::string>().find("Analyse_Statement"), std::string::npos);
    EXPECT_EQ(answers["converted"], "Choose at least one statement.");
    EXPECT_EQ(answers["together"].size(), 2u);
    for (auto& text : answers["together"])
        EXPECT_EQ(text, "Sorry — I can't open this file. No such file or directory (os error 2)");
    EXPECT_TRUE(app->file_scope().allows(missing + ".1"));
    EXPECT_TRUE(app->file_scope().allows(missing + ".2"));
}

TEST_F(Window, TheBridgeRefusesMessagesWithoutThisLoadsKey) {
    const std::string path = "/tmp/sorvane-not-allowed.pdf";
    json refused = run(R"(
        const channel = window.webkit.messageHandlers.sorvane;
        const ask = async (message) => JSON.parse(await channel.postMessage(message));
        const request = { path: args.path, password: "" };
        return [
            await ask(JSON.stringify({ cmd: "analyse_statement", args: request })),
            await ask(JSON.stringify({ key: "0".repeat(64), cmd: "analyse_statement", args: request })),
            await ask({ key: window.__sorvaneBridge.key, cmd: "analyse_statement", args: request }),
            await ask("[".repeat(200000) + "]".repeat(200000)),
        ];
    )", {{"path", path}});
    ASSERT_EQ(refused.size(), 4u);
    for (auto& r : refused) {
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"].get<std::string>().rfind("refused", 0), 0u) << r.dump();
    }
    EXPECT_FALSE(app->file_scope().allows(path));

    // Each load of the page has a key of its own; an old one stops working.
    const std::string before = run("return window.__sorvaneBridge.key;").get<std::string>();
    driver->reload();
    ASSERT_TRUE(driver->wait_loaded());
    const json after = run(R"(
        const key = window.__sorvaneBridge.key;
        const stale = JSON.parse(await window.webkit.messageHandlers.sorvane.postMessage(
            JSON.stringify({ key: args.before, cmd: "convert_many", args: { inputs: [], outDir: "/nonexistent", password: "" } })));
        return { key, stale };
    )", {{"before", before}});
    EXPECT_NE(after["key"], before);
    EXPECT_EQ(after["key"].get<std::string>().size(), 64u);
    EXPECT_EQ(after["stale"]["ok"], false);
}

TEST_F(Window, DialogsAndRevealGoThroughTheDesktopServices) {
    desktop->open_answers = {std::vector<std::string>{"/home/ann/jan.pdf"}, std::nullopt,
                             std::vector<std::string>{"/a.pdf", "/b.pdf"}};
    desktop->save_answers = {std::string("/home/ann/jan.csv")};
    json answers = run(R"(
        const { open, save } = await import("./vendor/dialog.js");
        const { revealItemInDir } = await import("./vendor/opener.js");
        const one = await open({ multiple: false, directory: false, filters: [{ name: "PDF statements", extensions: ["pdf"] }] });
        const cancelled = await open({ directory: true, title: "Folder of statement PDFs" });
        const many = await open({ multiple: true });
        const saved = await save({ defaultPath: "jan.csv", filters: [{ name: "CSV", extensions: ["csv"] }] });
        const notSaved = await save({ defaultPath: "feb.csv" });
        await revealItemInDir("/home/ann/jan.csv");
        const { invoke } = await import("./vendor/core.js");
        const openPath = await invoke("shell:opener.openPath", { path: "/home/ann/jan.csv" }).then(() => "opened", (e) => "refused");
        return { one, cancelled, many, saved, notSaved, openPath };
    )");
    EXPECT_EQ(answers, json::parse(R"({"one":"/home/ann/jan.pdf","cancelled":null,"many":["/a.pdf","/b.pdf"],)"
                                   R"("saved":"/home/ann/jan.csv","notSaved":null,"openPath":"refused"})"));
    ASSERT_EQ(desktop->opens.size(), 3u);
    EXPECT_EQ(desktop->opens[0].filters.at(0).name, "PDF statements");
    EXPECT_EQ(desktop->opens[0].filters.at(0).extensions, std::vector<std::string>{"pdf"});
    EXPECT_TRUE(desktop->opens[1].directory);
    EXPECT_EQ(desktop->opens[1].title, "Folder of statement PDFs");
    ASSERT_EQ(desktop->saves.size(), 2u);
    EXPECT_EQ(desktop->saves[0].default_path, "jan.csv");
    EXPECT_EQ(desktop->saves[0].filters.at(0).name, "CSV");
    EXPECT_EQ(desktop->revealed, std::vector<std::string>{"/home/ann/jan.csv"});
}

TEST_F(Window, ThePageStaysAndNewWindowLinksGoToTheDesktop) {
    run(R"(
        const a = document.createElement("a");
        a.href = "https://example.org/help"; a.target = "_blank"; a.textContent = "help";
        document.body.append(a);
        a.click();
        location.href = "file:///etc/hostname";
    )");
    ASSERT_TRUE(driver->spin_until([&] { return !desktop->urls.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(desktop->urls, std::vector<std::string>{"https://example.org/help"});
    driver->spin_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(run("return location.href;"), "sorvane://app/index.html");
    EXPECT_EQ(run("return window.hashedRan === true;"), true);
}

}  // namespace

namespace {

// The program's own page: its inline module script runs under the policy by
// its hash, and it reaches the dialogs through the bindings.
TEST(RealPage, RunsUnderItsPolicyAndReachesTheDesktop) {
    std::string why;
    ASSERT_TRUE(App::init_toolkit(&why)) << why;
    auto desktop = std::make_shared<ScriptedDesktop>();
    App app(sorvane::build_generated_context(sorvane::embedded_web_files(), sorvane::embedded_icons()),
            sorvane::dispatch_command, desktop);
    app.open_window();
    WindowDriver driver(app);
    ASSERT_TRUE(driver.wait_loaded());
    auto r = driver.run(R"(
        document.getElementById("pick").click();
        return document.title;
    )");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.json(), "Sorvane");
    std::string seen;
    for (auto& [uri, how] : driver.loads()) seen += uri + " " + how + "\n";
    ASSERT_TRUE(driver.spin_until([&] { return !desktop->opens.empty(); }, std::chrono::seconds(5))) << seen;
    EXPECT_FALSE(desktop->opens[0].directory);
}

}  // namespace

namespace {

TEST(Policy, DirectivesInOrderWithHashesAndNonce) {
    sorvane::shell::Context c;
    c.script_hashes = {"'sha256-AAA='", "'sha256-BBB='"};
    EXPECT_EQ(sorvane::shell::content_security_policy(c, "n0nce"),
              "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "
              "style-src 'self' 'unsafe-inline' 'nonce-n0nce'; img-src 'self' data:; font-src 'self' data:; "
              "frame-src blob: sorvane-file:; connect-src 'self'; object-src 'self' blob: sorvane-file:; "
              "base-uri 'self'; frame-ancestors 'none'");
    // The digest of the empty text, in the policy's form.
    EXPECT_EQ(sorvane::shell::sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(Policy, InlineScriptsAndStyleNonces) {
    const std::string html = "<script src=\"/vendor/core.js\"></script><SCRIPT type=\"module\">a()</SCRIPT>"
                             "<scripts>no</scripts><script\ttype=\"module\">\nb();\n</script><script srcdoc>c</script>";
    auto scripts = sorvane::shell::inline_scripts(html);
    EXPECT_EQ(scripts, (std::vector<std::string_view>{"a()", "\nb();\n", "c"}));
    EXPECT_EQ(sorvane::shell::with_style_nonce("<style>a{}</style><STYLE media=x>b{}</STYLE><styles>", "N"),
              "<style nonce=\"N\">a{}</style><STYLE nonce=\"N\" media=x>b{}</STYLE><styles>");
}

}  // namespace
