/*
 * Turns scripted segments into 10 ms chunks of samples. Each step moves the clock first, then
 * hands the system chunk and the microphone chunk to the backend's current run, then calls the
 * test's callback. Segment times are turned into whole nanoseconds when added, so the choice of
 * segment is made on integers and does not drift over a long feed.
 */
#include "capture/fake/fake_feed.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace capture::fake {
namespace {

constexpr std::int64_t ns_per_step = std::chrono::nanoseconds(FakeFeed::step).count();
constexpr double speech_floor_db = -50;  // below the tone, in the pauses between bursts

std::int64_t to_ns(double seconds) { return std::llround(seconds * 1e9); }

double amplitude_of(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

}  // namespace

Segment tone(double from, double to, double hz, double dbfs) { return Segment{from, to, Tone{hz, dbfs, {}}, false}; }

Segment speechlike(double from, double to, double hz, double dbfs, std::uint32_t seed) {
  return Segment{from, to, Tone{hz, dbfs, seed}, false};
}

Segment zeros(double from, double to) { return Segment{from, to, DigitalZeros{}, false}; }

Segment stall(double from, double to) { return Segment{from, to, Stall{}, false}; }

Segment restarting_device_time(Segment segment) {
  segment.restarts_device_time = true;
  return segment;
}

FakeFeed::FakeFeed(FakeClock& clock, FakeBackend& backend)
    : clock_(clock), backend_(backend), origin_ns_(clock.elapsed().count()) {
  mic_.chunk.resize(chunk_samples);
  system_.chunk.resize(chunk_samples);
}

FakeFeed& FakeFeed::add(Source source, Segment segment) {
  Part part;
  part.from_ns = to_ns(segment.from);
  part.to_ns = to_ns(segment.to);
  // The gate belongs to the part and lives as long as the feed, so the bursts it has drawn stay
  // the same from chunk to chunk. `t` points into `segment`, so it must be used before the move
  // below.
  if (const auto* t = std::get_if<Tone>(&segment.what); t && t->speech_seed) {
    part.gate = std::make_unique<SpeechGate>(*t->speech_seed);
  }
  part.segment = std::move(segment);
  channel(source).parts.push_back(std::move(part));
  return *this;
}

FakeFeed& FakeFeed::add(Source source, std::vector<Segment> segments) {
  for (auto& s : segments) add(source, std::move(s));
  return *this;
}

void FakeFeed::advance_to(double seconds, const OnStep& on_step) {
  const std::int64_t target_ns = to_ns(seconds);
  // From 0 to a target of 0.025 s this steps at 0 and 10 ms and stops at 20 ms, since a third step
  // would end at 30 ms. A target in the past does nothing.
  while (clock_.elapsed().count() + ns_per_step <= target_ns) {
    const std::int64_t chunk_start_ns = clock_.elapsed().count();
    clock_.advance(step);
    deliver_step(chunk_start_ns);
    if (on_step) on_step(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed()));
  }
}

// Counts from where the clock stands, not from the last target, so an unused remainder is lost:
// two calls with 0.015 s move the clock 10 ms each.
void FakeFeed::advance_by(double seconds, const OnStep& on_step) { advance_to(clock_.seconds() + seconds, on_step); }

std::uint64_t FakeFeed::delivered(Source source) const {
  return source == Source::Mic ? mic_.delivered : system_.delivered;
}

void FakeFeed::deliver_step(std::int64_t chunk_start_ns) {
  const auto run = backend_.current_run();
  // Without a running run the chunk is dropped, not kept for the next one; the clock has already
  // moved on.
  if (!run) return;
  deliver_channel(Source::System, system_, chunk_start_ns, *run);
  deliver_channel(Source::Mic, mic_, chunk_start_ns, *run);
}

void FakeFeed::deliver_channel(Source source, Channel& c, std::int64_t start_ns, FakeRun& run) {
  Part* part = nullptr;
  std::int64_t device_origin_ns = origin_ns_;
  // Goes through all parts even after a match, because a restart anywhere in the list may set the
  // device origin. The latest one begun wins and holds after its segment ends: with a restart at 5
  // s, the chunk at 7.5 s has device time 2.5 s.
  for (Part& p : c.parts) {
    if (!part && p.from_ns <= start_ns && start_ns < p.to_ns) part = &p;
    if (p.segment.restarts_device_time && p.from_ns <= start_ns) device_origin_ns = std::max(device_origin_ns, p.from_ns);
  }
  if (!part || std::holds_alternative<Stall>(part->segment.what)) return;

  if (const auto* t = std::get_if<Tone>(&part->segment.what)) {
    // The phase follows the feed's own count of samples, so that a tone runs on unbroken across segments.
    const std::int64_t first = (start_ns - origin_ns_) * 48 / 1'000'000;
    const double w = 2 * std::numbers::pi * t->hz / 48000.0;
    const double amplitude = amplitude_of(t->dbfs);
    // The gate counts from the segment's start and is asked once per chunk, so a chunk is all
    // voice or all pause.
    const bool voiced = !part->gate || part->gate->on_at((start_ns - part->from_ns) / 1'000'000);
    if (voiced) {
      // One sine and cosine per chunk, then a rotation per sample: an hour-long feed would spend most of
      // its time in std::sin otherwise.
      double sin_n = std::sin(w * static_cast<double>(first));
      double cos_n = std::cos(w * static_cast<double>(first));
      const double sin_w = std::sin(w), cos_w = std::cos(w);
      for (std::size_t i = 0; i < chunk_samples; ++i) {
        c.chunk[i] = static_cast<float>(amplitude * sin_n);
        // Angle addition turns the pair by w. The new sine waits in next_sin because the cosine's
        // line still needs the old one. Rounding errors cannot build up beyond one chunk, as the
        // next starts from std::sin and std::cos again.
        const double next_sin = sin_n * cos_w + cos_n * sin_w;
        cos_n = cos_n * cos_w - sin_n * sin_w;
        sin_n = next_sin;
      }
    } else {
      // Decibels add where amplitudes multiply: a tone at -12 dBFS leaves a floor that peaks at
      // -62 dBFS at most.
      const double floor = amplitude * amplitude_of(speech_floor_db);
      for (std::size_t i = 0; i < chunk_samples; ++i) {
        const auto n = static_cast<std::uint64_t>(first + static_cast<std::int64_t>(i));
        c.chunk[i] = static_cast<float>(floor * hashed_noise(*t->speech_seed, n));
      }
    }
  } else {
    // Zeros still go out as packets and count as delivered, unlike a Stall, which returned above.
    std::fill(c.chunk.begin(), c.chunk.end(), 0.0f);
  }
  const double device_time = static_cast<double>(start_ns - device_origin_ns) / 1e9;
  if (run.deliver(source, device_time, c.chunk)) ++c.delivered;
}

}  // namespace capture::fake
