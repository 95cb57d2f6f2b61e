// The window, its web view and the three things the page talks to: the
// embedded-file scheme, the local-file scheme and the command bridge.
//
// The bridge is a script message handler, which WebKit offers to every frame
// of the page (the statement viewer's frame included). So each load of the
// page in the top frame gets a fresh random key, handed by a user script to
// the top frame only and only for the page's own origin; a message without
// that key is refused before anything in it is looked at. A frame below the
// top that loads the page's URL changes nothing.
//
// The statement is shown by a second web view laid over the page's empty
// place for it: the viewer. It has a web context, and so a web process, of
// its own, with a memory limit, no bridge and no scheme but the local-file
// one, which serves it exactly the statement whose rows the page shows. A
// statement that keeps the viewer busy, or makes it fail, never delays the
// page; when the viewer's process ends, the page is told and says so. When
// the page's own process ends, the page is loaded again with what it showed.
//
// Neither web view keeps anything or reaches anything: website data lives in
// memory only, every connection goes to a loopback port that this program
// holds closed, every download is cancelled before it writes a byte, link
// prefetching is off, no script dialog, print dialog or file chooser is ever
// shown, and the web processes run in WebKit's sandbox where the system
// allows one.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <signal.h>

#include "json.h"
#include "native.h"

namespace sorvane::shell {
namespace {

constexpr const char* kChannel = "sorvane";
// Far beyond what the page sends (three levels), far below a deep recursion.
constexpr int kMaxNesting = 32;
// The viewer's process stays under this: enough for any statement's pages,
// and with the page's, the network's and this process's own well inside
// 2 GiB for the whole program.
constexpr guint kViewerMemoryLimitMiB = 512;
// It weighs itself this often, and is ended once past this share of the
// limit: a statement that fills its memory fast (one huge image) runs on for
// tens of megabytes between the look that finds it too heavy and its end,
// which stays inside the limit.
constexpr double kViewerMemoryPollSeconds = 0.05;
constexpr double kViewerEndedAt = 0.85;
// The page's process is ended past this. The page draws only the rows in
// view, so even a statement of tens of thousands of rows keeps it well
// below; a page that goes past it is ended before it takes the program's
// memory with it.
constexpr guint kPageMemoryLimitMiB = 768;
constexpr double kPageMemoryPollSeconds = 0.5;
// A page process that ends this many times within this many seconds is not
// started again: the window says so instead of looping.
constexpr std::size_t kPageEndsGivenUpAfter = 3;
constexpr gint64 kPageEndsWithinSeconds = 120;

std::string random_hex(std::size_t bytes) {
    std::random_device rd;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned v = rd() & 0xFF;
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string scheme_of(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string s(uri.substr(0, colon));
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

bool is_external_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool is_app_uri(std::string_view uri) {
    const std::string prefix = std::string(kAppOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix;
}

// Options of the page's dialog calls, read leniently: a missing or odd field
// takes its default.
std::vector<FileFilter> read_filters(const nlohmann::json& options) {
    std::vector<FileFilter> filters;
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return filters;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        FileFilter filter;
        if (auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = n->get<std::string>();
        if (auto e = f.find("extensions"); e != f.end() && e->is_array())
            for (const auto& x : *e)
                if (x.is_string()) filter.extensions.push_back(x.get<std::string>());
        filters.push_back(std::move(filter));
    }
    return filters;
}

template <class T>
T option(const nlohmann::json& options, const char* key, T fallback) {
    auto it = options.find(key);
    if (it == options.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->get<bool>() : fallback;
    } else {
        return it->is_string() ? it->get<std::string>() : fallback;
    }
}

// While it lives, with accessibility off (NO_AT_BRIDGE=1), the session bus
// cannot be reached through the environment.
class AccessibilityOff {
public:
    AccessibilityOff() {
        const char* bridge = g_getenv("NO_AT_BRIDGE");
        if (!bridge || std::string_view(bridge) != "1" || g_getenv("AT_SPI_BUS_ADDRESS")) return;
        const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        saved_ = session ? std::optional<std::string>(session) : std::nullopt;
        active_ = true;
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    }
    ~AccessibilityOff() {
        if (!active_) return;
        if (saved_)
            g_setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), TRUE);
        else
            g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    AccessibilityOff(const AccessibilityOff&) = delete;
    AccessibilityOff& operator=(const AccessibilityOff&) = delete;

private:
    bool active_ = false;
    std::optional<std::string> saved_;
};

}  // namespace

struct App::Impl final : CommandHost {
    Context context;
    CommandHandler handler;
    std::shared_ptr<Desktop> desktop;
    LocalFileScope scope;

    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
    std::string key;  // the current page load's bridge key

    // The viewer: its context, its view, and the one statement it may show
    // (empty when it shows none).
    WebKitWebContext* viewer_context = nullptr;
    WebKitWebView* viewer = nullptr;
    std::filesystem::path viewer_file;
    std::string viewer_uri;
    // Where the viewer is drawn: the part of the page's place for it that is
    // in view, in the page's pixels (empty: not drawn).
    GdkRectangle viewer_place{0, 0, 0, 0};
    // The statement's password, handed to the viewer's own reader so that it
    // opens without asking again; in memory only, while that statement is
    // shown.
    WebKitUserScript* viewer_password = nullptr;

    // The page's own process ending: what the page asked to have back (its
    // statement and rows, as JSON, in memory only), the times it ended, and
    // why the load under way recovers from an end ("" when it does not).
    std::string kept_page;
    std::vector<gint64> page_ends;
    std::string recovering;
    GtkWidget* given_up = nullptr;

    ~Impl() override {
        if (window) gtk_widget_destroy(window);
        if (content) g_object_unref(content);
        if (web_context) g_object_unref(web_context);
        if (viewer_context) g_object_unref(viewer_context);
        if (viewer_password) webkit_user_script_unref(viewer_password);
        if (closed_port) g_object_unref(closed_port);
        if (loop) g_main_loop_unref(loop);
        remove_private_folders();
    }

    // ---- CommandHost -------------------------------------------------------

    std::optional<std::string> allow_local_file(std::string_view path) override { return scope.allow(path); }

    struct JobData {
        Job job;
        JobDone done;
        std::optional<Reply> reply;
    };

    // One GTask per job: the body runs on GLib's pool for blocking work and
    // the answer comes back on the loop that spawned it.
    void spawn_blocking(Job job, JobDone done) override {
        auto* data = new JobData{std::move(job), std::move(done), std::nullopt};
        GTask* task = g_task_new(nullptr, nullptr, &Impl::job_finished, data);
        g_task_set_task_data(task, data, nullptr);
        g_task_run_in_thread(task, &Impl::run_job);
        g_object_unref(task);
    }

    static void run_job(GTask* task, gpointer, gpointer task_data, GCancellable*) {
        auto* data = static_cast<JobData*>(task_data);
        try {
            data->reply = data->job();
            // A record made ASCII here, away from the window's loop, passes
            // through `answer` as it is (see json::ascii).
            if (data->reply && data->reply->ok) data->reply->payload = json::ascii(std::move(data->reply->payload));
            g_task_return_boolean(task, TRUE);
        } catch (const std::exception& e) {
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
        } catch (...) {
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "the job stopped abnormally");
        }
    }

    static void job_finished(GObject*, GAsyncResult* result, gpointer user_data) {
        auto* data = static_cast<JobData*>(user_data);
        GError* error = nullptr;
        if (g_task_propagate_boolean(G_TASK(result), &error) && data->reply) {
            data->done(std::move(data->reply), {});
        } else {
            std::string why = error ? error->message : "the job was cancelled";
            data->done(std::nullopt, why);
        }
        g_clear_error(&error);
        delete data;
    }

    // ---- the page's schemes ------------------------------------------------

    static void finish_refused(WebKitURISchemeRequest* request, const char* why) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    static void finish_with(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, const char* mime,
                            const std::vector<std::pair<const char*, std::string>>& headers) {
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, mime);
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    void serve_app(WebKitURISchemeRequest* request) {
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        if (!is_app_uri(uri)) return finish_refused(request, "not part of the page");
        const char* raw = webkit_uri_scheme_request_get_path(request);
        std::string path = raw && *raw ? raw : "/";
        if (path == "/") path = "/" + context.window.page;
        auto file = context.web_files.find(path);
        if (file == context.web_files.end()) return finish_refused(request, "no such file in the page");

        const std::string nonce = random_hex(16);
        std::string body;
        if (path == "/" + context.window.page) {
            body = with_style_nonce(file->second.contents, nonce);
        } else {
            body.assign(file->second.contents);
        }
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        finish_with(request, stream, static_cast<gint64>(body.size()), std::string(file->second.mime).c_str(),
                    {{"Content-Security-Policy", content_security_policy(context, nonce)},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", "no-store"}});
        g_object_unref(stream);
    }

    // To the viewer only the statement it was given, which the core allowed,
    // matched after decoding and normalising; anything else ends with an
    // error and not one byte of the file.
    void serve_file(WebKitURISchemeRequest* request) {
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        const std::string expected = std::string(kFileScheme) + "://localhost/";
        if (uri.compare(0, expected.size(), expected) != 0) return finish_refused(request, "not a local file");
        const char* raw = webkit_uri_scheme_request_get_path(request);
        auto path = scope.resolve(raw ? raw : "");
        if (!path || viewer_file.empty() || *path != viewer_file)
            return finish_refused(request, "this file is not the statement shown");
        GFile* file = g_file_new_for_path(path->c_str());
        GError* error = nullptr;
        GFileInputStream* stream = g_file_read(file, nullptr, &error);
        gint64 size = -1;
        if (stream) {
            if (GFileInfo* info = g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)) {
                size = g_file_info_get_size(info);
                g_object_unref(info);
            }
        }
        g_object_unref(file);
        if (!stream) {
            finish_refused(request, error ? error->message : "cannot read the file");
            g_clear_error(&error);
            return;
        }
        // Statements are shown by the web view's PDF viewer whatever their
        // name; nothing served here is ever taken for a page or a script.
        finish_with(request, G_INPUT_STREAM(stream), size, "application/pdf",
                    {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});
        g_object_unref(stream);
    }

    void rotate_key() {
        key = random_hex(32);
        webkit_user_content_manager_remove_all_scripts(content);
        const std::string source = "Object.defineProperty(globalThis, \"__sorvaneBridge\", {value: Object.freeze({key: \"" +
                                   key + "\"}), writable: false, configurable: false, enumerable: false});";
        const std::string origin_pattern = std::string(kAppOrigin) + "/*";
        const gchar* allow[] = {origin_pattern.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    // ---- the bridge --------------------------------------------------------

    static void answer(WebKitScriptMessageReply* reply, JSCContext* js, const Reply& r) {
        // A long statement's record runs to megabytes: copied once.
        std::string envelope;
        if (r.ok) {
            constexpr std::string_view head = "{\"ok\":true,\"value\":";
            envelope.reserve(head.size() + r.payload.size() + 1);
            envelope.append(head).append(r.payload).append("}");
        } else {
            envelope = "{\"ok\":false,\"error\":" + json::quote(r.payload) + "}";
        }
        envelope = json::ascii(std::move(envelope));
        JSCValue* value = jsc_value_new_string(js, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    // Keeps the reply and its script context until the single answer.
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
        bool answered = false;
        Pending(WebKitScriptMessageReply* r, JSCContext* c)
            : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
        ~Pending() {
            if (!answered) {
                answered = true;
                Impl::answer(reply, js, Reply::failure("the command gave no answer"));
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        }
        void send(const Reply& r) {
            if (answered) return;
            answered = true;
            Impl::answer(reply, js, r);
        }
    };

    gboolean on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
        auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
        if (!jsc_value_is_string(value)) {
            pending->send(Reply::failure("refused: not a message of this page"));
            return TRUE;
        }
        gchar* text = jsc_value_to_string(value);
        nlohmann::json message;
        if (json::nesting_within(text, kMaxNesting)) message = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
        if (!message.is_object() || !message.contains("key") || !message["key"].is_string() ||
            key.empty() || !constant_time_equal(message["key"].get<std::string>(), key) ||
            !message.contains("cmd") || !message["cmd"].is_string()) {
            pending->send(Reply::failure("refused: not a message of this page"));
            return TRUE;
        }
        std::string cmd = message["cmd"].get<std::string>();
        nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
        auto send = [pending](Reply r) { pending->send(r); };
        if (cmd.rfind("shell:", 0) == 0) {
            shell_command(cmd, args, send);
        } else if (!handler || !handler(Invocation{cmd, std::move(args), this, send})) {
            pending->send(Reply::failure("unknown command " + cmd));
        }
        return TRUE;
    }

    void shell_command(const std::string& cmd, const nlohmann::json& args, std::function<void(Reply)> send) {
        const nlohmann::json no_options = nlohmann::json::object();
        auto opts_it = args.is_object() ? args.find("options") : args.end();
        const nlohmann::json& options =
            (args.is_object() && opts_it != args.end() && opts_it->is_object()) ? *opts_it : no_options;
        if (cmd == "shell:dialog.open") {
            OpenOptions o;
            o.multiple = option(options, "multiple", false);
            o.directory = option(options, "directory", false);
            o.title = option(options, "title", std::string());
            o.filters = read_filters(options);
            const bool multiple = o.multiple;
            desktop->open(o, [send, multiple](std::optional<std::vector<std::string>> paths) {
                if (!paths || paths->empty()) return send(Reply::value("null"));
                if (!multiple) return send(Reply::value(json::quote(paths->front())));
                json::Writer w;
                w.begin_array();
                for (const auto& p : *paths) w.string(p);
                w.end_array();
                send(Reply::value(w.take()));
            });
        } else if (cmd == "shell:dialog.save") {
            SaveOptions o;
            o.default_path = option(options, "defaultPath", std::string());
            o.filters = read_filters(options);
            desktop->save(o, [send](std::optional<std::string> path) {
                send(Reply::value(path ? json::quote(*path) : "null"));
            });
        } else if (cmd == "shell:opener.reveal") {
            auto p = args.is_object() ? args.find("path") : args.end();
            if (!args.is_object() || p == args.end() || !p->is_string())
                return send(Reply::failure("invalid arguments for command reveal: path must be a text"));
            desktop->reveal(p->get<std::string>(), [send](std::optional<std::string> error) {
                send(error ? Reply::failure(*error) : Reply::value("null"));
            });
        } else if (cmd == "shell:viewer.show") {
            auto p = args.is_object() ? args.find("path") : args.end();
            if (!args.is_object() || p == args.end() || !(p->is_string() || p->is_null()))
                return send(Reply::failure("invalid arguments for command viewer.show: path must be a text or null"));
            if (p->is_null()) {
                show_in_viewer(std::nullopt, {});
                return send(Reply::value("null"));
            }
            auto pw = args.find("password");
            const std::string password = pw != args.end() && pw->is_string() ? pw->get<std::string>() : "";
            auto error = show_in_viewer(p->get<std::string>(), password);
            send(error ? Reply::failure(*error) : Reply::value("null"));
        } else if (cmd == "shell:page.keep") {
            // What the page shows, given back to it if its process ends.
            auto state = args.is_object() ? args.find("state") : args.end();
            kept_page = state != args.end() && state->is_object() ? state->dump() : std::string();
            send(Reply::value("null"));
        } else if (cmd == "shell:page.restore") {
            // Asked by every new page: only a page started again after its
            // process ended is told why, with what it showed.
            if (recovering.empty()) {
                kept_page.clear();
                return send(Reply::value("null"));
            }
            std::string answer = "{\"reason\":" + json::quote(recovering) +
                                 ",\"state\":" + (kept_page.empty() ? std::string("null") : kept_page) + "}";
            recovering.clear();
            send(Reply::value(answer));
        } else if (cmd == "shell:viewer.place") {
            int box[4] = {0, 0, 0, 0};
            const char* keys[4] = {"x", "y", "width", "height"};
            for (int i = 0; i < 4; ++i) {
                auto v = args.is_object() ? args.find(keys[i]) : args.end();
                if (!args.is_object() || v == args.end() || !v->is_number())
                    return send(Reply::failure("invalid arguments for command viewer.place: x, y, width and height must be numbers"));
                const double d = v->get<double>();
                box[i] = std::isfinite(d) ? static_cast<int>(std::clamp(d, 0.0, 100000.0)) : 0;
            }
            place_viewer(box[0], box[1], box[2], box[3]);
            send(Reply::value("null"));
        } else {
            send(Reply::failure("unknown command " + cmd));
        }
    }

    // ---- the viewer ------------------------------------------------------------

    // Shows `path` (a statement the core allowed) in the viewer, or nothing.
    // A protected statement's `password` (the one the page read it with)
    // reaches only the viewer's own reader, which then asks for none.
    std::optional<std::string> show_in_viewer(std::optional<std::string> path, const std::string& password) {
        if (!viewer) return std::string("the window is closed");
        hand_password(std::string());
        if (!path) {
            viewer_file.clear();
            viewer_uri.clear();
            gtk_widget_hide(GTK_WIDGET(viewer));
            webkit_web_view_load_uri(viewer, "about:blank");
            return std::nullopt;
        }
        auto file = sorvane::detail::normal_absolute(*path);
        if (!file || !scope.allows(*file)) return std::string("this statement has not been read here");
        gchar* escaped = g_uri_escape_string(file->c_str(), nullptr, FALSE);
        viewer_file = *file;
        viewer_uri = std::string(kFileScheme) + "://localhost/" + escaped;
        g_free(escaped);
        hand_password(password);
        webkit_web_view_load_uri(viewer, viewer_uri.c_str());
        gtk_widget_show(GTK_WIDGET(viewer));
        return std::nullopt;
    }

    // The viewer's reader asks for a password in a dialog of its own; a
    // script of the shell's, in a world of its own in the reader's frame,
    // answers that dialog once with the page's password, before it is ever
    // drawn. The password lives in that script only (in memory), never in an
    // address, and goes with the next statement.
    void hand_password(const std::string& password) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(viewer);
        if (viewer_password) {
            webkit_user_content_manager_remove_script(manager, viewer_password);
            webkit_user_script_unref(viewer_password);
            viewer_password = nullptr;
        }
        if (password.empty()) return;
        const std::string source = "(() => {\n"
                                   "  if (location.protocol !== \"webkit-pdfjs-viewer:\") return;\n"
                                   "  let password = " + json::quote(password) + ";\n" + R"(
  const answer = () => {
    const dialog = document.getElementById("passwordDialog");
    const input = document.getElementById("password");
    const ok = document.getElementById("passwordSubmit");
    if (!dialog || !dialog.open || !input || !ok || password === null) return;
    input.value = password;
    password = null;  // once: a refused password brings the reader's own prompt
    ok.click();
  };
  new MutationObserver(answer).observe(document, { subtree: true, attributes: true, attributeFilter: ["open"] });
})();)";
        viewer_password = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "sorvane-password",
                                                           nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, viewer_password);
    }

