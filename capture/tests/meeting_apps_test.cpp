// The applications list_sources offers: which names are meeting applications, how the playing processes
// are ranked and folded, and which source ids name a process.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/audio_backend.hpp"
#include "capture/meeting_apps.hpp"
#include "capture/records.hpp"

namespace capture {
namespace {

// One line per entry, so that a failing case shows the whole list it got.
std::string describe(const std::vector<CaptureSource>& sources) {
  std::string out;
  for (const auto& s : sources) {
    // Id and name come first, and a flag is printed only when set, so two equal texts mean that
    // the six fields printed here agree.
    out += s.id + " " + s.name;
    if (s.meeting_app) out += " meetingApp";
    if (s.active) out += " active";
    if (s.in_call) out += " inCall";
    if (s.mic_open) out += " micOpen";
    out += "\n";
  }
  return out;
}

// A meeting application's entry, or another process's (always active when kept).
CaptureSource meeting(std::string id, std::string name, bool active) {
  // The values after the name are meeting_app, active, in_call and mic_open. A meeting application
  // counts as in a call exactly when it plays, so `active` is given twice.
  return {std::move(id), std::move(name), true, active, active, false};
}
// Silent processes of this kind are dropped from the list, so `active` is fixed to true, and
// in_call stays false however much they play.
CaptureSource other(std::string id, std::string name) { return {std::move(id), std::move(name), false, true, false, false}; }

// Only a complete match counts: a trailing space, a path, an added suffix or a stray byte makes
// the name unknown. Several executables may share one display name, as "Google-Chrome" and
// "chromium-browser" do.
TEST(MeetingApps, NamesAreComparedWholeAfterLowerCasing) {
  const struct {
    std::string file_name;
    // The name shown to the user, or nullopt if the file name is not a meeting application's.
    std::optional<std::string> display;
  } cases[] = {
      {"Zoom.EXE", "Zoom"},
      {"zoom64.exe", std::nullopt},
      {"zoom.exe ", std::nullopt},
      {"C:\\Program Files\\Zoom\\zoom.exe", std::nullopt},  // the file name only, never a path
      {"", std::nullopt},
      {"MS-Teams.exe", "Microsoft Teams"},
      {"WebexMTA.exe", "Webex"},
      {"webex", std::nullopt},  // no Linux name for Webex
      {"webexmta", std::nullopt},
      {"ZOOM", "Zoom"},
      {"teams-for-linux", "Microsoft Teams"},
      {"Google-Chrome", "Chrome"},
      {"chromium-browser", "Chrome"},
      {"microsoft-edge", "Edge"},
      {"firefox-esr", "Firefox"},
      {"firefox-bin", "Firefox"},
      {"Telegram-Desktop", "Telegram"},
      {"whatsapp", "WhatsApp"},
      {"chrome.exe.bak", std::nullopt},
      // Unicode lower-casing: a capital dotted I becomes "i", the Kelvin sign "k".
      {"D\xC4\xB0SCORD.EXE", "Discord"},
      {"SLAC\xE2\x84\xAA", "Slack"},
      // A Cyrillic capital O lower-cases to a Cyrillic o, which is not the Latin one.
      {"Z\xD0\x9EOM.EXE", std::nullopt},
      {"ZOOM\xFF", std::nullopt},
      {"\xFFzoom", std::nullopt},
      {"zoom\xC3", std::nullopt},  // a sequence cut short stays a byte
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_app_name(c.file_name), c.display) << c.file_name;
}

TEST(MeetingApps, EveryExecutableInBothTablesMatchesInCapitals) {
  for (const std::span<const MeetingApp> table : {std::span<const MeetingApp>(MEETING_APPS),
                                                   std::span<const MeetingApp>(LINUX_MEETING_APPS)}) {
    for (const MeetingApp& app : table) {
      std::string upper(app.executable);
      for (char& ch : upper) {
        // The name looked up is lower-cased before the comparison, so a table entry with a capital
        // could never match.
        ASSERT_FALSE(ch >= 'A' && ch <= 'Z') << app.executable;  // the tables hold lower case
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
      EXPECT_EQ(meeting_app_name(upper), std::string(app.display_name)) << upper;
    }
  }
  // The loop checks just the entries it finds. Pinning the first and the last one shows when
  // either end of MEETING_APPS changes.
  EXPECT_EQ(MEETING_APPS.front().executable, "zoom.exe");
  EXPECT_EQ(MEETING_APPS.back().executable, "telegram.exe");
}

// Entries form three groups: playing meeting applications, silent ones, then other playing
// processes. In each group they are sorted by lower-cased name, ties keep the listing's order, and
// neighbours with the same displayed name fold into the first. So vlc 23, mpv 24, vlc 25 sort to
// 24, 23, 25, and 25 folds into 23. "Player", "player", "Player" tie, keep their order and stay
// three entries, since folding compares the exact name.
TEST(MeetingApps, RankingKeepsFoldsAndOrders) {
  const struct {
    const char* name;
    // Process id, executable name and whether the process is playing sound, in the order the
    // system listed them.
    std::vector<AppAudio> listing;
    // Entries with this id are left out even when they are playing; cases that do not test this
    // use 1, which their listings do not contain.
    std::uint32_t own_pid;
    std::vector<CaptureSource> expected;
  } cases[] = {
      {"playing browser processes fold into the first; the silent one is its own entry",
       {{101, "chrome", true}, {102, "chrome", true}, {103, "chrome", false}},
       1,
       {meeting("101", "Chrome", true), meeting("103", "Chrome", false)}},
      {"a silent meeting application stays, a silent other process goes",
       {{200, "spotify", false}, {201, "zoom", false}},
       1,
       {meeting("201", "Zoom", false)}},
      {"own process, pid 0 and an unreadable name are left out",
       {{0, "zoom", true}, {300, "zoom", true}, {301, "", true}, {302, "firefox", true}},
       300,
       {meeting("302", "Firefox", true)}},
      {"in a call, then silent meeting applications, then other playing processes, each by name",
       {{10, "Amberol", true},
        {11, "zoom", false},
        {12, "chrome", false},
        {13, "Zoom.exe", true},
        {14, "discord", true},
        {15, "mpv", true},
        {16, "Zed", true}},
       1,
       {meeting("14", "Discord", true), meeting("13", "Zoom", true), meeting("12", "Chrome", false),
        meeting("11", "Zoom", false), other("10", "Amberol"), other("15", "mpv"), other("16", "Zed")}},
      {"names equal after lower-casing keep the listing's order; only equal neighbours fold",
       {{20, "Player", true}, {21, "player", true}, {22, "Player", true}},
       1,
       {other("20", "Player"), other("21", "player"), other("22", "Player")}},
      {"sorting brings one application's processes together, the first id stays",
       {{23, "vlc", true}, {24, "mpv", true}, {25, "vlc", true}},
       1,
       {other("24", "mpv"), other("23", "vlc")}},
      {"one application's name in two groups is offered in both",
       {{26, "Zoom", true}, {27, "zoom", false}, {28, "Zoom", false}},
       1,
       {meeting("26", "Zoom", true), meeting("27", "Zoom", false)}},
      {"non-ASCII capitals sort as lower case",
       {{30, "\xC3\x84rger", true}, {31, "\xC3\xA4pfel", true}},
       1,
       {other("31", "\xC3\xA4pfel"), other("30", "\xC3\x84rger")}},
      {"bytes compare unsigned, and a prefix sorts first",
       {{32, "\xC3\xA9" "clair", true}, {33, "zed", true}, {34, "mpv-extra", true}, {35, "MPV", true}},
       1,
       {other("35", "MPV"), other("34", "mpv-extra"), other("33", "zed"), other("32", "\xC3\xA9" "clair")}},
      {"a look-alike of Zoom in Cyrillic is another process, kept by its own name",
       {{40, "Z\xD0\x9EOM.EXE", true}, {41, "Z\xD0\x9EOM.EXE", false}},
       1,
       {other("40", "Z\xD0\x9EOM.EXE")}},
      {"nothing playing and no meeting application", {{50, "bash", false}}, 1, {}},
      {"pid 4294967295 is written in full", {{4294967295u, "teams", false}}, 1, {meeting("4294967295", "Microsoft Teams", false)}},
  };
  // Comparing the described texts makes a failure print both complete lists.
  for (const auto& c : cases) EXPECT_EQ(describe(rank_sources(c.listing, c.own_pid)), describe(c.expected)) << c.name;
}

TEST(MeetingApps, RankedListAsThePageReadsIt) {
  const auto ranked = rank_sources({{7, "mpv", true}, {9, "teams.exe", true}, {8, "slack", false}}, 1);
  // ordered_json keeps keys in the order of insertion, so the comparison below fixes the order of
  // the fields as well as their values.
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& s : ranked) j.push_back(to_json(s));
  EXPECT_EQ(j.dump(),
            R"([{"id":"9","name":"Microsoft Teams","meetingApp":true,"active":true,"inCall":true,"micOpen":false},)"
            R"({"id":"8","name":"Slack","meetingApp":true,"active":false,"inCall":false,"micOpen":false},)"
            R"({"id":"7","name":"mpv","meetingApp":false,"active":true,"inCall":false,"micOpen":false}])");
}

// Answers list_app_audio from a fixed listing; starts nothing.
class ListingBackend final : public AudioBackend {
 public:
  explicit ListingBackend(std::expected<std::vector<AppAudio>, CaptureError> listing) : listing_(std::move(listing)) {}
  // The interface demands this method; a test that starts a run by mistake gets an Unsupported
  // error.
  std::expected<StartedRun, CaptureError> start_run(std::shared_ptr<SharedMixer>, const CaptureRequest&) override {
    return std::unexpected(CaptureError{CaptureError::Kind::Unsupported, "this backend only lists"});
  }
  // Returns a copy, so repeated calls give the same answer. The loop below relies on this when it
  // queries one backend twice.
  std::expected<std::vector<AppAudio>, CaptureError> list_app_audio() override { return listing_; }

