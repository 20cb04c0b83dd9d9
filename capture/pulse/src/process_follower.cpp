/*
 * Connects to the sound server, subscribes to sink-input events and lists the sink-inputs already
 * there, so that old and new ones alike reach consider(). A match leads to a lookup of its sink,
 * and the answer attaches a record stream to that sink's monitor. The stream's chunks go into
 * mix_, and a regular tick moves them on to the mixer. The server's callbacks run inside
 * link_.iterate(), on the thread that called run(), which is why attached_, lookups_ and fatal_
 * need no lock.
 */
#include "process_follower.hpp"

#include <signal.h>

#include <cerrno>
#include <climits>

#include <pulse/error.h>
#include <pulse/proplist.h>

#include "capture/pulse/parent_of.hpp"
#include "capture/pulse/process_id_property.hpp"
#include "server_queries.hpp"

namespace capture::pulse {
namespace {

// One budget for connecting, the queries, the subscription and the listing together, not for each
// of them.
constexpr std::chrono::milliseconds activation_wait{5000};
constexpr std::chrono::milliseconds tick_period{10};
// One probe in about 100 ticks, so the end of the process may be noticed up to a second late.
constexpr std::chrono::seconds alive_check_period{1};


ReaderSetup follower_setup() {
  ReaderSetup setup;
  setup.average = true;
  setup.rules = follower_anchor_rules;
  return setup;
}

// An event type packs what it concerns and what happened to it into one number; the two masks take
// them apart.
pa_subscription_event_type_t facility(pa_subscription_event_type_t t) {
  return static_cast<pa_subscription_event_type_t>(t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK);
}
pa_subscription_event_type_t kind(pa_subscription_event_type_t t) {
  return static_cast<pa_subscription_event_type_t>(t & PA_SUBSCRIPTION_EVENT_TYPE_MASK);
}

}  // namespace

// Ids above INT_MAX become 0 because pid_t is signed: 4294967295 would turn into -1, which kill()
// takes as every process. run.mixer must already be set, as it is dereferenced here.
ProcessFollower::ProcessFollower(RunShared& run, std::uint32_t pid)
    : run_(run),
      pid_(pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX) ? static_cast<pid_t>(pid) : 0),
      link_(run.system_waker),
      out_(*run.mixer, Source::System) {}

// Closing a stream flushes its reader, and that data arrives in chunk(), which uses mix_; so it is
// done while all members still stand. After a normal run() the streams are closed already and
// close() does nothing.
ProcessFollower::~ProcessFollower() {
  for (auto& a : attached_) a->stream->close();
  attached_.clear();
}

// The run clock goes along with the data so that the mix can tell a stream that still delivers
// from one that has gone quiet.
void ProcessFollower::Attached::chunk(std::uint64_t position, std::span<const float> mono) {
  owner->mix_.add(index, position, mono, owner->run_.now_frames());
}

// Frames before this position have left the mix already, and it would only count them as dropped.
std::uint64_t ProcessFollower::Attached::earliest() const { return owner->mix_.emitted(); }

