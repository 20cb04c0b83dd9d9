// The tray through the test host: clicks sent through the control endpoint, a real page in Chromium.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../../web/test/harness/browser.mjs";
import { hostBinary, missingTool, startHost, waitFor, withHost } from "../../web/test/harness/loopback_host.mjs";

const skip = missingTool(hostBinary()) ?? browserMissing() ?? false;

/** The log entries after the last one equal to marker. */
const after_ = (log, marker) => log.slice(log.lastIndexOf(marker) + 1);
const click = (host, id) => host.control("POST", "tray/menu", { id });

describe("tray through the test host", { skip }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(() => browser?.close());

  test("check-updates clicks before the page takes the event: eight held, a later one at once", () => withHost(async (host) => {
    const page = await openFixture(browser.context, host.fixtureUrl("index.html"));
    assert.equal(await page.evaluate(() => window.fixture.listen("ulvo://check-updates")), true);
    for (let i = 0; i < 9; i++) await click(host, "check-updates");
    assert.deepEqual(await page.evaluate(() => window.fixture.call("early_take", { event: "ulvo://check-updates" })),
      { ok: true, value: ["", "", "", "", "", "", "", ""] });
    assert.deepEqual(await page.evaluate(() => window.fixture.received.length), 0);
    await click(host, "check-updates");
    await waitFor(() => page.evaluate(() => window.fixture.received.length === 1), { what: "the later click's event" });
    const [event] = await page.evaluate(() => window.fixture.received);
    assert.equal(event.event, "ulvo://check-updates");
    assert.equal(event.payload, "");
    await page.close();
  }));

  test("record shows main, then the page hears it", () => withHost(async (host) => {
    const page = await openFixture(browser.context, host.fixtureUrl("index.html"));
    assert.equal(await page.evaluate(() => window.fixture.listen("ulvo://tray")), true);
    assert.deepEqual(await host.control("POST", "close", { label: "main" }), { prevented: true });
    assert.equal((await host.window("main")).visible, false);
    await click(host, "record");
    // The click answers once the handler has run: main is shown by then, and the event follows.
    assert.deepEqual(after_(await host.acts(), "user-menu record"), ["show main", "unminimize main", "focus main"]);
    await waitFor(() => page.evaluate(() => window.fixture.received.length === 1), { what: "the record event" });
    assert.deepEqual((await page.evaluate(() => window.fixture.received)).map((e) => [e.event, e.payload]),
      [["ulvo://tray", "record"]]);
    await page.close();
  }));

  test("quit exits 0", () => withHost(async (host) => {
    await click(host, "quit").catch(() => {});  // the host may end before it answers
    assert.deepEqual(await host.waitExit(), { code: 0, signal: null });
  }));

  test("--fail=no-icon exits 101 with the setup text", async () => {
    const host = await startHost({ args: ["--fail=no-icon"], waitReady: false });
    try {
      assert.deepEqual(await host.waitExit(), { code: 101, signal: null });
      assert.match(host.stderr,
        /^Failed to setup app: asset not found: the app icon, which is also the tray icon$/m);
    } finally {
      await host.stop();
    }
  });
});
