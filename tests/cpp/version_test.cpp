// The version is written once, in the CMake project; the UI's package files must carry the same.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"

namespace {

// With exceptions off, parsing a missing or malformed file yields a discarded value instead of
// throwing; the is_object checks below catch it.
nlohmann::json read_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  return nlohmann::json::parse(in, nullptr, false);
}

TEST(Version, PackageFilesCarryTheProjectVersion) {
  const std::filesystem::path root = MERIDOT_SOURCE_DIR;
  // MERIDOT_SOURCE_DIR and MERIDOT_VERSION come from the build, and kVersion must equal the
  // latter.
  const std::string version(meridot::kVersion);
  EXPECT_EQ(version, MERIDOT_VERSION);

  auto package = read_json(root / "package.json");
  ASSERT_TRUE(package.is_object()) << "package.json";
  EXPECT_EQ(package.value("version", ""), version) << "package.json";

  auto lock = read_json(root / "package-lock.json");
  ASSERT_TRUE(lock.is_object()) << "package-lock.json";
  EXPECT_EQ(lock.value("version", ""), version) << "package-lock.json";
  // The pointer's empty segment reaches packages[""], the lock file's entry for the root package.
  EXPECT_EQ(lock.value(nlohmann::json::json_pointer("/packages//version"), ""), version)
      << "package-lock.json, the root package";
}

}  // namespace
