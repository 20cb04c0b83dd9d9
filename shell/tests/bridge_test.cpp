// The page-side bridge, run in Node with a stand-in window and a scripted transport.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <shell/bridge.hpp>

namespace shell {
namespace {

// Runs the page-side script in a real Node process, because its behaviour only shows when
// JavaScript executes it. bridge_script joins a config with the transport below, a prelude sets up
// the window, and the harness plays the page. The transport leaves its config, its receive
// function and the sent messages in globalThis.__t; the harness reads calls from there and feeds
// answers back by call number. run_node then hands the exit status and printed text to the C++
// assertions.
const char* transport = R"js(function (config, receive) {
  globalThis.__t = { config, receive, sent: [] };
  return {
    send(m) {
      globalThis.__t.sent.push(m);
      if (m.cmd === "throws") throw new Error("transport down");
      if (m.cmd === "rejects") return Promise.reject("403 refused");
    }
  };
})js";

// The steps share one bridge and one sent list, so order matters: the first invoke must be call 1,
// and sent.at(-1) is read right after the call it belongs to. The script relies on sloppy mode,
// where writing to the locked property is ignored and delete returns false; strict mode would
// throw. In the callback check, two events to the once handler count 1 and two to the other count
// 2, which makes 3.
const char* harness = R"js(
const assert = require("node:assert");
(async () => {
  const api = window.__ULVO_SHELL__;
  assert.ok(Object.isFrozen(api));
  assert.deepStrictEqual(Object.keys(api).sort(), ["invoke", "listen", "transformCallback"]);
  window.__ULVO_SHELL__ = 1;
  assert.strictEqual(window.__ULVO_SHELL__, api);
  assert.throws(() => Object.defineProperty(window, "__ULVO_SHELL__", { value: 2 }));
  assert.strictEqual(delete window.__ULVO_SHELL__, false);
  assert.strictEqual(__t.config.secret, "0123456789abcdef0123456789abcdef");
  assert.strictEqual(__t.config.settings.stream, "/x</script>");
  assert.ok(Object.isFrozen(__t.config));

  // A round trip, and the default arguments.
  const p = api.invoke("echo", { a: 1 });
  const m = __t.sent[0];
  assert.deepStrictEqual(m, { call: 1, cmd: "echo", args: { a: 1 } });
  __t.receive(JSON.stringify({ kind: "answer", call: m.call, ok: true, value: { b: 2 } }));
  assert.deepStrictEqual(await p, { b: 2 });
  api.invoke("no_args");
  assert.deepStrictEqual(__t.sent[1].args, {});

  // Rejections are plain text, whatever failed.
  const r = api.invoke("bad");
  __t.receive({ kind: "answer", call: __t.sent.at(-1).call, ok: false, value: "Command bad not found" });
  await assert.rejects(r, (e) => e === "Command bad not found");
  await assert.rejects(api.invoke("throws"), (e) => e === "transport down");
  await assert.rejects(api.invoke("rejects"), (e) => e === "403 refused");

  // A second answer to the same call changes nothing.
  const twice = api.invoke("twice");
  const tm = __t.sent.at(-1);
  __t.receive({ kind: "answer", call: tm.call, ok: true, value: 1 });
  __t.receive({ kind: "answer", call: tm.call, ok: false, value: "late" });
  assert.strictEqual(await twice, 1);

  // listen / unlisten over the event plug-in.
  const seen = [];
  const lp = api.listen("ulvo://tray", (e) => seen.push(e));
  const lm = __t.sent.at(-1);
  assert.strictEqual(lm.cmd, "plugin:event|listen");
  assert.deepStrictEqual(lm.args, { event: "ulvo://tray", target: { kind: "Any" }, handler: lm.args.handler });
  assert.strictEqual(typeof lm.args.handler, "number");
  __t.receive({ kind: "answer", call: lm.call, ok: true, value: 7 });
  const unlisten = await lp;
  const record = { event: "ulvo://tray", id: 7, payload: "quit-while-recording" };
  __t.receive({ kind: "event", handler: lm.args.handler, event: record });
  assert.deepStrictEqual(seen, [record]);
  const up = unlisten();
  const um = __t.sent.at(-1);
  assert.strictEqual(um.cmd, "plugin:event|unlisten");
  assert.deepStrictEqual(um.args, { event: "ulvo://tray", eventId: 7 });
  __t.receive({ kind: "answer", call: um.call, ok: true, value: null });
  await up;
  __t.receive({ kind: "event", handler: lm.args.handler, event: record });
  assert.strictEqual(seen.length, 1);

  // transformCallback: numbers, and once.
  let calls = 0;
  const once = api.transformCallback(() => calls++, true);
  const many = api.transformCallback(() => calls++);
  assert.notStrictEqual(once, many);
  for (const h of [once, once, many, many]) __t.receive({ kind: "event", handler: h, event: {} });
  assert.strictEqual(calls, 3);

  // Messages that mean nothing are ignored.
  for (const junk of ["not json", null, 5, {}, { kind: "answer", call: 999, ok: true }, { kind: "event", handler: 999 }])
    __t.receive(junk);
  console.log("bridge ok");
})().catch((e) => { console.error(e); process.exit(1); });
)js";

