#pragma once
// A private sound server for one test: PulseAudio, or PipeWire with pipewire-pulse, in its own $RUN folder
// under /tmp with its own socket, and this process's PULSE_SERVER pointed at it. It knows the pid of every
// process it starts (daemons and players) and stops each by that pid, on every exit path; nothing is ever
// stopped by name. Every wait is bounded, and every pactl call runs under a time limit.
//
// The devices, on both servers:
//   speakers  null sink, stereo, "Speakers" (the default output)
//   micfeed   null sink, mono, "MicFeed" (what a test plays to reach the microphone)
//   mic       remap source over micfeed.monitor, mono, "TestMic" (the default input). It is made mono
//             explicitly: PipeWire's remap is stereo otherwise and doubles the feed in each channel. With
//             MicMaster::Speakers it is a remap of speakers.monitor instead, so that both capture channels
//             hear one player at the same server time.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace capture::pulse::testing {

enum class ServerKind { PulseAudio, PipeWire };
std::string_view server_name(ServerKind kind);  // "pulseaudio", "pipewire"

enum class MicMaster { MicFeed, Speakers };

struct ServerLayout {
  MicMaster mic = MicMaster::MicFeed;
  // PipeWire only: the smallest graph cycle in frames, 0 for the daemon's own default. The daemon runs
  // without real-time priority here, and at the 10 ms cycles the capture streams ask for it misses
  // deadlines when the machine is busy; each miss drops a cycle from some streams and not from others, which
  // moves two channels tens of milliseconds apart. A test that judges the channels against each other asks
  // for longer cycles; the others keep the default, under which new streams are attached sooner.
  unsigned pipewire_min_quantum = 0;
};

// A program run to its end under a time limit.
struct CommandResult {
  int exit_code = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::string output;  // standard output and standard error together
  bool ok() const { return exit_code == 0 && !timed_out; }
};

