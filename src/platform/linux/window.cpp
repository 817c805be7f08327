// The main window: a GTK window whose whole surface is a WebKit web view on the embedded bundle, its
// signals (title, navigation, end of the web process, closing), the test build's automation hooks and
// the main loop. The schemes are in schemes.cpp; the decisions are made in core code.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifdef MERIDOT_AUTOMATION
#include <fstream>
#include <string>
#include <vector>
#endif

#include "config/app_config.hpp"
#include "core/navigation.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/schemes.hpp"
#include "platform/linux/web_painting.hpp"
#include "platform/platform.hpp"

namespace meridot::platform {
namespace {

constexpr std::string_view kTarget = "meridot::window";

// The window's state, handed to its callbacks; the schemes' handlers get their part of it.
struct Host : SchemeHost {
  GtkWidget* window = nullptr;
  std::string index_url;  // the bundle's index document
  SemVer version;         // the application's, for the automation session
  LogSink log;

  void record(LogLevel level, std::string_view message) const {
    if (log) log(level, kTarget, message);
  }
};

// The main window for the dialogs it owns.
GtkWindow* g_main_window = nullptr;

// --- navigation: the view shows the bundle and nothing else

// A followed web link goes where the link-click script sends new-window links: opener.open_url,
// called as the main window, under the opener's URL scope.
void hand_to_opener(const Host& host, const std::string& url) {
  Call call;
  call.key = "opener.open_url";
  call.caller = Caller{host.window_label, host.window_label, true};
  std::string body = Json{{"url", url}}.dump();
  call.body.assign(body.begin(), body.end());
  host.dispatcher->dispatch(std::move(call), [url, log = host.log](Reply reply) {
    if (!reply && log) log(LogLevel::Warn, kTarget, "opening " + url + " failed: " + reply.error());
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& host = *static_cast<const Host*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  switch (decide_navigation(url, link, kBundleOrigin)) {
    case NavigationVerdict::Allow: webkit_policy_decision_use(decision); return TRUE;
    case NavigationVerdict::ToOpener: hand_to_opener(host, url); break;
    case NavigationVerdict::Refuse: host.record(LogLevel::Info, navigation_refusal_record(url)); break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto* host = static_cast<const Host*>(data);
  WebProcessEnd end = reason == WEBKIT_WEB_PROCESS_CRASHED               ? WebProcessEnd::Crashed
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::ExceededMemoryLimit
                                                                           : WebProcessEnd::TerminatedByHost;
  auto record = web_process_end_record(end);
  if (!record) return;
  host->record(LogLevel::Error, *record);
  post_to_main([host] { webkit_web_view_load_uri(host->view, host->index_url.c_str()); });
}

// --- window

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(static_cast<const Host*>(data)->window), title);
}

#ifdef MERIDOT_AUTOMATION
// WebKitWebDriver starts the program with the capabilities' arguments and WEBKIT_INSPECTOR_SERVER in
// its environment; the tests pass exactly "--automation". Without it the test build runs like the
// release build.
bool started_for_automation() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args.size() == 2 && args[1] == "--automation";
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<const Host*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* host = static_cast<Host*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, "meridot");
  webkit_application_info_set_version(info, static_cast<guint64>(host->version.major),
                                      static_cast<guint64>(host->version.minor),
                                      static_cast<guint64>(host->version.patch));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), host);
}
#endif

bool automation_requested() {
#ifdef MERIDOT_AUTOMATION
  return started_for_automation();
#else
  return false;
#endif
}

// --- the steps of run_main_window

// The web context on its own data folder, with the schemes and, when asked for, automation.
WebKitWebContext* make_web_context(const std::string& web_data_folder, Host& host, bool automation) {
  std::string data_dir = web_data_folder + "/EBWebView";
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  register_schemes(web, &host);
#ifdef MERIDOT_AUTOMATION
  if (automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &host);
  }
#else
  (void)automation;
#endif
  return web;
}

// The scripts every document runs first: the frame guard, then the services' own.
WebKitUserContentManager* make_content_manager(const std::vector<std::string>& init_scripts) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::vector<std::string> scripts{frame_guard_script(kBundleOrigin)};
  scripts.insert(scripts.end(), init_scripts.begin(), init_scripts.end());
  for (const auto& js : scripts) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
  }
#ifdef MERIDOT_BENCH_MARKS
  add_bench_marks(ucm);
#endif
  return ucm;
}

WebKitWebView* make_web_view(WebKitWebContext* web, const std::vector<std::string>& init_scripts, bool automation) {
  g_autoptr(WebKitUserContentManager) ucm = make_content_manager(init_scripts);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  set_web_view_painting(settings);
  return view;
}

void set_default_icon(const WindowIcon& icon) {
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(
      icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
}

GtkWidget* make_window(const WindowConfig& def, WebKitWebView* view) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(widget);
  gtk_window_set_title(win, def.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(def.width), static_cast<int>(def.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(def.min_width);
  hints.min_height = static_cast<int>(def.min_height);
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, def.resizable);
  if (def.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  return widget;
}

void connect_signals(Host& host, bool automation) {
  g_signal_connect(host.view, "notify::title", G_CALLBACK(on_title_changed), &host);
  g_signal_connect(host.view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);
  g_signal_connect(host.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  if (automation) {
    g_signal_connect(host.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       gtk_widget_destroy(static_cast<Host*>(data)->window);
                     }),
                     &host);
  }
}

}  // namespace

// Not g_main_context_invoke: any thread that finds the context free, as between two turns of the
// loop or before it runs, would take it and call fn itself.
void post_to_main(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GtkWindow* main_gtk_window() { return g_main_window; }

Result<void> init_event_loop() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to create the window event loop: no display");
  return {};
}

Result<void> run_main_window(WindowRun run) {
  static Host host;
  const WindowConfig& def = run.context->main_window();
  host.assets = run.context->assets.get();
  host.dispatcher = run.dispatcher;
  host.window_label = def.label;
  host.index_url = std::string(kBundleOrigin) + "/" + def.url;
  host.version = run.context->package.version;
  host.log = std::move(run.log);

  bool automation = automation_requested();
  WebKitWebContext* web = make_web_context(run.web_data_folder, host, automation);  // lives with the process
  host.view = make_web_view(web, run.init_scripts, automation);
  set_default_icon(*run.context->icon);
  host.window = make_window(def, host.view);
  g_main_window = GTK_WINDOW(host.window);
  connect_signals(host, automation);

  webkit_web_view_load_uri(host.view, host.index_url.c_str());
  gtk_widget_show_all(host.window);
  gtk_main();
  return {};
}

}  // namespace meridot::platform