 private:
  std::expected<std::vector<AppAudio>, CaptureError> listing_;
};

TEST(MeetingApps, SessionsFromTheBackend) {
  using Listing = std::expected<std::vector<AppAudio>, CaptureError>;
  const struct {
    const char* name;
    Listing listing;
    std::string sessions;  // describe() of the answer, or the error's text
    // Expected from refresh_playing_sessions: true as soon as one offered entry is active, whether
    // or not it is a meeting application. A failed listing counts as nothing playing.
    bool playing;
  } cases[] = {
      {"a failing listing passes its error",
       Listing(std::unexpect, CaptureError{CaptureError::Kind::Device, "Connection refused"}), "Connection refused",
       false},
      {"a playing meeting application", Listing({{5, "zoom", true}, {6, "mpv", false}}), "5 Zoom meetingApp active inCall\n",
       true},
      {"a playing other process", Listing({{6, "mpv", true}}), "6 mpv active\n", true},
      {"only silent meeting applications", Listing({{5, "zoom", false}}), "5 Zoom meetingApp\n", false},
      {"only our own process plays", Listing({{77, "zoom", true}, {0, "mpv", true}}), "", false},
      {"an empty listing", Listing(std::vector<AppAudio>{}), "", false},
  };
  // The id of the "zoom" entry in the case where only our own process plays; with pid 0 left out
  // as well, that list comes out empty.
  const std::uint32_t own_pid = 77;
  for (const auto& c : cases) {
    ListingBackend backend(c.listing);
    const auto sessions = list_audio_sessions(backend, own_pid);
    // The listing is itself an expected value: if it holds an error, kind and text must come
    // through list_audio_sessions unchanged.
    if (c.listing) {
      ASSERT_TRUE(sessions) << c.name;
      EXPECT_EQ(describe(*sessions), c.sessions) << c.name;
    } else {
      ASSERT_FALSE(sessions) << c.name;
      EXPECT_EQ(sessions.error().kind, c.listing.error().kind) << c.name;
      EXPECT_EQ(sessions.error().text(), c.sessions) << c.name;
    }
    EXPECT_EQ(refresh_playing_sessions(backend, own_pid), c.playing) << c.name;
  }
}

// An id is an optional single plus sign followed by ASCII digits up to the end of the string.
// Leading zeros do not count towards the size, and the limit is 2^32 - 1 = 4294967295; one more is
// refused rather than wrapped to 0. The case with a NUL passes its length, 3, because a plain
// literal would end at "42" and be accepted.
TEST(ProcessId, SourceIdsThatNameAProcess) {
  const struct {
    // An absent id is a case of its own and, like an unreadable one, names no process.
    std::optional<std::string> source_id;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"42", 42u},
      {"+42", 42u},
      {"0042", 42u},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"+0004294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"system", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"4 2", std::nullopt},
      {"42x", std::nullopt},
      {"0x2A", std::nullopt},
      {"\xD9\xA4\xD9\xA2", std::nullopt},  // Arabic-Indic digits are not ASCII digits
      {std::string("42\0", 3), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_process_id(c.source_id), c.pid) << c.source_id.value_or("(absent)");
}

}  // namespace
}  // namespace capture
