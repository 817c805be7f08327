// The cookie file's text and libcurl's cookie lines.

#include <gtest/gtest.h>

#include "services/http_cookies.hpp"

using namespace meridot::http;

namespace {

// A cookie with value "v" on api.rovalis.ru and path "/"; an expiry of 0 is what these tests treat
// as a session cookie.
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
  // With now = 1000, "session" (expires 0) stays, "old" (999) is dropped as expired and "wide"
  // (2000) stays, in that order.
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
  // 2000 seconds after the epoch is 00:33:20 on 1 January 1970; a cookie that is not host-only
  // gets a Domain attribute.
  EXPECT_EQ(set_cookie_text(w), "wide=; Domain=api.rovalis.ru; Path=/; Expires=Thu, 01 Jan 1970 00:33:20 GMT; Secure; HttpOnly");
}

TEST(HttpCookieFile, ContentThatIsNotACookieListIsRefused) {
  // Empty text and an empty list both read as no cookies rather than a failure.
  EXPECT_EQ(parse_cookie_file("")->size(), 0u);
  EXPECT_EQ(parse_cookie_file("[]")->size(), 0u);
  for (const char* bad : {"{", "{}", "[1]", R"([{"name":"a"}])", "not json"}) EXPECT_FALSE(parse_cookie_file(bad)) << bad;
}

TEST(HttpCookieFile, LinesRoundTripThroughLibcurlsFormat) {
  Cookie wide = cookie("wide", 2000, false);
  wide.http_only = true;
  // libcurl's line: an #HttpOnly_ prefix, a leading dot and TRUE for a domain-wide cookie, then
  // path, secure, expiry, name and value, separated by tabs.
  EXPECT_EQ(cookie_line(wide), "#HttpOnly_.api.rovalis.ru\tTRUE\t/\tFALSE\t2000\twide\tv");
  auto parsed = parse_cookie_line(cookie_line(wide));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->domain, "api.rovalis.ru");
  EXPECT_FALSE(parsed->host_only);
  EXPECT_TRUE(parsed->http_only);
  // Seven fields with an empty last one still parse; a domain without a leading dot reads as
  // host-only.
  auto empty_value = parse_cookie_line("127.0.0.1\tFALSE\t/\tFALSE\t0\tname\t");
  ASSERT_TRUE(empty_value);
  EXPECT_EQ(empty_value->value, "");
  EXPECT_TRUE(empty_value->host_only);
  EXPECT_FALSE(parse_cookie_line("too\tfew"));
}

TEST(HttpCookieFile, FieldsThatAreNotUtf8ReadBackByteForByte) {
  struct Case {
    const char* name;
    Cookie cookie;
  };
  Cookie latin1 = cookie("sid", 0);
  // These bytes are not valid UTF-8, yet they must come back unchanged.
  latin1.value = "caf\xe9";
  Cookie cut = cookie("\xd0\xb8\xd0", 0);  // a name whose last character is cut in half
  cut.path = "/\xff/";
  Cookie cyrillic = cookie("город", 0);
  cyrillic.value = "Москва";
  const Case cases[] = {{"a Latin-1 value", latin1}, {"a cut name and a raw path", cut}, {"UTF-8 stays text", cyrillic}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    ASSERT_NO_THROW(text = cookie_file_text({c.cookie}, 1000));
    auto back = parse_cookie_file(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].name, c.cookie.name);
    EXPECT_EQ((*back)[0].value, c.cookie.value);
    EXPECT_EQ((*back)[0].path, c.cookie.path);
  }
  // Valid UTF-8 is written as a JSON string; the other cases use lists of byte numbers like the
  // one below.
  EXPECT_NE(cookie_file_text({cyrillic}, 1000).find("\"Москва\""), std::string::npos) << "UTF-8 is written as text";
}

TEST(HttpCookieFile, ByteListsMustHoldBytes) {
  const char* good = R"([{"name":[115,105,100],"value":[255],"domain":"h","path":"/","hostOnly":true,"secure":false,"httpOnly":false,"expires":null}])";
  auto back = parse_cookie_file(good);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0].name, "sid");
  EXPECT_EQ((*back)[0].value, "\xff");
  // Each list must hold only integers from 0 to 255: out of range, a string, a fraction or an
  // object is refused.
  for (const char* value : {"[256]", "[-1]", "[\"a\"]", "[1.5]", "{}"}) {
    std::string bad = std::string(good);
    bad.replace(bad.find("[255]"), 5, value);
    EXPECT_FALSE(parse_cookie_file(bad)) << value;
  }
  // Nesting 100000 lists deep is refused as a failure.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_cookie_file(deep));
}
