/*
 * Gives a test its own folder under the system's temporary directory, where write can lay down
 * files at nested paths. The folder goes when the object does, so paths handed out are good only
 * while it lives.
 */
#pragma once
// A temporary folder of one test, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ulvo::upload::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X characters in place, so the pattern needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "ulvo-upload-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal instead of throwing from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& bytes) const {
    std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ulvo::upload::testing
