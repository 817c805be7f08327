#pragma once
// The two private schemes on the wire, as plain data: a request of the calls scheme becomes a Call,
// a reply becomes the response's status, headers and body, and a bundle asset becomes its response.
// The platform glue reads the request's fields, moves the bytes and nothing else.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bridge.hpp"
#include "core/bundle.hpp"

namespace meridot {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request of the calls scheme as the web view hands it over.
struct SchemeRequest {
  std::string method;                 // "POST", "OPTIONS" …; empty when the view gives none
  std::string path;                   // the URI's path, "/service.command"
  HeaderList headers;                 // as sent, in order
  std::optional<std::string> window;  // label of the host's window whose view sent it; nullopt: no view of ours
};

// What becomes of a request. The caller's identity comes from the host's own records (window) and
// the request's origin, never from anything else the page sends.
struct IncomingCall {
  bool preflight = false;  // a CORS preflight: answered with preflight_response at once
  std::string origin;      // the Origin header; empty when absent
  Call call;               // key, caller, headers with lower-case names, raw flag; no body yet
  bool read_body = false;  // the body is read before dispatching; a call from outside the bundle is
                           // dispatched (and refused) without it
};
IncomingCall incoming_call(const SchemeRequest& request, std::string_view bundle_origin);

// A response for the web view.
struct SchemeResponse {
  std::optional<int> status;  // with its reason phrase; nullopt: the engine's default
  std::string reason;
  std::string content_type;
  HeaderList headers;  // in order
  std::variant<std::string, Bytes> body;
};

// A call's answer: 200 with the JSON, text or bytes, or 400 with the failure's text; the CORS headers
// name the request's origin ("null" when it had none).
SchemeResponse call_response(Reply reply, std::string_view origin);
SchemeResponse preflight_response(std::string_view origin);

// A document of the embedded bundle.
SchemeResponse asset_response(Asset asset);

}  // namespace meridot
