// Native dialogs, revealing a file and opening URLs, plus the scripted
// stand-in for them.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cctype>

#include "native.h"

namespace sorvane::shell {

// Records the options, then answers synchronously from the front of open_answers, first in first
// out. An empty queue answers nullopt, the same as a cancelled dialog, so a test only queues the
// answers it cares about.
void ScriptedDesktop::open(const OpenOptions& options, std::function<void(std::optional<std::vector<std::string>>)> done) {
    opens.push_back(options);
    std::optional<std::vector<std::string>> answer;
    if (!open_answers.empty()) {
        answer = std::move(open_answers.front());
        open_answers.erase(open_answers.begin());
    }
    done(std::move(answer));
}

// Records every call, including the ones that are held.
void ScriptedDesktop::save(const SaveOptions& options, std::function<void(std::optional<std::string>)> done) {
    saves.push_back(options);
    // Held callbacks take no answer from save_answers; whoever drains held_saves decides what each
    // one gets, and in what order.
    if (hold_saves) {
        held_saves.push_back(std::move(done));
        return;
    }
    std::optional<std::string> answer;
    if (!save_answers.empty()) {
        answer = std::move(save_answers.front());
        save_answers.erase(save_answers.begin());
    }
    done(std::move(answer));
}

// Records the path and always reports success: nullopt here means there is no error message, not
// that nothing happened.
void ScriptedDesktop::reveal(const std::string& path, std::function<void(std::optional<std::string>)> done) {
    revealed.push_back(path);
    done(std::nullopt);
}

// Records the URL only; nothing is launched and nothing reports back.
void ScriptedDesktop::open_url(const std::string& url) { urls.push_back(url); }

namespace {

// What the desktop's handlers are started with: the environment this process
// was started with, so that a browser or file manager started from here keeps
// and reads its settings and files as usual.
GAppLaunchContext* launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    restore_outer_environment(context);
    return context;
}

// Returns whether a handler was started; on false, error is set for the caller to read or clear.
// The context is only needed for the launch itself, so it is released right away.
bool launch_default_for_uri(const char* uri, GError** error) {
    GAppLaunchContext* context = launch_context();
    const bool launched = g_app_info_launch_default_for_uri(uri, context, error);
    g_object_unref(context);
    return launched;
}

// "*.[pP][dD][fF]": file choosers match patterns by case, statements come
// named both ways.
std::string any_case_pattern(const std::string& extension) {
    // Both cases are always emitted whatever the input's case, so "PDF" and "pdf" give the same
    // pattern. Glob characters are wrapped in brackets to match literally, e.g. "a*" becomes
    // "*.[aA][*]" and "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // One filter can carry several extensions; its name is what the user sees in the chooser.
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Yields an empty string for a file with no local path. The choosers here are set to local files
// only, so callers rely on that.
std::string file_path(GFile* file) {
    gchar* p = g_file_get_path(file);
    std::string out = p ? p : "";
    g_free(p);
    return out;
}

// Runs handler once with the chooser and whether the user accepted, then destroys the dialog and
// drops the reference returned by gtk_file_chooser_native_new. The handler lives on the heap
// because it must outlive this call. The closure's destroy notifier deletes it when the signal is
// disconnected as the dialog goes away, so nothing else frees it.
template <class F>
void on_response(GtkFileChooserNative* dialog, F&& handler) {
    using Handler = std::decay_t<F>;
    auto* h = new Handler(std::forward<F>(handler));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            (*static_cast<Handler*>(data))(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
            gtk_native_dialog_destroy(d);
            g_object_unref(d);
        }),
        h, +[](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, G_CONNECT_DEFAULT);
}

// The real desktop. Every dialog is modal to window_, and results come back later through the done
// callbacks from the GTK main loop.
class NativeDesktop : public Desktop {
public:
    explicit NativeDesktop(GtkWindow* window) : window_(window) {}

