// The Windows resources compile with the MinGW resource compiler, and the compiled file holds the
// icon group, the version block with the project version, and the manifest as written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "meridot_version.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtManifest = 24;

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// One resource of a .res file; only numeric types and names occur in ours.
struct Resource {
  std::uint16_t type = 0, name = 0;
  Bytes data;
};

// Reads a numeric type or name (0xFFFF, id); a named one gives nullopt and is skipped.
std::optional<std::uint16_t> read_id(const Bytes& b, std::size_t& at) {
  if (u16(b, at) == 0xFFFF) {
    std::uint16_t id = u16(b, at + 2);
    at += 4;
    return id;
  }
  while (u16(b, at) != 0) at += 2;
  at += 2;
  return std::nullopt;
}

// The .res format: each entry is a header (data size, header size, type, name, …) and its data,
// both aligned to four bytes; the first entry is an empty marker.
std::vector<Resource> parse_res(const Bytes& b) {
  std::vector<Resource> out;
  std::size_t at = 0;
  while (at + 8 <= b.size()) {
    std::uint32_t data_size = u32(b, at), header_size = u32(b, at + 4);
    std::size_t p = at + 8;  // type and name; data version, flags, language etc. follow
    auto type = read_id(b, p);
    auto name = read_id(b, p);
    std::size_t data_at = at + header_size;
    if (data_size > 0 && type && name && data_at + data_size <= b.size())
      out.push_back({*type, *name, Bytes(b.begin() + data_at, b.begin() + data_at + data_size)});
    at = (data_at + data_size + 3) & ~std::size_t{3};
  }
  return out;
}

std::u16string utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

bool contains_utf16(const Bytes& b, const std::string& ascii) {
  std::u16string needle = utf16(ascii);
  for (std::size_t i = 0; i + needle.size() * 2 <= b.size(); i += 2) {
    bool hit = true;
    for (std::size_t k = 0; k < needle.size() && hit; ++k) hit = u16(b, i + 2 * k) == needle[k];
    if (hit) return true;
  }
  return false;
}

// The value of a string of the version block: key, padding to four bytes, then the value.
std::string version_string(const Bytes& b, const std::string& key) {
  std::u16string needle = utf16(key);
  needle.push_back(0);
  for (std::size_t i = 0; i + needle.size() * 2 <= b.size(); i += 2) {
    bool hit = true;
    for (std::size_t k = 0; k < needle.size() && hit; ++k) hit = u16(b, i + 2 * k) == needle[k];
    if (!hit) continue;
    std::size_t p = (i + needle.size() * 2 + 3) & ~std::size_t{3};
    std::string value;
    for (; p + 1 < b.size() && u16(b, p) != 0; p += 2) value.push_back(static_cast<char>(u16(b, p)));
    return value;
  }
  return {};
}

struct Compiled {
  int status = -1;
  std::string output;
  fs::path res;
};

// windres has no preprocessor of its own; the host's C preprocessor serves, as for a native build.
Compiled compile(const fs::path& rc, const fs::path& dir) {
  Compiled c;
  c.res = dir / "meridot.res";
  std::string cmd =
      "x86_64-w64-mingw32-windres --preprocessor=cpp --preprocessor-arg=-xc "
      "--preprocessor-arg=-DRC_INVOKED --include-dir='" MERIDOT_VERSION_DIR "' -O res -i '" +
      rc.string() + "' -o '" + c.res.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return c;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) c.output += buf;
  c.status = pclose(p);
  return c;
}

class WindowsResources : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/meridot-rc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto c = compile(fs::path(MERIDOT_SOURCE_DIR) / "config" / "meridot.rc", dir_);
    ASSERT_EQ(c.status, 0) << "windres failed:\n" << c.output;
    for (auto& r : parse_res(read_file(c.res))) resources_.push_back(std::move(r));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<const Resource*> of_type(std::uint16_t type) const {
    std::vector<const Resource*> out;
    for (const auto& r : resources_)
      if (r.type == type) out.push_back(&r);
    return out;
  }

  fs::path dir_;
  std::vector<Resource> resources_;
};

