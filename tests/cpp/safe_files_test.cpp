// The safe replace on its own: where it refuses, what it keeps of the file it replaces, and what it
// writes in place.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "services/safe_files.hpp"
#include "service_harness.hpp"

using namespace meridot;
using namespace meridot::testing;
using files::ReplaceOptions;
using files::ReplaceStage;

// Each case builds something at the target that replace_file must refuse or handle. A refusal must
// carry the bare strerror text of the expected errno and report the Open stage. The stage starts
// at Write, so a refusal that never sets the stage fails the check.
TEST(SafeReplace, RefusesWhatItCannotReplaceAndTellsWhere) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    ReplaceOptions options;
    std::optional<int> error;  // none: the write succeeds
  };
  const Case cases[] = {
      {"a folder",
       [&] {
         // The nested entry makes the folder non-empty, and the later is_directory check shows
         // that a refused replace leaves what the folder holds untouched.
         fs::create_directories(tmp / "folder" / "inside");
         return tmp / "folder";
       },
       {}, EISDIR},
      {"a loop of links",
       [&] {
         // The two links name each other, so resolving either one never ends and the open fails
         // with ELOOP.
         fs::create_symlink("b", tmp / "a");
         fs::create_symlink("a", tmp / "b");
         return tmp / "a";
       },
       {}, ELOOP},
      {"a missing folder", [&] { return tmp / "none" / "f.json"; }, {}, ENOENT},
      {"a missing folder that may be made", [&] { return tmp / "made" / "deeper" / "f.json"; },
       {.create_folders = true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = c.make();
    ReplaceStage stage = ReplaceStage::Write;
    auto r = files::replace_file(target, "new", c.options, &stage);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::strerror(*c.error));
      EXPECT_EQ(stage, ReplaceStage::Open);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(read_file(target), "new");
    }
  }
  EXPECT_TRUE(fs::is_directory(tmp / "folder" / "inside"));
  // Both folders made for create_folders are expected to be owner-only: read, write and search for
  // the owner, and nothing for group or others.
  EXPECT_EQ(fs::status(tmp / "made").permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(tmp / "made" / "deeper").permissions() & fs::perms::mask, fs::perms::owner_all);
}

TEST(SafeReplace, KeepsTheModeAndOwnerOfTheFileItReplaces) {
  TempDir tmp;
  const fs::path file = tmp / "f.csv";
  write_file(file, "old");
  ::chmod(file.c_str(), 0640);
  // Only root may hand the file to another owner, so the owner and group checks run only then.
  // Otherwise only the mode is checked.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }

  ASSERT_TRUE(files::replace_file(file, "new", {}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  // private_mode overrides the mode kept from the old file: the 0640 file comes back as 0600.
  ASSERT_TRUE(files::replace_file(file, "private", {.private_mode = true}).ok());
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(file), "private");
}

TEST(SafeReplace, ADeviceIsWrittenInPlaceNotReplaced) {
  // A character device is written through rather than replaced by a new file. /dev/null must still
  // be a character device afterwards.
  ASSERT_TRUE(files::replace_file("/dev/null", "bytes", {}).ok());
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}
