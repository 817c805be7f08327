#pragma once
// Files the host writes on the user's behalf: replaced whole through a temporary file beside the
// target, so a failed or killed write leaves the earlier file as it was; private folders and files
// for the application's own data.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace meridot::files {

// Where a replace failed: before anything was written (the target or its temporary file could not be
// opened), or while the new content was written and put in place.
enum class ReplaceStage { Open, Write };

struct ReplaceOptions {
  mode_t new_mode = 0666;       // mode of a file that does not exist yet, before the umask
  bool private_mode = false;    // an existing file keeps its mode without the group and other bits
  bool create_folders = false;  // missing folders are created, private (0700)
};

// Replaces the file at target with bytes. A link is followed and the file it points to is replaced,
// so the link stays a link. An existing file keeps its mode (and, where allowed, its owner); a file
// the caller may not write fails as a write in place would. A file that is not a regular file (a
// device or a pipe) is written in place, as is a file whose folder takes no new files. Fails with the
// system's description of the error; `stage` tells where.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options,
                          ReplaceStage* stage = nullptr);

// The file that path names once its links are followed (path itself when it is not a link); the
// last link of a dangling chain gives the missing file it points to. Fails on a loop of links.
Result<std::filesystem::path> follow_links(const std::filesystem::path& path);

// Removes the temporary files that replace_file left beside target when it was stopped half-way (a
// killed process). A temporary file that a write of this process or another is still making is left
// alone. Gives the count.
int remove_leftover_temporaries(const std::filesystem::path& target);

// Creates folder and its missing parents with mode 0700; existing folders are left as they are.
Result<void> create_private_folders(const std::filesystem::path& folder);

// Takes the group and other bits off an existing file or folder; quiet when it cannot.
void make_private(const std::filesystem::path& path);

// Keeps the file at path under a second name beside it (a hard link, else a copy), so that replacing
// path leaves the old content in place under that name. Gives the name used; an existing name gets a
// number added.
Result<std::filesystem::path> keep_beside(const std::filesystem::path& path, const std::string& suffix);

}  // namespace meridot::files
