// The paced fake's settings file: every key read, defaults kept, and each mistake refused on one line
// that names the key.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/fake/paced_config.hpp"
#include "temp_dir.hpp"

namespace capture::fake {
namespace {

// The microphone sets four keys and the system only stopAfterSec, so defaults are checked beside
// values that were read: the system keeps 1000 Hz and -12 dBFS although its object is present.
TEST(PacedConfig, EveryKeyIsReadAndTheRestKeepsItsDefault) {
  const auto config = parse_paced_config(R"({
    "microphone": {"hz": 523.25, "dbfs": -20, "name": "Desk Mic", "failToOpen": "no such device"},
    "system": {"stopAfterSec": 5},
    "apps": [{"pid": 4242, "image": "zoom", "active": true}, {"pid": 4294967295}]
  })");
  // Must be an ASSERT: the lines below dereference config, which is undefined when it holds an
  // error. The streamed error() is evaluated only when the check fails.
  ASSERT_TRUE(config) << config.error();
  EXPECT_DOUBLE_EQ(config->microphone.hz, 523.25);
  EXPECT_DOUBLE_EQ(config->microphone.dbfs, -20);
  EXPECT_EQ(config->microphone.name, "Desk Mic");
  EXPECT_EQ(config->microphone.fail_to_open, std::optional<std::string>("no such device"));
  EXPECT_FALSE(config->microphone.stop_after_sec);
  EXPECT_DOUBLE_EQ(config->system.hz, 1000);
  EXPECT_DOUBLE_EQ(config->system.dbfs, -12);
  EXPECT_EQ(config->system.name, "Fake Output");
  EXPECT_FALSE(config->system.fail_to_open);
  // Comparing with a filled optional checks presence and value at once; 5 is exact in a double, so
  // plain equality will do.
  EXPECT_EQ(config->system.stop_after_sec, std::optional<double>(5));
  ASSERT_EQ(config->apps.size(), 2u);
  EXPECT_EQ(config->apps[0].pid, 4242u);
  EXPECT_EQ(config->apps[0].image_name, "zoom");
  EXPECT_TRUE(config->apps[0].active);
  // The largest 32-bit value is still accepted; one more, 4294967296, is refused in the next test.
  // This entry also shows that pid alone makes a valid app.
  EXPECT_EQ(config->apps[1].pid, 4294967295u);
  EXPECT_EQ(config->apps[1].image_name, "");
  EXPECT_FALSE(config->apps[1].active);

  const auto empty = parse_paced_config("{}");
  ASSERT_TRUE(empty);
  EXPECT_DOUBLE_EQ(empty->microphone.hz, 440);
  EXPECT_EQ(empty->microphone.name, "Fake Microphone");
  EXPECT_TRUE(empty->apps.empty());
}

// Each case holds one mistake and compares the whole text, so wording and key path are both fixed.
// Array entries count from 0: a second app without a pid is reported as apps[1].
TEST(PacedConfig, MistakesAreRefusedNamingTheKey) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Both ends of the hz range are excluded, hence the cases at exactly 0 and 24000. A null counts
  // as a wrong type, not as an absent key that would take its default.
  const Case cases[] = {
      {R"([])", "must be a JSON object"},
      {R"({"volume": 3})", "unknown key \"volume\""},
      {R"({"microphone": {"hz": 440, "gain": 2}})", "microphone: unknown key \"gain\""},
      {R"({"microphone": 440})", "microphone: must be an object"},
      {R"({"system": {"hz": "440"}})", "system.hz: must be a number"},
      {R"({"system": {"hz": 0}})", "system.hz: must be above 0 and below 24000"},
      {R"({"system": {"hz": 24000}})", "system.hz: must be above 0 and below 24000"},
      {R"({"system": {"dbfs": 3}})", "system.dbfs: must be 0 or below"},
      {R"({"system": {"dbfs": null}})", "system.dbfs: must be a number"},
      {R"({"microphone": {"name": 7}})", "microphone.name: must be a string"},
      {R"({"microphone": {"failToOpen": true}})", "microphone.failToOpen: must be a string"},
      {R"({"system": {"stopAfterSec": -1}})", "system.stopAfterSec: must be 0 or more"},
      {R"({"apps": {"pid": 1}})", "apps: must be an array"},
      {R"({"apps": [7]})", "apps[0]: must be an object"},
      {R"({"apps": [{"pid": 1}, {"image": "zoom"}]})", "apps[1]: \"pid\" is missing"},
      {R"({"apps": [{"pid": -1}]})", "apps[0].pid: must be a whole number from 0 to 4294967295"},
      {R"({"apps": [{"pid": 1.5}]})", "apps[0].pid: must be a whole number from 0 to 4294967295"},
      {R"({"apps": [{"pid": 4294967296}]})", "apps[0].pid: must be a whole number from 0 to 4294967295"},
      {R"({"apps": [{"pid": 1, "image": 3}]})", "apps[0].image: must be a string"},
      {R"({"apps": [{"pid": 1, "active": "yes"}]})", "apps[0].active: must be true or false"},
      {R"({"apps": [{"pid": 1, "name": "zoom"}]})", "apps[0]: unknown key \"name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto config = parse_paced_config(c.json);
    // Leaves the whole test at the first accepted mistake, because error() may not be called on a
    // result that holds a value.
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(PacedConfig, UnreadableFilesAndBrokenJsonGiveOneLineWithThePath) {
  capture::testing::TempDir dir;
  struct Case {
    std::string name;
    const char* content;  // nullptr: no such file
    // Only the beginning is compared, after the path and ": "; the rest of a parse message is left
    // open.
    std::string error_starts;
  };
  const Case cases[] = {
      {"absent.json", nullptr, "cannot read it: No such file or directory"},
      {"cut.json", "{\"system\": {\"hz\":\n", "not JSON: parse error at line 2"},
      {"trailing.json", "{} {}", "not JSON: "},
      {"empty.json", "", "not JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is read. Empty content is not null, so empty.json is created with no bytes.
    if (c.content) std::ofstream(dir / c.name) << c.content;
    const auto config = read_paced_config(dir / c.name);
    ASSERT_FALSE(config);
    const std::string prefix = (dir / c.name).string() + ": ";
    EXPECT_TRUE(config.error().starts_with(prefix + c.error_starts)) << config.error();
    EXPECT_EQ(config.error().find('\n'), std::string::npos) << config.error();
  }
  // A directory exists but cannot be read as a file, so the system's text differs from that for an
  // absent path.
  const auto directory = read_paced_config(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), dir.path().string() + ": cannot read it: Is a directory");
  EXPECT_EQ(read_paced_config("").error(), "no file named");
}

}  // namespace
}  // namespace capture::fake
