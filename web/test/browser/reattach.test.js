// A reload during a recording in Chromium: a real capture runs on the paced fake sound system, the page is
// reloaded, and the Record screen takes over from the meetings list by itself once the capture status answers.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { ADA, account, noteScreens, screenInFront, screenShown, screensShown, skip, spineRun } from "./support/app.js";

const SESSION = { "ulvo.session": JSON.stringify({ token: "tok-ada", user: ADA }) };
const STATUS = "plugin:capture|capture_status";

const scratch = mkdtempSync(path.join(os.tmpdir(), "ulvo-reattach-"));
const fakeAudio = path.join(scratch, "audio.json");
writeFileSync(fakeAudio, JSON.stringify({ microphone: { hz: 440, dbfs: -20 }, system: { hz: 1000, dbfs: -20 } }));
after(() => rmSync(scratch, { recursive: true, force: true }));

describe("a reload during a recording", { skip }, () => {
  const run = spineRun();

  test("shows the meetings list first, then the Record screen without a click", () =>
    run.withApp({ accounts: [account("tok-ada", ADA)], storage: SESSION, fakeAudio }, async ({ page, host, app }) => {
      await screenShown(page, "meetings");
      await host.waitInvokes(STATUS, 1, { outcome: "resolved" });
      const meetingId = randomUUID();
      const started = await page.evaluate((id) => window.__ULVO_SHELL__.invoke("plugin:capture|start_capture",
                                                                               { payload: { meetingId: id } }), meetingId);
      assert.match(started.path, new RegExp(`${meetingId}\\.ogg$`));
      // Nothing was clicked: the page was not told of the capture before the reload.
      assert.equal(await screenInFront(page), "meetings");

      await noteScreens(app.context);
      await page.reload({ waitUntil: "load" });
      await screenShown(page, "record");
      assert.deepEqual(await screensShown(page), ["meetings", "record"]);
      const calls = (await host.invokes()).filter((e) => e.cmd === STATUS);
      assert.ok(calls.length >= 2, JSON.stringify(calls));
      assert.ok(calls.every((c) => c.outcome === "resolved"), JSON.stringify(calls));

      assert.equal(typeof (await page.evaluate(() => window.__ULVO_SHELL__.invoke("plugin:capture|stop_capture"))).path, "string");
    }));
});