// The first program a server kind needs that is not on PATH, or nothing when all are there.
std::optional<std::string> missing_program(ServerKind kind);
// The full path of a program found on PATH, or nothing.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// Points PULSE_SERVER (and PULSE_COOKIE) of this process at an address for a scope, then restores them.
class PulseServerScope {
 public:
  PulseServerScope(const std::string& address, const std::filesystem::path& cookie);
  ~PulseServerScope();
  PulseServerScope(const PulseServerScope&) = delete;
  PulseServerScope& operator=(const PulseServerScope&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class SoundServer {
 public:
  // Makes $RUN, starts the daemons, loads the devices, sets the defaults and points PULSE_SERVER and
  // PULSE_COOKIE of this process at the server (libpulse and the players read them). PipeWire needs a
  // session bus: run the test under dbus-run-session.
  static std::expected<std::unique_ptr<SoundServer>, std::string> start(ServerKind kind, ServerLayout layout = {});
  ~SoundServer();  // stops the players, then the daemons, by pid; restores the environment; removes $RUN
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  ServerKind kind() const { return kind_; }
  const std::filesystem::path& run_dir() const { return run_; }
  std::filesystem::path socket_path() const;
  std::string address() const { return "unix:" + socket_path().string(); }  // what PULSE_SERVER holds
  // The process that answers the clients: pulseaudio, or pipewire-pulse.
  pid_t server_pid() const;
  bool running();

  // The server dies: the answering daemon is killed by its pid (SIGKILL) and reaped; the players, whose
  // streams it ended, are stopped too. On PipeWire, pipewire itself and wireplumber go on.
  std::expected<void, std::string> kill();
  // Brings the answering daemon back on the same socket, with the same devices and defaults. The players
  // are not started again: that is the test's business.
  std::expected<void, std::string> restart();

  // paplay of a file to a sink; its pid.
  std::expected<pid_t, std::string> play(const std::filesystem::path& file, std::string_view device);
  // The same through a copy of pacat at $RUN/bin/<name>, so that the server sees an application of that name.
  std::expected<pid_t, std::string> play_as(std::string_view name, const std::filesystem::path& file,
                                            std::string_view device);
  // Any program, with the server's environment; stopped by its pid at the end like every player.
  std::expected<pid_t, std::string> start_player(const std::vector<std::string>& argv, std::string_view log_name);
  // SIGTERM, then SIGKILL after a bounded wait; reaped either way. Unknown or already reaped pids are ignored.
  void stop_player(pid_t pid);
  // Whether a player has ended on its own (reaped when it has).
  bool player_ended(pid_t pid);
  // Waits up to `limit` for a player to end by itself; its exit code (-1 for a signal), or nothing if it runs on.
  std::optional<int> wait_player(pid_t pid, std::chrono::milliseconds limit);
  // Every process started and not yet reaped: daemons and players.
  std::vector<pid_t> pids() const;
  // The daemons alone: pulseaudio, or pipewire, wireplumber and pipewire-pulse.
  std::vector<pid_t> daemon_pids() const;

  CommandResult pactl(const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  std::expected<std::uint32_t, std::string> load_module(std::string_view name, std::string_view arguments);
  std::expected<void, std::string> unload_module(std::uint32_t index);
  // The module that made a sink or source of this name (its sink_name= or source_name= argument).
  std::expected<std::uint32_t, std::string> module_of(std::string_view device_name) const;
  std::expected<void, std::string> set_default_source(std::string_view name);
  std::expected<void, std::string> set_default_sink(std::string_view name);
  // "Default Sink" / "Default Source" as the server reports them now.
  std::expected<std::string, std::string> default_sink() const;
  std::expected<std::string, std::string> default_source() const;

  // `frames` frames of what a source carries, float32 at 48000 Hz with `channels` interleaved, read with parec
  // in 10 ms fragments: independent of the code under test. Waits at most the recording's length plus 10 s.
  std::expected<std::vector<float>, std::string> record(std::string_view source, std::size_t frames, int channels);

  // A 16-bit WAV sine from sox, `gain_db` below full scale (-6 gives amplitude 0.5), made once per file name.
  std::expected<std::filesystem::path, std::string> tone(double hz, int channels, double seconds = 20,
                                                         double gain_db = -6);

  // The last lines of the daemons' logs, for a failure message.
  std::string log_tail(std::size_t lines = 20) const;

 private:
  struct Child {
    pid_t pid = -1;
    std::string name;
  };

  SoundServer(ServerKind kind, ServerLayout layout, std::filesystem::path run);
  std::expected<void, std::string> launch();
  std::expected<void, std::string> launch_pulseaudio();
  std::expected<void, std::string> launch_pipewire_pulse();
  std::expected<void, std::string> load_devices_and_defaults();
  std::expected<void, std::string> wait_until_answering(const Child& daemon, std::chrono::milliseconds limit);
  std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                          std::string_view log_name);
  std::vector<std::string> daemon_env() const;
  std::vector<std::string> client_env() const;
  std::string mic_master() const;
  void stop_all() noexcept;
  std::expected<std::string, std::string> info_field(std::string_view field) const;

  ServerKind kind_;
  ServerLayout layout_;
  std::filesystem::path run_;
  std::map<std::string, std::filesystem::path> programs_;
  Child pipewire_, wireplumber_, answering_;  // answering_: pulseaudio or pipewire-pulse
  std::vector<Child> players_;
  std::unique_ptr<PulseServerScope> environment_;
};

// A unix socket in its own folder that accepts every connection and never answers a byte: a sound server
// that hangs. Connections are held open until the object goes.
class SilentSocket {
 public:
  static std::expected<std::unique_ptr<SilentSocket>, std::string> open();
  ~SilentSocket();
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  std::string address() const { return "unix:" + path_.string(); }
  // Connections accepted so far, and how many of them the client has closed again.
  std::size_t accepted() const;
  std::size_t closed_by_peer() const;

 private:
  SilentSocket() = default;
  void serve();

  std::filesystem::path dir_, path_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread thread_;
  struct Counts;
  std::shared_ptr<Counts> counts_;
};

}  // namespace capture::pulse::testing
