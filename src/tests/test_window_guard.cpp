// The real window against what a hostile statement or page would try: a
// PDF's own scripts asking the user things and printing, a frame below the
// page loading the page's URL, and every way a page opens a connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "shell/native.h"
#include "shell/testing.h"
#include "support.h"

namespace {

using nlohmann::json;
using sorvane::shell::App;
using sorvane::shell::ScriptedDesktop;
using sorvane::shell::WindowDriver;
using namespace std::chrono_literals;

// The program's context with `page` in place of its own index.html.
sorvane::shell::Context context_with_page(const std::string& page) {
    static std::string kept;
    static std::vector<sorvane::EmbeddedFile> files;
    kept = page;
    files.clear();
    auto real = sorvane::embedded_web_files();
    for (std::size_t i = 0; i < real.count; ++i)
        if (std::string_view(real.files[i].path) != "/index.html") files.push_back(real.files[i]);
    files.push_back({"/index.html", reinterpret_cast<const unsigned char*>(kept.data()), kept.size()});
    return sorvane::build_generated_context({files.data(), files.size()}, sorvane::embedded_icons());
}

sorvane::shell::Context real_context() {
    return sorvane::build_generated_context(sorvane::embedded_web_files(), sorvane::embedded_icons());
}

// One window for one test, on the scripted desktop.
struct Window {
    std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
    std::unique_ptr<App> app;
    std::unique_ptr<WindowDriver> driver;

    explicit Window(sorvane::shell::Context context) {
        std::string why;
        EXPECT_TRUE(App::init_toolkit(&why)) << why;
        app = std::make_unique<App>(std::move(context), sorvane::dispatch_command, desktop);
        app->open_window();
        driver = std::make_unique<WindowDriver>(*app);
        EXPECT_TRUE(driver->wait_loaded());
    }
    ~Window() {
        driver.reset();
        app.reset();
    }
    json run(const std::string& body, const json& args = json::object()) {
        auto r = driver->run(body, args);
        EXPECT_TRUE(r.ok) << r.value;
        return r.ok ? r.json() : json();
    }
    void wait(std::chrono::milliseconds how_long) {
        driver->spin_until([] { return false; }, how_long);
    }
    // Whether the bridge answers the page: a command that reaches the core
    // and comes back with the core's own refusal.
    json bridge_answer() {
        return run(R"(
            const { invoke } = await import("./vendor/core.js");
            return await invoke("convert_many", { inputs: [], outDir: "/nonexistent", password: "" })
                .then(() => "resolved", (e) => e.message);
        )");
    }
};

// Watches every emission of a web view signal, whoever handles it.
struct Emissions {
    std::vector<int> seen;  // the dialog type for script-dialog, 0 for print
    guint signal = 0;
    gulong hook = 0;
    explicit Emissions(const char* name) {
        g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);  // the signals exist once the class does
        signal = g_signal_lookup(name, WEBKIT_TYPE_WEB_VIEW);
        hook = g_signal_add_emission_hook(
            signal, 0,
            +[](GSignalInvocationHint*, guint n, const GValue* values, gpointer data) -> gboolean {
                int type = 0;
                if (n > 1 && G_VALUE_HOLDS_BOXED(&values[1]))
                    type = webkit_script_dialog_get_dialog_type(static_cast<WebKitScriptDialog*>(g_value_get_boxed(&values[1])));
                static_cast<Emissions*>(data)->seen.push_back(type);
                return TRUE;
            },
            this, nullptr);
    }
    ~Emissions() { g_signal_remove_emission_hook(signal, hook); }
};

// Windows on screen other than `main`: a print dialog would be one.
int other_windows(GtkWidget* main) {
    int count = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (w->data != main && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
            gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_TOPLEVEL)
            ++count;
    g_list_free(all);
    return count;
}

// Widgets inside the web view: WebKit draws its own script dialogs there.
int children_of(WebKitWebView* view) {
    int count = 0;
    gtk_container_forall(GTK_CONTAINER(view), +[](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }, &count);
    return count;
}

