#pragma once
// Plays a script of sound into the FakeBackend's current run as the FakeClock advances, in 10 ms steps, so
// a test can run minutes of capture, stalls and rebuilds in no real time.
//
// Each channel has segments [from, to) in seconds of fake time. A step delivers one 10 ms chunk (480
// samples) per channel whose segment, found by the chunk's start, asks for audio; the first segment that
// holds the start counts. Outside every segment a channel delivers nothing. The chunk covering [s, s+10 ms)
// is delivered once the clock reads s+10 ms, as a device hands over what it has just captured, and goes to
// whatever run is current then: after a rebuild, to the new run.
//
// The device time of a chunk is its fake time since the feed was made, like a device that keeps counting;
// from a segment that restarts the device time on, that channel counts from 0 at the segment's start.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "capture/fake/fake_backend.hpp"
#include "capture/fake/fake_clock.hpp"
#include "capture/fake/speech_gate.hpp"

namespace capture::fake {

// A sine; a speech-like one sounds in bursts (SpeechGate) with a faint noise floor 50 dB below the tone in
// the pauses, as a room between words, never digital silence.
struct Tone {
  double hz = 440;
  double dbfs = -12;
  std::optional<std::uint32_t> speech_seed;  // set for speech-like bursts
};
struct DigitalZeros {};
struct Stall {};  // no packets at all

struct Segment {
  double from = 0;
  double to = 0;
  std::variant<Tone, DigitalZeros, Stall> what;
  bool restarts_device_time = false;
};

Segment tone(double from, double to, double hz, double dbfs = -12);
Segment speechlike(double from, double to, double hz, double dbfs, std::uint32_t seed);
Segment zeros(double from, double to);
Segment stall(double from, double to);
// The same segment, with the channel's device time counting from 0 at its start.
Segment restarting_device_time(Segment segment);

class FakeFeed {
 public:
  static constexpr std::chrono::milliseconds step{10};
  static constexpr std::size_t chunk_samples = 480;

  // Called after each step with the fake time, for status polls and watchdog ticks between the chunks.
  using OnStep = std::function<void(std::chrono::milliseconds now)>;

  // The feed starts at the clock's time now. Both must outlive the feed.
  FakeFeed(FakeClock& clock, FakeBackend& backend);

  FakeFeed& add(Source source, Segment segment);
  FakeFeed& add(Source source, std::vector<Segment> segments);

  // Steps while a whole step still fits before fake time `seconds`; the clock ends on the last step.
  void advance_to(double seconds, const OnStep& on_step = {});
  void advance_by(double seconds, const OnStep& on_step = {});

  // Chunks delivered so far, per channel (to any run).
  std::uint64_t delivered(Source source) const;

 private:
  struct Part {
    Segment segment;
    std::int64_t from_ns = 0;
    std::int64_t to_ns = 0;
    std::unique_ptr<SpeechGate> gate;  // for a speech-like tone
  };
  struct Channel {
    std::vector<Part> parts;
    std::vector<float> chunk;
    std::uint64_t delivered = 0;
  };

  void deliver_step(std::int64_t chunk_start_ns);
  void deliver_channel(Source source, Channel& channel, std::int64_t start_ns, FakeRun& run);
  Channel& channel(Source source) { return source == Source::Mic ? mic_ : system_; }

  FakeClock& clock_;
  FakeBackend& backend_;
  const std::int64_t origin_ns_;
  Channel mic_;
  Channel system_;
};

}  // namespace capture::fake
