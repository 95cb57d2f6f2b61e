// The shell's own pieces that need GTK types; not for the rest of the program.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell.h"

namespace sorvane::shell {

// The system's file dialogs (parented on `window`), the file manager over
// D-Bus and the desktop's URL handler.
std::shared_ptr<Desktop> native_desktop(GtkWindow* window);

// Keeps this process's GSettings (the file dialogs' own settings) in memory;
// called before the toolkit starts.
void keep_settings_in_memory();

// The app's web view, or null once its window is closed.
WebKitWebView* web_view_of(App& app);

}  // namespace sorvane::shell
