// Driving the real window from a test in the same process: wait for the page,
// run script in its top frame and watch what its schemes serve, while the
// event loop spins here.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell.h"

namespace sorvane::shell {

class WindowDriver {
public:
    explicit WindowDriver(App& app);
    ~WindowDriver();

    // Spins the event loop until `done` holds; false when `timeout` passes.
    bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Waits until the page has finished its next load (the first, or the
    // one after a reload).
    bool wait_loaded(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Runs `body` as the body of an async function in the page's top frame,
    // with `args` bound to the JSON object given. Its value (awaited) comes
    // back as JSON text; a thrown error as its message with ok false.
    struct Result {
        bool ok = false;
        std::string value;  // JSON when ok, the error's message when not
        nlohmann::json json() const { return nlohmann::json::parse(value, nullptr, false); }
    };
    Result run(std::string_view body, const nlohmann::json& args = nlohmann::json::object(),
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // How each resource the view loaded ended, by URI: "finished <mime>" or
    // "failed <message>".
    std::map<std::string, std::string> loads() const;
    void forget_loads();

    // Reloads the page (a new load, a new bridge key).
    void reload();

    // The statement's viewer: what it loaded (as loads()), the address it
    // shows, and where it is drawn in the window.
    std::map<std::string, std::string> viewer_loads() const;
    std::string viewer_uri() const;
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
        bool shown = false;
    };
    Box viewer_box() const;
    // Runs `source` in every frame of the viewer's later loads, as a person's
    // hand on its own buttons would.
    void add_viewer_script(const std::string& source);
    // Presses the viewer's own Save (its tools menu, then Save) as soon as
    // it shows a statement, in each statement it shows from now on.
    void press_viewer_save();
    // Ends the viewer's web process, as a crash would.
    void kill_viewer();
    // Ends the page's own web process, as a crash would.
    void kill_page();
    // The window's own message, shown in place of the page when the page
    // cannot be had; empty when none is shown.
    std::string window_message() const;

    // Every download either web view started, by URI, and how it ended:
    // "cancelled", "finished", "failed <message>", or "started" until then.
    std::map<std::string, std::string> downloads() const;
    // Asks the page's web view (or the viewer's) to download `uri`.
    void download(const std::string& uri, bool in_viewer = false);

    // Writes the whole window (the page with the viewer drawn over it) to a
    // PNG file; false when it cannot.
    bool window_snapshot(const std::string& png_path);

    // Writes what the web view shows to a PNG file; false when it cannot.
    bool snapshot(const std::string& png_path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct State;
    App& app_;
    std::unique_ptr<State> state_;
};

}  // namespace sorvane::shell
