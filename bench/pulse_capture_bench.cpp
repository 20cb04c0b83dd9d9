// pulse_capture_bench: what the sound-server backend costs, on a private server the bench starts itself
// (PulseAudio; ULVO_SOUND_SERVER=pipewire under dbus-run-session for PipeWire). It prints figures and asserts
// nothing.
//
// - CPU per hour of capture, for 60 s of the whole output with the microphone and 60 s of one application
//   with two streams, both through the capture core into a real file: the process, each capture thread, the
//   share spent inside SharedMixer::push (the encoder's part) against the rest (reads, mix-down,
//   coalescing), reads and pushes per second per stream, and the daemon's CPU meanwhile. Then the same
//   sources recorded by parec for the same time, one after the other: its CPU and the daemon's, whose ratio
//   shows what our 10 ms fragments cost the server.
// - Stop latency, 50 stops of each kind of run: p50, p99 and max of CaptureRun::stop() and of stop_capture
//   (the join and the finish), against the 200 ms a stop may take.
// - Time to first data of each kind of stream, for information.
//
// ULVO_BENCH_SECONDS and ULVO_BENCH_STOPS shorten a run (60 and 50 unless set).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/shared_mixer.hpp"
#include "child_process.hpp"
#include "pulse_bench_probes.hpp"
#include "recorder.hpp"
#include "server_rig.hpp"
#include "sound_server.hpp"

#ifndef ULVO_TONE_FEEDER
#error "ULVO_TONE_FEEDER must name the tone_feeder program"
#endif

namespace {

using namespace std::chrono_literals;
using namespace capture::pulse::testing;
using bench::pulse::Spread;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
double ms_since(Clock::time_point t) { return seconds_since(t) * 1000; }

int env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "pulse_capture_bench: %s\n", why.c_str());
  std::exit(1);
}

