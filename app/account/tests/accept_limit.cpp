// Waits for a return with no descriptor left to accept a connection with, and prints how the wait ended.
// The receiver test starts it, waits for "ready", connects, and reads what it printed.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <variant>

#include "account/listener_impl.hpp"
#include "account/receiver.hpp"

int main(int argc, char** argv) {
  using namespace ulvo::account;
  if (argc != 2) {
    std::fputs("usage: accept_limit PORT\n", stderr);
    return 2;
  }
  const std::array<std::uint16_t, 1> ports{static_cast<std::uint16_t>(std::stoul(argv[1]))};
  auto listener = bind_loopback(ports);
  if (!listener) {
    std::printf("%s\n", listener.error().c_str());
    return 1;
  }

  // A first wait that ends at once runs the receiver's paths while descriptors are still free: the
  // sanitizers' type checks open a pipe the first time they meet a type, and later there is none to open.
  const auto warm_up = receive_redirect(*listener, sign_in_pages(), std::chrono::steady_clock::now());
  if (warm_up) return 1;
  (void)std::error_code(EMFILE, std::system_category()).message();

  std::puts("ready");
  std::fflush(stdout);
  // Linux takes the new descriptor before it looks for a connection, so an accept with none left fails at
  // once; the limit is lowered only once the test's connection is waiting, so that it is that one which fails.
  pollfd pending{listener->impl().acceptor.native_handle(), POLLIN, 0};
  if (::poll(&pending, 1, 30'000) != 1) return 1;

  // The lowest free descriptor becomes the limit, so the accept has nowhere to put its socket.
  rlimit original{};
  if (::getrlimit(RLIMIT_NOFILE, &original) != 0) return 1;
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowest_free < 0) return 1;
  ::close(lowest_free);
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 1;

  const auto waited =
      receive_redirect(*listener, sign_in_pages(), std::chrono::steady_clock::now() + std::chrono::seconds(30));
  // The old limit comes back first: what runs next, a sanitizer's report at exit included, may need a descriptor.
  ::setrlimit(RLIMIT_NOFILE, &original);

  if (waited) {
    std::puts("returned");
    return 3;
  }
  if (const auto* failed = std::get_if<ListenerFailed>(&waited.error())) {
    std::printf("%s\n", failed->text.c_str());
    std::fflush(stdout);
    return 0;
  }
  std::puts("deadline passed");
  return 4;
}