    // The viewer covers the part of the page's place for it that is in view:
    // `x`, `y`, `width`, `height` in the page's pixels, which are the
    // window's at the page's zoom of 1. It is drawn only there, clipped to
    // the page's own view as well (see `viewer_allocation`).
    void place_viewer(int x, int y, int width, int height) {
        if (!viewer) return;
        viewer_place = {x, y, width, height};
        GtkWidget* w = GTK_WIDGET(viewer);
        gtk_widget_set_child_visible(w, width > 0 && height > 0);
        gtk_widget_queue_resize(w);
    }

    // The viewer's allocation in the overlay: its place, cut to the page's
    // view, so no size of the window or of the page draws it anywhere else.
    void viewer_allocation(GtkAllocation* allocation) {
        GtkAllocation page;
        gtk_widget_get_allocation(overlay, &page);
        GdkRectangle bounds{0, 0, page.width, page.height}, inside;
        if (!gdk_rectangle_intersect(&viewer_place, &bounds, &inside)) inside = {0, 0, 0, 0};
        *allocation = inside;
    }

    // Tells the page, which then says so in the viewer's place.
    void viewer_stopped(WebKitWebProcessTerminationReason reason) {
        viewer_file.clear();
        viewer_uri.clear();
        if (viewer) {
            hand_password(std::string());
            gtk_widget_hide(GTK_WIDGET(viewer));
        }
        tell_page("sorvane-viewer-stopped", json::quote(ending(reason)));
    }

