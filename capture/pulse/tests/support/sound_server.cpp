/*
 * Runs a sound server for a test by spawning its daemons as child processes, then drives and
 * inspects it through short runs of pactl. SoundServer::start resolves the programs, makes a run
 * folder, redirects this process's environment and launches; restart enters the same launch
 * functions later, once the answering daemon has been reaped. PulseAudio gets its devices from a
 * script read at start, while pipewire-pulse has them loaded through pactl once it answers. A
 * daemon's pid becomes -1, and a player's entry is erased, when the child is reaped, so no signal
 * goes to a pid the system may have reused. SilentSocket stands apart: one thread accepts, reads
 * and counts until a byte in a pipe wakes it.
 */
#include "sound_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "child_process.hpp"

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto answer_limit = 5s;  // a daemon that has not answered by then will not

// Players ask for the latency a call application asks for. With the tools' default of 2 s a null sink
// renders in blocks that long, and a stream that joins its monitor waits for the block to end before its
// first data: no real output behaves like that.
constexpr std::string_view player_latency = "--latency-msec=20";

// The pieces written one after the other, numbers as a stream writes them (440, 0.5, -6).
template <class... Parts>
std::string text(const Parts&... parts) {
  // Default stream formatting keeps six significant digits and drops trailing zeros, where
  // std::to_string(0.5) would give 0.500000. tone() relies on this for both its file names and its
  // sox arguments.
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// start() fills programs_ from this same list, so a program that a method looks up with
// programs_.at() must be named here or the lookup throws.
std::vector<std::string_view> programs_of(ServerKind kind) {
  if (kind == ServerKind::PulseAudio) return {"pulseaudio", "pactl", "paplay", "pacat", "parec", "sox"};
  return {"pipewire", "wireplumber", "pipewire-pulse", "pactl", "paplay", "pacat", "parec", "sox"};
}

std::expected<fs::path, std::string> make_temp_dir(std::string_view stem) {
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string, and the same
  // string then holds the path of the new folder.
  std::string pattern = text("/tmp/", stem, "-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(text("mkdtemp: ", std::strerror(errno)));
  return fs::path(pattern);
}

template <class Result>
std::string text_of(const Result& r) {
  // Tested first because the exit code says nothing useful about a run that was cut off. The
  // template serves RunResult and CommandResult alike, which share these three fields.
  if (r.timed_out) return "timed out";
  return text("exit ", r.exit_code, ": ", r.output);
}

// The value of "Field: value" in pactl info's answer.
std::optional<std::string> field_of(const std::string& info, std::string_view field) {
  std::istringstream in(info);
  std::string line;
  // The separator belongs to the key, so a field matches only by its whole name at the start of a
  // line: "Default Sink: speakers" loses its first 14 characters and gives "speakers".
  const std::string key = std::string(field) + ": ";
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return std::nullopt;
}

// Whether the modules' argument text names a device with this name.
bool names_device(std::string_view arguments, std::string_view device) {
  for (std::string_view key : {"sink_name=", "source_name="}) {
    const std::string token = std::string(key) + std::string(device);
    // The match must be a whole word. Looking for "mic" in "sink_name=micfeed rate=48000" finds
    // "sink_name=mic" at 0, but the next character is 'f', so it is refused and the search goes on
    // one character later.
    for (std::size_t at = arguments.find(token); at != std::string_view::npos; at = arguments.find(token, at + 1)) {
      const bool starts = at == 0 || arguments[at - 1] == ' ';
      const std::size_t end = at + token.size();
      const bool ends = end == arguments.size() || arguments[end] == ' ';
      if (starts && ends) return true;
    }
  }
  return false;
}

std::string last_lines(const fs::path& file, std::size_t count) {
  std::ifstream in(file);
  std::deque<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
    // At most `count` lines are held at once however long the log is; a file that cannot be opened
    // gives an empty string.
    if (lines.size() > count) lines.pop_front();
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

std::string_view server_name(ServerKind kind) { return kind == ServerKind::PulseAudio ? "pulseaudio" : "pipewire"; }

std::optional<fs::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to two usual folders, but a PATH that is set and empty finds nothing.
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // After the last entry the rest becomes an empty view, which ends the loop. "/a::/b" is taken
    // as "/a", then an empty entry that is skipped, then "/b".
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> missing_program(ServerKind kind) {
  for (auto p : programs_of(kind)) {
    if (!find_on_path(p)) return std::string(p);
  }
  return std::nullopt;
}

// ---- the environment of this process ----

PulseServerScope::PulseServerScope(const std::string& address, const fs::path& cookie) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"PULSE_SERVER", address},
                                    std::pair<std::string, std::string>{"PULSE_COOKIE", cookie.string()}}) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv runs, since the pointer from getenv may not outlive
    // the change. An empty optional records "was not set", which differs from "was set to an empty
    // string".
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

