// The application commands: matching, sync versus async answering, registered bodies, argument texts.
#include <set>
#include <stdexcept>

#include "app/app_commands.hpp"
#include "app/early.hpp"
#include "app/guard.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

using testing::AppHarness;
using testing::rejection;

// Every listed command has its body once the application is built.
TEST(AppCommandsRegistry, TheApplicationRegistersABodyForEveryListedName) {
  // This harness uses the application's own builder, so the registry is already filled; most tests
  // below start from an empty one instead.
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    for (const auto& spec : command_table) EXPECT_TRUE(app.state<AppCommands>().find(spec.name)) << spec.name;
  });
}

// The dispatcher over a registry of the test's own: no listed name has a body until the test adds one.
shell::Builder builder_without_bodies() {
  // The dispatcher looks bodies up in the managed AppCommands, which starts empty here. Tests
  // therefore add bodies through app.state<AppCommands>() while the application is already
  // running, and the next call sees them.
  shell::Builder builder;
  builder.manage(AppCommands{});
  builder.manage(Handover{});
  builder.invoke_handler(dispatch_app_command);
  return builder;
}

// The async commands still without a body, in table order. Tests take names from the front of this
// list instead of fixing them, so they don't depend on which commands the table holds, only on
// there being enough async ones.
std::vector<std::string> free_async_names(const AppCommands& commands) {
  std::vector<std::string> free;
  for (const auto& spec : command_table) {
    if (spec.kind == CommandKind::async && !commands.find(spec.name)) free.emplace_back(spec.name);
  }
  return free;
}

// Pins the command table. Names are collected in sets, so 29 counts distinct names, and the sync
// set is compared whole: moving a command between sync and async fails here.
TEST(CommandTable, HoldsTheTwentyNineNamesWithSevenSync) {
  std::set<std::string_view> names;
  std::set<std::string_view> sync;
  for (const auto& spec : command_table) {
    names.insert(spec.name);
    if (spec.kind == CommandKind::sync) sync.insert(spec.name);
  }
  EXPECT_EQ(names.size(), 29u);
  EXPECT_EQ(sync, (std::set<std::string_view>{"set_handover", "request_quit", "show_window", "early_take",
                                              "set_autostart", "autostart_status", "request_restart"}));
  std::set<std::size_t> lengths;
  for (auto name : names) lengths.insert(name.size());
  // Lengths that no listed name has; the two checks after the loop pin the shortest and the
  // longest. The near-miss test further down relies on these: "sign_i" has 6 bytes, one under the
  // 7 of sign_in, and "withdraw_meeting_offersx" has 24, one over the longest name's 23.
  for (std::size_t none : {8u, 17u, 19u, 21u}) EXPECT_FALSE(lengths.contains(none)) << none;
  EXPECT_EQ(*lengths.begin(), 7u);
  EXPECT_EQ(*lengths.rbegin(), 23u);
}

// Exercises the registry alone, without a running application. A refused add comes back as an
// error that says why, so a second body doesn't silently replace the first, and a misspelt name is
// caught at registration rather than at the first call.
TEST(AppCommandsRegistry, RefusesUnknownNamesAndSecondBodies) {
  AppCommands commands;
  auto body = [](shell::AppHandle, const AppCall&) -> shell::Result<shell::Json> { return nullptr; };
  EXPECT_TRUE(commands.add("sign_in", body));
  auto twice = commands.add("sign_in", body);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "a body for sign_in is registered already");
  auto unknown = commands.add("start_capture", body);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "no application command is named start_capture");
  EXPECT_TRUE(commands.find("sign_in"));
  EXPECT_FALSE(commands.find("push_live"));
}

// Arguments that let each own body answer without ending the loop (request_quit and request_restart are
// refused by an open handover).
std::string args_for(std::string_view name) {
  if (name == "set_handover") return R"({"open":true})";
  if (name == "early_take") return R"({"event":"ulvo://x"})";
  if (name == "set_autostart") return R"({"on":true})";
  if (name == "save_text") return R"({"name":"n.txt","text":"t"})";
  // The path names no existing file, so a body that really deletes has nothing to remove.
  if (name == "discard_local") return R"({"path":"/nonexistent/ulvo-dispatch.ogg"})";
  return "{}";
}

