// The command bridge in-process: names, argument contracts, the allowance of
// the local file, the job and its failure, and concurrent calls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "commands.h"
#include "records.h"
#include "support.h"

namespace {

using nlohmann::json;
using sorvane::Reply;

// A host whose jobs run on threads of their own, like the shell's pool. It
// records what the commands asked of it.
class FakeHost : public sorvane::CommandHost {
public:
    // When set, allow_local_file refuses with this text; nullopt allows. The dispatcher then
    // prefixes the text in its reply.
    std::optional<std::string> refuse_allow;

    // Records every path asked for, under the lock, because commands may ask from several threads.
    std::optional<std::string> allow_local_file(std::string_view path) override {
        std::lock_guard lock(m_);
        allowed.emplace_back(path);
        return refuse_allow;
    }

    // Counts the job and runs it on a thread of its own. A result goes to done with an empty
    // error; a thrown exception becomes done(nullopt, its message).
    void spawn_blocking(Job job, JobDone done) override {
        std::lock_guard lock(m_);
        ++jobs;
        threads_.emplace_back([job = std::move(job), done = std::move(done)] {
            try {
                done(job(), {});
            } catch (const std::exception& e) {
                done(std::nullopt, e.what());
            }
        });
    }

    // Joining here keeps every job's thread from outliving the host it reports to.
    ~FakeHost() override {
        for (auto& t : threads_) t.join();
    }

    // Paths given to allow_local_file, in call order, and the number of jobs spawned; the tests
    // read both after their replies arrive.
    std::vector<std::string> allowed;
    int jobs = 0;

private:
    // Guards allowed, jobs and threads_.
    std::mutex m_;
    std::vector<std::thread> threads_;
};

// Collects the answers of several calls.
struct Answers {
    // m guards replies; cv is signalled on each new reply.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Reply> replies;

    // The callback captures this, so the Answers must outlive every reply; it may run on a job's
    // thread.
    std::function<void(Reply)> sink() {
        return [this](Reply r) {
            std::lock_guard lock(m);
            replies.push_back(std::move(r));
            cv.notify_all();
        };
    }
    // Waits up to 60 s for at least n replies; false when the time runs out.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return replies.size() >= n; });
    }
};

// Dispatches one command and expects it handled and answered exactly once. It returns a default
// Reply when none came, so the test goes on with the failures recorded.
Reply call(FakeHost& host, const std::string& name, json args) {
    Answers answers;
    bool handled = sorvane::dispatch_command({name, std::move(args), &host, answers.sink()});
    EXPECT_TRUE(handled) << name;
    EXPECT_TRUE(answers.wait_for(1));
    std::lock_guard lock(answers.m);
    // A second reply that arrived before this point fails here.
    EXPECT_EQ(answers.replies.size(), 1u);
    return answers.replies.empty() ? Reply{} : answers.replies[0];
}

// Names must match exactly: a change of case or spelling, a trailing space or an empty name gets
// no handling. The dispatcher returns false and never calls the sink, allows no file or starts no
// job.
TEST(Dispatch, OnlyTheThreeExactNamesAreHandled) {
    for (const char* name : {"Analyse_Statement", "analyse", "ANALYSE_STATEMENT", "save_CSV", "saveCsv",
                             "convert_many ", "", "analyze_statement"}) {
        FakeHost host;
        bool answered = false;
        json args = {{"path", "/nonexistent/a.pdf"}, {"password", ""}};
        EXPECT_FALSE(sorvane::dispatch_command({name, args, &host, [&](Reply) { answered = true; }})) << name;
        EXPECT_FALSE(answered) << name;
        EXPECT_TRUE(host.allowed.empty()) << name;
        EXPECT_EQ(host.jobs, 0) << name;
    }
}

