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

  test("the screen control refuses a malformed screen with 400 and logs a screen it takes", () => withHost(async (host) => {
    const monitor = { x: 0, y: 0, w: 1920, h: 1080, scale: 1 };
    const refused = [
      ["not JSON", "{", "the body must be a JSON object"],
      ["no monitors", { pointer: null }, "`monitors` must be a list"],
      ["no pointer key", { monitors: [] }, "`pointer` must be [x, y] or null"],
      ["a pointer of one number", { monitors: [], pointer: [1] }, "`pointer` must be [x, y] or null"],
      ["a text for a number", { monitors: [{ ...monitor, w: "1920" }], pointer: null }, "monitor 0: `w` must be a whole number"],
      ["a fraction of a pixel", { monitors: [{ ...monitor, y: 0.5 }], pointer: null }, "monitor 0: `y` must be a whole number"],
      ["no width", { monitors: [{ ...monitor, w: 0 }], pointer: null }, "monitor 0: `w` must be above 0"],
      ["no height", { monitors: [{ ...monitor, h: -1 }], pointer: null }, "monitor 0: `h` must be above 0"],
      ["scale 0", { monitors: [{ ...monitor, scale: 0 }], pointer: null }, "monitor 0: `scale` must be a number above 0"],
      ["a misspelt key", { monitors: [{ ...monitor, hieght: 1 }], pointer: null }, "monitor 0: unknown key `hieght`"],
      ["two primaries", { monitors: [{ ...monitor, primary: true }, { ...monitor, x: 1920, primary: true }], pointer: null },
        "at most one monitor may be primary"],
    ];
    for (const [what, body, text] of refused) {
      const res = await host.controlRaw("POST", "screen", body);
      assert.deepEqual([res.status, res.body], [400, text], what);
    }
    assert.equal((await host.acts()).some((a) => a.startsWith("screen set")), false);

    const secondary = { x: 1920, y: 0, w: 2880, h: 1620, scale: 1.5 };
    assert.equal(await host.setScreen([secondary, { ...monitor, primary: true }], [2500, 300]), null);
    assert.equal(await host.setScreen([], null), null);
    assert.deepEqual((await host.acts()).filter((a) => a.startsWith("screen set")),
      ["screen set 2 monitors, pointer 2500,300", "screen set 0 monitors, no pointer"]);
  }));

  test("the listing shows a built window's description and the address its page opens at", () => withHost(async (host) => {
    await host.control("POST", "build", { label: "card-7", url: "/__fixture/card.html" });
    const built = await host.window("card-7");
    // The control endpoint builds with the label as title and every other field left at its default.
    assert.deepEqual(built.desc, {
      x: null, y: null, w: 800, h: 600, title: "card-7", decorations: true, transparent: false,
      always_on_top: false, focused: true, skip_taskbar: false, all_workspaces: false, visible: true,
      resizable: true, webview_transparent: false, webview_focus_on_create: true,
    });
    assert.deepEqual([built.width, built.height], [800, 600]);
    assert.match(built.address, /^\/__fixture\/card\.html\?w=[0-9a-f]+$/);

    // The address is the window's own: opened in a tab, its document gets the bridge.
    const page = await openFixture(browser.context, host.origin + built.address);
    assert.equal(await page.evaluate(() => typeof window.__ULVO_SHELL__?.invoke), "function");
    assert.equal(host.origin + (await host.window("main")).address, host.ready.main);
    await page.close();
  }));
});
