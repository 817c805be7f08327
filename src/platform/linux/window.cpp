// The main window: a GTK window whose whole surface is a WebKit web view. Two private URI schemes:
// the bundle scheme serves the embedded UI, the calls scheme carries the page's host commands to the
// dispatcher. GLib callbacks only adapt; the work is done in core code.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#ifdef MERIDOT_AUTOMATION
#include <fstream>
#include <string>
#include <vector>
#endif

#include "config/app_config.hpp"
#include "core/bridge.hpp"
#include "core/navigation.hpp"
#include "core/text.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/web_painting.hpp"
#include "platform/platform.hpp"
#include "services/log.hpp"

namespace meridot::platform {
namespace {

struct Host {
  AppContext* context = nullptr;
  Dispatcher* dispatcher = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string label;
  std::string index_url;  // the bundle's index document
};

constexpr std::string_view kTarget = "meridot::window";

Host* g_host = nullptr;

// --- bundle scheme

void on_bundle_request(WebKitURISchemeRequest* req, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto asset = resolve_asset(*g_host->context->assets, path ? path : "/");
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* gb = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, g_bytes_get_size(gb));
  webkit_uri_scheme_response_set_content_type(resp, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

// --- calls scheme

struct PendingCall {
  WebKitURISchemeRequest* req;
  std::string origin;
  Call call;
  GInputStream* body = nullptr;
};

// The answer's buffer handed to the stream as it is, not copied; freed with the stream.
template <class Buffer>
GBytes* bytes_of(Buffer buffer) {
  auto* owned = new Buffer(std::move(buffer));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Buffer*>(p); }, owned);
}

void finish_call(WebKitURISchemeRequest* req, const std::string& origin, int status, const char* type, GBytes* gb) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, g_bytes_get_size(gb));
  webkit_uri_scheme_response_set_status(resp, status, status == 200 ? "OK" : "Bad Request");
  webkit_uri_scheme_response_set_content_type(resp, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.empty() ? "null" : origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Type");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gb);
  g_object_unref(req);
}

void finish_call(WebKitURISchemeRequest* req, const std::string& origin, int status, const char* type,
                 std::string body) {
  finish_call(req, origin, status, type, bytes_of(std::move(body)));
}

void finish_call(WebKitURISchemeRequest* req, const std::string& origin, int status, const char* type, Bytes body) {
  finish_call(req, origin, status, type, bytes_of(std::move(body)));
}

void answer_call(WebKitURISchemeRequest* req, const std::string& origin, Reply reply) {
  if (!reply) return finish_call(req, origin, 400, "text/plain;charset=utf-8", reply.error());
  Answer& a = reply.value();
  switch (a.kind) {
    case Answer::Kind::Json:
      return finish_call(req, origin, 200, "application/json",
                         a.json.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Answer::Kind::Text: return finish_call(req, origin, 200, "text/plain;charset=utf-8", std::move(a.text));
    case Answer::Kind::Bytes:
      return finish_call(req, origin, 200, "application/octet-stream", std::move(a.bytes));
  }
}

void dispatch_call(PendingCall* p) {
  WebKitURISchemeRequest* req = p->req;
  std::string origin = p->origin;
  g_host->dispatcher->dispatch(std::move(p->call), [req, origin](Reply reply) {
    auto shared = std::make_shared<Reply>(std::move(reply));
    post_to_main([req, origin, shared] { answer_call(req, origin, std::move(*shared)); });
  });
  delete p;
}

void read_body_chunk(PendingCall* p);

void on_body_chunk(GObject* src, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<PendingCall*>(data);
  GError* err = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, &err);
  if (!chunk) {
    std::string text = err ? err->message : "cannot read the call's body";
    if (err) g_error_free(err);
    g_object_unref(p->body);
    answer_call(p->req, p->origin, fail(one_line(text)));
    delete p;
    return;
  }
  gsize n = 0;
  auto* d = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &n));
  if (n == 0) {
    g_bytes_unref(chunk);
    g_object_unref(p->body);
    p->body = nullptr;
    return dispatch_call(p);
  }
  p->call.body.insert(p->call.body.end(), d, d + n);
  g_bytes_unref(chunk);
  read_body_chunk(p);
}

void read_body_chunk(PendingCall* p) {
  g_input_stream_read_bytes_async(p->body, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, p);
}

