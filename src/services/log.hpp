#pragma once
// The host's log: one line per record, "[date][time][target][LEVEL] message" in UTC, to standard
// output and to a log file that is started afresh when a record would take it past its limit.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "core/log_sink.hpp"
#include "core/result.hpp"

namespace meridot::log {

inline constexpr std::size_t kMaxFileBytes = 40000;
inline constexpr std::string_view kFileName = "Meridot.log";

// Gives the time a record is formatted at; empty means the record's own time.
using Clock = std::function<std::chrono::system_clock::time_point()>;

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(Clock clock = {}) : clock_(std::move(clock)) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  Clock clock_;
};

// Keep-one rotation: when a record would take a non-empty file past the limit, the file is deleted
// and started afresh. The size is the sink's own count: the size found at opening plus what it has
// written since. Text that could not be written is kept and written before the next record.
class KeepOneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens the file for appending and rotates at once when it already holds max_bytes or more.
  static Result<std::shared_ptr<KeepOneFileSink>> open(std::string path, std::size_t max_bytes = kMaxFileBytes,
                                                       std::FILE* errors = stderr);
  ~KeepOneFileSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  KeepOneFileSink(std::string path, std::size_t max_bytes, std::FILE* errors);
  Result<void> open_file();
  Result<void> rotate();
  Result<void> write_pending();
  void report(const std::string& record, const std::string& failure);

  const std::string path_;
  const std::size_t max_bytes_;
  std::FILE* const errors_;
  int fd_ = -1;
  std::size_t size_ = 0;
  std::string pending_;
};

struct LoggerSetup {
  std::string folder;                // created with its parents when missing
  Clock clock;                       // empty: the system clock
  spdlog::sink_ptr console;          // empty: standard output
  std::FILE* errors = stderr;        // where write failures are reported
};

// The host's logger at level Info: console first, then the log file in folder.
Result<std::shared_ptr<spdlog::logger>> open_host_logger(const LoggerSetup& setup);

// A record under a target (the code module's name, e.g. "meridot::store") through the process logger.
void info(std::string_view target, std::string_view message);
void warn(std::string_view target, std::string_view message);
void error(std::string_view target, std::string_view message);
// The same by level; a LogSink for the code below the services.
void record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace meridot::log
