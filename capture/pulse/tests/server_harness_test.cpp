// The sound-server harness itself, checked against the real daemons: the devices it promises carry what it
// says, players show up as the applications they pretend to be, and every process it starts is gone when it
// is. The capture tests trust all of this.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "goertzel.hpp"
#include "server_fixture.hpp"

#ifndef ULVO_TONE_FEEDER
#error "ULVO_TONE_FEEDER must name the tone_feeder program"
#endif

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;
using capture::testing::goertzel_power;
using capture::testing::strided_rms;

// Ratio of the two tones' powers in decibels, so a power 1000 times larger reads 30. The tiny term
// on both sides keeps the logarithm finite in silence: two zero powers give 0 dB, which fails a 30
// dB check instead of passing on a NaN or an infinity.
double db_over(std::span<const float> x, double hz, double other_hz) {
  const double a = goertzel_power(x, 0, 1, x.size(), hz);
  const double b = goertzel_power(x, 0, 1, x.size(), other_hz);
  return 10 * std::log10((a + 1e-20) / (b + 1e-20));
}

// "Key: value" pairs of one block of a `pactl list` answer, each block starting at a line without indent.
std::vector<std::map<std::string, std::string>> pactl_blocks(const std::string& listing) {
  std::vector<std::map<std::string, std::string>> blocks;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] != '\t' && line[0] != ' ') {
      blocks.emplace_back();
      continue;
    }
    // Indented lines ahead of the first header belong to no block, and back() on an empty vector
    // would be undefined.
    if (blocks.empty()) continue;
    const auto first = line.find_first_not_of(" \t");
    const auto eq = line.find(" = ", first);
    const auto colon = line.find(": ", first);
    // Whichever separator comes first splits the line, since a value may hold the other one:
    // media.name = "a: b" is cut at the equals sign, Description: x = y at the colon. A bare
    // heading such as "Properties:" has neither and is dropped, as is a line of blanks, where
    // first is npos and both searches find nothing.
    if (eq != std::string::npos && (colon == std::string::npos || eq < colon)) {
      std::string value = line.substr(eq + 3);
      // The size check keeps a lone quote, which is both front and back, from being taken for a
      // pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      blocks.back()[line.substr(first, eq - first)] = value;
    } else if (colon != std::string::npos) {
      blocks.back()[line.substr(first, colon - first)] = line.substr(colon + 2);
    }
  }
  return blocks;
}

// A failed pactl call reads as no streams, so a caller that polls simply tries again until its own
// limit.
std::vector<std::map<std::string, std::string>> sink_inputs(const SoundServer& server) {
  const auto r = server.pactl({"list", "sink-inputs"});
  return r.ok() ? pactl_blocks(r.output) : std::vector<std::map<std::string, std::string>>{};
}

