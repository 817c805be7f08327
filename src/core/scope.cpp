/*
 * Implements the scope checks. URL and path entries are gathered from the call's global and
 * command records and matched, deny entries first, against a parsed URL or against a path's
 * comparable form. URLs are parsed with libcurl, the host lower-cased in its punycode form and a
 * default port dropped. Paths are made absolute and canonical, following a link at the end through
 * to a target that may not exist yet. Globs are compiled to tokens and run as a set of states;
 * paths the user picked count only when no entry matches.
 */
#include "core/scope.hpp"

#include <curl/curl.h>
#include <locale.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>

#include "core/text.hpp"

namespace meridot {
namespace {

namespace stdfs = std::filesystem;

// ---- globs

struct GlobRules {
  bool question = true;     // "?" is one character
  bool separators = false;  // "*" and "?" stop at "/", "**" crosses it
  bool fold = false;        // A-Z match a-z
};

// c is read only for Char tokens.
struct Token {
  enum Kind { Char, One, Star, GlobStar } kind;
  char c = 0;
};

void add_literal(std::vector<Token>& out, std::string_view s) {
  for (char c : s) out.push_back({Token::Char, c});
}

// "**" becomes a GlobStar only under separator rules, and any run of two or more stars then
// collapses into one; otherwise each "*" is its own Star. Backslash has no escaping meaning.
void add_glob(std::vector<Token>& out, std::string_view s, const GlobRules& rules) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '*' && rules.separators && i + 1 < s.size() && s[i + 1] == '*') {
      out.push_back({Token::GlobStar});
      while (i + 1 < s.size() && s[i + 1] == '*') ++i;
    } else if (s[i] == '*') {
      out.push_back({Token::Star});
    } else if (s[i] == '?' && rules.question) {
      out.push_back({Token::One});
    } else {
      out.push_back({Token::Char, s[i]});
    }
  }
}

// Runs the pattern as a set of states over the text: linear in text length times pattern length.
bool match_tokens(const std::vector<Token>& pat, std::string_view text, const GlobRules& rules) {
  // State j means the first j tokens match the text read so far; m states plus a final one reached
  // when every token is used.
  const std::size_t m = pat.size();
  std::vector<char> cur(m + 1, 0), next(m + 1, 0);
  // A star may also match nothing, so a live state on a star makes the next state live too; the
  // ascending loop lets a run of stars pass this on in one sweep.
  auto close = [&](std::vector<char>& st) {
    for (std::size_t j = 0; j < m; ++j)
      if (st[j] && (pat[j].kind == Token::Star || pat[j].kind == Token::GlobStar)) st[j + 1] = 1;
  };
  cur[0] = 1;
  close(cur);
  for (char ch : text) {
    std::fill(next.begin(), next.end(), 0);
    // Under separator rules a "/" is matched only by a literal "/" or by a GlobStar.
    const bool sep = rules.separators && ch == '/';
    bool any = false;
    for (std::size_t j = 0; j < m; ++j) {
      if (!cur[j]) continue;
      const Token& t = pat[j];
      switch (t.kind) {
        case Token::Char:
          if (rules.fold ? ascii_lower(t.c) == ascii_lower(ch) : t.c == ch) next[j + 1] = 1;
          break;
        case Token::One:
          if (!sep) next[j + 1] = 1;
          break;
        case Token::Star:
          if (!sep) next[j] = 1;
          break;
        case Token::GlobStar: next[j] = 1; break;
      }
    }
    close(next);
    for (char v : next) any = any || v;
    // Stops early once no state survives, since none can revive.
    if (!any) return false;
    cur.swap(next);
  }
  // Example: "a*" against "ab" makes states 1 and 2 live after "a", and after "b" the Star keeps
  // state 1 while the closure sets state 2 again, so it matches.
  return cur[m] != 0;
}

// The pattern is compiled again on each call.
bool glob(std::string_view pattern, std::string_view text, const GlobRules& rules) {
  std::vector<Token> tokens;
  add_glob(tokens, pattern, rules);
  return match_tokens(tokens, text, rules);
}

// ---- the entries of one call

struct Entries {
  std::vector<std::string_view> allow, deny;
};

// A null record adds nothing, and entries of the other kind are skipped. The views point into the
// records, which must outlive the Entries.
void collect(const ScopeRecord* r, ScopeEntry::Kind kind, Entries& out) {
  if (!r) return;
  for (const auto& e : r->allow)
    if (e.kind == kind) out.allow.push_back(e.pattern);
  for (const auto& e : r->deny)
    if (e.kind == kind) out.deny.push_back(e.pattern);
}

// The global record comes first, then each command record; since any single match decides, the
// order does not change a verdict.
Entries entries_of(const CallScope& scope, ScopeEntry::Kind kind) {
  Entries out;
  collect(scope.global, kind, out);
  for (const auto* r : scope.command) collect(r, kind, out);
  return out;
}

