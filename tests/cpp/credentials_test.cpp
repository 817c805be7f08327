// The API key commands over the Secret Service. Each test uses an entry of its own, so they run in
// parallel without seeing each other's keys.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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

namespace {

// A session bus that takes connections and never says a word: the key store's calls wait on it as
// they wait on a locked store's unlock prompt. Closing it lets them fail.
class SilentBus {
 public:
  explicit SilentBus(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      ADD_FAILURE() << "cannot listen on " << path_;
    thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mu_);
        clients_.push_back(fd);
      }
    });
  }
  ~SilentBus() { close(); }

  std::size_t connections() {
    std::lock_guard lock(mu_);
    return clients_.size();
  }

  void close() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
    thread_.join();
    std::lock_guard lock(mu_);
    for (int fd : clients_) ::close(fd);
    clients_.clear();
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> clients_;
};

}  // namespace

// Key commands held by the key store never take the workers of the other commands; once the store
// answers, every key call is answered, on one line, in the order the calls came.
TEST(CredentialsBlocked, OtherCommandsAnswerWhileKeyCommandsWait) {
  std::string self = current_test();
  if (!is_child_test(self)) {
    TempDir dir;
    return expect_child_passed(
        run_child_test(self, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "bus").string()}}));
  }
  // What the answers touch outlives the workers, and the bus goes first, so a failure here unblocks
  // the workers before they are joined.
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::string> failures;
  PermissionSet set = grant({{"credentials.get_api_key", 0}, {"credentials.set_api_key", 0}, {"store.get", 0}});
  WorkerPool pool(4);  // as many workers as the program has
  Dispatcher d(set, pool);
  register_credentials(d, "ru.rovalis.meridot.test.blocked");
  d.add("store.get", [](const Invocation&) -> Reply { return Answer::of(Json::array({nullptr, false})); });
  SilentBus silent(std::string(g_getenv("DBUS_SESSION_BUS_ADDRESS")).substr(std::strlen("unix:path=")));

  constexpr int kKeyCalls = 6;
  for (int i = 0; i < kKeyCalls; ++i) {
    Call c = i % 2 ? json_call("credentials.set_api_key", {{"key", "k" + std::to_string(i)}})
                   : json_call("credentials.get_api_key", Json::object());
    d.dispatch(std::move(c), [&, i](Reply r) {
      std::lock_guard lock(mu);
      order.push_back(i);
      if (!r.ok()) failures.push_back(r.error());
    });
  }
  ASSERT_TRUE(eventually([&] { return silent.connections() > 0; })) << "the key store was never asked";

  for (int round = 0; round < 3; ++round) {
    auto done = std::make_shared<std::promise<Reply>>();
    auto answer = done->get_future();
    d.dispatch(json_call("store.get", {{"key", "base"}}), [done](Reply r) { done->set_value(std::move(r)); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(answer.get().ok());
  }
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(order.empty()) << "a key call was answered while the store was silent";
  }

  silent.close();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == kKeyCalls;
  }, std::chrono::seconds(60)));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(failures.size(), std::size_t{kKeyCalls});
  for (const auto& f : failures) EXPECT_EQ(f.find('\n'), std::string::npos) << f;
}
