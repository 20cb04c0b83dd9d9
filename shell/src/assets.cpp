// Looking up and decoding the embedded pages.
#include <shell/assets.hpp>

#include <algorithm>

#include <brotli/decode.h>

namespace shell {
namespace {

// Returns -1 for a character that is not a hex digit, which callers must test before using the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path part of a request target, percent-decoded, with a leading "/". A "%" not followed by two hex
// digits is kept as it is; a decoded NUL is refused.
Result<std::string> normalise(std::string_view target) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays in the path as a
  // question mark.
  auto cut = target.find_first_of("?#");
  if (cut != std::string_view::npos) target = target.substr(0, cut);
  std::string out;
  out.reserve(target.size() + 1);
  for (std::size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    // For "%20" the digits give 2 * 16 + 0 = 32, a space, and i skips both digits. The bound keeps
    // a trailing "%4" literal. Decoded text is not scanned again, so "%2541" becomes "%41" and
    // stays so.
    if (c == '%' && i + 2 < target.size() && hex_value(target[i + 1]) >= 0 && hex_value(target[i + 2]) >= 0) {
      char d = static_cast<char>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2]));
      if (d == '\0') return fail("the request path holds a NUL byte");
      out += d;
      i += 2;
    } else {
      out += c;
    }
  }
  // An empty target becomes "/", so find_normalised can rely on a non-empty path.
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

// Binary search: the table must be sorted by path in byte order, or existing entries may be
// missed.
const EmbeddedAsset* exact(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it != table.end() && it->path == path) return &*it;
  return nullptr;
}

// The first hit wins: "/docs" tries "/docs", "/docs.html", "/docs/index.html" and at last
// "/index.html", so an unknown path gets the root page.
const EmbeddedAsset* find_normalised(std::span<const EmbeddedAsset> table, const std::string& path) {
  if (path == "/") return exact(table, "/index.html");
  if (auto* a = exact(table, path)) return a;
  if (auto* a = exact(table, path + ".html")) return a;
  std::string dir = path.back() == '/' ? path + "index.html" : path + "/index.html";
  if (auto* a = exact(table, dir)) return a;
  return exact(table, "/index.html");
}

}  // namespace

// Null covers both a refused path and a missing asset; lookup_asset tells them apart and also
// decodes the body.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  auto path = normalise(request_path);
  if (!path) return nullptr;
  return find_normalised(table, *path);
}

Result<AssetHit> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  auto path = normalise(request_path);
  if (!path) return std::unexpected(path.error());
  const EmbeddedAsset* asset = find_normalised(table, *path);
  // Because of the fallback to the root page, this is reached only when the table has no
  // "/index.html".
  if (!asset) return fail("asset not found: " + *path);
  auto body = brotli_decode(asset->brotli);
  if (!body) return fail(std::string(asset->path) + ": " + body.error().text);
  return AssetHit{asset, std::move(*body)};
}

// Decodes through a fixed 16 KiB buffer and limits the total output to cap bytes, so a small input
// cannot grow without bound.
Result<std::string> brotli_decode(std::span<const unsigned char> compressed, std::size_t cap) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("the Brotli decoder could not be created");
  std::string out;
  const uint8_t* next_in = compressed.data();
  size_t avail_in = compressed.size();
  uint8_t chunk[16384];
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = chunk;
    size_t avail_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    size_t produced = sizeof chunk - avail_out;
    // Tested before appending, so out never exceeds the cap; a result of exactly cap bytes is
    // accepted.
    if (out.size() + produced > cap) {
      BrotliDecoderDestroyInstance(state);
      return fail("the decoded asset is larger than " + std::to_string(cap) + " bytes");
    }
    // The whole input is given at once, so only pending output is a reason to go round again; a
    // request for more input means truncated data.
    out.append(reinterpret_cast<const char*>(chunk), produced);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    // The error text is taken while the state still exists, since the error code is read from it.
    error = std::string("invalid Brotli data: ") +
            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    error = "the Brotli data is cut short";
  } else if (avail_in != 0) {
    error = "the Brotli data has bytes after its end";
  }
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return fail(error);
  return out;
}

}  // namespace shell
