// The scope tests on arbitrary URLs, URL texts, paths and entries. Besides crashes it checks that
// whatever is admitted lies where the entries say: the API domain or loopback, the user's and the
// application's folders outside the web view's data, a link-free and dot-free compared form.

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/permissions.hpp"
#include "core/scope.hpp"

namespace stdfs = std::filesystem;
using namespace meridot;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A path as the platform's file system compares names: A-Z folded only where it folds them.
std::string name_form(std::string s) {
  // Names compared exactly are returned as they are; otherwise only ASCII capitals fold, so
  // "/Home/A" becomes "/home/a".
  if (kFileNameCase == NameCase::Exact) return s;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool below(const std::string& path, const std::string& folder) {
  std::string p = name_form(path), f = name_form(folder);
  // True only for a strict descendant. With folder "/h", "/h/x" passes, while "/h", "/h/" and
  // "/hx/y" fail.
  return p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

struct Tree {
  std::string root;
  Folders folders;
};

const Tree& tree() {
  // The tree plants link traps: tmp links to tmp-real, a Downloads folder leads outside home, a
  // link points to a file not yet made outside home, an outside link points back into Documents,
  // one link points to itself, and Documents links into the web view's data.
  static const Tree& tree = *new Tree([] {  // kept alive for the removal at exit
    Tree t;
    std::string tmpl = (stdfs::temp_directory_path() / "meridot-fuzz-XXXXXX").string();
    check(mkdtemp(tmpl.data()) != nullptr);
    // Made canonical so that the root itself holds no links, as check_form requires of every
    // compared form.
    t.root = stdfs::canonical(tmpl).string();
    auto at = [&](const char* rel) { return t.root + "/" + rel; };
    for (auto d : {"home/Downloads", "home/Documents", "home/.local/share/app/EBWebView/Default", "config/app",
                   "tmp-real", "outside"})
      stdfs::create_directories(at(d));
    std::ofstream(at("home/Documents/a.pdf")) << "a";
    stdfs::create_directory_symlink(at("tmp-real"), at("tmp"));
    stdfs::create_directory_symlink(at("outside"), at("home/Downloads/out"));
    stdfs::create_symlink(at("outside/new.pdf"), at("home/Downloads/new.pdf"));
    stdfs::create_symlink(at("home/Documents/a.pdf"), at("outside/in.pdf"));
    stdfs::create_symlink(at("home/Downloads/loop"), at("home/Downloads/loop"));
    stdfs::create_directory_symlink(at("home/.local/share/app/EBWebView"), at("home/Documents/web"));
    t.folders.home = at("home");
    t.folders.download = at("home/Downloads");
    t.folders.document = at("home/Documents");
    // Desktop, app_cache and app_log are never created, so paths under them have only their
    // parents on disk.
    t.folders.desktop = at("home/Desktop");
    t.folders.temp = at("tmp");
    t.folders.app_config = t.folders.app_data = at("config/app");
    t.folders.app_local_data = at("home/.local/share/app");
    t.folders.app_cache = at("home/.cache/app");
    t.folders.app_log = at("home/.local/share/app/logs");
    return t;
  }());
  // A static initialiser, so the removal is registered exactly once.
  static const int removal = std::atexit([] { stdfs::remove_all(tree.root); });
  (void)removal;
  return tree;
}

CallScope scope_of(std::string_view key) {
  const auto& set = permission_set();
  auto grants = lookupGrants(set, key, Caller{"main", "main", true});
  check(grants.ok());
  // Builds the scope of a granted local main-window call: the command's scopes plus the global
  // scope of the key's prefix, such as "fs" for "fs.write_file".
  return CallScope{commandScopes(set, *grants), &globalScope(set, key.substr(0, key.find('.')))};
}

void fuzz_url(const std::string& text) {
  static const CallScope http = scope_of("http.fetch");
  static const CallScope opener = scope_of("opener.open_url");
  auto u = parse_url(text);
  if (u.ok()) {
    const bool allowed = isUrlAllowed(*u, http);
    if (allowed) {
      // Restates the admission rule on its own terms: https at the default port on the API domain
      // or a sub-domain, or http on one of the two loopback names.
      const bool api = u->scheme == "https" && u->port.empty() &&
                       (u->host == "api.rovalis.ru" || u->host.ends_with(".rovalis.ru"));
      const bool loopback = u->scheme == "http" && (u->host == "localhost" || u->host == "127.0.0.1");
      check(api || loopback);
    }
    // Parsing the normalised text again must give the same scheme, host, port and decision, so
    // normalisation cannot change admission.
    if (u->scheme == "http" || u->scheme == "https") {  // the normalised text reads back the same
      auto again = parse_url(u->text);
      check(again.ok() && again->scheme == u->scheme && again->host == u->host && again->port == u->port);
      check(isUrlAllowed(*again, http) == allowed);
    }
  }
  if (isOpenerUrlAllowed(text, std::nullopt, opener)) {
    check(text.starts_with("mailto:") || text.starts_with("tel:") || text.starts_with("http://") ||
          text.starts_with("https://"));
  }
}

// The compared form of an admitted path: absolute, without "." or ".." and without links in its
// existing part.
void check_form(const std::string& form) {
  check(!form.empty() && form[0] == '/');
  for (const auto& part : stdfs::path(form)) check(part != "." && part != "..");
  stdfs::path existing = form;
  std::error_code ec;
  while (!stdfs::exists(stdfs::symlink_status(existing, ec))) existing = existing.parent_path();
  check(stdfs::canonical(existing, ec) == existing && !ec);
}

void fuzz_path(const std::string& path, const PickedPaths& picked) {
  static const CallScope write = scope_of("fs.write_file");
  static const CallScope open = scope_of("opener.open_path");
  const auto& f = tree().folders;
  const std::string tmp = tree().root + "/tmp-real";
  // The compared forms resolve links, so temp is checked through tmp-real and the web data folder
  // through its real place.
  const std::string web = f.app_local_data + "/EBWebView";

  auto form = comparable_path(path);
  // With nothing picked, writes must stay in home, the real temp folder or app_config, and never
  // reach the web view's data.
  const bool writable = isPathAllowed(path, write, PickedPaths{}, f);
  if (writable) {
    check(form.has_value());
    check_form(*form);
    check(!below(*form, web));
    check(below(*form, f.home) || below(*form, tmp) || name_form(*form) == name_form(f.app_config) ||
          below(*form, f.app_config));
  }
  const bool picked_writable = isPathAllowed(path, write, picked, f);
  // Picking a path may add admission but never take any away.
  check(picked_writable >= writable);
  if (picked_writable) check(form.has_value() && !below(*form, web));

  // The opener admits only places in home or temp.
  if (isOpenerPathAllowed(path, std::nullopt, open, f)) {
    check(form.has_value());
    check_form(*form);
    check(below(*form, f.home) || below(*form, tmp));
  }
}

// Arbitrary entries: the pattern readers and matchers must hold up against anything.
void fuzz_entries(FuzzedDataProvider& in) {
  ScopeRecord record;
  for (int n = in.ConsumeIntegralInRange(1, 4); n > 0; --n) {
    auto kind = in.ConsumeBool() ? ScopeEntry::Kind::Url : ScopeEntry::Kind::Path;
    auto& list = in.ConsumeBool() ? record.allow : record.deny;
    list.push_back(ScopeEntry{kind, in.ConsumeRandomLengthString(64)});
  }
  // Only the random record is in scope, with no global scope, so the matchers see nothing but the
  // fuzzed entries.
  const CallScope scope{{&record}, nullptr};
  const std::string text = in.ConsumeRandomLengthString(256);
  PickedPaths none;
  if (auto u = parse_url(text); u.ok()) (void)isUrlAllowed(*u, scope);
  (void)isOpenerUrlAllowed(text, std::nullopt, scope);
  (void)isPathAllowed(tree().root + "/" + text, scope, none, tree().folders);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: fuzz_url(in.ConsumeRemainingBytesAsString()); break;
    case 1: fuzz_path(tree().root + "/" + in.ConsumeRemainingBytesAsString(), PickedPaths{}); break;
    case 2: {
      PickedPaths picked;
      const std::string pick = tree().root + "/" + in.ConsumeRandomLengthString(128);
      // Registers a random path as picked, then checks either that same path or other arbitrary
      // text against it.
      allowPickedPath(picked, pick);
      fuzz_path(in.ConsumeBool() ? pick : tree().root + "/" + in.ConsumeRemainingBytesAsString(), picked);
      break;
    }
    default: fuzz_entries(in); break;
  }
  return 0;
}
