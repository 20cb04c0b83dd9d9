#pragma once
// An 8192-byte write buffer over a POSIX file descriptor. The file is created private (mode 0600) and is
// not inherited by child processes. Failures answer the system's text (strerror).
#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace capture {

inline constexpr std::size_t file_buffer_bytes = 8192;

class BufferedFile {
 public:
  BufferedFile() = default;  // holds no file
  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();  // flushes and closes, ignoring errors

  // Creates or truncates the file.
  static std::expected<BufferedFile, std::string> create(const std::filesystem::path& path);

  // Buffers the bytes; a write that does not fit first passes the buffer to the file, and one at least as
  // large as the buffer goes straight to the file. On an error the bytes that could not be written are
  // dropped, so the buffer stays bounded.
  std::expected<void, std::string> write(std::span<const unsigned char> bytes);

  // Passes the buffer to the file (no fsync).
  std::expected<void, std::string> flush();

  std::size_t buffered() const noexcept { return used_; }
  bool is_open() const noexcept { return fd_ >= 0; }

 private:
  std::expected<void, std::string> write_all(const unsigned char* data, std::size_t size);
  void close_quietly() noexcept;

  int fd_ = -1;
  std::size_t used_ = 0;
  std::array<unsigned char, file_buffer_bytes> buffer_{};
};

}  // namespace capture
