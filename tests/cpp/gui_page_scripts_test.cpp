// The scripts the dialog and opener services add to every document, run in a real web view: the
// page's calls go through a calls scheme into a dispatcher whose set grants dialog.message and
// opener.open_url (recorded, not shown or opened) and not dialog.confirm.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>

#include "service_harness.hpp"
#include "services/service.hpp"

using namespace meridot;
using namespace meridot::testing;

namespace {

// Served for every meridot request by on_page_request. The inline script runs after the
// document-start scripts, so their click listeners on window run before this one, and
// lastPrevented shows whether one of them cancelled the click. The link test compares sentCalls
// with the number of clicks expected to reach the opener.
constexpr const char* kPage = R"html(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
  // Runs after the services' listeners: records whether the click reached it cancelled, then keeps
  // the test page from navigating.
  window.lastPrevented = null
  window.addEventListener('click', (e) => { window.lastPrevented = e.defaultPrevented; e.preventDefault() })
  // Counts the calls the page sends to the host.
  window.sentCalls = 0
  const send = window.fetch
  window.fetch = (...args) => { window.sentCalls++; return send(...args) }
</script></body></html>)html";

// Pumps the main loop until done() or the time is up.
template <class F>
bool pump_until(F done, int seconds = 30) {
  // Each check turns the default context once without blocking and then tests done(), so done()
  // sees the effect of every event handled so far; the result is eventually's, false when the
  // limit passes first.
  return eventually(
      [&] {
        g_main_context_iteration(nullptr, FALSE);
        return done();
      },
      std::chrono::seconds(seconds));
}

// Keeps the loop turning for ms milliseconds, so pending sources and callbacks get handled;
// pump_until's 30 s default caps any longer wait.
void pump_for(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pump_until([&] { return std::chrono::steady_clock::now() >= until; });
}

// One host call as its handler received it, kept in arrival order in calls_.
struct Recorded {
  std::string key;
  Json args;
};

class GuiPageScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    // The reply is kept, not sent, so the page's request stays open; the alert test checks that
    // all three alerts returned while these replies were still held.
    d_.add_async("dialog.message", [this](Invocation inv, ReplyFn reply) {
      calls_.push_back({inv.key, inv.args});
      held_.push_back(std::move(reply));  // answered later: alert must not wait for it
    });
    // Recorded and answered at once with no value; nothing is opened.
    d_.add_async("opener.open_url", [this](Invocation inv, ReplyFn reply) {
      calls_.push_back({inv.key, inv.args});
      reply(Answer::none());
    });
    open_view();
  }

  void TearDown() override {
    // Held replies are answered before the view goes, which finishes their open requests; pump_for
    // then lets the loop handle what follows the destroy.
    for (auto& r : held_) r(Answer::none());
    if (window_) gtk_widget_destroy(window_);
    pump_for(100);
  }

  void open_view() {
    // An ephemeral data manager, so no stored site data carries over from one test to the next.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    for (const char* scheme : {"meridot", "ipc"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(web, "meridot", on_page_request, nullptr, nullptr);
    // Only the ipc handler gets the fixture, which it needs to reach d_.
    webkit_web_context_register_uri_scheme(web, "ipc", on_ipc_request, this, nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Opener scripts are added before dialog scripts; all are injected at document start in every
    // frame, so they run before kPage's own script.
    for (auto* service : {opener_.get(), dialog_.get()}) {
      for (const auto& js : service->init_scripts()) {
        WebKitUserScript* s = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
      }
    }
    // The view holds the context and the content manager from here on, so the local references are
    // dropped right after.
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_unref(web);
    // An offscreen window lets the view be realized and load without appearing on the screen.
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, "meridot://localhost/index.html");
    ASSERT_TRUE(pump_until([this] { return !webkit_web_view_is_loading(view_); })) << "page did not load";
  }

  static void on_page_request(WebKitURISchemeRequest* req, gpointer) {
    // Length -1 means kPage is read up to its terminating NUL; the string is static, so no destroy
    // function is given.
    GInputStream* s = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
    webkit_uri_scheme_request_finish(req, s, -1, "text/html");
    g_object_unref(s);
  }

  // A small stand-in for the window's calls glue: body in, dispatcher, answer out.
  static void on_ipc_request(WebKitURISchemeRequest* req, gpointer self) {
    auto* t = static_cast<GuiPageScripts*>(self);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    // The request's Origin is echoed back as the allowed origin, or * when the request has none.
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    std::string allow = origin ? origin : "*";
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    // CORS preflight is answered at once with an empty 200 and never reaches the dispatcher.
    if (method && std::string(method) == "OPTIONS") return finish(req, allow, 200, "text/plain", "");
    Call call;
    // The command key is the path without its leading slash: a path /opener.open_url gives the key
    // opener.open_url.
    call.key = std::string(webkit_uri_scheme_request_get_path(req)).substr(1);
    call.caller = main_window();
    call.headers["content-type"] = "application/json";
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) {
      char buf[4096];
      gssize n;
      // Reads the body in 4096-byte pieces until end (0) or error (-1).
      while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0)
        call.body.insert(call.body.end(), buf, buf + n);
      g_object_unref(body);
    }
    // The request must outlive this function, since the reply may come much later (dialog.message
    // replies wait until TearDown); the reply callback drops this reference.
    g_object_ref(req);
    t->d_.dispatch(std::move(call), [req, allow](Reply r) {
      // Success returns the reply JSON with 200; failure returns the error text with 400, such as
      // the dialog.confirm refusal the alert test expects.
      if (r.ok())
        finish(req, allow, 200, "application/json", r->json.dump());
      else
        finish(req, allow, 400, "text/plain;charset=utf-8", r.error());
      g_object_unref(req);
    });
  }

  // Builds the response from text, giving its byte size as the length, with the echoed origin and
  // Allow-Headers * so any request header passes CORS.
  static void finish(WebKitURISchemeRequest* req, const std::string& allow, int status, const char* type,
                     const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, text.size());
    webkit_uri_scheme_response_set_status(resp, status, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, type);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", type);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", allow.c_str());
    soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(s);
    g_bytes_unref(bytes);
  }

  // Runs the body of an async function in the page; its JSON result.
  Json run(const std::string& body) {
    // Lives on this frame; the completion callback fills it and sets done, which run pumps for.
    struct State {
      bool done = false;
      std::string json, error;
    } st;
    // The body runs as an async function, so it may await; its resolved value is what comes back.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* o, GAsyncResult* res, gpointer p) {
          auto* s = static_cast<State*>(p);
          GError* e = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), res, &e);
          if (!v) {
            s->error = e->message;
            g_error_free(e);
          } else {
            // Serialized without indentation; a value with no JSON form gives a null pointer and
            // is read as "null".
            char* j = jsc_value_to_json(v, 0);
            s->json = j ? j : "null";
            g_free(j);
            g_object_unref(v);
          }
          s->done = true;
        },
        &st);
    EXPECT_TRUE(pump_until([&] { return st.done; })) << "script did not finish";
    EXPECT_EQ(st.error, "");
    // The text is empty only when the call failed, and then the result is a null Json.
    return st.json.empty() ? Json() : Json::parse(st.json);
  }

  std::vector<Recorded> of_key(const std::string& key) const {
    std::vector<Recorded> out;
    for (const auto& c : calls_)
      if (c.key == key) out.push_back(c);
    return out;
  }

  // dialog.confirm is not granted, so its calls are refused by the dispatcher.
  PermissionSet set_ = grant({{"dialog.message", 0}, {"opener.open_url", 0}});
  WorkerPool pool_{1};
  Dispatcher d_{set_, pool_};
  std::unique_ptr<Service> opener_ = make_opener_service();
  std::unique_ptr<Service> dialog_ = make_dialog_service();
  std::vector<Recorded> calls_;
  std::vector<ReplyFn> held_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