// Goes through the table twice in one running application: first with no bodies, where a listed
// name is refused just like an unknown one, then with a body for each name.
TEST(Dispatcher, ListedNamesWithoutBodyAreNotFoundAndRegisteredOnesRun) {
  AppHarness h(builder_without_bodies());
  h.run([&](shell::AppHandle app) {
    std::vector<std::string> ran;
    for (const auto& spec : command_table) {
      auto got = h.call(std::string(spec.name), args_for(spec.name));
      EXPECT_EQ(rejection(got), "Command " + std::string(spec.name) + " not found");
    }
    auto& commands = app.state<AppCommands>();
    for (const auto& spec : command_table) {
      std::string name(spec.name);
      // The name is captured by value because the body outlives this loop iteration; ran can be a
      // reference since the calls all happen before it goes out of scope.
      ASSERT_TRUE(commands.add(name, [&ran, name](shell::AppHandle, const AppCall& call) -> shell::Result<shell::Json> {
        EXPECT_EQ(call.name, name);
        EXPECT_EQ(call.caller.label, "main");
        ran.push_back(name);
        // The body answers with its own name, so a call routed to the wrong body shows in the
        // answer.
        return shell::Json(name);
      }));
    }
    for (const auto& spec : command_table) {
      auto got = h.call(std::string(spec.name));
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.value, shell::Json(std::string(spec.name)));
    }
    // 29 calls and 29 entries: no call ran a body twice.
    EXPECT_EQ(ran.size(), 29u);
  });
}

TEST(Dispatcher, SyncCommandsAnswerAtOnceAndAsyncOnesWhenTheirTaskRuns) {
  AppHarness h(builder_without_bodies());
  h.run([&](shell::AppHandle app) {
    auto& commands = app.state<AppCommands>();
    for (const auto& spec : command_table) {
      ASSERT_TRUE(commands.add(spec.name, [](shell::AppHandle, const AppCall&) -> shell::Result<shell::Json> {
        return nullptr;
      }));
    }
    for (const auto& spec : command_table) {
      // invoke only sends the call and returns its id, without running queued tasks, so the state
      // between the call and its task can be inspected.
      auto id = h.invoke(std::string(spec.name), args_for(spec.name));
      bool sync = spec.kind == CommandKind::sync;
      EXPECT_EQ(h.answer(id).has_value(), sync) << spec.name;
      // Before settling, an async command has exactly one task waiting and no answer, while a sync
      // one has answered and queued nothing.
      EXPECT_EQ(h.fake().tasks().pending(), sync ? 0u : 1u) << spec.name;
      // Running the task here also empties the queue, which the next command's count of 0 or 1
      // depends on.
      h.fake().settle();
      EXPECT_TRUE(h.answer(id).has_value()) << spec.name;
    }
  });
}

TEST(Dispatcher, NearMissNamesAreNotFoundAndRunNoBody) {
  // The full application is used on purpose: the real commands have their bodies, so a rejection
  // here comes from the name not matching and not from an empty registry.
  AppHarness h;
  h.run([&](shell::AppHandle) {
    const char* refused[] = {
        "sign_i",                    // 6 bytes
        "withdraw_meeting_offersx",  // 24 bytes
        "Sign_in",                   // letter case
        "SAVE_TEXT",
        "upload_recordings",  // 17 bytes: no command has that length
        "start_capture",      // a capture command without its plug-in prefix
        "stop_capture",
        "",
    };
    for (const char* name : refused) {
      // The name is echoed as it was sent, even when empty: "" gives "Command  not found" with two
      // spaces.
      EXPECT_EQ(rejection(h.call(name)), "Command " + std::string(name) + " not found") << name;
    }
    // discard_local is an application command of its own (the capture plug-in has one of the same name).
    EXPECT_TRUE(h.call("discard_local", R"({"path":"/nowhere"})").ok);
  });
}

