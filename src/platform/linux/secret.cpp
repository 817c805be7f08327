// Protected key storage over the Secret Service (libsecret): one item per entry name in the default
// collection. The secret itself is never logged or written anywhere but the Secret Service.

#include <libsecret/secret.h>

#include <algorithm>

#include "platform/platform.hpp"

namespace meridot::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "ru.rovalis.meridot";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

// The attribute table that names one entry; the strings must outlive the table's use.
GHashTable* attributes(const std::string& entry) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("entry"), const_cast<char*>(entry.c_str()));
  return t;
}

Error platform_failure(const char* what, GError* err) {
  std::string text = std::string(what) + ": " + (err && err->message ? err->message : "unknown error");
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (err) g_error_free(err);
  return fail(std::move(text));
}

}  // namespace

Result<std::optional<std::string>> secret_get(std::string_view entry) {
  std::string name(entry);
  GHashTable* attrs = attributes(name);
  GError* err = nullptr;
  gchar* secret = secret_password_lookupv_sync(schema(), attrs, nullptr, &err);
  g_hash_table_unref(attrs);
  if (err) return platform_failure("cannot read from the Secret Service", err);
  if (!secret) return std::optional<std::string>{};
  std::optional<std::string> out(secret);
  secret_password_free(secret);
  return out;
}

Result<void> secret_set(std::string_view entry, std::string_view secret) {
  std::string name(entry);
  GHashTable* attrs = attributes(name);
  GError* err = nullptr;
  if (secret.empty()) {
    // FALSE without an error means there was nothing to remove.
    secret_password_clearv_sync(schema(), attrs, nullptr, &err);
    g_hash_table_unref(attrs);
    if (err) return platform_failure("cannot remove from the Secret Service", err);
    return {};
  }
  std::string value(secret);
  gboolean stored = secret_password_storev_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, name.c_str(), value.c_str(),
                                                nullptr, &err);
  g_hash_table_unref(attrs);
  if (err || !stored) return platform_failure("cannot write to the Secret Service", err);
  return {};
}

}  // namespace meridot::platform
