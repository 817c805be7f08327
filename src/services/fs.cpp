#include "services/fs.hpp"

#include <cctype>

#include "core/scope.hpp"
#include "core/text.hpp"
#include "services/log.hpp"
#include "services/safe_files.hpp"
#include "services/service.hpp"

namespace meridot::files {
namespace {

constexpr std::string_view kTarget = "meridot::fs";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

Error not_utf8() { return fail("path is not a valid UTF-8"); }

// file:///p, file://localhost/p and file:/p name the local path /p (its escapes decoded).
Result<std::string> file_url_path(std::string_view url) {
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return fail("file URL names no local path: " + std::string(url));
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path = percent_decode(rest);
  if (!is_utf8(path)) return not_utf8();
  return path;
}

}  // namespace

Result<std::string> header_path(std::string_view header) {
  std::string path = percent_decode(header);
  if (!is_utf8(path)) return not_utf8();
  if (path.size() >= 5 && iequals(std::string_view(path).substr(0, 5), "file:")) return file_url_path(path);
  return path;
}

Result<Bytes> payload_bytes(const Invocation& inv) {
  if (inv.raw) return inv.payload;
  if (!inv.args.is_array()) return fail("unexpected invoke body");
  Bytes out;
  out.reserve(inv.args.size());
  for (const auto& n : inv.args) {
    if (!n.is_number_integer()) return fail("unexpected invoke body");
    bool in_range = n.is_number_unsigned() ? n.get<std::uint64_t>() <= 255
                                           : n.get<std::int64_t>() >= 0 && n.get<std::int64_t>() <= 255;
    if (!in_range) return fail("unexpected invoke body");
    out.push_back(static_cast<std::uint8_t>(n.get<std::int64_t>()));
  }
  return out;
}

// The `options` header is not read: the service knows no write options beyond its defaults (create
// the file when missing, otherwise replace its contents, write from the start).
Reply FileCommands::write_file(const Invocation& inv) const {
  auto header = inv.header("path");
  if (!header) return fail("missing file path");
  auto path = header_path(*header);
  if (!path) return std::move(path).take_error();
  if (!isPathAllowed(*path, CallScope{inv.scopes, inv.global_scope}, picked_, folders_)) return path_refusal(*path);
  // The payload is checked before the file is opened, so a call without content leaves the file as it was.
  auto bytes = payload_bytes(inv);
  if (!bytes) return std::move(bytes).take_error();

  // Written beside the target and renamed over it: a failed write leaves the earlier file whole. What
  // an earlier write of the same file left when the process was killed goes first.
  files::remove_leftover_temporaries(*path);
  files::ReplaceStage stage = files::ReplaceStage::Open;
  std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto r = replace_file(*path, content, {}, &stage); !r) {
    if (stage == files::ReplaceStage::Open)
      return fail("failed to open file at path: " + *path + " with error: " + r.error());
    log::warn(kTarget, "writing " + *path + " failed: " + r.error());
    return fail("failed to write bytes to file at path: " + *path + " with error: " + r.error());
  }
  return Answer::none();
}

void FileCommands::register_on(Dispatcher& d) const {
  d.add("fs.write_file", [this](const Invocation& inv) { return write_file(inv); });
  d.add("fs.write_text_file", [this](const Invocation& inv) { return write_file(inv); });
}

}  // namespace meridot::files

namespace meridot {

std::unique_ptr<Service> make_fs_service() {
  return std::make_unique<CommandService<files::FileCommands>>("fs", [](ServiceEnv& env) {
    return std::make_unique<files::FileCommands>(env.folders, env.picked);
  });
}

}  // namespace meridot
