// On this surface the page builds no application menu and runs no update flow: past the launch check's 8 s and a
// 15 s deferral nothing is asked of the menu or the updater, the tray's "check-updates" only shows the window,
// and its event stays held for a page that never takes it.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { ADA, account, screenShown, skip, spineRun } from "./support/app.js";

const SESSION = { "ulvo.session": JSON.stringify({ token: "tok-ada", user: ADA }) };
const CLOCK_AT = "2026-03-28T09:00:00Z";
const HELD_EVENTS = ["ulvo://check-updates", "ulvo://update"];

/** Commands the menu and the update flow would send; none may reach the host here. */
const INERT = [
  /^plugin:menu\|/,
  /^plugin:updater\|/,
  /^plugin:resources\|close$/,
  /^plugin:app\|version$/,
  /^post_update_notice$/,
  /^withdraw_update_notice$/,
  /^request_restart$/,
];

/**
 * Every command the page sends, with its arguments, read off the bridge's calls as they leave the browser (the
 * host's own log keeps only the command's name).
 * @param {import("playwright-core").BrowserContext} context @param {{ cmd: string, args: any }[]} into
 */
function noteCalls(context, into) {
  context.on("request", (request) => {
    if (request.method() !== "POST") return;
    try {
      const sent = JSON.parse(request.postData() ?? "");
      if (typeof sent?.cmd === "string") into.push({ cmd: sent.cmd, args: JSON.parse(sent.args) });
    } catch {
      // Not a bridge call.
    }
  });
}

describe("the macOS menu and update flow", { skip }, () => {
  const run = spineRun();

  test("macOS menu and updates stay inert", async () => {
    /** @type {{ cmd: string, args: any }[]} */
    const calls = [];
    await run.withApp({
      accounts: [account("tok-ada", ADA)], storage: SESSION, clockAt: CLOCK_AT,
      beforeLoad: (context) => noteCalls(context, calls),
    }, async ({ page, host, app }) => {
      await screenShown(page, "meetings");
      // Past the launch check at 8 s and a deferred install's 15 s tick.
      await page.clock.runFor(20_000);

      const before = (await host.acts()).length;
      await host.trayMenu("check-updates");
      await waitFor(async () => (await host.acts()).length - before >= 4, { what: "the tray item's acts" });
      await page.clock.runFor(20_000);
      assert.deepEqual((await host.acts()).slice(before), ["user-menu check-updates", "show main", "unminimize main", "focus main"]);

      const invoked = (await host.invokes()).map((e) => e.cmd);
      assert.deepEqual(invoked.filter((cmd) => INERT.some((re) => re.test(cmd))), [], "the menu or the update flow ran");
      assert.ok(calls.some((c) => c.cmd === "early_take"), "the page's held events were not seen leaving it");
      const taken = calls.filter((c) => c.cmd === "early_take").map((c) => c.args?.event);
      assert.deepEqual(taken.filter((event) => HELD_EVENTS.includes(event)), [], `the page took ${taken.join(", ")}`);
      assert.deepEqual(calls.filter((c) => c.cmd === "show_window"), [], "the page answered the tray item itself");

      assert.deepEqual(await page.evaluate(() => ({
        bars: document.querySelectorAll(".update-bar").length,
        height: getComputedStyle(document.documentElement).getPropertyValue("--update-bar-h").trim(),
        told: localStorage.getItem("ulvo.update.told"),
      })), { bars: 0, height: "0px", told: null });
      assert.equal("ulvo.update.told" in (await app.storage()), false);

      // The tray item's event was held all along: taking it now gets it, once.
      assert.deepEqual(
        await page.evaluate(() => window.__ULVO_SHELL__.invoke("early_take", { event: "ulvo://check-updates" })),
        [""],
      );
    });
  });
});
