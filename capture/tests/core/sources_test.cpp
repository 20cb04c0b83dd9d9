// list_sources through the core: the backend's listing of the default output becomes the ranked list the
// page shows, without our own process; a failing listing rejects with its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_rig.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using Listing = std::expected<std::vector<AppAudio>, CaptureError>;

// What the backend lists and what the page must get for it. The listing decides how answer is
// read: with a value it is a JSON array, with an error it is that error's text.
struct SourcesCase {
  // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
  // be unique in the table.
  const char* name;
  Listing listing;
  std::string answer;  // the JSON text, or the rejection's text
};

// One entry as the page reads it.
std::string entry(const char* id, const char* name, bool meeting_app, bool active) {
  // The key order counts, since the test compares dumped text, and the name goes in unescaped, so
  // a quote or backslash in it would match no dump. inCall follows from the two flags: a silent
  // Zoom has meetingApp true, active false and so inCall false.
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","meetingApp":)" + flag(meeting_app) +
         R"(,"active":)" + flag(active) + R"(,"inCall":)" + flag(meeting_app && active) + R"(,"micOpen":false})";
}
std::string list(const std::vector<std::string>& entries) {
  std::string out = "[";
  // The comma goes before each entry but the first, so an empty list gives "[]", as an empty JSON
  // array dumps.
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]";
}

// A folded entry keeps the id of its first process: 101 and 102 become 101, while the silent 103
// stays apart. Within a rank the order is by name, so Amberol (603) comes before mpv (600)
// although it was listed later. That order ignores case but folding does not: 700, 701 and 702
// stay three entries, because "player" sits between the two "Player".
const SourcesCase cases[] = {
    {"TwoPlayingChromesFoldAndASilentOneStandsApart",
     Listing({{101, "chrome", true}, {102, "chrome", true}, {103, "chrome", false}}),
     list({entry("101", "Chrome", true, true), entry("103", "Chrome", true, false)})},
    {"ASilentMeetingAppIsListedAndASilentOtherIsNot", Listing({{200, "spotify", false}, {201, "zoom", false}}),
     list({entry("201", "Zoom", true, false)})},
    {"WindowsNamesMatchWholeInAnyCase", Listing({{300, "Zoom.EXE", false}, {301, "zoom64.exe", true}}),
     list({entry("300", "Zoom", true, false), entry("301", "zoom64.exe", false, true)})},
    {"LinuxNames",
     Listing({{400, "teams-for-linux", false}, {401, "google-chrome", false}, {402, "firefox-esr", false},
              {403, "telegram-desktop", false}, {404, "microsoft-edge", false}}),
     list({entry("401", "Chrome", true, false), entry("404", "Edge", true, false), entry("402", "Firefox", true, false),
           entry("400", "Microsoft Teams", true, false), entry("403", "Telegram", true, false)})},
    {"OurOwnProcessPidZeroAndAnUnreadableNameAreLeftOut",
     Listing({{CoreRig::own_pid, "zoom", true}, {0, "zoom", true}, {500, "", true}, {501, "slack", true}}),
     list({entry("501", "Slack", true, true)})},
    {"InACallThenMeetingAppsThenOthers",
     Listing({{600, "mpv", true}, {601, "zoom", false}, {602, "discord", true}, {603, "Amberol", true},
              {604, "chrome", false}}),
     list({entry("602", "Discord", true, true), entry("604", "Chrome", true, false), entry("601", "Zoom", true, false),
           entry("603", "Amberol", false, true), entry("600", "mpv", false, true)})},
    {"OnlyNeighboursWithTheSameNameFold",
     Listing({{700, "Player", true}, {701, "player", true}, {702, "Player", true}}),
     list({entry("700", "Player", false, true), entry("701", "player", false, true), entry("702", "Player", false, true)})},
    {"NothingPlaying", Listing(std::vector<AppAudio>{}), "[]"},
    {"AFailingListingRejectsWithItsText",
     Listing(std::unexpect, CaptureError{CaptureError::Kind::Device, "Connection refused"}), "Connection refused"},
};

class Sources : public ::testing::TestWithParam<SourcesCase> {};

TEST_P(Sources, ListedAsThePageReadsThem) {
  CoreRig rig;
  rig.backend->set_app_audio(GetParam().listing);
  const auto sources = rig.core->list_sources();
  if (GetParam().listing) {
    ASSERT_TRUE(sources) << sources.error().text();
    // Made an array from the start, because a default JSON value with nothing pushed into it would
    // dump as "null", not "[]".
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const auto& s : *sources) answer.push_back(to_json(s));
    EXPECT_EQ(answer.dump(), GetParam().answer);
  } else {
    ASSERT_FALSE(sources);
    EXPECT_EQ(sources.error().text(), GetParam().answer);
  }
  // One call must ask the backend exactly once, and must not start a capture to find its answer.
  EXPECT_EQ(rig.backend->list_calls(), 1u);
  EXPECT_TRUE(rig.backend->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Sources, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace capture
