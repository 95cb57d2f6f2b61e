/*
 * Drives an App's window without a person, for tests. The constructor hooks signal handlers on the
 * page's web view, the viewer and their web contexts, and the destructor unhooks them. Those
 * handlers record each resource load and download by URI in State and count finished page loads.
 * Waiting never calls run(): spin_until iterates the default main context until a condition holds
 * or a deadline passes. Async results (script calls, snapshots) land in heap-held shared records,
 * so an answer that arrives after a timeout still has somewhere to go.
 */
#include "testing.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native.h"

namespace sorvane::shell {

// Shared by the driver and its signal handlers, which get pointers to its maps and counter, so it
// lives on the heap for the driver's whole life.
struct WindowDriver::State {
    // Keyed by URI: "started", then "finished <mime>" or "failed <message>".
    std::map<std::string, std::string> loads;
    std::map<std::string, std::string> viewer_loads;
    std::map<std::string, std::string> downloads;
    std::vector<std::pair<GObject*, gulong>> handlers;  // on the viewer and the contexts
    gulong resource_handler = 0;
    gulong load_handler = 0;
    // wait_loaded takes one load each call: with finished 3 and awaited 2, one load is still
    // unseen and the next wait returns at once.
    int finished = 0;  // page loads finished
    int awaited = 0;   // of which wait_loaded has seen
};

namespace {

using Loads = std::map<std::string, std::string>;

// A resource with no response records "finished " with an empty mime type.
void resource_finished(WebKitWebResource* r, gpointer data) {
    WebKitURIResponse* response = webkit_web_resource_get_response(r);
    const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
    // A failure is reported first, then the end of the load: keep the failure.
    std::string& entry = (*static_cast<Loads*>(data))[webkit_web_resource_get_uri(r)];
    // rfind at 0 is a prefix test: an entry "failed timeout" stays, while "started" becomes e.g.
    // "finished text/html".
    if (entry.rfind("failed", 0) != 0) entry = std::string("finished ") + (mime ? mime : "");
}

void resource_failed(WebKitWebResource* r, GError* error, gpointer data) {
    (*static_cast<Loads*>(data))[webkit_web_resource_get_uri(r)] = std::string("failed ") + (error ? error->message : "");
}

// A URI loaded again is reset to "started". The resource's own handlers are never disconnected;
// they go with the resource.
void watch_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
    (*static_cast<Loads*>(data))[webkit_web_resource_get_uri(resource)] = "started";
    g_signal_connect(resource, "finished", G_CALLBACK(resource_finished), data);
    g_signal_connect(resource, "failed", G_CALLBACK(resource_failed), data);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
}

// A download's end; a failure is reported before the end of the load.
void watch_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* downloads = static_cast<Loads*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const std::string uri = request ? webkit_uri_request_get_uri(request) : "";
    (*downloads)[uri] = "started";
    // Both download handlers share this one Watch, and only the "finished" connection frees it,
    // through its destroy notify, when that handler goes with the download.
    struct Watch {
        Loads* downloads;
        std::string uri;
    };
    auto* watch = new Watch{downloads, uri};
    // A cancel by the user is told apart from other failures, so a test can expect "cancelled".
    g_signal_connect_data(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer w) {
                              auto* watch = static_cast<Watch*>(w);
                              (*watch->downloads)[watch->uri] =
                                  g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
                                      ? "cancelled"
                                      : std::string("failed ") + (error ? error->message : "");
                          }),
                          watch, nullptr, G_CONNECT_DEFAULT);
    g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer w) {
                              auto* watch = static_cast<Watch*>(w);
                              std::string& entry = (*watch->downloads)[watch->uri];
                              // Only a download still "started" becomes "finished", so a failure
                              // or cancel reported first is kept.
                              if (entry == "started") entry = "finished";
                          }),
                          watch, +[](gpointer w, GClosure*) { delete static_cast<Watch*>(w); }, G_CONNECT_DEFAULT);
}

}  // namespace

// With the window already closed nothing is connected, and the maps stay empty. The page view's
// two handlers keep their own ids; the viewer's and both contexts' go into `handlers`.
WindowDriver::WindowDriver(App& app) : app_(app), state_(std::make_unique<State>()) {
    WebKitWebView* view = web_view_of(app_);
    if (!view) return;
    state_->resource_handler = g_signal_connect(view, "resource-load-started", G_CALLBACK(watch_resource), &state_->loads);
    state_->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), &state_->finished);
    auto keep = [&](gpointer object, gulong id) { state_->handlers.emplace_back(G_OBJECT(object), id); };
    if (WebKitWebView* viewer = viewer_of(app_)) {
        keep(viewer, g_signal_connect(viewer, "resource-load-started", G_CALLBACK(watch_resource), &state_->viewer_loads));
        keep(webkit_web_view_get_context(viewer),
             g_signal_connect(webkit_web_view_get_context(viewer), "download-started", G_CALLBACK(watch_download),
                              &state_->downloads));
    }
    keep(webkit_web_view_get_context(view), g_signal_connect(webkit_web_view_get_context(view), "download-started",
                                                             G_CALLBACK(watch_download), &state_->downloads));
}

