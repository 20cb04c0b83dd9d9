// choose_device and list_devices: which choices ask the watchdog for a switch, and which are refused.
#include <gtest/gtest.h>

#include "core_script.hpp"

namespace capture {
namespace {

using namespace capture::testing;

// The request for rows that start on a given microphone or without the system channel. nullopt
// means the default microphone, not a channel switched off: chosen(std::nullopt, false) turns off
// only the system channel.
StartRequest chosen(std::optional<std::string> mic, bool system = true) {
  StartRequest r;
  r.mic_uid = std::move(mic);
  // The output device belongs to this channel. With it off, choosing "hdmi-2" is expected to set
  // outputUid but leave outputSwitchPending false, so the next tick starts no second run.
  r.system = system;
  return r;
}

// The refusal quotes the channel as it was given, capital included. Defined above the table
// because objects in one file are initialized from top to bottom, and the table copies this value
// while it is built.
const nlohmann::ordered_json no_mic_device = {{"error", "no such device to choose: Mic"}};

// Each choice is followed by a tick, which switches only when the choice asked for it.
const Scenario scenarios[] = {
    {.name = "with nothing open any choice answers false",
     .open = false,
     .steps = {{.at = 0, .what = Do::Choose, .text = "Mic", .uid = "usb-1", .expect = {{"/answer", false}}},
               {.at = 0, .what = Do::Choose, .text = "mic", .uid = "usb-1", .expect = {{"/answer", false}}}}},

    {.name = "the channel's name is compared exactly",
     .steps = {{.at = 1, .what = Do::Choose, .text = "Mic", .uid = "usb-1", .expect = {{"/answer", no_mic_device}}},
               {.at = 1, .what = Do::Choose, .text = "", .uid = "usb-1",
                .expect = {{"/answer", {{"error", "no such device to choose: "}}}}},
               {.at = 1, .what = Do::Choose, .text = "mic ", .uid = "usb-1",
                .expect = {{"/answer", {{"error", "no such device to choose: mic "}}}, {"/recording/micUid", nullptr}}},
               {.at = 1.5, .what = Do::Tick, .expect = {{"/starts", 1}}}}},

    {.name = "another microphone asks for a switch",
     .steps = {{.at = 1, .what = Do::Choose, .text = "mic", .uid = "usb-1",
                .expect = {{"/answer", true}, {"/recording/micUid", "usb-1"}, {"/recording/micSwitchPending", true}}},
               {.at = 1.5, .what = Do::Tick, .expect = {{"/starts", 2}, {"/runs/1/micUid", "usb-1"}}}},
     .log = {"a device was chosen while the meeting was running — rebuilding onto it                  "
             "(mic \"usb-1\", output None)",
             "capture rebuilt: mic=true, system=true"}},

    {.name = "an empty id is the default device, which is the one in use",
     .steps = {{.at = 1, .what = Do::Choose, .text = "mic", .uid = "",
                .expect = {{"/answer", true}, {"/recording/micUid", nullptr}, {"/recording/micSwitchPending", false}}},
               {.at = 1.5, .what = Do::Tick, .expect = {{"/starts", 1}}}}},

    {.name = "the device in use asks for nothing",
     .start = chosen("usb-1"),
     .steps = {{.at = 1, .what = Do::Choose, .text = "mic", .uid = "usb-1",
                .expect = {{"/answer", true}, {"/recording/micSwitchPending", false}}},
               {.at = 1.5, .what = Do::Tick, .expect = {{"/starts", 1}}}}},

    {.name = "the default device after a chosen one asks for a switch",
     .start = chosen("usb-1"),
     .steps = {{.at = 1, .what = Do::Choose, .text = "mic", .uid = std::nullopt,
                .expect = {{"/answer", true}, {"/recording/micUid", nullptr}, {"/recording/micSwitchPending", true}}},
               {.at = 1.5, .what = Do::Tick, .expect = {{"/starts", 2}, {"/runs/1/micUid", nullptr}}}},
     .log = {"a device was chosen while the meeting was running — rebuilding onto it                  "
             "(mic None, output None)",
             "capture rebuilt: mic=true, system=true"}},

    {.name = "a device for a channel that is off is kept but switches nothing",
     .start = chosen(std::nullopt, false),
     .steps = {{.at = 1, .what = Do::Choose, .text = "output", .uid = "hdmi-2",
                .expect = {{"/answer", true}, {"/recording/outputUid", "hdmi-2"}, {"/recording/outputSwitchPending", false}}},
               {.at = 1.5, .what = Do::Tick, .expect = {{"/starts", 1}}}}},
};

// Holds no state: play() builds a new rig for each row, so no row sees another's recording.
class Devices : public ::testing::TestWithParam<Scenario> {};

// A failed ASSERT in play() returns only from play(), so nothing that relies on its success may
// follow here.
TEST_P(Devices, Scenario) { play(GetParam()); }

// A row shows up as Table/Devices.Scenario/the_device_in_use_asks_for_nothing, so two row names
// must not become equal once test_name has replaced their spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, Devices, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return test_name(info.param.name); });

// The table's suite is registered as Table/Devices, so this plain test sits in a separate suite
// and needs no parameter.
TEST(Devices, TheListsAreEmptyAndTouchNothing) {
  CoreRig rig;
  rig.start();
  // Taken while a recording is open, so the comparison below covers real bookkeeping rather than
  // null on both sides.
  const auto before = rig.recording_fields();
  // Compared as text, which also fixes the order of the keys.
  EXPECT_EQ(to_json(rig.core->list_devices()).dump(), R"({"inputs":[],"outputs":[]})");
  EXPECT_EQ(rig.recording_fields(), before);
  // The one request is the start above: listing devices must not start a run.
  EXPECT_EQ(rig.backend->requests().size(), 1u);
  // The empty lists have to come from the core itself, without asking the backend.
  EXPECT_EQ(rig.backend->list_calls(), 0u);
}

}  // namespace
}  // namespace capture
