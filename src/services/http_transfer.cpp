#include "services/http_transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/text.hpp"
#include "services/log.hpp"

namespace meridot::http {

// One network exchange. The easy handle and the response parsing belong to the curl thread once the
// transfer is handed over; the body buffer and the waiting callers are shared under mu.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Bytes request_body;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool follows = false;
  std::optional<CallScope> scope;
  std::optional<std::string> refused_redirect;  // the scope's refusal of a redirect target
  bool head_sent = false;
  ResponseHead block;  // the response whose head is being read
  bool block_has_location = false;
  bool last_header_kept = false;  // whether a folded line continues a header that is kept

  std::mutex mu;
  HeadFn on_head;  // empty once called
  Bytes buffer;    // body received and not yet read
  bool finished = false;
  std::optional<std::string> failure;
  bool paused = false;
  std::deque<PieceFn> readers;  // only while the buffer is empty
};

namespace {

// Header values are bytes; those above ASCII are taken as Latin-1, as a web Headers object shows them.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

// A value a web Headers object takes: no NUL, CR or LF.
bool is_page_header_value(std::string_view v) {
  return v.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Spaces and tabs off both ends, and line ends off the end.
std::string_view trim_blanks_and_line_ends(std::string_view s) {
  return trim_back(trim_front(s, " \t"), " \t\r\n");
}

std::string effective_url(CURL* easy) {
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : "";
}

void finish(Transfer& t, std::optional<std::string> failure) {
  std::unique_lock lock(t.mu);
  if (t.finished) return;
  t.finished = true;
  t.failure = failure;
  HeadFn head = std::move(t.on_head);
  t.on_head = nullptr;
  std::deque<PieceFn> readers;
  if (t.buffer.empty()) readers.swap(t.readers);
  lock.unlock();

  auto self = t.shared_from_this();
  if (head) {
    if (failure) head(fail(*failure), self);
    else head(t.block, self);
  }
  for (auto& r : readers) {
    if (failure) r(fail(*failure));
    else r(BodyPiece{{}, true});
  }
}

void deliver_head(Transfer& t) {
  t.head_sent = true;
  t.block.url = effective_url(t.easy);
  std::unique_lock lock(t.mu);
  HeadFn head = std::move(t.on_head);
  t.on_head = nullptr;
  lock.unlock();
  if (head) head(t.block, t.shared_from_this());
}

// A 1xx, or a redirect that curl is about to follow, is not the final response.
bool block_is_final(const Transfer& t) {
  long s = t.block.status;
  if (s >= 100 && s < 200) return false;
  if (s >= 300 && s < 400 && t.block_has_location && t.follows) return false;
  return true;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t.head_sent) return len;  // trailers
  std::string_view line(data, len);
  line = trim_back(line, "\r\n");

  if (line.starts_with("HTTP/")) {
    t.block = ResponseHead{};
    t.block_has_location = false;
    t.last_header_kept = false;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t.block.status);
    }
  } else if (line.empty()) {
    if (block_is_final(t)) deliver_head(t);
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!t.last_header_kept) return len;
    std::string& value = t.block.headers.back().second;
    value += ' ';
    value += latin1_to_utf8(trim_blanks_and_line_ends(line));
    if (!is_page_header_value(value)) {
      t.block.headers.pop_back();
      t.last_header_kept = false;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = ascii_lower(line.substr(0, colon));
    if (name == "location") t.block_has_location = true;
    std::string value = latin1_to_utf8(trim_blanks_and_line_ends(line.substr(colon + 1)));
    // A header the page's Headers would throw on is dropped; the rest of the answer goes through.
    t.last_header_kept = is_token(name) && is_page_header_value(value);
    if (t.last_header_kept) t.block.headers.emplace_back(std::move(name), std::move(value));
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t.head_sent) deliver_head(t);
  std::unique_lock lock(t.mu);
  if (!t.readers.empty()) {
    PieceFn reader = std::move(t.readers.front());
    t.readers.pop_front();
    lock.unlock();
    BodyPiece piece;
    piece.bytes.reserve(len + kPieceSpare);
    piece.bytes.assign(data, data + len);
    reader(std::move(piece));
    return len;
  }
  if (t.buffer.size() >= CurlEngine::kAheadLimit) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (std::size_t need = t.buffer.size() + len + kPieceSpare; t.buffer.capacity() < need)
    t.buffer.reserve(std::max(need, 2 * t.buffer.capacity()));
  t.buffer.insert(t.buffer.end(), data, data + len);
  return len;
}

