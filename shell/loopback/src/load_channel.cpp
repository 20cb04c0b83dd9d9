/*
 * Queues one load's messages under a mutex and hands them to waiting stream threads. Reading
 * copies messages and leaves them queued, so they go only when the queue overflows or the channel
 * is destroyed. Two rising marks, the highest id taken and the highest id sent, tell whether a
 * dropped message was ever picked up and whether the queue has been written out.
 */
#include "load_channel.hpp"

#include <cstdio>

namespace shell::loopback {

// A cap of 0 becomes 1, because a full queue is assumed to have a front message to drop.
LoadChannel::LoadChannel(std::string id, std::string label, std::size_t cap)
    : id_(std::move(id)), label_(std::move(label)), cap_(cap == 0 ? 1 : cap) {}

void LoadChannel::deliver(std::string message) {
  bool dropped_unsent = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (queue_.size() >= cap_) {
      // Messages a stream already took are kept only for a reconnect; they go first. An untaken one going
      // means the page never connected its stream: say so, since a lost answer leaves a call pending.
      dropped_unsent = queue_.front().first > taken_upto_;
      // With cap 2 and ids 1 and 2 queued, dropping 1 is silent if taken_upto_ is 1, but counts as
      // lost if it is 0.
      if (dropped_unsent) ++lost_;
      queue_.pop_front();
    }
    queue_.emplace_back(next_id_++, std::move(message));
  }
  if (dropped_unsent)
    std::fprintf(stderr, "ulvo-loopback: the queue of load %s (window %s) is full; its oldest message was dropped\n",
                 id_.c_str(), label_.c_str());
  cv_.notify_all();
}

LoadChannel::Batch LoadChannel::wait_after(std::uint64_t after_id, std::chrono::milliseconds max_wait) {
  Batch batch;
  std::unique_lock lock(mu_);
  // Ids ascend, so checking the last one is enough.
  auto ready = [&] { return closed_ || (!queue_.empty() && queue_.back().first > after_id); };
  cv_.wait_for(lock, max_wait, ready);
  for (const auto& m : queue_)
    if (m.first > after_id) batch.messages.push_back(m);
  // Messages still left hide the closing; the caller learns of it on a later call, once it has
  // them all.
  batch.closed = closed_ && batch.messages.empty();
  if (!batch.messages.empty() && batch.messages.back().first > taken_upto_) taken_upto_ = batch.messages.back().first;
  return batch;
}

void LoadChannel::note_sent(std::uint64_t id) {
  std::lock_guard lock(mu_);
  // The mark only rises, so a late report from a slower stream cannot lower it.
  if (id > sent_upto_) sent_upto_ = id;
}

void LoadChannel::stream_opened() {
  std::lock_guard lock(mu_);
  ++streams_;
}

void LoadChannel::stream_closed() {
  std::lock_guard lock(mu_);
  --streams_;
}

void LoadChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool LoadChannel::drained() const {
  std::lock_guard lock(mu_);
  return queue_.empty() || sent_upto_ >= queue_.back().first;
}

bool LoadChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::uint64_t LoadChannel::lost() const {
  std::lock_guard lock(mu_);
  return lost_;
}

}  // namespace shell::loopback
