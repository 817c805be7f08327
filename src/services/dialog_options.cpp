#include "services/dialog_options.hpp"

#include <algorithm>
#include <filesystem>

namespace meridot {
namespace {

Error wrong_type(const Invocation& inv, const std::string& field, const Json& value, const char* expected) {
  return inv.invalid_arg("options",
                         "`" + field + "`: invalid type: " + json_type_name(value) + ", expected " + expected);
}

Result<std::vector<std::string>> read_extensions(const Invocation& inv, const Json& list) {
  if (!list.is_array()) return wrong_type(inv, "extensions", list, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : list) {
    if (!e.is_string()) return wrong_type(inv, "extensions", e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<platform::FileFilter> read_filter(const Invocation& inv, const Json& f) {
  if (!f.is_object()) return wrong_type(inv, "filters", f, "a map");
  platform::FileFilter filter;
  auto name = f.find("name");
  if (name == f.end()) return inv.invalid_arg("options", "`filters`: missing field `name`");
  if (!name->is_string()) return wrong_type(inv, "name", *name, "a string");
  filter.name = name->get<std::string>();
  auto ext = f.find("extensions");
  if (ext == f.end()) return inv.invalid_arg("options", "`filters`: missing field `extensions`");
  auto extensions = read_extensions(inv, *ext);
  if (!extensions) return std::move(extensions).take_error();
  filter.extensions = std::move(*extensions);
  return filter;
}

// A field that may be absent or null.
const Json* field(const Json& options, const char* name) {
  auto it = options.find(name);
  return it == options.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

void apply_default_path(const std::string& default_path, platform::SaveDialogRequest& request) {
  if (default_path.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(default_path, ec)) {
    request.start_folder = default_path;
    return;
  }
  auto cut = default_path.find_last_of("\\/");
  if (cut == std::string::npos) {
    request.file_name = default_path;
    return;
  }
  std::string folder = default_path.substr(0, cut);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  request.start_folder = folder.empty() ? "/" : folder;
  if (cut + 1 < default_path.size()) request.file_name = default_path.substr(cut + 1);
}

Result<platform::SaveDialogRequest> save_dialog_request(const Invocation& inv) {
  auto options = inv.arg<Json>("options");
  if (!options) return std::move(options).take_error();
  if (!options->is_object())
    return inv.invalid_arg("options", "invalid type: " + json_type_name(*options) + ", expected a map");
  platform::SaveDialogRequest request;
  if (const Json* p = field(*options, "defaultPath")) {
    if (!p->is_string()) return wrong_type(inv, "defaultPath", *p, "a string");
    apply_default_path(p->get<std::string>(), request);
  }
  if (const Json* list = field(*options, "filters")) {
    if (!list->is_array()) return wrong_type(inv, "filters", *list, "a sequence");
    for (const auto& f : *list) {
      auto filter = read_filter(inv, f);
      if (!filter) return std::move(filter).take_error();
      request.filters.push_back(std::move(*filter));
    }
  }
  if (const Json* t = field(*options, "title")) {
    if (!t->is_string()) return wrong_type(inv, "title", *t, "a string");
    request.title = t->get<std::string>();
  }
  if (const Json* c = field(*options, "canCreateDirectories")) {
    if (!c->is_boolean()) return wrong_type(inv, "canCreateDirectories", *c, "a boolean");
    request.can_create_directories = c->get<bool>();
  }
  return request;
}

}  // namespace meridot