    static const char* ending(WebKitWebProcessTerminationReason reason) {
        return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
               : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                  : "ended";
    }

    // An event of the page's window with `detail` (JSON).
    void tell_page(const char* event, const std::string& detail) {
        if (!view) return;
        const std::string script = std::string("window.dispatchEvent(new CustomEvent(\"") + event +
                                   "\", {detail: " + detail + "}));";
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // ---- the page's own process ------------------------------------------------

    // The page's process ended (a crash, its memory bound, a kill): the page
    // is loaded again and shown what it showed, and says what happened. An
    // end soon after another brings the page back without the statement (it
    // may be what ends it); a third is not looped: the window says so once.
    void page_stopped(WebKitWebProcessTerminationReason reason) {
        if (!view || given_up) return;
        show_in_viewer(std::nullopt, {});
        const gint64 now = g_get_monotonic_time();
        std::erase_if(page_ends, [now](gint64 t) { return now - t > kPageEndsWithinSeconds * G_USEC_PER_SEC; });
        page_ends.push_back(now);
        if (page_ends.size() >= kPageEndsGivenUpAfter) {
            kept_page.clear();
            recovering.clear();
            give_up();
            return;
        }
        if (page_ends.size() > 1) kept_page.clear();
        recovering = ending(reason);
        const std::string start = std::string(kAppOrigin) + "/" + context.window.page;
        webkit_web_view_load_uri(view, start.c_str());
    }

    void give_up() {
        gtk_widget_hide(GTK_WIDGET(viewer));
        gtk_widget_hide(GTK_WIDGET(view));
        given_up = gtk_label_new(
            "The window's page stopped working again and again, so it was not started once more.\n"
            "Your statements and the CSV files saved so far are untouched. Close this window and open Sorvane again.");
        gtk_label_set_line_wrap(GTK_LABEL(given_up), TRUE);
        gtk_label_set_justify(GTK_LABEL(given_up), GTK_JUSTIFY_CENTER);
        gtk_label_set_selectable(GTK_LABEL(given_up), TRUE);
        gtk_widget_set_margin_start(given_up, 48);
        gtk_widget_set_margin_end(given_up, 48);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), given_up);
        gtk_widget_show(given_up);
    }

