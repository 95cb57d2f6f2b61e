/*
 * Routes a page's command to one of three handlers. Each handler reads its arguments through Args
 * and answers at once with the first argument failure. Otherwise it hands a closure that owns the
 * arguments to the host's blocking pool through run_job, which turns the job's reply or the
 * runtime's failure into a call of the answer. reply_from turns each job's Expected result into a
 * Reply, and analyse_statement alone asks the host to allow the file before its job starts.
 */
#include "commands.h"

#include <memory>
#include <utility>
#include <vector>

#include "json.h"
#include "records.h"

namespace sorvane {
namespace {

// Reads the arguments of one command; the first missing or ill-typed key
// becomes the argument failure, which names the command and the key.
class Args {
public:
    // Keeps a reference to the JSON, which must outlive this reader; each handler's inv stays
    // alive as long as its Args.
    Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

    std::optional<std::string> text(const char* key) {
        const nlohmann::json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) return fail(key, "must be a text");
        return v->get<std::string>();
    }

    // A text that names a file or folder: the system cannot name one with a
    // NUL byte, and cutting the text there would name another file.
    std::optional<std::string> path(const char* key) {
        auto t = text(key);
        if (t && t->find('\0') != std::string::npos) return fail(key, "holds a NUL character, which no path can");
        return t;
    }

    // The whole list fails on its first bad item: ["a", 3] gives "must be a list of texts" and no
    // partial list.
    std::optional<std::vector<std::string>> paths(const char* key) {
        const nlohmann::json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_array()) return fail(key, "must be a list of texts");
        std::vector<std::string> out;
        out.reserve(v->size());
        for (const auto& item : *v) {
            if (!item.is_string()) return fail(key, "must be a list of texts");
            out.push_back(item.get<std::string>());
            if (out.back().find('\0') != std::string::npos)
                return fail(key, "holds a NUL character, which no path can");
        }
        return out;
    }

    const std::optional<std::string>& failure() const { return failure_; }

private:
    const nlohmann::json* find(const char* key) {
        // After the first failure every lookup returns null and records nothing, so the message
        // names the first bad key. With both keys missing, analyse_statement reports "path", not
        // "password".
        if (failure_) return nullptr;
        // Arguments that are not an object make every key count as missing.
        if (args_.is_object()) {
            auto it = args_.find(key);
            if (it != args_.end()) return &*it;
        }
        fail(key, "is missing");
        return nullptr;
    }

    // Returning nullopt_t lets each accessor write return fail(...) whatever optional type it
    // returns.
    std::nullopt_t fail(const char* key, std::string_view why) {
        if (!failure_)
            failure_ = "invalid arguments for command " + std::string(command_) + ": " + key + " " + std::string(why);
        return std::nullopt;
    }

    std::string_view command_;
    const nlohmann::json& args_;
    std::optional<std::string> failure_;
};

// Runs `body` as the command's one blocking job and answers with its reply,
// or with `job_failed` and the runtime's description.
void run_job(Invocation& inv, std::string_view job_failed, CommandHost::Job body) {
    // The answer moves into a shared holder that the completion captures, so it outlives inv, and
    // every copy of the completion calls that one answer.
    auto answer = std::make_shared<std::function<void(Reply)>>(std::move(inv.answer));
    inv.app->spawn_blocking(std::move(body),
                            [answer, job_failed](std::optional<Reply> reply, std::string failure) {
                                if (reply)
                                    (*answer)(std::move(*reply));
                                else
                                    (*answer)(Reply::failure(std::string(job_failed) + failure));
                            });
}

// A failure passes its text through unchanged; a text result is quoted as a JSON string, and
// anything else goes through to_json.
template <class T>
Reply reply_from(quorvex::Expected<T, std::string>&& result) {
    if (!result) return Reply::failure(std::move(result.error()));
    if constexpr (std::is_same_v<T, std::string>)
        return Reply::value(json::quote(result.value()));
    else
        return Reply::value(to_json(result.value()));
}

void analyse_statement(Invocation inv) {
    Args a("analyse_statement", inv.args);
    auto path = a.path("path");
    auto password = a.text("password");
    // With no failure recorded every lookup succeeded, so the dereferences below hold values.
    if (a.failure()) return inv.answer(Reply::failure(*a.failure()));

    // Allowed before the file is read, and for good even if the analysis fails:
    // the page shows the file beside whatever comes back.
    if (auto refused = inv.app->allow_local_file(*path))
        return inv.answer(Reply::failure(std::string(kAllowFailed) + *refused));

    // The job takes the arguments by move and owns them after inv is gone.
    run_job(inv, kAnalysisTaskFailed, [path = std::move(*path), password = std::move(*password)] {
        return reply_from(analyse_file(path, password));
    });
}

void save_csv(Invocation inv) {
    Args a("save_csv", inv.args);
    auto path = a.path("path");
    auto password = a.text("password");
    auto out_path = a.path("outPath");
    if (a.failure()) return inv.answer(Reply::failure(*a.failure()));

    // mutable lets the job move its captured texts into the call instead of copying them.
    run_job(inv, kSaveTaskFailed,
            [path = std::move(*path), password = std::move(*password), out_path = std::move(*out_path)]() mutable {
                return reply_from(save_one_csv(std::move(path), std::move(password), std::move(out_path)));
            });
}

void convert_many(Invocation inv) {
    Args a("convert_many", inv.args);
    auto inputs = a.paths("inputs");
    auto out_dir = a.path("outDir");
    auto password = a.text("password");
    if (a.failure()) return inv.answer(Reply::failure(*a.failure()));

    run_job(inv, kConversionTaskFailed,
            [inputs = std::move(*inputs), out_dir = std::move(*out_dir), password = std::move(*password)]() mutable {
                return reply_from(convert_files(std::move(inputs), std::move(out_dir), std::move(password)));
            });
}

}  // namespace

// Each handler takes the invocation by move. True means only that the command has started; its
// answer comes later.
bool dispatch_command(Invocation invocation) {
    if (invocation.name == "save_csv")
        save_csv(std::move(invocation));
    else if (invocation.name == "convert_many")
        convert_many(std::move(invocation));
    else if (invocation.name == "analyse_statement")
        analyse_statement(std::move(invocation));
    else
        return false;
    return true;
}

}  // namespace sorvane
