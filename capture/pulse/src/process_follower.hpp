#pragma once
// "ulvo-system" for one application: follows the sink-inputs of a process and of its descendants on every
// sink, records each through a monitor stream limited to that sink-input, and sums them in a ProcessMix
// whose 10 ms timer feeds the mixer. A stream that ends is not the end of the capture: the process may
// open another, and the line runs on in silence meanwhile.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include "capture/capture_error.hpp"
#include "capture/pulse/process_mix.hpp"
#include "record_stream.hpp"
#include "run_shared.hpp"

namespace capture::pulse {

inline constexpr std::string_view activation_timed_out = "process loopback activation timed out";

class ProcessFollower {
 public:
  ProcessFollower(RunShared& run, std::uint32_t pid);
  ~ProcessFollower();
  ProcessFollower(const ProcessFollower&) = delete;
  ProcessFollower& operator=(const ProcessFollower&) = delete;

  // The thread's body: nothing when it ran until the stop.
  std::expected<void, CaptureError> run();

 private:
  // One attached sink-input; its reads go into the mix under the sink-input's index.
  struct Attached final : ChunkSink {
    ProcessFollower* owner = nullptr;
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::unique_ptr<RecordStream> stream;
    void chunk(std::uint64_t position, std::span<const float> mono) override;
    std::uint64_t earliest() const override;
  };
  // A sink-input that matched and waits for its sink's monitor.
  struct SinkLookup {
    ProcessFollower* owner = nullptr;
    std::uint32_t input = 0;
    std::uint32_t sink = 0;
    bool done = false;
  };

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
  static void on_listed_input(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
  static void on_input(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
  static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* lookup);

  void consider(const pa_sink_input_info& info);
  bool belongs(const pa_sink_input_info& info) const;
  void look_up_sink(std::uint32_t input, std::uint32_t sink);
  void attach(std::uint32_t input, const pa_sink_info& sink);
  void detach(std::uint32_t input);
  Attached* attached(std::uint32_t input);
  void drop_ended_streams();
  bool process_alive() const;
  void tick();

  RunShared& run_;
  pid_t pid_ = 0;  // 0 when the id cannot be a process: nothing matches and nothing lives
  ServerLink link_;
  ProcessMix mix_;
  MixerSink out_;
  std::vector<std::unique_ptr<Attached>> attached_;
  std::list<SinkLookup> lookups_;  // owned here: a lookup cancelled by the disconnect never calls back
  std::optional<CaptureError> fatal_;
  bool listed_ = false;
  bool alive_ = true;
  std::chrono::steady_clock::time_point next_alive_check_{};
};

}  // namespace capture::pulse
