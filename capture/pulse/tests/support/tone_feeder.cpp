// tone_feeder: plays a script of segments to one sink through libpulse-simple, with 20 ms of buffering, so
// that what it writes reaches the sink at a known pace. A test uses it where paplay cannot: a tone that stops,
// a stream that closes and a new one that opens, click trains at known times, and sound that comes from a
// child process of the one the capture follows.
//
//   tone_feeder [--device=SINK] [--channels=N] [--name=TEXT] SEGMENT...
//
//   tone:HZ:SECONDS[:AMPLITUDE]   a sine (amplitude 0.5 unless given) on the open stream, opening one if none is
//   silence:SECONDS               digital zeros on the open stream, opening one if none is
//   clicks:COUNT:PERIOD[:AMPLITUDE]  COUNT clicks PERIOD seconds apart, the first at once: each 4 ms of 2 kHz,
//                                 zeros between
//   wait:SECONDS                  writes nothing for that long (an open stream runs dry)
//   close                         plays out what is buffered and closes the stream
//   child                         the rest of the script runs in a child process started from this program's
//                                 file (never a fork of a connected client); this one waits for it
//   together                      the rest runs here and in such a child at the same time: two streams of one
//                                 process tree
//
// SIGTERM stops it at once; a child it started is stopped first, by its pid. Exit 0 when the script played,
// 1 for a bad command line, 2 when the sound server refused.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int rate = 48000;
constexpr std::size_t chunk_frames = 480;  // 10 ms: the stop is noticed between writes
constexpr double click_seconds = 0.004;
constexpr double click_hz = 2000;

std::atomic<bool> stopping{false};
std::atomic<pid_t> running_child{-1};

void on_term(int) {
  stopping.store(true);
  const pid_t child = running_child.load();
  if (child > 0) ::kill(child, SIGTERM);  // our own child, by its pid
}

struct Options {
  std::string device;
  int channels = 2;
  std::string name = "tone_feeder";
  std::vector<std::string> script;
};

std::optional<double> number(std::string_view text) {
  try {
    std::size_t used = 0;
    const std::string s(text);
    const double v = std::stod(s, &used);
    if (used != s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string_view> fields(std::string_view segment) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto colon = segment.find(':');
    out.push_back(segment.substr(0, colon));
    if (colon == std::string_view::npos) return out;
    segment.remove_prefix(colon + 1);
  }
}

class Feeder {
 public:
  explicit Feeder(const Options& options) : options_(options) {}
  ~Feeder() { close(false); }

  // false when the server refused; the reason is on standard error.
  bool write_frames(std::size_t frames, const auto& sample_at) {
    if (!open()) return false;
    std::vector<float> buffer(chunk_frames * static_cast<std::size_t>(options_.channels));
    for (std::size_t done = 0; done < frames && !stopping.load();) {
      const std::size_t n = std::min(chunk_frames, frames - done);
      for (std::size_t i = 0; i < n; ++i) {
        const float v = sample_at(written_ + i);
        for (int c = 0; c < options_.channels; ++c) buffer[i * static_cast<std::size_t>(options_.channels) + c] = v;
      }
      int error = 0;
      if (pa_simple_write(stream_, buffer.data(), n * options_.channels * sizeof(float), &error) < 0) {
        std::fprintf(stderr, "tone_feeder: write: %s\n", pa_strerror(error));
        return false;
      }
      done += n;
      written_ += n;
    }
    return true;
  }

  void close(bool drain) {
    if (stream_ == nullptr) return;
    int error = 0;
    if (drain && !stopping.load()) pa_simple_drain(stream_, &error);
    pa_simple_free(stream_);
    stream_ = nullptr;
    written_ = 0;
  }

  std::uint64_t written() const { return written_; }

 private:
  bool open() {
    if (stream_ != nullptr) return true;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, static_cast<std::uint8_t>(options_.channels)};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, options_.name.c_str(), PA_STREAM_PLAYBACK,
                            options_.device.empty() ? nullptr : options_.device.c_str(), "tone", &spec, nullptr, &attr,
                            &error);
    if (stream_ == nullptr) std::fprintf(stderr, "tone_feeder: connect: %s\n", pa_strerror(error));
    return stream_ != nullptr;
  }

  const Options& options_;
  pa_simple* stream_ = nullptr;
  std::uint64_t written_ = 0;  // frames on the open stream
};

