// Who may call what, seen from real pages: a call card window built through the shell, and the main window.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../harness/browser.mjs";
import { hostBinary, missingTool, withHost } from "../harness/loopback_host.mjs";

const skip = missingTool(hostBinary()) ?? browserMissing() ?? false;

describe("the command authority", { skip }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(() => browser?.close());

  const caller = (page) => (cmd, args = {}) => page.evaluate(([c, a]) => window.fixture.call(c, a), [cmd, args]);

  test("a call card window built through the shell is refused the main window's plug-in commands", () => withHost(async (host) => {
    const built = await host.control("POST", "build", { label: "card-0", url: "/__fixture/card.html" });
    assert.equal(built.label, "card-0");
    assert.ok((await host.windows()).some((w) => w.label === "card-0"));
    assert.ok((await host.acts()).includes("build card-0"));

    const page = await openFixture(browser.context, built.url);
    const call = caller(page);
    for (const key of ["plugin:capture|start_capture", "plugin:window|start_dragging", "plugin:opener|open_url"]) {
      assert.deepEqual(await call(key, { url: "https://example.org/" }),
                       { ok: false, error: `command ${key} is not allowed in window card-0`, type: "string" }, key);
    }
    // Application commands and the event keys are open to a card.
    assert.deepEqual(await call("early_take", { event: "ulvo://card" }), { ok: true, value: [] });
    assert.equal(typeof (await call("plugin:event|listen", { event: "ulvo://card", target: { kind: "Any" }, handler: 1 })).value,
                 "number");
    assert.ok(!(await host.acts()).some((e) => e.startsWith("open ")));
    await page.close();
  }));

  test("the main window: granted keys without a body, and the opener's scope", () => withHost(async (host) => {
    const page = await openFixture(browser.context, host.fixtureUrl("index.html"));
    const call = caller(page);
    assert.deepEqual(await call("plugin:tray|new", {}),
                     { ok: false, error: "Command plugin:tray|new not found", type: "string" });
    assert.deepEqual(await call("plugin:dialog|save", {}),
                     { ok: false, error: "command plugin:dialog|save is not allowed in window main", type: "string" });

    assert.deepEqual(await call("plugin:opener|open_url", { url: "https://example.org/a?b=1" }), { ok: true, value: null });
    const refused = await call("plugin:opener|open_url", { url: "file:///etc/passwd" });
    assert.equal(refused.ok, false);
    assert.equal(refused.type, "string");
    const withApp = await call("plugin:opener|open_url", { url: "https://example.org/c", with: "firefox" });
    assert.equal(withApp.ok, false);

    const opened = (await host.acts()).filter((e) => e.startsWith("open "));
    assert.deepEqual(opened, ["open https://example.org/a?b=1"]);
    await page.close();
  }));
});
