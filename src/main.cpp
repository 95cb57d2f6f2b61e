// Start-up: "--rescue-run" anywhere among the arguments selects the rescue
// command-line mode, which never builds a window; otherwise the desktop
// application starts.
#include <cstdio>
#include <string>
#include <vector>

#include "rescue.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == sorvane::kRescueSwitch) return sorvane::run_rescue(args);

    std::fputs("sorvane: the window is not built yet; use --rescue-run <file.pdf|folder> <out-dir>\n", stderr);
    return 101;
}