// If the page view is gone, nothing is disconnected.
WindowDriver::~WindowDriver() {
    WebKitWebView* view = web_view_of(app_);
    if (!view) return;
    if (state_->resource_handler) g_signal_handler_disconnect(view, state_->resource_handler);
    if (state_->load_handler) g_signal_handler_disconnect(view, state_->load_handler);
    for (auto [object, id] : state_->handlers) g_signal_handler_disconnect(object, id);
}

// `done` is checked before the deadline, so a condition that already holds returns true even with
// a zero timeout. Each pass dispatches at most one pending event without blocking, and sleeps 1 ms
// when none was ready.
bool WindowDriver::spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// One deadline covers both phases: the wait for an unseen load and the polling of readyState.
bool WindowDriver::wait_loaded(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!spin_until([&] { return state_->finished > state_->awaited; }, timeout)) return false;
    state_->awaited = state_->finished;
    // The web view may report the load finished while the page's module
    // scripts are still to run; the document says when it is complete.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // The result is JSON text, so the string "complete" arrives with its quotes.
        Result r = run("return document.readyState;", nlohmann::json::object(), left);
        if (r.ok && r.value == "\"complete\"") return true;
        // Runs the loop for about 20 ms between polls.
        spin_until([] { return false; }, std::chrono::milliseconds(20));
    }
}

// `body` becomes an async function's body that reads `args` parsed from the "argsJson" string. Its
// value comes back JSON-encoded, with undefined as null: "return 1 + 1;" gives {true, "2"}, and a
// thrown error gives false with the engine's message.
WindowDriver::Result WindowDriver::run(std::string_view body, const nlohmann::json& args,
                                       std::chrono::milliseconds timeout) {
    struct Call {
        bool done = false;
        Result result;
    };
    auto call = std::make_shared<Call>();
    WebKitWebView* view = web_view_of(app_);
    if (!view) return {false, "the window is closed"};
    const std::string wrapped = "const args = JSON.parse(argsJson);\n"
                                "const value = await (async () => {\n" +
                                std::string(body) +
                                "\n})();\n"
                                "return JSON.stringify(value === undefined ? null : value);";
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "argsJson", "s", args.dump().c_str());
    GVariant* arguments = g_variant_dict_end(&dict);
    // Released by the callback, not by run, so a late answer after a timeout still writes into a
    // live Call.
    auto* keep = new std::shared_ptr<Call>(call);
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, arguments, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Call>> c(static_cast<std::shared_ptr<Call>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                gchar* text = jsc_value_to_string(value);
                (*c)->result = {true, text ? text : "null"};
                g_free(text);
                g_object_unref(value);
            } else {
                (*c)->result = {false, error ? error->message : "unknown failure"};
                g_clear_error(&error);
            }
            (*c)->done = true;
        },
        keep);
    // On timeout the script keeps running in the page; its result is dropped.
    if (!spin_until([&] { return call->done; }, timeout)) return {false, "timed out"};
    return call->result;
}

std::map<std::string, std::string> WindowDriver::loads() const { return state_->loads; }

void WindowDriver::forget_loads() { state_->loads.clear(); }

std::map<std::string, std::string> WindowDriver::viewer_loads() const { return state_->viewer_loads; }

std::string WindowDriver::viewer_uri() const {
    WebKitWebView* viewer = viewer_of(app_);
    const char* uri = viewer ? webkit_web_view_get_uri(viewer) : nullptr;
    return uri ? uri : "";
}

// x and y are the viewer's offset within the page's web view. `shown` needs visible, child-visible
// and mapped together; the child-visible flag is the one a container clears to hide a child.
// Without a viewer, a zero Box.
WindowDriver::Box WindowDriver::viewer_box() const {
    WebKitWebView* viewer = viewer_of(app_);
    if (!viewer) return {};
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(viewer), &a);
    // Where it is in the page's web view, which fills the window.
    int x = 0, y = 0;
    if (WebKitWebView* page = web_view_of(app_))
        gtk_widget_translate_coordinates(GTK_WIDGET(viewer), GTK_WIDGET(page), 0, 0, &x, &y);
    return {x, y, a.width, a.height,
            gtk_widget_get_visible(GTK_WIDGET(viewer)) && gtk_widget_get_child_visible(GTK_WIDGET(viewer)) &&
                gtk_widget_get_mapped(GTK_WIDGET(viewer))};
}

// A user script runs at the end of each later document in every frame of the viewer, not in the
// document already shown. Added scripts pile up for the viewer's life.
void WindowDriver::add_viewer_script(const std::string& source) {
    WebKitWebView* viewer = viewer_of(app_);
    if (!viewer) return;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(viewer), script);
    webkit_user_script_unref(script);
}

