// Start-up: "--rescue-run" anywhere among the arguments selects the rescue
// command-line mode, which never builds a window; otherwise the desktop
// application starts, and any other arguments are ignored.
//
// The application context is built on a thread of its own with an 8 MiB
// stack while the main thread waits: the main thread then owns the window and
// its event loop until the user closes it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "rescue.h"

namespace sorvane {
namespace {

// Descriptors 0, 1 and 2 are taken to be standard input, output and error by
// everything that prints. One that was closed when the program started would
// go to the next file opened, a CSV say, and a line printed later would land
// inside it; each is opened on /dev/null first.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int opened = open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        // Without /dev/null, the root folder: writes to it fail, harmlessly.
        if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
        if (opened < 0) _exit(101);
        if (opened != fd) {
            // The lower ones are open by now, so this is not expected.
            if (dup2(opened, fd) < 0) _exit(101);
            close(opened);
        }
    }
}

}  // namespace
}  // namespace sorvane

#if SORVANE_HAVE_APP
#include <dlfcn.h>
#include <limits.h>

#include "window_module.h"

namespace sorvane {
namespace {

// The window lives in a module beside the program, loaded only here, so the
// rescue mode never maps a GUI library. The module is looked for in the
// folder of the program's own file (symbolic links resolved) and nowhere
// else: not the current folder, PATH or the loader's search path, so nothing
// from outside the installation can change which code runs.
int run_window_module() {
    char self[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof self)) {
        std::fprintf(stderr, "sorvane: cannot find the program's own folder through /proc/self/exe: %s\n",
                     n < 0 ? std::strerror(errno) : "path too long");
        return 101;
    }
    std::string path(self, static_cast<std::size_t>(n));
    path.replace(path.rfind('/') + 1, std::string::npos, kWindowModuleFile);

    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    void* entry = module ? dlsym(module, kWindowEntry) : nullptr;
    if (!entry) {
        const char* why = dlerror();
        std::fprintf(stderr,
                     "sorvane: the window cannot start: %s\n"
                     "sorvane: the rescue mode works without it: sorvane --rescue-run <file.pdf|folder> <out-dir>\n",
                     why ? why : path.c_str());
        return 101;
    }
    return reinterpret_cast<WindowEntry>(entry)();
}

}  // namespace
}  // namespace sorvane
#endif

int main(int argc, char** argv) {
    sorvane::open_standard_descriptors();
    // Beyond a file-size limit a write fails with EFBIG, which the export
    // handles as a failed write, instead of the signal killing the process
    // half way through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == sorvane::kRescueSwitch) return sorvane::run_rescue(args);

#if SORVANE_HAVE_APP
    // Asked to end while the window module loads, the program must still
    // remove what it made: the signals wait until the module catches them.
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    return sorvane::run_window_module();
#else
    std::fputs("sorvane: built without the desktop window; use --rescue-run <file.pdf|folder> <out-dir>\n", stderr);
    return 101;
#endif
}
