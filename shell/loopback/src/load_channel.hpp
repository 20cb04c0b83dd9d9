#pragma once
// One page load's message queue. The core delivers answers and events on the main thread; the load's
// EventSource stream takes them on a server thread. Messages get ascending SSE ids and stay queued (up to
// cap) so that a stream that connects late, or reconnects with Last-Event-ID, receives what it missed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <shell/backend.hpp>

namespace shell::loopback {

class LoadChannel final : public PageChannel {
 public:
  static constexpr std::size_t default_cap = 1024;

  LoadChannel(std::string id, std::string label, std::size_t cap = default_cap);

  void deliver(std::string message) override;

  struct Batch {
    std::vector<std::pair<std::uint64_t, std::string>> messages;  // (SSE id, JSON text), ascending
    bool closed = false;
  };
  // The queued messages with an id above after_id; waits up to max_wait for one to arrive. `closed` is set
  // once the channel is closed and nothing above after_id is left.
  Batch wait_after(std::uint64_t after_id, std::chrono::milliseconds max_wait);
  // A stream wrote everything up to id to its connection.
  void note_sent(std::uint64_t id);
  // Streams connected now (the event stream handler counts itself in and out).
  void stream_opened();
  void stream_closed();
  // Nothing more is queued; streams still get what was queued before, then end.
  void close();
  bool closed() const;
  // True when no stream is connected and nothing waits, or a stream has sent everything queued.
  bool drained() const;

  const std::string& id() const { return id_; }
  const std::string& label() const { return label_; }
  // Messages dropped because the queue was full before a stream took them.
  std::uint64_t lost() const;

 private:
  const std::string id_, label_;
  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint64_t, std::string>> queue_;
  std::uint64_t next_id_ = 1;
  std::uint64_t taken_upto_ = 0;  // the highest id a stream has taken
  std::uint64_t sent_upto_ = 0;   // the highest id a stream has written
  int streams_ = 0;
  std::uint64_t lost_ = 0;
  bool closed_ = false;
};

}  // namespace shell::loopback
