/*
 * Turns the clientConfig argument of http.fetch into a prepared request. prepare_request trims the
 * URL and looks at its scheme first. A data URL is decoded on the spot into a DataResponse, http
 * and https URLs go through network_request, and any other scheme fails. network_request checks
 * the URL and any page proxy against the call's URL scope, reads method, headers, body and options
 * through ConfigReader, drops the headers a page may not set and adds the service's own. The
 * header and token checks are exported too, with status_text for response heads.
 */
#include "services/http_request.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/json_fields.hpp"
#include "core/text.hpp"

namespace meridot::http {
namespace {

// --- reading `clientConfig`

// The fields of `clientConfig` that are not plain texts.
class ConfigReader {
 public:
  explicit ConfigReader(JsonFields fields) : fields_(std::move(fields)) {}

  const JsonFields& fields() const { return fields_; }

  // headers is required and must be a list of two-string pairs. ["a","b"] is accepted, while
  // ["a",1] fails the whole request.
  Result<HeaderList> headers() const {
    auto list = fields_.required("headers", JsonKind::List);
    if (!list) return std::move(list).take_error();
    HeaderList out;
    for (const Json& pair : **list) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return wrong_type(pair, "a pair of strings");
      out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
  }

  // data is optional: when absent there is no body, while an empty list gives an empty body. Each
  // element must be an unsigned integer up to 255.
  Result<std::optional<Bytes>> data() const {
    auto list = fields_.given("data", JsonKind::List);
    if (!list) return std::move(list).take_error();
    if (!*list) return std::optional<Bytes>{};
    Bytes out;
    out.reserve((*list)->size());
    for (const Json& b : **list) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return wrong_type(b, "u8");
      out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return std::optional<Bytes>(std::move(out));
  }

  // Accepts unsigned integers up to 0x7fffffff, so the value always fits a long. An absent field
  // gives nullopt.
  Result<std::optional<long>> whole_number(const char* field) const {
    const Json* v = fields_.given(field);
    if (!v) return std::optional<long>{};
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0x7fffffffu) return wrong_type(*v, "u32");
    return std::optional<long>(static_cast<long>(v->get<std::uint64_t>()));
  }

  // Looks for "https" for an https URL and "http" otherwise, then for "all". The first key present
  // wins even if its value is then rejected; an https request with both "https" and "all" uses
  // "https".
  Result<std::optional<ProxySetting>> proxy(std::string_view scheme) const {
    auto p = fields_.given("proxy", JsonKind::Map);
    if (!p) return std::move(p).take_error();
    if (!*p) return std::optional<ProxySetting>{};
    const JsonFields entries = fields_.inner(**p, "proxy");
    for (const char* key : {scheme == "https" ? "https" : "http", "all"}) {
      if (const Json* e = entries.given(key)) return proxy_entry(*e);
    }
    return std::optional<ProxySetting>{};
  }

 private:
  // A plain string is the proxy URL, and an object needs a string url. noProxy is taken only when
  // it is a string and ignored otherwise. basicAuth is read only when it is an object, and then
  // both username and password must be strings.
  Result<std::optional<ProxySetting>> proxy_entry(const Json& e) const {
    ProxySetting s;
    if (e.is_string()) {
      s.url = e.get<std::string>();
      return std::optional<ProxySetting>(std::move(s));
    }
    if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) return wrong_type(e, "a proxy");
    s.url = e["url"].get<std::string>();
    if (auto it = e.find("noProxy"); it != e.end() && it->is_string()) s.no_proxy = it->get<std::string>();
    if (auto it = e.find("basicAuth"); it != e.end() && it->is_object()) {
      const Json& auth = *it;
      if (!auth.value("username", Json()).is_string() || !auth.value("password", Json()).is_string())
        return wrong_type(auth, "a user name and password");
      s.username = auth["username"].get<std::string>();
      s.password = auth["password"].get<std::string>();
    }
    return std::optional<ProxySetting>(std::move(s));
  }

  // The field is not named: the text says only what the value is and what was expected.
  Error wrong_type(const Json& v, const char* expected) const { return fields_.wrong_type({}, v, expected); }

  JsonFields fields_;
};

// --- headers

