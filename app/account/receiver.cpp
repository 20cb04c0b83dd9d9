#include "account/receiver.hpp"

#include <asio/post.hpp>

#include <utility>

#include "account/listener_impl.hpp"
#include "account/redirect_wait.hpp"

namespace ulvo::account {

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::uint16_t Listener::port() const { return impl_->port; }

std::string ports_busy_text(std::span<const std::uint16_t> ports) {
  std::string tried;
  for (const std::uint16_t port : ports) {
    if (!tried.empty()) tried += ", ";
    tried += std::to_string(port);
  }
  return "Ulvo could not open a port to finish (tried " + tried + "). Another copy of Ulvo may already be waiting.";
}

std::expected<Listener, std::string> bind_loopback(std::span<const std::uint16_t> ports) {
  using asio::ip::tcp;
  auto impl = std::make_unique<Listener::Impl>();
  for (const std::uint16_t port : ports) {
    std::error_code error;
    auto& acceptor = impl->acceptor;
    acceptor.open(tcp::v4(), error);
    if (!error) {
      keep_from_children(acceptor.native_handle());
      // Address reuse lets the next sign-in bind while the last one's connection lingers in TIME_WAIT.
      // Port sharing is never asked for: a second program on the same port could take the return.
      acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (!error) acceptor.listen(tcp::socket::max_listen_connections, error);
    if (!error) {
      const auto bound = acceptor.local_endpoint(error);
      impl->port = error ? port : bound.port();
      return Listener(std::move(impl));
    }
    // Whatever went wrong, the next port may still work; the caller only learns that none did.
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return std::unexpected(ports_busy_text(ports));
}

std::expected<RedirectParams, WaitEnd> receive_redirect(Listener& listener, const PageSet& pages,
                                                        std::chrono::steady_clock::time_point deadline,
                                                        const ReceiverLimits& limits, std::stop_token stop) {
  auto& impl = listener.impl();
  // The loop stopped on running out of work last time; it must be told it may run again.
  impl.io.restart();
  detail::RedirectWait wait(impl.acceptor, pages, deadline, limits);
  {
    // A stop may come from any thread; the wait itself is only ever touched on this one.
    std::stop_callback on_stop(stop, [&] {
      asio::post(impl.io, [&wait] { wait.end(std::unexpected(WaitEnd{DeadlinePassed{}})); });
    });
    wait.start();
    impl.io.run();
  }
  // A stop posted after the loop ran out of work, but before the callback was gone, is still queued; it is
  // run here (and finds the wait over) so that nothing of this call is left for the next one.
  impl.io.restart();
  impl.io.run();
  return wait.take_result();
}

}  // namespace ulvo::account
