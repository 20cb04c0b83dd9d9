#pragma once
// The files of a folder as a page table of the embedded table's shape: sorted paths, MIME types by the same
// rule, Brotli bodies. The test host serves built pages through it whose service address is known only when
// a test runs, so they cannot be compiled in.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <shell/assets.hpp>

namespace shell::loopback {

class FolderAssets {
 public:
  // Reads every regular file under dir (recursively) once. Fails with one line of text when dir cannot be
  // read, holds no index.html, or a file cannot be read or is larger than max_asset_bytes.
  static Result<FolderAssets> load(const std::filesystem::path& dir);

  // Valid while this object lives (moving it keeps the table valid).
  std::span<const EmbeddedAsset> table() const { return table_; }

 private:
  struct File {
    std::string path, mime;
    std::vector<unsigned char> brotli;
  };
  std::vector<File> files_;
  std::vector<EmbeddedAsset> table_;
};

}  // namespace shell::loopback
