// The store's file: its text, reading it, and replacing it whole on disk.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json_depth.hpp"
#include "services/safe_files.hpp"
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

void write_value(std::string& out, const Json& v, int depth);

// An object or an array: one member or element a line, indented one level deeper; "{}" or "[]" when empty.
void write_container(std::string& out, const Json& v, int depth) {
  const bool object = v.is_object();
  if (v.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {  // an object's std::map: ascending byte order of the keys
    if (!first) out += ',';
    first = false;
    out += '\n';
    write_indent(out, depth + 1);
    if (object) {
      write_string(out, it.key());
      out += ": ";
    }
    write_value(out, it.value(), depth + 1);
  }
  out += '\n';
  write_indent(out, depth);
  out += object ? '}' : ']';
}

void write_value(std::string& out, const Json& v, int depth) {
  switch (v.type()) {
    case Json::value_t::object:
    case Json::value_t::array: write_container(out, v, depth); return;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::number_float: write_double(out, v.get<double>()); return;
    default: out += v.dump(); return;  // integers, true, false, null
  }
}

Error system_error() { return fail(std::strerror(errno)); }

// The whole file, or the system's description of why it cannot be read; nullopt when it is missing.
Result<std::optional<std::string>> slurp(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return system_error();
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto e = system_error();
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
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

FileRead read_store_file(const fs::path& file) {
  FileRead read;
  auto text = slurp(file);
  if (!text) {
    read.state = FileRead::State::Unreadable;
    read.reason = text.error();
    return read;
  }
  if (!*text || (*text)->find_first_not_of(" \t\r\n") == std::string::npos) return read;  // nothing to lose
  read.state = FileRead::State::Damaged;
  if (!json_depth_within(**text)) {
    read.reason = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return read;
  }
  Json parsed;
  // The reason names the place only: the library's message quotes the text around it, which may
  // hold an API key that an older version kept in the file.
  try {
    parsed = Json::parse(**text);
  } catch (const Json::parse_error& e) {
    read.reason = "not valid JSON at byte " + std::to_string(e.byte);
    return read;
  } catch (const Json::exception&) {
    read.reason = "not valid JSON";
    return read;
  }
  if (!parsed.is_object()) {
    read.reason = std::string("the top level is ") + parsed.type_name() + ", not an object";
    return read;
  }
  read.state = FileRead::State::Loaded;
  read.entries = std::move(parsed);
  return read;
}

Result<void> write_atomically(const fs::path& file, std::string_view text) {
  return files::replace_file(file, text, {.new_mode = 0600, .private_mode = true, .create_folders = true});
}

}  // namespace meridot::store
