// The shell's own pieces that need GTK types; not for the rest of the program.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell.h"

namespace sorvane::shell {

// The system's file dialogs (parented on `window`), the file manager over
// D-Bus and the desktop's URL handler.
std::shared_ptr<Desktop> native_desktop(GtkWindow* window);

// Points the toolkit and the web engine at a private folder (0700, under the
// system's temporary folder) instead of HOME, and keeps the file dialogs'
// settings in memory; called once before the toolkit starts.
void use_private_folders();
// Makes the private folders (again, for a second window); false when they
// cannot be had.
bool private_folders_ready();
// Removes them with all they hold (the window has closed).
void remove_private_folders();
// The private folder's path; empty when there is none.
std::string private_folder();
// The environment this process was started with, for a program started from
// the window.
void restore_outer_environment(GAppLaunchContext* context);

// The app's web view, or null once its window is closed.
WebKitWebView* web_view_of(App& app);
// The statement viewer's web view, or null once the window is closed.
WebKitWebView* viewer_of(App& app);

}  // namespace sorvane::shell
