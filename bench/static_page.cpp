// The floor for start-up: one page of the brand colour and nothing else, in a window of the main
// window's size, painted as the program's web view paints on this machine. bench/startup.sh runs it
// beside the program; its "drawn" mark is the first moment the engine can show anything at all.
// With --script the same colour is set by a one-line script: the floor for any page that runs script.

#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "platform/linux/web_painting.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  meridot::AppContext context = meridot::build_app_context({});
  const meridot::WindowConfig& def = context.main_window();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(def.width), static_cast<int>(def.height));
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  meridot::platform::set_web_view_painting(settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const bool script = argc > 1 && std::strcmp(argv[1], "--script") == 0;
  const char* page = script ? "<!doctype html><html><body style=\"margin:0\"><script>"
                              "document.body.style.background = '#2d8a3e'</script></body></html>"
                            : "<!doctype html><html><body style=\"margin:0;background:#2d8a3e\"></body></html>";
  webkit_web_view_load_html(view, page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
