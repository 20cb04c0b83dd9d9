// The share sheet against the real test host and the fake service: a public link made, copied, shown as a QR
// code that is read back from a screenshot, opened, levelled and stopped; the organisation's audiences for an
// owner and a member; someone else's meeting; a meeting still seen by a past company; refusals of the service.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { seedMeetings } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { screenShown, skip, spineRun } from "./support/app.js";
import { openMeeting, routeCalls, sessionOf, textAt, waitCalls } from "./support/meetings.js";
import { scanQr } from "./support/qr-scan.js";

const HOSTILE = "<img src=x onerror=alert(1)>";
const COSTS = "Q3 $& costs";
const TITLE = HOSTILE + " " + COSTS;
const TEAM = "Studio $& Co";
const CLOCK_AT = "2026-03-28T09:00:00Z";

/** The most bytes a level-M symbol of versions 1 to 10 holds in byte mode. */
const CAPACITY = [14, 26, 42, 62, 84, 106, 122, 152, 180, 213];
/** @param {string} text */
const versionFor = (text) => CAPACITY.findIndex((most) => Buffer.byteLength(text, "utf8") <= most) + 1;

/** A meeting of the user's own, done, with a summary and no link. */
const own = (id, owner, extra = {}) => ({
  id, owner, title: TITLE, startedAt: "2026-03-28T07:00:00Z", status: "done", durationSec: 1500, wallClockSec: 1500,
  summary: "# Decisions\n- Keep the " + COSTS + " line", transcript: "speaker_0: Hello", visibility: "own", ...extra,
});

/** Opens the share sheet and waits until it is on and its chooser drawn. */
async function openSheet(page) {
  await page.click(".detail-share");
  await page.waitForSelector(".sheet-back.on .share-sheet > .share");
}

/** The chooser's rows as a user reads them, the current one starred. */
const rowsOf = (page, block = ".share-who") =>
  page.$$eval(`${block} .share-who-row`, (rows) =>
    rows.map((r) => (r.classList.contains("on") ? "*" : "") + (r.querySelector(".share-who-label")?.textContent ?? "")));

/** @param {string} label */
const rowAt = (label, block = ".share-who") => `${block} .share-who-row:has(.share-who-label:text-is("${label}"))`;

/** Waits until no action of the sheet runs (its buttons are enabled again). */
const idle = (page) =>
  page.waitForFunction(() => {
    const buttons = [...document.querySelectorAll(".sheet-back.on .share-sheet button")];
    return buttons.length > 0 && buttons.every((b) => !(/** @type {HTMLButtonElement} */ (b).disabled));
  });

/** The sentence under the chooser. */
const saysNow = (page) => textAt(page, ".share-sheet > .share > .share-says");

/** The page never opened an address itself, and no service text became markup. */
async function stayedPlain(page, host) {
  assert.equal(await page.$("img"), null, "a text of the service became markup");
  const opened = (await host.invokes()).filter((e) => e.cmd === "plugin:opener|open_url");
  assert.deepEqual(opened, [], "the page opened an address");
}

