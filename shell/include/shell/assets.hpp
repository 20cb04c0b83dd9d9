#pragma once
// Embedded pages: the table interface a generated asset library defines, and the lookup the backends serve.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <shell/json.hpp>

namespace shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/main-<tag>.js", ...
  std::string_view mime;
  std::span<const unsigned char> brotli;
};

// Sorted by path; defined by the linked asset library (the product's pages or the stand-in set).
std::span<const EmbeddedAsset> embedded_assets();

// Decoded output larger than this is refused.
inline constexpr std::size_t max_asset_bytes = 16u << 20;

struct AssetHit {
  const EmbeddedAsset* asset;  // the entry served
  std::string body;            // decompressed
};

// Finds the entry for a request path: the query and fragment are cut off, %XX is decoded, "" means
// "/index.html", a missing leading "/" is added; a path not in the table is tried with ".html" appended,
// then with "/index.html" appended, and when neither is there "/index.html" itself is served. Fails when
// the table has no "/index.html" to fall back on, or the path decodes badly, or the entry does not decode.
Result<AssetHit> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// Only the entry search, no decoding (nullptr when even the fallback is missing).
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// Streaming Brotli decode capped at max_asset_bytes.
Result<std::string> brotli_decode(std::span<const unsigned char> compressed, std::size_t cap = max_asset_bytes);

}  // namespace shell