TEST_F(GuiPageScripts, AlertShowsTheMessageWithoutWaitingAndConfirmIsRefused) {
  Json r = run(R"js(
    const returned = [alert('Проверка\nсвязи'), alert(), alert(42)]
    let refused = null
    const answer = confirm('Удалить?')
    const isPromise = answer instanceof Promise
    try { await answer } catch (e) { refused = String(e) }
    return { returned, isPromise, refused }
  )js");
  // The three alerts returned while their host calls are still unanswered.
  EXPECT_EQ(r["returned"], Json::parse("[null, null, null]"));
  EXPECT_EQ(r["isPromise"], true);
  EXPECT_EQ(r["refused"], "Command dialog.confirm not allowed by ACL");
  // The alerts did not wait for their host calls, so these may still be arriving after run
  // returns.
  ASSERT_TRUE(pump_until([this] { return of_key("dialog.message").size() == 3; }));
  std::vector<std::string> shown;
  // alert() is expected to send an empty message and alert(42) the text "42"; "?" marks a call
  // without one.
  for (const auto& c : of_key("dialog.message")) shown.push_back(c.args.value("message", "?"));
  // Sorted because the three requests may reach the dispatcher in any order.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"", "42", "Проверка\nсвязи"}));
  // All three replies are still held, proving none was needed for alert to return.
  EXPECT_EQ(held_.size(), 3u);
}

TEST_F(GuiPageScripts, LinkClicksThatWouldOpenANewWindowGoToTheOpener) {
  struct Case {
    const char* href;
    const char* target;
    Json init;  // MouseEvent options
    bool opened;
    // opened means the click is expected to be cancelled and its URL sent to the opener: here a
    // plain click with _blank, ctrl or shift, mailto and tel, but not ctrl+alt, meta, the middle
    // button, a click the page cancelled, file, javascript or relative links.
    bool inner = false;      // click on an element inside the link
    bool cancelled = false;  // the page cancels the click first
  } cases[] = {
      {"https://example.ru/a", "_blank", Json::object(), true},
      {"https://example.ru/a", "_blank", Json::object(), true, true},
      {"http://localhost:8080/a", "_blank", Json::object(), true},
      {"https://example.ru/a", "", Json::object(), false},
      {"https://example.ru/a", "", {{"ctrlKey", true}}, true},
      {"https://example.ru/a", "_self", {{"shiftKey", true}}, true},
      {"https://example.ru/a", "", {{"ctrlKey", true}, {"altKey", true}}, false},
      {"https://example.ru/a", "_blank", {{"metaKey", true}}, false},
      {"https://example.ru/a", "_blank", {{"button", 1}}, false},
      {"https://example.ru/a", "_blank", Json::object(), false, false, true},
      {"mailto:info@rovalis.ru", "", {{"ctrlKey", true}}, true},
      {"tel:+74950000000", "_blank", Json::object(), true},
      {"file:///etc/hostname", "_blank", Json::object(), false},
      {"javascript:void(0)", "_blank", Json::object(), false},
      {"/relative", "_blank", Json::object(), false},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::string sep = std::string(c.href).find('?') == std::string::npos ? "?" : "&";
    std::string href = std::string(c.href) + sep + "case=" + std::to_string(i);
    Json args = {{"href", href}, {"target", c.target}, {"init", c.init}, {"inner", c.inner}, {"cancel", c.cancelled}};
    Json r = run("const c = " + args.dump() + R"js(
      const a = document.createElement('a')
      a.href = c.href
      if (c.target) a.target = c.target
      const inner = document.createElement('span')
      inner.textContent = 'ссылка'
      a.append(inner)
      document.body.append(a)
      if (c.cancel) a.addEventListener('click', (e) => e.preventDefault())
      window.lastPrevented = null
      ;(c.inner ? inner : a).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...c.init }))
      return { prevented: window.lastPrevented, href: a.href }
    )js");
    // kPage's window listener runs last, so it sees the click cancelled either by a service script
    // (opened) or by the page's own listener on the link.
    EXPECT_EQ(r["prevented"], c.opened || c.cancelled) << href;
    // a.href is the URL as the browser resolved it, which is what the opener is expected to
    // receive.
    if (c.opened) expected.push_back(r["href"].get<std::string>());
  }
  // The page sends its calls as the clicks happen: once all it sent have come, no other can come.
  const auto sent = run("return window.sentCalls").get<std::size_t>();
  EXPECT_EQ(sent, expected.size());
  // Every call the page sent is counted, so once that many have arrived no further one can come.
  ASSERT_TRUE(pump_until([&] { return of_key("opener.open_url").size() >= sent; }));
  std::vector<std::string> opened;
  for (const auto& c : of_key("opener.open_url")) opened.push_back(c.args.value("url", "?"));
  std::sort(opened.begin(), opened.end());
  // Both are sorted because requests may arrive out of click order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}
