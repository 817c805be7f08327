// The API key commands over the Secret Service. Each test uses an entry of its own, so they run in
// parallel without seeing each other's keys.

#include <gtest/gtest.h>
#include <unistd.h>

#include "service_harness.hpp"
#include "services/service.hpp"

using namespace meridot;
using namespace meridot::testing;

namespace {

class Credentials : public ::testing::Test {
 protected:
  Credentials() : set_(grant({{"credentials.get_api_key", 0}, {"credentials.set_api_key", 0}})), d_(set_, pool_) {
    register_credentials(d_, entry_);
  }
  ~Credentials() override { (void)platform::secret_set(entry_, ""); }

  Reply get() { return call(d_, "credentials.get_api_key"); }
  Reply set(const std::string& key) { return call(d_, "credentials.set_api_key", {{"key", key}}); }

  std::string entry_ = "ru.rovalis.meridot.test." + current_test() + "." + std::to_string(getpid());
  PermissionSet set_;
  WorkerPool pool_{2};
  Dispatcher d_;
};

void expect_null(const Reply& r) {
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->kind, Answer::Kind::Json);
  EXPECT_TRUE(r->json.is_null()) << r->json.dump();
}

void expect_key(const Reply& r, const std::string& key) {
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->json, Json(key));
}

}  // namespace

TEST_F(Credentials, KeyRoundTripAndReplacement) {
  expect_null(get());
  expect_null(set("rv_live_0123456789abcdef"));
  expect_key(get(), "rv_live_0123456789abcdef");
  // Stored unchanged: no trimming, any UTF-8.
  const std::string other = "  ключ\u00A0с пробелами \t";
  expect_null(set(other));
  expect_key(get(), other);
}

TEST_F(Credentials, EmptyKeyRemovesTheEntryAndRemovingNothingSucceeds) {
  expect_null(set("rv_test_key"));
  expect_null(set(""));
  expect_null(get());
  expect_null(set(""));
  expect_null(get());
}

TEST_F(Credentials, EntriesAreSeparateByName) {
  std::string other_entry = entry_ + ".other";
  expect_null(set("first"));
  ASSERT_TRUE(platform::secret_set(other_entry, "second").ok());
  expect_key(get(), "first");
  auto other = platform::secret_get(other_entry);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(*other, std::optional<std::string>("second"));
  ASSERT_TRUE(platform::secret_set(other_entry, "").ok());
  expect_key(get(), "first");
}

TEST_F(Credentials, ArgumentFailuresUseTheBridgeTexts) {
  auto missing = call(d_, "credentials.set_api_key");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command set_api_key missing required key key");
  auto wrong = call(d_, "credentials.set_api_key", {{"key", 5}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid args `key` for command `set_api_key`: invalid type: integer `5`");
  expect_null(get());
}

// Without a reachable Secret Service both commands fail with one line; get does not pass for "no key".
TEST(CredentialsUnreachable, FailuresAreOneLineTexts) {
  std::string self = current_test();
  if (!is_child_test(self)) {
    return expect_child_passed(
        run_child_test(self, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/meridot-bus"}}));
  }
  PermissionSet set = grant({{"credentials.get_api_key", 0}, {"credentials.set_api_key", 0}});
  WorkerPool pool(1);
  Dispatcher d(set, pool);
  register_credentials(d, "ru.rovalis.meridot.test.unreachable");
  for (const Reply& r : {call(d, "credentials.get_api_key"), call(d, "credentials.set_api_key", {{"key", "k"}}),
                         call(d, "credentials.set_api_key", {{"key", ""}})}) {
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
  }
}
