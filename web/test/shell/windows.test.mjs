// The main window's policy on the virtual desktop: a close request hides it, show_window brings it back.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../harness/browser.mjs";
import { hostBinary, missingTool, withHost } from "../harness/loopback_host.mjs";

const skip = missingTool(hostBinary()) ?? browserMissing() ?? false;

/** The log entries after the last one equal to marker. */
const after_ = (log, marker) => log.slice(log.lastIndexOf(marker) + 1);

describe("windows", { skip }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(() => browser?.close());

  test("a close request of main hides it and the host lives on; a card closes for real", () => withHost(async (host) => {
    const page = await openFixture(browser.context, host.fixtureUrl("index.html"));
    assert.deepEqual(await host.control("POST", "close", { label: "main" }), { prevented: true });
    const main = await host.window("main");
    assert.equal(main.visible, false);
    assert.deepEqual(after_(await host.acts(), "user-close main"), ["hide main"]);
    assert.equal(host.exited, null);
    // The page lives on in the hidden window and still reaches the shell.
    assert.deepEqual(await page.evaluate(() => window.fixture.call("show_window", {})), { ok: true, value: null });
    assert.equal((await host.window("main")).visible, true);

    await host.control("POST", "build", { label: "card-3", url: "/__fixture/card.html" });
    assert.deepEqual(await host.control("POST", "close", { label: "card-3" }), { prevented: false });
    assert.equal(await host.window("card-3"), undefined);
    assert.deepEqual(after_(await host.acts(), "user-close card-3"), ["destroy card-3"]);
    await page.close();
  }));

  test("show_window after a minimize shows, unminimizes and focuses, in that order", () => withHost(async (host) => {
    const page = await openFixture(browser.context, host.fixtureUrl("index.html"));
    await host.control("POST", "minimize", { label: "main" });
    const minimized = await host.window("main");
    assert.equal(minimized.minimized, true);
    assert.equal(minimized.focused, false);

    assert.deepEqual(await page.evaluate(() => window.fixture.call("show_window", {})), { ok: true, value: null });
    assert.deepEqual(after_(await host.acts(), "user-minimize main"), ["show main", "unminimize main", "focus main"]);
    const shown = await host.window("main");
    assert.deepEqual([shown.visible, shown.minimized, shown.focused], [true, false, true]);
    await page.close();
  }));
});
