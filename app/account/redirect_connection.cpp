#include "account/redirect_connection.hpp"

#include <asio/write.hpp>

#include <utility>
#include <variant>

#include "account/redirect_wait.hpp"

namespace ulvo::account::detail {

RedirectConnection::RedirectConnection(RedirectWait& wait, asio::ip::tcp::socket socket)
    : wait_(wait), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

void RedirectConnection::start() {
  timer_.expires_after(wait_.limits().read_limit);
  timer_.async_wait([self = shared_from_this()](std::error_code error) {
    if (error || self->state_ != State::Reading) return;
    // The read is cancelled and its handler judges what came so far: a request line without its end of
    // line still counts.
    self->read_limit_passed_ = true;
    std::error_code ignored;
    self->socket_.cancel(ignored);
  });
  read_more();
}

void RedirectConnection::read_more() {
  socket_.async_read_some(asio::buffer(request_.data() + filled_, request_.size() - filled_),
                          [self = shared_from_this()](std::error_code error, std::size_t count) {
                            self->on_read(error, count);
                          });
}

void RedirectConnection::on_read(std::error_code error, std::size_t count) {
  if (state_ != State::Reading) return;
  const std::string_view fresh(request_.data() + filled_, count);
  filled_ += count;
  // Only the request line is needed; waiting for the whole header would let a slow browser hold us up.
  if (error || read_limit_passed_ || filled_ == request_.size() || fresh.find('\n') != std::string_view::npos) {
    judge();
    return;
  }
  read_more();
}

void RedirectConnection::judge() {
  timer_.cancel();
  auto judged = judge_request(std::string_view(request_.data(), filled_), wait_.pages().path);
  if (std::holds_alternative<NoRequest>(judged)) {
    close();
    return;
  }
  if (std::holds_alternative<OtherPath>(judged)) {
    answer(NOT_FOUND);
    return;
  }
  auto& params = std::get<RedirectParams>(judged);
  const bool failed = params.error.has_value();
  if (wait_.claim_return()) won_ = std::move(params);
  answer(failed ? wait_.pages().failure : wait_.pages().success);
}

void RedirectConnection::answer(std::string_view response) {
  state_ = State::Answering;
  asio::async_write(socket_, asio::buffer(response.data(), response.size()),
                    [self = shared_from_this()](std::error_code, std::size_t) { self->on_answered(); });
}

void RedirectConnection::on_answered() {
  if (state_ != State::Answering) return;
  // A failed write changes nothing: the browser's tab is not ours to fix, and a return is still a return.
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  state_ = State::Draining;
  // Closing with unread input would make the kernel send a reset, and the browser might then show an error
  // in place of the page; so what follows the request line is read and dropped first, for a bounded time.
  timer_.expires_after(wait_.limits().drain);
  timer_.async_wait([self = shared_from_this()](std::error_code error) {
    if (error || self->state_ != State::Draining) return;
    self->finish();
  });
  drain_more();
}

void RedirectConnection::drain_more() {
  socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](std::error_code error,
                                                                             std::size_t count) {
    if (self->state_ != State::Draining) return;
    self->drained_ += count;
    if (error || self->drained_ >= kDrainBytes) {
      self->finish();
      return;
    }
    self->drain_more();
  });
}

void RedirectConnection::finish() {
  auto won = std::move(won_);
  close();
  if (won) wait_.end(std::move(*won));
}

void RedirectConnection::close() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  std::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  wait_.forget(*this);
}

}  // namespace ulvo::account::detail