TEST_F(WindowsResources, IconGroupHoldsTheSixPngImagesInOrder) {
  auto groups = of_type(kRtGroupIcon);
  ASSERT_EQ(groups.size(), 1u);
  const Bytes& g = groups[0]->data;
  ASSERT_EQ(u16(g, 2), 1) << "icon type";
  ASSERT_EQ(u16(g, 4), 6) << "image count";

  std::map<std::uint16_t, const Resource*> icons;
  for (const auto* r : of_type(kRtIcon)) icons[r->name] = r;
  const Bytes png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    std::size_t e = 6 + 14 * static_cast<std::size_t>(i);  // width, height, colours, reserved, planes, bits, bytes, id
    int side = g[e] == 0 ? 256 : g[e];
    EXPECT_EQ(side, sizes[i]) << "image " << i;
    EXPECT_EQ(g[e + 1] == 0 ? 256 : g[e + 1], sizes[i]) << "image " << i;
    EXPECT_EQ(u16(g, e + 6), 32) << "bits per pixel of image " << i;
    auto icon = icons.find(u16(g, e + 12));
    ASSERT_NE(icon, icons.end()) << "image " << i;
    EXPECT_EQ(icon->second->data.size(), u32(g, e + 8));
    ASSERT_GE(icon->second->data.size(), png_signature.size());
    EXPECT_TRUE(std::equal(png_signature.begin(), png_signature.end(), icon->second->data.begin()))
        << "image " << i << " is not stored as PNG";
  }
}

TEST_F(WindowsResources, VersionBlockNamesTheProduct) {
  auto versions = of_type(kRtVersion);
  ASSERT_EQ(versions.size(), 1u);
  const Bytes& v = versions[0]->data;
  ASSERT_TRUE(contains_utf16(v, "VS_VERSION_INFO"));

  // The fixed part follows the key; it begins with its signature.
  std::size_t fixed = 0;
  for (std::size_t i = 0; i + 4 <= v.size() && fixed == 0; i += 4)
    if (u32(v, i) == 0xFEEF04BD) fixed = i;
  ASSERT_NE(fixed, 0u);
  // The project version: major and minor in the high word, patch and 0 in the low word.
  const std::uint32_t high = MERIDOT_VERSION_MAJOR << 16 | MERIDOT_VERSION_MINOR, low = MERIDOT_VERSION_PATCH << 16;
  EXPECT_EQ(u32(v, fixed + 8), high) << "file version, major and minor";
  EXPECT_EQ(u32(v, fixed + 12), low) << "file version, patch";
  EXPECT_EQ(u32(v, fixed + 16), high) << "product version, major and minor";
  EXPECT_EQ(u32(v, fixed + 20), low) << "product version, patch";
  EXPECT_EQ(u32(v, fixed + 36), 0x00000001u) << "file type application";

  EXPECT_TRUE(contains_utf16(v, "000004b0")) << "one language-neutral Unicode string table";
  EXPECT_FALSE(contains_utf16(v, "040904b0"));
  struct {
    const char* key;
    const char* value;
  } strings[] = {{"CompanyName", "Rovalis"},
                 {"FileDescription", "Meridot"},
                 {"FileVersion", MERIDOT_VERSION},
                 {"ProductName", "Meridot"},
                 {"ProductVersion", MERIDOT_VERSION}};
  for (const auto& s : strings) EXPECT_EQ(version_string(v, s.key), s.value) << s.key;
}

TEST_F(WindowsResources, ManifestRequestsCommonControlsSix) {
  auto manifests = of_type(kRtManifest);
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0]->name, 1) << "the manifest of the process";
  std::string text(manifests[0]->data.begin(), manifests[0]->data.end());
  Bytes file = read_file(fs::path(MERIDOT_SOURCE_DIR) / "config" / "meridot.manifest");
  EXPECT_EQ(text, std::string(file.begin(), file.end()));
  EXPECT_NE(text.find(R"(name="Microsoft.Windows.Common-Controls")"), std::string::npos);
  EXPECT_NE(text.find(R"(version="6.0.0.0")"), std::string::npos);
  EXPECT_NE(text.find(R"(publicKeyToken="6595b64144ccf1df")"), std::string::npos);
}

}  // namespace
