// URL scopes: the HTTP scope's URL patterns over parsed URLs, and the opener's globs over URL text.

#include <gtest/gtest.h>

#include "call_scope.hpp"

using namespace meridot;
using meridot::testing::scope_for;

// Each case parses one URL and checks the five parts parse_url exposes. The expectations show the
// parser's rules: scheme and host are lowercased, a default port (443 for https, 80 for http)
// becomes an empty port, and a port's leading zeros are dropped ("08080" gives "8080"). Dot
// segments are resolved ("/a/../b" gives "/b"), non-ASCII host labels are compared as punycode,
// and an authority with no path gets "/". An opaque URL such as data: keeps an empty host and its
// whole remainder as the path.
TEST(UrlParse, GivesSchemeAsciiHostPortAndNormalisedText) {
  struct Case {
    std::string url, scheme, host, port, path, text;
  } cases[] = {
      {"https://api.rovalis.ru", "https", "api.rovalis.ru", "", "/", "https://api.rovalis.ru/"},
      {"HTTPS://API.Rovalis.RU:443/a/../b?q=1#f", "https", "api.rovalis.ru", "", "/b",
       "https://api.rovalis.ru/b?q=1#f"},
      {"http://localhost:80/", "http", "localhost", "", "/", "http://localhost/"},
      {"http://localhost:08080/x", "http", "localhost", "8080", "/x", "http://localhost:8080/x"},
      {"https://апи.rovalis.ru/v1", "https", "xn--80aqu.rovalis.ru", "", "/v1", "https://xn--80aqu.rovalis.ru/v1"},
      {"https://РОВАЛИС.рф/", "https", "xn--80adtlmlm.xn--p1ai", "", "/", "https://xn--80adtlmlm.xn--p1ai/"},
      {"http://[::1]:3000/", "http", "[::1]", "3000", "/", "http://[::1]:3000/"},
      {"http://2130706433/", "http", "127.0.0.1", "", "/", "http://127.0.0.1/"},
      {"ftp://api.rovalis.ru/f", "ftp", "api.rovalis.ru", "", "/f", "ftp://api.rovalis.ru/f"},
      {"meridot://localhost/api.rovalis.ru/x", "meridot", "localhost", "", "/api.rovalis.ru/x",
       "meridot://localhost/api.rovalis.ru/x"},
      {"data:text/plain,hi", "data", "", "", "text/plain,hi", "data:text/plain,hi"},
  };
  // ASSERT rather than EXPECT on ok(), because dereferencing u after a failed parse would be
  // invalid; the first unparsable case ends the test.
  for (const auto& c : cases) {
    auto u = parse_url(c.url);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.error();
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
    EXPECT_EQ(u->text, c.text) << c.url;
  }
}

TEST(UrlParse, RefusesTextThatIsNoAbsoluteUrl) {
  // The last entry is built with an explicit length of 25 so the embedded NUL and the trailing x
  // stay in the text; a plain literal would end at the NUL. The other entries lack a scheme, lack
  // a host, hold a space in the host or carry a port above 65535.
  const std::vector<std::string> bad = {"api.rovalis.ru/api/public/v1/me",
                                        "/api/public/v1/me",
                                        "",
                                        "https://",
                                        "http://a b/",
                                        "https://api.rovalis.ru:99999/",
                                        std::string("https://api.rovalis.ru/\0x", 25)};
  for (const auto& url : bad) EXPECT_FALSE(parse_url(url).ok()) << url;
}

TEST(UrlScope, HttpFetchAdmitsTheApiDomainAndPlainHttpLoopback) {
  const CallScope scope = scope_for("http.fetch");
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://api.rovalis.ru", true},
      {"https://api.rovalis.ru/api/public/v1/express?cad=50:04:0080501:6165#top", true},
      {"https://API.ROVALIS.RU/api/public/v1/me", true},
      {"https://api.rovalis.ru:443/api/public/v1/me", true},
      {"https://u:p@api.rovalis.ru/", true},
      {"https://app.rovalis.ru/", true},
      {"https://a.b.rovalis.ru/deep/path?x", true},
      {"https://апи.rovalis.ru/", true},  // a sub-domain in national characters, compared as punycode
      {"http://localhost/", true},
      {"http://localhost:80/", true},
      {"http://localhost:8000/api/public/v1/me?x=1", true},
      {"http://127.0.0.1:1/", true},
      {"http://127.0.0.1/any/path", true},
      {"http://2130706433:9000/", true},  // 127.0.0.1 as one number

      {"https://rovalis.ru/", false},  // the parent domain itself
      {"http://api.rovalis.ru/api/public/v1/me", false},
      {"https://api.rovalis.ru:8443/", false},
      {"https://api.rovalis.ru./", false},
      {"https://evilrovalis.ru/", false},
      {"https://api.rovalis.ru.evil.ru/", false},
      {"https://api.rovalis.ru@evil.ru/", false},
      {"https://example.com/", false},
      {"https://localhost/", false},
      {"https://127.0.0.1:8080/", false},
      {"http://[::1]:8080/", false},
      {"http://[::1]/", false},
      {"http://localhost.evil.ru/", false},
      {"http://127.0.0.2/", false},
      {"ftp://api.rovalis.ru/", false},
      {"meridot://localhost/api.rovalis.ru/api/public/v1/me", false},  // a base URL without a scheme
      {"data:text/plain,hi", false},
  };
  // Every URL must parse, so a false result comes from the scope and not from a parse failure.
  for (const auto& c : cases) {
    auto u = parse_url(c.url);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.error();
    EXPECT_EQ(isUrlAllowed(*u, scope), c.allowed) << c.url;
  }
}

