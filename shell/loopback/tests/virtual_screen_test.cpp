/*
 * Checks how a screen is read from a JSON body and how it is put into one log line. parse_screen()
 * gives either a whole screen, with the primary monitor moved to the front, or an error whose
 * exact text a test author will read. The tables below pin both outcomes, so a reworded message or
 * a new key must be changed here as well.
 */
#include "virtual_screen.hpp"

#include <gtest/gtest.h>

namespace shell::loopback {
namespace {

// A valid monitor to put before a broken one, so that the error has to name the right index.
const char* const one_monitor = R"({"x":0,"y":0,"w":1920,"h":1080,"scale":1})";

// The bodies are all well-formed JSON; what parse_screen() refuses is their content.
Json parsed(const std::string& text) { return Json::parse(text); }

TEST(VirtualScreen, TheDefaultIsOneFullHdMonitorWithThePointerInItsMiddle) {
  VirtualScreen screen;
  // The pointer's default follows from this size: half of 1920 is 960 and half of 1080 is 540.
  EXPECT_EQ(screen.monitors, (std::vector<Monitor>{{0, 0, 1920, 1080, 1.0}}));
  EXPECT_EQ(screen.pointer, (std::pair{960.0, 540.0}));
}

TEST(VirtualScreen, ReadsMonitorsWithThePrimaryFirst) {
  // In the second case the monitor at x -1280 is 1280 wide, so it ends at 0, just left of the
  // primary, and the pointer at -10.5 lies on it. Negative positions and fractions of a pixel are
  // valid for a pointer.
  struct Case {
    const char* body;
    std::vector<Monitor> monitors;
    std::optional<std::pair<double, double>> pointer;
  } cases[] = {
      {R"({"monitors":[{"x":0,"y":0,"w":1920,"h":1080,"scale":1,"primary":true},
                       {"x":1920,"y":0,"w":2880,"h":1620,"scale":1.5}],"pointer":[2500,300]})",
       {{0, 0, 1920, 1080, 1.0}, {1920, 0, 2880, 1620, 1.5}}, std::pair{2500.0, 300.0}},
      // The primary moves to the front; the rest keep their order.
      {R"({"monitors":[{"x":-1280,"y":0,"w":1280,"h":1024,"scale":1},
                       {"x":1920,"y":0,"w":2880,"h":1620,"scale":1.5,"primary":false},
                       {"x":0,"y":0,"w":1920,"h":1080,"scale":2,"primary":true}],"pointer":[-10.5,7]})",
       {{0, 0, 1920, 1080, 2.0}, {-1280, 0, 1280, 1024, 1.0}, {1920, 0, 2880, 1620, 1.5}}, std::pair{-10.5, 7.0}},
      // None marked: the first is the primary, as listed.
      {R"({"monitors":[{"x":100,"y":50,"w":800,"h":600,"scale":1.25}],"pointer":null})",
       {{100, 50, 800, 600, 1.25}}, std::nullopt},
      // No monitor at all; a pointer off every monitor is still a pointer.
      {R"({"monitors":[],"pointer":[5000,5000]})", {}, std::pair{5000.0, 5000.0}},
  };
  for (const auto& c : cases) {
    auto screen = parse_screen(parsed(c.body));
    ASSERT_TRUE(screen) << c.body << ": " << screen.error().text;
    // The lists are compared in order, so this also checks that the primary comes first and the
    // others keep their places.
    EXPECT_EQ(screen->monitors, c.monitors) << c.body;
    EXPECT_EQ(screen->pointer, c.pointer) << c.body;
  }
}

