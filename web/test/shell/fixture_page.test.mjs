// The bridge as a real page sees it: the fixture page in the main window of a real test host, driven in
// Debian's Chromium.
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../harness/browser.mjs";
import { hostBinary, missingTool, waitFor, withHost } from "../harness/loopback_host.mjs";

const skip = missingTool(hostBinary()) ?? browserMissing() ?? false;

describe("the fixture page", { skip }, () => {
  // One browser for the file; each test has a host of its own.
  let browser;
  let context;
  before(async () => {
    browser = await launchBrowser();
    context = browser.context;
  });
  after(() => browser?.close());

  test("its first script sees an empty device descriptor and a bridge it cannot replace", () => withHost(async (host) => {
    const page = await openFixture(context, host.fixtureUrl("index.html"));
    const seen = await page.evaluate(() => window.__fixture);
    assert.deepEqual(seen, { device: "{}", shellType: "object", redefined: false, survived: true });
    // The element that carried the scripts is gone, and with it the load's secret.
    const html = await page.evaluate(() => document.documentElement.outerHTML);
    assert.doesNotMatch(html, /"secret"/);
    await page.close();
  }));

  test("calls round-trip, and rejections arrive as plain text", () => withHost(async (host) => {
    const page = await openFixture(context, host.fixtureUrl("index.html"));
    const call = (cmd, args) => page.evaluate(([c, a]) => window.fixture.call(c, a), [cmd, args]);
    const cases = [
      // sync application command
      ["early_take", { event: "ulvo://notify" }, { ok: true, value: [] }],
      // a built-in plug-in
      ["plugin:resources|close", { rid: 7 }, { ok: false, error: "no resource 7", type: "string" }],
      // an async application command whose task reports the argument error
      ["save_text", { text: "x" },
       { ok: false, error: "invalid args `name` for command `save_text`: command save_text missing required key name",
         type: "string" }],
      ["set_autostart", { on: true }, { ok: false, error: "unsupported", type: "string" }],
      ["nosuch_cmd", {}, { ok: false, error: "Command nosuch_cmd not found", type: "string" }],
      ["set_handover", { open: "yes" }, null],
    ];
    for (const [cmd, args, want] of cases) {
      const got = await call(cmd, args);
      if (want) assert.deepEqual(got, want, cmd);
      else assert.equal(got.ok, false, cmd);
    }
    // The arguments reach the shell as the page wrote them: a lone surrogate is refused, not mangled.
    const lone = await page.evaluate(() => window.fixture.call("early_take", { event: "\ud800" }));
    assert.equal(lone.ok, false);
    assert.equal(lone.type, "string");
    // Many calls in flight at once all come back, each to its own caller.
    const many = await page.evaluate(() => Promise.all(
      Array.from({ length: 40 }, (_, i) => window.fixture.call("early_take", { event: `ulvo://n${i}` }))));
    assert.deepEqual(many, Array.from({ length: 40 }, () => ({ ok: true, value: [] })));
    await page.close();
  }));

  test("save_text writes where the queued panel answer points, and cancel or drop write nothing", () => withHost(async (host) => {
    const dir = await mkdtemp(path.join(os.tmpdir(), "ulvo-save-"));
    try {
      const page = await openFixture(context, host.fixtureUrl("index.html"));
      const save = (args) => page.evaluate((a) => window.fixture.call("save_text", a), args);
      const target = path.join(dir, "notes ü.txt");
      await host.control("POST", "save", { answer: "path", value: target });
      assert.deepEqual(await save({ name: "notes.txt", text: "line one\nzwei ✓" }), { ok: true, value: true });
      assert.equal(await readFile(target, "utf8"), "line one\nzwei ✓");

      await host.control("POST", "save", { answer: "cancel" });
      assert.deepEqual(await save({ name: "cancelled.txt", text: "no" }), { ok: true, value: false });
      await host.control("POST", "save", { answer: "drop" });
      assert.deepEqual(await save({ name: "dropped.txt", text: "no" }), { ok: true, value: false });
      await host.control("POST", "save", { answer: "uri", value: "smb://server/share/x.txt" });
      const remote = await save({ name: "remote.txt", text: "no" });
      assert.equal(remote.ok, false);
      assert.match(remote.error, /^the save panel gave back somewhere unusable: /);

      // A panel that is already open takes the answer queued after it.
      const pending = save({ name: "later.txt", text: "late" });
      await waitFor(async () => (await host.acts()).includes("save later.txt"), { what: "the panel to open" });
      await host.control("POST", "save", { answer: "path", value: path.join(dir, "later.txt") });
      assert.deepEqual(await pending, { ok: true, value: true });
      assert.equal(await readFile(path.join(dir, "later.txt"), "utf8"), "late");

      const log = await host.acts();
      for (const name of ["notes.txt", "cancelled.txt", "dropped.txt", "remote.txt", "later.txt"])
        assert.ok(log.includes(`save ${name}`), name);
      await assert.rejects(stat(path.join(dir, "cancelled.txt")));
      await page.close();
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  }));

  test("a refused quit reaches a listener of ulvo://tray once, and after unlisten no more", () => withHost(async (host) => {
    const page = await openFixture(context, host.fixtureUrl("index.html"));
    const call = (cmd, args) => page.evaluate(([c, a]) => window.fixture.call(c, a), [cmd, args]);
    assert.equal(await page.evaluate(() => window.fixture.listen("ulvo://tray")), true);
    assert.deepEqual(await call("set_handover", { open: true }), { ok: true, value: null });
    assert.deepEqual(await call("request_quit", {}), { ok: true, value: null });
    // The event goes out before the call's answer on the same ordered stream.
    const received = await page.evaluate(() => window.fixture.received);
    assert.equal(received.length, 1);
    assert.equal(received[0].event, "ulvo://tray");
    assert.equal(received[0].payload, "quit-while-recording");
    assert.equal(typeof received[0].id, "number");
    assert.deepEqual(Object.keys(received[0]).sort(), ["event", "id", "payload"]);

    assert.equal(await page.evaluate(() => window.fixture.unlisten()), true);
    assert.deepEqual(await call("request_quit", {}), { ok: true, value: null });
    assert.equal((await page.evaluate(() => window.fixture.received)).length, 1);
    // The refusal showed the main window and left the host running.
    assert.equal(host.exited, null);
    const log = await host.acts();
    assert.ok(log.includes("show main"));
    assert.ok(!log.some((e) => e.startsWith("exit")));
    await page.close();
  }));
});
