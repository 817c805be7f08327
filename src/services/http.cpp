/*
 * Runs the http.* commands. http.fetch checks and prepares a request and stores it as a
 * PendingRequest under a resource id. http.fetch_send sends it once, through the curl engine or
 * straight from a decoded data URL, and answers with the response head plus a new body id.
 * http.fetch_read_body hands out the body piece by piece until its end closes that id, and the two
 * cancel commands take an id out of the shared resource table and stop any transfer behind it.
 * setup must run before any command: it fills the jar whose share the engine uses, and end_of_run
 * writes that jar back to the cookie file.
 */
#include "services/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/platform.hpp"
#include "services/http_cookies.hpp"
#include "services/http_proxy.hpp"
#include "services/http_transfer.hpp"
#include "services/log.hpp"
#include "services/safe_files.hpp"

namespace meridot {
namespace {

using http::TransferPtr;

// A request prepared by http.fetch; sent once by http.fetch_send.
class PendingRequest final : public Resource {
 public:
  explicit PendingRequest(http::PreparedRequest r) : request(std::move(r)) {}
  http::PreparedRequest request;
  // mu guards sent, canceled and transfer, which fetch_send and fetch_cancel for the same id both
  // touch.
  std::mutex mu;
  bool sent = false;
  bool canceled = false;
  TransferPtr transfer;  // once sent to the network
};

class ResponseBody final : public Resource {
 public:
  explicit ResponseBody(TransferPtr t) : transfer(std::move(t)) {}
  TransferPtr transfer;
};

// Headers go out as a list of [name, value] pairs rather than an object, so repeated names and
// their order survive. statusText is empty for a code that status_text does not list.
Answer head_answer(const http::ResponseHead& head, std::uint32_t body_rid) {
  Json headers = Json::array();
  for (const auto& [name, value] : head.headers) headers.push_back(Json::array({name, value}));
  return Answer::of(Json{{"status", head.status},
                         {"statusText", std::string(http::status_text(head.status))},
                         {"url", head.url},
                         {"headers", std::move(headers)},
                         {"rid", body_rid}});
}

// curl_global_init runs at most once per process, however many times setup is called.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Opens the cookie file for reading and appending (creating it, private) and reads it whole through
// an 8 KiB buffer; a read that fails half-way gives what was read.
Result<std::string> read_cookie_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried. End of file or any other error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Without a proxy named by the page or by the environment (which libcurl reads itself), the
// request takes the desktop's proxy setting.
void add_desktop_proxy(http::NetworkRequest& r) {
  if (r.proxy) return;
  std::string scheme = r.url.substr(0, r.url.find(':'));
  if (http::environment_names_proxy(scheme, [](const char* name) { return std::getenv(name); })) return;
  auto answer = platform::system_proxies(r.url);
  // A failed lookup is only logged, and the request goes without a proxy.
  if (!answer) return log::warn(http::kTarget, answer.error());
  // Only the proxy URL is filled; the no-proxy list and the credentials stay empty.
  if (auto proxy = http::curl_proxy_for(*answer)) r.proxy = http::ProxySetting{*proxy, {}, {}, {}};
}

}  // namespace

HttpService::HttpService() = default;

HttpService::~HttpService() {
  if (engine_) engine_->stop();
}

Result<void> HttpService::setup(ServiceEnv& env) {
  resources_ = &env.resources;
  defaults_ = {env.user_agent, env.document_origin};
  init_curl_once();

  const std::string& folder = env.folders.app_local_data;
  if (auto r = files::create_private_folders(folder); !r) return fail("failed to create folder " + folder + ": " + r.error());
  files::make_private(folder);
  std::string path = folder + "/.cookies";
  files::remove_leftover_temporaries(path);
  // Any read failure stops set-up. The file is created when missing, so a first run reads an empty
  // text.
  auto text = read_cookie_file(path);
  if (!text) return fail("failed to open " + path + ": " + text.error());
  files::make_private(path);
  // cookie_file_ is set only once the file was read, so end_of_run writes nothing when set-up
  // stopped earlier.
  cookie_file_ = path;

  jar_ = std::make_unique<http::CookieJar>();
  // A cookie file that does not parse counts as holding no cookies, rather than failing set-up.
  jar_->add(http::parse_cookie_file(*text).value_or(std::vector<http::Cookie>{}));
  // The engine gets the jar's share, so every transfer reads and stores its cookies in this one
  // jar.
  engine_ = std::make_unique<http::CurlEngine>(jar_->share());
  return engine_->start();
}

void HttpService::register_commands(Dispatcher& d) {
  d.add("http.fetch", [this](const Invocation& inv) { return fetch(inv); });
  d.add_async("http.fetch_send", [this](Invocation inv, ReplyFn reply) { fetch_send(inv, std::move(reply)); });
  d.add_async("http.fetch_read_body",
              [this](Invocation inv, ReplyFn reply) { fetch_read_body(inv, std::move(reply)); });
  d.add("http.fetch_cancel_body", [this](const Invocation& inv) { return fetch_cancel_body(inv); });
  d.add("http.fetch_cancel", [this](const Invocation& inv) { return fetch_cancel(inv); });
}

void HttpService::end_of_run() {
  // The engine is stopped first, so no transfer changes the jar while it is dumped. The current
  // time lets cookie_file_text drop cookies that have already expired.
  if (engine_) engine_->stop();
  if (cookie_file_.empty()) return;
  std::string text = http::cookie_file_text(jar_->all(), static_cast<std::int64_t>(std::time(nullptr)));
  auto written = files::replace_file(cookie_file_, text, {.new_mode = 0600, .private_mode = true});
  if (!written) log::warn(http::kTarget, "cannot write " + cookie_file_ + ": " + written.error());
  // With the path cleared, a second call writes nothing.
  cookie_file_.clear();
}

Reply HttpService::fetch(const Invocation& inv) {
  auto prepared = http::prepare_request(inv, defaults_);
  if (!prepared) return std::move(prepared).take_error();
  // Only network requests look for a desktop proxy; a data URL opens no connection.
  if (auto* network = std::get_if<http::NetworkRequest>(&*prepared)) add_desktop_proxy(*network);
  std::uint32_t rid = resources_->add(std::make_shared<PendingRequest>(std::move(*prepared)));
  return Answer::of(rid);
}

void HttpService::fetch_send(const Invocation& inv, ReplyFn reply) {
  auto rid = inv.arg<std::uint32_t>("rid");
  if (!rid) return reply(std::move(rid).take_error());
  auto pending = resources_->get<PendingRequest>(*rid);
  if (!pending) return reply(std::move(pending).take_error());
  PendingRequest& req = **pending;

  // A fetch_cancel for the same id waits on this mutex. It either marks the request canceled
  // before it is sent, or finds the transfer stored below while the lock is still held and cancels
  // it.
  std::unique_lock lock(req.mu);
  if (req.canceled) return reply(fail(http::kCanceled));
  // A second send of the same id is answered as if the id were unknown.
  if (req.sent) return reply(invalid_rid(*rid));
  req.sent = true;

  // A data URL needs no network. Its decoded bytes become an already finished transfer, answered
  // with status 200 and its media type as content-type, and the request id is closed at once.
  if (auto* data = std::get_if<http::DataResponse>(&req.request)) {
    http::ResponseHead head{200, data->url, {{"content-type", data->mime_type}}};
    std::uint32_t body = resources_->add(std::make_shared<ResponseBody>(http::CurlEngine::finished(std::move(data->body))));
    lock.unlock();
    (void)resources_->close(*rid);
    return reply(head_answer(head, body));
  }

  // on_head closes the request id whether the head arrived or failed. On success the transfer
  // becomes readable under a new body id.
  auto on_head = [this, request_rid = *rid, reply](Result<http::ResponseHead> head, const TransferPtr& t) {
    (void)resources_->close(request_rid);
    if (!head) return reply(std::move(head).take_error());
    std::uint32_t body = resources_->add(std::make_shared<ResponseBody>(t));
    reply(head_answer(*head, body));
  };
  // Any request that is not a DataResponse is taken as a NetworkRequest here. If the engine
  // refuses it, the request id is closed and the error is answered.
  auto transfer = engine_->send(std::get<http::NetworkRequest>(std::move(req.request)), std::move(on_head));
  if (!transfer) {
    lock.unlock();
    (void)resources_->close(*rid);
    return reply(std::move(transfer).take_error());
  }
  req.transfer = std::move(*transfer);
}

void HttpService::fetch_read_body(const Invocation& inv, ReplyFn reply) {
  auto rid = inv.arg<std::uint32_t>("rid");
  if (!rid) return reply(std::move(rid).take_error());
  auto body = resources_->get<ResponseBody>(*rid);
  if (!body) return reply(std::move(body).take_error());

  // The last byte of each reply tags it: a piece of body gets a 0 appended, and the end is the
  // single byte 1, after which the body id is closed. For example, a piece "ab" is answered as the
  // bytes 'a', 'b', 0.
  engine_->read((*body)->transfer, [this, rid = *rid, reply](Result<http::BodyPiece> piece) {
    if (!piece) return reply(std::move(piece).take_error());
    if (piece->end) {
      (void)resources_->close(rid);
      return reply(Answer::of_bytes(Bytes{1}));
    }
    piece->bytes.push_back(0);
    reply(Answer::of_bytes(std::move(piece->bytes)));
  });
}

Reply HttpService::fetch_cancel_body(const Invocation& inv) {
  auto rid = inv.arg<std::uint32_t>("rid");
  if (!rid) return std::move(rid).take_error();
  // take removes the id from the table, so a later read of it fails as an unknown id.
  auto body = resources_->take<ResponseBody>(*rid);
  if (!body) return std::move(body).take_error();
  engine_->cancel((*body)->transfer);
  return Answer::none();
}

bool HttpService::body_held_back(std::uint32_t rid) const {
  auto body = resources_->get<ResponseBody>(rid);
  // Also false when the id names something other than a ResponseBody.
  return body && http::CurlEngine::held_back((*body)->transfer);
}

Reply HttpService::fetch_cancel(const Invocation& inv) {
  auto rid = inv.arg<std::uint32_t>("rid");
  if (!rid) return std::move(rid).take_error();
  // The request id is removed first. canceled then stops a fetch_send that has not sent yet, and a
  // transfer already started is canceled outside the lock.
  auto pending = resources_->take<PendingRequest>(*rid);
  if (!pending) return std::move(pending).take_error();
  TransferPtr transfer;
  {
    std::lock_guard lock((*pending)->mu);
    (*pending)->canceled = true;
    transfer = (*pending)->transfer;
  }
  if (transfer) engine_->cancel(transfer);
  return Answer::none();
}

std::unique_ptr<Service> make_http_service() { return std::make_unique<HttpService>(); }

}  // namespace meridot
