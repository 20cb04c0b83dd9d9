// The tray menu as the page hears it in Chromium, through the test host's tray: "record" opens the Record
// route, a quit refused during a handover does too (and the program lives on), "stop" changes nothing; and
// the Record route's wait for the capture status is bounded by the page's own clock.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { ADA, account, screenInFront, screenShown, skip, spineRun } from "./support/app.js";

const SESSION = { "ulvo.session": JSON.stringify({ token: "tok-ada", user: ADA }) };
const STATUS = "plugin:capture|capture_status";

/** Listens for the tray's events beside the page's own listener, so a test knows one has arrived. */
const hearTray = (page) => page.evaluate(() => window.__ULVO_SHELL__.listen("ulvo://tray", (record) => {
  (/** @type {any} */ (window)).__trayHeard = [...((/** @type {any} */ (window)).__trayHeard ?? []), record.payload];
}));
const trayHeard = (page) => page.evaluate(() => (/** @type {any} */ (window)).__trayHeard ?? []);

describe("the tray menu", { skip }, () => {
  const run = spineRun();

  const rows = [
    {
      item: "record", heard: "record", screen: "record",
      acts: ["user-menu record", "show main", "unminimize main", "focus main"],
    },
    {
      item: "quit", heard: "quit-while-recording", screen: "record", handover: true,
      acts: ["user-menu quit", "show main", "unminimize main", "focus main"],
    },
    { item: "stop", heard: "stop", screen: "meetings", acts: ["user-menu stop"] },
  ];

  for (const row of rows) {
    test(`"${row.item}"${row.handover ? " during a handover" : ""}`, () =>
      run.withApp({ accounts: [account("tok-ada", ADA)], storage: SESSION }, async ({ page, host }) => {
        await screenShown(page, "meetings");
        await host.waitInvokes(STATUS, 1, { outcome: "resolved" });
        await hearTray(page);
        if (row.handover) {
          assert.equal(await page.evaluate(() => window.__ULVO_SHELL__.invoke("set_handover", { open: true })), null);
        }
        const before = (await host.acts()).length;
        await host.trayMenu(row.item);
        await waitFor(async () => (await trayHeard(page)).includes(row.heard), { what: `the page to hear "${row.heard}"` });
        if (row.screen === "record") await screenShown(page, "record");
        assert.equal(await screenInFront(page), row.screen);
        const acts = (await host.acts()).slice(before);
        assert.deepEqual(acts, row.acts);
        assert.equal(host.exited, null, "the host ended");
        assert.deepEqual(await trayHeard(page), [row.heard]);
      }));
  }

  test("with the capture status held and the page's clock paused, the Record route waits 1.5 s of that clock", () =>
    run.withApp({ accounts: [account("tok-ada", ADA)], storage: SESSION }, async ({ page, host }) => {
      await screenShown(page, "meetings");
      await host.waitInvokes(STATUS, 1, { outcome: "resolved" });
      await host.script(STATUS, [{ hold: true }]);
      const now = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(now + 1000);

      await host.trayMenu("record");
      // The bridge needs no page timer: the held call reaches the host while the clock stands still.
      await host.waitInvokes(STATUS, 2);
      assert.equal(await screenInFront(page), "meetings");
      await page.clock.runFor(1499);
      assert.equal(await screenInFront(page), "meetings", "the Record route gave up on the status before 1.5 s");
      await page.clock.runFor(1);
      await screenShown(page, "record");
      assert.deepEqual(await host.release(STATUS), { released: 1 });
    }));
});