TEST(VirtualScreen, RefusesEveryMalformedBodyWithItsReason) {
  // Wraps one or more monitors in a body that is otherwise valid, so that only the monitor can be
  // the reason for a refusal.
  auto with_monitor = [](const std::string& monitor) {
    return R"({"monitors":[)" + monitor + R"(],"pointer":[1,1]})";
  };
  // Each body has one thing wrong, so the expected text does not depend on the order of the
  // checks. The value 4294967296 is 2 to the power of 32: cut to 32 bits it would turn into 0, so
  // it has to be refused as out of range. Monitors are counted from 0, and a missing member gets
  // the same message as one of the wrong type.
  struct Case {
    std::string body;
    const char* text;
  } cases[] = {
      {"[]", "the body must be a JSON object"},
      {R"({"pointer":null})", "`monitors` must be a list"},
      {R"({"monitors":{},"pointer":null})", "`monitors` must be a list"},
      {R"({"monitors":[]})", "`pointer` must be [x, y] or null"},
      {R"({"monitors":[],"pointer":[1]})", "`pointer` must be [x, y] or null"},
      {R"({"monitors":[],"pointer":[1,2,3]})", "`pointer` must be [x, y] or null"},
      {R"({"monitors":[],"pointer":{"x":1,"y":2}})", "`pointer` must be [x, y] or null"},
      {R"({"monitors":[],"pointer":["1",2]})", "`pointer` must hold two numbers"},
      {R"({"monitors":[],"pointer":null,"pointr":[1,2]})", "unknown key `pointr`"},
      {with_monitor("7"), "monitor 0 must be an object"},
      {with_monitor(R"({"y":0,"w":1,"h":1,"scale":1})"), "monitor 0: `x` must be a whole number"},
      {with_monitor(R"({"x":"0","y":0,"w":1,"h":1,"scale":1})"), "monitor 0: `x` must be a whole number"},
      {with_monitor(R"({"x":0.5,"y":0,"w":1,"h":1,"scale":1})"), "monitor 0: `x` must be a whole number"},
      {with_monitor(R"({"x":0,"y":null,"w":1,"h":1,"scale":1})"), "monitor 0: `y` must be a whole number"},
      {with_monitor(R"({"x":0,"y":0,"w":0,"h":1,"scale":1})"), "monitor 0: `w` must be above 0"},
      {with_monitor(R"({"x":0,"y":0,"w":1,"h":-5,"scale":1})"), "monitor 0: `h` must be above 0"},
      {with_monitor(R"({"x":0,"y":0,"w":4294967296,"h":1,"scale":1})"), "monitor 0: `w` is out of range"},
      {with_monitor(R"({"x":-4294967296,"y":0,"w":1,"h":1,"scale":1})"), "monitor 0: `x` is out of range"},
      {with_monitor(R"({"x":0,"y":0,"w":1,"h":1,"scale":0})"), "monitor 0: `scale` must be a number above 0"},
      {with_monitor(R"({"x":0,"y":0,"w":1,"h":1,"scale":-1.5})"), "monitor 0: `scale` must be a number above 0"},
      {with_monitor(R"({"x":0,"y":0,"w":1,"h":1,"scale":"2"})"), "monitor 0: `scale` must be a number above 0"},
      {with_monitor(R"({"x":0,"y":0,"w":1,"h":1})"), "monitor 0: `scale` must be a number above 0"},
      {with_monitor(R"({"x":0,"y":0,"w":1,"h":1,"scale":1,"primary":1})"), "monitor 0: `primary` must be true or false"},
      {with_monitor(R"({"x":0,"y":0,"w":1,"h":1,"scale":1,"width":1})"), "monitor 0: unknown key `width`"},
      {with_monitor(std::string(one_monitor) + R"(,{"x":0,"y":0,"w":1,"h":1,"scale":1,"x2":0})"),
       "monitor 1: unknown key `x2`"},
      {R"({"monitors":[{"x":0,"y":0,"w":1,"h":1,"scale":1,"primary":true},
                       {"x":1,"y":0,"w":1,"h":1,"scale":1,"primary":true}],"pointer":null})",
       "at most one monitor may be primary"},
  };
  for (const auto& c : cases) {
    auto screen = parse_screen(parsed(c.body));
    // Stops the test here if a body was accepted, since there is then no error to read below.
    ASSERT_FALSE(screen) << c.body;
    EXPECT_EQ(screen.error().text, c.text) << c.body;
  }
}

TEST(VirtualScreen, TheLogLineNamesTheMonitorCountAndThePointer) {
  // One monitor is written in the singular, and none takes the plural. Whole numbers lose their
  // decimals, so 960.0 reads 960 and -3.0 reads -3, while 2500.5 keeps its fraction.
  struct Case {
    VirtualScreen screen;
    const char* text;
  } cases[] = {
      {VirtualScreen{}, "screen set 1 monitor, pointer 960,540"},
      {VirtualScreen{{}, std::nullopt}, "screen set 0 monitors, no pointer"},
      {VirtualScreen{{{0, 0, 1, 1, 1.0}, {1, 0, 1, 1, 1.0}}, std::pair{2500.5, -3.0}},
       "screen set 2 monitors, pointer 2500.5,-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_log_text(c.screen), c.text);
}

}  // namespace
}  // namespace shell::loopback
