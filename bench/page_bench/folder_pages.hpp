#pragma once
// A folder of packed pages as a page table of the embedded table's shape: each file holds one page's Brotli
// body and is named as the page with ".br" added. The bench's pages carry the address of a fake service
// that is known only when the bench runs, and they are packed before the program starts, so that a start
// decodes what the product decodes and packs nothing.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <shell/assets.hpp>

namespace page_bench {

class FolderPages {
 public:
  // Reads every file under dir once; fails with one line of text (a file without .br, no index.html).
  static shell::Result<FolderPages> load(const std::filesystem::path& dir);

  // Valid while this object lives; moving it keeps the entries where they are.
  std::span<const shell::EmbeddedAsset> table() const { return table_; }

 private:
  struct File {
    std::string path, mime;
    std::vector<unsigned char> brotli;
  };
  std::vector<File> files_;
  std::vector<shell::EmbeddedAsset> table_;
};

}  // namespace page_bench