// The document's headers with the forbidden ones dropped; names and values checked.
Result<HeaderList> checked_headers(HeaderList given) {
  HeaderList out;
  // Names are checked before the forbidden test, so a forbidden name with bad characters still
  // fails. A forbidden header is dropped before its value is checked.
  for (auto& [name, value] : given) {
    if (!is_token(name)) return fail("invalid HTTP header name");
    if (is_forbidden_header(ascii_lower(name))) continue;
    if (!is_header_value(value)) return fail("failed to parse header value");
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

void add_service_headers(NetworkRequest& r, const RequestDefaults& defaults) {
  // A POST or PUT with no body, or an empty one, carries content-length 0.
  bool has_body = r.body && !r.body->empty();
  if ((r.method == "POST" || r.method == "PUT") && !has_body) r.headers.emplace_back("content-length", "0");
  if (has_header(r.headers, "range") && !has_header(r.headers, "accept-encoding"))
    r.headers.emplace_back("accept-encoding", "identity");
  // origin is always added from the defaults; any origin header the page sent was dropped as
  // forbidden.
  if (!has_header(r.headers, "user-agent")) r.headers.emplace_back("user-agent", defaults.user_agent);
  r.headers.emplace_back("origin", defaults.origin);
}

// A proxy that the page names gets the whole request, so it must lie in the URL scope itself; a
// proxy without a scheme is an HTTP proxy, as libcurl takes it. libcurl is given the form tested.
Result<void> check_page_proxy(ProxySetting& proxy, const CallScope& scope) {
  std::string text = proxy.url.find("://") == std::string::npos ? "http://" + proxy.url : proxy.url;
  auto url = parse_url(text);
  // A proxy URL that does not parse is reported in the same way as one outside the scope.
  if (!url) return fail("url not allowed on the configured scope: " + proxy.url);
  if (!isUrlAllowed(*url, scope)) return url_refusal(*url);
  proxy.url = url->text;
  return {};
}

// maxRedirections (0: redirects are not followed), connectTimeout (ms) and proxy.
Result<void> read_options(const ConfigReader& config, const ParsedUrl& url, const CallScope& scope,
                          NetworkRequest& r) {
  auto redirections = config.whole_number("maxRedirections");
  if (!redirections) return std::move(redirections).take_error();
  // An absent maxRedirections keeps the request's default. connectTimeout is stored even when
  // absent, as nullopt.
  if (*redirections) r.max_redirections = **redirections;
  auto timeout = config.whole_number("connectTimeout");
  if (!timeout) return std::move(timeout).take_error();
  r.connect_timeout_ms = *timeout;
  auto proxy = config.proxy(url.scheme);
  if (!proxy) return std::move(proxy).take_error();
  // A page proxy must pass the scope check before it is stored.
  if (*proxy)
    if (auto checked = check_page_proxy(**proxy, scope); !checked) return checked;
  r.proxy = std::move(*proxy);
  return {};
}

Result<NetworkRequest> network_request(const Invocation& inv, const ConfigReader& config, const ParsedUrl& url,
                                       const RequestDefaults& defaults) {
  CallScope scope{inv.scopes, inv.global_scope};
  // The scope is checked before any other field is read. A danger field is refused whatever its
  // value.
  if (!isUrlAllowed(url, scope)) return url_refusal(url);
  if (config.fields().given("danger")) return fail("dangerous settings used but are not enabled");

  NetworkRequest r;
  r.scope = std::move(scope);
  r.url = url.text;
  auto method = config.fields().required_text("method");
  if (!method) return std::move(method).take_error();
  // The method must be a token: "GET" passes, "GE T" fails.
  if (!is_token(*method)) return fail("invalid HTTP method");
  r.method = std::move(*method);

  auto given = config.headers();
  if (!given) return std::move(given).take_error();
  auto headers = checked_headers(std::move(*given));
  if (!headers) return std::move(headers).take_error();
  r.headers = std::move(*headers);

  auto body = config.data();
  if (!body) return std::move(body).take_error();
  r.body = std::move(*body);
  if (auto options = read_options(config, url, *r.scope, r); !options) return std::move(options).take_error();
  add_service_headers(r, defaults);
  return r;
}

// --- URL text

// Leading and trailing C0 controls and spaces (U+0000 to U+0020) are not part of a URL.
std::string_view trim_c0_and_space(std::string_view s) {
  // Built at compile time from the 33 characters 0x00 to 0x20. Passing the size keeps the NUL
  // character in the set.
  static constexpr auto kC0AndSpace = [] {
    std::array<char, 0x21> chars{};
    for (std::size_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<char>(i);
    return chars;
  }();
  return trim(s, std::string_view(kC0AndSpace.data(), kC0AndSpace.size()));
}

bool is_network_scheme(std::string_view scheme) {
  const std::string s = ascii_lower(scheme);
  return s == "http" || s == "https";
}

// --- data URLs

constexpr std::string_view kAsciiWhitespace = " \t\n\f\r";

bool is_ascii_whitespace(char c) { return kAsciiWhitespace.find(c) != std::string_view::npos; }

Bytes percent_bytes(std::string_view s) {
  std::string text = percent_decode(s);
  return Bytes(text.begin(), text.end());
}

// Values of the standard base64 alphabet, and -1 for anything else, '=' included.
int base64_value(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The forgiving base64 decoding of the web platform.
std::optional<Bytes> forgiving_base64(const Bytes& in) {
  Bytes s;
  for (std::uint8_t c : in)
    if (!is_ascii_whitespace(static_cast<char>(c))) s.push_back(c);
  // Padding is removed only when the length is a multiple of four, and at most two '=' go.
  if (s.size() % 4 == 0) {
    for (int i = 0; i < 2 && !s.empty() && s.back() == '='; ++i) s.pop_back();
  }
  // One leftover character cannot make a whole byte. Worked example: "YQ==" becomes "YQ", whose
  // values 24 and 16 give 12 bits; (24*64+16)>>4 = 97 is the one byte out, and the last four bits
  // are dropped.
  if (s.size() % 4 == 1) return std::nullopt;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t c : s) {
    int v = base64_value(c);
    // An '=' left anywhere else fails here.
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Removes a trailing ";" + spaces + "base64" (any case) from the type; true when it was there.
bool strip_base64_marker(std::string_view& type) {
  // For example, "text/plain;  BASE64" becomes "text/plain", while "base64" alone or "xbase64" is
  // left as it is.
  std::string t = ascii_lower(type);
  if (t.size() < 6 || t.compare(t.size() - 6, 6, "base64") != 0) return false;
  std::size_t i = t.size() - 6;
  while (i > 0 && t[i - 1] == ' ') --i;
  if (i == 0 || t[i - 1] != ';') return false;
  type = type.substr(0, i - 1);
  return true;
}

}  // namespace

// lower_name must already be lower case; only the stored names are lowered.
bool has_header(const HeaderList& headers, std::string_view lower_name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return ascii_lower(h.first) == lower_name; });
}

bool is_token(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  // An empty name is not a token.
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view s) {
  // Allows only tab, space and visible ASCII, so any byte from 0x80 up fails whether char is
  // signed or not. An empty value passes.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// n must be lower case. Any name starting with "proxy-" or "sec-" is forbidden as well.
bool is_forbidden_header(std::string_view n) {
  static constexpr std::array<std::string_view, 19> names = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection",     "content-length",  "cookie",                         "date",
      "dnt",            "expect",          "host",                           "origin",
      "referer",        "set-cookie",      "te",                             "trailer",
      "transfer-encoding", "upgrade",    "via"};
  if (n.starts_with("proxy-") || n.starts_with("sec-")) return true;
  return std::find(names.begin(), names.end(), n) != names.end();
}

Result<DataResponse> decode_data_url(std::string_view url) {
  if (url.size() < 5 || ascii_lower(url.substr(0, 5)) != "data:") return fail("failed to process data url");
  std::string_view rest = url.substr(5);
  // The fragment is cut off before the comma is searched for.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return fail("failed to process data url");

  std::string_view type = trim(rest.substr(0, comma), kAsciiWhitespace);
  // The body is percent-decoded before base64 decoding, so "%41" inside base64 data counts as "A".
  Bytes body = percent_bytes(rest.substr(comma + 1));
  if (strip_base64_marker(type)) {
    auto decoded = forgiving_base64(body);
    if (!decoded) return fail("failed to decode data url into bytes");
    body = std::move(*decoded);
  }
  std::string mime(trim(type, kAsciiWhitespace));
  // ";charset=x" becomes "text/plain;charset=x". A type without '/', an empty one included,
  // becomes "text/plain;charset=US-ASCII".
  if (!mime.empty() && mime.front() == ';') mime = "text/plain" + mime;
  if (mime.find('/') == std::string::npos) mime = "text/plain;charset=US-ASCII";
  return DataResponse{std::string(url), std::move(mime), std::move(body)};
}

Result<PreparedRequest> prepare_request(const Invocation& inv, const RequestDefaults& defaults) {
  auto fields = JsonFields::argument(inv, "clientConfig", FieldWording::Plain);
  if (!fields) return std::move(fields).take_error();
  ConfigReader config(std::move(*fields));

  auto url_text = config.fields().required_text("url");
  if (!url_text) return std::move(url_text).take_error();
  std::string_view text = trim_c0_and_space(*url_text);

  // The scheme decides before anything else; a data URL is not a network address at all.
  auto scheme = url_scheme(text);
  if (scheme == "data") {
    auto data = decode_data_url(text);
    if (!data) return std::move(data).take_error();
    return PreparedRequest(std::move(*data));
  }
  // An address of the document's own origin (a base URL without a scheme, resolved by the document)
  // lies outside the URL scope like any other address there.
  bool own = scheme && *scheme == url_scheme(defaults.origin);
  if (scheme && !own && !is_network_scheme(*scheme)) return fail("scheme " + *scheme + " not supported");
  auto url = parse_url(text);
  if (!url) return std::move(url).take_error();
  if (own) return url_refusal(*url);
  // When url_scheme found no scheme in the text, the parsed URL's scheme is checked here.
  if (!is_network_scheme(url->scheme)) return fail("scheme " + ascii_lower(url->scheme) + " not supported");
  auto request = network_request(inv, config, *url, defaults);
  if (!request) return std::move(request).take_error();
  return PreparedRequest(std::move(*request));
}

// Returns an empty text for a code that is not listed, such as 299.
std::string_view status_text(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace meridot::http
