/*
 * Translates between the web view's scheme requests and the bridge's Call and Reply. incoming_call
 * normalises header names and works out the caller and body handling; call_response and
 * preflight_response both go through with_cors, so replies and preflights carry the same CORS
 * headers. asset_response serves bundle files with no status and no CORS headers.
 */
#include "core/scheme_wire.hpp"

#include "core/text.hpp"

namespace meridot {
namespace {

constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kTextType = "text/plain;charset=utf-8";
constexpr std::string_view kBytesType = "application/octet-stream";

SchemeResponse with_cors(int status, std::string_view type, std::string_view origin,
                         std::variant<std::string, Bytes> body) {
  SchemeResponse r;
  r.status = status;
  // Any status other than 200 is given "Bad Request", the only failure this file sends.
  r.reason = status == 200 ? "OK" : "Bad Request";
  r.content_type = type;
  // A request without an Origin header is answered with "null" as the allowed origin.
  r.headers = {{"Content-Type", std::string(type)},
               {"Access-Control-Allow-Origin", origin.empty() ? "null" : std::string(origin)},
               {"Access-Control-Expose-Headers", "Content-Type"},
               {"Access-Control-Allow-Methods", "POST, OPTIONS"},
               {"Access-Control-Allow-Headers", "*"},
               {"Cache-Control", "no-store"}};
  r.body = std::move(body);
  return r;
}

}  // namespace

IncomingCall incoming_call(const SchemeRequest& request, std::string_view bundle_origin) {
  IncomingCall in;
  Call& call = in.call;
  // Names are lower-cased so lookups ignore case; a later header whose name differs only in case
  // overwrites the earlier one.
  for (const auto& [name, value] : request.headers) call.headers[ascii_lower(name)] = value;
  if (auto origin = call.headers.find("origin"); origin != call.headers.end()) in.origin = origin->second;
  // A preflight returns before the key and caller are set, leaving the Call at its defaults.
  if (request.method == "OPTIONS") {
    in.preflight = true;
    return in;
  }
  // "/service.command" becomes the key "service.command".
  call.key = request.path.starts_with('/') ? request.path.substr(1) : request.path;
  // The host's window label is used for both the window and the web-view label; a request from no
  // view of ours leaves both as they were.
  if (request.window) call.caller.window = call.caller.webview = *request.window;
  // The caller counts as local only when the Origin header equals the bundle origin exactly.
  call.caller.local = in.origin == bundle_origin;
  auto type = call.headers.find("content-type");
  // Without a Content-Type the body is read as JSON; "application/json; charset=utf-8" is JSON
  // too, since only the prefix is tested.
  call.raw = type != call.headers.end() && !type->second.starts_with(kJsonType);
  in.read_body = call.caller.local;
  return in;
}

SchemeResponse call_response(Reply reply, std::string_view origin) {
  // A failed reply becomes a 400 whose plain-text body is the failure's text.
  if (!reply) return with_cors(400, kTextType, origin, reply.error());
  Answer& a = reply.value();
  std::string_view type = kJsonType;
  std::variant<std::string, Bytes> body;
  switch (a.kind) {
    // Compact output with non-ASCII text left as UTF-8; invalid UTF-8 is replaced instead of
    // making dump throw.
    case Answer::Kind::Json: body = a.json.dump(-1, ' ', false, Json::error_handler_t::replace); break;
    case Answer::Kind::Text:
      type = kTextType;
      body = std::move(a.text);
      break;
    case Answer::Kind::Bytes:
      type = kBytesType;
      body = std::move(a.bytes);
      break;
  }
  return with_cors(200, type, origin, std::move(body));
}

SchemeResponse preflight_response(std::string_view origin) {
  return with_cors(200, "text/plain", origin, std::string());
}

SchemeResponse asset_response(Asset asset) {
  SchemeResponse r;
  // No status is set, so the engine's default applies.
  r.content_type = asset.mime;
  r.headers = {{"Content-Type", asset.mime}};
  r.body = std::move(asset.bytes);
  return r;
}

}  // namespace meridot
