// Start-up: "--rescue-run" anywhere among the arguments selects the rescue
// command-line mode, which never builds a window; otherwise the desktop
// application starts, and any other arguments are ignored.
//
// The application context is built on a thread of its own with an 8 MiB
// stack while the main thread waits: the main thread then owns the window and
// its event loop until the user closes it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "rescue.h"

#if SORVANE_HAVE_APP
#include <pthread.h>

#include "commands.h"
#include "config.h"
#include "shell/shell.h"

namespace sorvane {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    EmbeddedFiles web;
    EmbeddedFiles icons;
    std::optional<shell::Context> context;
};

void* build_context_on_thread(void* arg) {
    pthread_setname_np(pthread_self(), "gen-context");
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context.emplace(build_generated_context(job->web, job->icons));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fputs("unknown failure\n", stderr);
    }
    return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "sorvane: %s\n", message.c_str());
    std::exit(101);
}

int run_application() {
    ContextJob job{embedded_web_files(), embedded_icons(), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, build_context_on_thread, &job)) {
        pthread_attr_destroy(&attr);
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) fatal("the generated application context failed fatally during its creation");

    std::string why;
    if (!shell::App::init_toolkit(&why)) fatal("error while running Sorvane: " + why);
    shell::App app(std::move(*job.context), dispatch_command);
    app.open_window();
    app.run();
    return 0;
}

}  // namespace
}  // namespace sorvane
#endif

int main(int argc, char** argv) {
    // Beyond a file-size limit a write fails with EFBIG, which the export
    // handles as a failed write, instead of the signal killing the process
    // half way through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == sorvane::kRescueSwitch) return sorvane::run_rescue(args);

#if SORVANE_HAVE_APP
    return sorvane::run_application();
#else
    std::fputs("sorvane: built without the desktop window; use --rescue-run <file.pdf|folder> <out-dir>\n", stderr);
    return 101;
#endif
}