// Covers three ways a body can fail: a standard exception, a thrown value of another type, and a
// returned error. Each has to end as a rejection of its own call and leave the dispatcher working
// for the next one.
TEST(Dispatcher, EveryCallIsAnsweredOnceWhateverTheBodyDoes) {
  AppHarness h(builder_without_bodies());
  h.run([&](shell::AppHandle app) {
    auto& commands = app.state<AppCommands>();
    std::vector<std::string> free = free_async_names(commands);
    // Three separate names are needed because a name accepts only one body.
    ASSERT_GE(free.size(), 3u);
    ASSERT_TRUE(commands.add(free[0], [](shell::AppHandle, const AppCall&) -> shell::Result<shell::Json> {
      throw std::runtime_error("the browser went away");
    }));
    // An int carries no message, so the rejection text is built from the command's name instead.
    ASSERT_TRUE(commands.add(free[1], [](shell::AppHandle, const AppCall&) -> shell::Result<shell::Json> {
      throw 42;
    }));
    ASSERT_TRUE(commands.add(free[2], [](shell::AppHandle, const AppCall&) -> shell::Result<shell::Json> {
      return shell::fail("no offer");
    }));
    EXPECT_EQ(rejection(h.call(free[0])), "the browser went away");
    EXPECT_EQ(rejection(h.call(free[1])), "command " + free[1] + " failed");
    EXPECT_EQ(rejection(h.call(free[2])), "no offer");
    // Counts the answers the page really received. Three calls must give three; a body whose
    // failure was reported twice would make it four. Messages without a kind are skipped by the
    // empty default.
    std::size_t answers = 0;
    for (const auto& m : h.fake().page("main")->messages()) answers += m.value("kind", "") == "answer";
    EXPECT_EQ(answers, 3u);
  });
}

TEST(Dispatcher, AnAsyncCallThePoolRefusesIsStillAnswered) {
  AppHarness h(builder_without_bodies());
  h.run([&](shell::AppHandle app) {
    bool ran = false;
    auto free = free_async_names(app.state<AppCommands>());
    ASSERT_FALSE(free.empty());
    const std::string name = free[0];
    ASSERT_TRUE(app.state<AppCommands>().add(name, [&](shell::AppHandle, const AppCall&) -> shell::Result<shell::Json> {
      ran = true;
      return nullptr;
    }));
    // With the task pool stopped before the call, the body cannot start. The page must still get a
    // rejection, or its promise would wait forever.
    h.fake().tasks().stop();
    EXPECT_EQ(rejection(h.call(name)), "command " + name + " ended without an answer");
    EXPECT_FALSE(ran);
  });
}

TEST(Dispatcher, AnAnswerAfterTheLoadHasGoneIsDropped) {
  AppHarness h(builder_without_bodies());
  h.run([&](shell::AppHandle app) {
    bool ran = false;
    auto free = free_async_names(app.state<AppCommands>());
    ASSERT_FALSE(free.empty());
    ASSERT_TRUE(app.state<AppCommands>().add(free[0], [&](shell::AppHandle, const AppCall&) -> shell::Result<shell::Json> {
      ran = true;
      return shell::Json("late");
    }));
    // The old page is kept before the reload so that both loads can be examined afterwards.
    auto old_page = h.fake().page("main");
    auto id = h.invoke(free[0]);
    auto new_page = h.fake().load("main");  // a reload before the task runs
    h.fake().settle();
    // The reload doesn't cancel the queued task: the body still runs with its side effects, and
    // only its answer is dropped.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(old_page->answer(id).has_value());
    // The late answer must not reach the new load either, which never made the call.
    EXPECT_TRUE(new_page->messages().empty());
  });
}