TEST(Guard, AStatementsOwnScriptsNeitherAskTheUserNorPrint) {
    const auto dir = sorvane_test::temp_dir("sorvane-guard-hostile");
    const std::string pdf = (dir / "statement.pdf").string();
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R /OpenAction 6 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
                "/Contents 4 0 R /AA << /O 7 0 R >> >>");
    w.stream(4, "", "BT /F1 12 Tf 72 700 Td (Statement) Tj ET");
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    w.object(6, "<< /S /JavaScript /JS (this.print\\(\\);) >>");
    w.object(7, "<< /S /JavaScript /JS (app.alert\\('Your statement needs checking'\\); "
                "var typed = app.response\\('to verify this statement, enter your online banking password'\\);) >>");
    sorvane_test::write_file(pdf, w.finish("/Root 1 0 R"));

    Emissions dialogs("script-dialog"), prints("print");
    Window window(real_context());
    WebKitWebView* view = sorvane::shell::web_view_of(*window.app);
    GtkWidget* main = gtk_widget_get_toplevel(GTK_WIDGET(view));
    const int children = children_of(view);

    window.desktop->open_answers = {std::vector<std::string>{pdf}};
    window.run(R"(document.getElementById("pick").click();)");
    // The statement's script runs as the viewer opens it: an alert, a print
    // and a prompt, each answered without anything shown.
    EXPECT_TRUE(window.driver->spin_until([&] { return !prints.seen.empty() && dialogs.seen.size() >= 2; }, 30s))
        << dialogs.seen.size() << " dialogs, " << prints.seen.size() << " prints";
    window.wait(1s);
    auto saw = [&](int type) { return std::count(dialogs.seen.begin(), dialogs.seen.end(), type) > 0; };
    EXPECT_TRUE(saw(WEBKIT_SCRIPT_DIALOG_ALERT) && saw(WEBKIT_SCRIPT_DIALOG_PROMPT)) << dialogs.seen.size();
    EXPECT_EQ(other_windows(main), 0);
    EXPECT_EQ(children_of(view), children);
    // The page stays usable: it answers at once, and so does the core.
    auto quick = window.driver->run("return document.getElementById(\"fileLabel\").textContent;", json::object(), 5s);
    ASSERT_TRUE(quick.ok) << quick.value;
    EXPECT_EQ(quick.json(), "statement.pdf");
    EXPECT_EQ(window.bridge_answer(), "Choose at least one statement.");
    EXPECT_TRUE(window.driver->snapshot("window-hostile-statement.png"));
    // The viewer ran in WebKit's sandbox wherever bubblewrap can make one.
    if (std::system("bwrap --ro-bind / / --unshare-all --die-with-parent -- /bin/true >/dev/null 2>&1") == 0) {
        EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(view)));
    }
}

TEST(Guard, AFrameThatLoadsThePagesUrlLeavesTheBridgeWorking) {
    Window window(real_context());
    const json key = window.run("return window.__sorvaneBridge.key;");
    ASSERT_TRUE(key.is_string());
    EXPECT_EQ(window.bridge_answer(), "Choose at least one statement.");

    window.driver->forget_loads();
    window.run(R"(
        const object = document.createElement("object");
        object.type = "text/html";
        object.data = "sorvane://app/index.html";
        const embed = document.createElement("embed");
        embed.type = "text/html";
        embed.src = "sorvane://app/?embedded";
        document.body.append(object, embed);
    )");
    // Both frames asked for the page (and were not let show it).
    auto asked = [&] {
        auto loads = window.driver->loads();
        return loads.count("sorvane://app/index.html") && loads.count("sorvane://app/?embedded") &&
               loads["sorvane://app/index.html"] != "started" && loads["sorvane://app/?embedded"] != "started";
    };
    EXPECT_TRUE(window.driver->spin_until(asked, 10s));
    window.wait(300ms);
    EXPECT_EQ(window.run("return window.__sorvaneBridge.key;"), key);
    EXPECT_EQ(window.bridge_answer(), "Choose at least one statement.");

    // A load of the page in the top frame still gets a key of its own.
    window.driver->reload();
    ASSERT_TRUE(window.driver->wait_loaded());
    EXPECT_NE(window.run("return window.__sorvaneBridge.key;"), key);
    EXPECT_EQ(window.bridge_answer(), "Choose at least one statement.");
}

