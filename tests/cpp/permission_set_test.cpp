// The compiled-in permission set: what the main window may call and which scopes each call carries.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "call_scope.hpp"
#include "config/endpoints.hpp"
#include "config/permission_table.hpp"
#include "core/bridge.hpp"

using namespace meridot;
using meridot::testing::kMainCaller;

namespace {

// Shorthand for the compiled-in set shared by every test here.
const PermissionSet& set() { return permission_set(); }

// Collects the patterns in order; an entry of another kind is flagged but still kept, so the list
// comparison also shows it.
std::vector<std::string> patterns(const std::vector<ScopeEntry>& entries, ScopeEntry::Kind kind) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    EXPECT_EQ(e.kind, kind) << e.pattern;
    out.push_back(e.pattern);
  }
  return out;
}

}  // namespace

TEST(PermissionSet, HoldsTheKeysGrantsAndScopesOfTheTable) {
  EXPECT_EQ(std::size(permission_table::kGrants), 130u);
  // The map has as many keys as the table has rows, so no row repeats a key.
  EXPECT_EQ(set().granted.size(), 130u);  // no key twice in the table
  std::size_t grants = 0;
  for (const auto& [key, list] : set().granted) {
    grants += list.size();
    // Every grant is for the main window only, names no web view, and requires a local page.
    for (const auto& g : list) {
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
      EXPECT_TRUE(g.local) << key;
    }
  }
  // Two grants more than there are keys; fs.read_file, with its two grants, accounts for one of
  // them, as its own test shows.
  EXPECT_EQ(grants, 132u);
  EXPECT_TRUE(set().denied.empty());

  std::vector<std::uint64_t> ids;
  for (const auto& [id, record] : set().command_scopes) ids.push_back(id);
  // Exactly ids 1 through 8 hold command scopes.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::vector<std::string> services;
  for (const auto& [name, record] : set().global_scopes) services.push_back(name);
  EXPECT_EQ(services, (std::vector<std::string>{"fs", "opener"}));
}

TEST(PermissionSet, EveryTableKeyIsGrantedToTheMainWindowWithItsScopes) {
  for (const auto& row : permission_table::kGrants) {
    // For each row, the grant count and every non-kNoScope scope id must come back in order;
    // commandScopes returns pointers into the set, so the comparison is by identity, not by
    // content.
    auto grants = lookupGrants(set(), row.key, kMainCaller);
    ASSERT_TRUE(grants.ok()) << row.key << ": " << grants.error();
    EXPECT_EQ(grants->size(), row.grants) << row.key;
    std::vector<const ScopeRecord*> expected;
    for (std::size_t i = 0; i < row.grants; ++i)
      if (row.scopes[i] != permission_table::kNoScope) expected.push_back(&set().command_scopes.at(row.scopes[i]));
    EXPECT_EQ(commandScopes(set(), *grants), expected) << row.key;
  }
}

// The UI's default server, as its client writes it, is reached by the HTTP commands: any path and
// query under it, on the API host and on a sibling sub-domain.
TEST(PermissionSet, TheUisDefaultServerIsInTheHttpScope) {
  // MERIDOT_SOURCE_DIR locates the UI client source, so the check follows its actual text.
  std::ifstream in(std::string(MERIDOT_SOURCE_DIR) + "/ui/api/client.js");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  const std::string source = text.str();
  // Captures the single-quoted value of DEFAULT_BASE_URL; the test stops if the client no longer
  // writes it in this form.
  ASSERT_TRUE(std::regex_search(source, m, std::regex("export const DEFAULT_BASE_URL = '([^']+)'")));
  const std::string base = m[1];
  EXPECT_EQ(kDefaultApiBaseUrl, base);
  auto host = parse_url(base);
  ASSERT_TRUE(host.ok()) << host.error();
  // Drops the host's first label, so for a host "a.b.c" parent is "b.c" and the sibling becomes
  // "reports.b.c"; a host without a dot gives find npos, npos + 1 wraps to 0, and parent is the
  // whole host.
  const std::string parent = host->host.substr(host->host.find('.') + 1);
  for (const std::string& url : {base + "/api/public/v1/express?cad=50:04:0080501:6165", base,
                                 "https://reports." + parent + "/api/public/v1/me"}) {
    auto u = parse_url(url);
    ASSERT_TRUE(u.ok()) << url;
    for (auto key : {"http.fetch", "http.fetch_send", "http.fetch_read_body", "http.fetch_cancel_body"})
      EXPECT_TRUE(isUrlAllowed(*u, meridot::testing::scope_for(key))) << key << " " << url;
  }
}

