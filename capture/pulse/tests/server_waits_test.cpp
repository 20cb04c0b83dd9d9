// A sound server that accepts and never answers: every wait of the backend must end by itself, and a stop
// must not wait for any of them. Each wait is judged against another one that is left to run out beside it,
// so no test depends on how fast the machine is: a stop that waited for its connection to give up would
// return after the run left alone beside it had already given up.
#include <unistd.h>

#include <algorithm>
#include <set>

#include "capture/shared_mixer.hpp"
#include "recorder.hpp"
#include "server_fixture.hpp"
#include "server_rig.hpp"

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;

class PulseAudioOnlyWaitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_under_test() != ServerKind::PulseAudio) GTEST_SKIP() << "runs on pulseaudio only";
    auto opened = SilentSocket::open();
    ASSERT_TRUE(opened) << opened.error();
    silent = std::move(*opened);
    scope = std::make_unique<PulseServerScope>(silent->address(), dir.path() / "cookie");
    backend = std::make_unique<PulseBackend>(backend_services(log));
    mixer = std::make_shared<SharedMixer>(capture::testing::open_or_die(dir / "rec.ogg", *log));
  }

  StartedRun start(const CaptureRequest& request) {
    auto started = backend->start_run(mixer, request);
    if (!started) throw std::runtime_error("the start failed: " + started.error().text());
    return std::move(*started);
  }
  std::size_t lines() const { return log->lines().size(); }

  capture::testing::TempDir dir;
  std::shared_ptr<capture::testing::MemoryLogSink> log = std::make_shared<capture::testing::MemoryLogSink>();
  std::unique_ptr<SilentSocket> silent;
  std::unique_ptr<PulseServerScope> scope;
  std::unique_ptr<PulseBackend> backend;
  std::shared_ptr<SharedMixer> mixer;
};

TEST_F(PulseAudioOnlyWaitsTest, AStopEndsAConnectAtOnceAndALeftAloneConnectGivesUpAfter5s) {
  StartedRun left_alone = start({});
  EXPECT_EQ(left_alone.devices.mic, "");
  EXPECT_EQ(left_alone.devices.output, "");
  StartedRun stopped = start({});
  ASSERT_TRUE(eventually([&] { return silent->accepted() == 4; }, 5s)) << silent->accepted() << " connections";

  stopped.run->stop();
  EXPECT_EQ(lines(), 0u) << "the run left alone gave up before the stop beside it returned";
  EXPECT_TRUE(eventually([&] { return silent->closed_by_peer() == 2; }, 2s)) << "the stopped run kept its connections";

  ASSERT_TRUE(eventually([&] { return lines() == 2; }, 10s));
  const auto all = log->lines();
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
            (std::set<std::string>{"microphone capture ended: the sound server did not answer within 5 s",
                                   "system capture ended: the sound server did not answer within 5 s"}));
  left_alone.run->stop();
  EXPECT_EQ(lines(), 2u) << "the stopped run wrote a line";
}

TEST_F(PulseAudioOnlyWaitsTest, AListingGivesUpBeforeAProcessActivationDoes) {
  StartedRun follower = start({.source_id = std::to_string(::getpid()), .microphone = false});
  auto listing = backend->list_app_audio();
  ASSERT_FALSE(listing.has_value()) << "a listing from a server that never answers";
  EXPECT_EQ(listing.error().kind, CaptureError::Kind::Device);
  EXPECT_EQ(listing.error().text(), "the sound server did not answer within 2 s");
  EXPECT_EQ(lines(), 0u) << "the activation beside it gave up first: the listing waited too long";

  ASSERT_TRUE(eventually([&] { return lines() == 1; }, 10s));
  EXPECT_EQ(log->lines().front(), "system capture ended: process loopback activation timed out");
  follower.run->stop();
}

}  // namespace
}  // namespace capture::pulse::testing