template <class T>
T need(std::expected<T, std::string> value) {
  if (!value) fail(value.error());
  return std::move(*value);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

double daemon_cpu(const SoundServer& server) {
  double sum = 0;
  for (pid_t pid : server.daemon_pids()) sum += bench::pulse::process_cpu_seconds(pid).value_or(0);
  return sum;
}

void figure(const std::string& name, double value, const char* unit = "") {
  std::printf("  %-44s %12.4f %s\n", name.c_str(), value, unit);
}

// The sink-inputs on a sink, by index, from pactl's short listing.
std::vector<std::string> inputs_on(const SoundServer& server, const std::string& sink) {
  std::string sink_index;
  std::istringstream sinks(server.pactl({"list", "short", "sinks"}).output);
  for (std::string line; std::getline(sinks, line);) {
    std::istringstream f(line);
    std::string index, name;
    if (f >> index >> name && name == sink) sink_index = index;
  }
  std::vector<std::string> out;
  std::istringstream inputs(server.pactl({"list", "short", "sink-inputs"}).output);
  for (std::string line; std::getline(inputs, line);) {
    std::istringstream f(line);
    std::string index, on;
    if (f >> index >> on && on == sink_index) out.push_back(index);
  }
  return out;
}

struct CaptureCost {
  double seconds = 0;
  double daemon_cpu = 0;
};

// One capture through the core for `seconds`, with its figures printed.
CaptureCost measure_capture(const std::string& name, SoundServer& server, const capture::StartRequest& request,
                            int seconds) {
  std::printf("%s: capture through the core, %d s\n", name.c_str(), seconds);
  ServerRig rig;
  bench::pulse::reset_counts();
  const double daemon_before = daemon_cpu(server);
  const double own_before = bench::pulse::own_cpu_seconds();
  const auto start = Clock::now();
  if (auto started = rig.core().start_capture(request); !started) fail("start: " + started.error().text());
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  const auto threads = bench::pulse::thread_cpu_seconds({"ulvo-mic", "ulvo-system"});
  const double elapsed = seconds_since(start);
  const double own = bench::pulse::own_cpu_seconds() - own_before;
  const double daemon = daemon_cpu(server) - daemon_before;
  auto report = rig.core().stop_capture();
  if (!report) fail("stop: " + report.error().text());

  const double per_hour = 3600 / elapsed;
  figure("process cpu_s_per_hour", own * per_hour, "s");
  figure("process pct_of_one_core", own / elapsed * 100, "%");
  double thread_total = 0, push_total = 0;
  for (const auto& [thread, cpu] : threads) {
    const auto pushes = bench::pulse::push_counts(thread == "ulvo-mic" ? 0 : 1);
    thread_total += cpu;
    push_total += pushes.cpu_seconds;
    figure(thread + " cpu_s_per_hour", cpu * per_hour, "s");
    figure(thread + " pct_of_one_core", cpu / elapsed * 100, "%");
    figure(thread + " cpu_s_per_hour inside push", pushes.cpu_seconds * per_hour, "s");
    figure(thread + " cpu_s_per_hour outside push", (cpu - pushes.cpu_seconds) * per_hour, "s");
    figure(thread + " pushes_per_s", static_cast<double>(pushes.pushes) / elapsed);
  }
  if (thread_total > 0) figure("capture threads: share inside push", push_total / thread_total * 100, "%");
  for (const auto& s : bench::pulse::stream_reads()) {
    figure("reads_per_s of a stream of " + s.thread, static_cast<double>(s.reads) / elapsed);
  }
  figure("file seconds", report->file_duration_sec, "s");
  figure("daemon cpu_s_per_hour", daemon * per_hour, "s");
  return {elapsed, daemon};
}

// parec on the same sources for the same time; its CPU from wait4's rusage, and the daemon's meanwhile.
void measure_reference(const std::string& name, SoundServer& server, const std::vector<std::vector<std::string>>& runs,
                       const CaptureCost& ours, int seconds) {
  std::printf("%s: reference, %zu parec for %d s\n", name.c_str(), runs.size(), seconds);
  const auto parec = find_on_path("parec");
  if (!parec) fail("parec is not installed");
  const double daemon_before = daemon_cpu(server);
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (auto argv : runs) {
    argv.insert(argv.begin(), parec->string());
    pids.push_back(need(spawn_child(argv, environment_with({}), "/dev/null")));
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  double cpu = 0;
  for (pid_t pid : pids) {
    ::kill(pid, SIGTERM);  // our own child, by its pid
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid) {
      cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
  }
  const double elapsed = seconds_since(start);
  const double daemon = daemon_cpu(server) - daemon_before;
  const double per_hour = 3600 / elapsed;
  figure("parec cpu_s_per_hour", cpu * per_hour, "s");
  figure("parec pct_of_one_core", cpu / elapsed * 100, "%");
  figure("daemon cpu_s_per_hour under parec", daemon * per_hour, "s");
  const double ours_per_s = ours.daemon_cpu / ours.seconds, theirs_per_s = daemon / elapsed;
  if (theirs_per_s > 0) figure("daemon_cpu_ratio (ours / parec)", ours_per_s / theirs_per_s);
}

struct StopFigures {
  std::vector<double> run_stop_ms, core_stop_ms;
  std::vector<double> first_mic_ms, first_system_ms;
};

void print_stops(const std::string& name, const StopFigures& f) {
  const auto print = [&](const std::string& what, const std::vector<double>& v) {
    if (v.empty()) return;
    const Spread s = bench::pulse::spread(v);
    std::printf("  %-44s p50 %8.2f  p99 %8.2f  max %8.2f ms (%zu)\n", (name + " " + what).c_str(), s.p50, s.p99, s.max,
                v.size());
  };
  print("CaptureRun::stop", f.run_stop_ms);
  print("stop_capture", f.core_stop_ms);
  print("first microphone data", f.first_mic_ms);
  print("first system data", f.first_system_ms);
}

// What a kind of run waits for before it is stopped, given its mixer and how many lines it has logged.
using Ready = std::function<bool(const capture::Mixer&, std::size_t lines)>;

// `stops` runs of the backend, then `stops` recordings of the core, each stopped once ready.
StopFigures measure_stops(const std::string& name, const capture::CaptureRequest& request, const Ready& ready, int stops) {
  StopFigures f;
  capture::testing::TempDir dir;
  for (int i = 0; i < stops; ++i) {
    auto log = std::make_shared<capture::testing::MemoryLogSink>();
    capture::pulse::PulseBackend backend(backend_services(log));
    auto mixer = std::make_shared<capture::SharedMixer>(capture::testing::open_or_die(dir / "run.ogg", *log));
    bench::pulse::reset_counts();
    const auto start = Clock::now();
    auto started = backend.start_run(mixer, request);
    if (!started) fail(name + ": start: " + started.error().text());
    bool mic = false, system = false;
    const bool got_ready = wait_until(
        [&] {
          const std::size_t lines = log->lines().size();
          return mixer
              ->with_lock([&](capture::Mixer& m) {
                if (!mic && m.mic.chunks > 0) f.first_mic_ms.push_back(ms_since(start)), mic = true;
                if (!system && m.system.chunks > 0) f.first_system_ms.push_back(ms_since(start)), system = true;
                return ready(m, lines);
              })
              .value_or(true);
        },
        15s);
    if (!got_ready) fail(name + ": the run never got ready");
    const auto before = Clock::now();
    started->run->stop();
    f.run_stop_ms.push_back(ms_since(before));
  }
  for (int i = 0; i < stops; ++i) {
    ServerRig rig;
    bench::pulse::reset_counts();
    capture::StartRequest start_request;
    start_request.meeting_id = "stop";
    start_request.source_id = request.source_id;
    start_request.microphone = request.microphone;
    start_request.system = request.system;
    if (auto started = rig.core().start_capture(start_request); !started) fail(name + ": " + started.error().text());
    const auto mixer = rig.core().inspect([](std::optional<capture::Recording>& r) { return r->mixer; });
    const bool got_ready = wait_until(
        [&] {
          const std::size_t lines = rig.lines().size();
          return mixer->with_lock([&](capture::Mixer& m) { return ready(m, lines); }).value_or(true);
        },
        15s);
    if (!got_ready) fail(name + ": the recording never got ready");
    const auto before = Clock::now();
    if (auto report = rig.core().stop_capture(); !report) fail(name + ": stop: " + report.error().text());
    f.core_stop_ms.push_back(ms_since(before));
  }
  return f;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
  const ServerKind kind = std::getenv("ULVO_SOUND_SERVER") != nullptr &&
                                  std::string(std::getenv("ULVO_SOUND_SERVER")) == "pipewire"
                              ? ServerKind::PipeWire
                              : ServerKind::PulseAudio;
  const int seconds = env_number("ULVO_BENCH_SECONDS", 60);
  const int stops = env_number("ULVO_BENCH_STOPS", 50);
  auto server = need(SoundServer::start(kind));
  std::printf("pulse_capture_bench on %s, %d s per capture, %d stops per kind\n",
              std::string(server_name(kind)).c_str(), seconds, stops);
  const auto long_tone = [&](double hz, int channels) { return need(server->tone(hz, channels, seconds + 30)); };

  // The microphone plays throughout.
  const pid_t mic_player = need(server->play(long_tone(440, 1), "micfeed"));
  (void)mic_player;

  {  // The whole output and the microphone.
    const pid_t out = need(server->play(long_tone(1000, 2), "speakers"));
    if (!wait_until([&] { return inputs_on(*server, "speakers").size() == 1; }, 10s)) fail("the output's player");
    const auto ours = measure_capture("whole_output_and_mic", *server, {}, seconds);
    measure_reference("whole_output_and_mic", *server,
                      {{"--device=mic", "--raw", "--format=float32le", "--rate=48000", "--channels=1"},
                       {"--device=speakers.monitor", "--raw", "--format=float32le", "--rate=48000", "--channels=2"}},
                      ours, seconds);
    server->stop_player(out);
  }
  {  // One application with two streams: a feeder and its child, both playing.
    const pid_t app = need(server->start_player(
        {ULVO_TONE_FEEDER, "--device=speakers", "together", "tone:1000:" + std::to_string(seconds * 3 + 600)},
        "tone_feeder"));
    if (!wait_until([&] { return inputs_on(*server, "speakers").size() == 2; }, 10s)) fail("the application's streams");
    capture::StartRequest request;
    request.source_id = std::to_string(app);
    const auto ours = measure_capture("one_app_two_streams", *server, request, seconds);
    std::vector<std::vector<std::string>> runs{
        {"--device=mic", "--raw", "--format=float32le", "--rate=48000", "--channels=1"}};
    for (const auto& input : inputs_on(*server, "speakers")) {
      runs.push_back({"--device=speakers.monitor", "--monitor-stream=" + input, "--raw", "--format=float32le",
                      "--rate=48000", "--channels=2"});
    }
    measure_reference("one_app_two_streams", *server, runs, ours, seconds);

    std::printf("stop latency (the reference is 200 ms)\n");
    capture::CaptureRequest app_request;
    app_request.source_id = std::to_string(app);
    print_stops("one_app_two_streams", measure_stops("one_app_two_streams", app_request,
                                                     [](const capture::Mixer& m, std::size_t) {
                                                       return m.mic.chunks > 0 && m.system.chunks > 0 &&
                                                              bench::pulse::streams_read_by("ulvo-system") >= 2;
                                                     },
                                                     stops));
    server->stop_player(app);
  }
  {
    const pid_t out = need(server->play(long_tone(1000, 2), "speakers"));
    if (!wait_until([&] { return inputs_on(*server, "speakers").size() == 1; }, 10s)) fail("the output's player");
    print_stops("streaming_both", measure_stops("streaming_both", {},
                                                [](const capture::Mixer& m, std::size_t) {
                                                  return m.mic.chunks > 0 && m.system.chunks > 0;
                                                },
                                                stops));
    server->stop_player(out);
  }
  {  // A server that accepts and never answers: the threads are still connecting when stopped.
    auto silent = need(SilentSocket::open());
    capture::testing::TempDir dir;
    PulseServerScope scope(silent->address(), dir.path() / "cookie");
    print_stops("connecting_to_silent_socket",
                measure_stops("connecting_to_silent_socket", {}, [](const capture::Mixer&, std::size_t) { return true; }, stops));
  }
  {  // No server at all: both threads have ended before the stop.
    capture::testing::TempDir dir;
    PulseServerScope scope("unix:" + (dir.path() / "no-server").string(), dir.path() / "cookie");
    print_stops("threads_already_ended",
                measure_stops("threads_already_ended", {},
                              [](const capture::Mixer&, std::size_t lines) { return lines >= 2; },
                              stops));
  }
  return 0;
}