TEST(PermissionSet, ScopeEntries) {
  const std::vector<std::string> urls = {"https://api.rovalis.ru/*", "https://*.rovalis.ru/*", "http://localhost:*/*",
                                         "http://127.0.0.1:*/*"};
  const std::vector<std::string> folders = {"$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**", "$HOME/**", "$TEMP/**"};
  // Ids 1 to 5 carry the four URL patterns and ids 6 to 8 the five user folders; none has a deny
  // list.
  for (std::uint64_t id = 1; id <= 8; ++id) {
    const auto& record = set().command_scopes.at(id);
    if (id <= 5)
      EXPECT_EQ(patterns(record.allow, ScopeEntry::Kind::Url), urls) << id;
    else
      EXPECT_EQ(patterns(record.allow, ScopeEntry::Kind::Path), folders) << id;
    EXPECT_TRUE(record.deny.empty()) << id;
  }

  const auto& fs = globalScope(set(), "fs");
  auto fs_allow = patterns(fs.allow, ScopeEntry::Kind::Path);
  ASSERT_EQ(fs_allow.size(), 15u);
  EXPECT_EQ(fs_allow.front(), "$APPCONFIG");
  EXPECT_EQ(fs_allow.back(), "$APPLOG/**");
  // Its single deny entry is the web engine's data under $APPLOCALDATA.
  EXPECT_EQ(patterns(fs.deny, ScopeEntry::Kind::Path), std::vector<std::string>{"$APPLOCALDATA/EBWebView/**"});

  const auto& opener = globalScope(set(), "opener");
  EXPECT_EQ(patterns(opener.allow, ScopeEntry::Kind::Url),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());

  // The http service has an entry with both lists empty, so only command scopes govern HTTP.
  const auto& http = globalScope(set(), "http");
  EXPECT_TRUE(http.allow.empty() && http.deny.empty());
}

TEST(PermissionSet, ReadFileAppliesBothGrantsWithScope7Alone) {
  auto grants = lookupGrants(set(), "fs.read_file", kMainCaller);
  ASSERT_TRUE(grants.ok());
  // fs.read_file has two grants, but only one of them names a scope, so only record 7 is applied.
  EXPECT_EQ(grants->size(), 2u);
  auto scopes = commandScopes(set(), *grants);
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0], &set().command_scopes.at(7));
}

TEST(PermissionSet, RefusesKeysLabelsAndOriginsOutsideTheSet) {
  struct Case {
    std::string key;
    Caller caller;
  } cases[] = {
      {"log.log", kMainCaller},
      {"log.set_level", kMainCaller},
      {"dialog.confirm", kMainCaller},
      {"dialog.ask", kMainCaller},
      {"window.set_title", kMainCaller},
      {"window.set_size", kMainCaller},
      {"webview.set_webview_size", kMainCaller},
      {"fs.remove", kMainCaller},
      {"fs.rename", kMainCaller},
      {"fs.stat", kMainCaller},
      {"fss.write_file", kMainCaller},     // misspelt service
      {"fs.writefile", kMainCaller},       // misspelt command
      {"FS.write_file", kMainCaller},      // keys are case-sensitive
      {"http.fetch ", kMainCaller},        // whole keys only
      {"http", kMainCaller},
      {"", kMainCaller},
      {"app.name", {"Main", "Main", true}},
      {"app.name", {"main ", "main", true}},
      {"app.name", {"settings", "main", true}},  // the web view's label is no window pattern
      {"app.name", {"main", "main", false}},     // a page not served from the bundle
  };
  // Every refusal gives the same text, whether the key, the window label, the web view label or
  // the local flag is wrong.
  for (const auto& c : cases) {
    auto r = lookupGrants(set(), c.key, c.caller);
    ASSERT_FALSE(r.ok()) << c.key << " / " << c.caller.window;
    EXPECT_EQ(r.error(), "Command " + c.key + " not allowed by ACL");
  }
}

TEST(PermissionSet, ForeignPagesAreRefusedEveryKey) {
  // A caller marked as not local is refused for every key in the table.
  const Caller foreign{"main", "main", false};
  for (const auto& row : permission_table::kGrants)
    EXPECT_FALSE(lookupGrants(set(), row.key, foreign).ok()) << row.key;
}

TEST(PermissionSet, DispatcherRefusesBeforeItLooksForAHandler) {
  WorkerPool pool(1);
  Dispatcher d(set(), pool);
  bool ran = false;
  // fs.remove has a handler but no grant, so the handler must never run.
  d.add("fs.remove", [&](const Invocation&) -> Reply {
    ran = true;
    return Answer::none();
  });
  // The promise blocks until the reply callback fires, so the locals captured by reference outlive
  // the callback.
  auto call = [&](std::string key) {
    std::promise<Reply> p;
    auto f = p.get_future();
    d.dispatch(Call{key, kMainCaller, false, {}, {}}, [&](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  };

  // A granted key without a handler is reported as not found, after the ACL has passed.
  auto unhandled = call("app.name");
  ASSERT_FALSE(unhandled.ok());
  EXPECT_EQ(unhandled.error(), "Command app.name not found");

  // An unknown key is refused by the ACL before any handler lookup.
  auto misspelt = call("app.nmae");
  ASSERT_FALSE(misspelt.ok());
  EXPECT_EQ(misspelt.error(), "Command app.nmae not allowed by ACL");

  auto removal = call("fs.remove");
  ASSERT_FALSE(removal.ok());
  EXPECT_EQ(removal.error(), "Command fs.remove not allowed by ACL");
  // The pool is stopped before ran is read.
  pool.stop();
  EXPECT_FALSE(ran);
}
