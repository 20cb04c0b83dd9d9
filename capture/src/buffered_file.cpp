/*
 * Collects small writes in memory and passes them to a file descriptor in call order, on flush or
 * when the next span no longer fits. A move leaves the source's descriptor at -1, so just one
 * object closes it. Errors return as strerror text, but destruction and move assignment drop a
 * failed last flush, so a caller who needs that result calls flush first.
 */
#include "capture/buffered_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace capture {

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), used_(std::exchange(other.used_, 0)), buffer_(other.buffer_) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    close_quietly();
    fd_ = std::exchange(other.fd_, -1);
    used_ = std::exchange(other.used_, 0);
    buffer_ = other.buffer_;
  }
  return *this;
}

BufferedFile::~BufferedFile() { close_quietly(); }

void BufferedFile::close_quietly() noexcept {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
  fd_ = -1;
  used_ = 0;
}

std::expected<BufferedFile, std::string> BufferedFile::create(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  BufferedFile file;
  file.fd_ = fd;
  return file;
}

std::expected<void, std::string> BufferedFile::write_all(const unsigned char* data, std::size_t size) {
  if (fd_ < 0) return std::unexpected(std::string(std::strerror(EBADF)));
  while (size > 0) {
    // The kernel may take part of the data: if it accepts 4 of 10 bytes, the loop goes on with the
    // other 6.
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) return std::unexpected(std::string(std::strerror(EIO)));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> BufferedFile::flush() {
  if (used_ == 0) return {};
  const std::size_t n = std::exchange(used_, 0);  // written or dropped, the buffer is free again
  return write_all(buffer_.data(), n);
}

std::expected<void, std::string> BufferedFile::write(std::span<const unsigned char> bytes) {
  if (bytes.size() > buffer_.size() - used_) {
    if (auto r = flush(); !r) return r;
  }
  // A span this large finds nothing buffered: any pending bytes made it exceed the free space
  // above and were flushed, so writing directly keeps the order.
  if (bytes.size() >= buffer_.size()) return write_all(bytes.data(), bytes.size());
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

}  // namespace capture
