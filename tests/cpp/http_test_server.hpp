/*
 * Binds a listening socket in the constructor and starts an acceptor thread that gives each
 * accepted connection its own worker thread. Each worker loops: it reads one request, records it,
 * and writes the handler's response, until the peer closes or a send fails. The recorded requests,
 * the open descriptors and the accepted count sit behind one mutex, so a test thread can read them
 * while workers run. The handler is called on worker threads without that lock, so it may run on
 * several connections at once. The destructor sets the stopping flag and shuts down every open
 * connection and the listening socket. It then joins the acceptor before the workers, so workers_
 * no longer changes while they are joined.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with a port of the system's choice, for the HTTP service's
// tests and benchmark: answers each request through a handler and records what it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace meridot::testing {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

// One parsed request as read_request fills it; serve stores a copy of each in requests_ before
// calling the handler.
struct TestRequest {
  std::string method, target;
  TestHeaders headers;  // lower-case names, in the order received
  std::string body;

  // Returns the first header whose name matches exactly, so a repeated header yields only its
  // first value. Names are stored lower-cased, so callers must pass a lower-case name.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

// What the handler returns; write_response turns it into a status line, these headers and a
// Content-Length that it computes itself.
struct TestResponse {
  int status = 200;
  // Sent verbatim after the status code; nothing compares it with the code.
  std::string reason = "Whatever";
  TestHeaders headers;
  std::string body;
  // A non-zero value takes precedence, and body is then neither counted nor sent.
  std::size_t pattern_bytes = 0;  // when set, the body is that many bytes of pattern_byte()
};

// The bytes of a generated body.
inline std::uint8_t pattern_byte(std::size_t i) { return static_cast<std::uint8_t>((i * 7) ^ (i >> 12)); }

class TestServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;

  // Listens on 127.0.0.1 unless another loopback address (network byte order) is given.
  explicit TestServer(Handler handler, in_addr_t address = htonl(INADDR_LOOPBACK)) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR lets the bind succeed while earlier sockets on the address are still in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address;
    // Port 0 asks the kernel for a free port; getsockname below reads back the one it chose.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because accept_loop reads listen_fd_ and its workers call handler_, and both
    // must already be set.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~TestServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      // Shutting down rather than closing wakes a worker blocked in recv with end-of-file. Each
      // worker still closes its own descriptor, so no descriptor number is reused under a live
      // worker.
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The shutdown above makes the blocked accept fail, so accept_loop returns and this join
    // completes; only then is listen_fd_ closed.
    acceptor_.join();
    ::close(listen_fd_);
    // Safe to walk workers_ now, since only the joined acceptor appended to it.
    for (auto& t : workers_) t.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Returns a copy taken under the lock, so the caller can iterate while workers keep appending.
  std::vector<TestRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Connections accepted so far, and those still open.
  std::size_t accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }
  // Counts descriptors whose workers have not yet finished; a worker removes its own just before
  // closing it.
  std::size_t open_connections() const {
    std::lock_guard lock(mu_);
    return connections_.size();
  }

  // A port on which nothing listens.
  static int closed_port() {
    // Binding to port 0 reserves a free port, and closing the socket releases it without ever
    // calling listen. A connect soon after is refused unless some other socket claims the port
    // first.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      // accept fails once the destructor shuts the listening socket down, and that ends the loop.
      if (fd < 0) return;
      // TCP_NODELAY sends small response heads at once instead of holding them back under Nagle's
      // algorithm.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // The stopping_ check and the push happen under one lock. The destructor then either finds
      // this fd in connections_ and shuts it down, or this loop sees stopping_ and closes the fd
      // itself.
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      connections_.push_back(fd);
      ++accepted_;
      // The worker starts while mu_ is held. serve takes mu_ only after it has read a request, so
      // the two only wait briefly for each other.
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a send to a closed
  // peer into an error instead of a SIGPIPE that would end the test process.
  static bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      // Both zero and an error count as failure; serve then drops the connection.
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  static std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower on a negative char value is
    // undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Reads one request from fd (buffer keeps what follows it); false at the end of the connection.
  static bool read_request(int fd, std::string& buffer, TestRequest& req) {
    std::size_t end;
    char chunk[65536];
    // Reads until the blank line that ends the head is buffered; bytes of a pipelined next request
    // stay in buffer.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // Returns false on end-of-file or error, including a peer that closes partway through the
      // head.
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = buffer.substr(0, end);
    // Removes the head and its four-byte terminator. For "GET / HTTP/1.1\r\nHost: x\r\n\r\nBODY",
    // end is 23, so 27 bytes go and buffer keeps "BODY".
    buffer.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    // The request line is split at its first two spaces: "GET /a?b HTTP/1.1" gives method "GET"
    // and target "/a?b", and the version is dropped.
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Header lines start after the request line's CRLF. A head with no CRLF is only the request
    // line, and pos = head.size() skips the loop.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      // Only leading spaces are stripped, so trailing spaces and tabs stay in the value.
      value.erase(0, value.find_first_not_of(' '));
      // The name is lower-cased and the value kept as sent.
      req.headers.emplace_back(lower(line.substr(0, colon)), value);
      pos = next + 2;
    }
    // The body length comes only from Content-Length and is 0 when the header is absent.
    std::size_t length = std::stoul(req.header("content-length").value_or("0"));
    while (buffer.size() < length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // The body may already be partly or wholly in buffer from the head's recv calls; anything
    // beyond length stays there for the next request.
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  static bool write_response(int fd, const TestResponse& res) {
    // Informational, 204 and 304 responses get neither a Content-Length nor a body, even when the
    // handler set body or pattern_bytes.
    bool bodyless = res.status == 204 || res.status == 304 || res.status < 200;
    std::size_t length = res.pattern_bytes ? res.pattern_bytes : res.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    for (const auto& [n, v] : res.headers) head += n + ": " + v + "\r\n";
    if (!bodyless) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "\r\n";
    if (!send_all(fd, head.data(), head.size())) return false;
    if (bodyless) return true;
    if (!res.pattern_bytes) return send_all(fd, res.body.data(), res.body.size());
    // One 65536-byte block is refilled at each step, so a generated body of any size uses fixed
    // memory.
    std::string block(1 << 16, '\0');
    for (std::size_t sent = 0; sent < length;) {
      std::size_t n = std::min(block.size(), length - sent);
      // The index is the absolute offset sent + i, so the pattern continues across blocks: the
      // second block begins with pattern_byte(65536), not pattern_byte(0).
      for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>(pattern_byte(sent + i));
      if (!send_all(fd, block.data(), n)) return false;
      sent += n;
    }
    return true;
  }

  void serve(int fd) {
    std::string buffer;
    for (;;) {
      TestRequest req;
      if (!read_request(fd, buffer, req)) break;
      {
        std::lock_guard lock(mu_);
        // Recorded before the handler runs, so requests() lists the request even while the handler
        // is still working on it.
        requests_.push_back(req);
      }
      // Connections are kept alive: the loop serves further requests on the same socket until a
      // read or a send fails.
      if (!write_response(fd, handler_(req))) break;
    }
    std::lock_guard lock(mu_);
    // The fd is removed from connections_ under the lock before it is closed. The destructor
    // therefore never shuts down a closed descriptor number that may already have been reused.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  // Mutable so the const accessors can lock it. It guards stopping_, connections_, accepted_ and
  // requests_, and also workers_ while the acceptor appends to it.
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> connections_;
  // Only ever increases, unlike connections_.size().
  std::size_t accepted_ = 0;
  std::vector<std::thread> workers_;
  std::vector<TestRequest> requests_;
};

}  // namespace meridot::testing
