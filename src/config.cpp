// The application context, built once at start-up from constants.
#include "config.h"

#include <string_view>

namespace sorvane {
namespace {

constexpr const char* kMaker = "the Sorvane developers";

std::string_view mime_of(std::string_view path) {
    auto ends = [&](std::string_view ext) {
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".json")) return "application/json";
    return "application/octet-stream";
}

std::string_view view(const EmbeddedFile& f) { return {reinterpret_cast<const char*>(f.data), f.size}; }

}  // namespace

shell::Context build_generated_context(EmbeddedFiles web, EmbeddedFiles icons) {
    shell::Context c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = "org.sorvane.sorvane";
    c.description = std::string("Sorvane — PDF bank statement to CSV, read and checked on your own computer, by ") +
                    kMaker + ".";

    c.window.label = "main";
    c.window.title = kProductName;
    c.window.page = "index.html";
    c.window.width = 1100;
    c.window.height = 720;
    c.window.min_width = 820;
    c.window.min_height = 540;
    c.window.centred = true;

    for (std::size_t i = 0; i < web.count; ++i) {
        const EmbeddedFile& f = web.files[i];
        const std::string_view path = f.path;
        c.web_files.emplace(std::string(path), shell::WebFile{view(f), mime_of(path)});
        // The bindings are scripts of every page; the page's inline module
        // script runs only by its hash.
        if (path.substr(0, 8) == "/vendor/" && mime_of(path) == "text/javascript")
            c.script_hashes.push_back(shell::sha256_source(view(f)));
        if (path == "/" + c.window.page)
            for (auto script : shell::inline_scripts(view(f))) c.script_hashes.push_back(shell::sha256_source(script));
    }

    // Smallest first: the 32 x 32 icon is the window's own, the larger ones
    // serve docks and switchers.
    for (const char* name : {"/32x32.png", "/128x128.png", "/128x128@2x.png"})
        for (std::size_t i = 0; i < icons.count; ++i)
            if (std::string_view(icons.files[i].path) == name) c.window_icons.push_back(view(icons.files[i]));
    return c;
}

}  // namespace sorvane