describe("the share sheet", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);
  /** @param {string} token @param {object[]} records */
  const seeded = (token, records = []) => ({
    storage: sessionOf(token), clockAt: CLOCK_AT,
    beforeOpen: async () => {
      await seedMeetings(fake());
      if (records.length) await seedMeetings(fake(), records);
    },
  });

  test("share a meeting and scan its QR code", async (t) => {
    await run.withApp(seeded("tok-solo", [own("m-solo", "u-solo")]), async ({ page, host, app }) => {
      await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
      await openMeeting(page, TITLE);

      // 1. Only the user sees it, and a link is offered.
      await openSheet(page);
      assert.equal(await textAt(page, ".sheet-ask"), "Who can see this meeting");
      assert.deepEqual(await rowsOf(page), ["*Only me", "Anyone with the link"]);
      assert.equal(await saysNow(page), "Anybody with the link can read the summary. The recording and the transcript stay with you.");
      assert.equal(await page.$(".copy-at"), null);
      await lookAt(page, "sheet", { what: "the share sheet without a link" });

      // 2. The link: made by POST, its address shown and copied, the summary only, never opened.
      await page.click(rowAt("Anyone with the link"));
      const [made] = await waitCalls(fake(), "link-make", 1);
      assert.equal(made.method, "POST");
      await idle(page);
      const link = (await fake().recording("m-solo")).link;
      assert.match(link.url, /^http:\/\/127\.0\.0\.1:\d+\/s\/[0-9a-z]+$/);
      assert.equal(await textAt(page, ".copy-at .copy-val"), link.url);
      assert.deepEqual(await rowsOf(page), ["Only me", "*Anyone with the link"]);
      assert.deepEqual(await rowsOf(page, ".share-level"), ["*The summary only", "The summary and the transcript"]);
      assert.equal(await textAt(page, ".share-opens"), "Nobody has opened it yet.");
      await page.click(".copy-at button");
      await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === link.url,
                    { timeoutMs: 5000, what: "the address on the clipboard" });
      await lookAt(page, "linked", { what: "the share sheet with a link" });

      // 3. The QR code, in a modal dialog, read back from a screenshot.
      await page.click(".share-qr");
      await page.waitForSelector("dialog.qr-back[open] svg.qr-art");
      assert.equal(await page.$eval("dialog.qr-back", (d) => d.matches(":modal")), true);
      assert.equal(await textAt(page, ".qr-name"), TITLE);
      assert.equal(await page.evaluate(() => document.activeElement?.className), "qr-close");
      const scanned = await scanQr(page, "svg.qr-art");
      assert.deepEqual({ content: scanned.content, level: scanned.level, version: scanned.version, mirror: scanned.mirror },
                       { content: link.url, level: "M", version: versionFor(link.url), mirror: false });
      await lookAt(page, "qr", { what: "the QR code" });

      // 4. Someone opens the link; the dialog keeps the screen polling, and the count comes in.
      const opened = await fetch(link.url);
      assert.equal(opened.status, 200);
      await opened.text();
      await page.clock.runFor(30_000);
      await page.waitForFunction((t) => document.querySelector(".share-opens")?.textContent === t, "Opened 1 times.");
      await page.click(".qr-close");
      await page.waitForFunction(() => !document.querySelector("dialog.qr-back"));
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("share-qr")), true);
      assert.equal(await textAt(page, ".share-opens"), "Opened 1 times.");

      // 5. The transcript too.
      await page.click(rowAt("The summary and the transcript", ".share-level"));
      const [levelled] = await waitCalls(fake(), "link-level", 1);
      assert.deepEqual(JSON.parse(levelled.body), { level: "transcript", token: link.token });
      await idle(page);
      assert.equal(await saysNow(page), "Anyone with the link reads the summary and the whole transcript. The recording stays with you.");
      assert.deepEqual(await rowsOf(page, ".share-level"), ["The summary only", "*The summary and the transcript"]);

      // 6. Back to only the user: the link stops.
      await page.click(rowAt("Only me"));
      const [stopped] = await waitCalls(fake(), "link-stop", 1);
      assert.equal(stopped.method, "DELETE");
      assert.equal(stopped.body ?? "", "", "the sheet names no token");
      await idle(page);
      assert.deepEqual(await rowsOf(page), ["*Only me", "Anyone with the link"]);
      for (const gone of [".copy-at", ".share-qr", ".share-opens", ".link-do"]) assert.equal(await page.$(gone), null, gone);
      assert.equal((await fake().recording("m-solo")).link ?? null, null);
      await stayedPlain(page, host);
    });

    /** @type {[string, ReturnType<typeof seeded>, (ctx: any) => Promise<void>][]} */
    const cases = [
      ["an address of 213 bytes gets a version 10 code", seeded("tok-solo", [own("m-solo", "u-solo")]), async ({ page, host }) => {
        await fake().config({ linkUrlLength: 213 });
        await openMeeting(page, TITLE);
        await openSheet(page);
        await page.click(rowAt("Anyone with the link"));
        await waitCalls(fake(), "link-make", 1);
        await idle(page);
        const { url } = (await fake().recording("m-solo")).link;
        assert.equal(Buffer.byteLength(url), 213);
        await page.click(".share-qr");
        await page.waitForSelector("dialog.qr-back[open] svg.qr-art");
        const scanned = await scanQr(page, "svg.qr-art");
        assert.deepEqual([scanned.content, scanned.version, scanned.level, scanned.mirror], [url, 10, "M", false]);
        await stayedPlain(page, host);
      }],
      ["an address of 214 bytes gets no QR button", seeded("tok-solo", [own("m-solo", "u-solo")]), async ({ page }) => {
        await fake().config({ linkUrlLength: 214 });
        await openMeeting(page, TITLE);
        await openSheet(page);
        await page.click(rowAt("Anyone with the link"));
        await waitCalls(fake(), "link-make", 1);
        await idle(page);
        assert.equal(Buffer.byteLength(await textAt(page, ".copy-at .copy-val")), 214);
        assert.equal(await page.$(".share-qr"), null);
      }],
      ["Escape hides the QR code first, then closes the sheet", seeded("tok-solo", [own("m-solo", "u-solo")]), async ({ page }) => {
        await openMeeting(page, TITLE);
        await openSheet(page);
        await page.click(rowAt("Anyone with the link"));
        await waitCalls(fake(), "link-make", 1);
        await idle(page);
        await page.click(".share-qr");
        await page.waitForSelector("dialog.qr-back[open]");
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => !document.querySelector("dialog.qr-back"));
        assert.ok(await page.$(".sheet-back.on"), "the sheet went with the QR code");
        assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("share-qr")), true);
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => !document.querySelector(".sheet-back"));
        await screenShown(page, "meeting");
      }],
      ["the owner's company meeting: Mine, The team and the link", seeded("tok-boris"), async ({ page }) => {
        await fake().change("m-boris", { share: "company" });
        await openMeeting(page, "Team offsite");
        await openSheet(page);
        assert.deepEqual(await rowsOf(page), ["Mine", "*The team", "Anyone with the link"]);
        assert.equal(await saysNow(page), `Everyone at “${TEAM}” can see it.`);
        await page.click(rowAt("Mine"));
        const [patch] = await waitCalls(fake(), "recording-patch", 1);
        assert.deepEqual(JSON.parse(patch.body), { visibility: "own" });
        await idle(page);
        assert.equal(await saysNow(page), "Only you can see it.");
      }],
      ["a member's company meeting: Private, Mine and The team, the team named as it is",
       seeded("tok-ana", [own("m-team", "u-ana", { share: "company", summary: "" })]), async ({ page, host }) => {
         await openMeeting(page, TITLE);
         await openSheet(page);
         assert.deepEqual(await rowsOf(page), ["Private", "*Mine", "The team"]);
         assert.equal(await saysNow(page), `You and the owner of “${TEAM}”.`);
         await page.click(rowAt("The team"));
         const [patch] = await waitCalls(fake(), "recording-patch", 1);
         assert.deepEqual(JSON.parse(patch.body), { visibility: "org" });
         await idle(page);
         assert.deepEqual(await rowsOf(page), ["Private", "Mine", "*The team"]);
         assert.equal(await saysNow(page), `Everyone at “${TEAM}” can see it.`);
         assert.equal((await fake().recording("m-team")).visibility, "org");
         await page.click(rowAt("Private"));
         await waitCalls(fake(), "recording-patch", 2);
         await idle(page);
         assert.equal(await saysNow(page), `Only you. Not even the owner of “${TEAM}”.`);
         await stayedPlain(page, host);
       }],
      ["someone else's meeting has no share button", seeded("tok-ana"), async ({ page }) => {
        await openMeeting(page, "Team offsite", { team: true });
        await page.waitForSelector(".shared-with-you");
        assert.equal(await page.$(".detail-share"), null);
      }],
      ["a meeting still seen by a past company is made private, and the block goes",
       seeded("tok-ana", [own("m-past", "u-ana", { share: "past", visibility: "org" })]), async ({ page }) => {
         await openMeeting(page, TITLE);
         await page.click(".detail-share");
         await page.waitForSelector(".sheet-back.on .share-pick");
         assert.equal(await textAt(page, ".share-sheet > .share > .share-says"), "This meeting is still visible to the company you recorded it in.");
         await page.click(".share-pick");
         const [patch] = await waitCalls(fake(), "recording-patch", 1);
         assert.deepEqual(JSON.parse(patch.body), { visibility: "private" });
         await page.waitForFunction(() => !document.querySelector(".share-pick"));
         assert.deepEqual(await rowsOf(page), ["*Only me", "Anyone with the link"]);
         assert.equal((await fake().recording("m-past")).visibility, "private");
       }],
      ["a level change answered 404 shows no link and says it did not work", seeded("tok-solo", [own("m-solo", "u-solo")]),
       async ({ page }) => {
         await fake().rules([{ method: "PATCH", route: "link-level", action: { kind: "status", code: 404, body: '{"error":"the recording has no link"}' } }]);
         await openMeeting(page, TITLE);
         await openSheet(page);
         await page.click(rowAt("Anyone with the link"));
         await waitCalls(fake(), "link-make", 1);
         await idle(page);
         await page.click(rowAt("The summary and the transcript", ".share-level"));
         await waitCalls(fake(), "link-level", 1);
         await idle(page);
         assert.equal(await page.$(".copy-at"), null);
         assert.equal(await page.$(".share-level"), null);
         assert.deepEqual(await rowsOf(page), ["*Only me", "Anyone with the link"]);
         assert.equal(await page.$eval(".share-sheet > .share-state", (e) => /** @type {HTMLElement} */ (e).hidden), false);
         assert.equal(await textAt(page, ".share-sheet > .share-state"), "That did not work. Try again.");
       }],
      ["a refused link shows the error line and the rows come back", seeded("tok-solo", [own("m-solo", "u-solo")]),
       async ({ page }) => {
         await fake().rules([{ method: "POST", route: "link-make", action: { kind: "status", code: 500, body: '{"error":"down"}' } }]);
         await openMeeting(page, TITLE);
         await openSheet(page);
         await page.click(rowAt("Anyone with the link"));
         await waitCalls(fake(), "link-make", 1);
         await idle(page);
         assert.equal(await textAt(page, ".share-sheet > .share-state"), "That did not work. Try again.");
         assert.deepEqual(await rowsOf(page), ["*Only me", "Anyone with the link"]);
         assert.equal(await page.$eval(rowAt("Anyone with the link"), (b) => /** @type {HTMLButtonElement} */ (b).disabled), false);
         assert.equal((await routeCalls(fake(), "link-make")).length, 1);
       }],
    ];
    for (const [name, options, fn] of cases) await t.test(name, () => run.withApp(options, fn));
  });
});
