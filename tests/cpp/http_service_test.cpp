// The HTTP service through the command bridge, against a loopback server: heads, bodies, redirects,
// the headers that reach the server, refusals, transport failures, cancellation and the cookie jar.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "captured_log.hpp"
#include "core/text.hpp"
#include "http_host.hpp"
#include "services/http.hpp"
#include "service_harness.hpp"
#include "http_test_server.hpp"
#include "services/http_proxy.hpp"
#include "services/http_transfer.hpp"

namespace fs = std::filesystem;
using namespace meridot;
using namespace meridot::testing;

namespace {

// mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder, so
// each fixture gets a fresh, empty folder.
std::string temp_folder() {
  std::string tmpl = (fs::temp_directory_path() / "meridot-http-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// Removes the folder and everything in it at scope end. The error_code overload keeps a failed
// removal from throwing inside a destructor.
struct TempFolder {
  std::string path = temp_folder();
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds headers in the bridge's shape, an array of [name, value] arrays. For example {{"a", "1"}}
// gives [["a","1"]].
Json header_list(std::initializer_list<std::pair<std::string, std::string>> items) {
  Json list = Json::array();
  for (const auto& [name, value] : items) list.push_back(Json::array({name, value}));
  return list;
}

Json fetch_args(const Json& config) { return Json{{"clientConfig", config}}; }

// http.fetch then http.fetch_send: the response head.
Result<Json> open(HttpHost& host, const Json& config) {
  // The first reply's json is the request's resource id, which fetch_send takes. An error from
  // either step is passed up unchanged.
  auto rid = host.call("http.fetch", fetch_args(config));
  if (!rid) return std::move(rid).take_error();
  auto head = host.call("http.fetch_send", {{"rid", rid->json}});
  if (!head) return std::move(head).take_error();
  // The head carries its own "rid", the body handle that read_body and fetch_cancel_body take.
  return head->json;
}

// pieces counts body pieces but not the end marker. largest is the biggest payload seen, with the
// flag byte excluded.
struct BodyRead {
  Bytes body;
  int pieces = 0;
  std::size_t largest = 0;
};

// Reads to the end: each piece ends with the byte 0, the end is the single byte 1.
Result<BodyRead> read_body(HttpHost& host, const Json& rid) {
  BodyRead out;
  for (;;) {
    auto piece = host.call("http.fetch_read_body", {{"rid", rid}});
    if (!piece) return std::move(piece).take_error();
    if (piece->kind != Answer::Kind::Bytes) return fail("a piece that is not bytes");
    const Bytes& b = piece->bytes;
    // The end marker is tested first because it is a single byte and would otherwise fail the size
    // rule below.
    if (b == Bytes{1}) return out;
    // A body piece needs at least one payload byte plus the trailing 0. For example {'o','k',0}
    // appends "ok", and {0} alone is rejected.
    if (b.size() < 2 || b.back() != 0) return fail("a piece without body bytes and the flag 0");
    out.body.insert(out.body.end(), b.begin(), b.end() - 1);
    out.pieces++;
    out.largest = std::max(out.largest, b.size() - 1);
  }
}

// Returns the first header whose name matches exactly. Tests look names up in lower case, as the
// head gives them.
std::optional<std::string> head_header(const Json& head, const std::string& name) {
  for (const auto& h : head["headers"])
    if (h[0] == name) return h[1].get<std::string>();
  return std::nullopt;
}

// Holds requests until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    // The predicate covers spurious wakeups and a release that happened before the wait began.
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// The network side alone, for a name outside the URL scope: the send's failure text.
std::string engine_failure(const std::string& url) {
  // Uses the engine without the service, so a URL that the service's scope check would refuse
  // still reaches the resolver.
  http::CurlEngine engine(nullptr);
  if (auto started = engine.start(); !started) return started.error();
  http::NetworkRequest request;
  request.method = "GET";
  request.url = url;
  request.connect_timeout_ms = 5000;  // a resolver that does not answer fails the same way, only later
  std::promise<std::string> failure;
  // The callback captures `failure` by reference. The get below blocks until the callback has run,
  // so the promise outlives every use.
  auto sent = engine.send(std::move(request), [&](Result<http::ResponseHead> head, const http::TransferPtr&) {
    failure.set_value(head ? "a response" : head.error());
  });
  if (!sent) return sent.error();
  return failure.get_future().get();
}

// Each test gets a fresh folder and a host over it. folder is declared first, so it exists before
// the host's setup and is removed only after the host is gone.
class HttpServiceTest : public ::testing::Test {
 protected:
  TempFolder folder;
  HttpHost host{folder.path};
};

}  // namespace

TEST_F(HttpServiceTest, StatusesCarryTheirReasonPhraseAndTheHeaders) {
  TestServer server([](const TestRequest& r) {
    TestResponse res;
    // The path names the status, so "/429" answers 429.
    res.status = std::stoi(r.target.substr(1));
    res.reason = "Server Words";
    res.headers = {{"X-Test", "Yes"}};
    // A 204 answer gets no body, and the read below expects an empty one.
    if (res.status != 204) res.body = "body";
    return res;
  });
  ASSERT_TRUE(host.started) << host.started.error();
  struct Case {
    int status;
    const char* text;
  };
  // The server always sends "Server Words", yet statusText is the standard phrase for the code.
  // 299 has no standard phrase, so its statusText is empty.
  for (Case c : {Case{200, "OK"}, {204, "No Content"}, {299, ""}, {300, "Multiple Choices"}, {401, "Unauthorized"},
                 {429, "Too Many Requests"}, {500, "Internal Server Error"}}) {
    SCOPED_TRACE(c.status);
    std::string path = "/";
    path += std::to_string(c.status);
    std::string url = server.url(path);
    auto head = open(host, client_config(url));
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ((*head)["status"], c.status);
    EXPECT_EQ((*head)["statusText"], c.text);
    EXPECT_EQ((*head)["url"], url);
    // Header names arrive lower-cased, even though the server sent "X-Test".
    EXPECT_EQ(head_header(*head, "x-test"), "Yes");
    auto body = read_body(host, (*head)["rid"]);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(text_of(body->body), c.status == 204 ? "" : "body");
  }
}

TEST_F(HttpServiceTest, HeadersAPageCannotTakeAreDroppedAndTheAnswerGoesThrough) {
  using namespace std::string_literals;
  TestServer server([](const TestRequest&) {
    TestResponse res;
    // Only X-Good, X-Folded, X-Latin and X-Last pass. Names with a space, a separator or non-ASCII
    // bytes are dropped, and so are values with a bare CR. The response itself still succeeds.
    res.headers = {{"X-Good", "1"},
                   {"Bad Name", "space in the name"},
                   {"x(y)", "separator in the name"},
                   {"X-\xd0\xaf", "non-ASCII name"},
                   {"X-Cr", "a\rb"},
                   {"X-Folded", "a\r\n\tb"},
                   {"X-Folded-Cr", "a\r\n\tb\rc"},
                   {"X-Latin", "caf\xe9"},
                   {"X-Last", "2"}};
    res.body = "ok";
    return res;
  });
  auto head = open(host, client_config(server.url("/")));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ((*head)["status"], 200);
  std::vector<std::string> names;
  for (const auto& h : (*head)["headers"]) names.push_back(h[0]);
  // The handler set no content-length, yet it is listed last, after the kept headers in the order
  // the server sent them.
  EXPECT_EQ(names, (std::vector<std::string>{"x-good", "x-folded", "x-latin", "x-last", "content-length"}));
  // A folded value becomes one line: "a\r\n\tb" reads "a b".
  EXPECT_EQ(head_header(*head, "x-folded"), "a b");
  // The value's high byte is not dropped. It arrives as the two bytes expected here.
  EXPECT_EQ(head_header(*head, "x-latin"), "caf\xc3\xa9");
  auto body = read_body(host, (*head)["rid"]);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(text_of(body->body), "ok");

  // libcurl itself refuses a head with a NUL byte: a transport failure on one line, not a broken answer.
  TestServer nul([](const TestRequest&) {
    TestResponse res;
    // The s suffix keeps the embedded NUL. A plain literal would end the value at it.
    res.headers = {{"X-Nul", "a\0b"s}};
    return res;
  });
  head = open(host, client_config(nul.url("/")));
  ASSERT_FALSE(head);
  // The returned text carries only the kind and the URL. libcurl's own detail is not part of it.
  EXPECT_EQ(head.error(), "error sending request for url (" + nul.url("/") + ")");
}

TEST_F(HttpServiceTest, EmptyBodyIsTheSingleByteOneAndReleasesTheHandle) {
  TestServer server([](const TestRequest&) { return TestResponse{}; });
  auto head = open(host, client_config(server.url("/empty")));
  ASSERT_TRUE(head) << head.error();
  // With no body, the first read already gives the end marker.
  auto end = host.call("http.fetch_read_body", {{"rid", (*head)["rid"]}});
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(end->bytes, Bytes{1});
  // The end marker released the body handle, so a second read finds no resource.
  auto again = host.call("http.fetch_read_body", {{"rid", (*head)["rid"]}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The resource id " + (*head)["rid"].dump() + " is invalid.");
}

TEST_F(HttpServiceTest, LargeBodyArrivesByteForByteInBoundedPieces) {
  // 20 MB is far more than the host may hold ahead of its reader, which forces a pause.
  constexpr std::size_t kSize = 20 * 1000 * 1000;
  TestServer server([](const TestRequest&) {
    TestResponse res;
    res.pattern_bytes = kSize;
    return res;
  });
  auto head = open(host, client_config(server.url("/big")));
  ASSERT_TRUE(head) << head.error();
  // A slow reader early on: the host pauses the transfer instead of holding the body.
  auto first = host.call("http.fetch_read_body", {{"rid", (*head)["rid"]}});
  ASSERT_TRUE(first) << first.error();
  // body_held_back belongs to HttpService, not to the Service interface, hence the cast.
  auto* http = dynamic_cast<HttpService*>(host.service.get());
  ASSERT_NE(http, nullptr);
  // eventually keeps retrying the check until it holds or gives up, which leaves time for the
  // pause to take effect.
  ASSERT_TRUE(eventually([&] { return http->body_held_back((*head)["rid"].get<std::uint32_t>()); }))
      << "the host never paused the transfer for its reader";
  auto rest = read_body(host, (*head)["rid"]);
  ASSERT_TRUE(rest) << rest.error();

  // The first piece's trailing flag byte is dropped before the rest is appended.
  Bytes body(first->bytes.begin(), first->bytes.end() - 1);
  body.insert(body.end(), rest->body.begin(), rest->body.end());
  ASSERT_EQ(body.size(), kSize);
  std::size_t mismatch = kSize;
  // The loop stops at the first byte that differs from pattern_byte, so a failure reports one
  // index instead of millions of mismatches.
  for (std::size_t i = 0; i < kSize && mismatch == kSize; ++i)
    if (body[i] != pattern_byte(i)) mismatch = i;
  EXPECT_EQ(mismatch, kSize) << "first differing byte";
  EXPECT_GT(rest->pieces, 1);
  // What was buffered while the reader slept comes as one piece, not as the network's small ones.
  EXPECT_GE(rest->largest, 1u << 20) << "a reader that fell behind got small pieces";
  // The largest piece may exceed kAheadLimit by no more than 128 KiB, which keeps the held-back
  // body near that bound.
  EXPECT_LE(rest->largest, http::CurlEngine::kAheadLimit + 128u * 1024)
      << "more body held ahead of the reads than the bound";
}

TEST_F(HttpServiceTest, RedirectIsFollowedToTheFinalResponse) {
  TestServer server([](const TestRequest& r) {
    TestResponse res;
    if (r.target == "/start") {
      res.status = 302;
      // X-Hop is on an intermediate answer, so the final head must not contain it.
      res.headers = {{"Location", "/middle"}, {"X-Hop", "1"}};
    } else if (r.target == "/middle") {
      res.status = 301;
      res.headers = {{"Location", "/final?x=1"}};
    } else {
      res.headers = {{"X-Final", "yes"}};
      res.body = "done";
    }
    return res;
  });
  auto head = open(host, client_config(server.url("/start")));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ((*head)["status"], 200);
  // The head's url is the final one after both hops, with the query included.
  EXPECT_EQ((*head)["url"], server.url("/final?x=1"));
  EXPECT_EQ(head_header(*head, "x-final"), "yes");
  EXPECT_EQ(head_header(*head, "x-hop"), std::nullopt);
  // Only the redirects carry Location, so its absence shows the head belongs to the 200.
  EXPECT_EQ(head_header(*head, "location"), std::nullopt);
  auto body = read_body(host, (*head)["rid"]);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(text_of(body->body), "done");
}

TEST_F(HttpServiceTest, RedirectOutOfTheUrlScopeNeverConnects) {
  // 127.0.0.2 is loopback too, but outside the scope: not even a connection (or a TLS hello) may go there.
  TestServer outside([](const TestRequest&) { return TestResponse{}; }, inet_addr("127.0.0.2"));
  std::string port = std::to_string(outside.port());
  // Three targets on the outside address: plain http, https, and another path with a query.
  for (std::string target : {"http://127.0.0.2:" + port + "/leak", "https://127.0.0.2:" + port + "/leak",
                             "http://127.0.0.2:" + port + "/other-path?x=1"}) {
    SCOPED_TRACE(target);
    TestServer server([&](const TestRequest&) {
      TestResponse res;
      res.status = 302;
      res.headers = {{"Location", target}};
      return res;
    });
    Json config = client_config(server.url("/start"));
    // A secret header is added to this request, so any connection to the outside address would
    // have carried it.
    config["headers"] = header_list({{"x-api-key", "secret"}});
    auto head = open(host, config);
    ASSERT_FALSE(head);
    // The refusal names the redirect target, not the starting URL.
    EXPECT_EQ(head.error(), "error following redirect for url (" + target + ")");
    // Only the first hop reached the in-scope server.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // Both counts are checked. Zero accepted connections shows no socket was opened at all, not just
  // that no request was parsed.
  EXPECT_EQ(outside.accepted(), 0u);
  EXPECT_TRUE(outside.requests().empty());
}

TEST_F(HttpServiceTest, OptionsLimitRedirectsAndNameAProxy) {
  TestServer server([](const TestRequest& r) {
    TestResponse res;
    if (r.target == "/start") {
      res.status = 302;
      res.headers = {{"Location", "/final"}};
    }
    return res;
  });
  Json no_follow = client_config(server.url("/start"));
  // 0 turns following off, so the 302 comes back as the head with its own URL and Location.
  no_follow["maxRedirections"] = 0;
  auto head = open(host, no_follow);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ((*head)["status"], 302);
  EXPECT_EQ((*head)["url"], server.url("/start"));
  EXPECT_EQ(head_header(*head, "location"), "/final");

  TestServer proxy([](const TestRequest&) { return TestResponse{}; });
  Json via = client_config(server.url("/through"));
  // An all-schemes proxy. The test server acts as the proxy and records what reaches it.
  via["proxy"] = {{"all", {{"url", proxy.url("")}}}};
  head = open(host, via);
  ASSERT_TRUE(head) << head.error();
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A request through a proxy carries the full absolute URL as its target.
  EXPECT_EQ(proxy.requests()[0].target, server.url("/through"));
  // The single request on the server is the earlier /start. The proxied request never reached it
  // directly.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpServiceTest, ProxyThePageNamesMustLieInTheUrlScope) {
  TestServer server([](const TestRequest&) { return TestResponse{}; });
  TestServer outside([](const TestRequest&) { return TestResponse{}; }, inet_addr("127.0.0.2"));
  std::string port = std::to_string(outside.port());
  const std::string refused = "url not allowed on the configured scope: ";
  struct Case {
    Json proxy;
    std::string error;
  };
  for (const Case& c : {
           Case{{{"all", "http://127.0.0.2:" + port}}, refused + "http://127.0.0.2:" + port + "/"},
           Case{{{"http", {{"url", "127.0.0.2:" + port}}}}, refused + "http://127.0.0.2:" + port + "/"},
           Case{{{"all", "socks5://127.0.0.1:" + port}}, refused + "socks5://127.0.0.1:" + port + "/"},
           Case{{{"all", "https://example.com:3128"}}, refused + "https://example.com:3128/"},
           Case{{{"http", "http://user:pw@proxy.example"}, {"all", "http://127.0.0.1:1"}},
                refused + "http://user:pw@proxy.example/"},
       }) {
    SCOPED_TRACE(c.proxy.dump());
    Json config = client_config(server.url("/"), "GET", header_list({{"x-api-key", "secret"}}));
    config["proxy"] = c.proxy;
    // The refusal comes from http.fetch itself, before any send.
    auto rid = host.call("http.fetch", fetch_args(config));
    ASSERT_FALSE(rid);
    EXPECT_EQ(rid.error(), c.error);
  }
  // No refused case contacted the outside address or the target server.
  EXPECT_EQ(outside.accepted(), 0u);
  EXPECT_TRUE(server.requests().empty());

  // Only the proxy that applies to the request's scheme is used, and so tested.
  TestServer proxy([](const TestRequest&) { return TestResponse{}; });
  Json config = client_config(server.url("/via"));
  config["proxy"] = {{"https", "http://127.0.0.2:" + port}, {"http", proxy.url("").substr(7)}};
  auto head = open(host, config);
  ASSERT_TRUE(head) << head.error();
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, server.url("/via"));
}

TEST_F(HttpServiceTest, ServerReceivesTheDocumentsHeadersWithoutForbiddenOnesPlusAgentAndOrigin) {
  TestServer server([](const TestRequest&) { return TestResponse{}; });
  // set-cookie is a forbidden name, so it is dropped before its bad value is checked. In the
  // refusals test, the same kind of value under x-ok refuses the whole request.
  Json headers = header_list({
      {"accept", "application/json"}, {"x-api-key", "secret"},  {"cookie", "a=b"},
      {"origin", "http://evil.example"}, {"host", "evil.example"}, {"referer", "http://evil.example/"},
      {"connection", "close"},         {"proxy-authorization", "x"}, {"sec-fetch-mode", "cors"},
      {"dnt", "1"},                    {"te", "trailers"},         {"expect", "100-continue"},
      {"content-length", "99"},        {"set-cookie", "bad\nvalue"},
  });
  auto head = open(host, client_config(server.url("/get"), "GET", headers));
  ASSERT_TRUE(head) << head.error();
  ASSERT_EQ(server.requests().size(), 1u);
  TestRequest got = server.requests()[0];
  std::set<std::string> names;
  for (const auto& [n, v] : got.headers) names.insert(n);
  // Only accept and x-api-key come from the page. host, user-agent and origin come from the URL
  // and the service, and every other header is gone.
  EXPECT_EQ(names, (std::set<std::string>{"host", "accept", "x-api-key", "user-agent", "origin"}));
  EXPECT_EQ(got.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(got.header("accept"), "application/json");
  EXPECT_EQ(got.header("x-api-key"), "secret");
  EXPECT_EQ(got.header("user-agent"), "Meridot/0.1.2");
  // origin is the service's own origin, not the value the page gave.
  EXPECT_EQ(got.header("origin"), "meridot://localhost");
}

TEST_F(HttpServiceTest, ServiceAddsLengthEncodingAndKeepsMethodAndBody) {
  TestServer server([](const TestRequest&) { return TestResponse{}; });
  Json post_body = client_config(server.url("/post"), "POST", header_list({{"content-type", "application/json"}}));
  // These seven bytes reach the server as the body, so content-length is 7.
  post_body["data"] = Json::array({123, 34, 97, 34, 58, 49, 125});
  // PUT and POST without a body still get content-length 0, and no content-type is added.
  Json put_empty = client_config(server.url("/put"), "PUT");
  Json post_empty = client_config(server.url("/post-empty"), "POST");
  // With a range header the request also carries accept-encoding: identity. A page's own
  // user-agent is kept, while its origin is still replaced.
  Json ranged = client_config(server.url("/range"), "GET", header_list({{"range", "bytes=0-9"}, {"user-agent", "Own/1"}}));
  // A custom method token is sent as given. With no body it gets no content-length, unlike PUT and
  // POST.
  Json custom = client_config(server.url("/custom"), "Frobnicate");
  for (const Json& c : {post_body, put_empty, post_empty, ranged, custom}) {
    auto head = open(host, c);
    ASSERT_TRUE(head) << head.error();
  }
  auto got = server.requests();
  ASSERT_EQ(got.size(), 5u);

  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, R"({"a":1})");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[0].header("content-length"), "7");
  EXPECT_EQ(got[1].method, "PUT");
  EXPECT_EQ(got[1].header("content-length"), "0");
  EXPECT_EQ(got[1].header("content-type"), std::nullopt);
  EXPECT_EQ(got[2].method, "POST");
  EXPECT_EQ(got[2].header("content-length"), "0");
  EXPECT_EQ(got[2].header("content-type"), std::nullopt);
  EXPECT_EQ(got[3].header("accept-encoding"), "identity");
  EXPECT_EQ(got[3].header("user-agent"), "Own/1");
  EXPECT_EQ(got[3].header("origin"), "meridot://localhost");
  EXPECT_EQ(got[4].method, "Frobnicate");
  EXPECT_EQ(got[4].header("content-length"), std::nullopt);
}

TEST_F(HttpServiceTest, RefusalsComeInTheirOrderBeforeAnythingIsSent) {
  TestServer server([](const TestRequest&) { return TestResponse{}; });
  std::string port = std::to_string(server.port());
  // Copies the config with one key set, so cases can stack changes on top of ok.
  auto with = [&](Json c, const char* key, Json value) {
    c[key] = std::move(value);
    return c;
  };
  Json ok = client_config(server.url("/"));
  struct Case {
    Json config;
    std::string error;
  };
  const std::string refused = "url not allowed on the configured scope: ";
  // The cases pin the order of checks. The scope refusal wins over a bad method, and the danger
  // setting wins over a bad method. Headers are checked one at a time, so the first bad header in
  // the list decides the text, whether its name or its value is wrong.
  std::vector<Case> cases = {
      {client_config("https://localhost/"), refused + "https://localhost/"},
      {client_config("https://127.0.0.1:" + port + "/"), refused + "https://127.0.0.1:" + port + "/"},
      {client_config("http://[::1]:" + port + "/"), refused + "http://[::1]:" + port + "/"},
      {client_config("https://example.com/"), refused + "https://example.com/"},
      {client_config("https://rovalis.ru/"), refused + "https://rovalis.ru/"},
      {client_config("http://api.rovalis.ru/"), refused + "http://api.rovalis.ru/"},
      {client_config("https://example.com/", "BAD METHOD"), refused + "https://example.com/"},
      {client_config("meridot://localhost/api.rovalis.ru/api/public/v1/me"),
       refused + "meridot://localhost/api.rovalis.ru/api/public/v1/me"},
      {client_config("ftp://127.0.0.1/"), "scheme ftp not supported"},
      {client_config("file:///etc/passwd"), "scheme file not supported"},
      {with(ok, "danger", {{"acceptInvalidCerts", true}}), "dangerous settings used but are not enabled"},
      {with(with(ok, "danger", {{"acceptInvalidCerts", true}}), "method", "BAD METHOD"),
       "dangerous settings used but are not enabled"},
      {with(ok, "method", "GE T"), "invalid HTTP method"},
      {with(ok, "method", ""), "invalid HTTP method"},
      {with(ok, "method", "GET\r\n"), "invalid HTTP method"},
      {with(ok, "headers", header_list({{"bad name", "v"}})), "invalid HTTP header name"},
      {with(ok, "headers", header_list({{"", "v"}})), "invalid HTTP header name"},
      {with(ok, "headers", header_list({{"x-ok", "line\r\nx-injected: 1"}})), "failed to parse header value"},
      {with(ok, "headers", header_list({{"x-ok", "\xd0\xaf"}})), "failed to parse header value"},
      {with(ok, "headers", header_list({{"x-ok", "a\x7f"}})), "failed to parse header value"},
      {with(ok, "headers", header_list({{"x-ok", "bad\n"}, {"bad name", "v"}})), "failed to parse header value"},
      {with(ok, "headers", header_list({{"bad name", "v"}, {"x-ok", "bad\n"}})), "invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    auto rid = host.call("http.fetch", fetch_args(c.config));
    ASSERT_FALSE(rid);
    EXPECT_EQ(rid.error(), c.error);
  }
  // None of the refused requests reached the server.
  EXPECT_TRUE(server.requests().empty());

  // Admitted: plain HTTP to the loopback names, spaces and tabs in values, and no body bytes.
  auto head = open(host, with(client_config(server.url("/a")), "headers", header_list({{"x-ok", "a b\tc"}})));
  ASSERT_TRUE(head) << head.error();
  head = open(host, client_config("http://localhost:" + port + "/b"));
  ASSERT_TRUE(head) << head.error();
  ASSERT_EQ(server.requests().size(), 2u);
  // A space and a tab inside a value reach the server unchanged.
  EXPECT_EQ(server.requests()[0].header("x-ok"), "a b\tc");
}

TEST_F(HttpServiceTest, ClientConfigOfTheWrongShapeFailsWithTheBridgeTexts) {
  const Json ok = client_config("http://127.0.0.1:1/");
  // A discarded Json marks a key to remove rather than a value to set.
  auto with = [&](const char* key, Json value) {
    Json c = ok;
    if (value.is_discarded()) c.erase(key);
    else c[key] = std::move(value);
    return c;
  };
  const Json absent(Json::value_t::discarded);
  struct Case {
    Json args;
    std::string error;
  };
  const std::string invalid = "invalid args `clientConfig` for command `fetch`: ";
  // Each shape error is prefixed with the argument and command names. Integer options take a u32,
  // so -1, 1.5, a string and 4294967296, one past the largest u32, are all rejected.
  const Case cases[] = {
      {Json::object(), "command fetch missing required key clientConfig"},
      {{{"clientConfig", "http://127.0.0.1:1/"}}, invalid + "invalid type: string \"http://127.0.0.1:1/\", expected a map"},
      {fetch_args(with("url", absent)), invalid + "missing field `url`"},
      {fetch_args(with("url", 5)), invalid + "invalid type: integer `5`, expected a string"},
      {fetch_args(with("method", absent)), invalid + "missing field `method`"},
      {fetch_args(with("method", nullptr)), invalid + "invalid type: null, expected a string"},
      {fetch_args(with("headers", absent)), invalid + "missing field `headers`"},
      {fetch_args(with("headers", Json::object())), invalid + "invalid type: map, expected a sequence"},
      {fetch_args(with("headers", Json::array({Json::array({"a"})}))),
       invalid + "invalid type: sequence, expected a pair of strings"},
      {fetch_args(with("headers", Json::array({Json::array({"a", 1})}))),
       invalid + "invalid type: sequence, expected a pair of strings"},
      {fetch_args(with("data", "body")), invalid + "invalid type: string \"body\", expected a sequence"},
      {fetch_args(with("data", Json::array({1, 256}))), invalid + "invalid type: integer `256`, expected u8"},
      {fetch_args(with("data", Json::array({-1}))), invalid + "invalid type: integer `-1`, expected u8"},
      {fetch_args(with("maxRedirections", -1)), invalid + "invalid type: integer `-1`, expected u32"},
      {fetch_args(with("maxRedirections", "5")), invalid + "invalid type: string \"5\", expected u32"},
      {fetch_args(with("connectTimeout", 1.5)), invalid + "invalid type: floating point `1.5`, expected u32"},
      {fetch_args(with("connectTimeout", 4294967296u)), invalid + "invalid type: integer `4294967296`, expected u32"},
      {fetch_args(with("proxy", "http://127.0.0.1:1")),
       invalid + "invalid type: string \"http://127.0.0.1:1\", expected a map"},
      {fetch_args(with("proxy", {{"all", 5}})), invalid + "invalid type: integer `5`, expected a proxy"},
      {fetch_args(with("proxy", {{"http", {{"noProxy", "x"}}}})), invalid + "invalid type: map, expected a proxy"},
      {fetch_args(with("proxy", {{"all", {{"url", "http://127.0.0.1:1"}, {"basicAuth", {{"username", 1}}}}}})),
       invalid + "invalid type: map, expected a user name and password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto rid = host.call("http.fetch", c.args);
    ASSERT_FALSE(rid);
    EXPECT_EQ(rid.error(), c.error);
  }
  // Absent and null options are the defaults; a null proxy entry falls through to the next one.
  for (const Json& c : {with("data", nullptr), with("maxRedirections", nullptr), with("proxy", nullptr),
                        with("proxy", {{"http", nullptr}}), with("danger", nullptr)}) {
    auto rid = host.call("http.fetch", fetch_args(c));
    EXPECT_TRUE(rid) << c.dump() << ": " << rid.error();
  }
}

TEST_F(HttpServiceTest, DataUrlsAreAnsweredFromTheirOwnContent) {
  struct Case {
    std::string url, type, body;
  };
  // A data URL with no media type reports text/plain;charset=US-ASCII. With one, only the given
  // type is reported. An empty payload after the comma is a valid empty body.
  for (const Case& c : {Case{"data:text/plain;base64,aGVsbG8=", "text/plain", "hello"},
                        Case{"data:,a%20b", "text/plain;charset=US-ASCII", "a b"},
                        Case{"data:application/json,%7B%7D", "application/json", "{}"},
                        Case{"data:text/plain,", "text/plain", ""}}) {
    SCOPED_TRACE(c.url);
    auto head = open(host, client_config(c.url));
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ((*head)["status"], 200);
    EXPECT_EQ((*head)["statusText"], "OK");
    EXPECT_EQ(head_header(*head, "content-type"), c.type);
    auto body = read_body(host, (*head)["rid"]);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(text_of(body->body), c.body);
  }
  // Without a comma the URL cannot be split at all. Bad base64, or bytes after the padding, fail
  // at the decode step instead.
  for (auto [url, error] : {std::pair{"data:text/plain", "failed to process data url"},
                            std::pair{"data:;base64,@@@@", "failed to decode data url into bytes"},
                            std::pair{"data:;base64,aGVsbG8=x", "failed to decode data url into bytes"}}) {
    auto rid = host.call("http.fetch", fetch_args(client_config(url)));
    ASSERT_FALSE(rid) << url;
    EXPECT_EQ(rid.error(), error);
  }
}

TEST_F(HttpServiceTest, TransportFailuresGiveTheKindAndTheUrlAndLogTheDetail) {
  TestServer loop([](const TestRequest&) {
    TestResponse res;
    res.status = 302;
    res.headers = {{"Location", "/again"}};
    return res;
  });
  // closed_port gives a port nothing listens on, so this target could not answer even if it were
  // tried.
  const std::string outside = "http://127.0.0.2:" + std::to_string(TestServer::closed_port()) + "/leak";
  TestServer leaving([&](const TestRequest&) {
    TestResponse res;
    res.status = 302;
    res.headers = {{"Location", outside}};
    return res;
  });
  const std::string closed = "http://127.0.0.1:" + std::to_string(TestServer::closed_port()) + "/";
  // Names under .invalid never resolve, so this failure comes from the resolver.
  const std::string unknown = "http://nosuch.invalid/";
  auto failure_of = [&](const std::string& url) {
    auto head = open(host, client_config(url));
    return head ? std::string("a response") : head.error();
  };
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string text;
    std::string detail;  // a part of what the log line adds, in lower case
  };
  // The unknown host runs through engine_failure because the service would refuse it by scope
  // before any lookup. The loop target redirects to itself, so only the redirect limit ends it.
  const Case cases[] = {
      {"refused port", [&] { return failure_of(closed); }, "error sending request for url (" + closed + ")",
       "couldn't connect to server"},
      {"unknown host", [&] { return engine_failure(unknown); }, "error sending request for url (" + unknown + ")",
       "resolv"},
      {"redirect out of the scope", [&] { return failure_of(leaving.url("/start")); },
       "error following redirect for url (" + outside + ")", "url not allowed on the configured scope: " + outside},
      {"too many redirects", [&] { return failure_of(loop.url("/again")); },
       "error following redirect for url (" + loop.url("/again") + ")", "redirects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture is made per case, so each case's warnings are counted on their own.
    CapturedLog log;
    EXPECT_EQ(c.run(), c.text);
    auto warnings = log.messages("warning");
    EXPECT_EQ(warnings.size(), 1u) << log.text();
    if (warnings.empty()) continue;
    // rfind at position 0 checks that the warning starts with the returned text followed by ": ".
    EXPECT_EQ(warnings[0].rfind(c.text + ": ", 0), 0u) << warnings[0];
    // The detail is searched only past the text's length, so a match inside the URL does not
    // count. Lower-casing makes libcurl's wording match regardless of case.
    EXPECT_NE(ascii_lower(warnings[0]).find(c.detail, c.text.size()), std::string::npos) << warnings[0];
  }
}

TEST_F(HttpServiceTest, CancelFailsTheWaitingSendAndReleasesTheRequest) {
  Gate gate;
  TestServer server([&gate](const TestRequest&) {
    // The handler blocks until the gate opens, so the send stays pending.
    gate.wait();
    return TestResponse{};
  });
  auto rid = host.call("http.fetch", fetch_args(client_config(server.url("/slow"))));
  ASSERT_TRUE(rid) << rid.error();
  auto send = host.start("http.fetch_send", {{"rid", rid->json}});
  // 200 ms with no answer shows the send is still waiting on the server.
  EXPECT_EQ(send.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  auto cancel = host.call("http.fetch_cancel", {{"rid", rid->json}});
  ASSERT_TRUE(cancel) << cancel.error();
  // The cancel makes the pending send fail.
  ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Reply sent = send.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Request canceled");
  // Cancel also released the request handle, so the request cannot be sent again.
  auto again = host.call("http.fetch_send", {{"rid", rid->json}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The resource id " + rid->json.dump() + " is invalid.");
  // Lets the handler still blocked on the cancelled request return.
  gate.release();

  // Cancelled before it is sent: nothing goes out.
  rid = host.call("http.fetch", fetch_args(client_config(server.url("/never"))));
  ASSERT_TRUE(rid) << rid.error();
  ASSERT_TRUE(host.call("http.fetch_cancel", {{"rid", rid->json}}));
  EXPECT_FALSE(host.call("http.fetch_send", {{"rid", rid->json}}));
  // Only the /slow request reached the server. /never was cancelled before anything went out.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpServiceTest, CancelBodyReleasesItAndHandlesKeepTheirKind) {
  TestServer server([](const TestRequest&) {
    TestResponse res;
    // 8 MB, so the body is still streaming when it is cancelled.
    res.pattern_bytes = 8 * 1000 * 1000;
    return res;
  });
  auto rid = host.call("http.fetch", fetch_args(client_config(server.url("/big"))));
  ASSERT_TRUE(rid) << rid.error();
  // A request handle is not a body handle.
  auto wrong = host.call("http.fetch_read_body", {{"rid", rid->json}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "The resource id " + rid->json.dump() + " is invalid.");
  auto head = host.call("http.fetch_send", {{"rid", rid->json}});
  ASSERT_TRUE(head) << head.error();
  // The head's rid is a separate body handle. fetch_send rejects it, just as fetch_read_body
  // rejected the request handle.
  Json body = head->json["rid"];
  EXPECT_FALSE(host.call("http.fetch_send", {{"rid", body}}));
  ASSERT_TRUE(host.call("http.fetch_read_body", {{"rid", body}}));
  // After cancel_body the body handle no longer exists.
  ASSERT_TRUE(host.call("http.fetch_cancel_body", {{"rid", body}}));
  auto after = host.call("http.fetch_read_body", {{"rid", body}});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "The resource id " + body.dump() + " is invalid.");
}

TEST_F(HttpServiceTest, WaitingRequestHoldsUpNeitherAnotherRequestNorTheCaller) {
  Gate gate;
  TestServer server([&gate](const TestRequest& r) {
    if (r.target == "/slow") gate.wait();
    TestResponse res;
    res.body = r.target;
    return res;
  });
  auto rid = host.call("http.fetch", fetch_args(client_config(server.url("/slow"))));
  ASSERT_TRUE(rid) << rid.error();
  auto send = host.start("http.fetch_send", {{"rid", rid->json}});
  // Eight full fetches, more than the host's four workers, complete while /slow is still held.
  for (int i = 0; i < 8; ++i) {
    auto head = open(host, client_config(server.url("/fast")));
    ASSERT_TRUE(head) << head.error();
    auto body = read_body(host, (*head)["rid"]);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(text_of(body->body), "/fast");
  }
  // The slow send is still pending after all of them.
  EXPECT_EQ(send.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate.release();
  ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(send.get());
}

TEST_F(HttpServiceTest, IdleConnectionsAfterABurstStayWithinTheCache) {
  // 200 requests, far more than the number of idle connections the engine keeps.
  constexpr std::size_t kBurst = 200;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t arrived = 0;
  // Every request waits until the whole burst is in: one connection each.
  TestServer server([&](const TestRequest&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // The 20 s bound ends the wait even if the burst never fully arrives.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= kBurst; });
    return TestResponse{};
  });
  std::vector<std::future<Reply>> sends;
  for (std::size_t i = 0; i < kBurst; ++i) {
    auto rid = host.call("http.fetch", fetch_args(client_config(server.url("/burst"))));
    ASSERT_TRUE(rid) << rid.error();
    // start is used rather than call, so all 200 sends are in flight together.
    sends.push_back(host.start("http.fetch_send", {{"rid", rid->json}}));
  }
  for (auto& send : sends) {
    ASSERT_EQ(send.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Reply head = send.get();
    ASSERT_TRUE(head) << head.error();
    ASSERT_TRUE(read_body(host, head->json["rid"]));
  }
  // Each request had its own connection, since none could be reused while all were held.
  EXPECT_EQ(server.accepted(), kBurst);
  // Closing the surplus idle connections may take a moment, so the count is polled before it is
  // checked.
  eventually([&] { return server.open_connections() <= http::CurlEngine::kIdleConnections; }, std::chrono::seconds(5));
  EXPECT_LE(server.open_connections(), http::CurlEngine::kIdleConnections);

  // The kept ones still serve the next requests.
  auto head = open(host, client_config(server.url("/after")));
  ASSERT_TRUE(head) << head.error();
  // The accepted count is still 200, so this request reused one of the kept connections.
  EXPECT_EQ(server.accepted(), kBurst);
}

// Runs body in a child process (so that the environment and GIO's settings it sets stay there) and
// gives what the child reported as failing, empty when nothing did.
std::string in_child_process(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  // The child runs the body, writes its failures to the pipe and leaves with _exit, which skips
  // the atexit handlers and static destructors it inherited.
  if (pid == 0) {
    ::close(fds[0]);
    std::string failures = body();
    ssize_t unused = ::write(fds[1], failures.data(), failures.size());
    (void)unused;
    ::_exit(failures.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Appends everything the child wrote until end of file or a read error.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed or exited nonzero without writing anything still counts as a failure.
  if (out.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return "the child process ended badly";
  return out;
}

TEST(HttpDesktopProxy, WithoutAProxyVariableTheDesktopSettingIsUsedAndTheEnvironmentWins) {
  std::string failures = in_child_process([] {
    std::string failed;
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) failed += what + "\n";
    };
    TempFolder folder;
    TestServer api([](const TestRequest&) { return TestResponse{}; });
    TestServer desktop([](const TestRequest&) { return TestResponse{}; });
    TestServer environment([](const TestRequest&) { return TestResponse{}; });

    // The desktop's setting: GNOME's proxy keys in GSettings' keyfile back end, in this test's folder.
    fs::create_directories(folder.path + "/config/glib-2.0/settings");
    std::ofstream(folder.path + "/config/glib-2.0/settings/keyfile")
        << "[system/proxy]\nmode='manual'\nignore-hosts=['localhost']\n\n[system/proxy/http]\nhost='127.0.0.1'\nport="
        << desktop.port() << "\n";
    ::setenv("XDG_CONFIG_HOME", (folder.path + "/config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // Every proxy variable is cleared, so at first only the desktop setting can name a proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      ::unsetenv(name);

    HttpHost host(folder.path + "/local");
    if (!host.started) return "setup: " + host.started.error();
    auto head = open(host, client_config(api.url("/through-desktop")));
    expect(head.ok(), "through the desktop proxy: " + (head ? "" : head.error()));
    auto seen = desktop.requests();
    expect(seen.size() == 1 && seen[0].target == api.url("/through-desktop"), "the desktop proxy got no request");
    expect(api.requests().empty(), "the request went around the desktop proxy");

    // A host that the setting leaves out is reached directly.
    std::string direct = "http://localhost:" + std::to_string(api.port()) + "/direct";
    head = open(host, client_config(direct));
    expect(head.ok(), "direct: " + (head ? "" : head.error()));
    expect(api.requests().size() == 1, "the left-out host was not reached directly");

    // A proxy variable wins over the desktop.
    ::setenv("http_proxy", environment.url("").c_str(), 1);
    head = open(host, client_config(api.url("/through-environment")));
    expect(head.ok(), "through the environment's proxy: " + (head ? "" : head.error()));
    seen = environment.requests();
    expect(seen.size() == 1 && seen[0].target == api.url("/through-environment"), "the environment's proxy got no request");
    // The desktop proxy's count stays at one: the variable took over from it.
    expect(desktop.requests().size() == 1, "the desktop proxy was used although a variable names one");
    return failed;
  });
  EXPECT_EQ(failures, "");
}

TEST(HttpDesktopProxy, VariablesApplyByTheRequestsSchemeAsLibcurlReadsThem) {
  // Each case gives the variables set, the scheme asked about, and whether they name a proxy for
  // it. An empty http_proxy names none, no_proxy="*" rules every host out, and the scheme's case
  // does not matter.
  struct Case {
    std::map<std::string, std::string> env;
    const char* scheme;
    bool names;
  } cases[] = {
      {{}, "http", false},
      {{{"http_proxy", "http://p:1"}}, "http", true},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", false},  // libcurl ignores the upper-case name for http
      {{{"http_proxy", "http://p:1"}}, "https", false},
      {{{"https_proxy", "http://p:1"}}, "https", true},
      {{{"HTTPS_PROXY", "http://p:1"}}, "HTTPS", true},
      {{{"all_proxy", "socks5://p:1"}}, "http", true},
      {{{"ALL_PROXY", "socks5://p:1"}}, "https", true},
      {{{"http_proxy", ""}}, "http", false},
      {{{"no_proxy", "*"}}, "http", false},
  };
  // The lambda answers from the case's map in place of getenv and returns null for unset names, so
  // the process environment is untouched.
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(http::environment_names_proxy(c.scheme, env), c.names)
        << c.scheme << " " << (c.env.empty() ? "" : c.env.begin()->first);
  }
}

TEST(HttpDesktopProxy, ResolverAnswersBecomeLibcurlProxies) {
  struct Case {
    std::vector<std::string> answer;
    std::optional<std::string> proxy;
  } cases[] = {
      {{"direct://"}, std::nullopt},
      {{}, std::nullopt},
      {{"http://proxy.example:3128"}, "http://proxy.example:3128"},
      {{"https://proxy.example:443"}, "https://proxy.example:443"},
      {{"socks://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
      {{"socks5://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
      {{"socks4a://127.0.0.1:1080"}, "socks4a://127.0.0.1:1080"},
      {{"socks4://127.0.0.1:1080"}, "socks4://127.0.0.1:1080"},
      {{"HTTP://User:pw@proxy.example:8080"}, "http://User:pw@proxy.example:8080"},
      {{"ftp://proxy.example", "http://second.example:1"}, "http://second.example:1"},
      {{"direct://", "http://proxy.example:1"}, std::nullopt},
      {{"not a proxy", "http://"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.answer) shown += a + " ";
    EXPECT_EQ(http::curl_proxy_for(c.answer), c.proxy) << shown;
  }
}

TEST(HttpCookies, JarIsKeptAcrossARestart) {
  TempFolder folder;
  TestServer server([](const TestRequest& r) {
    TestResponse res;
    // sid has no expiry, keep expires in an hour, and gone expired long ago.
    if (r.target == "/login")
      res.headers = {{"Set-Cookie", "sid=abc; Path=/"},
                     {"Set-Cookie", "keep=1; Max-Age=3600; HttpOnly"},
                     {"Set-Cookie", "gone=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}};
    return res;
  });
  {
    // This host is destroyed at the end of the block, after end_of_run has written the jar and
    // before the file is read.
    HttpHost first(folder.path);
    ASSERT_TRUE(first.started) << first.started.error();
    auto head = open(first, client_config(server.url("/login")));
    ASSERT_TRUE(head) << head.error();
    ASSERT_TRUE(read_body(first, (*head)["rid"]));
    head = open(first, client_config(server.url("/same-run")));
    ASSERT_TRUE(head) << head.error();
    first.end_of_run();
  }
  std::ifstream in(folder.path + "/.cookies");
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns a broken file into a discarded value, which fails the array
  // check.
  Json saved = Json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(saved.is_array()) << text.str();
  std::set<std::string> names;
  for (const Json& c : saved) names.insert(c.value("name", ""));
  // The expiry-less sid is saved along with keep, while the expired cookie is left out.
  EXPECT_EQ(names, (std::set<std::string>{"sid", "keep"}));

  HttpHost second(folder.path);
  ASSERT_TRUE(second.started) << second.started.error();
  // A cookie header from the page is dropped, and only cookies from the jar go out.
  auto head = open(second, client_config(server.url("/later"), "GET", header_list({{"cookie", "forged=1"}})));
  ASSERT_TRUE(head) << head.error();
  auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  // got[0] is /login, which had no cookie yet.
  auto same_run = got[1].header("cookie").value_or("");
  auto later = got[2].header("cookie").value_or("");
  for (const auto& cookie : {same_run, later}) {
    EXPECT_NE(cookie.find("sid=abc"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("keep=1"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("gone"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("forged"), std::string::npos) << cookie;
  }
}

TEST(HttpCookies, UnreadableFileGivesAnEmptyJarAndIsReplacedAtTheEnd) {
  TempFolder folder;
  { std::ofstream(folder.path + "/.cookies") << "{not cookies"; }
  TestServer server([](const TestRequest&) { return TestResponse{}; });
  HttpHost host(folder.path);
  ASSERT_TRUE(host.started) << host.started.error();
  auto head = open(host, client_config(server.url("/")));
  ASSERT_TRUE(head) << head.error();
  // The unreadable file left the jar empty, so no cookie was sent.
  EXPECT_EQ(server.requests()[0].header("cookie"), std::nullopt);
  host.end_of_run();
  std::ifstream in(folder.path + "/.cookies");
  std::stringstream text;
  text << in.rdbuf();
  // At the end of the run the broken content was overwritten with an empty array.
  EXPECT_EQ(Json::parse(text.str(), nullptr, false), Json::array());
}

TEST(HttpCookies, SetupCreatesTheFolderOrFailsOnOneLine) {
  TempFolder folder;
  std::string nested = folder.path + "/a/b/ru.rovalis.meridot";
  {
    HttpHost host(nested);
    ASSERT_TRUE(host.started) << host.started.error();
    // Setup creates every missing folder on the path, plus the cookie file.
    EXPECT_TRUE(fs::exists(nested + "/.cookies"));
  }
  // A regular file in the middle of the path makes folder creation fail.
  std::string blocked = folder.path + "/file";
  { std::ofstream(blocked) << "x"; }
  HttpHost host(blocked + "/ru.rovalis.meridot");
  ASSERT_FALSE(host.started);
  // The error starts with the folder's path and contains no newline, so it stays a single log
  // line.
  EXPECT_EQ(host.started.error().rfind("failed to create folder " + blocked + "/ru.rovalis.meridot: ", 0), 0u)
      << host.started.error();
  EXPECT_EQ(host.started.error().find('\n'), std::string::npos);
}

// libcurl keeps a cookie's bytes as the server sent them, UTF-8 or not; the end of the run writes
// them, the process ends normally, and the next run sends them back.
TEST(HttpCookies, ACookieThatIsNotUtf8SurvivesTheEndOfTheRunAndARestart) {
  // The test runs itself again as a child process. The child branch stores the cookie and ends its
  // run; the parent then starts a second host on the same folder and checks what is sent.
  const std::string self = testing_support::current_test();
  const std::string sent = "sid=caf\xe9\xff; Path=/";
  if (testing_support::is_child_test(self)) {
    TestServer server([&](const TestRequest&) {
      TestResponse res;
      res.headers = {{"Set-Cookie", sent}};
      return res;
    });
    // The child finds its folder in the variable that run_child_test set.
    HttpHost first(g_getenv("MERIDOT_COOKIE_FOLDER"));
    ASSERT_TRUE(first.started) << first.started.error();
    auto head = open(first, client_config(server.url("/login")));
    ASSERT_TRUE(head) << head.error();
    ASSERT_TRUE(read_body(first, (*head)["rid"]));
    first.end_of_run();
    return;
  }
  TempFolder folder;
  testing_support::expect_child_passed(testing_support::run_child_test(self, {{"MERIDOT_COOKIE_FOLDER", folder.path}}));

  TestServer server([](const TestRequest&) { return TestResponse{}; });
  HttpHost second(folder.path);
  ASSERT_TRUE(second.started) << second.started.error();
  auto head = open(second, client_config(server.url("/later")));
  ASSERT_TRUE(head) << head.error();
  ASSERT_EQ(server.requests().size(), 1u);
  // Only the name and value go back, with exactly the bytes that were set.
  EXPECT_EQ(server.requests()[0].header("cookie"), "sid=caf\xe9\xff");
}

TEST(HttpCookies, TheFolderAndTheCookieFileArePrivate) {
  TempFolder folder;
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  const std::string fresh = folder.path + "/new/ru.rovalis.meridot";
  {
    HttpHost host(fresh);
    ASSERT_TRUE(host.started) << host.started.error();
    // The new folder and its new parent are owner-only rwx, and the cookie file is owner-only rw.
    EXPECT_EQ(mode_of(fresh), fs::perms::owner_all);
    EXPECT_EQ(mode_of(folder.path + "/new"), fs::perms::owner_all);
    EXPECT_EQ(mode_of(fresh + "/.cookies"), rw);
  }
  // An earlier version's open folder and file are closed at set-up and stay closed after the write.
  const std::string old = folder.path + "/old";
  fs::create_directories(old);
  { std::ofstream(old + "/.cookies") << "[]"; }
  // The prepared folder and file are widened to group and others.
  fs::permissions(old, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  fs::permissions(old + "/.cookies", rw | fs::perms::group_read | fs::perms::others_read);
  HttpHost host(old);
  ASSERT_TRUE(host.started) << host.started.error();
  EXPECT_EQ(mode_of(old), fs::perms::owner_all);
  EXPECT_EQ(mode_of(old + "/.cookies"), rw);
  host.end_of_run();
  // The write at the end of the run keeps the file's restricted mode.
  EXPECT_EQ(mode_of(old + "/.cookies"), rw);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(old)) names.push_back(e.path().filename().string());
  // .cookies is the only entry left, so the write leaves no other file behind.
  EXPECT_EQ(names, std::vector<std::string>{".cookies"});
}