std::expected<void, CaptureError> ProcessFollower::run() {
  const auto deadline = std::chrono::steady_clock::now() + activation_wait;
  const CaptureError timed_out{CaptureError::Kind::Device, std::string(activation_timed_out)};
  // Done and Stopped both give nothing here, so each step below is followed by its own check of
  // stopping().
  auto failure = [&](WaitEnd end) -> std::optional<CaptureError> {
    if (end == WaitEnd::TimedOut) return timed_out;
    if (end == WaitEnd::Failed) return CaptureError{CaptureError::Kind::Device, link_.error_text()};
    return std::nullopt;
  };

  if (auto failed = failure(link_.connect(deadline, &run_.stop))) return std::unexpected(*failed);
  if (run_.stopping()) return {};

  // The output reported is the default sink, although the process may play on any sink.
  ServerDefaults defaults;
  if (auto failed = failure(query_defaults(link_, deadline, &run_.stop, defaults))) return std::unexpected(*failed);
  if (run_.stopping()) return {};
  DeviceInfo output;
  if (!defaults.sink.empty()) {
    // Other failures are let through while the context lives, since the sink's description only
    // serves the report below.
    const WaitEnd end = query_sink(link_, defaults.sink, deadline, &run_.stop, output);
    if (end == WaitEnd::TimedOut) return std::unexpected(timed_out);
    if (link_.context_failed()) return std::unexpected(CaptureError{CaptureError::Kind::Device, link_.error_text()});
  }
  if (run_.stopping()) return {};

  pa_context* context = link_.context();
  // The subscription comes before the listing, so a sink-input that starts between the two is
  // still announced. One that comes by both ways is sorted out in consider().
  pa_context_set_subscribe_callback(context, &ProcessFollower::on_event, this);
  if (auto failed = failure(link_.finish(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr),
                                         deadline, &run_.stop))) {
    return std::unexpected(*failed);
  }
  if (run_.stopping()) return {};
  if (auto failed = failure(link_.finish(pa_context_get_sink_input_info_list(context, &on_listed_input, this), deadline,
                                         &run_.stop))) {
    return std::unexpected(*failed);
  }
  if (run_.stopping()) return {};
  // finish() gives Done for any operation that has ended, even with an error; only a positive end
  // mark in on_listed_input() shows that the list came through whole.
  if (!listed_) return std::unexpected(timed_out);
  run_.devices.report(Source::System, output.description);

  auto next_tick = std::chrono::steady_clock::now() + tick_period;
  while (!run_.stopping() && !fatal_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      tick();
      // Counting from the planned time keeps the average at 10 ms. A tick planned for 100 ms but
      // run at 104 is followed by one at 110; run at 125, the next would be 110, already past, so
      // it is set to 135.
      next_tick += tick_period;
      if (next_tick < now) next_tick = now + tick_period;  // a late loop does not tick in a burst
      continue;
    }
    // Rounded up, because 0.4 ms rounded down would be a wait of 0, and the loop would spin until
    // the tick is due.
    const auto slice = std::chrono::ceil<std::chrono::milliseconds>(next_tick - now);
    const bool ran = link_.iterate(std::min(slice, max_poll_slice));
    if (run_.stopping()) break;
    if (!ran || link_.context_failed()) {
      mix_.flush(out_);
      return std::unexpected(
          CaptureError{CaptureError::Kind::Device, "the sound server ended the stream: " + link_.error_text()});
    }
    // Done after the dispatch and not in a stream's own callback, since it frees the stream.
    drop_ended_streams();
  }
  for (auto& a : attached_) a->stream->close();  // their rest goes into the mix
  mix_.flush(out_);
  // An error that coincides with a stop is not reported.
  if (fatal_ && !run_.stopping()) return std::unexpected(*fatal_);
  return {};
}

// next_alive_check_ starts at the clock's zero, so the first tick already probes. Once the process
// is gone and no stream is left, the mix stops adding silence.
void ProcessFollower::tick() {
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_alive_check_) {
    alive_ = process_alive();
    next_alive_check_ = now + alive_check_period;
  }
  mix_.emit(run_.now_frames(), alive_, out_);
}

// Signal 0 delivers nothing and only asks whether the process is there. An id of 0 is kept out
// because kill() would take it as the caller's own process group.
bool ProcessFollower::process_alive() const {
  if (pid_ <= 0) return false;
  return ::kill(pid_, 0) == 0 || errno == EPERM;  // EPERM: it lives, under another user
}

// The id is a text property of the sink-input and is parsed strictly: "12a" or "0" matches
// nothing. The client may be a child of the followed process, so its line of parents is tried as
// well.
bool ProcessFollower::belongs(const pa_sink_input_info& info) const {
  if (pid_ <= 0 || !info.proplist) return false;
  const char* text = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (!text) return false;
  const auto pid = strict_u32(text);
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return descends_from(static_cast<pid_t>(*pid), pid_, [](pid_t p) { return parent_of(p); });
}

// The pointer holds until that entry is detached: when the vector grows only the unique_ptr moves,
// which also keeps valid the sink reference given to the RecordStream.
ProcessFollower::Attached* ProcessFollower::attached(std::uint32_t input) {
  for (auto& a : attached_) {
    if (a->index == input) return a.get();
  }
  return nullptr;
}

// Runs for listed inputs and again for each change, a new volume for instance, so the same
// sink-input comes by many times and must not be attached twice.
void ProcessFollower::consider(const pa_sink_input_info& info) {
  if (Attached* a = attached(info.index)) {
    if (a->sink == info.sink) return;
    detach(info.index);  // moved to another sink: follow it there
  }
  if (!belongs(info)) return;
  for (const SinkLookup& l : lookups_) {
    if (!l.done && l.input == info.index && l.sink == info.sink) return;  // already on its way
  }
  look_up_sink(info.index, info.sink);
}

void ProcessFollower::look_up_sink(std::uint32_t input, std::uint32_t sink) {
  // The element's address travels with the request, and a list keeps it in place while other
  // lookups come and go.
  lookups_.push_back(SinkLookup{this, input, sink, false});
  SinkLookup& lookup = lookups_.back();
  pa_operation* op = pa_context_get_sink_info_by_index(link_.context(), sink, &ProcessFollower::on_sink, &lookup);
  if (!op) {
    // Without an operation no callback will come to remove the entry.
    lookups_.pop_back();
    return;
  }
  // This gives up only our reference; the request itself goes on until its answer.
  pa_operation_unref(op);
}

