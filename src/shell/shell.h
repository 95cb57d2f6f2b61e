// The desktop shell: one window with a web view that shows the program's
// embedded page, behind an interface of our own so that every GTK, GLib and
// WebKit call stays in this folder (another platform replaces the folder).
//
// What the shell guarantees the page and the core:
// - the page is served from files compiled into the program, under a
//   security policy that lets only its own (or hashed) scripts run and
//   reaches no network;
// - the command bridge answers only the program's own page in the top frame
//   (a fresh key per page load that only that frame receives);
// - the statement is shown by a viewer of the shell's own, a second web view
//   with a web process and a memory limit of its own, laid over the part of
//   the place the page keeps for it that is in view and drawn nowhere else:
//   it shows only the file the page names (one the core allowed), opened
//   with the password the page read it with (kept in memory only, never in
//   an address), goes nowhere else (a link in the statement opens nothing;
//   the page shows its address), and when its process ends the page is told;
// - when the page's own process ends, the page is loaded again and given back
//   what it asked the shell to keep (in memory only); a page that keeps
//   ending is not looped: the window says so in a message of its own;
// - the local-file scheme serves the viewer exactly that file, and the page's
//   own process none;
// - the page never navigates away from its own schemes; links meant for a
//   new window (http, https, mailto, tel) go to the desktop's own handler,
//   and only when a person clicked them;
// - neither web view opens a connection (everything they would send goes to
//   a closed loopback port) or writes a download, keeps website data beyond
//   the window, or shows a script, print or file dialog; both run in WebKit's
//   sandbox where the system allows it; the file dialogs write no settings
//   and no recent files; what the toolkit and the web engine keep lives in a
//   private folder under the temporary folder, removed with the window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "local_files.h"

namespace sorvane::shell {

// The page's scheme, its origin, and the local-file scheme.
inline constexpr std::string_view kAppScheme = "sorvane";
inline constexpr std::string_view kAppOrigin = "sorvane://app";
inline constexpr std::string_view kFileScheme = "sorvane-file";

struct WebFile {
    std::string_view contents;
    std::string_view mime;
};

struct WindowSettings {
    std::string label = "main";
    std::string title;
    std::string page = "index.html";
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool centred = true;
};

// Everything the shell needs to run the application, fixed at build time.
struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    WindowSettings window;
    std::map<std::string, WebFile, std::less<>> web_files;  // keyed "/index.html", "/vendor/core.js", ...
    std::vector<std::string> script_hashes;                 // "'sha256-...'", added to script-src
    std::vector<std::string_view> window_icons;             // PNG files, smallest first
};

// The page's Content-Security-Policy with a fresh style nonce.
std::string content_security_policy(const Context& context, std::string_view style_nonce);

// "'sha256-<base64>'" of `text`, the form a policy's hash source takes.
std::string sha256_source(std::string_view text);

// Every inline script of an HTML text (the bodies of <script> elements
// without a src attribute).
std::vector<std::string_view> inline_scripts(std::string_view html);

// `html` with a nonce attribute on every <style> element.
std::string with_style_nonce(std::string_view html, std::string_view nonce);

// The desktop services the page may use: native dialogs, revealing a file,
// handing a URL to the desktop. Answers arrive on the event loop's thread.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};
struct OpenOptions {
    bool multiple = false;
    bool directory = false;
    std::string title;
    std::vector<FileFilter> filters;
};
struct SaveOptions {
    std::string default_path;
    std::vector<FileFilter> filters;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // Nothing when cancelled; else the chosen paths (one unless `multiple`).
    virtual void open(const OpenOptions& options, std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    virtual void save(const SaveOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
    // Shows the file selected in the file manager; the reason when it cannot.
    virtual void reveal(const std::string& path, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void open_url(const std::string& url) = 0;
};

// Dialogs that answer from queues instead of asking anyone (a cancelled
// dialog when a queue is empty), and record what they were asked: for tests
// and for driving the window without a person in front of it.
class ScriptedDesktop : public Desktop {
public:
    std::vector<std::optional<std::vector<std::string>>> open_answers;  // taken from the front
    std::vector<std::optional<std::string>> save_answers;
    // When set, a save dialog stays open until the test answers it: its
    // answer waits in `held_saves`.
    bool hold_saves = false;
    std::vector<std::function<void(std::optional<std::string>)>> held_saves;

    std::vector<OpenOptions> opens;
    std::vector<SaveOptions> saves;
    std::vector<std::string> revealed;
    std::vector<std::string> urls;

    void open(const OpenOptions& options, std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void save(const SaveOptions& options, std::function<void(std::optional<std::string>)> done) override;
    void reveal(const std::string& path, std::function<void(std::optional<std::string>)> done) override;
    void open_url(const std::string& url) override;
};

class App {
public:
    using CommandHandler = std::function<bool(Invocation)>;

    // Initialises the toolkit once per process; false with the reason when
    // there is no display to show a window on.
    static bool init_toolkit(std::string* why);
    // From now on SIGTERM, SIGINT and SIGHUP end the program the way closing
    // its window does (its private folder goes too); one that comes before
    // the window opens keeps it from opening. Unblocks those signals, which
    // the program holds back until they are caught.
    static void catch_signals();

    // `desktop` empty: the system's native dialogs and file manager.
    App(Context context, CommandHandler handler, std::shared_ptr<Desktop> desktop = nullptr);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Creates the window and starts loading the page.
    void open_window();
    // Runs the event loop until the window is closed.
    void run();
    // Closes the window (run() then returns).
    void close();

    LocalFileScope& file_scope();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane::shell
