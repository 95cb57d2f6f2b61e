// What the toolkit and the web engine would otherwise keep under HOME (the
// web processes' sandbox notes, the accessibility bus proxy, the media
// library's registry, shader caches, the dialogs' settings, empty settings
// folders) goes into one private folder under the system's temporary folder,
// made for this process alone (0700) and removed when the window closes (or,
// after a crash, at the next start).
// Programs started from the window (the file manager, a browser) get the
// environment this process was started with.
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "native.h"

namespace sorvane::shell {
namespace {

namespace fs = std::filesystem;

struct Outer {
    std::string name;
    std::optional<std::string> value;
};

// Every variable changed here, with the value this process was started with.
std::vector<Outer>& outer_environment() {
    static std::vector<Outer> outer;
    return outer;
}

fs::path& private_root() {
    static fs::path root;
    return root;
}

// Only the first change of a variable keeps its value before: a later one
// (the toolkit started again) would keep the value set here.
void set(const char* name, const std::string& value) {
    auto& outer = outer_environment();
    if (std::none_of(outer.begin(), outer.end(), [&](const Outer& o) { return o.name == name; })) {
        const char* before = g_getenv(name);
        outer.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
    }
    g_setenv(name, value.c_str(), TRUE);
}

// The folders below the root; made again for each window of the process.
constexpr const char* kFolders[] = {"cache", "config", "data", "state", "runtime"};

bool make_folders() {
    const fs::path& root = private_root();
    if (root.empty()) return false;
    if (g_mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    // Ours, a real folder and nobody else's to read.
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(root.c_str(), 0700) != 0) return false;
    for (const char* f : kFolders) {
        const fs::path p = root / f;
        if (g_mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// What a desktop session keeps in its runtime folder and this process still
// needs to reach there: the display's socket and the session bus.
void reach_outer_runtime(const char* outer_runtime) {
    if (!outer_runtime || !*outer_runtime) return;
    const fs::path outer(outer_runtime);
    const fs::path inner = private_root() / "runtime";
    if (const char* wayland = g_getenv("WAYLAND_DISPLAY"); wayland && *wayland && !g_path_is_absolute(wayland)) {
        std::error_code ec;
        fs::create_symlink(outer / wayland, inner / wayland, ec);
    }
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") && fs::exists(outer / "bus"))
        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (outer / "bus").string());
}

// "sorvane-window-{pid}-XXXXXX": whose folder it is, so that one left by a
// process that was killed before it could remove it goes at the next start.
std::string folder_prefix(long pid) { return "sorvane-window-" + std::to_string(pid) + "-"; }

void remove_folders_of_ended_processes() {
    GDir* tmp = g_dir_open(g_get_tmp_dir(), 0, nullptr);
    if (!tmp) return;
    while (const char* name = g_dir_read_name(tmp)) {
        long pid = 0;
        char rest[32] = {0};
        if (std::sscanf(name, "sorvane-window-%ld-%31s", &pid, rest) != 2 || pid <= 0 ||
            std::string(name) != folder_prefix(pid) + rest || std::strlen(rest) != 6)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask
        const fs::path folder = fs::path(g_get_tmp_dir()) / name;
        struct stat st{};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    g_dir_close(tmp);
}

}  // namespace

void use_private_folders() {
    // The file dialogs keep their settings (last folder, sorting, size) in
    // GSettings, which the desktop would write under HOME; here they last as
    // long as the program.
    set("GSETTINGS_BACKEND", "memory");
    if (!private_root().empty()) return;
    remove_folders_of_ended_processes();
    gchar* made = g_dir_make_tmp((folder_prefix(getpid()) + "XXXXXX").c_str(), nullptr);  // 0700
    if (!made) return;
    private_root() = made;
    g_free(made);
    // Also when the process ends without closing its window first.
    std::atexit(remove_private_folders);
    if (!make_folders()) {
        std::error_code ec;
        fs::remove_all(private_root(), ec);
        private_root().clear();
        return;
    }
    const fs::path& root = private_root();
    // The file dialogs still list the user's own bookmarked folders.
    {
        const char* outer_config = g_getenv("XDG_CONFIG_HOME");
        const fs::path bookmarks = (outer_config && g_path_is_absolute(outer_config) ? fs::path(outer_config)
                                                                                      : fs::path(g_get_home_dir()) / ".config") /
                                   "gtk-3.0" / "bookmarks";
        std::error_code ec;
        if (fs::exists(bookmarks, ec) && g_mkdir((root / "config" / "gtk-3.0").c_str(), 0700) == 0)
            fs::create_symlink(bookmarks, root / "config" / "gtk-3.0" / "bookmarks", ec);
    }
    const char* outer_runtime = g_getenv("XDG_RUNTIME_DIR");
    const std::string outer_runtime_copy = outer_runtime ? outer_runtime : "";
    set("XDG_CACHE_HOME", (root / "cache").string());
    set("XDG_CONFIG_HOME", (root / "config").string());
    set("XDG_DATA_HOME", (root / "data").string());
    set("XDG_STATE_HOME", (root / "state").string());
    set("XDG_RUNTIME_DIR", (root / "runtime").string());
    set("GST_REGISTRY", (root / "cache" / "gstreamer-registry.bin").string());
    set("MESA_SHADER_CACHE_DISABLE", "true");
    set("MESA_GLSL_CACHE_DISABLE", "true");
    reach_outer_runtime(outer_runtime_copy.empty() ? nullptr : outer_runtime_copy.c_str());
}

bool private_folders_ready() { return make_folders(); }

void remove_private_folders() {
    if (private_root().empty()) return;
    std::error_code ec;
    fs::remove_all(private_root(), ec);
}

std::string private_folder() { return private_root().string(); }

void restore_outer_environment(GAppLaunchContext* context) {
    for (const auto& o : outer_environment()) {
        if (o.value)
            g_app_launch_context_setenv(context, o.name.c_str(), o.value->c_str());
        else
            g_app_launch_context_unsetenv(context, o.name.c_str());
    }
}

}  // namespace sorvane::shell
