#include "account/redirect_wait.hpp"

#include <algorithm>
#include <utility>

#include "account/listener_impl.hpp"
#include "account/redirect_connection.hpp"

namespace ulvo::account::detail {

RedirectWait::RedirectWait(asio::ip::tcp::acceptor& acceptor, const PageSet& pages,
                           std::chrono::steady_clock::time_point deadline, const ReceiverLimits& limits)
    : acceptor_(acceptor),
      pages_(pages),
      limits_(limits),
      deadline_(acceptor.get_executor()),
      deadline_at_(deadline) {
  // With no room at all not even the return could be read.
  limits_.max_open = std::max<std::size_t>(limits_.max_open, 1);
}

void RedirectWait::start() {
  deadline_.expires_at(deadline_at_);
  deadline_.async_wait([this](std::error_code error) {
    // A return already being answered wins: the browser was shown its page, and the drain is bounded.
    if (error || return_claimed_) return;
    end(std::unexpected(WaitEnd{DeadlinePassed{}}));
  });
  accept_next();
}

void RedirectWait::accept_next() {
  acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
    if (result_) return;  // the wait is over; the socket closes with its destructor
    // A peer that gave up before we took its connection is no fault of the listener.
    if (error == asio::error::connection_aborted) {
      accept_next();
      return;
    }
    if (error) {
      end(std::unexpected(WaitEnd{ListenerFailed{"loopback listener failed: " + error.message()}}));
      return;
    }
    take(std::move(socket));
    accept_next();
  });
}

void RedirectWait::take(asio::ip::tcp::socket socket) {
  keep_from_children(socket.native_handle());
  auto connection = std::make_shared<RedirectConnection>(*this, std::move(socket));
  open_.push_back(connection);
  // Idle connections (a browser's preconnects, or a local program that opens and never speaks) must not
  // crowd out the return: at the cap the oldest one still unanswered goes, which may be the newcomer itself
  // when every other connection is already being answered.
  if (open_.size() > limits_.max_open) {
    const auto oldest = std::ranges::find_if(open_, [](const auto& open) { return open->unanswered(); });
    if (oldest != open_.end()) {
      const auto closing = *oldest;
      closing->close();
    }
  }
  if (connection->unanswered()) connection->start();
}

void RedirectWait::end(Result result) {
  if (result_) return;
  result_ = std::move(result);
  std::error_code ignored;
  acceptor_.cancel(ignored);
  deadline_.cancel();
  // Taken out first: each close comes back through forget().
  auto closing = std::exchange(open_, {});
  for (const auto& connection : closing) connection->close();
}

RedirectWait::Result RedirectWait::take_result() {
  if (!result_) {
    // The loop only runs out of work once the wait has ended; this is a guard, not a path.
    return std::unexpected(WaitEnd{ListenerFailed{"loopback listener failed: " +
                                                  std::make_error_code(std::errc::operation_canceled).message()}});
  }
  return std::move(*result_);
}

bool RedirectWait::claim_return() { return !std::exchange(return_claimed_, true); }

void RedirectWait::forget(const RedirectConnection& connection) {
  std::erase_if(open_, [&](const auto& open) { return open.get() == &connection; });
}

}  // namespace ulvo::account::detail
