// The schemes' handlers: they read the request's fields, stream the call's body in, and hand the
// response's bytes to WebKit. What goes on the wire is decided in core/scheme_wire.

#include "platform/linux/schemes.hpp"

#include <memory>
#include <variant>

#include "config/app_config.hpp"
#include "core/scheme_wire.hpp"
#include "core/text.hpp"
#include "platform/linux/glib_util.hpp"
#include "platform/platform.hpp"

namespace meridot::platform {
namespace {

using Body = std::variant<std::string, Bytes>;

// The body handed to the stream as it is, not copied; freed with the stream.
GBytes* bytes_of(Body body) {
  // The body is moved to the heap so the pointer handed to GBytes stays valid for as long as the
  // bytes live; the free function deletes it.
  auto* owned = new Body(std::move(body));
  // Both alternatives have data() and size(), so one generic lambda reads either kind of body.
  auto [data, size] = std::visit([](const auto& b) { return std::pair<const void*, gsize>(b.data(), b.size()); }, *owned);
  return g_bytes_new_with_free_func(data, size, [](gpointer p) { delete static_cast<Body*>(p); }, owned);
}

void respond(WebKitURISchemeRequest* req, SchemeResponse r) {
  // The stream, the response and these bytes each drop their own reference at scope end; WebKit
  // keeps what it still needs.
  g_autoptr(GBytes) bytes = bytes_of(std::move(r.body));
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) resp = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  // Without a status the response keeps WebKit's default status.
  if (r.status) webkit_uri_scheme_response_set_status(resp, *r.status, r.reason.c_str());
  webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // the response takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp);
}

// --- bundle scheme

void on_bundle_request(WebKitURISchemeRequest* req, gpointer data) {
  const auto* host = static_cast<const SchemeHost*>(data);
  const char* path = webkit_uri_scheme_request_get_path(req);
  // A request with no path is looked up as "/".
  auto asset = resolve_asset(*host->assets, path ? path : "/");
  if (!asset) {
    // A failed lookup finishes the request as not found, carrying the lookup's error text.
    g_autoptr(GError) err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    return;
  }
  respond(req, asset_response(std::move(*asset)));
}

// --- calls scheme

// A call being read or run. The request holds the reference the handler took until it is answered.
struct PendingCall {
  SchemeHost* host;
  // The extra reference taken in on_call_request; answer drops it.
  WebKitURISchemeRequest* req;
  std::string origin;
  Call call;
  GObjectPtr<GInputStream> body;  // while it is read
};

// Main thread: answers the request and lets go of it.
void answer(WebKitURISchemeRequest* req, SchemeResponse r) {
  // The g_autoptr adopts the reference taken at request time and releases it once the response is
  // sent, so every answered call is unreferenced once.
  g_autoptr(WebKitURISchemeRequest) held = req;
  respond(held, std::move(r));
}

// The dispatcher's callback may run on any thread, so the response is built and sent from a job
// posted to the main thread. The reply is put behind a shared_ptr so that job captures only
// copyable values.
void dispatch_call(std::unique_ptr<PendingCall> p) {
  p->host->dispatcher->dispatch(std::move(p->call), [req = p->req, origin = p->origin](Reply reply) {
    auto shared = std::make_shared<Reply>(std::move(reply));
    post_to_main([req, origin, shared] { answer(req, call_response(std::move(*shared), origin)); });
  });
}

// Declared here because reading a chunk and handling it call each other.
void read_body_chunk(std::unique_ptr<PendingCall> p);

void on_body_chunk(GObject* src, GAsyncResult* res, gpointer data) {
  // Takes back the ownership that read_body_chunk released into the async call.
  std::unique_ptr<PendingCall> p(static_cast<PendingCall*>(data));
  g_autoptr(GError) err = nullptr;
  g_autoptr(GBytes) chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, &err);
  if (!chunk) {
    std::string text = err ? err->message : "cannot read the call's body";
    // A read error answers the call with a one-line error, and the request is released through
    // answer.
    return answer(p->req, call_response(fail(one_line(text)), p->origin));
  }
  gsize n = 0;
  const auto* d = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &n));
  // A read of zero bytes marks the end of the body; the stream is dropped and the call is
  // dispatched.
  if (n == 0) {
    p->body.reset();
    return dispatch_call(std::move(p));
  }
  // Chunks are appended in order; a 150 KiB body takes three reads of up to 64 KiB, then one empty
  // read.
  p->call.body.insert(p->call.body.end(), d, d + n);
  read_body_chunk(std::move(p));
}

void read_body_chunk(std::unique_ptr<PendingCall> p) {
  GInputStream* body = p->body.get();
  // The async read owns the pending call until on_body_chunk adopts it again.
  g_input_stream_read_bytes_async(body, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, p.release());
}

void on_call_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* host = static_cast<SchemeHost*>(data);
  SchemeRequest request;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  const char* path = webkit_uri_scheme_request_get_path(req);
  request.method = method ? method : "";
  request.path = path ? path : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer list) {
          static_cast<HeaderList*>(list)->emplace_back(name, value);
        },
        &request.headers);
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  // The window label is set only for requests from the host's own view; calls from any other view
  // carry no window.
  if (view && view == host->view) request.window = host->window_label;

  // incoming_call decides from the request whether this is a preflight, which origin to answer,
  // and whether a body should be read.
  IncomingCall in = incoming_call(request, kBundleOrigin);
  // Taken before the first answer path, because each path ends in answer, which drops this
  // reference.
  g_object_ref(req);  // until answered
  if (in.preflight) return answer(req, preflight_response(in.origin));
  std::unique_ptr<PendingCall> p(new PendingCall{host, req, std::move(in.origin), std::move(in.call), nullptr});
  if (in.read_body) p->body.reset(webkit_uri_scheme_request_get_http_body(req));
  // With no body stream the call is dispatched right away with an empty body.
  if (!p->body) return dispatch_call(std::move(p));
  read_body_chunk(std::move(p));
}

}  // namespace

// Both schemes are marked secure and CORS-enabled before their handlers are registered. The host
// is passed as user data with no destroy notifier, so it must outlive the web context.
void register_schemes(WebKitWebContext* web, SchemeHost* host) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (std::string_view scheme : {kBundleScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
  }
  webkit_web_context_register_uri_scheme(web, std::string(kBundleScheme).c_str(), on_bundle_request, host, nullptr);
  webkit_web_context_register_uri_scheme(web, std::string(kIpcScheme).c_str(), on_call_request, host, nullptr);
}

}  // namespace meridot::platform