void on_ipc_request(WebKitURISchemeRequest* req, gpointer) {
  g_object_ref(req);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin_h = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::string origin = origin_h ? origin_h : "";
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (method && std::strcmp(method, "OPTIONS") == 0) return finish_call(req, origin, 200, "text/plain", "");

  auto* p = new PendingCall{req, origin, {}, nullptr};
  const char* path = webkit_uri_scheme_request_get_path(req);
  p->call.key = path && *path == '/' ? path + 1 : (path ? path : "");
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  // The caller's identity comes from the host's own records, never from the page.
  if (view && view == g_host->view) {
    p->call.caller.window = g_host->label;
    p->call.caller.webview = g_host->label;
  }
  p->call.caller.local = origin == kBundleOrigin;
  if (headers) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<Call*>(data)->headers[ascii_lower(name)] = value;
        },
        &p->call);
  }
  auto type = p->call.headers.find("content-type");
  p->call.raw = type != p->call.headers.end() && type->second.rfind("application/json", 0) != 0;

  if (!p->call.caller.local) {
    // Refused before anything runs; the dispatcher words the refusal.
    return dispatch_call(p);
  }
  p->body = webkit_uri_scheme_request_get_http_body(req);
  if (!p->body) return dispatch_call(p);
  read_body_chunk(p);
}

// --- navigation: the view shows the bundle and nothing else

// A followed web link goes where the link-click script sends new-window links: opener.open_url,
// called as the main window, under the opener's URL scope.
void hand_to_opener(const std::string& url) {
  Call call;
  call.key = "opener.open_url";
  call.caller = Caller{g_host->label, g_host->label, true};
  std::string body = Json{{"url", url}}.dump();
  call.body.assign(body.begin(), body.end());
  g_host->dispatcher->dispatch(std::move(call), [url](Reply reply) {
    if (!reply) log::warn(kTarget, "opening " + url + " failed: " + reply.error());
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  switch (decide_navigation(url, link)) {
    case NavigationVerdict::Allow: webkit_policy_decision_use(decision); return TRUE;
    case NavigationVerdict::ToOpener: hand_to_opener(url); break;
    case NavigationVerdict::Refuse: log::info(kTarget, navigation_refusal_record(url)); break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  WebProcessEnd end = reason == WEBKIT_WEB_PROCESS_CRASHED               ? WebProcessEnd::Crashed
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::ExceededMemoryLimit
                                                                           : WebProcessEnd::TerminatedByHost;
  auto record = web_process_end_record(end);
  if (!record) return;
  log::error(kTarget, *record);
  post_to_main([] { webkit_web_view_load_uri(g_host->view, g_host->index_url.c_str()); });
}

// A document of the bundle that a foreign page frames stops before its scripts run. (WebKit takes
// no frame-ancestors policy from a custom scheme's response.)
std::string frame_guard_script() {
  return "(() => {\n"
         "  const bundle = '" + std::string(kBundleOrigin) + "'\n" + R"js(
  if (window === window.top || location.origin !== bundle) return
  const ancestors = location.ancestorOrigins
  for (let i = 0; i < ancestors.length; i++) {
    if (ancestors[i] !== bundle) {
      window.stop()
      document.documentElement?.replaceChildren()
      return
    }
  }
})();
)js";
}

// --- window

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(g_host->window), title);
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  return gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr,
                                  nullptr);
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

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_host->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "meridot");
  webkit_application_info_set_version(info, 0, 1, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}
#endif

bool automation_requested() {
#ifdef MERIDOT_AUTOMATION
  return started_for_automation();
#else
  return false;
#endif
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GtkWindow* main_gtk_window() { return g_host ? GTK_WINDOW(g_host->window) : nullptr; }

Result<void> init_event_loop() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to create the window event loop: no display");
  return {};
}

Result<void> run_main_window(WindowRun run) {
  static Host host;
  host.context = run.context;
  host.dispatcher = run.dispatcher;
  g_host = &host;
  const WindowConfig& def = run.context->main_window();
  host.label = def.label;

  std::string data_dir = run.web_data_folder + "/EBWebView";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {kBundleScheme.data(), kIpcScheme.data()}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web, std::string(kBundleScheme).c_str(), on_bundle_request, nullptr,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web, std::string(kIpcScheme).c_str(), on_ipc_request, nullptr, nullptr);

  bool automation = automation_requested();
#ifdef MERIDOT_AUTOMATION
  if (automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  run.init_scripts.insert(run.init_scripts.begin(), frame_guard_script());
  for (const auto& js : run.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
#ifdef MERIDOT_BENCH_MARKS
  add_bench_marks(ucm);
#endif

  host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                           "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(host.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  set_web_view_painting(settings);

  GdkPixbuf* icon = icon_pixbuf(*run.context->icon);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(host.window);
  gtk_window_set_title(win, def.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(def.width), static_cast<int>(def.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(def.min_width);
  hints.min_height = static_cast<int>(def.min_height);
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, def.resizable);
  if (def.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
  g_signal_connect(host.view, "notify::title", G_CALLBACK(on_title_changed), nullptr);
  g_signal_connect(host.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(host.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  if (automation) {
    g_signal_connect(host.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       gtk_widget_destroy(g_host->window);
                     }),
                     nullptr);
  }

  host.index_url = std::string(kBundleOrigin) + "/" + def.url;
  webkit_web_view_load_uri(host.view, host.index_url.c_str());
  gtk_widget_show_all(host.window);
  gtk_main();
  return {};
}

}  // namespace meridot::platform