// The argument table: what each call answers, and whether the body ran.
TEST(Dispatcher, ArgumentFailuresNameTheKeyAndTheCommand) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* text;  // the rejection (nullptr: it is answered with success)
  };
  // The "unsupported" rows are calls whose arguments were accepted, so the error comes from the
  // body; autostart_status gets there even with a stray key. When several keys are missing the
  // first one is reported: save_text with {} names `name`, and `text` only once a name is given.
  const Case cases[] = {
      {"set_handover", "{}", "invalid args `open` for command `set_handover`: command set_handover missing required key open"},
      {"set_handover", R"({"open":"yes"})", "invalid args `open` for command `set_handover`: expected a boolean, found a string"},
      {"early_take", R"({"event":5})", "invalid args `event` for command `early_take`: expected a string, found a number"},
      {"early_take", R"({"event":null})", "invalid args `event` for command `early_take`: expected a string, found null"},
      {"set_autostart", "{}", "invalid args `on` for command `set_autostart`: command set_autostart missing required key on"},
      {"set_autostart", R"({"on":true})", "unsupported"},
      {"set_autostart", R"({"on":false})", "unsupported"},
      {"autostart_status", R"({"on":1})", "unsupported"},
      {"save_text", "{}", "invalid args `name` for command `save_text`: command save_text missing required key name"},
      {"save_text", R"({"name":"a.txt"})", "invalid args `text` for command `save_text`: command save_text missing required key text"},
      {"save_text", R"({"text":"x","name":7})", "invalid args `name` for command `save_text`: expected a string, found a number"},
      {"early_take", "[]", "invalid args for command `early_take`: expected an object, found a list"},
  };
  for (const auto& c : cases) {
    // A new application for each row, so a handover or a save request from one case cannot affect
    // the next.
    AppHarness h;
    h.run([&](shell::AppHandle app) {
      // The handover is compared before and after the call, since a refused set_handover must
      // leave it as it was.
      auto before = app.state<Handover>().opened();
      auto got = h.call(c.cmd, c.args);
      EXPECT_EQ(rejection(got), c.text) << c.cmd << " " << c.args;
      EXPECT_EQ(app.state<Handover>().opened(), before) << c.cmd;
      EXPECT_TRUE(h.fake().save_requests.empty()) << "a panel was shown for " << c.cmd << " " << c.args;
    });
  }
}

// Arguments of an async command are read inside its task, so even a plainly wrong call stays
// unanswered until the queue is run.
TEST(Dispatcher, AsyncArgumentFailuresAreReportedByTheTask) {
  AppHarness h;
  h.run([&](shell::AppHandle) {
    auto id = h.invoke("save_text", "{}");
    EXPECT_FALSE(h.answer(id).has_value());
    h.fake().settle();
    // Stops the test here when there is no answer, because the next check dereferences it.
    ASSERT_TRUE(h.answer(id).has_value());
    EXPECT_EQ(rejection(*h.answer(id)),
              "invalid args `name` for command `save_text`: command save_text missing required key name");
  });
}

TEST(Dispatcher, ALoneSurrogateIsARejectionAndNothingRuns) {
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    auto text = rejection(h.call("early_take", R"({"event":"\ud800"})"));
    EXPECT_TRUE(text.starts_with("invalid args for command `early_take`: ")) << text;
    // The bad text sits under x, a key the command doesn't need, next to a valid open. The call is
    // still refused as a whole, so the handover stays closed. Here the two halves are present but
    // in the wrong order, which makes no pair.
    text = rejection(h.call("set_handover", R"({"open":true,"x":"\udc00\ud800"})"));
    EXPECT_TRUE(text.starts_with("invalid args for command `set_handover`: ")) << text;
    EXPECT_FALSE(app.state<Handover>().opened().has_value());
  });
}

TEST(Dispatcher, ARepeatedKeyCountsOnceWithItsLaterValueAndTheNoteReachesTheBody) {
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    // Both orders are tried: false then true opens the handover, true then false closes it again.
    // Taking the first value, or treating one true as enough, would fail one of the two.
    ASSERT_TRUE(h.call("set_handover", R"({"open":false,"open":true})").ok);
    EXPECT_TRUE(app.state<Handover>().opened().has_value());
    ASSERT_TRUE(h.call("set_handover", R"({"open":true,"open":false})").ok);
    EXPECT_FALSE(app.state<Handover>().opened().has_value());

    // A body whose record refuses repeats sees the parse's note, before it reads the record.
    EXPECT_EQ(rejection(h.call("schedule_meeting_offers", R"({"offers":[{"eventId":"1"},{"a":1,"a":2}]})")),
              "invalid args `offers` for command `schedule_meeting_offers`: duplicate field `a` at index 1");
  });
}

}  // namespace
}  // namespace ulvo::app
