// The desktop window's module: the file `sorvane` looks for in its own
// folder, and the one function it calls there.
#pragma once

namespace sorvane {

inline constexpr const char* kWindowModuleFile = "sorvane-window.so";

// The entry point's name carries the version of the call between program and
// module, so that a program never calls a module built for another contract.
inline constexpr const char* kWindowEntry = "sorvane_window_main_v1";
using WindowEntry = int (*)();

}  // namespace sorvane

// Runs the desktop application until the user quits; returns the exit code
// (start-up failures end the process with 101 themselves).
extern "C" int sorvane_window_main_v1();
