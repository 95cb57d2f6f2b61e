// The core's side of the page's command bridge: the three commands, their
// argument contracts, and one blocking job per call so the window's event
// loop never waits for a statement.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvane {

// One answer to the page: a JSON value, or one failure text.
struct Reply {
    bool ok = false;
    std::string payload;  // JSON when ok, the text shown to the user when not

    static Reply value(std::string json) { return {true, std::move(json)}; }
    static Reply failure(std::string text) { return {false, std::move(text)}; }
};

// What the commands need of the shell and its task runtime.
class CommandHost {
public:
    virtual ~CommandHost() = default;

    // Lets the page load the file at `path` through the local-file scheme
    // until the program ends; the reason when the shell refuses.
    virtual std::optional<std::string> allow_local_file(std::string_view path) = 0;

    // Runs `job` once on the pool for blocking work. `done` runs later on the
    // event loop's thread with the job's reply, or with nothing and a
    // description when the job failed or was cancelled.
    using Job = std::function<Reply()>;
    using JobDone = std::function<void(std::optional<Reply> reply, std::string failure)>;
    virtual void spawn_blocking(Job job, JobDone done) = 0;
};

struct Invocation {
    std::string name;
    nlohmann::json args;  // the page's argument object
    CommandHost* app = nullptr;
    std::function<void(Reply)> answer;  // called exactly once for a handled command
};

// Matches the command by its exact name. False (and no answer) for a name
// that is not one of the three; otherwise the command is under way when this
// returns and answers through the invocation later.
bool dispatch_command(Invocation invocation);

// The texts of the bridge's own failures.
inline constexpr std::string_view kAllowFailed = "could not allow the statement to be shown: ";
inline constexpr std::string_view kAnalysisTaskFailed = "analysis task failed: ";
inline constexpr std::string_view kSaveTaskFailed = "save task failed: ";
inline constexpr std::string_view kConversionTaskFailed = "conversion task failed: ";

}  // namespace sorvane