std::optional<pid_t> parent_pid(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or a ')', so the fields are
  // counted from the last one: in "12 (a) b) S 7" what follows is state S and parent 7. A process
  // that is gone leaves the text empty and gives nullopt.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

class HarnessTest : public ServerTest {};

TEST_F(HarnessTest, TheDevicesHaveTheirNamesDescriptionsAndDefaults) {
  EXPECT_EQ(server->default_sink().value_or("?"), "speakers");
  EXPECT_EQ(server->default_source().value_or("?"), "mic");
  struct Expected {
    std::string list, name, description, channels;
  };
  const Expected table[] = {
      {"sinks", "speakers", "Speakers", "2"},
      {"sinks", "micfeed", "MicFeed", "1"},
      {"sources", "mic", "TestMic", "1"},
  };
  for (const auto& e : table) {
    const auto r = server->pactl({"list", e.list});
    ASSERT_TRUE(r.ok()) << r.output;
    bool found = false;
    for (const auto& block : pactl_blocks(r.output)) {
      // The parser keeps whatever blocks it meets, and at() throws on a missing key, so the name
      // is looked for before it is read.
      if (!block.contains("Name") || block.at("Name") != e.name) continue;
      found = true;
      EXPECT_EQ(block.at("Description"), e.description) << e.name;
      // The blanks around the count make it match as a whole word: " 2ch " is not found in a
      // specification that says 12ch.
      EXPECT_TRUE(block.at("Sample Specification").find(" " + e.channels + "ch ") != std::string::npos)
          << e.name << ": " << block.at("Sample Specification");
    }
    EXPECT_TRUE(found) << e.name << " is not among the " << e.list;
  }
}

// Which tone each source carries, for both layouts of the fake microphone.
struct Routing {
  const char* name;
  MicMaster mic;
  std::vector<std::pair<double, std::string>> players;  // tone, sink (mono on micfeed, stereo on speakers)
  std::string source;
  double expected_hz, other_hz;
  double expected_rms;  // of the recorded mono mix; 0 leaves it unchecked
};

// gtest creates the fixture with its parameter already set, so layout() can read it when SetUp
// starts the server.
class RoutingTest : public ServerTest, public ::testing::WithParamInterface<Routing> {
 protected:
  ServerLayout layout() const override { return {.mic = GetParam().mic}; }
};

TEST_P(RoutingTest, EachSourceCarriesItsPlayersOnly) {
  const Routing& c = GetParam();
  for (const auto& [hz, sink] : c.players) {
    auto file = server->tone(hz, sink == "micfeed" ? 1 : 2);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(server->play(*file, sink));
  }
  // The counts must be equal, which works because the server is new for this test and has no
  // streams but these players'.
  ASSERT_TRUE(eventually([&] { return sink_inputs(*server).size() == c.players.size(); }, 5s))
      << "the players' streams never showed";
  // Skip the first second: an idle source starts late and with a ramp.
  auto recorded = server->record(c.source, 48000 * 3, 1);
  ASSERT_TRUE(recorded) << recorded.error() << server->log_tail();
  // The span borrows recorded's storage and covers samples 48000 to 143999, the last two of the
  // three seconds asked for.
  const std::span<const float> tail(recorded->data() + 48000, 48000 * 2);
  EXPECT_GE(db_over(tail, c.expected_hz, c.other_hz), 30) << c.source;
  if (c.expected_rms > 0) {
    EXPECT_NEAR(strided_rms(tail, 0, 1, tail.size()), c.expected_rms, 0.02) << c.source;
  }
}

// The first two rows play the same pair of tones and record opposite ends, so a leak in either
// direction shows. The third plays only 1000 Hz and moves the microphone to the other sink. The
// level 0.354 is the RMS of a sine with amplitude 0.5, which is 0.5 / √2. The name field becomes
// part of the test's name, where gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RoutingTest,
    ::testing::Values(
        Routing{"mic_hears_micfeed", MicMaster::MicFeed, {{440, "micfeed"}, {1000, "speakers"}}, "mic", 440, 1000, 0.354},
        Routing{"monitor_hears_speakers", MicMaster::MicFeed, {{440, "micfeed"}, {1000, "speakers"}}, "speakers.monitor",
                1000, 440, 0},
        Routing{"mic_hears_speakers", MicMaster::Speakers, {{1000, "speakers"}}, "mic", 1000, 440, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HarnessTest, ACopyOfPacatPlaysUnderItsOwnNameAndPid) {
  auto file = server->tone(2500, 2);
  ASSERT_TRUE(file);
  auto pid = server->play_as("zoom", *file, "speakers");
  ASSERT_TRUE(pid) << pid.error();
  std::map<std::string, std::string> input;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& block : sink_inputs(*server)) {
          // Property values are text, and pactl_blocks has already taken their quotes off, so the
          // pid is compared as a plain string.
          if (block.contains("application.process.id") && block.at("application.process.id") == std::to_string(*pid)) {
            input = block;
            return true;
          }
        }
        return false;
      },
      5s))
      << "no sink-input of pid " << *pid << "\n"
      << server->log_tail();
  EXPECT_EQ(input["application.process.binary"], "zoom");
}

TEST_F(HarnessTest, TheFeedersChildPlaysOnItsOwnStream) {
  const pid_t self = ::getpid();
  auto feeder = server->start_player({ULVO_TONE_FEEDER, "--device=speakers", "tone:1000:1", "close", "wait:0.3", "child",
                                      "tone:1500:1"},
                                     "tone_feeder");
  ASSERT_TRUE(feeder) << feeder.error();
  const std::string feeder_id = std::to_string(*feeder);
  EXPECT_TRUE(eventually(
      [&] {
        // This poll has to come before the one for the child: the feeder's own stream is there
        // only until its "close" step, and a later look could miss it.
        for (const auto& b : sink_inputs(*server)) {
          if (b.contains("application.process.id") && b.at("application.process.id") == feeder_id) return true;
        }
        return false;
      },
      5s))
      << "the feeder's own stream never showed";
  std::optional<pid_t> child;
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& b : sink_inputs(*server)) {
          if (!b.contains("application.process.id") || b.at("application.process.id") == feeder_id) continue;
          const pid_t id = std::stoi(b.at("application.process.id"));
          // The parent is read from /proc while the child lives. If it has already ended,
          // parent_pid gives nullopt, which equals no pid, and the stream is passed over.
          if (parent_pid(id) == *feeder) child = id;
        }
        return child.has_value();
      },
      5s))
      << "no stream of a child of the feeder";
  // With no child found, value_or yields self and the check fails, so a missing child cannot slip
  // through here.
  EXPECT_NE(child.value_or(self), self);
  EXPECT_EQ(server->wait_player(*feeder, 10s), std::optional<int>(0)) << server->log_tail();
}