std::optional<pid_t> start_child(const Options& options, std::size_t from) {
  std::vector<std::string> args{"/proc/self/exe", "--device=" + options.device,
                                "--channels=" + std::to_string(options.channels), "--name=" + options.name};
  args.insert(args.end(), options.script.begin() + static_cast<std::ptrdiff_t>(from), options.script.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  running_child.store(pid);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 2;
  }
  running_child.store(-1);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

void sleep_seconds(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!stopping.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int play(const Options& options) {
  Feeder feeder(options);
  std::optional<pid_t> together;
  for (std::size_t i = 0; i < options.script.size() && !stopping.load(); ++i) {
    const auto f = fields(options.script[i]);
    const std::string_view kind = f[0];
    if (kind == "child" || kind == "together") {
      const auto pid = start_child(options, i + 1);
      if (!pid) {
        std::fprintf(stderr, "tone_feeder: could not start a child\n");
        return 2;
      }
      if (kind == "child") return wait_for(*pid);
      together = pid;
      continue;
    }
    if (kind == "close") {
      feeder.close(true);
      continue;
    }
    const auto a = f.size() > 1 ? number(f[1]) : std::nullopt;
    const auto b = f.size() > 2 ? number(f[2]) : std::nullopt;
    const auto c = f.size() > 3 ? number(f[3]) : std::nullopt;
    bool ok = true;
    if (kind == "wait" && a) {
      sleep_seconds(*a);
    } else if (kind == "silence" && a) {
      ok = feeder.write_frames(static_cast<std::size_t>(std::llround(*a * rate)), [](std::uint64_t) { return 0.0f; });
    } else if (kind == "tone" && a && b) {
      const double hz = *a, amplitude = c.value_or(0.5);
      const std::uint64_t first = feeder.written();
      ok = feeder.write_frames(static_cast<std::size_t>(std::llround(*b * rate)), [=](std::uint64_t n) {
        return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n - first) / rate));
      });
    } else if (kind == "clicks" && a && b) {
      const auto count = static_cast<std::uint64_t>(*a);
      const auto period = static_cast<std::uint64_t>(std::llround(*b * rate));
      const auto click = static_cast<std::uint64_t>(click_seconds * rate);
      const double amplitude = c.value_or(0.8);
      const std::uint64_t first = feeder.written();
      if (count == 0 || period <= click) {
        std::fprintf(stderr, "tone_feeder: bad clicks segment %s\n", options.script[i].c_str());
        return 1;
      }
      ok = feeder.write_frames(static_cast<std::size_t>((count - 1) * period + click), [=](std::uint64_t n) {
        const std::uint64_t in_period = (n - first) % period;
        if (in_period >= click) return 0.0f;
        return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * click_hz * static_cast<double>(in_period) / rate));
      });
    } else {
      std::fprintf(stderr, "tone_feeder: bad segment %s\n", options.script[i].c_str());
      return 1;
    }
    if (!ok) return 2;
  }
  feeder.close(true);
  return together ? wait_for(*together) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = on_term;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--device=")) {
      options.device = arg.substr(9);
    } else if (arg.starts_with("--channels=")) {
      options.channels = std::atoi(argv[i] + 11);
    } else if (arg.starts_with("--name=")) {
      options.name = arg.substr(7);
    } else {
      options.script.emplace_back(arg);
    }
  }
  if (options.channels < 1 || options.channels > 8 || options.script.empty()) {
    std::fprintf(stderr, "usage: tone_feeder [--device=SINK] [--channels=N] [--name=TEXT] SEGMENT...\n");
    return 1;
  }
  return play(options);
}
