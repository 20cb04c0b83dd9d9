// One call from a page to its answer: the door check, strict arguments, the authority, the handlers, and
// the rule that every call is answered exactly once.
#include <stdexcept>
#include <thread>

#include "fake_app.hpp"

#include <shell/args.hpp>
#include <shell/backend.hpp>

namespace shell::testing {
namespace {

// Sends calls from fake pages and compares each answer as text, "ok" with a value or "rejected"
// with a reason. The application handler and the plug-in "test" both note in one managed Trace
// which commands reached them, so a test can tell a refusal at the door from one given by a body.
// The resolver belongs to the call and can be moved out of it, to answer at once, from a later
// task or from another thread.
struct Trace {
  std::vector<std::string> ran;
};

// An application handler with a few commands that behave well and badly.
Handled app_commands(AppHandle app, Invoke& inv) {
  // The state is looked up by type, so test_builder has to manage a Trace before any call is
  // routed.
  auto& trace = app.state<Trace>();
  // Noted before the name is checked, so that commands which throw are recorded too; the last
  // branch takes an unknown name out again.
  trace.ran.push_back(inv.name);
  if (inv.name == "echo") {
    inv.resolver.resolve(inv.args);
  } else if (inv.name == "throws_std") {
    throw std::runtime_error("the disk is on fire");
  } else if (inv.name == "throws_other") {
    // This is no std::exception and has no text to pass on, so the answer names just the command.
    throw 42;
  } else if (inv.name == "forgets") {
    // answers nothing: the resolver goes with the invoke
  } else if (inv.name == "answers_twice") {
    // The first answer counts. The two after it must change nothing and send no further message.
    inv.resolver.resolve("first");
    inv.resolver.reject("second");
    inv.resolver.resolve("third");
  } else if (inv.name == "later") {
    // Moving the resolver into the task keeps the call open after this handler has returned.
    app.tasks().spawn([r = std::move(inv.resolver)]() mutable { r.resolve("done later"); });
  } else if (inv.name == "later_forgets") {
    // The task does nothing, but destroying it destroys the captured resolver, and the call is
    // then rejected as ended without an answer.
    app.tasks().spawn([r = std::move(inv.resolver)]() mutable {});
  } else if (inv.name == "from_thread") {
    std::thread([r = std::move(inv.resolver)]() mutable { r.resolve("answered elsewhere"); }).join();
  } else if (inv.name == "args_probe") {
    Args args(inv.name, inv.args, inv.repeats.get());
    auto name = args.required<std::string>("name");
    // The comma operator runs reject first and then makes Handled::yes the value returned.
    if (!name) return inv.resolver.reject(name.error().text), Handled::yes;
    // No case here expects 99, so a call that came without its repeat notes would stand out.
    Json out = {{"name", *name}, {"repeats", inv.repeats ? inv.repeats->size() : 99}};
    inv.resolver.resolve(out);
  } else if (inv.name == "caller") {
    inv.resolver.resolve(inv.caller.label + "#" + std::to_string(inv.caller.generation));
  } else {
    trace.ran.pop_back();
    return Handled::no;
  }
  // Says that the command was claimed, not that it was answered: "forgets" and "later" end here as
  // well.
  return Handled::yes;
}

Builder test_builder() {
  Builder b;
  b.manage(Trace{});
  b.invoke_handler(app_commands);
  b.plugin(PluginBuilder("test").commands([](AppHandle app, Invoke& inv) {
    app.state<Trace>().ran.push_back("plugin " + inv.name);
    if (inv.name == "echo") {
      inv.resolver.resolve(inv.name);
      return Handled::yes;
    }
    if (inv.name == "boom") throw std::logic_error("plugin went boom");
    // For a command the authority lets through, such as plugin:test|unclaimed, this leads to the
    // "not found" answer.
    return Handled::no;
  }));
  return b;
}

TEST(Routing, ExactlyOnce) {
  FakeApp f(test_builder());
  f.run([&](AppHandle) {
    struct Case {
      const char* cmd;
      const char* expected;
    } cases[] = {
        {"echo", "ok {}"},
        {"throws_std", "rejected the disk is on fire"},
        {"throws_other", "rejected command throws_other failed"},
        {"forgets", "rejected command forgets ended without an answer"},
        {"answers_twice", "ok \"first\""},
        {"later", "ok \"done later\""},
        {"later_forgets", "rejected command later_forgets ended without an answer"},
        {"from_thread", "ok \"answered elsewhere\""},
        {"plugin:test|boom", "rejected plugin went boom"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(f.call("main", c.cmd)), c.expected) << c.cmd;
    // One answer message per call, whatever the body did.
    auto page = f.fake->page("main");
    std::map<std::uint64_t, int> answers;
    for (const auto& m : page->messages()) {
      // Counts the raw messages by call number, since a second answer to the same call would not
      // show in the text compared above. The size check then finds a call that got none.
      if (m["kind"] == "answer") ++answers[m["call"].get<std::uint64_t>()];
    }
    for (const auto& [call, n] : answers) EXPECT_EQ(n, 1) << "call " << call;
    EXPECT_EQ(answers.size(), std::size(cases));
  });
}

TEST(Routing, AnAnswerAfterTheLoadHasGoneIsDropped) {
  FakeApp f(test_builder());
  f.run([&](AppHandle) {
    // Held across the reload, so the test can still look at the old page and see that the late
    // answer did not arrive there.
    auto old_page = f.fake->page("main");
    auto id = old_page->invoke("later");
    f.fake->drain();  // routed; the task waits
    auto new_page = f.fake->load("main");  // reload
    f.fake->settle();  // the task answers now
    EXPECT_FALSE(old_page->answer(id).has_value());
    EXPECT_TRUE(new_page->messages().empty());

    // The same when the window is gone.
    auto page = f.fake->page("main");
    auto id2 = page->invoke("later");
    f.fake->drain();
    // No listener prevents the close in this test, so main is destroyed before the task answers.
    f.fake->request_close("main");
    f.fake->settle();
    EXPECT_FALSE(page->answer(id2).has_value());
  });
}

TEST(Routing, ArgumentsAreParsedStrictlyBeforeAnyBodyRuns) {
  FakeApp f(test_builder());
  f.run([&](AppHandle app) {
    auto& trace = app.state<Trace>();
    // A key that is absent or has the wrong type is found by the body through Args, so the body
    // has run by then. A value that is no object is refused before it, and body_runs tells the two
    // apart.
    struct Case {
      const char* args;
      const char* expected;
      bool body_runs;
    } cases[] = {
        {R"({"name":"x"})", R"(ok {"name":"x","repeats":0})", true},
        {R"({"name":null})", "rejected invalid args `name` for command `args_probe`: expected a string, found null", true},
        {R"({})", "rejected invalid args `name` for command `args_probe`: command args_probe missing required key name", true},
        {R"({"name":"a","name":"b"})", R"(ok {"name":"b","repeats":1})", true},
        {R"(["name"])", "rejected invalid args for command `args_probe`: expected an object, found a list", false},
        {R"("name")", "rejected invalid args for command `args_probe`: expected an object, found a string", false},
        {R"(null)", "rejected invalid args for command `args_probe`: expected an object, found null", false},
    };
    for (const auto& c : cases) {
      trace.ran.clear();
      EXPECT_EQ(text_of(f.call("main", "args_probe", c.args)), c.expected) << c.args;
      EXPECT_EQ(!trace.ran.empty(), c.body_runs) << c.args;
    }
    for (const char* broken : {R"({"name":"\ud800"})", "{\"name\":", "{\"name\":\"\xff\"}"}) {
      trace.ran.clear();
      auto a = f.call("main", "args_probe", broken);
      ASSERT_TRUE(a.has_value());
      EXPECT_FALSE(a->ok);
      // Only the prefix is fixed here; the reason behind it comes from the parser.
      EXPECT_EQ(a->value.get<std::string>().rfind("invalid args for command `args_probe`: ", 0), 0u) << text_of(a);
      EXPECT_TRUE(trace.ran.empty()) << broken;
    }
    auto surrogate = f.call("main", "args_probe", R"({"name":"\ud800"})");
    EXPECT_NE(text_of(surrogate).find("surrogate"), std::string::npos) << text_of(surrogate);
  });
}

TEST(Routing, OrderAndTexts) {
  FakeApp f(test_builder());
  f.run([&](AppHandle app) {
    // The body runs on the loop's own thread. Waiting there for a window that the same loop has to
    // build could not end, so the call returns an error instead.
    EXPECT_EQ(app.build_window(window_desc("card-1")).error().text,
              "a window cannot be built and waited for on the main thread");
    build_window(app, *f.fake, "card-1");
    auto& trace = app.state<Trace>();
    // Two refusals are kept apart: "not allowed" means the authority does not grant that key to
    // that window, while "not found" means the call got past it but nobody claimed the command.
    // Thus plugin:test|secret is refused by the first and plugin:test|unclaimed by the second.
    struct Case {
      const char* label;
      const char* cmd;
      const char* args;
      const char* expected;
    } cases[] = {
        {"main", "nosuch_cmd", "{}", "rejected Command nosuch_cmd not found"},
        {"card-1", "echo", R"({"a":1})", R"(ok {"a":1})"},  // application commands work from any window
        {"main", "plugin:test|echo", "{}", "ok \"echo\""},     // the plug-in gets the bare command
        {"card-1", "plugin:test|echo", "{}", "ok \"echo\""},
        {"main", "plugin:test|secret", "{}", "rejected command plugin:test|secret is not allowed in window main"},
        {"main", "plugin:test|unclaimed", "{}", "rejected Command plugin:test|unclaimed not found"},
        {"main", "plugin:tray|new", "{}", "rejected Command plugin:tray|new not found"},
        {"main", "plugin:updater|check", "{}", "rejected Command plugin:updater|check not found"},  // not registered here
        {"card-1", "plugin:window|start_dragging", "{}", "rejected command plugin:window|start_dragging is not allowed in window card-1"},
        {"main", "plugin:Test|echo", "{}", "rejected command plugin:Test|echo is not allowed in window main"},
        {"main", "plugin:test", "{}", "rejected command plugin:test is not allowed in window main"},
        // The arguments are parsed before the authority looks at the key.
        {"main", "plugin:test|secret", "[1]", "rejected invalid args for command `plugin:test|secret`: expected an object, found a list"},
        {"main", "caller", "{}", "ok \"main#1\""},
        {"card-1", "caller", "{}", "ok \"card-1#1\""},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(text_of(f.call(c.label, c.cmd, c.args)), c.expected) << c.label << " " << c.cmd;
    }
    // Plug-in commands never reach the application's handler, and refused ones reach nobody.
    for (const auto& r : trace.ran) EXPECT_NE(r, "plugin:test|secret");
    // Two rows call plugin:test|echo, one from each window. The application's own echo is noted
    // without the "plugin " prefix and does not count.
    EXPECT_EQ(std::count(trace.ran.begin(), trace.ran.end(), "plugin echo"), 2);
  });
}

TEST(Routing, OnlyOurOwnCurrentPagesReachTheShell) {
  FakeApp f(test_builder());
  f.run([&](AppHandle app) {
    auto& trace = app.state<Trace>();
    auto page = f.fake->page("main");
    // Sets the same command and arguments for every request, so only the secret, the document flag
    // and the label decide the answer. It returns the text of accepted calls as well.
    auto refused = [&](InvokeRequest r) {
      r.cmd = "echo";
      r.args_text = "{}";
      auto id = page->invoke_as(std::move(r));
      f.fake->settle();
      return text_of(page->answer(id));
    };
    auto request = [](std::string secret, bool own, std::optional<std::string> label) {
      InvokeRequest r;
      r.secret = std::move(secret);
      r.own_document = own;
      r.label = std::move(label);
      return r;
    };
    const std::string refusal = "rejected only Ulvo's own pages may call the shell";
    auto not_ours = request(page->info().secret, false, "main");
    EXPECT_EQ(refused(not_ours), refusal);
    auto wrong_secret = request("00000000000000000000000000000000", true, "main");
    EXPECT_EQ(refused(wrong_secret), refusal);
    auto wrong_label = request(page->info().secret, true, "card-9");
    EXPECT_EQ(refused(wrong_label), refusal);
    // A label is compared only when the request carries one, so leaving it out is accepted.
    auto no_label = request(page->info().secret, true, std::nullopt);
    EXPECT_EQ(refused(no_label), "ok {}");

    auto old_secret = page->info().secret;
    f.fake->load("main");
    auto stale = request(old_secret, true, "main");
    EXPECT_EQ(refused(stale), refusal);
    // Of the five requests so far, four were refused before any handler saw them.
    EXPECT_EQ(trace.ran.size(), 1u);  // only the accepted call ran

    // Every load gets a fresh 128-bit secret.
    auto next = f.fake->load("main");
    EXPECT_EQ(next->info().secret.size(), 32u);
    EXPECT_NE(next->info().secret, old_secret);
    // The first page is generation 1, the reload before the stale call made 2, and this load makes
    // 3.
    EXPECT_EQ(next->info().generation, 3u);
  });
}

TEST(Routing, ResourcesAndEventArguments) {
  FakeApp f(test_builder());
  f.run([&](AppHandle) {
    EXPECT_EQ(text_of(f.call("main", "plugin:resources|close", R"({"rid":7})")), "rejected no resource 7");
    // The text names the bare command, because the arguments are decoded after routing. A failure
    // to parse them, as in OrderAndTexts, names the full plug-in key.
    EXPECT_EQ(text_of(f.call("main", "plugin:resources|close", R"({})")),
              "rejected invalid args `rid` for command `close`: command close missing required key rid");
    EXPECT_EQ(text_of(f.call("main", "plugin:event|listen", R"({"event":"ulvo://tray","handler":"x"})")),
              "rejected invalid args `handler` for command `listen`: expected a number, found a string");
    // 1.5 passes as a JSON number and fails a separate check for whole numbers, whose text quotes
    // the value instead of its type.
    EXPECT_EQ(text_of(f.call("main", "plugin:event|listen", R"({"event":"ulvo://tray","handler":1.5})")),
              "rejected invalid args `handler` for command `listen`: expected a callback number, found 1.5");
    EXPECT_EQ(text_of(f.call("main", "plugin:event|listen", R"({"event":"bad name","handler":1})")),
              "rejected invalid args `event` for command `listen`: an event name holds only ASCII letters, digits, "
              "\"-\", \"/\", \":\" and \"_\"");
  });
}

}  // namespace
}  // namespace shell::testing