TEST_F(HarnessTest, AKilledServerComesBackOnTheSameSocketWithItsDevices) {
  auto file = server->tone(440, 2);
  ASSERT_TRUE(file);
  auto player = server->play(*file, "speakers");
  ASSERT_TRUE(player);
  // Pid and socket path are copied now because the restart replaces the process: the pid has to
  // differ afterwards while the path stays the same, so that clients can reconnect to the same
  // address.
  const pid_t before = server->server_pid();
  const std::string socket = server->socket_path().string();

  ASSERT_TRUE(server->kill());
  EXPECT_FALSE(server->running());
  EXPECT_FALSE(server->pactl({"info"}, 2s).ok()) << "the server still answers after its kill";
  // Asked once and without polling, so kill() must have seen the players end before it returns.
  EXPECT_TRUE(server->player_ended(*player)) << "the player outlived the server's kill";

  auto restarted = server->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_NE(server->server_pid(), before);
  EXPECT_EQ(server->socket_path().string(), socket);
  EXPECT_EQ(server->default_sink().value_or("?"), "speakers");
  EXPECT_EQ(server->default_source().value_or("?"), "mic");
  EXPECT_TRUE(server->module_of("micfeed"));
}

TEST_F(HarnessTest, ModulesUnloadAndDefaultsMove) {
  auto speakers = server->module_of("speakers");
  ASSERT_TRUE(speakers) << speakers.error();
  ASSERT_TRUE(server->unload_module(*speakers));
  // Polled, as the module may still be listed for a moment after the unload call returns.
  EXPECT_TRUE(eventually([&] { return !server->module_of("speakers"); }, 5s));
  const auto sinks = server->pactl({"list", "short", "sinks"});
  // The short list separates its columns with tabs, so the search matches the whole name and not a
  // longer one that contains it.
  EXPECT_EQ(sinks.output.find("\tspeakers\t"), std::string::npos) << sinks.output;

  ASSERT_TRUE(server->set_default_source("micfeed.monitor"));
  EXPECT_EQ(server->default_source().value_or("?"), "micfeed.monitor");
}

// Every process it started is stopped and reaped, $RUN is gone and this process's environment is as before.
TEST(HarnessTeardown, LeavesNoProcessNoFolderAndTheEnvironmentAsItWas) {
  // A plain TEST has no SetUp, so the check for missing programs is made here. The server has to
  // be a local of the body, because its teardown is what the later lines examine.
  const ServerKind kind = server_under_test();
  if (auto missing = missing_program(kind)) {
    if (in_ci()) FAIL() << *missing << " is not installed";
    GTEST_SKIP() << *missing << " is not installed";
  }
  ::setenv("PULSE_SERVER", "unix:/nowhere/before", 1);
  // Both are filled inside the inner scope and outlive it, since the server can no longer be asked
  // once the closing brace has destroyed it.
  std::vector<pid_t> pids;
  std::filesystem::path run;
  {
    auto server = SoundServer::start(kind);
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(std::getenv("PULSE_SERVER"), (*server)->address());
    auto file = (*server)->tone(440, 2);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*server)->play(*file, "speakers"));
    ASSERT_TRUE((*server)->play_as("zoom", *file, "speakers"));
    pids = (*server)->pids();
    run = (*server)->run_dir();
  }
  // Two of these are the players started above, which leaves one process for PulseAudio and three
  // for PipeWire.
  EXPECT_EQ(pids.size(), kind == ServerKind::PulseAudio ? 3u : 5u);
  for (pid_t pid : pids) {
    errno = 0;
    // Only -1 with ECHILD shows that a child was reaped: waitpid would return 0 for one still
    // running and the pid itself for one that ended but was never waited for. The look into /proc
    // then also covers a process that is no longer this one's child.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << pid << " was not reaped";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << pid << " still runs";
  }
  EXPECT_FALSE(std::filesystem::exists(run));
  // The value set before the start is a marker: finding it again tells a restored variable from
  // one that was merely removed.
  EXPECT_STREQ(std::getenv("PULSE_SERVER"), "unix:/nowhere/before");
  ::unsetenv("PULSE_SERVER");
}

TEST_F(HarnessTest, TheSilentSocketAcceptsAndNeverAnswers) {
  auto silent = SilentSocket::open();
  ASSERT_TRUE(silent) << silent.error();
  const auto pactl = find_on_path("pactl");
  ASSERT_TRUE(pactl);
  // The address goes into the child's environment only. The time limit is what ends this call,
  // because pactl connects and then waits for a reply that does not come.
  const auto r = run_child({pactl->string(), "info"}, environment_with({"PULSE_SERVER=" + (*silent)->address()}), 1500ms);
  EXPECT_TRUE(r.timed_out) << "pactl got an answer: " << r.output;
  EXPECT_EQ((*silent)->accepted(), 1u);
  // The socket may notice the hang-up a little after the client is killed, hence the poll.
  EXPECT_TRUE(eventually([&] { return (*silent)->closed_by_peer() == 1; }, 2s)) << "the killed client's end stayed open";
}

}  // namespace
}  // namespace capture::pulse::testing