    // ---- where the page may go ---------------------------------------------

    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Whatever starts a load in the top frame (a dropped file, a link
            // without a target), the page stays the page.
            if (webkit_response_policy_decision_is_main_frame_main_resource(d)) {
                WebKitURIRequest* req = webkit_response_policy_decision_get_request(d);
                if (!is_app_uri(webkit_uri_request_get_uri(req))) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                // The top frame is about to commit a new document of the
                // page: a new bridge key, known only to it. The key's script
                // reaches the web process before the answer that lets the
                // document start, so the new document always finds it.
                rotate_key();
            }
            return FALSE;
        }
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string scheme = scheme_of(uri);
        const guint modifiers = webkit_navigation_action_get_modifiers(action);
        const guint button = webkit_navigation_action_get_mouse_button(action);
        const bool meta_or_alt = modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
        const bool ctrl_or_shift = modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
        const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // Only a person's own click or key press hands a URL to the desktop;
        // a script's click on a link looks the same otherwise (button 0).
        const bool gesture = webkit_navigation_action_is_user_gesture(action);

        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // The page opens no windows of its own: a link meant for one goes
            // to the desktop's handler when it is a web, mail or phone link.
            if (gesture && is_external_scheme(scheme) && (button == 0 || button == 1) && !meta_or_alt)
                desktop->open_url(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (gesture && link && ctrl_or_shift && button == 1 && !meta_or_alt && is_external_scheme(scheme)) {
            desktop->open_url(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // The page's own files, and nothing from elsewhere.
        if (scheme == kAppScheme || scheme == "about") return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The viewer shows the statement it was given, with what WebKit's PDF
    // viewer loads for it, and goes nowhere else: not to another file, not
    // to the page, not to the desktop's browser. A link in the statement
    // opens nothing, whatever the button or the keys held, and the page
    // shows its whole address, the same for every click.
    gboolean on_viewer_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            const std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(d));
            if (webkit_response_policy_decision_is_main_frame_main_resource(d) &&
                !(uri == "about:blank" || (!viewer_uri.empty() && uri == viewer_uri))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string scheme = scheme_of(uri);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            ((scheme == kFileScheme && !viewer_uri.empty() && uri == viewer_uri) || scheme == "blob" ||
             scheme == "about" || scheme == "webkit-pdfjs-viewer"))
            return FALSE;
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
            tell_page("sorvane-viewer-link", json::quote(uri));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // ---- the window ----------------------------------------------------------

    void set_icons() {
        GList* icons = nullptr;
        for (auto png : context.window_icons) {
            GInputStream* s = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
            if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(s, nullptr, nullptr)) icons = g_list_append(icons, pixbuf);
            g_object_unref(s);
        }
        if (icons) {
            gtk_window_set_icon_list(GTK_WINDOW(window), icons);
            g_list_free_full(icons, g_object_unref);
        }
    }

    // A loopback port bound and never listened on: a connection to it is
    // refused at once, and no other program can take the port while it is
    // held. Every connection the web view would open goes there.
    GSocket* closed_port = nullptr;

    std::string closed_proxy() {
        if (!closed_port) {
            closed_port = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
            GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
            GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
            g_object_unref(loopback);
            const bool bound = closed_port && g_socket_bind(closed_port, any_port, FALSE, nullptr);
            g_object_unref(any_port);
            if (!bound) {
                if (closed_port) g_object_unref(closed_port);
                closed_port = nullptr;
            }
        }
        guint16 port = 0;
        if (closed_port) {
            if (GSocketAddress* local = g_socket_get_local_address(closed_port, nullptr)) {
                port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
                g_object_unref(local);
            }
        }
        // Without a port of our own: the discard port, which nothing that
        // answers web requests listens on.
        return "http://127.0.0.1:" + std::to_string(port ? port : 9);
    }

    void close_network(WebKitWebsiteDataManager* data) {
        const std::string proxy = closed_proxy();
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
    }

    // WebKit's sandbox needs bubblewrap and user namespaces; some containers
    // and hardened kernels allow neither, and then the web process could not
    // start at all.
    static bool sandbox_can_run(std::string* why) {
        gchar* bwrap = g_find_program_in_path("bwrap");
        if (!bwrap) {
            *why = "bwrap is not installed";
            return false;
        }
        const gchar* argv[] = {bwrap, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "--", "/bin/true", nullptr};
        gint status = 0;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, nullptr, nullptr, &status, &error);
        g_free(bwrap);
        if (!ran) {
            *why = std::string("bwrap cannot be started (") + (error ? error->message : "unknown error") + ")";
            g_clear_error(&error);
            return false;
        }
        if (!g_spawn_check_wait_status(status, nullptr)) {
            *why = "bwrap cannot create its namespaces here";
            return false;
        }
        return true;
    }

