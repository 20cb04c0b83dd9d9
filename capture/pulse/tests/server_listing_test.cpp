// The applications that play on the default output, as list_sources answers them from the real server.
#include <algorithm>

#include "capture/meeting_apps.hpp"
#include "capture_fixture.hpp"

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;

// Two sources match only if id, name and all four flags agree, so one wrong flag is enough to fail
// the listing.
bool same(const CaptureSource& a, const CaptureSource& b) {
  return a.id == b.id && a.name == b.name && a.meeting_app == b.meeting_app && a.active == b.active &&
         a.in_call == b.in_call && a.mic_open == b.mic_open;
}

std::string describe(const std::vector<CaptureSource>& list) {
  std::string out;
  for (const auto& s : list) {
    out += "  {" + s.id + ", " + s.name + ", meeting " + std::to_string(s.meeting_app) + ", active " +
           std::to_string(s.active) + ", in call " + std::to_string(s.in_call) + ", mic " + std::to_string(s.mic_open) +
           "}\n";
  }
  return out;
}

class ListingTest : public CaptureTest {};

TEST_F(ListingTest, PlayersOnTheDefaultOutputAreListedByProcessAndTheServerGoneRejects) {
  const pid_t zoom = play(2500, "speakers", "zoom");
  const pid_t other = play(1000, "speakers");
  const pid_t on_mic = play(440, "micfeed");
  wait_for_streams({zoom, other, on_mic});

  // The order counts, because std::equal below compares by position: the zoom player first, then
  // the plain one. The player on micfeed has no entry, since it does not play on the default
  // output.
  const std::vector<CaptureSource> expected = {
      {std::to_string(zoom), "Zoom", true, true, true, false},
      {std::to_string(other), "pacat", false, true, false, false},  // paplay is a link to pacat
  };
  std::vector<CaptureSource> listed;
  const bool as_expected = eventually(
      [&] {
        auto answer = rig->core().list_sources();
        // A failed listing counts as "not yet" and is tried again until the time runs out.
        if (!answer) return false;
        // Kept outside the lambda, so that a failed expectation prints the last listing that was
        // answered.
        listed = *answer;
        // The sizes are compared first because std::equal with three iterators would read past the
        // end of `expected` if more sources were listed.
        return listed.size() == expected.size() && std::equal(listed.begin(), listed.end(), expected.begin(), same);
      },
      5s, 100ms);
  EXPECT_TRUE(as_expected) << "listed:\n" << describe(listed) << "expected:\n" << describe(expected);
  EXPECT_TRUE(refresh_playing_sessions(rig->backend(), rig->own_pid()));

  // From here on both calls that succeeded above have to report the failure.
  ASSERT_TRUE(server->kill());
  const auto gone = rig->core().list_sources();
  ASSERT_FALSE(gone.has_value()) << "a listing without a server";
  EXPECT_EQ(gone.error().kind, CaptureError::Kind::Device);
  EXPECT_FALSE(gone.error().text().empty());
  EXPECT_FALSE(refresh_playing_sessions(rig->backend(), rig->own_pid()));
}

}  // namespace
}  // namespace capture::pulse::testing