// status is the raw wait status from pclose, not the exit code: 0 is a clean exit, and on Linux
// exit(3) shows up as 768. It stays -1 when the pipe could not be opened.
struct Run {
  int status;
  std::string output;
};

// Writes the script to a folder named after this process, so test processes running side by side
// do not share a file. Standard error is merged into the output to carry failed assertions into
// the test log, and the timeout turns a hanging script into a nonzero status.
Run run_node(const std::string& script) {
  auto dir = std::filesystem::temp_directory_path() / ("ulvo-bridge-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "bridge_test.js";
  // The temporary stream closes at the end of this statement, so the script is flushed to disk
  // before Node opens it.
  std::ofstream(file) << script;
  std::string cmd = "timeout 30 node " + file.string() + " 2>&1";
  Run r{-1, ""};
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    while (auto n = std::fread(buf.data(), 1, buf.size(), p)) r.output.append(buf.data(), n);
    // Comes after reading to the end of the output: closing earlier could cut off a script that is
    // still printing.
    r.status = ::pclose(p);
  }
  // Safe to delete only now, since pclose has waited for Node to finish with the file.
  std::filesystem::remove_all(dir);
  return r;
}

// The stream value holds a closing script tag on purpose: one test checks that it is escaped in
// the text, and the harness checks that the page still reads it unchanged.
Json config() {
  return Json{{"secret", "0123456789abcdef0123456789abcdef"}, {"label", "main"}, {"generation", 1},
              {"settings", {{"stream", "/x</script>"}}}};
}

TEST(Bridge, ScriptIsSafeInsideAScriptElement) {
  auto text = bridge_script(config(), transport);
  // An HTML parser ends a script element at its closing tag even inside a JavaScript string, so
  // the sequence must not occur anywhere.
  EXPECT_EQ(text.find("</"), std::string::npos);
  EXPECT_NE(text.find("0123456789abcdef0123456789abcdef"), std::string::npos);
  EXPECT_NE(text.find("globalThis.__t"), std::string::npos);
  // A value that looks like a marker is only a value.
  Json tricky = config();
  tricky["settings"]["x"] = "/*ULVO_TRANSPORT*/null";
  auto t2 = bridge_script(tricky, transport);
  // Searching with the quotes included shows that the value arrived whole as a string and was not
  // replaced by the transport.
  EXPECT_NE(t2.find("\"/*ULVO_TRANSPORT*/null\""), std::string::npos);
}

TEST(Bridge, BehavesInAPage) {
  // A window that is its own top is what the bridge takes for a main page; without this it would
  // install nothing.
  std::string prelude = "globalThis.window = globalThis; window.top = window;\n";
  auto r = run_node(prelude + bridge_script(config(), transport) + harness);
  ASSERT_NE(r.status, -1) << "node could not be started";
  EXPECT_EQ(r.status, 0) << r.output;
  // Node also exits with 0 when the harness is left waiting on a promise that never settles, so
  // only this last line proves it ran to its end.
  EXPECT_NE(r.output.find("bridge ok"), std::string::npos) << r.output;
}

TEST(Bridge, InstallsNothingInAFrame) {
  // top is now a different object, as in a frame. The check looks for __t as well, which shows
  // that the transport was not even created.
  std::string prelude = "globalThis.window = globalThis; window.top = {};\n";
  auto r = run_node(prelude + bridge_script(config(), transport) +
                    "\nif ('__ULVO_SHELL__' in window || globalThis.__t) process.exit(3); console.log('no bridge');");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("no bridge"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace shell