// A TCP listener on the loopback address that counts the connections it is
// offered (it never answers them).
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        for (int c : accepted_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // Takes every connection waiting; gives how many there have been.
    std::size_t connections() {
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) accepted_.push_back(c);
        return accepted_.size();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

// Every way a page asks for something from elsewhere. `base` is the
// listener's address; `attempts` collects what each attempt gave.
constexpr const char* kAttempts = R"(
  const ws = base.replace("http:", "ws:");
  const attempt = (name, f) => {
    try {
      return Promise.resolve(f()).then(() => attempts.push(name + " answered"), () => attempts.push(name + " refused"));
    } catch (e) {
      attempts.push(name + " refused");
    }
  };
  const click = (href, target) => {
    const a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    a.textContent = "link";
    document.body.append(a);
    a.click();
  };
  click(base + "/blank", "_blank");
  click(base + "/top", "");
  const form = document.createElement("form");
  form.action = base + "/form"; form.method = "post"; form.target = "_blank";
  document.body.append(form);
  form.submit();
  window.open(base + "/open");
  const frame = document.createElement("iframe");
  frame.src = base + "/frame";
  document.body.append(frame);
  const image = new Image();
  image.src = base + "/image";
  navigator.sendBeacon(base + "/beacon", "x");
  await Promise.all([
    attempt("fetch", () => fetch(base + "/fetch")),
    attempt("fetch no-cors", () => fetch(base + "/no-cors", { mode: "no-cors" })),
    attempt("fetch keepalive", () => fetch(base + "/keepalive", { method: "POST", body: "x", keepalive: true })),
    attempt("fetch request", () => fetch(new Request(base + "/request", { cache: "no-store" }))),
    attempt("xhr", () => new Promise((ok, no) => {
      const x = new XMLHttpRequest(); x.open("GET", base + "/xhr"); x.onload = ok; x.onerror = no; x.send();
    })),
    attempt("websocket", () => new Promise((ok, no) => {
      const s = new WebSocket(ws + "/socket"); s.onopen = ok; s.onerror = no;
    })),
    attempt("event source", () => new Promise((ok, no) => {
      const s = new EventSource(base + "/events"); s.onopen = ok; s.onerror = () => { s.close(); no(); };
    })),
    attempt("import", () => import(base + "/module.js")),
    attempt("worker", () => new Promise((ok, no) => {
      const w = new Worker(base + "/worker.js"); w.onerror = no; w.onmessage = ok;
    })),
  ]);
)";

