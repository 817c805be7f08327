#pragma once
// The HTTP service's cookie jar: libcurl's cookie engine in a share that every transfer uses, fed
// from the cookie file at start and dumped back to it at the end of the run.

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridot::http {

struct Cookie {
  std::string name, value, domain, path;  // domain without a leading point
  bool host_only = true;                  // sent to that host only, not its sub-domains
  bool secure = false, http_only = false;
  std::int64_t expires = 0;  // seconds since the epoch; 0 for a session cookie
};

// libcurl's cookie lines (the Netscape cookie-file format) and back.
std::optional<Cookie> parse_cookie_line(std::string_view line);
std::string cookie_line(const Cookie& c);
// The cookie as a server would set it: "name=value; Domain=…; Path=…; Expires=…; Secure; HttpOnly".
std::string set_cookie_text(const Cookie& c);

// The cookie file: a JSON list of the cookies that have not expired at `now`. A name, value, domain
// or path that is not UTF-8 is written as the list of its bytes. Does not throw.
std::string cookie_file_text(const std::vector<Cookie>& cookies, std::int64_t now);
// nullopt when the text is not such a list; an empty text is an empty list.
std::optional<std::vector<Cookie>> parse_cookie_file(std::string_view text);

class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  CURLSH* share() const { return share_; }
  void add(const std::vector<Cookie>& cookies);
  std::vector<Cookie> all() const;

 private:
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace meridot::http