// ---- URLs

struct CurluFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Curlu = std::unique_ptr<CURLU, CurluFree>;

// libcurl 7.88 may leave a copy of the part behind when it fails (a host without a punycode form).
std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  // The buffer is handed to curl_free whatever the return code, and any failure or null output
  // gives nullopt.
  char* out = nullptr;
  CURLUcode rc = curl_url_get(h, which, &out, flags);
  std::unique_ptr<char, decltype(&curl_free)> owned(out, &curl_free);
  if (rc != CURLUE_OK || !out) return std::nullopt;
  return std::string(out);
}

// libidn2 converts a host from the locale's character set; hold UTF-8 on this thread meanwhile.
class Utf8Ctype {
 public:
  Utf8Ctype() {
    // The UTF-8 locale is created once and shared. If it cannot be created, nothing is switched
    // and the conversion runs under the thread's current locale.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8) old_ = uselocale(utf8);
  }
  ~Utf8Ctype() {
    if (old_) uselocale(old_);
  }
  Utf8Ctype(const Utf8Ctype&) = delete;
  Utf8Ctype& operator=(const Utf8Ctype&) = delete;

 private:
  // Null while no locale was switched, so the destructor leaves the thread as it found it.
  locale_t old_{};
};

// Other schemes have no default, and since parse_url compares only a non-empty port with this,
// nothing is dropped for them.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// "data:…", "mailto:…": a scheme and an opaque rest, which libcurl's parser does not take.
std::optional<ParsedUrl> opaque_url(std::string_view url) {
  // Reached only after libcurl rejected the URL. http, https and anything with "//" after the
  // scheme give nullopt, so their own parse error is reported. "mailto:a@b" gives the scheme
  // "mailto", the path "a@b", that same text, and empty host, port, query and fragment.
  auto scheme = url_scheme(url);
  if (!scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme->size() + 1);
  if (*scheme == "http" || *scheme == "https" || rest.starts_with("//")) return std::nullopt;
  ParsedUrl u;
  u.scheme = std::move(*scheme);
  u.path = rest;
  u.text = u.scheme + ":" + u.path;
  return u;
}

// A URL pattern in constructor-string form, as the HTTP scope writes its entries. Only "*" is special.
struct UrlPattern {
  std::string scheme, host;
  std::string_view port, path, query, fragment;  // views into the entry
};

UrlPattern parse_pattern(std::string_view p) {
  UrlPattern u;
  auto colon = p.find(':');
  u.scheme = ascii_lower(p.substr(0, colon));
  p = colon == std::string_view::npos ? std::string_view{} : p.substr(colon + 1);
  if (p.starts_with("//")) {
    p.remove_prefix(2);
    auto end = p.find_first_of("/?#");
    std::string_view authority = p.substr(0, end);
    p = end == std::string_view::npos ? std::string_view{} : p.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
      u.port = authority.substr(port_colon + 1);
      authority = authority.substr(0, port_colon);
    }
    u.host = ascii_lower(authority);
  }
  auto hash = p.find('#');
  if (hash != std::string_view::npos) u.fragment = p.substr(hash + 1), p = p.substr(0, hash);
  auto query = p.find('?');
  if (query != std::string_view::npos) u.query = p.substr(query + 1), p = p.substr(0, query);
  u.path = p;
  constexpr std::string_view any = "*";
  if (u.path.empty() || u.path == "/") u.path = any;
  if (u.query.empty()) u.query = any;
  if (u.fragment.empty()) u.fragment = any;
  return u;
}

bool url_matches(std::string_view entry, const ParsedUrl& url) {
  // For URL parts "?" is literal and "*" crosses "/"; matching is case-sensitive, with hosts
  // lower-cased on both sides beforehand.
  const GlobRules any{.question = false};
  UrlPattern p = parse_pattern(entry);
  // The scheme is compared exactly and never globbed.
  return p.scheme == url.scheme && glob(p.host, url.host, any) && (p.port == "*" || p.port == url.port) &&
         glob(p.path, url.path, any) && glob(p.query, url.query, any) && glob(p.fragment, url.fragment, any);
}

// ---- paths

// The folders that the variables stand for, in comparable form, each worked out once per call.
class FolderForms {
 public:
  // Holds a reference to the Folders, which must outlive this object.
  explicit FolderForms(const Folders& f) : f_(f) {}

  const std::optional<std::string>& operator[](std::string_view var) {
    auto it = forms_.find(var);
    // A variable's form is worked out once per object, an absent one included; the key views the
    // entry's text.
    if (it == forms_.end()) it = forms_.emplace(var, resolve(var)).first;
    return it->second;
  }