// Whether the URL the transfer is at now (a redirect target once curl follows one) lies in the scope;
// notes the refusal when not.
bool in_scope(Transfer& t) {
  auto url = parse_url(effective_url(t.easy));
  if (url && isUrlAllowed(*url, *t.scope)) return true;
  t.refused_redirect = url ? url_refusal(*url).text : url.error();
  return false;
}

// Called before every new connection of a transfer: a redirect target outside the scope gets no
// connection at all, hence no TLS hello either.
curl_socket_t on_open_socket(void* data, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(data);
  if (!in_scope(t)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Called before every request, on a new or a reused connection (a proxy's is shared between hosts):
// a request outside the scope is not sent, so its headers (the API key among them) never leave.
int on_prereq(void* data, char*, char*, int, int) {
  return in_scope(*static_cast<Transfer*>(data)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// A transport failure as the page gets it, the kind and the URL; the log line adds the detail.
std::string transport_failure(std::string_view kind, const std::string& url, std::string_view detail) {
  std::string text = std::string(kind) + " for url (" + url + ")";
  log::warn(kTarget, one_line(text + ": " + std::string(detail)));
  return text;
}

std::string failure_text(Transfer& t, CURLcode code) {
  if (t.refused_redirect)
    return transport_failure("error following redirect", effective_url(t.easy), *t.refused_redirect);
  long redirects = 0;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  const char* kind = "error sending request";
  if (t.head_sent) kind = "request or response body error";
  else if (code == CURLE_TOO_MANY_REDIRECTS ||
           (redirects > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)))
    kind = "error following redirect";
  else if (code == CURLE_URL_MALFORMAT) kind = "builder error";
  return transport_failure(kind, effective_url(t.easy), t.errbuf[0] ? t.errbuf : curl_easy_strerror(code));
}

std::string header_line(const std::string& name, const std::string& value) {
  // "name:" would remove the header; "name;" sends it empty.
  return value.empty() ? name + ";" : name + ": " + value;
}

CURLcode configure(Transfer& t, NetworkRequest& r, CURLSH* share) {
  CURL* e = t.easy;
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SHARE, share);
  set(CURLOPT_COOKIEFILE, "");  // the cookie engine on, fed from the shared jar
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  t.follows = r.max_redirections > 0;
  set(CURLOPT_FOLLOWLOCATION, t.follows ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, r.max_redirections);
  if (r.scope) {
    t.scope = r.scope;
    set(CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    set(CURLOPT_OPENSOCKETDATA, &t);
    set(CURLOPT_PREREQFUNCTION, on_prereq);
    set(CURLOPT_PREREQDATA, &t);
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_BUFFERSIZE, 128L * 1024);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &t);
  if (r.connect_timeout_ms) set(CURLOPT_CONNECTTIMEOUT_MS, *r.connect_timeout_ms);
  if (r.proxy) {
    set(CURLOPT_PROXY, r.proxy->url.c_str());
    if (r.proxy->no_proxy) set(CURLOPT_NOPROXY, r.proxy->no_proxy->c_str());
    if (r.proxy->username) set(CURLOPT_PROXYUSERNAME, r.proxy->username->c_str());
    if (r.proxy->password) set(CURLOPT_PROXYPASSWORD, r.proxy->password->c_str());
  }

  if (r.body) t.request_body = std::move(*r.body);
  bool has_body = !t.request_body.empty();
  const std::string& m = r.method;
  if (m == "GET" && !has_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD" && !has_body) {
    set(CURLOPT_NOBODY, 1L);
  } else if (m == "POST" || has_body) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body.size()));
    set(CURLOPT_POSTFIELDS, has_body ? reinterpret_cast<const char*>(t.request_body.data()) : "");
    if (m != "POST") set(CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    set(CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Exactly the request's headers: none of curl's own defaults besides Host and the jar's Cookie.
  for (const auto& [name, value] : r.headers) t.header_list = curl_slist_append(t.header_list, header_line(name, value).c_str());
  if (!has_header(r.headers, "accept")) t.header_list = curl_slist_append(t.header_list, "Accept:");
  if (!has_header(r.headers, "content-type")) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  set(CURLOPT_HTTPHEADER, t.header_list);
  return code;
}

}  // namespace

CurlEngine::CurlEngine(CURLSH* share) : share_(share) {}

CurlEngine::~CurlEngine() { stop(); }

Result<void> CurlEngine::start() {
  multi_ = curl_multi_init();
  if (!multi_) return fail("failed to start the HTTP client");
  // Without a bound the cache grows with the transfers in flight and keeps a burst's sockets open.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kIdleConnections));
  running_ = true;
  thread_ = std::thread([this] { loop(); });
  return {};
}

void CurlEngine::stop() {
  {
    std::lock_guard lock(mu_);
    if (!running_ || stopping_) return;
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

Result<TransferPtr> CurlEngine::send(NetworkRequest request, HeadFn on_head) {
  auto t = std::make_shared<Transfer>();
  t->on_head = std::move(on_head);
  t->easy = curl_easy_init();
  std::string url = request.url;
  if (!t->easy) return fail(transport_failure("builder error", url, "cannot make a transfer"));
  if (CURLcode code = configure(*t, request, share_); code != CURLE_OK)
    return fail(transport_failure("builder error", url, curl_easy_strerror(code)));
  {
    std::lock_guard lock(mu_);
    if (!running_ || stopping_) return fail(kCanceled);
    jobs_.push_back([this, t] { add(t); });
  }
  curl_multi_wakeup(multi_);
  return t;
}

TransferPtr CurlEngine::finished(Bytes body) {
  auto t = std::make_shared<Transfer>();
  t->buffer = std::move(body);
  t->finished = true;
  t->head_sent = true;
  return t;
}

void CurlEngine::read(const TransferPtr& t, PieceFn fn) {
  std::unique_lock lock(t->mu);
  if (!t->buffer.empty()) {
    BodyPiece piece{std::move(t->buffer), false};
    t->buffer = Bytes();
    bool resume = std::exchange(t->paused, false);
    lock.unlock();
    if (resume) post([t] {
        if (t->easy) curl_easy_pause(t->easy, CURLPAUSE_CONT);
      });
    fn(std::move(piece));
    return;
  }
  if (t->finished) {
    auto failure = t->failure;
    lock.unlock();
    if (failure) fn(fail(*failure));
    else fn(BodyPiece{{}, true});
    return;
  }
  t->readers.push_back(std::move(fn));
}

bool CurlEngine::held_back(const TransferPtr& t) {
  std::lock_guard lock(t->mu);
  return t->paused;
}

void CurlEngine::cancel(const TransferPtr& t) {
  post([this, t] {
    detach(*t);
    finish(*t, kCanceled);
  });
}

void CurlEngine::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // Once stopping, the loop abandons every transfer itself.
    if (!running_ || stopping_) return;
    jobs_.push_back(std::move(job));
  }
  curl_multi_wakeup(multi_);
}

void CurlEngine::loop() {
  for (;;) {
    run_jobs();
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_done();
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  run_jobs();
  auto left = active_;
  for (auto& [easy, t] : left) {
    detach(*t);
    finish(*t, kCanceled);
  }
}

void CurlEngine::run_jobs() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
}

void CurlEngine::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = active_.find(msg->easy_handle);
    if (it == active_.end()) continue;
    TransferPtr t = it->second;
    CURLcode code = msg->data.result;
    std::optional<std::string> failure;
    if (code != CURLE_OK) failure = failure_text(*t, code);
    else if (!t->head_sent) t->block.url = effective_url(t->easy);
    detach(*t);
    finish(*t, std::move(failure));
  }
}

void CurlEngine::add(const TransferPtr& t) {
  if (CURLMcode code = curl_multi_add_handle(multi_, t->easy); code != CURLM_OK) {
    finish(*t, transport_failure("error sending request", effective_url(t->easy), curl_multi_strerror(code)));
    return;
  }
  active_.emplace(t->easy, t);
}

void CurlEngine::detach(Transfer& t) {
  if (!t.easy) return;
  auto keep = t.shared_from_this();
  curl_multi_remove_handle(multi_, t.easy);
  active_.erase(t.easy);
  curl_easy_cleanup(t.easy);
  t.easy = nullptr;
  curl_slist_free_all(t.header_list);
  t.header_list = nullptr;
}

}  // namespace meridot::http
