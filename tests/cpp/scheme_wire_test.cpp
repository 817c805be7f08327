// The private schemes on the wire: a request of the calls scheme as a Call, a reply as status,
// headers and body, a bundle asset as its response.

#include <gtest/gtest.h>

#include "core/scheme_wire.hpp"

using namespace meridot;

namespace {

constexpr std::string_view kBundle = "meridot://localhost";

// A response body holds either text or bytes. Both are flattened to one string so every case
// compares the same way.
std::string text_of(const SchemeResponse& r) {
  if (const auto* s = std::get_if<std::string>(&r.body)) return *s;
  const auto& b = std::get<Bytes>(r.body);
  return std::string(b.begin(), b.end());
}

// The headers every call and preflight response carries, in this order. Only the content type and
// the allowed origin vary between responses.
HeaderList cors(const std::string& type, const std::string& origin) {
  return {{"Content-Type", type},
          {"Access-Control-Allow-Origin", origin},
          {"Access-Control-Expose-Headers", "Content-Type"},
          {"Access-Control-Allow-Methods", "POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "*"},
          {"Cache-Control", "no-store"}};
}

}  // namespace

// Each case gives a request and the key, origin, window, locality and rawness the resulting Call
// should have. A path is taken with or without its leading slash, and an empty path gives an empty
// key.
TEST(SchemeWire, ARequestBecomesACallWhoseCallerComesFromTheHostsRecordsAndTheOrigin) {
  const std::optional<std::string> main = "main", none;
  struct Case {
    const char* name;
    SchemeRequest request;
    std::string key, origin, window;
    // raw is expected for octet-stream and text/plain bodies, and not for JSON (parameters
    // allowed) or a missing content type. local is expected only when the Origin equals kBundle
    // byte for byte.
    bool local, raw;
  } cases[] = {
      {"a call of the bundle's document",
       {"POST", "/store.get", {{"Origin", "meridot://localhost"}, {"Content-Type", "application/json"}}, main},
       "store.get", "meridot://localhost", "main", true, false},
      {"a raw payload", {"POST", "/fs.write_file", {{"Origin", "meridot://localhost"}, {"Content-Type", "application/octet-stream"}}, main},
       "fs.write_file", "meridot://localhost", "main", true, true},
      {"JSON with parameters", {"POST", "/a.b", {{"origin", "meridot://localhost"}, {"content-type", "application/json;charset=utf-8"}}, main},
       "a.b", "meridot://localhost", "main", true, false},
      {"text is raw", {"POST", "/a.b", {{"Origin", "meridot://localhost"}, {"Content-Type", "text/plain"}}, main},
       "a.b", "meridot://localhost", "main", true, true},
      {"no content type: JSON", {"POST", "/a.b", {{"Origin", "meridot://localhost"}}, main}, "a.b", "meridot://localhost",
       "main", true, false},
      {"a path without its slash", {"POST", "a.b", {{"Origin", "meridot://localhost"}}, main}, "a.b",
       "meridot://localhost", "main", true, false},
      {"no path", {"POST", "", {{"Origin", "meridot://localhost"}}, main}, "", "meridot://localhost", "main", true, false},
      {"a foreign origin", {"POST", "/store.get", {{"Origin", "https://evil.example"}}, main}, "store.get",
       "https://evil.example", "main", false, false},
      {"another port of the bundle's scheme", {"POST", "/store.get", {{"Origin", "meridot://localhost:8080"}}, main},
       "store.get", "meridot://localhost:8080", "main", false, false},
      {"the origin compared as sent", {"POST", "/store.get", {{"Origin", "MERIDOT://LOCALHOST"}}, main}, "store.get",
       "MERIDOT://LOCALHOST", "main", false, false},
      {"no origin", {"POST", "/store.get", {}, main}, "store.get", "", "main", false, false},
      {"a view that is not the host's", {"POST", "/store.get", {{"Origin", "meridot://localhost"}}, none}, "store.get",
       "meridot://localhost", "", true, false},
      {"the last of repeated headers", {"POST", "/a.b", {{"Origin", "https://evil.example"}, {"ORIGIN", "meridot://localhost"}}, main},
       "a.b", "meridot://localhost", "main", true, false},
  };
  // Another port, upper case or no Origin at all makes a call not local, and a missing Origin
  // gives an empty origin. When a header repeats under different case, the last one wins. The
  // host's window name fills both window and webview, and an absent one leaves both empty.
  for (const auto& c : cases) {
    IncomingCall in = incoming_call(c.request, kBundle);
    EXPECT_FALSE(in.preflight) << c.name;
    EXPECT_EQ(in.origin, c.origin) << c.name;
    EXPECT_EQ(in.call.key, c.key) << c.name;
    EXPECT_EQ(in.call.caller.window, c.window) << c.name;
    EXPECT_EQ(in.call.caller.webview, c.window) << c.name;
    EXPECT_EQ(in.call.caller.local, c.local) << c.name;
    // incoming_call only decides whether the body is to be read; it never fills the body itself,
    // so call.body stays empty in every case.
    EXPECT_EQ(in.read_body, c.local) << c.name << ": only the bundle's calls have their body read";
    EXPECT_EQ(in.call.raw, c.raw) << c.name;
    EXPECT_TRUE(in.call.body.empty()) << c.name;
  }
}

// Only the names are lowered. The values keep their case, as the path with upper-case letters
// shows, and the Origin header is listed among the others.
TEST(SchemeWire, HeaderNamesArriveInLowerCaseWithTheirValuesAsSent) {
  IncomingCall in = incoming_call(
      {"POST", "/fs.write_file", {{"Origin", "meridot://localhost"}, {"Path", "/home/U/A.pdf"}, {"X-Rid", "7"}}, "main"},
      kBundle);
  EXPECT_EQ(in.call.headers, (std::map<std::string, std::string>{
                                 {"origin", "meridot://localhost"}, {"path", "/home/U/A.pdf"}, {"x-rid", "7"}}));
}

// An OPTIONS request is marked as a preflight, and its body is not read. The answer is 200 with an
// empty text body and the full CORS headers for the given origin.
TEST(SchemeWire, APreflightIsAnsweredAtOnceWithTheCorsHeaders) {
  IncomingCall in = incoming_call({"OPTIONS", "/store.get", {{"Origin", "meridot://localhost"}}, "main"}, kBundle);
  EXPECT_TRUE(in.preflight);
  EXPECT_EQ(in.origin, "meridot://localhost");
  EXPECT_FALSE(in.read_body);

  SchemeResponse r = preflight_response(in.origin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.headers, cors("text/plain", "meridot://localhost"));
  EXPECT_EQ(text_of(r), "");
}

// JSON answers are dumped compactly, and no answer becomes "null". Text that is not UTF-8 comes
// out with the bad byte replaced rather than failing. Bytes stay Bytes under octet-stream, and a
// failure is a 400 with its message as text. An empty origin is answered with "null" as the
// allowed origin.
TEST(SchemeWire, AReplyBecomesStatusTypeCorsHeadersAndBody) {
  const std::string text_type = "text/plain;charset=utf-8";
  struct Case {
    const char* name;
    Reply reply;
    std::string origin;
    int status;
    std::string reason, type, body, allowed_origin;
    bool bytes;
  } cases[] = {
      {"JSON", Answer::of(Json{{"a", 1}, {"b", "д"}}), "meridot://localhost", 200, "OK", "application/json",
       R"({"a":1,"b":"д"})", "meridot://localhost", false},
      {"nothing", Answer::none(), "meridot://localhost", 200, "OK", "application/json", "null", "meridot://localhost",
       false},
      {"JSON with a text that is not UTF-8", Answer::of(Json("a\xff")), "meridot://localhost", 200, "OK",
       "application/json", "\"a\xef\xbf\xbd\"", "meridot://localhost", false},
      {"text", Answer::of_text("plain\ntext"), "meridot://localhost", 200, "OK", text_type, "plain\ntext",
       "meridot://localhost", false},
      {"bytes", Answer::of_bytes({0, 1, 255}), "meridot://localhost", 200, "OK", "application/octet-stream",
       std::string("\0\1\xff", 3), "meridot://localhost", true},
      {"a failure", fail("forbidden path: /etc/x"), "meridot://localhost", 400, "Bad Request", text_type,
       "forbidden path: /etc/x", "meridot://localhost", false},
      {"no origin", fail("refused"), "", 400, "Bad Request", text_type, "refused", "null", false},
  };
  // The loop is not const because each reply is moved into call_response.
  for (auto& c : cases) {
    SchemeResponse r = call_response(std::move(c.reply), c.origin);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_EQ(r.content_type, c.type) << c.name;
    EXPECT_EQ(r.headers, cors(c.type, c.allowed_origin)) << c.name;
    EXPECT_EQ(std::holds_alternative<Bytes>(r.body), c.bytes) << c.name;
    EXPECT_EQ(text_of(r), c.body) << c.name;
  }
}

// An asset leaves the status unset so the engine applies its own default. It carries only its
// Content-Type header, with no CORS headers, and its body stays bytes.
TEST(SchemeWire, AnAssetIsServedWithItsTypeAndTheEnginesDefaultStatus) {
  SchemeResponse r = asset_response(Asset{"/index.html", {'<', 'p', '>'}, "text/html"});
  EXPECT_EQ(r.status, std::nullopt);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_EQ(r.headers, (HeaderList{{"Content-Type", "text/html"}}));
  EXPECT_EQ(std::get<Bytes>(r.body), (Bytes{'<', 'p', '>'}));
}