 private:
  std::optional<std::string> resolve(std::string_view var) const {
    const struct {
      std::string_view name;
      const std::string* folder;
    } vars[] = {
        {"$APPCONFIG", &f_.app_config}, {"$APPDATA", &f_.app_data}, {"$APPLOCALDATA", &f_.app_local_data},
        {"$APPCACHE", &f_.app_cache},   {"$APPLOG", &f_.app_log},   {"$DOWNLOAD", &f_.download},
        {"$DOCUMENT", &f_.document},    {"$DESKTOP", &f_.desktop},  {"$HOME", &f_.home},
        {"$TEMP", &f_.temp},
    };
    // An unknown variable, an empty folder, or a folder whose comparable form fails gives nullopt.
    for (const auto& v : vars)
      if (v.name == var) return v.folder->empty() ? std::nullopt : comparable_path(*v.folder);
    return std::nullopt;
  }

  const Folders& f_;
  std::map<std::string_view, std::optional<std::string>, std::less<>> forms_;
};

GlobRules path_rules(NameCase names) {
  return {.question = true, .separators = true, .fold = names == NameCase::FoldAscii};
}

// A path entry with its variable replaced by the folder's comparable form; nullopt when the variable
// names no folder here.
std::optional<std::vector<Token>> compile_path_entry(std::string_view entry, FolderForms& folders,
                                                     const GlobRules& rules) {
  std::vector<Token> tokens;
  if (!entry.starts_with('$')) {
    add_glob(tokens, entry, rules);
    return tokens;
  }
  // The variable runs up to the first "/", so "$HOMEX/a" looks up "$HOMEX", names no folder, and
  // the entry is skipped.
  auto slash = entry.find('/');
  const auto& folder = folders[entry.substr(0, slash)];
  if (!folder) return std::nullopt;
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : entry.substr(slash);
  // Avoids a doubled slash when the folder form ends in "/", as the root "/" does.
  if (folder->ends_with('/') && rest.starts_with('/')) rest.remove_prefix(1);
  add_literal(tokens, *folder);
  add_glob(tokens, rest, rules);
  return tokens;
}

bool any_path_match(const std::vector<std::string_view>& entries, const std::string& form, FolderForms& folders,
                    const GlobRules& rules) {
  for (auto e : entries) {
    auto tokens = compile_path_entry(e, folders, rules);
    if (tokens && match_tokens(*tokens, form, rules)) return true;
  }
  return false;
}

enum class Verdict { Denied, Allowed, Unmatched };

// Deny entries first, then allow entries, over the compared form of a path.
Verdict judge_path(const std::string& form, const CallScope& scope, const Folders& folders,
                   NameCase names) {
  Entries e = entries_of(scope, ScopeEntry::Kind::Path);
  FolderForms forms(folders);
  const GlobRules rules = path_rules(names);
  if (any_path_match(e.deny, form, forms, rules)) return Verdict::Denied;
  return any_path_match(e.allow, form, forms, rules) ? Verdict::Allowed : Verdict::Unmatched;
}

