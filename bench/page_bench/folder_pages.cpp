/*
 * Reads a folder tree of brotli-packed pages into memory and lists them as shell assets. Each
 * file's path below the folder, without its suffix, becomes the asset's path and decides its MIME
 * type; the bytes stay packed. One unpacked file, or no index.html at the top, fails the whole
 * load.
 */
#include "folder_pages.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace page_bench {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view packed_suffix = ".br";

// The built pages hold only these kinds of file.
std::string mime_of(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

shell::Result<FolderPages> FolderPages::load(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return shell::fail(dir.string() + " is not a folder that can be read");
  FolderPages out;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has failed without reaching its end, so it is refused here
    // instead of being kept as empty.
    if (!in && !in.eof()) return shell::fail("cannot read " + it->path().string());
    std::string path(1, '/');
    path += fs::relative(it->path(), dir).generic_string();
    if (!path.ends_with(packed_suffix)) return shell::fail(it->path().string() + " is not a packed file (.br)");
    // "/index.html.br" becomes "/index.html", so mime_of sees ".html" and not the packing suffix.
    path.resize(path.size() - packed_suffix.size());
    out.files_.push_back(File{path, mime_of(path), std::vector<unsigned char>(data.begin(), data.end())});
  }
  if (ec) return shell::fail(dir.string() + ": " + ec.message());
  std::sort(out.files_.begin(), out.files_.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (std::none_of(out.files_.begin(), out.files_.end(), [](const File& f) { return f.path == "/index.html"; }))
    return shell::fail(dir.string() + " holds no index.html");
  // Built after the sort, so the table follows the path order of files_.
  for (const auto& f : out.files_) out.table_.push_back(shell::EmbeddedAsset{f.path, f.mime, f.brotli});
  return out;
}

}  // namespace page_bench