// A variable that was unset before is removed again rather than left empty. Scopes that overlap
// must end in reverse order, because each puts back what it found when it began.
PulseServerScope::~PulseServerScope() {
  for (const auto& [name, old] : saved_) {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// ---- the server ----

SoundServer::SoundServer(ServerKind kind, ServerLayout layout, fs::path run)
    : kind_(kind), layout_(layout), run_(std::move(run)) {}

std::expected<std::unique_ptr<SoundServer>, std::string> SoundServer::start(ServerKind kind, ServerLayout layout) {
  // The checks that need no cleanup come before the folder is made. Once `server` owns the folder,
  // each failing return runs its destructor, which stops what was started and removes the folder.
  if (auto missing = missing_program(kind)) return std::unexpected(*missing + " is not installed");
  if (kind == ServerKind::PipeWire && std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    return std::unexpected(std::string("PipeWire needs a session bus: run under dbus-run-session"));
  }
  auto run = make_temp_dir("ulvo-sound");
  if (!run) return std::unexpected(run.error());
  std::unique_ptr<SoundServer> server(new SoundServer(kind, layout, *run));
  std::error_code ec;
  for (const char* sub : {"xdg", "home", "logs", "bin", "tones"}) fs::create_directories(*run / sub, ec);
  ::chmod((*run / "xdg").c_str(), 0700);
  for (auto p : programs_of(kind)) server->programs_[std::string(p)] = *find_on_path(p);
  // The address depends only on the kind and the run folder, so it can be published before the
  // daemon exists. From here on, libpulse in this process looks for the private server.
  server->environment_ = std::make_unique<PulseServerScope>(server->address(), *run / "cookie");
  if (auto launched = server->launch(); !launched) {
    // The log tail is copied into the message while the folder still exists; the destructor
    // deletes the logs as this return leaves the function.
    return std::unexpected(text(server_name(kind), " did not start: ", launched.error(), "\n", server->log_tail()));
  }
  return server;
}

SoundServer::~SoundServer() {
  // The children must be gone before the folder is removed, since they keep their sockets and logs
  // in it. Setting ULVO_KEEP_SOUND_RUN to any value leaves the folder behind for reading.
  stop_all();
  environment_.reset();
  if (std::getenv("ULVO_KEEP_SOUND_RUN") == nullptr) {
    std::error_code ec;
    fs::remove_all(run_, ec);
  }
}

fs::path SoundServer::socket_path() const {
  // PulseAudio is told this path in its script. pipewire-pulse is given no path: it makes
  // pulse/native under XDG_RUNTIME_DIR, which daemon_env() points at xdg, so the two must stay in
  // step.
  return kind_ == ServerKind::PulseAudio ? run_ / "xdg" / "native" : run_ / "xdg" / "pulse" / "native";
}

// This is -1 before the launch and after the daemon has been reaped.
pid_t SoundServer::server_pid() const { return answering_.pid; }

bool SoundServer::running() {
  if (answering_.pid <= 0) return false;
  // A wait of 0 ms is only a look, but it reaps a daemon that has ended. That is why this query
  // changes state, and why restart() is accepted after it has returned false.
  if (!wait_child(answering_.pid, 0ms)) return true;
  answering_.pid = -1;  // reaped: its pid is no longer ours to signal
  return false;
}

std::vector<std::string> SoundServer::daemon_env() const {
  const std::string home = (run_ / "home").string();
  // The names without a value are removed. PULSE_SERVER must go because start() has already
  // pointed it at the very daemon being started, and the others could tie a daemon to the desktop
  // session of whoever runs the test.
  return environment_with({"XDG_RUNTIME_DIR=" + (run_ / "xdg").string(), "HOME=" + home,
                           "XDG_CONFIG_HOME=" + home + "/.config", "XDG_STATE_HOME=" + home + "/.local/state",
                           "XDG_CACHE_HOME=" + home + "/.cache", "PULSE_SERVER", "PULSE_COOKIE",
                           "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "DISPLAY", "WAYLAND_DISPLAY"});
}

std::vector<std::string> SoundServer::client_env() const {
  const std::string home = (run_ / "home").string();
  // The address is passed explicitly, so a client reaches this server even if the process's own
  // PULSE_SERVER has been changed meanwhile.
  return environment_with({"PULSE_SERVER=" + address(), "PULSE_COOKIE=" + (run_ / "cookie").string(),
                           "HOME=" + home, "XDG_RUNTIME_DIR=" + (run_ / "xdg").string(),
                           "XDG_CONFIG_HOME=" + home + "/.config", "XDG_STATE_HOME=" + home + "/.local/state"});
}

std::string SoundServer::mic_master() const {
  // Both servers name the monitor of a sink by adding ".monitor" to the sink's name, so the chosen
  // sink has to be loaded before the remap source that uses it.
  return layout_.mic == MicMaster::Speakers ? "speakers.monitor" : "micfeed.monitor";
}

std::expected<pid_t, std::string> SoundServer::spawn(const std::vector<std::string>& argv,
                                                     const std::vector<std::string>& env, std::string_view log_name) {
  // Output is appended, so a restarted daemon writes after its predecessor in the same file, and
  // players started with one log name share a log.
  return spawn_child(argv, env, run_ / "logs" / (std::string(log_name) + ".log"));
}

std::expected<void, std::string> SoundServer::launch() {
  if (kind_ == ServerKind::PulseAudio) return launch_pulseaudio();

  // The daemon reads its drop-in files only at start, so this has to be written before the spawn.
  // The folder lies under the XDG_CONFIG_HOME that daemon_env() sets.
  if (layout_.pipewire_min_quantum != 0) {
    const fs::path dir = run_ / "home" / ".config" / "pipewire" / "pipewire.conf.d";
    std::error_code made;
    fs::create_directories(dir, made);
    if (made) return std::unexpected(text("cannot make ", dir.string(), ": ", made.message()));
    std::ofstream conf(dir / "quantum.conf");
    conf << "context.properties = { default.clock.min-quantum = " << layout_.pipewire_min_quantum << " }\n";
    // The flush pushes the buffered text out now, so a failed write is reported here and the
    // daemon finds the whole file.
    if (!conf.flush()) return std::unexpected(text("cannot write ", (dir / "quantum.conf").string()));
  }
  auto pw = spawn({programs_.at("pipewire").string()}, daemon_env(), "pipewire");
  if (!pw) return std::unexpected(pw.error());
  // Recorded at once, so that a failure in any later step still leaves the pid where stop_all()
  // finds it.
  pipewire_ = {*pw, "pipewire"};
  const fs::path core_socket = run_ / "xdg" / "pipewire-0";
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  // wireplumber and pipewire-pulse are clients of this socket, so neither is started before it
  // exists.
  while (!fs::exists(core_socket)) {
    // Catches a daemon that died at once, instead of waiting out the full limit. The call has
    // reaped it, so the pid is cleared before returning.
    if (wait_child(pipewire_.pid, 0ms)) {
      pipewire_.pid = -1;
      return std::unexpected(std::string("pipewire ended at start"));
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string("pipewire made no socket"));
    std::this_thread::sleep_for(20ms);
  }
  auto wp = spawn({programs_.at("wireplumber").string()}, daemon_env(), "wireplumber");
  if (!wp) return std::unexpected(wp.error());
  wireplumber_ = {*wp, "wireplumber"};
  return launch_pipewire_pulse();
}

std::expected<void, std::string> SoundServer::launch_pulseaudio() {
  const fs::path config = run_ / "test.pa";
  {
    std::ofstream out(config);
    // The order matters: the sinks come first because the remap source needs a monitor as its
    // master, and the defaults come last because they name devices made above.
    out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_path().string() << "\n"
        << "load-module module-null-sink sink_name=speakers rate=48000 channels=2 "
           "sink_properties=device.description=Speakers\n"
        << "load-module module-null-sink sink_name=micfeed rate=48000 channels=1 "
           "sink_properties=device.description=MicFeed\n"
        << "load-module module-remap-source source_name=mic master=" << mic_master()
        << " channels=1 channel_map=mono source_properties=device.description=TestMic\n"
        << "set-default-sink speakers\n"
        << "set-default-source mic\n";
    if (!out) return std::unexpected("cannot write " + config.string());
  }
  // The daemon must stay in the foreground: if it detached, the pid recorded here would be that of
  // a process that has ended. It must also not exit when idle, as a test may have no client
  // connected for a while. "-n" keeps the system's own start script from adding devices.
  auto pa = spawn({programs_.at("pulseaudio").string(), "-n", "-F", config.string(), "--daemonize=no",
                   "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit=no",
                   "--log-target=file:" + (run_ / "logs" / "pulseaudio-daemon.log").string()},
                  daemon_env(), "pulseaudio");
  if (!pa) return std::unexpected(pa.error());
  answering_ = {*pa, "pulseaudio"};
  return wait_until_answering(answering_, answer_limit);
}

std::expected<void, std::string> SoundServer::launch_pipewire_pulse() {
  auto pp = spawn({programs_.at("pipewire-pulse").string()}, daemon_env(), "pipewire-pulse");
  if (!pp) return std::unexpected(pp.error());
  answering_ = {*pp, "pipewire-pulse"};
  if (auto up = wait_until_answering(answering_, answer_limit); !up) return up;
  // The devices are loaded through this daemon and go with it, so a restart has to load them again
  // as well as start the process.
  return load_devices_and_defaults();
}

std::expected<void, std::string> SoundServer::wait_until_answering(const Child& daemon,
                                                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // An answer is looked for first, then a dead daemon, then the deadline. One try may take 1 s,
    // so with a limit of 5 s a try begun at 4.9 s can still succeed, or fail, at about 5.9 s.
    if (pactl({"info"}, 1s).ok()) return {};
    if (auto ended = wait_child(daemon.pid, 0ms)) {
      // Both callers pass answering_ itself, so this clears the pid of the daemon just reaped. On
      // a time-out the pid is kept instead, and the destructor can still stop the process.
      answering_.pid = -1;
      return std::unexpected(text(daemon.name, " ended (exit ", ended->exit_code, ", signal ", ended->signal, ")"));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(text(daemon.name, " did not answer within ", answer_limit.count(), " s"));
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::expected<void, std::string> SoundServer::load_devices_and_defaults() {
  // Loaded in this order because the remap source takes the monitor of one of the sinks as its
  // master.
  const std::vector<std::pair<std::string, std::string>> modules = {
      {"module-null-sink", "sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Speakers"},
      {"module-null-sink", "sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=MicFeed"},
      {"module-remap-source", "source_name=mic master=" + mic_master() +
                                  " channels=1 channel_map=mono source_properties=device.description=TestMic"},
  };
  for (const auto& [name, arguments] : modules) {
    if (auto loaded = load_module(name, arguments); !loaded) return std::unexpected(loaded.error());
  }
  // The remap source appears a moment after its module loads; until then a default cannot name it.
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  for (;;) {
    const auto sources = pactl({"list", "short", "sources"});
    // pactl separates the columns with tabs, so the tabs on both sides demand the whole name;
    // "micfeed.monitor" does not match.
    if (sources.ok() && sources.output.find("\tmic\t") != std::string::npos) break;
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string("the source mic never came"));
    std::this_thread::sleep_for(50ms);
  }
  // pipewire-pulse answers "Not supported" until the session manager has made its defaults metadata.
  for (;;) {
    // This loop shares its deadline with the one above, but the deadline is checked only after a
    // failed attempt, and each setter may itself wait up to answer_limit. The total can therefore
    // run past 5 s. The last error is what the caller gets.
    auto set = set_default_sink("speakers");
    if (set) set = set_default_source("mic");
    if (set) return set;
    if (std::chrono::steady_clock::now() >= deadline) return set;
    std::this_thread::sleep_for(50ms);
  }
}

std::expected<void, std::string> SoundServer::kill() {
  // Besides reporting misuse, this keeps 0 and -1 away from ::kill, where they mean the caller's
  // process group and every process it may signal.
  if (answering_.pid <= 0) return std::unexpected(std::string("the server is not running"));
  ::kill(answering_.pid, SIGKILL);  // our own daemon, by its pid
  // If the wait fails the pid is kept, so the daemon still counts as running and the destructor
  // tries again.
  if (!wait_child(answering_.pid, 5s)) return std::unexpected(answering_.name + " did not end on SIGKILL");
  answering_.pid = -1;
  for (auto& p : players_) stop_child(p.pid);
  players_.clear();
  return {};
}

std::expected<void, std::string> SoundServer::restart() {
  // Needs a daemon that has been reaped, by kill() or by a running() that saw it end. A restart
  // that times out leaves its new daemon recorded, so kill() must come before another attempt.
  if (answering_.pid > 0) return std::unexpected(std::string("the server is still running"));
  auto launched = kind_ == ServerKind::PulseAudio ? launch_pulseaudio() : launch_pipewire_pulse();
  if (!launched) return std::unexpected(text("the restart failed: ", launched.error(), "\n", log_tail()));
  return {};
}

std::expected<pid_t, std::string> SoundServer::start_player(const std::vector<std::string>& argv,
                                                            std::string_view log_name) {
  auto pid = spawn(argv, client_env(), log_name);
  // Success means only that the process was started. A player that cannot open its file or device
  // shows up later, through player_ended() or wait_player().
  if (pid) players_.push_back({*pid, std::string(log_name)});
  return pid;
}

std::expected<pid_t, std::string> SoundServer::play(const fs::path& file, std::string_view device) {
  return start_player({programs_.at("paplay").string(), std::string(player_latency), "--device=" + std::string(device),
                       file.string()},
                      "paplay");
}

std::expected<pid_t, std::string> SoundServer::play_as(std::string_view name, const fs::path& file,
                                                       std::string_view device) {
  const fs::path copy = run_ / "bin" / name;
  std::error_code ec;
  // A copy made earlier is used again: copy_file without an overwrite option fails on an existing
  // file, and a second player of the same name may start while the first still runs from it.
  if (!fs::exists(copy)) {
    fs::copy_file(programs_.at("pacat"), copy, ec);
    if (ec) return std::unexpected(text("cannot copy pacat to ", copy.string(), ": ", ec.message()));
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  // pacat takes its mode from the name it is called by, and paplay is the same program under
  // another name. A copy with a free name gives no such hint, so playback and the WAV format are
  // stated.
  return start_player({copy.string(), "--playback", std::string(player_latency), "--file-format=wav",
                       "--device=" + std::string(device), file.string()},
                      name);
}

void SoundServer::stop_player(pid_t pid) {
  for (auto it = players_.begin(); it != players_.end(); ++it) {
    // Only a pid in the list is signalled, so an old number that now belongs to another process is
    // left alone. The function returns right after the erase, which invalidates the iterator.
    if (it->pid != pid) continue;
    stop_child(pid);
    players_.erase(it);
    return;
  }
}

bool SoundServer::player_ended(pid_t pid) {
  for (auto it = players_.begin(); it != players_.end(); ++it) {
    if (it->pid != pid) continue;
    if (!wait_child(pid, 0ms)) return false;
    players_.erase(it);
    return true;
  }
  // An unknown pid counts as ended. The entry is erased when the end is first seen, so asking
  // again gives the same answer.
  return true;
}

std::optional<int> SoundServer::wait_player(pid_t pid, std::chrono::milliseconds limit) {
  for (auto it = players_.begin(); it != players_.end(); ++it) {
    if (it->pid != pid) continue;
    const auto exit = wait_child(pid, limit);
    // Nothing is returned for a player that still runs and also, below, for a pid not in the list.
    // The exit code can therefore be had only once, and not after player_ended() has reaped the
    // player.
    if (!exit) return std::nullopt;
    players_.erase(it);
    return exit->signal == 0 ? exit->exit_code : -1;
  }
  return std::nullopt;
}

std::vector<pid_t> SoundServer::daemon_pids() const {
  std::vector<pid_t> out;
  for (const Child* c : {&pipewire_, &wireplumber_, &answering_}) {
    // A daemon that has ended but has not been waited for is still listed, because only reaping
    // clears its pid. With PulseAudio the first two are never set.
    if (c->pid > 0) out.push_back(c->pid);
  }
  return out;
}

std::vector<pid_t> SoundServer::pids() const {
  std::vector<pid_t> out = daemon_pids();
  for (const auto& p : players_) out.push_back(p.pid);
  return out;
}

CommandResult SoundServer::pactl(const std::vector<std::string>& args, std::chrono::milliseconds limit) const {
  std::vector<std::string> argv{programs_.at("pactl").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_child(argv, client_env(), limit);
  return {r.exit_code, r.timed_out, r.output};
}

std::expected<std::uint32_t, std::string> SoundServer::load_module(std::string_view name, std::string_view arguments) {
  std::vector<std::string> args{"load-module", std::string(name)};
  std::istringstream words{std::string(arguments)};
  // Each word becomes its own argument, as a shell would pass it, but quotes are not interpreted:
  // a value with a space in it is split in two.
  for (std::string w; words >> w;) args.push_back(w);
  const auto r = pactl(args);
  if (!r.ok()) return std::unexpected(text("load-module ", name, ": ", text_of(r)));
  try {
    // stoul stops at the newline after the index, so "23\n" gives 23. It throws when no number
    // comes first, and the answer is then quoted in the error.
    return static_cast<std::uint32_t>(std::stoul(r.output));
  } catch (...) {
    return std::unexpected(text("load-module ", name, " answered \"", r.output, "\""));
  }
}

std::expected<void, std::string> SoundServer::unload_module(std::uint32_t index) {
  const auto r = pactl({"unload-module", std::to_string(index)});
  if (!r.ok()) return std::unexpected(text("unload-module ", index, ": ", text_of(r)));
  return {};
}

std::expected<std::uint32_t, std::string> SoundServer::module_of(std::string_view device_name) const {
  const auto r = pactl({"list", "short", "modules"});
  if (!r.ok()) return std::unexpected("list modules: " + text_of(r));
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    // A line holds index, module name and arguments, parted by tabs. In
    // "23\tmodule-null-sink\tsink_name=speakers" the tabs are at 2 and 19, so the arguments start
    // at 20 and the index is "23". Lines without a second tab are skipped.
    const auto first_tab = line.find('\t');
    const auto second_tab = first_tab == std::string::npos ? std::string::npos : line.find('\t', first_tab + 1);
    if (second_tab == std::string::npos) continue;
    if (!names_device(std::string_view(line).substr(second_tab + 1), device_name)) continue;
    try {
      return static_cast<std::uint32_t>(std::stoul(line.substr(0, first_tab)));
    } catch (...) {
      break;
    }
  }
  return std::unexpected(text("no module made ", device_name));
}

std::expected<std::string, std::string> SoundServer::info_field(std::string_view field) const {
  const auto r = pactl({"info"});
  if (!r.ok()) return std::unexpected("info: " + text_of(r));
  if (auto value = field_of(r.output, field)) return *value;
  return std::unexpected(text("info has no ", field));
}

std::expected<std::string, std::string> SoundServer::default_sink() const { return info_field("Default Sink"); }
std::expected<std::string, std::string> SoundServer::default_source() const { return info_field("Default Source"); }

std::expected<void, std::string> SoundServer::set_default_sink(std::string_view name) {
  const auto r = pactl({"set-default-sink", std::string(name)});
  if (!r.ok()) return std::unexpected("set-default-sink: " + text_of(r));
  // PipeWire's session manager applies the choice a moment later.
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  // Returns only when the server itself reports the new name, so a stream opened next on the
  // default sink gets this one. A failed query counts as "not yet" and is tried again.
  while (default_sink().value_or("") != name) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(text("the default sink never became ", name));
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

std::expected<void, std::string> SoundServer::set_default_source(std::string_view name) {
  const auto r = pactl({"set-default-source", std::string(name)});
  if (!r.ok()) return std::unexpected("set-default-source: " + text_of(r));
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  // Same handshake as for the sink: a refused command returns at once, while an accepted one is
  // polled until it shows.
  while (default_source().value_or("") != name) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(text("the default source never became ", name));
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

std::expected<fs::path, std::string> SoundServer::tone(double hz, int channels, double seconds, double gain_db) {
  // All four parameters are in the name, which makes it the key for reuse: 440 Hz, 2 channels, 20
  // s at -6 dB gives "t440_2c_20s_-6db.wav".
  const fs::path file = run_ / "tones" / text("t", hz, "_", channels, "c_", seconds, "s_", gain_db, "db.wav");
  if (fs::exists(file)) return file;
  const auto r = run_child({programs_.at("sox").string(), "-n", "-r", "48000", "-c", std::to_string(channels), "-b",
                            "16", "-e", "signed", file.string(), "synth", text(seconds), "sine",
                            text(hz), "gain", text(gain_db)},
                           environment_with({}), 30s);
  if (r.exit_code != 0 || r.timed_out) return std::unexpected("sox: " + text_of(r));
  return file;
}

std::expected<std::vector<float>, std::string> SoundServer::record(std::string_view source, std::size_t frames,
                                                                  int channels) {
  // 4800 frames of 2 channels take 4800 * 2 * 4 = 38400 bytes.
  const std::size_t bytes = frames * static_cast<std::size_t>(channels) * sizeof(float);
  // Multiplying before dividing keeps short recordings from rounding to zero: 4800 frames give 100
  // ms. The 10 s on top cover the start of parec and a source that is slow to deliver.
  const auto limit = std::chrono::milliseconds(frames * 1000 / 48000) + 10s;
  // 10 ms fragments, as the capture asks for: a large default would let an idle sink sleep in long blocks
  // and so change the very timing a test compares against.
  const auto r = run_child({programs_.at("parec").string(), "--raw", "--format=float32le", "--rate=48000",
                            "--latency-msec=10", "--channels=" + std::to_string(channels),
                            "--device=" + std::string(source)},
                           client_env(), std::chrono::duration_cast<std::chrono::milliseconds>(limit),
                           {.keep_stderr = false, .output_limit = bytes});
  // The byte count decides, not the exit code: run_child stops parec with a signal once enough has
  // come, so a good recording need not end with exit code 0. Standard error is left out because
  // its text would mix with the samples.
  if (r.output.size() < bytes) {
    const std::string why = r.timed_out ? std::string("timed out") : text("exit ", r.exit_code);
    return std::unexpected(text("parec of ", source, " gave ", r.output.size(), " of ", bytes, " bytes (", why, ")"));
  }
  std::vector<float> samples(frames * static_cast<std::size_t>(channels));
  // Only the wanted bytes are copied, since the output may hold more than was asked for.
  std::memcpy(samples.data(), r.output.data(), bytes);
  return samples;
}

std::string SoundServer::log_tail(std::size_t lines) const {
  std::string out;
  std::error_code ec;
  // Takes every file in the folder, players' logs included, in no fixed order. A folder that
  // cannot be read gives an empty string rather than an exception.
  for (const auto& entry : fs::directory_iterator(run_ / "logs", ec)) {
    out += "--- " + entry.path().filename().string() + "\n" + last_lines(entry.path(), lines);
  }
  return out;
}

void SoundServer::stop_all() noexcept {
  // Players go first, while their server is still there, then the daemons in the reverse of their
  // start order. Clearing each pid makes a second call harmless.
  for (auto& p : players_) stop_child(p.pid);
  players_.clear();
  for (Child* c : {&answering_, &wireplumber_, &pipewire_}) {
    if (c->pid > 0) stop_child(c->pid, 3s);
    c->pid = -1;
  }
}

// ---- the silent socket ----

struct SilentSocket::Counts {
  // Written by the serving thread and read by the test's thread, hence atomic. Both counts only
  // grow, so accepted minus closed is the number of connections the client still holds.
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> closed{0};
};

std::expected<std::unique_ptr<SilentSocket>, std::string> SilentSocket::open() {
  auto dir = make_temp_dir("ulvo-silent");
  if (!dir) return std::unexpected(dir.error());
  std::unique_ptr<SilentSocket> s(new SilentSocket());
  s->dir_ = *dir;
  s->path_ = *dir / "native";
  s->counts_ = std::make_shared<Counts>();
  s->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listen_fd_ < 0) return std::unexpected(text("socket: ", std::strerror(errno)));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy leaves out the last byte, and the structure was zeroed, so the path always ends in a
  // null.
  std::strncpy(addr.sun_path, s->path_.c_str(), sizeof addr.sun_path - 1);
  if (::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listen_fd_, 16) != 0) {
    return std::unexpected(text("bind ", s->path_.string(), ": ", std::strerror(errno)));
  }
  if (::pipe2(s->wake_fds_, O_CLOEXEC) != 0) return std::unexpected(text("pipe: ", std::strerror(errno)));
  // Started last, when all that serve() reads is in place. The raw pointer stays valid because
  // moving the unique_ptr does not move the object, and the destructor joins the thread.
  s->thread_ = std::thread([raw = s.get()] { raw->serve(); });
  return s;
}

SilentSocket::~SilentSocket() {
  // After a failed open() there is no thread to join, and descriptors never opened are still -1.
  // Otherwise the thread is woken and joined before anything is closed; closing first could leave
  // it polling a number already given to another file.
  if (thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] const auto n = ::write(wake_fds_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::size_t SilentSocket::accepted() const { return counts_->accepted.load(); }
std::size_t SilentSocket::closed_by_peer() const { return counts_->closed.load(); }

void SilentSocket::serve() {
  std::vector<int> peers;
  for (;;) {
    // Built anew each round: slot 0 is the wake pipe, slot 1 the listener, and the peers start at
    // slot 2.
    std::vector<pollfd> fds{{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (int p : peers) fds.push_back({p, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer >= 0) {
        peers.push_back(peer);
        counts_->accepted.fetch_add(1);
      }
    }
    // Walks the polled list rather than `peers`, which changes inside the loop. A peer accepted in
    // this round is not in the list yet and gets its turn in the next one.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);  // read and never answer
      // Reading drains what the client sends, so its writes do not stall while it waits for an
      // answer. A result of 0 means the client closed; an error other than EINTR is counted as
      // closed too.
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      ::close(fds[i].fd);
      std::erase(peers, fds[i].fd);
      counts_->closed.fetch_add(1);
    }
  }
  // Connections still open at the end are closed here without being counted, since it was not the
  // client that closed them.
  for (int p : peers) ::close(p);
}

}  // namespace capture::pulse::testing