// The longest part of an absolute path that exists, links not followed at its end.
std::optional<stdfs::path> deepest_entry(stdfs::path p) {
  for (;;) {
    std::error_code ec;
    auto st = stdfs::symlink_status(p, ec);
    if (st.type() != stdfs::file_type::not_found) return ec ? std::nullopt : std::optional(p);
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

// An exact string match is tried first; then each picked path's comparable form is worked out
// again and compared, so the same file reached by another spelling or through a link still counts.
bool picked_contains(const PickedPaths& picked, const std::string& path, const std::string& form) {
  if (picked.contains(path)) return true;
  for (const auto& p : picked.snapshot())
    if (comparable_path(p) == form) return true;
  return false;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return std::nullopt;
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return ascii_lower(url.substr(0, colon));
}

Result<ParsedUrl> parse_url(std::string_view url) {
  const std::string text(url);
  // Rejected here because the C string handed to libcurl would end at the NUL.
  if (text.find('\0') != std::string::npos) return fail("invalid URL: embedded NUL");
  Curlu h(curl_url());
  if (!h) return fail("invalid URL: out of memory");
  // Schemes libcurl does not itself support are still parsed; a rejected URL gets one more try as
  // an opaque URL.
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    if (auto opaque = opaque_url(text)) return *opaque;
    return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  }

  ParsedUrl u;
  u.scheme = ascii_lower(part(h.get(), CURLUPART_SCHEME).value_or(""));
  if (auto raw_host = part(h.get(), CURLUPART_HOST)) {
    std::optional<std::string> ascii;
    {
      Utf8Ctype utf8;
      // The punycode form of the host is requested while the thread's character type is UTF-8; the
      // guard is released at the closing brace.
      ascii = part(h.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    }
    if (!ascii) return fail("invalid URL: host " + *raw_host + " has no ASCII form");
    u.host = ascii_lower(*ascii);
    // The lower-cased ASCII host is written back into the handle, so the text read last uses it.
    if (u.host != *raw_host && curl_url_set(h.get(), CURLUPART_HOST, u.host.c_str(), 0) != CURLUE_OK)
      return fail("invalid URL: bad host " + u.host);
  }
  u.port = part(h.get(), CURLUPART_PORT).value_or("");
  if (!u.port.empty() && u.port == default_port(u.scheme)) {
    u.port.clear();
    curl_url_set(h.get(), CURLUPART_PORT, nullptr, 0);
  }
  u.path = part(h.get(), CURLUPART_PATH).value_or("");
  u.query = part(h.get(), CURLUPART_QUERY).value_or("");
  u.fragment = part(h.get(), CURLUPART_FRAGMENT).value_or("");
  // Falls back to the input when libcurl cannot rebuild the URL.
  u.text = part(h.get(), CURLUPART_URL).value_or(text);
  return u;
}

// Any deny entry wins over every allow entry, and a URL that no entry matches is refused.
bool isUrlAllowed(const ParsedUrl& url, const CallScope& scope) {
  Entries e = entries_of(scope, ScopeEntry::Kind::Url);
  for (auto d : e.deny)
    if (url_matches(d, url)) return false;
  for (auto a : e.allow)
    if (url_matches(a, url)) return true;
  return false;
}

// Empty paths and paths with a NUL give nullopt. A relative path is resolved against the current
// directory.
std::optional<std::string> comparable_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  stdfs::path p = stdfs::absolute(path, ec);
  if (ec) return std::nullopt;
  p = stdfs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  // weakly_canonical stops at a link whose target does not exist yet; a write through it would
  // create that target, so compare the target.
  for (int hops = 0;; ++hops) {
    auto link = deepest_entry(p);
    if (!link) return std::nullopt;
    // The deepest existing entry is not a link, so the path is final.
    if (!stdfs::is_symlink(stdfs::symlink_status(*link, ec))) break;
    if (hops == 40) return std::nullopt;
    stdfs::path target = stdfs::read_symlink(*link, ec);
    if (ec) return std::nullopt;
    stdfs::path next = link->parent_path() / target;
    // An empty or "." remainder means the path is the link itself, so nothing is appended.
    if (auto rest = p.lexically_relative(*link); !rest.empty() && rest != ".") next /= rest;
    p = stdfs::weakly_canonical(next, ec);
    if (ec) return std::nullopt;
  }
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A deny entry refuses even a picked path; picked paths count only when no entry matched, and a
// path with no comparable form is refused.
bool isPathAllowed(const std::string& path, const CallScope& scope, const PickedPaths& picked,
                   const Folders& folders, NameCase names) {
  auto form = comparable_path(path);
  if (!form) return false;
  Verdict v = judge_path(*form, scope, folders, names);
  return v == Verdict::Allowed || (v == Verdict::Unmatched && picked_contains(picked, path, *form));
}

bool isOpenerPathAllowed(const std::string& path, const std::optional<std::string>& with, const CallScope& scope,
                         const Folders& folders, NameCase names) {
  // Picked paths are not consulted here; only an explicit allow entry admits a path.
  if (with) return false;  // no entry names a program to open with
  auto form = comparable_path(path);
  return form && judge_path(*form, scope, folders, names) == Verdict::Allowed;
}

// Entries are globbed against the URL text exactly as given, not parsed: "?" is one character, "*"
// crosses "/", and case counts, unlike the part-by-part matching of isUrlAllowed.
bool isOpenerUrlAllowed(const std::string& url, const std::optional<std::string>& with, const CallScope& scope) {
  if (with) return false;  // no entry names a program to open with
  const GlobRules rules{.question = true};
  Entries e = entries_of(scope, ScopeEntry::Kind::Url);
  for (auto d : e.deny)
    if (glob(d, url, rules)) return false;
  for (auto a : e.allow)
    if (glob(a, url, rules)) return true;
  return false;
}

void allowPickedPath(PickedPaths& picked, const std::string& path) { picked.add(path); }

// The message quotes the URL in its normalised text form.
Error url_refusal(const ParsedUrl& url) { return fail("url not allowed on the configured scope: " + url.text); }
Error path_refusal(const std::string& path) { return fail("forbidden path: " + path); }
Error opener_path_refusal(const std::string& path, const std::optional<std::string>& with) {
  return fail("Not allowed to open path " + path + (with ? " with " + *with : ""));
}
Error opener_url_refusal(const std::string& url, const std::optional<std::string>& with) {
  return fail("Not allowed to open url " + url + (with ? " with " + *with : ""));
}

}  // namespace meridot
