#pragma once
// The document's request description (`clientConfig`) checked and turned into what the HTTP
// service sends: a network request, or the response a data URL stands for.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bridge.hpp"
#include "core/scope.hpp"

namespace meridot::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ProxySetting {
  std::string url;
  std::optional<std::string> no_proxy;
  std::optional<std::string> username, password;
};

struct NetworkRequest {
  std::string method;  // letter case as given
  std::string url;     // normalised
  HeaderList headers;  // what goes out, service headers included
  std::optional<Bytes> body;
  long max_redirections = 10;                  // 0: redirects are not followed
  std::optional<long> connect_timeout_ms;
  std::optional<ProxySetting> proxy;
  std::optional<CallScope> scope;  // every redirect target must lie in it too
};

// A data URL answered from its own content.
struct DataResponse {
  std::string url;
  std::string mime_type;
  Bytes body;
};

using PreparedRequest = std::variant<NetworkRequest, DataResponse>;

// What the service adds to every network request.
struct RequestDefaults {
  std::string user_agent;
  std::string origin;
};

// Checks `clientConfig` in this order: scheme, URL scope, `danger`, method, header names and values;
// then adds the service's headers.
Result<PreparedRequest> prepare_request(const Invocation& inv, const RequestDefaults& defaults);

// Whether a header of that name is in the list, names compared without regard to A-Z case.
bool has_header(const HeaderList& headers, std::string_view lower_name);

// Token rules for methods and header names; the value rule; the names a document may not set.
bool is_token(std::string_view s);
bool is_header_value(std::string_view s);
bool is_forbidden_header(std::string_view lower_name);

// The data URL's content: "failed to process data url" / "failed to decode data url into bytes".
Result<DataResponse> decode_data_url(std::string_view url);

// The standard reason phrase of a status, empty for a code without one.
std::string_view status_text(long status);

}  // namespace meridot::http
