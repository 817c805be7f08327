#pragma once
// Linux backend internals shared between its files.

#include <gtk/gtk.h>
#ifdef MERIDOT_BENCH_MARKS
#include <webkit2/webkit2.h>
#endif

namespace meridot::platform {

// The main window, for dialogs it owns; null before the window exists.
GtkWindow* main_gtk_window();

#ifdef MERIDOT_BENCH_MARKS
// Benchmark builds: reports when the document's script is about to run.
void add_bench_marks(WebKitUserContentManager* ucm);
#endif

}  // namespace meridot::platform
