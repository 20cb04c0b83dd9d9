#pragma once
// One accepted connection of a redirect wait: it reads up to one request line, is judged, is answered, and
// drains what the browser still sends before it closes, so that the browser sees the page and not a reset.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "account/receiver.hpp"

namespace ulvo::account::detail {

class RedirectWait;

class RedirectConnection : public std::enable_shared_from_this<RedirectConnection> {
 public:
  RedirectConnection(RedirectWait& wait, asio::ip::tcp::socket socket);

  void start();
  // Closes the socket and cancels what is pending; the handlers still queued then do nothing. Idempotent.
  void close();
  bool unanswered() const { return state_ == State::Reading; }

 private:
  enum class State { Reading, Answering, Draining, Closed };

  void read_more();
  void on_read(std::error_code error, std::size_t count);
  void judge();
  void answer(std::string_view response);
  void on_answered();
  void drain_more();
  void finish();

  static constexpr std::size_t kRequestBytes = 8192;
  // Enough for the rest of a browser's headers; a peer that sends more is cut off rather than read forever.
  static constexpr std::size_t kDrainBytes = 64 * 1024;

  RedirectWait& wait_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;  // the read limit, then the drain limit
  State state_ = State::Reading;
  std::array<char, kRequestBytes> request_{};
  std::size_t filled_ = 0;
  bool read_limit_passed_ = false;
  std::array<char, 4096> discard_{};
  std::size_t drained_ = 0;
  std::optional<RedirectParams> won_;  // set only on the connection whose return is the result
};

}  // namespace ulvo::account::detail
