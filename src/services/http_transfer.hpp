#pragma once
// The HTTP service's network side: one libcurl multi handle driven by a thread of its own. Callers
// on any thread start, read and cancel transfers; answers come back through callbacks, mostly from
// the curl thread, so nobody waits on the network.

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "services/http_request.hpp"

namespace meridot::http {

// The log target of the HTTP service's lines.
inline constexpr std::string_view kTarget = "meridot::http";

struct ResponseHead {
  long status = 0;
  std::string url;     // after redirects
  HeaderList headers;  // lower-case names, of the final response only
};

// Room that a piece keeps after its bytes, so that the flag byte of its answer is appended in place.
inline constexpr std::size_t kPieceSpare = 1;

// The next piece of a body, or its end.
struct BodyPiece {
  Bytes bytes;
  bool end = false;
};

class Transfer;
using TransferPtr = std::shared_ptr<Transfer>;
using HeadFn = std::function<void(Result<ResponseHead>, const TransferPtr&)>;
using PieceFn = std::function<void(Result<BodyPiece>)>;

inline constexpr const char* kCanceled = "Request canceled";

class CurlEngine {
 public:
  // Body kept ahead of the reads before the transfer is paused (plus at most one network piece).
  static constexpr std::size_t kAheadLimit = 2 * 1024 * 1024;
  // Idle connections kept for reuse; beyond them the oldest is closed when a transfer ends.
  static constexpr std::size_t kIdleConnections = 8;

  explicit CurlEngine(CURLSH* share);
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  Result<void> start();
  // Abandons the transfers still running (their waiting callers get "Request canceled") and joins.
  void stop();

  // Starts sending; on_head is called once, from the curl thread, when the final response's head
  // has arrived or the transfer failed before it. A transport failure reads as its kind and the URL
  // ("error sending request for url (…)"); libcurl's detail goes to the log as one warning.
  Result<TransferPtr> send(NetworkRequest request, HeadFn on_head);
  // A body that is complete already.
  static TransferPtr finished(Bytes body);
  // The next piece of the body once there is one.
  void read(const TransferPtr& t, PieceFn fn);
  // Stops the transfer; a caller waiting for its head or body gets "Request canceled".
  void cancel(const TransferPtr& t);
  // Whether the transfer is paused because the body kept ahead of the reads reached its bound.
  static bool held_back(const TransferPtr& t);

 private:
  void post(std::function<void()> job);
  void loop();
  void run_jobs();
  void collect_done();
  void add(const TransferPtr& t);
  void detach(Transfer& t);

  CURLSH* share_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool stopping_ = false;
  std::map<CURL*, TransferPtr> active_;  // curl thread only
};

}  // namespace meridot::http
