/*
 * Serves files from the compiled-in bundle. resolve_asset normalises a request path into a table
 * key and tries it plus three fallbacks through AssetProvider, which binary-searches the sorted
 * table and Brotli-decodes the entry on every hit. A content type then comes from the bytes'
 * signature or the name's extension. Decoded paths are made valid UTF-8 before they become keys.
 */
#include "core/bundle.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "core/text.hpp"

namespace meridot {
namespace {

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  // True when position k exists and holds a 10xxxxxx continuation byte.
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t len = 0;
    // Lead bytes 0x80-0xC1 and 0xF5-0xFF start no valid sequence and keep len at 0.
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    bool good = len > 0;
    for (size_t k = 1; good && k < len; ++k) good = cont(i + k);
    if (good && len == 3) {
      unsigned char c1 = s[i + 1];
      // Rejects overlong three-byte forms (E0 followed by a byte below A0) and UTF-16 surrogates
      // (ED followed by a byte above 9F).
      good = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F);
    }
    if (good && len == 4) {
      unsigned char c1 = s[i + 1];
      // Rejects overlong four-byte forms and code points above U+10FFFF.
      good = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F);
    }
    if (good) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // One replacement per bad sequence: for "E2 82 41" the lead and its one continuation byte
      // are consumed, and 41 is read afresh.
      out.append(kReplacement);
      ++i;
      while (i < s.size() && cont(i) && len > 1) ++i, --len;
    }
  }
  return out;
}

bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<int> sig, size_t at = 0) {
  if (b.size() < at + sig.size()) return false;
  size_t i = at;
  for (int v : sig) {
    // A negative entry in sig matches any byte.
    if (v >= 0 && b[i] != v) return false;
    ++i;
  }
  return true;
}

// Known binary signatures; plain text never decides.
std::optional<std::string> sniff(std::span<const std::uint8_t> b) {
  if (starts_with(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts_with(b, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts_with(b, {'G', 'I', 'F', '8'})) return "image/gif";
  if (starts_with(b, {'R', 'I', 'F', 'F'}) && starts_with(b, {'W', 'E', 'B', 'P'}, 8)) return "image/webp";
  if (starts_with(b, {'B', 'M'}) && b.size() > 14) return "image/bmp";
  if (starts_with(b, {0x00, 0x00, 0x01, 0x00})) return "image/vnd.microsoft.icon";
  if (starts_with(b, {'%', 'P', 'D', 'F', '-'})) return "application/pdf";
  if (starts_with(b, {'P', 'K', 0x03, 0x04})) return "application/zip";
  if (starts_with(b, {0x1F, 0x8B})) return "application/gzip";
  if (starts_with(b, {0x00, 'a', 's', 'm'})) return "application/wasm";
  if (starts_with(b, {'w', 'O', 'F', 'F'})) return "font/woff";
  if (starts_with(b, {'w', 'O', 'F', '2'})) return "font/woff2";
  // The ftyp box name sits at offset 4, and any such file is typed video/mp4.
  if (starts_with(b, {'f', 't', 'y', 'p'}, 4)) return "video/mp4";
  return std::nullopt;
}

std::string by_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // A name without a dot, such as "LICENSE", is octet-stream; a name ending in a dot has an empty
  // extension and matches the "" entry.
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  static const std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"css", "text/css"},        {"less", "text/css"},
      {"sass", "text/css"},       {"styl", "text/css"},
      {"csv", "text/csv"},        {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},  {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},       {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain"},      {"", "application/octet-stream"},
  }};
  for (const auto& [e, t] : kTypes)
    if (e == ext) return std::string(t);
  // Any extension missing from the table, such as "png" on bytes with no known signature, is
  // served as text/html.
  return "text/html";
}

}  // namespace

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("out of memory");
  std::vector<std::uint8_t> out;
  size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  BrotliDecoderResult r;
  do {
    // Decodes in 64 KiB chunks; NEEDS_MORE_OUTPUT means the chunk filled and decoding continues.
    std::array<uint8_t, 64 * 1024> buf;
    size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf.data(), next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // A truncated stream ends with NEEDS_MORE_INPUT and is refused like an error.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("corrupt Brotli stream");
  return out;
}

const BundleEntry* AssetProvider::find(std::string_view key) const {
  auto t = record_.table;
  // Binary search, correct only while the table stays sorted by path.
  auto it = std::lower_bound(t.begin(), t.end(), key,
                             [](const BundleEntry& e, std::string_view k) { return e.path < k; });
  if (it == t.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  const BundleEntry* e = find(key);
  if (!e) return std::nullopt;
  auto bytes = brotli_decompress({e->stream, e->stream_size});
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  // Paths ending in .svg skip sniffing and get image/svg+xml from the extension.
  bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
  if (!svg) {
    if (auto t = sniff(bytes)) return *t;
  }
  return by_extension(path);
}

Result<Asset> resolve_asset(const AssetProvider& provider, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  // Decoding happens before splitting, so "%2F" acts as a separator. ".." parts are kept literally
  // and can only match a table key.
  path = utf8_lossy(percent_decode(path));

  // The key: the path's parts rooted with "/" ("\\" separates parts too); empty and "." parts are
  // dropped, so "//a.png" and "/./a.png" name "/a.png", and a path without parts the index document.
  std::string key;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string_view part = std::string_view(path).substr(start, i - start);
    if (!part.empty() && part != ".") key.append("/").append(part);
    start = i + 1;
  }
  if (key.empty()) key = "/index.html";

  // Tried in order: the key, key.html, key/index.html, then the root index. "/about" can match
  // "/about.html", and any unknown path ends at "/index.html", so the failure below is reached
  // only when that is absent too.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = provider.get(candidate)) {
      Asset a;
      a.mime = asset_content_type(candidate, *bytes);
      a.key = candidate;
      a.bytes = std::move(*bytes);
      return a;
    }
  }
  return fail("asset not found: " + path);
}

}  // namespace meridot