// Each case is missing a key, gives it the wrong case or type, gives null, is not an object, or
// has a path with a NUL byte inside. The reply must fail, naming both the command and the
// offending key, before any allowance or job.
TEST(Dispatch, BadArgumentsStopTheCommandBeforeAnythingHappens) {
    const auto dir = sorvane_test::temp_dir("sorvane-args");
    const std::string pdf = (dir / "a.pdf").string();
    const std::string out = (dir / "out").string();
    // key is the argument name the error text must contain.
    struct Case {
        const char* command;
        json args;
        const char* key;
    } cases[] = {
        {"analyse_statement", {{"path", pdf}}, "password"},
        {"analyse_statement", {{"password", ""}}, "path"},
        {"analyse_statement", {{"path", pdf}, {"password", nullptr}}, "password"},
        {"analyse_statement", {{"path", pdf}, {"password", 1234}}, "password"},
        {"analyse_statement", {{"path", json::array({pdf})}, {"password", ""}}, "path"},
        {"analyse_statement", {{"Path", pdf}, {"password", ""}}, "path"},
        {"analyse_statement", json::array({pdf, ""}), "path"},
        {"analyse_statement", {{"path", pdf + std::string(1, '\0') + "x"}, {"password", ""}}, "path"},
        {"save_csv", {{"path", pdf}, {"password", ""}}, "outPath"},
        {"save_csv", {{"path", pdf}, {"password", ""}, {"outpath", out + "/a.csv"}}, "outPath"},
        {"save_csv", {{"path", pdf}, {"password", ""}, {"out_path", out + "/a.csv"}}, "outPath"},
        {"save_csv", {{"path", pdf}, {"password", false}, {"outPath", out + "/a.csv"}}, "password"},
        {"convert_many", {{"inputs", pdf}, {"outDir", out}, {"password", ""}}, "inputs"},
        {"convert_many", {{"inputs", json::array({pdf, 7})}, {"outDir", out}, {"password", ""}}, "inputs"},
        {"convert_many", {{"inputs", json::array({pdf})}, {"outdir", out}, {"password", ""}}, "outDir"},
        {"convert_many", {{"inputs", json::array({pdf})}, {"outDir", out}}, "password"},
        {"convert_many", json(nullptr), "inputs"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        // A fresh host per case keeps allowance and job counts from carrying over.
        FakeHost host;
        Reply r = call(host, c.command, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.payload.find(c.command), std::string::npos) << r.payload;
        EXPECT_NE(r.payload.find(c.key), std::string::npos) << r.payload;
        EXPECT_TRUE(host.allowed.empty());
        EXPECT_EQ(host.jobs, 0);
    }
    // No job ran, so the output folder was never created.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// The path is allowed even though it cannot be read, and a job runs. The job then reports the
// operating system's error: a missing file or a directory. The unknown "extra" argument is ignored
// rather than refused.
TEST(Dispatch, AnalysisAllowsTheFileFirstAndReportsAnUnreadableOne) {
    const auto dir = sorvane_test::temp_dir("sorvane-unreadable");
    struct Case {
        std::string path;
        const char* text;
    } cases[] = {
        {(dir / "missing.pdf").string(), "Sorry — I can't open this file. No such file or directory (os error 2)"},
        {dir.string(), "Sorry — I can't open this file. Is a directory (os error 21)"},
    };
    for (auto& c : cases) {
        FakeHost host;
        Reply r = call(host, "analyse_statement", {{"path", c.path}, {"password", ""}, {"extra", 1}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.payload, c.text);
        EXPECT_EQ(host.allowed, std::vector<std::string>{c.path});
        EXPECT_EQ(host.jobs, 1);
    }
}

// A refused allowance ends the command with the refusal text, and no analysis job starts.
TEST(Dispatch, ARefusedAllowanceStartsNoJob) {
    FakeHost host;
    host.refuse_allow = "the scope is closed";
    Reply r = call(host, "analyse_statement", {{"path", "/tmp/x.pdf"}, {"password", ""}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "could not allow the statement to be shown: the scope is closed");
    EXPECT_EQ(host.jobs, 0);
}

// A host whose pool loses every job, as when a job dies or is cancelled.
class FailingHost : public FakeHost {
public:
    // Calls done at once on the caller's thread with no value and an error, never running the job.
    void spawn_blocking(Job, JobDone done) override { done(std::nullopt, "the worker went away"); }
};

// Each command wraps the host's error in its own prefix: analysis, save or conversion task failed.
TEST(Dispatch, AJobThatDoesNotFinishGivesTheCommandsOwnText) {
    struct Case {
        const char* command;
        json args;
        const char* text;
    } cases[] = {
        {"analyse_statement", {{"path", "/tmp/a.pdf"}, {"password", ""}}, "analysis task failed: the worker went away"},
        {"save_csv", {{"path", "/tmp/a.pdf"}, {"password", ""}, {"outPath", "/tmp/a.csv"}},
         "save task failed: the worker went away"},
        {"convert_many", {{"inputs", json::array()}, {"outDir", "/tmp/out"}, {"password", ""}},
         "conversion task failed: the worker went away"},
    };
    for (auto& c : cases) {
        FailingHost host;
        Reply r = call(host, c.command, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.payload, c.text);
    }
}

// Both commands are dispatched before either is awaited, so the two jobs run at once on their own
// threads. Both PDFs are readable, and only the first holds header-like words, yet both analyses
// must succeed.
TEST(Dispatch, TwoAnalysesAtOnceAreBothAnswered) {
    const auto dir = sorvane_test::temp_dir("sorvane-concurrent");
    const std::string a = (dir / "a.pdf").string(), b = (dir / "b.pdf").string();
    sorvane_test::write_file(a, sorvane_test::simple_pdf("BT /F1 12 Tf 72 700 Td (Date Details Amount) Tj ET"));
    sorvane_test::write_file(b, sorvane_test::simple_pdf("BT /F1 12 Tf 72 700 Td (nothing here) Tj ET"));
    FakeHost host;
    Answers answers;
    ASSERT_TRUE(sorvane::dispatch_command({"analyse_statement", {{"path", a}, {"password", ""}}, &host, answers.sink()}));
    ASSERT_TRUE(sorvane::dispatch_command({"analyse_statement", {{"path", b}, {"password", ""}}, &host, answers.sink()}));
    ASSERT_TRUE(answers.wait_for(2));
    std::vector<std::string> paths;
    for (auto& r : answers.replies) {
        ASSERT_TRUE(r.ok) << r.payload;
        paths.push_back(json::parse(r.payload).at("path").get<std::string>());
    }
    // Replies arrive in whatever order the jobs finish, so paths are sorted before comparing.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{a, b}));
    EXPECT_EQ(host.jobs, 2);
}

}  // namespace

namespace {

// Calls the bodies directly to check the texts they return. No inputs or an empty folder is
// refused and creates no output folder. A folder of two PDFs cannot be saved to one file. A
// missing file fails a save, but in a conversion it is only a failed result.
TEST(Bodies, SaveAndConvertPassTheExportRunsTextsThrough) {
    const auto dir = sorvane_test::temp_dir("sorvane-bodies");
    const auto empty = dir / "empty", two = dir / "two", out = dir / "out";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(two);
    sorvane_test::write_file(two / "a.pdf", "%PDF-1.4\n");
    sorvane_test::write_file(two / "b.pdf", "%PDF-1.4\n");
    const std::string missing = (dir / "missing.pdf").string();
    const std::string cannot_open = "Sorry — I can't open this file. No such file or directory (os error 2)";

    for (const auto& inputs : {std::vector<std::string>{}, std::vector<std::string>{empty.string()}}) {
        auto r = sorvane::convert_files(inputs, out.string(), "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Choose at least one statement.");
    }
    EXPECT_FALSE(std::filesystem::exists(out));

    // A folder holding two PDFs counts as two statements.
    auto several = sorvane::save_one_csv(two.string(), "", (out / "x.csv").string());
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error(), "A single output file needs a single statement.");

    auto unreadable = sorvane::save_one_csv(missing, "", (out / "x.csv").string());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), cannot_open);

    auto converted = sorvane::convert_files({missing}, out.string(), "");
    // A per-file failure is not a command failure: the conversion succeeds with that file's result
    // marked not ok and its output null.
    ASSERT_TRUE(converted);
    EXPECT_EQ(sorvane::to_json(converted.value()),
              R"({"results":[{"input":")" + missing + R"(","ok":false,"message":")" + cannot_open + R"(","output":null}]})");
    // The output folder is created even though no file was written into it.
    EXPECT_TRUE(std::filesystem::is_directory(out));
}

// An empty array passes the argument checks, so a job does run. The body's own refusal comes back
// as the reply, unlike the bad-argument cases where no job starts.
TEST(Dispatch, AConversionOfNothingStillRunsItsJob) {
    FakeHost host;
    Reply r = call(host, "convert_many", {{"inputs", json::array()}, {"outDir", "/nonexistent/out"}, {"password", ""}});
    EXPECT_EQ(host.jobs, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "Choose at least one statement.");
}

}  // namespace
