// The cookie file's text and libcurl's cookie lines.

#include <gtest/gtest.h>

#include "services/http_cookies.hpp"

using namespace meridot::http;

namespace {

Cookie cookie(std::string name, std::int64_t expires, bool host_only = true) {
  Cookie c{std::move(name), "v", "api.rovalis.ru", "/"};
  c.host_only = host_only;
  c.expires = expires;
  return c;
}

}  // namespace

TEST(HttpCookieFile, KeepsUnexpiredAndSessionCookiesAndReadsThemBack) {
  Cookie domain_wide = cookie("wide", 2000, false);
  domain_wide.secure = true;
  domain_wide.http_only = true;
  domain_wide.value = "";
  std::string text = cookie_file_text({cookie("session", 0), cookie("old", 999), domain_wide}, 1000);
  auto back = parse_cookie_file(text);
  ASSERT_TRUE(back) << text;
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].name, "session");
  EXPECT_EQ((*back)[0].expires, 0);
  const Cookie& w = (*back)[1];
  EXPECT_EQ(w.name, "wide");
  EXPECT_EQ(w.value, "");
  EXPECT_FALSE(w.host_only);
  EXPECT_TRUE(w.secure);
  EXPECT_TRUE(w.http_only);
  EXPECT_EQ(w.expires, 2000);
  EXPECT_EQ(set_cookie_text(w), "wide=; Domain=api.rovalis.ru; Path=/; Expires=Thu, 01 Jan 1970 00:33:20 GMT; Secure; HttpOnly");
}

TEST(HttpCookieFile, ContentThatIsNotACookieListIsRefused) {
  EXPECT_EQ(parse_cookie_file("")->size(), 0u);
  EXPECT_EQ(parse_cookie_file("[]")->size(), 0u);
  for (const char* bad : {"{", "{}", "[1]", R"([{"name":"a"}])", "not json"}) EXPECT_FALSE(parse_cookie_file(bad)) << bad;
}

TEST(HttpCookieFile, LinesRoundTripThroughLibcurlsFormat) {
  Cookie wide = cookie("wide", 2000, false);
  wide.http_only = true;
  EXPECT_EQ(cookie_line(wide), "#HttpOnly_.api.rovalis.ru\tTRUE\t/\tFALSE\t2000\twide\tv");
  auto parsed = parse_cookie_line(cookie_line(wide));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->domain, "api.rovalis.ru");
  EXPECT_FALSE(parsed->host_only);
  EXPECT_TRUE(parsed->http_only);
  auto empty_value = parse_cookie_line("127.0.0.1\tFALSE\t/\tFALSE\t0\tname\t");
  ASSERT_TRUE(empty_value);
  EXPECT_EQ(empty_value->value, "");
  EXPECT_TRUE(empty_value->host_only);
  EXPECT_FALSE(parse_cookie_line("too\tfew"));
}
