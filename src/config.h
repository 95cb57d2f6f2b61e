// The application's fixed configuration: identity, its one window, the files
// of its page compiled into the program, the hashes of the page's scripts for
// its security policy, and its icons. Nothing here changes at run time.
#pragma once

#include <cstddef>

#include "shell/shell.h"

namespace sorvane {

struct EmbeddedFile {
    const char* path;  // from the folder's root, e.g. "/vendor/core.js"
    const unsigned char* data;
    std::size_t size;
};

// References to constant tables; nothing is copied or decoded to hand them on.
struct EmbeddedFiles {
    const EmbeddedFile* files = nullptr;
    std::size_t count = 0;
};

// Generated at build time from web/ and icons/.
EmbeddedFiles embedded_web_files();
EmbeddedFiles embedded_icons();

inline constexpr const char* kProductName = "Sorvane";
inline constexpr const char* kVersion = "0.1.3";

// The application context from the embedded files.
shell::Context build_generated_context(EmbeddedFiles web, EmbeddedFiles icons);

}  // namespace sorvane
