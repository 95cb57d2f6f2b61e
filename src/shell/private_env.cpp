// What the toolkit and the web engine would otherwise keep under HOME (the
// web processes' sandbox notes, the accessibility bus proxy, the media
// library's registry, shader caches, the dialogs' settings, empty settings
// folders) goes into one private folder under the system's temporary folder,
// made for this process alone (0700) and removed when the window closes (or,
// after a crash, at the next start).
//
// The window holds a lock on its folder for as long as it lives; a later
// start removes only the folders whose lock it can take, so a live window's
// folder is never touched, whichever PID namespace either runs in (a process
// id means nothing across them, while the temporary folder is shared).
//
// The web engine makes sockets inside the folder (its D-Bus proxies' under
// runtime/), and a socket's path holds at most 107 bytes: under a long TMPDIR
// the folder goes to a short place of the system's instead.
// Programs started from the window (the file manager, a browser) get the
// environment this process was started with.
#include <gio/gio.h>
#include <glib.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <dirent.h>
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
#include "quorvex/held.h"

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

// The descriptor of the private folder that holds its lock; -1 when none.
int& root_lock() {
    static int fd = -1;
    return fd;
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

// Takes the lock of the private folder, made again when it is gone (a second
// window of the process after the first removed it): true when the lock is
// held on the folder that has its name, a real folder of this user's.
bool hold_root() {
    const fs::path& root = private_root();
    // Whether `fd` is the folder that has the root's name, one of this user's.
    auto named = [&](int fd) {
        struct stat held{}, now{};
        return fstat(fd, &held) == 0 && lstat(root.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
               held.st_ino == now.st_ino && held.st_uid == getuid();
    };
    int& fd = root_lock();
    if (fd >= 0 && named(fd)) return true;
    if (fd >= 0) close(std::exchange(fd, -1));
    if (g_mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int opened = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return false;
    // A start removing leftovers may hold the lock for a moment: it then
    // removes the folder, which the check of the name below sees.
    if (quorvex::held::lock(opened, true) != 0 || !named(opened)) {
        close(opened);
        return false;
    }
    fd = opened;
    return true;
}

bool make_folders() {
    const fs::path& root = private_root();
    if (root.empty() || !hold_root()) return false;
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

// "sorvane-window-{pid}-XXXXXX": the pid only says which process made it
// (in its own PID namespace); whether that process still runs is told by the
// folder's lock.
std::string folder_prefix(long pid) { return "sorvane-window-" + std::to_string(pid) + "-"; }
constexpr std::size_t kRandomPart = 6;

bool is_folder_name(const char* name) {
    long pid = 0;
    char rest[32] = {0};
    return std::sscanf(name, "sorvane-window-%ld-%31s", &pid, rest) == 2 && pid > 0 &&
           std::string(name) == folder_prefix(pid) + rest && std::strlen(rest) == kRandomPart;
}

// The value a variable had when this process started, before it was changed
// here.
std::optional<std::string> started_with(const char* name) {
    for (const auto& o : outer_environment())
        if (o.name == name) return o.value;
    const char* value = g_getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Where a private folder may go, first choice first: the temporary folder,
// then short places of the system's for when that is too deep for sockets.
std::vector<fs::path> folder_bases() {
    std::vector<fs::path> bases{g_get_tmp_dir()};
    if (auto runtime = started_with("XDG_RUNTIME_DIR"); runtime && g_path_is_absolute(runtime->c_str()))
        bases.emplace_back(*runtime);
    for (const char* system : {"/tmp", "/var/tmp", "/dev/shm"}) bases.emplace_back(system);
    std::vector<fs::path> unique;
    for (auto& b : bases)
        if (std::find(unique.begin(), unique.end(), b) == unique.end()) unique.push_back(std::move(b));
    return unique;
}

// A unix socket's path holds at most this many bytes.
constexpr std::size_t kSocketPathMax = 107;
// The deepest socket the web engine makes below the private folder (its
// D-Bus proxies' "/runtime/webkitgtk/a11y-proxy-XXXXXX"), with room to spare.
constexpr std::size_t kSocketDepth = 48;

bool sockets_fit_under(const fs::path& base) {
    return base.native().size() + 1 + folder_prefix(getpid()).size() + kRandomPart + kSocketDepth <= kSocketPathMax;
}

// Removes the private folders that no live window holds, in every place one
// may be.
void remove_leftover_folders() {
    for (const fs::path& base : folder_bases()) {
        DIR* dir = opendir(base.c_str());
        if (!dir) continue;
        while (const dirent* e = readdir(dir)) {
            if (!is_folder_name(e->d_name)) continue;
            const int held = quorvex::held::take_unheld(dirfd(dir), e->d_name, {quorvex::held::Kind::Folder});
            if (held < 0) continue;
            std::error_code ec;
            fs::remove_all(base / e->d_name, ec);
            close(held);
        }
        closedir(dir);
    }
}

// Makes and holds this process's private folder, in the first place where
// the web engine's sockets fit (the temporary folder unless it is too deep;
// where none fits, the temporary folder all the same).
bool make_private_root() {
    std::vector<fs::path> bases;
    for (const fs::path& base : folder_bases())
        if (sockets_fit_under(base)) bases.push_back(base);
    if (bases.empty()) bases.emplace_back(g_get_tmp_dir());
    for (const fs::path& base : bases) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string name = (base / (folder_prefix(getpid()) + "XXXXXX")).string();
            if (!g_mkdtemp_full(name.data(), 0700)) break;
            private_root() = name;
            if (hold_root()) return true;
            private_root().clear();
        }
    }
    return false;
}

}  // namespace

void use_private_folders() {
    // The file dialogs keep their settings (last folder, sorting, size) in
    // GSettings, which the desktop would write under HOME; here they last as
    // long as the program.
    set("GSETTINGS_BACKEND", "memory");
    if (!private_root().empty()) return;
    remove_leftover_folders();
    if (!make_private_root()) return;
    // Also when the process ends without closing its window first.
    std::atexit(remove_private_folders);
    if (!make_folders()) {
        remove_private_folders();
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
    // Removed while its lock is held, then let go.
    std::error_code ec;
    fs::remove_all(private_root(), ec);
    if (root_lock() >= 0) close(std::exchange(root_lock(), -1));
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
