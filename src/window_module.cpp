// The desktop application as a module of its own: `sorvane` loads it (from
// its own folder) only when the window is asked for, so the rescue mode never
// maps GTK, WebKit or anything they pull in. The module carries the shell,
// the commands and a copy of the engine, and exports one symbol, the entry
// point below; everything else stays inside it.
//
// The application context is built on a thread of its own with an 8 MiB
// stack while the main thread waits: the main thread then owns the window and
// its event loop until the user closes it. Start-up failures end the process
// with 101 and a message on standard error.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "commands.h"
#include "config.h"
#include "shell/shell.h"
#include "window_module.h"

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
    // Before anything else: a signal to end is never fatal from here on.
    shell::App::catch_signals();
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

extern "C" __attribute__((visibility("default"))) int sorvane_window_main_v1() {
    return sorvane::run_application();
}
