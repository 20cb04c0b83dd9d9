// The one place threads get their names.
#include <shell/thread_name.hpp>

#include <pthread.h>

namespace shell {
namespace {
thread_local std::string full_name;
}

std::string kernel_thread_name(std::string_view name) {
  constexpr std::size_t kernel_max = 15;  // the kernel's 16 bytes hold the terminating NUL
  if (name.size() <= kernel_max) return std::string(name);
  std::size_t cut = kernel_max;
  // Do not split a UTF-8 sequence: back off over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_thread_name(std::string_view name) {
  full_name = std::string(name);
  auto cut = kernel_thread_name(name);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string full_thread_name() { return full_name; }

}  // namespace shell