// Acts only in the built-in PDF viewer. Every 100 ms it retries until a document is loaded and a
// save button exists, then opens the secondary toolbar and clicks save, which starts a download
// that `downloads()` records.
void WindowDriver::press_viewer_save() {
    add_viewer_script(R"(
      if (location.protocol === "webkit-pdfjs-viewer:") {
        const press = () => {
          const save = document.getElementById("secondaryDownload") || document.getElementById("downloadButton");
          if (!window.PDFViewerApplication?.pdfDocument || !save) return setTimeout(press, 100);
          document.getElementById("secondaryToolbarToggle")?.click();
          save.click();
        };
        press();
      }
    )");
}

void WindowDriver::kill_viewer() {
    if (WebKitWebView* viewer = viewer_of(app_)) webkit_web_view_terminate_web_process(viewer);
}

void WindowDriver::kill_page() {
    if (WebKitWebView* view = web_view_of(app_)) webkit_web_view_terminate_web_process(view);
}

// Concatenates, with no separator, the text of every visible, mapped label beside the web view in
// its parent container. Expects that parent to be a GtkContainer.
std::string WindowDriver::window_message() const {
    WebKitWebView* view = web_view_of(app_);
    if (!view) return "";
    std::string text;
    gtk_container_forall(GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(view))), +[](GtkWidget* w, gpointer out) {
        if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w) && gtk_widget_get_mapped(w))
            *static_cast<std::string*>(out) += gtk_label_get_text(GTK_LABEL(w));
    }, &text);
    return text;
}

std::map<std::string, std::string> WindowDriver::downloads() const { return state_->downloads; }

// The returned download is unreferenced at once; the context's download-started handler has
// already recorded it.
void WindowDriver::download(const std::string& uri, bool in_viewer) {
    WebKitWebView* v = in_viewer ? viewer_of(app_) : web_view_of(app_);
    if (v) g_object_unref(webkit_web_view_download_uri(v, uri.c_str()));
}

void WindowDriver::reload() {
    if (WebKitWebView* view = web_view_of(app_)) webkit_web_view_reload(view);
}

namespace {

// What a web view shows, as a surface; null when it cannot be had in time.
cairo_surface_t* view_surface(WebKitWebView* view, WindowDriver& driver, std::chrono::milliseconds timeout) {
    // `surface` stays null when the snapshot fails, which the caller sees as no surface.
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    };
    auto shot = std::make_shared<Shot>();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Shot>> s(static_cast<std::shared_ptr<Shot>*>(data));
            (*s)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            (*s)->done = true;
        },
        new std::shared_ptr<Shot>(shot));
    // A timed-out snapshot still lands in `shot` later, which outlives this call.
    if (!driver.spin_until([&] { return shot->done; }, timeout)) return nullptr;
    cairo_surface_t* surface = shot->surface;
    // Cleared so the returned surface belongs to the caller alone.
    shot->surface = nullptr;
    return surface;
}

}  // namespace

// Composes the page and, when shown, the viewer into one PNG the size of the page view. Each
// snapshot waits up to 10 seconds. False when the window is closed, the page snapshot fails or the
// file is not written; a missing viewer snapshot just leaves the page's pixels there.
bool WindowDriver::window_snapshot(const std::string& png_path) {
    WebKitWebView* view = web_view_of(app_);
    if (!view) return false;
    cairo_surface_t* page = view_surface(view, *this, std::chrono::seconds(10));
    if (!page) return false;
    // The web views' snapshots may be read-only: both are drawn on a new one.
    GtkAllocation size;
    gtk_widget_get_allocation(GTK_WIDGET(view), &size);
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    cairo_t* cr = cairo_create(window);
    cairo_set_source_surface(cr, page, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(page);
    const Box box = viewer_box();
    if (box.shown) {
        if (cairo_surface_t* viewer = view_surface(viewer_of(app_), *this, std::chrono::seconds(10))) {
            // Drawn, as on the screen, only inside the viewer's allocation
            // (its web process may still draw at a size it had before).
            cairo_save(cr);
            // Clipping to the box keeps a viewer surface of an older, larger size from spilling
            // over the page.
            cairo_rectangle(cr, box.x, box.y, box.width, box.height);
            cairo_clip(cr);
            cairo_set_source_surface(cr, viewer, box.x, box.y);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(viewer);
        }
    }
    cairo_destroy(cr);
    const bool written = cairo_surface_write_to_png(window, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(window);
    return written;
}

// The page's web view only; the viewer laid over it is not drawn in.
bool WindowDriver::snapshot(const std::string& png_path, std::chrono::milliseconds timeout) {
    WebKitWebView* view = web_view_of(app_);
    if (!view) return false;
    cairo_surface_t* surface = view_surface(view, *this, timeout);
    if (!surface) return false;
    const bool written = cairo_surface_write_to_png(surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace sorvane::shell