    // A web context whose process frees what it can past half of
    // `limit_mib`, and harder past three quarters, and is ended past all of
    // it; its memory is looked at every `poll_seconds`.
    static WebKitWebContext* bounded_context(WebKitWebsiteDataManager* data, guint limit_mib, double poll_seconds,
                                             double ended_at) {
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(memory, limit_mib);
        webkit_memory_pressure_settings_set_strict_threshold(memory, 0.7);
        webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.5);
        webkit_memory_pressure_settings_set_kill_threshold(memory, ended_at);
        webkit_memory_pressure_settings_set_poll_interval(memory, poll_seconds);
        auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                       "memory-pressure-settings", memory, nullptr));
        webkit_memory_pressure_settings_free(memory);
        return context;
    }

    // A web context of its own, so a web process of its own: the page's
    // (with its two schemes) or the viewer's (only the local-file scheme),
    // each with a memory limit past which its process is ended.
    WebKitWebContext* make_context(bool for_viewer) {
        // Cache, storage, cookies, HSTS and the rest live in memory and end
        // with the window.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        close_network(data);
        WebKitWebContext* context =
            for_viewer ? bounded_context(data, kViewerMemoryLimitMiB, kViewerMemoryPollSeconds, kViewerEndedAt)
                       : bounded_context(data, kPageMemoryLimitMiB, kPageMemoryPollSeconds, 1.0);
        g_object_unref(data);
        std::string why_not;
        if (sandbox_can_run(&why_not)) {
            webkit_web_context_set_sandbox_enabled(context, TRUE);
        } else if (!for_viewer) {
            std::fprintf(stderr, "sorvane: the web view runs without its sandbox: %s\n", why_not.c_str());
        }
        // Whatever asks for a download (the viewer's own Save, a link with a
        // download attribute, anything the page or a statement tries) is
        // cancelled before it has a destination: nothing is written.
        g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                             g_signal_connect(download, "decide-destination",
                                              G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) {
                                                  webkit_download_cancel(d);
                                                  return TRUE;
                                              }),
                                              nullptr);
                             webkit_download_cancel(download);
                         }),
                         nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        for (auto scheme : {kAppScheme, kFileScheme}) {
            if (for_viewer && scheme == kAppScheme) continue;
            const std::string s(scheme);
            webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
        }
        if (!for_viewer) {
            webkit_web_context_register_uri_scheme(
                context, std::string(kAppScheme).c_str(),
                +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->serve_app(r); }, this, nullptr);
        }
        // The page's process never reads a statement: its local files are
        // served to the viewer only.
        webkit_web_context_register_uri_scheme(
            context, std::string(kFileScheme).c_str(),
            for_viewer ? +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->serve_file(r); }
                       : +[](WebKitURISchemeRequest* r, gpointer) { finish_refused(r, "shown by the viewer only"); },
            this, nullptr);
        return context;
    }

    // What both web views share: no developer tools, no windows opened by a
    // script, no link prefetching, no script or print dialog, no file
    // chooser, no context menu.
    void harden(WebKitWebView* v) {
        WebKitSettings* settings = webkit_web_view_get_settings(v);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // No name looked up or connection opened ahead of a link (the older
        // DNS-prefetch setting is one of these features now).
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            const std::string_view id = webkit_feature_get_identifier(feature);
            if (id == "LinkPreconnect" || id == "LinkPreconnectEarlyHints" || id == "LinkPrefetch" ||
                id == "LinkDNSPrefetch")
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
        webkit_feature_list_unref(features);
        // The page never uses alert, confirm, prompt or print; a statement's
        // own scripts (run by the PDF viewer) may not ask the user anything.
        // Every dialog is answered as cancelled without being shown.
        g_signal_connect(v, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
                             const auto type = webkit_script_dialog_get_dialog_type(dialog);
                             if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                                 webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
                             return TRUE;
                         }),
                         nullptr);
        g_signal_connect(v, "print",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }), nullptr);
        // The viewer's Open would show another file beside these rows.
        g_signal_connect(v, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* r, gpointer) {
                             webkit_file_chooser_request_cancel(r);
                             return TRUE;
                         }),
                         nullptr);
        // No context menu: it offers reloading, going back and inspecting.
        g_signal_connect(v, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                            WebKitHitTestResult*, gpointer) { return TRUE; }),
                         nullptr);
    }

    void open_window() {
        if (window) return;
        private_folders_ready();
        web_context = make_context(false);
        content = webkit_user_content_manager_new();
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) { return static_cast<Impl*>(self)->on_message(value, reply); }),
                         this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, nullptr));
        harden(view);
        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                             return static_cast<Impl*>(self)->on_decide_policy(d, t);
                         }),
                         this);

        viewer_context = make_context(true);
        viewer = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", viewer_context, nullptr));
        harden(viewer);
        g_signal_connect(viewer, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                             return static_cast<Impl*>(self)->on_viewer_policy(d, t);
                         }),
                         this);
        g_signal_connect(viewer, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                             static_cast<Impl*>(self)->viewer_stopped(reason);
                         }),
                         this);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                             static_cast<Impl*>(self)->page_stopped(reason);
                         }),
                         this);
        // A file dropped on the viewer would be opened by it, beside rows
        // read from another.
        gtk_drag_dest_unset(GTK_WIDGET(viewer));
        gtk_widget_set_no_show_all(GTK_WIDGET(viewer), TRUE);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), context.window.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
        GdkGeometry hints{};
        hints.min_width = context.window.min_width;
        hints.min_height = context.window.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_role(GTK_WINDOW(window), context.window.label.c_str());
        if (context.window.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        set_icons();
        overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(viewer));
        g_signal_connect(overlay, "get-child-position",
                         G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self) -> gboolean {
                             auto* impl = static_cast<Impl*>(self);
                             if (child != GTK_WIDGET(impl->viewer)) return FALSE;
                             impl->viewer_allocation(allocation);
                             return TRUE;
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(window), overlay);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             impl->window = nullptr;
                             impl->overlay = nullptr;
                             impl->view = nullptr;
                             impl->viewer = nullptr;
                             impl->viewer_file.clear();
                             impl->viewer_uri.clear();
                             impl->kept_page.clear();
                             impl->given_up = nullptr;
                             if (impl->loop) g_main_loop_quit(impl->loop);
                         }),
                         this);
        if (!desktop) desktop = native_desktop(GTK_WINDOW(window));

        const std::string start = std::string(kAppOrigin) + "/" + context.window.page;
        {
            // The web engine looks up the accessibility bus (starting it
            // through the session bus) once, when it starts its first web
            // process, whether or not accessibility is wanted. With it off
            // (NO_AT_BRIDGE=1), that one lookup is kept from the session bus.
            AccessibilityOff off;
            webkit_web_view_load_uri(view, start.c_str());
        }
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
    }
};

