#pragma once
// The file service: writes a file from the call's bytes, within the path scopes and the paths the
// user picked in a dialog.

#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/folders.hpp"
#include "core/picked_paths.hpp"

namespace meridot::files {

// The local path of a `path` header: percent-decoded, UTF-8, and a "file:" URL taken for the path it
// names. Fails with "path is not a valid UTF-8".
Result<std::string> header_path(std::string_view header);

// The bytes to write: the raw payload, or JSON arguments that are a list of numbers, one byte each.
// Anything else fails with "unexpected invoke body".
Result<Bytes> payload_bytes(const Invocation& inv);

class FileCommands {
 public:
  FileCommands(Folders folders, const PickedPaths& picked) : folders_(std::move(folders)), picked_(picked) {}

  // fs.write_file and fs.write_text_file: create or replace the file at the `path` header.
  Reply write_file(const Invocation& inv) const;
  void register_on(Dispatcher& d) const;

 private:
  const Folders folders_;
  const PickedPaths& picked_;
};

}  // namespace meridot::files
