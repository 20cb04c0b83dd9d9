#pragma once
// One receive_redirect call: the accept loop, the connections it took, the deadline, and how the call ends.
// Everything here runs on the thread that runs the listener's event loop; nothing is locked.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "account/receiver.hpp"

namespace ulvo::account::detail {

class RedirectConnection;

class RedirectWait {
 public:
  using Result = std::expected<RedirectParams, WaitEnd>;

  RedirectWait(asio::ip::tcp::acceptor& acceptor, const PageSet& pages,
               std::chrono::steady_clock::time_point deadline, const ReceiverLimits& limits);

  void start();
  // The first end decides the result; it cancels the accept and the deadline and closes every connection,
  // so that the event loop runs out of work.
  void end(Result result);
  Result take_result();

  const PageSet& pages() const { return pages_; }
  const ReceiverLimits& limits() const { return limits_; }
  // True for the first connection judged to be the return: its parameters become the result once answered.
  bool claim_return();
  // A connection closed itself; it no longer counts against the cap.
  void forget(const RedirectConnection& connection);

 private:
  void accept_next();
  void take(asio::ip::tcp::socket socket);

  asio::ip::tcp::acceptor& acceptor_;
  const PageSet& pages_;
  ReceiverLimits limits_;
  asio::steady_timer deadline_;
  std::chrono::steady_clock::time_point deadline_at_;
  std::vector<std::shared_ptr<RedirectConnection>> open_;  // oldest first
  bool return_claimed_ = false;
  std::optional<Result> result_;
};

}  // namespace ulvo::account::detail