TEST(UrlScope, EveryHttpCommandCarriesTheSameScope) {
  auto u = parse_url("https://app.rovalis.ru/x");
  auto other = parse_url("https://example.com/");
  ASSERT_TRUE(u.ok() && other.ok());
  for (auto key : {"http.fetch", "http.fetch_send", "http.fetch_read_body", "http.fetch_cancel_body",
                   "http.fetch_cancel"}) {
    EXPECT_TRUE(isUrlAllowed(*u, scope_for(key))) << key;
    EXPECT_FALSE(isUrlAllowed(*other, scope_for(key))) << key;
  }
  // A default CallScope has no records, and the test expects even a URL the http commands admit to
  // be refused under it.
  EXPECT_FALSE(isUrlAllowed(*u, CallScope{}));
}

// One hand-made record shows three things: a deny entry overrides a matching allow pattern, a path
// without a wildcard matches only that exact path while any query and fragment pass, and a query
// pattern "k=*" limits which queries pass.
TEST(UrlScope, DenyEntriesWinAndPatternsKeepUrlPatternDefaults) {
  ScopeRecord record;
  // Wraps a pattern text as a URL-kind entry, so the lists below read as plain patterns.
  auto url = [](std::string p) { return ScopeEntry{ScopeEntry::Kind::Url, std::move(p)}; };
  record.allow = {url("https://*.example.ru/*"), url("http://a.ru/only"), url("http://b.ru/x/*?k=*")};
  record.deny = {url("https://secret.example.ru")};
  // The record is held by pointer and must outlive scope. The second member, which scope_of in the
  // fuzz test fills with a global scope, is null here.
  const CallScope scope{{&record}, nullptr};
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://www.example.ru/a", true},
      {"https://secret.example.ru/a?b#c", false},  // the deny entry's empty path, query and hash match all
      {"http://a.ru/only?q#h", true},
      {"http://a.ru/only/more", false},
      {"http://b.ru/x/y?k=1", true},
      {"http://b.ru/x/y?j=1", false},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(isUrlAllowed(*u, scope), c.allowed) << c.url;
  }
}

// The refusal shows the parsed form, not the input: the scheme and host are lowercased, the
// default port 80 is dropped and the "." segment is removed.
TEST(UrlScope, RefusalShowsTheNormalisedUrl) {
  auto u = parse_url("HTTP://API.rovalis.ru:80/a/./b?x=1");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(url_refusal(*u).text, "url not allowed on the configured scope: http://api.rovalis.ru/a/b?x=1");
}

TEST(OpenerUrlScope, GlobsOverTheWholeUrlText) {
  const CallScope scope = scope_for("opener.open_url");
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"mailto:support@rovalis.ru", true},
      {"tel:+74950000000", true},
      {"https://rovalis.ru/docs/a/b?c#d", true},
      {"http://localhost:3000/", true},
      {"https://", true},
      {"file:///home/user/report.pdf", false},
      {"HTTPS://rovalis.ru/", false},  // letter case counts
      {"Mailto:x@y.ru", false},
      {"javascript:alert(1)", false},
      {"ftp://rovalis.ru/", false},
      {" https://rovalis.ru/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOpenerUrlAllowed(c.url, std::nullopt, scope), c.allowed) << c.url;
  // Naming an application to open with is refused, even for a URL admitted without one.
  EXPECT_FALSE(isOpenerUrlAllowed("https://rovalis.ru/", std::string("firefox"), scope));
}

TEST(OpenerUrlScope, RefusalTexts) {
  // The refusal text quotes the URL as given, and adds "with" and the application only when one is
  // named.
  EXPECT_EQ(opener_url_refusal("file:///etc/hosts", std::nullopt).text, "Not allowed to open url file:///etc/hosts");
  EXPECT_EQ(opener_url_refusal("https://a.ru/", std::string("firefox")).text,
            "Not allowed to open url https://a.ru/ with firefox");
}