bool App::init_toolkit(std::string* why) {
    use_private_folders();
    if (gtk_init_check(nullptr, nullptr)) {
        // The file dialogs add every statement, folder and CSV chosen to the
        // desktop's list of recent files. With the list off for this program
        // GTK still writes it, emptied (erasing every other program's
        // entries), whenever something is added; so the list's writer is
        // replaced by one that keeps it as it is on disk.
        g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
        auto* recent = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
        recent->changed = [](GtkRecentManager*) {};
        return true;
    }
    if (why) *why = "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)";
    return false;
}

App::App(Context context, CommandHandler handler, std::shared_ptr<Desktop> desktop) : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    impl_->handler = std::move(handler);
    impl_->desktop = std::move(desktop);
}

App::~App() = default;

namespace {

// Whether the program was asked to end by a signal, and the window that then
// closes. The flag is set on the main thread, when the main context
// dispatches the signal.
bool end_asked = false;
App* current_app = nullptr;

}  // namespace

void App::catch_signals() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, +[](gpointer) -> gboolean {
            end_asked = true;
            if (current_app) current_app->close();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    // Signals held back until now (the program blocks them until they are
    // caught here) arrive now, and are dispatched with the main context.
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

void App::open_window() {
    // A signal that came during start-up is dispatched first: the window
    // then never opens.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (end_asked) return;
    impl_->open_window();
}

void App::run() {
    if (!impl_->window) return;
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    // Asked to end (the session closing, Ctrl+C in a terminal): the window
    // closes as if the user had closed it, so its private folders go too.
    current_app = this;
    g_main_loop_run(impl_->loop);
    current_app = nullptr;
    g_main_loop_unref(impl_->loop);
    impl_->loop = nullptr;
}

void App::close() {
    if (impl_->window) gtk_widget_destroy(impl_->window);
}

LocalFileScope& App::file_scope() { return impl_->scope; }

WebKitWebView* web_view_of(App& app) { return app.impl().view; }

WebKitWebView* viewer_of(App& app) { return app.impl().viewer; }

}  // namespace sorvane::shell
