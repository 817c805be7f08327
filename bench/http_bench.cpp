// Body throughput of the HTTP service: a 64 MB body from a loopback server read through the host's
// commands (http.fetch, http.fetch_send, http.fetch_read_body over the Dispatcher, as the document
// calls them, without a window) beside the same body read by libcurl directly.
//   http_bench [runs]     (default 7; one warm-up round of each is left out)
// Prints the median throughput of each road and their ratio (goal: the host keeps at least half).

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "http_host.hpp"
#include "http_test_server.hpp"

using namespace meridot;
using namespace meridot::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The body is 64 MiB (67,108,864 bytes), and every road must deliver exactly this many bytes or
// main stops with exit code 1.
constexpr std::size_t kBodySize = 64u * 1024 * 1024;
constexpr long kHostBufferSize = 128 * 1024;  // the receive buffer the service gives each transfer

// CPU seconds of the whole process (server, curl thread, workers and caller alike).
double cpu_seconds() {
  // This is measured for the whole process, so a Run's cpu also includes the loopback server's
  // work while it sends the body.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Seconds and microseconds are summed separately, e.g. 1 s 600000 µs user plus 0 s 500000 µs
  // system gives 2.1 s.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One timed read of the body: wall seconds, CPU seconds over that span, body bytes counted, and,
// for the host road only, the number of body replies.
struct Run {
  double seconds = 0;
  double cpu = 0;
  std::size_t bytes = 0;
  std::size_t pieces = 0;
};

// libcurl write callback; returning anything other than size * n makes libcurl abort the transfer
// with an error.
size_t count_bytes(char*, size_t size, size_t n, void* user) {
  *static_cast<std::size_t*>(user) += size * n;
  return size * n;
}

Run read_with_libcurl(CURL* easy, const std::string& url, long buffer_size) {
  Run r;
  // The same easy handle is reused for every run, so options set here replace those of the
  // previous call.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, buffer_size);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, count_bytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r.bytes);
  // Both clocks start just before the transfer, so option setting is not timed.
  auto start = Clock::now();
  double cpu = cpu_seconds();
  CURLcode code = curl_easy_perform(easy);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = cpu_seconds() - cpu;
  if (code != CURLE_OK) {
    std::fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(code));
    std::exit(1);
  }
  return r;
}

// Follows the host's required order: http.fetch yields an id, http.fetch_send takes it and answers
// with the "rid" used for reads, then http.fetch_read_body is called until the end reply; any
// failed step ends the process.
Run read_through_host(HttpHost& host, const std::string& url) {
  Run r;
  // Timing starts before http.fetch, so request set-up and the header exchange count against the
  // host road.
  auto start = Clock::now();
  double cpu = cpu_seconds();
  Json config{{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
  auto rid = host.call("http.fetch", {{"clientConfig", config}});
  if (!rid) {
    std::fprintf(stderr, "http.fetch: %s\n", rid.error().c_str());
    std::exit(1);
  }
  auto head = host.call("http.fetch_send", {{"rid", rid->json}});
  if (!head) {
    std::fprintf(stderr, "http.fetch_send: %s\n", head.error().c_str());
    std::exit(1);
  }
  Json body{{"rid", head->json["rid"]}};
  for (;;) {
    auto piece = host.call("http.fetch_read_body", body);
    if (!piece) {
      std::fprintf(stderr, "http.fetch_read_body: %s\n", piece.error().c_str());
      std::exit(1);
    }
    // A reply equal to Bytes{1} ends the body; every other reply carries one byte beyond the body
    // data, so only size - 1 is counted.
    if (piece->bytes == Bytes{1}) break;
    r.bytes += piece->bytes.size() - 1;
    r.pieces++;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = cpu_seconds() - cpu;
  return r;
}

// Takes v by value and sorts the copy; with 7 values it returns index 3, and with an even count
// the upper middle one. Callers always pass at least one value because runs is at least 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// E.g. 64 MiB read in 0.5 s gives 128 MiB/s.
double mib_per_s(const Run& r) { return static_cast<double>(r.bytes) / (1024.0 * 1024.0) / r.seconds; }

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric or non-positive argument becomes 1 run.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::string payload(kBodySize, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(pattern_byte(i));
  TestServer server([&payload](const TestRequest&) {
    TestResponse res;
    res.body = payload;
    return res;
  });
  std::string url = server.url("/body");

  std::string folder = (std::filesystem::temp_directory_path() / "meridot-http-bench-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which needs the string's writable buffer.
  if (!::mkdtemp(folder.data())) return 1;
  std::vector<double> host_rates, curl_rates, curl_big_rates, host_cpu, curl_cpu, curl_big_cpu;
  std::size_t pieces = 0;
  {
    // The host lives in this block so it is destroyed before remove_all deletes its folder.
    HttpHost host(folder);
    if (!host.started) {
      std::fprintf(stderr, "set-up: %s\n", host.started.error().c_str());
      return 1;
    }
    CURL* easy = curl_easy_init();
    // Runs runs + 1 rounds; round 0 is checked for a short body but not recorded.
    for (int i = 0; i <= runs; ++i) {
      Run direct = read_with_libcurl(easy, url, CURL_MAX_WRITE_SIZE);
      Run direct_big = read_with_libcurl(easy, url, kHostBufferSize);
      Run hosted = read_through_host(host, url);
      if (direct.bytes != kBodySize || direct_big.bytes != kBodySize || hosted.bytes != kBodySize) {
        std::fprintf(stderr, "short body: %zu / %zu / %zu bytes\n", direct.bytes, direct_big.bytes, hosted.bytes);
        return 1;
      }
      if (i == 0) continue;  // warm-up
      curl_rates.push_back(mib_per_s(direct));
      curl_big_rates.push_back(mib_per_s(direct_big));
      host_rates.push_back(mib_per_s(hosted));
      curl_cpu.push_back(direct.cpu);
      curl_big_cpu.push_back(direct_big.cpu);
      host_cpu.push_back(hosted.cpu);
      // Only the last round's piece count is kept and reported, e.g. 512 pieces give 128 KiB on
      // average.
      pieces = hosted.pieces;
    }
    curl_easy_cleanup(easy);
    host.end_of_run();
  }
  std::filesystem::remove_all(folder);

  double host_rate = median(host_rates), curl_rate = median(curl_rates), curl_big_rate = median(curl_big_rates);
  // The host is compared with the faster of the two libcurl buffer sizes.
  double best_curl = std::max(curl_rate, curl_big_rate);
  std::printf("body: %zu MiB over loopback, %d runs of each road (medians)\n", kBodySize >> 20, runs);
  std::printf("libcurl directly, 16 KiB buffer:   %8.1f MiB/s  %6.2f s CPU\n", curl_rate, median(curl_cpu));
  std::printf("libcurl directly, 128 KiB buffer:  %8.1f MiB/s  %6.2f s CPU\n", curl_big_rate, median(curl_big_cpu));
  std::printf("host commands:                     %8.1f MiB/s  %6.2f s CPU  (%zu pieces, %.0f KiB on average)\n",
              host_rate, median(host_cpu), pieces,
              static_cast<double>(kBodySize) / 1024.0 / static_cast<double>(pieces));
  std::printf("ratio host / faster libcurl road:  %8.2f  (goal: at least 0.50)\n", host_rate / best_curl);
  // Exit code 2 marks a missed goal, e.g. 300 / 500 = 0.6 passes with 0, 200 / 500 = 0.4 gives 2.
  return host_rate / best_curl >= 0.5 ? 0 : 2;
}
