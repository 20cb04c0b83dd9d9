#pragma once
// The loopback redirect receiver: a listener on 127.0.0.1 at the first free port of five, and a small
// HTTP/1.1 responder that waits for the browser's return to a path and answers it with a fixed page.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace ulvo::account {

inline constexpr std::array<std::uint16_t, 5> LOOPBACK_PORTS{53170, 53171, 53172, 53173, 53174};

struct RedirectParams {
  std::string query;  // after the target's first "?", raw; empty without one
  std::optional<std::string> code, state, error;
};

// The expected path and two complete responses, written byte for byte.
struct PageSet {
  std::string_view path;
  std::string success, failure;
};
// The 200 response around one sentence.
std::string page_response(std::string_view sentence);
const PageSet& sign_in_pages();
const PageSet& calendar_pages();
inline constexpr std::string_view NOT_FOUND = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";

struct ReceiverLimits {
  std::chrono::milliseconds read_limit{10'000};  // per connection, to read its request line
  std::chrono::milliseconds drain{1'000};        // reading what follows an answer, before the close
  std::size_t max_open = 32;                     // at the cap a new connection closes the oldest unanswered
};

// What one connection's bytes ask: nothing (fewer than two words), another path, or a return.
struct NoRequest {};
struct OtherPath {};
using Judged = std::variant<NoRequest, OtherPath, RedirectParams>;
Judged judge_request(std::string_view bytes, std::string_view path);

// A listening socket bound to 127.0.0.1; destroying it closes it and every connection it took.
class Listener {
 public:
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();
  std::uint16_t port() const;

  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// "Ulvo could not open a port to finish (tried {ports}). Another copy of Ulvo may already be waiting."
std::string ports_busy_text(std::span<const std::uint16_t> ports);
// The first port that binds, with address reuse (never port sharing); the others are passed over silently.
std::expected<Listener, std::string> bind_loopback(std::span<const std::uint16_t> ports = LOOPBACK_PORTS);

struct ListenerFailed {
  std::string text;  // "loopback listener failed: {error}"
};
struct DeadlinePassed {};  // also when `stop` ended the wait
using WaitEnd = std::variant<ListenerFailed, DeadlinePassed>;

// Serves connections side by side until one asks for pages.path and has been answered; then answers its
// parameters. Other paths get NOT_FOUND, fewer than two words nothing, and the wait goes on.
std::expected<RedirectParams, WaitEnd> receive_redirect(Listener& listener, const PageSet& pages,
                                                        std::chrono::steady_clock::time_point deadline,
                                                        const ReceiverLimits& limits = {},
                                                        std::stop_token stop = {});

}  // namespace ulvo::account