    void open(const OpenOptions& options, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        // An empty title falls back to a wording that matches the action.
        const char* title = !options.title.empty() ? options.title.c_str()
                            : options.directory  ? "Choose a folder"
                                                 : "Choose a file";
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title, window_, options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, options.multiple);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        // Folder selection takes no file filters.
        if (!options.directory) add_filters(chooser, options.filters);
        on_response(dialog, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
            // A cancel, a close or any other response that is not an accept answers nullopt.
            if (!accepted) return done(std::nullopt);
            std::vector<std::string> paths;
            GSList* files = gtk_file_chooser_get_files(c);
            for (GSList* f = files; f; f = f->next) {
                paths.push_back(file_path(G_FILE(f->data)));
                // gtk_file_chooser_get_files hands over a reference on each file and the list
                // itself, so both are released here.
                g_object_unref(f->data);
            }
            g_slist_free(files);
            // An accepted dialog with no files is reported as nullopt, so the caller never
            // receives an empty vector.
            if (paths.empty()) return done(std::nullopt);
            done(std::move(paths));
        });
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    void save(const SaveOptions& options, std::function<void(std::optional<std::string>)> done) override {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new("Save", window_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // Replacing is the core's refusal to make, not the dialog's question:
        // a save never overwrites, it writes beside.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filters(chooser, options.filters);
        // For an absolute path such as "/home/u/notes.txt", the dialog opens in "/home/u" with
        // "notes.txt" prefilled. A relative one such as "notes.txt" only prefills the name and
        // leaves the starting folder to the dialog.
        if (!options.default_path.empty()) {
            if (g_path_is_absolute(options.default_path.c_str())) {
                GFile* f = g_file_new_for_path(options.default_path.c_str());
                GFile* parent = g_file_get_parent(f);
                if (parent) {
                    gtk_file_chooser_set_current_folder_file(chooser, parent, nullptr);
                    g_object_unref(parent);
                }
                gchar* base = g_file_get_basename(f);
                gtk_file_chooser_set_current_name(chooser, base);
                g_free(base);
                g_object_unref(f);
            } else {
                gtk_file_chooser_set_current_name(chooser, options.default_path.c_str());
            }
        }
        on_response(dialog, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
            if (!accepted) return done(std::nullopt);
            GFile* f = gtk_file_chooser_get_file(c);
            // An accepted dialog can still yield no file; that is treated like a cancel.
            if (!f) return done(std::nullopt);
            std::string p = file_path(f);
            g_object_unref(f);
            done(std::move(p));
        });
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    // The file manager's own interface selects the file; where none answers,
    // the folder opens with the desktop's default handler.
    void reveal(const std::string& path, std::function<void(std::optional<std::string>)> done) override {
        // Carries the path and callback across the asynchronous D-Bus call, whose C callback only
        // gets one data pointer. It is deleted on whichever path finishes the request.
        struct Call {
            std::string path;
            std::function<void(std::optional<std::string>)> done;
        };
        GFile* file = g_file_new_for_path(path.c_str());
        gchar* uri = g_file_get_uri(file);
        g_object_unref(file);
        const gchar* uris[] = {uri, nullptr};
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        auto* call = new Call{path, std::move(done)};
        // With no session bus there is no file manager to ask, so the code falls straight to
        // opening the folder and finishes synchronously.
        if (!bus) {
            g_clear_error(&error);
            open_folder(call->path, std::move(call->done));
            delete call;
            g_free(uri);
            return;
        }
        // ShowItems takes the URI list and an empty startup id. The call gives up after 5000 ms,
        // and a timeout, a missing service or an error all take the folder fallback in the
        // callback.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
                auto* c = static_cast<Call*>(data);
                GError* err = nullptr;
                GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
                if (v) {
                    g_variant_unref(v);
                    c->done(std::nullopt);
                } else {
                    g_clear_error(&err);
                    open_folder(c->path, std::move(c->done));
                }
                delete c;
            },
            call);
        g_object_unref(bus);
        g_free(uri);
    }

    // Failures are discarded: the caller gets no result and no callback.
    void open_url(const std::string& url) override {
        GError* error = nullptr;
        if (!launch_default_for_uri(url.c_str(), &error)) g_clear_error(&error);
    }

private:
    static void open_folder(const std::string& path, std::function<void(std::optional<std::string>)> done) {
        GFile* file = g_file_new_for_path(path.c_str());
        GFile* parent = g_file_get_parent(file);
        gchar* uri = g_file_get_uri(parent ? parent : file);
        GError* error = nullptr;
        if (launch_default_for_uri(uri, &error)) {
            done(std::nullopt);
        } else {
            done(std::string(error ? error->message : "no file manager answered"));
            g_clear_error(&error);
        }
        g_free(uri);
        if (parent) g_object_unref(parent);
        g_object_unref(file);
    }

    GtkWindow* window_;
};

}  // namespace

// window becomes the transient parent of every dialog the returned desktop shows.
std::shared_ptr<Desktop> native_desktop(GtkWindow* window) { return std::make_shared<NativeDesktop>(window); }

}  // namespace sorvane::shell
