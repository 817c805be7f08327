/*
 * Converts cookies between three forms: the Netscape lines that libcurl's cookie engine reads and
 * lists, JSON objects for the cookie file, and Set-Cookie style text for the reader. CookieJar
 * owns a curl share that holds only cookie data, guarded by one mutex per lock kind. add feeds
 * lines into that share and all reads them back, each through a short-lived easy handle attached
 * to it. cookie_file_text and parse_cookie_file turn the jar's list into the file's text and back.
 */
#include "services/http_cookies.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/bridge.hpp"
#include "core/json_depth.hpp"
#include "core/text.hpp"

namespace meridot::http {
namespace {

using meridot::Json;

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Always gives at least one field, and a trailing tab gives an empty last field, e.g. "a\tb\t"
// gives "a", "b", "".
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    auto tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

// IMF-fixdate, independent of the process locale.
std::string http_date(std::int64_t seconds) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // gmtime_r gives UTC fields, whose day and month indexes pick the fixed English names from the
  // tables above.
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Servers may send bytes that are not UTF-8 (libcurl keeps them as they came); such a field is
// written as the list of its byte values, which JSON can hold and which reads back unchanged.
Json field(const std::string& s) {
  if (is_utf8(s)) return s;
  Json bytes = Json::array();
  for (unsigned char b : s) bytes.push_back(b);
  return bytes;
}

// Reverses field: a string is taken as it is, and a list only when every element fits in a byte.
// Anything else is rejected.
std::optional<std::string> field_of(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (!j.is_array()) return std::nullopt;
  std::string out;
  for (const Json& b : j) {
    auto byte = meridot::json_as<std::uint8_t>(b);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

// An expires of 0 is written as null, and from_json turns null or a missing expires back into 0.
Json to_json(const Cookie& c) {
  return Json{{"text", set_cookie_text(c)},  // for the reader's eye; its bytes that are not UTF-8 become U+FFFD
              {"name", field(c.name)},
              {"value", field(c.value)},
              {"domain", field(c.domain)},
              {"hostOnly", c.host_only},
              {"path", field(c.path)},
              {"secure", c.secure},
              {"httpOnly", c.http_only},
              {"expires", c.expires ? Json(c.expires) : Json(nullptr)}};
}

// All four text keys and all three booleans are required, and expires may be absent, null or an
// integer. Any other shape rejects the whole object.
std::optional<Cookie> from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  std::optional<std::string> texts[4];
  const char* text_keys[] = {"name", "value", "domain", "path"};
  for (int i = 0; i < 4; ++i) {
    if (!j.contains(text_keys[i]) || !(texts[i] = field_of(j[text_keys[i]]))) return std::nullopt;
  }
  for (const char* key : {"hostOnly", "secure", "httpOnly"})
    if (!j.contains(key) || !j[key].is_boolean()) return std::nullopt;
  const Json& expires = j.value("expires", Json());
  if (!expires.is_null() && !expires.is_number_integer()) return std::nullopt;
  Cookie c;
  c.name = std::move(*texts[0]);
  c.value = std::move(*texts[1]);
  c.domain = std::move(*texts[2]);
  c.path = std::move(*texts[3]);
  c.host_only = j["hostOnly"].get<bool>();
  c.secure = j["secure"].get<bool>();
  c.http_only = j["httpOnly"].get<bool>();
  c.expires = expires.is_null() ? 0 : expires.get<std::int64_t>();
  return c;
}

// user points at the jar's locks_, one mutex per curl_lock_data. The access kind is ignored, so
// shared and exclusive requests lock alike.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user))[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user))[data].unlock();
}

}  // namespace

std::optional<Cookie> parse_cookie_line(std::string_view line) {
  Cookie c;
  // The "#HttpOnly_" prefix marks an HttpOnly cookie; without it the line starts with the domain.
  if (line.starts_with(kHttpOnlyPrefix)) {
    c.http_only = true;
    line.remove_prefix(kHttpOnlyPrefix.size());
  }
  auto f = split_tabs(line);
  // A line of six fields is read as a cookie whose value is empty.
  if (f.size() == 6) f.emplace_back();  // an empty value
  if (f.size() != 7) return std::nullopt;
  c.domain = std::string(f[0].starts_with('.') ? f[0].substr(1) : f[0]);
  // The second field is "TRUE" when sub-domains are included, so any other text means host-only.
  c.host_only = f[1] != "TRUE";
  c.path = f[2];
  c.secure = f[3] == "TRUE";
  // A field that is not a number gives 0, which makes a session cookie.
  c.expires = std::strtoll(std::string(f[4]).c_str(), nullptr, 10);
  c.name = f[5];
  c.value = f[6];
  return c;
}

std::string cookie_line(const Cookie& c) {
  std::string line = c.http_only ? std::string(kHttpOnlyPrefix) : std::string();
  // Only a cookie that is not host-only gets a leading point, which parse_cookie_line strips
  // again.
  line += (c.host_only ? "" : ".") + c.domain;
  line += c.host_only ? "\tFALSE\t" : "\tTRUE\t";
  line += c.path + (c.secure ? "\tTRUE\t" : "\tFALSE\t");
  line += std::to_string(c.expires) + "\t" + c.name + "\t" + c.value;
  return line;
}

std::string set_cookie_text(const Cookie& c) {
  std::string text = c.name + "=" + c.value;
  if (!c.host_only) text += "; Domain=" + c.domain;
  text += "; Path=" + c.path;
  // A session cookie (expires 0) gets no Expires attribute.
  if (c.expires) text += "; Expires=" + http_date(c.expires);
  if (c.secure) text += "; Secure";
  if (c.http_only) text += "; HttpOnly";
  return text;
}

std::string cookie_file_text(const std::vector<Cookie>& cookies, std::int64_t now) {
  Json list = Json::array();
  for (const Cookie& c : cookies)
    if (c.expires == 0 || c.expires > now) list.push_back(to_json(c));
  // Indented by two spaces, with non-ASCII kept as is and invalid UTF-8 replaced instead of
  // throwing.
  return list.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::vector<Cookie>> parse_cookie_file(std::string_view text) {
  // An empty or whitespace-only text is a jar with no cookies.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::vector<Cookie>{};
  // Nesting depth is checked before parsing. The parse does not throw: on an error it gives a
  // discarded value, which is not an array.
  if (!meridot::json_depth_within(text)) return std::nullopt;
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!j.is_array()) return std::nullopt;
  std::vector<Cookie> out;
  for (const Json& item : j) {
    auto c = from_json(item);
    // A single bad entry rejects the whole file.
    if (!c) return std::nullopt;
    out.push_back(std::move(*c));
  }
  return out;
}

CookieJar::CookieJar() {
  // locks_ is a member whose address goes to the share as user data. The class cannot be copied,
  // which keeps that address fixed while the share lives.
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, &locks_);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() { curl_share_cleanup(share_); }

void CookieJar::add(const std::vector<Cookie>& cookies) {
  CURL* easy = curl_easy_init();
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  // Each line goes to CURLOPT_COOKIELIST on a throwaway handle attached to the share, which stores
  // the cookie in the shared jar. When no handle can be made, nothing is added.
  for (const Cookie& c : cookies) curl_easy_setopt(easy, CURLOPT_COOKIELIST, cookie_line(c).c_str());
  curl_easy_cleanup(easy);
}

std::vector<Cookie> CookieJar::all() const {
  std::vector<Cookie> out;
  CURL* easy = curl_easy_init();
  if (!easy) return out;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_slist* lines = nullptr;
  // CURLINFO_COOKIELIST lists every cookie in the share as a Netscape line. Lines that do not
  // parse are skipped.
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &lines) == CURLE_OK) {
    for (curl_slist* l = lines; l; l = l->next)
      if (auto c = parse_cookie_line(l->data)) out.push_back(std::move(*c));
  }
  curl_slist_free_all(lines);
  curl_easy_cleanup(easy);
  return out;
}

}  // namespace meridot::http
