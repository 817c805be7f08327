#pragma once
// The embedded web bundle: a constant table of Brotli streams keyed by request path, and the lookup
// that answers the web view's requests for the bundle's origin.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace meridot {

struct BundleEntry {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  const std::uint8_t* stream;
  std::size_t stream_size;
};

// What start-up builds around the table and hands to the context by value.
struct BundleRecord {
  std::span<const BundleEntry> table;       // sorted by path
  std::vector<std::string> script_digests;  // this build carries it and does not read it (no content policy)
};

// The compiled-in record (generated at build time).
BundleRecord embedded_bundle();

class AssetProvider {
 public:
  explicit AssetProvider(BundleRecord record) : record_(std::move(record)) {}

  // The file's bytes, decompressed anew on every call; nullopt when the key is absent.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const BundleEntry> iterate() const { return record_.table; }
  // The script digests for a document; nothing in this build asks for them.
  std::vector<std::string> digests(std::string_view /*document*/) const { return record_.script_digests; }

 private:
  const BundleEntry* find(std::string_view key) const;
  BundleRecord record_;
};

struct Asset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

// Answers one request path: trailing "/", percent-decoding, the fallbacks, decompression, type.
Result<Asset> resolve_asset(const AssetProvider& provider, std::string_view request_path);

// Content type from the bytes' signature, then from the path's extension.
std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes);

// Decodes a whole Brotli stream.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace meridot
