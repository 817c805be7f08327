#pragma once
// What the process logger writes while a CapturedLog lives, one "level message" line per record
// ("warning …", "info …").

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace meridot::testing {

class CapturedLog {
 public:
  CapturedLog() : saved_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(saved_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string text() const { return out_.str(); }
  // The messages of the records at level ("warning", "info"), in order.
  std::vector<std::string> messages(const std::string& level) const {
    std::istringstream in(out_.str());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(level + " ", 0) == 0) out.push_back(line.substr(level.size() + 1));
    return out;
  }
  int lines(const std::string& level) const { return static_cast<int>(messages(level).size()); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> saved_;
};

}  // namespace meridot::testing
