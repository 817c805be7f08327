/*
 * Reads the save dialog's `options` argument into a platform request, checking each field's kind
 * and returning the first error met. Fields are read in the order defaultPath, filters, title,
 * canCreateDirectories. Each filter must be a map with a text name and a list of text extensions.
 * Any field left out keeps the request's default.
 */
#include "services/dialog_options.hpp"

#include <algorithm>
#include <filesystem>

#include "core/json_fields.hpp"

namespace meridot {
namespace {

Result<std::vector<std::string>> read_extensions(const JsonFields& filter) {
  auto list = filter.required("extensions", JsonKind::List);
  if (!list) return std::move(list).take_error();
  std::vector<std::string> out;
  for (const auto& e : **list) {
    // The first non-text entry fails the whole filter; an empty list gives a filter with no
    // extensions.
    if (auto text = filter.of_kind(e, JsonKind::Text, "extensions"); !text) return std::move(text).take_error();
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<platform::FileFilter> read_filter(const JsonFields& options, const Json& f) {
  // The kind is checked before inner reads the element, and errors name the "filters" field.
  if (auto map = options.of_kind(f, JsonKind::Map, "filters"); !map) return std::move(map).take_error();
  const JsonFields filter = options.inner(f, "filters");
  platform::FileFilter out;
  auto name = filter.required_text("name");
  if (!name) return std::move(name).take_error();
  out.name = std::move(*name);
  auto extensions = read_extensions(filter);
  if (!extensions) return std::move(extensions).take_error();
  out.extensions = std::move(*extensions);
  return out;
}

}  // namespace

void apply_default_path(const std::string& default_path, platform::SaveDialogRequest& request) {
  if (default_path.empty()) return;
  std::error_code ec;
  // A failed check fills ec instead of throwing and counts as not a folder.
  if (std::filesystem::is_directory(default_path, ec)) {
    request.start_folder = default_path;
    return;
  }
  // For "/home/u/out.txt", cut is 7, so start_folder is "/home/u" and file_name is "out.txt". For
  // "/x.txt" the folder part is empty and becomes "/". A trailing separator leaves no proposed
  // name.
  auto cut = default_path.find_last_of("\\/");
  if (cut == std::string::npos) {
    request.file_name = default_path;
    return;
  }
  std::string folder = default_path.substr(0, cut);
  // Only the folder part is rewritten; the name is taken after the last separator of either kind.
  std::replace(folder.begin(), folder.end(), '\\', '/');
  request.start_folder = folder.empty() ? "/" : folder;
  if (cut + 1 < default_path.size()) request.file_name = default_path.substr(cut + 1);
}

Result<platform::SaveDialogRequest> save_dialog_request(const Invocation& inv) {
  auto options = JsonFields::argument(inv, "options", FieldWording::NamedBefore);
  if (!options) return std::move(options).take_error();
  platform::SaveDialogRequest request;
  auto path = options->given_text("defaultPath");
  if (!path) return std::move(path).take_error();
  if (*path) apply_default_path(**path, request);
  auto filters = options->given("filters", JsonKind::List);
  if (!filters) return std::move(filters).take_error();
  if (*filters) {
    for (const auto& f : **filters) {
      auto filter = read_filter(*options, f);
      if (!filter) return std::move(filter).take_error();
      request.filters.push_back(std::move(*filter));
    }
  }
  auto title = options->given_text("title");
  if (!title) return std::move(title).take_error();
  // Assigned even when absent, which leaves the title unset.
  request.title = std::move(*title);
  auto can_create = options->given_flag("canCreateDirectories");
  if (!can_create) return std::move(can_create).take_error();
  // The default of true is replaced only when the flag is given.
  if (*can_create) request.can_create_directories = **can_create;
  return request;
}

}  // namespace meridot
