// Protected key storage over the Secret Service (libsecret): one item per entry name in the default
// collection. The secret itself is never logged or written anywhere but the Secret Service.

#include <libsecret/secret.h>

#include <memory>

#include "platform/linux/glib_util.hpp"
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

// A secret as libsecret hands it out; its memory is cleared when it is freed.
using SecretText = std::unique_ptr<gchar, decltype(&secret_password_free)>;

Error platform_failure(const char* what, const GError* err) { return fail(std::string(what) + ": " + error_text(err)); }

}  // namespace

Result<std::optional<std::string>> secret_get(std::string_view entry) {
  std::string name(entry);
  g_autoptr(GHashTable) attrs = attributes(name);
  g_autoptr(GError) err = nullptr;
  SecretText secret(secret_password_lookupv_sync(schema(), attrs, nullptr, &err), secret_password_free);
  if (err) return platform_failure("cannot read from the Secret Service", err);
  if (!secret) return std::optional<std::string>{};
  return std::optional<std::string>(secret.get());
}

Result<void> secret_set(std::string_view entry, std::string_view secret) {
  std::string name(entry);
  g_autoptr(GHashTable) attrs = attributes(name);
  g_autoptr(GError) err = nullptr;
  if (secret.empty()) {
    // FALSE without an error means there was nothing to remove.
    secret_password_clearv_sync(schema(), attrs, nullptr, &err);
    if (err) return platform_failure("cannot remove from the Secret Service", err);
    return {};
  }
  std::string value(secret);
  gboolean stored = secret_password_storev_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, name.c_str(), value.c_str(),
                                                nullptr, &err);
  if (err || !stored) return platform_failure("cannot write to the Secret Service", err);
  return {};
}

}  // namespace meridot::platform
