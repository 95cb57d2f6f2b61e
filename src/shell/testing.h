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

    // Writes what the web view shows to a PNG file; false when it cannot.
    bool snapshot(const std::string& png_path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct State;
    App& app_;
    std::unique_ptr<State> state_;
};

}  // namespace sorvane::shell