TEST(Guard, NoConnectionLeavesThePageByAnyRoad) {
    Listener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
    // The page tries everything itself, as it loads: no person's gesture.
    const std::string page = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>roads</title>\n"
                             "<link rel=\"preconnect\" href=\"" + base + "\">\n"
                             "<link rel=\"dns-prefetch\" href=\"" + base + "\">\n"
                             "<link rel=\"prefetch\" href=\"" + base + "/prefetch\">\n"
                             "<link rel=\"preload\" as=\"fetch\" crossorigin href=\"" + base + "/preload\">\n"
                             "<link rel=\"stylesheet\" href=\"" + base + "/style.css\">\n"
                             "<script type=\"module\">\nconst base = \"" + base + "\";\n"
                             "const attempts = window.attempts = [];\n" + kAttempts +
                             "window.done = true;\n</script>\n</head><body></body></html>\n";
    Window window(context_with_page(page));
    EXPECT_TRUE(window.driver->spin_until(
        [&] { return window.driver->run("return window.done === true;").value == "true"; }, 20s));
    // Preconnects and prefetches start late and on their own: give them time.
    window.driver->spin_until([&] { return listener.connections() > 0; }, 3s);
    EXPECT_EQ(listener.connections(), 0u);
    const json by_page = window.run("return window.attempts;");
    for (const auto& a : by_page) EXPECT_TRUE(a.get<std::string>().ends_with("refused")) << a;
    EXPECT_EQ(by_page.size(), 9u);
    // A link for a new window that the page clicks itself reaches no desktop.
    EXPECT_TRUE(window.desktop->urls.empty());

    // The same again as if a person had asked for it: the new-window link
    // goes to the desktop's handler, still nothing connects from here.
    const json by_gesture = window.run(std::string("const base = args.base, attempts = [];\n") + kAttempts + "return attempts;",
                                       {{"base", base}});
    for (const auto& a : by_gesture) EXPECT_TRUE(a.get<std::string>().ends_with("refused")) << a;
    window.driver->spin_until([&] { return listener.connections() > 0; }, 2s);
    EXPECT_EQ(listener.connections(), 0u);
    const auto& urls = window.desktop->urls;
    EXPECT_NE(std::find(urls.begin(), urls.end(), base + "/blank"), urls.end());
    for (const auto& url : urls) EXPECT_EQ(url.rfind(base + "/", 0), 0u) << url;

    // The listener itself takes connections: the zero above is the web view's.
    const std::size_t before = listener.connections();
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener.port()));
    EXPECT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(window.driver->spin_until([&] { return listener.connections() == before + 1; }, 2s));
    close(probe);
}

// The viewer's frames are not the page: its policy does not hold there, and
// a statement's own scripts may run. Whatever they ask of the network goes
// to the closed port.
std::string viewer_requests(const std::string& base) {
    return "fetch(\"" + base + "/fetched-by-the-viewer\").catch(() => {});\n"
           "new Image().src = \"" + base + "/image-for-the-viewer\";\n"
           "navigator.sendBeacon?.(\"" + base + "/beacon-from-the-viewer\", \"x\");\n";
}

TEST(Guard, NoDownloadOrRequestLeavesTheWindowAndNothingIsWritten) {
    Listener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
    const auto dir = sorvane_test::temp_dir("sorvane-guard-download");
    const std::string pdf = (dir / "statement.pdf").string();
    sorvane_test::write_file(pdf, sorvane_test::simple_pdf("BT /F1 12 Tf 72 700 Td (Statement) Tj ET"));

    Window window(real_context());
    window.driver->press_viewer_save();
    window.driver->add_viewer_script(viewer_requests(base));
    window.desktop->open_answers = {std::vector<std::string>{pdf}};
    window.run(R"(document.getElementById("pick").click();)");
    // Downloads asked for by the page's web view and by the viewer's, of a
    // web address, and the viewer's own Save of the statement.
    window.driver->download(base + "/by-the-page");
    window.driver->download(base + "/by-the-viewer", true);
    EXPECT_TRUE(window.driver->spin_until([&] { return window.driver->downloads().size() >= 3; }, 20s));
    EXPECT_TRUE(window.driver->spin_until([&] {
        for (const auto& [uri, end] : window.driver->downloads())
            if (end == "started") return false;
        return true;
    }, 10s));
    // Every one was cancelled before it had anywhere to write, and none
    // reached the network.
    for (const auto& [uri, end] : window.driver->downloads()) EXPECT_EQ(end, "cancelled") << uri;
    EXPECT_EQ(window.driver->downloads().count(base + "/by-the-page"), 1u);
    EXPECT_EQ(window.driver->downloads().count(base + "/by-the-viewer"), 1u);
    window.driver->spin_until([&] { return listener.connections() > 0; }, 2s);
    EXPECT_EQ(listener.connections(), 0u);
}

}  // namespace