void ProcessFollower::attach(std::uint32_t input, const pa_sink_info& sink) {
  if (attached(input) || !sink.monitor_source_name) return;
  auto a = std::make_unique<Attached>();
  a->owner = this;
  a->index = input;
  a->sink = sink.index;
  a->stream = std::make_unique<RecordStream>(link_.context(), "Ulvo application audio", sink.channel_map, *a,
                                             *run_.clock, run_.run_start,
                                             follower_setup());
  if (!a->stream->ok()) return;
  // The limit to one sink-input has to be set before connect(). A refusal is put down to the
  // server as a whole and ends the run, while a stream that cannot be made or connected is just
  // let go.
  if (const int refused = a->stream->follow_sink_input(input); refused < 0) {
    fatal_ = CaptureError{CaptureError::Kind::Unsupported,
                          std::string("per-process audio is not supported by this sound server: ") + pa_strerror(-refused)};
    return;
  }
  if (a->stream->connect(sink.monitor_source_name) < 0) return;
  // Early enough although the stream is connecting: its data comes with a later dispatch, and the
  // mix ignores chunks of an id it does not know.
  mix_.attach(input);
  attached_.push_back(std::move(a));
}

// The stream is closed before the mix forgets the id, or its last chunk would be ignored. An index
// that is not attached changes nothing, as with the removal of another application's sink-input.
void ProcessFollower::detach(std::uint32_t input) {
  for (auto it = attached_.begin(); it != attached_.end(); ++it) {
    if ((*it)->index != input) continue;
    (*it)->stream->close();  // its gathered rest still goes into the mix
    mix_.detach(input);
    attached_.erase(it);
    return;
  }
}

void ProcessFollower::drop_ended_streams() {
  // The index stays put after a removal: when the second of three streams ends, the third moves
  // into its place and is looked at next.
  for (std::size_t i = 0; i < attached_.size();) {
    Attached& a = *attached_[i];
    if (!a.stream->ended()) {
      ++i;
      continue;
    }
    // A server that will not make monitor streams of one sink-input says so here, before the stream runs.
    if (pa_context_errno(link_.context()) == PA_ERR_NOTSUPPORTED && a.stream->reader().frames_read() == 0) {
      fatal_ = CaptureError{CaptureError::Kind::Unsupported,
                            std::string("per-process audio is not supported by this sound server: ") +
                                pa_strerror(PA_ERR_NOTSUPPORTED)};
    }
    // Otherwise the normal end of a followed stream ("Entity killed" on PulseAudio): no line, no error.
    detach(a.index);
  }
}

void ProcessFollower::on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
  auto* me = static_cast<ProcessFollower*>(self);
  if (facility(type) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  switch (kind(type)) {
    case PA_SUBSCRIPTION_EVENT_NEW:
    case PA_SUBSCRIPTION_EVENT_CHANGE:
      // The event carries only an index, so the details are asked for and arrive later in
      // on_input().
      if (pa_operation* op = pa_context_get_sink_input_info(context, index, &ProcessFollower::on_input, me)) {
        pa_operation_unref(op);
      }
      break;
    case PA_SUBSCRIPTION_EVENT_REMOVE:
      // On PipeWire a followed stream outlives its sink-input and delivers silence; this is its end.
      me->detach(index);
      // Marked and not erased, because the pending request still holds the entry's address;
      // on_sink() removes it.
      for (SinkLookup& l : me->lookups_) {
        if (l.input == index) l.done = true;
      }
      break;
    default:
      break;
  }
}

// Called once for each sink-input with eol 0, then a last time with eol positive at the end or
// negative on an error.
void ProcessFollower::on_listed_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
  auto* me = static_cast<ProcessFollower*>(self);
  if (eol) {
    me->listed_ = eol > 0;
    return;
  }
  if (info) me->consider(*info);
}

void ProcessFollower::on_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
  if (eol || !info) return;  // gone again before the answer
  static_cast<ProcessFollower*>(self)->consider(*info);
}

// A found sink brings two calls, one with the data and one that ends the answer; an error brings
// only the ending one. The entry is therefore freed at the end alone.
void ProcessFollower::on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* lookup = static_cast<SinkLookup*>(userdata);
  ProcessFollower* me = lookup->owner;
  if (!eol && info) {
    // The sink-input may have gone while the answer was on its way; then done is set and nothing
    // is attached.
    if (!lookup->done) me->attach(lookup->input, *info);
    lookup->done = true;
    return;
  }
  // The end of the answer: the lookup is no longer needed.
  me->lookups_.remove_if([lookup](const SinkLookup& l) { return &l == lookup; });
}

}  // namespace capture::pulse
