// The embedded bundle: request paths to entries and types, and the packed streams against dist.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/bundle.hpp"

namespace fs = std::filesystem;
using namespace meridot;

namespace {

// Reads a file from the dist directory given at build time, addressed by its bundle key with the
// leading slash. A file that cannot be opened yields an empty vector.
std::vector<std::uint8_t> read_dist(const std::string& key) {
  std::ifstream in(std::string(MERIDOT_UI_DIST) + key, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the first bundle entry whose path ends in suffix, or an empty string when none does;
// callers assert that it is not empty.
std::string entry_with_suffix(const std::string& suffix) {
  for (const auto& e : embedded_bundle().table) {
    std::string p(e.path);
    if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) return p;
  }
  return {};
}

}  // namespace

TEST(Bundle, RequestPathsResolveToEntriesAndTypes) {
  AssetProvider provider(embedded_bundle());
  std::string script = entry_with_suffix(".js");
  std::string style = entry_with_suffix(".css");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  std::string script_backslashed = script;
  // Turns every slash into a backslash, then restores the first one, so only the inner separators
  // are backslashes.
  std::replace(script_backslashed.begin(), script_backslashed.end(), '/', '\\');
  script_backslashed[0] = '/';

  // Requests are normalised before lookup: trailing slashes, empty and "." parts, backslashes, and
  // percent escapes in either letter case. A path with no bundle entry, including an empty one,
  // falls back to /index.html.
  struct Case {
    std::string request, key, mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/history", "/index.html", "text/html"},
      {"/check", "/index.html", "text/html"},
      {"/unknown.xyz", "/index.html", "text/html"},
      {"/rv-logo.png", "/rv-logo.png", "image/png"},
      {"/rv%2Dlogo.png", "/rv-logo.png", "image/png"},
      {"/rv%2dlogo.png", "/rv-logo.png", "image/png"},
      {script, script, "text/javascript"},
      {script_backslashed, script, "text/javascript"},
      {style, style, "text/css"},
      {"//rv-logo.png", "/rv-logo.png", "image/png"},  // empty and "." parts name the clean path
      {"/./rv-logo.png", "/rv-logo.png", "image/png"},
      {"/.//./rv-logo.png/", "/rv-logo.png", "image/png"},
      {"/%2E/rv-logo.png", "/rv-logo.png", "image/png"},
      {"/assets//" + script.substr(std::string("/assets/").size()), script, "text/javascript"},
      {"/\\rv-logo.png", "/rv-logo.png", "image/png"},
      {"/./", "/index.html", "text/html"},
      {"//", "/index.html", "text/html"},
      {"/..rv-logo.png", "/index.html", "text/html"},  // a name that merely begins with dots is no "." part
  };
  // Besides the key and type, each resolved asset must carry exactly the bytes of the dist file
  // its key names.
  for (const auto& c : cases) {
    auto asset = resolve_asset(provider, c.request);
    ASSERT_TRUE(asset.ok()) << c.request;
    EXPECT_EQ(asset->key, c.key) << c.request;
    EXPECT_EQ(asset->mime, c.mime) << c.request;
    EXPECT_EQ(asset->bytes, read_dist(c.key)) << c.request;
  }
}

// The bundle holds one entry per regular file under dist, and each entry is a non-empty brotli
// stream that decompresses to that whole file.
TEST(Bundle, EveryEntryIsAWholeDistFileIn22BitWindowStream) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(MERIDOT_UI_DIST))
    if (e.is_regular_file()) ++files;
  auto table = embedded_bundle().table;
  EXPECT_EQ(table.size(), files);
  for (const auto& e : table) {
    ASSERT_GT(e.stream_size, 0u);
    // WBITS: first bit set, next three bits 5 -> 17 + 5 = 22.
    EXPECT_EQ(e.stream[0] & 0x0F, 0x0B) << e.path;
    auto plain = brotli_decompress({e.stream, e.stream_size});
    ASSERT_TRUE(plain.ok()) << e.path;
    EXPECT_EQ(*plain, read_dist(std::string(e.path))) << e.path;
  }
}

// PNG bytes outweigh a .txt extension but not .svg. Without a signature the extension decides: no
// extension gives application/octet-stream, and an unknown one gives text/html.
TEST(Bundle, ContentTypeBySignatureThenExtension) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
  const std::vector<std::uint8_t> text = {'h', 'i'};
  struct Case {
    std::string path;
    const std::vector<std::uint8_t>* bytes;
    std::string mime;
  } cases[] = {
      {"/a.txt", &png, "image/png"},     {"/a.svg", &png, "image/svg+xml"}, {"/a.css", &text, "text/css"},
      {"/a.mjs", &text, "text/javascript"}, {"/a.json", &text, "application/json"},
      {"/a", &text, "application/octet-stream"}, {"/a.weird", &text, "text/html"},
      {"/a.ico", &text, "image/vnd.microsoft.icon"}, {"/a.csv", &text, "text/csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path, *c.bytes), c.mime) << c.path;
}
