// The main view's navigation decisions and its answer to the end of the web process.

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "core/navigation.hpp"

using namespace meridot;

TEST(Navigation, OnlyTheBundleIsShownAndFollowedWebLinksGoToTheOpener) {
  using V = NavigationVerdict;
  struct Case {
    const char* url;
    bool link_click;
    V verdict;
  } cases[] = {
      {"meridot://localhost/index.html", false, V::Allow},
      {"meridot://localhost/", true, V::Allow},
      {"MERIDOT://LOCALHOST/index.html#x", false, V::Allow},
      {"meridot://localhost/assets/index.js?v=1", false, V::Allow},
      {"about:srcdoc", false, V::Allow},
      // Not the bundle: another host or port of the scheme, the calls scheme, look-alikes.
      {"meridot://evil/index.html", false, V::Refuse},
      {"meridot://localhost:8080/index.html", false, V::Refuse},
      {"meridot://localhost.evil.example/", true, V::Refuse},
      {"ipc://localhost/opener.open_url", false, V::Refuse},
      {"http://localhost/meridot://localhost/", false, V::Refuse},
      // Top-level navigations that are no followed link: refused.
      {"https://example.com/", false, V::Refuse},
      {"http://127.0.0.1:3000/", false, V::Refuse},
      {"file:///etc/passwd", false, V::Refuse},  // a dropped file
      {"data:text/html,<p>x</p>", false, V::Refuse},
      {"about:blank", false, V::Refuse},
      {"javascript:alert(1)", false, V::Refuse},
      {"not a url", false, V::Refuse},
      // A followed link: web addresses go to the opener, the rest is refused.
      {"https://example.com/page", true, V::ToOpener},
      {"HTTP://Example.COM/", true, V::ToOpener},
      {"file:///home/user/x.pdf", true, V::Refuse},
      {"mailto:a@example.com", true, V::Refuse},
      {"data:text/html,x", true, V::Refuse},
      {"ftp://example.com/", true, V::Refuse},
      {"", true, V::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.url, c.link_click, kBundleOrigin), c.verdict) << c.url << " " << c.link_click;
}

TEST(Navigation, AnAbnormalEndOfTheWebProcessIsLoggedAndTheHostsOwnIsNot) {
  for (auto end : {WebProcessEnd::Crashed, WebProcessEnd::ExceededMemoryLimit}) {
    auto record = web_process_end_record(end);
    ASSERT_TRUE(record.has_value());
    EXPECT_NE(record->find("web process"), std::string::npos) << *record;
    EXPECT_EQ(record->find('\n'), std::string::npos);
  }
  EXPECT_EQ(web_process_end_record(WebProcessEnd::TerminatedByHost), std::nullopt);
}

TEST(Navigation, RefusalRecordShowsTheUrlAndShortensALongOne) {
  EXPECT_EQ(navigation_refusal_record("https://example.com/"), "navigation to https://example.com/ refused");
  std::string data = "data:text/html," + std::string(100000, 'a');
  std::string record = navigation_refusal_record(data);
  EXPECT_EQ(record, "navigation to " + data.substr(0, 200) + "… refused");
}
