#pragma once
// Linux backend internals shared between its files.

#include <gtk/gtk.h>

namespace meridot::platform {

// The main window, for dialogs it owns; null before the window exists.
GtkWindow* main_gtk_window();

}  // namespace meridot::platform
