#pragma once
// The HTTP service: the document's requests, run on the host with libcurl, under the URL scope;
// its cookie jar lives in memory and in the cookie file ".cookies" of the local data folder.

#include <memory>
#include <string>

#include "services/http_request.hpp"
#include "services/service.hpp"

namespace meridot {

namespace http {
class CookieJar;
class CurlEngine;
}  // namespace http

class HttpService final : public Service {
 public:
  HttpService();
  ~HttpService() override;

  const char* name() const override { return "http"; }
  // Creates the local data folder (private), opens and reads the cookie file, starts the curl thread.
  Result<void> setup(ServiceEnv& env) override;
  void register_commands(Dispatcher& d) override;
  // Stops the curl thread and replaces the cookie file whole; returns once it is written.
  void end_of_run() override;

  // The command handlers (registered by register_commands).
  Reply fetch(const Invocation& inv);
  void fetch_send(const Invocation& inv, ReplyFn reply);
  void fetch_read_body(const Invocation& inv, ReplyFn reply);
  Reply fetch_cancel_body(const Invocation& inv);
  Reply fetch_cancel(const Invocation& inv);

  // Whether the body rid waits for its reader with as much kept ahead as the host keeps (false for
  // an unknown rid): what a test of a slow reader waits for.
  bool body_held_back(std::uint32_t rid) const;

 private:
  ResourceTable* resources_ = nullptr;
  http::RequestDefaults defaults_;
  std::unique_ptr<http::CookieJar> jar_;
  std::unique_ptr<http::CurlEngine> engine_;
  std::string cookie_file_;  // empty until set-up has read it
};

}  // namespace meridot
