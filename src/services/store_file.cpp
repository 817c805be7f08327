// The store's file: its text, reading it, and replacing it whole on disk.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "services/store.hpp"

namespace meridot::store {
namespace {

namespace fs = std::filesystem;

// Shortest text that reads back as the same double.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

void write_indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Strings go through the library: quotes, backslashes and control characters escaped (\u00xx in
// lower case), everything else unchanged in UTF-8; invalid UTF-8 throws.
void write_string(std::string& out, const std::string& s) { out += Json(s).dump(-1, ' ', false); }

void write_value(std::string& out, const Json& v, int depth) {
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {  // std::map: ascending byte order of the keys
        if (!first) out += ',';
        first = false;
        out += '\n';
        write_indent(out, depth + 1);
        write_string(out, it.key());
        out += ": ";
        write_value(out, it.value(), depth + 1);
      }
      out += '\n';
      write_indent(out, depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        out += '\n';
        write_indent(out, depth + 1);
        write_value(out, item, depth + 1);
      }
      out += '\n';
      write_indent(out, depth);
      out += ']';
      return;
    }
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::number_float: write_double(out, v.get<double>()); return;
    default: out += v.dump(); return;  // integers, true, false, null
  }
}

Error system_error() { return fail(std::strerror(errno)); }

std::string random_suffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

// A new file beside target that nobody else has; keeps the mode of the file it will replace.
Result<std::pair<int, fs::path>> create_temporary(const fs::path& target) {
  struct stat old {};
  bool has_old = ::stat(target.c_str(), &old) == 0;
  for (int attempt = 0;; ++attempt) {
    fs::path tmp = target;
    tmp += '.';
    tmp += random_suffix();
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (has_old) ::fchmod(fd, old.st_mode & 07777);
      return std::pair{fd, tmp};
    }
    if (errno != EEXIST || attempt == 8) return system_error();
  }
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable; a failure here leaves a complete file in place either way.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::string> to_text(const Json& entries) {
  std::string out;
  try {
    write_value(out, entries, 0);
  } catch (const Json::exception& e) {
    return fail(std::string("Failed to serialize store. ") + e.what());
  }
  return out;
}

Json read_entries(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::object();
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Json::object();
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

Result<void> write_atomically(const fs::path& file, std::string_view text) {
  fs::path folder = file.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
  }
  auto tmp = create_temporary(file);
  if (!tmp) return std::move(tmp).take_error();
  auto [fd, tmp_path] = *tmp;

  Result<void> r = write_all(fd, text);
  if (r && ::fsync(fd) != 0) r = system_error();
  if (::close(fd) != 0 && r) r = system_error();
  if (r && ::rename(tmp_path.c_str(), file.c_str()) != 0) r = system_error();
  if (!r) {
    ::unlink(tmp_path.c_str());
    return r;
  }
  sync_folder(folder.empty() ? fs::path(".") : folder);
  return {};
}

}  // namespace meridot::store
