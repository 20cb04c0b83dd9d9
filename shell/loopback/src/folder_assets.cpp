#include "folder_assets.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <brotli/encode.h>

#include <shell/asset_mime.hpp>

namespace shell::loopback {
namespace {

namespace fs = std::filesystem;

// A quick quality: the table is built at every start, and only the decoding has to match the embedded one.
constexpr int brotli_quality = 4;

Result<std::vector<unsigned char>> compress(const std::string& data) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  size_t size = out.size();
  if (!BrotliEncoderCompress(brotli_quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()))
    return fail("Brotli could not compress it");
  out.resize(size);
  return out;
}

}  // namespace

Result<FolderAssets> FolderAssets::load(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(dir.string() + " is not a folder that can be read");
  FolderAssets out;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    fs::path rel = fs::relative(it->path(), dir, ec);
    if (ec) break;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return fail("cannot read " + it->path().string());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + it->path().string());
    if (data.size() > max_asset_bytes)
      return fail(it->path().string() + " is larger than " + std::to_string(max_asset_bytes) + " bytes");
    auto packed = compress(data);
    if (!packed) return fail(it->path().string() + ": " + packed.error().text);
    std::string path = "/" + rel.generic_string();
    std::string mime(asset_mime(path));
    out.files_.push_back(File{std::move(path), std::move(mime), std::move(*packed)});
  }
  if (ec) return fail(dir.string() + ": " + ec.message());
  std::sort(out.files_.begin(), out.files_.end(), [](const File& a, const File& b) { return a.path < b.path; });
  // The lookup falls back on /index.html, as it does in the embedded table.
  if (!std::any_of(out.files_.begin(), out.files_.end(), [](const File& f) { return f.path == "/index.html"; }))
    return fail(dir.string() + " holds no index.html");
  // The entries point into files_, whose elements stay where they are when the object moves.
  for (const auto& f : out.files_) out.table_.push_back(EmbeddedAsset{f.path, f.mime, f.brotli});
  return out;
}

}  // namespace shell::loopback
