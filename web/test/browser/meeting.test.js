// The meeting screen against the real test host and the fake service: renaming (in order, rolled back when the
// service refuses), the processing, loss and failure states with Retry and "Write the summary again", the poll,
// the split layout, someone else's meeting, deleting from the foot, copying and saving the text.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { seedMeetings } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { screenShown, skip, spineRun } from "./support/app.js";
import { fixtureMeeting, openMeeting, routeCalls, rowTitled, sessionOf, textAt, waitCalls, waitRow } from "./support/meetings.js";

const ANA = sessionOf("tok-ana");
const EN = JSON.parse(readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src/strings/en.json"),
                                  "utf8")).strings;

/** The screen's tabs as [text, current]. */
const tabsOf = (page) => page.$$eval(".tab-row .tab", (t) => t.map((e) => [e.textContent?.trim(), e.classList.contains("on")]));

/** Waits a little real time, for a request that should not come. */
const settle = (ms = 400) => new Promise((r) => setTimeout(r, ms));

describe("the meeting screen", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);

  /** Renames the open meeting: the title button, the field, the new text, Enter. */
  async function rename(page, title) {
    await page.click(".title-edit");
    await page.fill(".title-field", title);
    await page.press(".title-field", "Enter");
  }

  test("main road: a failed rename rolls back", async () => {
    await run.withApp({
      beforeOpen: async () => {
        await seedMeetings(fake());
        await fake().rules([{ method: "PATCH", route: "recording-patch", action: { kind: "status", code: 500, body: '{"error":"down"}' } }]);
      },
      storage: ANA,
    }, async ({ page }) => {
      await openMeeting(page, "Budget call");
      await rename(page, "Budget, take two");
      await page.waitForSelector(".title-bad:not([hidden])");
      assert.equal(await textAt(page, ".title-bad"), EN.renameFailed);
      assert.equal(await textAt(page, ".title-text"), "Budget call");
      assert.equal((await fake().recording("m-cut")).title, "Budget call");
    });

    await run.withApp({
      beforeOpen: async () => {
        await seedMeetings(fake());
        // The first rename is held and then refused; the second passes.
        await fake().rules([{ method: "PATCH", route: "recording-patch", fire: "nth", n: 1,
                              action: { kind: "status", code: 500, latch: "first", body: '{"error":"down"}' } }]);
      },
      storage: ANA,
    }, async ({ page }) => {
      await openMeeting(page, "Budget call");
      await rename(page, "First");
      await rename(page, "Second");
      assert.equal(await textAt(page, ".title-text"), "Second");
      // The fake logs a request once it answered it: while the first is held, nothing is logged, unless the
      // second went out beside it.
      await settle();
      assert.equal((await routeCalls(fake(), "recording-patch")).length, 0, "the second rename went out before the first settled");
      await fake().release("first");
      const patches = await waitCalls(fake(), "recording-patch", 2);
      assert.deepEqual(patches.map((e) => JSON.parse(e.body)), [{ title: "First" }, { title: "Second" }]);
      await waitFor(async () => (await fake().recording("m-cut")).title === "Second", { timeoutMs: 5000, what: "the second title stored" });
      await settle();
      assert.equal(await textAt(page, ".title-text"), "Second");
      assert.equal(await page.$eval(".title-bad", (e) => /** @type {HTMLElement} */ (e).hidden), true,
                   "an older rename's failure showed an error");
    });
  });

  // Each row changes m-nosum ("Hiring panel") and opens it: what the state box says, and whether Retry shows.
  const STATES = [
    { name: "a transcript and no retryable: the summary failed", change: {}, title: EN.failSummary, hint: EN.failSummaryHint, retry: true },
    { name: "retryable false: its own kind, no Retry", change: { retryable: false }, title: EN.failTimeout, hint: EN.failTimeoutHint, retry: false },
    { name: "cut_off", change: { transcript: null, failureKind: "cut_off" }, title: EN.failCutOff, hint: EN.failCutOffHint, retry: true },
    { name: "no_audio", change: { transcript: null, failureKind: "no_audio" }, title: EN.failNoAudio, hint: EN.failNoAudioHint, retry: true },
    { name: "bad_format", change: { transcript: null, failureKind: "bad_format" }, title: EN.failBadFormat, hint: EN.failBadFormatHint, retry: true },
    { name: "vendor_timeout", change: { transcript: null }, title: EN.failTimeout, hint: EN.failTimeoutHint, retry: true },
    { name: "summary without a transcript", change: { transcript: null, failureKind: "summary" }, title: EN.failInternal, hint: EN.failInternalHint, retry: true },
    { name: "an unlisted kind", change: { transcript: null, failureKind: "martian" }, title: EN.failedBody, hint: "", retry: true },
    { name: "lost", change: { lost: true }, title: EN.lostTitle, hint: EN.lostHint, retry: false },
    { name: "transcribing", change: { status: "transcribing" }, title: "Transcribing…", hint: "", retry: false, spinner: true },
  ];

  test("the state box: each failure kind, retryable false, lost, still transcribing; Retry reprocesses", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page }) => {
      const base = fixtureMeeting("m-nosum");
      for (const row of STATES) {
        await fake().control("POST", "/_fake/recordings", [{ ...base, owner: "u-ana" }]);
        await fake().change("m-nosum", row.change);
        await openMeeting(page, "Hiring panel");
        const box = await page.evaluate(() => {
          const body = document.querySelector(".detail-body");
          const texts = [...(body?.querySelectorAll("p, h3, .bad, .muted") ?? [])].map((e) => (e.textContent ?? "").trim());
          return {
            texts,
            retry: [...(body?.querySelectorAll("button.btn") ?? [])].some((b) => b.textContent?.trim() === "Retry"),
            spinner: !!body?.querySelector(".spinner"),
            chrome: [...(body?.querySelectorAll("*") ?? [])].every((e) => e.hasAttribute("data-chrome")),
          };
        });
        assert.ok(box.texts.includes(row.title), `${row.name}: ${JSON.stringify(box.texts)}`);
        if (row.hint) assert.ok(box.texts.includes(row.hint), `${row.name}: the hint in ${JSON.stringify(box.texts)}`);
        assert.equal(box.retry, row.retry, `${row.name}: Retry`);
        assert.equal(box.spinner, row.spinner === true, `${row.name}: the spinner`);
        assert.ok(box.chrome, `${row.name}: a state box element without data-chrome`);
        await page.click(".bar button");
      }

      // Retry: POST process with {}, then the meeting is read again.
      await fake().control("POST", "/_fake/recordings", [{ ...base, owner: "u-ana" }]);
      await openMeeting(page, "Hiring panel");
      const reads = (await routeCalls(fake(), "recording")).length;
      await page.click('.detail-body button.btn:text-is("Retry")');
      const process = await waitCalls(fake(), "process", 1);
      assert.equal(process[0].body, "{}");
      await waitFor(async () => (await routeCalls(fake(), "recording")).length > reads, { timeoutMs: 5000, what: "the read after Retry" });
    }));

  test("a cut-short meeting shows its banner; a refused rewrite of the summary says so", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page }) => {
      await openMeeting(page, "Budget call");
      assert.equal(await textAt(page, ".cut .cut-title"), EN.truncated);
      assert.match(await textAt(page, ".cut"), /25:00 of 30:00 — 83%/);
      await page.click(".bar button");

      await fake().change("m-nosum", { status: "done", fragment: "repaired", durationSec: 600, summary: "Short" });
      await openMeeting(page, "Hiring panel");
      assert.ok((await textAt(page, ".cut")).includes(EN.fragmentRepaired));
      await page.click(".bar button");

      await fake().rules([{ method: "POST", route: "process", action: { kind: "status", code: 500, body: '{"error":"down"}' } }]);
      await openMeeting(page, "Product sync — roadmap");
      await page.click(`.detail-body button:text-is("${EN.resummarise}")`);
      await page.waitForSelector(`.detail-body .errbox:has-text("${EN.resummariseFailed}")`);
      assert.equal(await page.$eval(`.detail-body button:text-is("${EN.resummarise}")`, (b) => /** @type {HTMLButtonElement} */ (b).disabled), false);
    }));

  test("a done meeting is read once in 60 s; a transcribing one every 5 s until it is done", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page }) => {
      const reads = (id) => routeCalls(fake(), "recording").then((c) => c.filter((e) => e.target === `/v1/recordings/${id}`).length);
      await openMeeting(page, "Product sync — roadmap");
      const now = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(now + 500);
      await page.clock.runFor(60_000);
      await settle();
      assert.equal(await reads("m-sync"), 1, "a done meeting was polled");
      await page.click(".bar button");

      await openMeeting(page, "Design review");
      await settle();
      const first = await reads("m-review");
      for (let i = 1; i <= 2; i++) {
        await page.clock.runFor(5000);
        await waitFor(async () => (await reads("m-review")) === first + i, { timeoutMs: 5000, what: `poll ${i}` });
        // The fake logs its answer before the page has read it and set its next timer.
        await settle();
      }
      await fake().change("m-review", { status: "done", summary: "Done now" });
      await page.clock.runFor(5000);
      await waitFor(async () => (await reads("m-review")) === first + 3, { timeoutMs: 5000, what: "the poll that sees it done" });
      await page.waitForSelector('.detail-body .md-p:text-is("Done now")');
      await page.clock.runFor(60_000);
      await settle();
      assert.equal(await reads("m-review"), first + 3, "a meeting that turned done was still polled");
    }));

  test("from 1240 px the transcript stands beside the summary, and a current Transcript tab gives way", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA, width: 1239 }, async ({ page }) => {
      await openMeeting(page, "Hiring panel");
      assert.deepEqual((await tabsOf(page)).map(([t]) => t), ["Summary", "Transcript", "Notes"]);
      assert.ok((await textAt(page, ".detail-body")).includes(EN.failSummaryHint));
      await page.click('.tab:text-is("Transcript")');
      await page.setViewportSize({ width: 1240, height: 720 });
      await waitFor(async () => (await tabsOf(page)).length === 2, { timeoutMs: 5000, what: "two tabs" });
      assert.deepEqual(await tabsOf(page), [["Summary", true], ["Notes", false]]);
      const aside = await textAt(page, ".detail-split > :not(.detail-main)");
      assert.ok(aside.length > 0 && fixtureMeeting("m-nosum").transcript.split(/\s+/).slice(-1)[0].length > 0);
      assert.ok(!(await textAt(page, ".detail-body")).includes(EN.failSummaryHint), "the Transcript tab's hint stayed");
    }));

  test("someone else's meeting is shared with you and cannot be renamed or deleted; con.notes deletes from the foot", async () => {
    await run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page }) => {
      await openMeeting(page, "Team offsite", { team: true });
      assert.equal(await textAt(page, ".shared-with-you"), EN.sharedWithYou);
      assert.equal(await page.$eval(".title-edit", (b) => /** @type {HTMLButtonElement} */ (b).disabled), true);
      assert.equal(await page.$(".detail-foot"), null);
    });
    await run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page, host }) => {
      await openMeeting(page, "con.notes");
      await host.save("cancel");
      await page.click('.take-out[aria-label="Download"]');
      await waitFor(async () => (await host.acts()).includes("save con_.notes.md"), { timeoutMs: 10000, what: "the save of con_.notes.md" });
      await page.click(".detail-foot .btn.danger-ghost");
      await page.click(".sheet-btn.danger");
      await screenShown(page, "meetings");
      await waitCalls(fake(), "recording-delete", 1);
      await waitRow(page, "Budget call");
      assert.equal(await rowTitled(page, "con.notes"), undefined);
    });
  });

  test("Copy puts the meeting's text on the clipboard", () =>
    run.withApp({
      beforeOpen: () => seedMeetings(fake()),
      storage: ANA,
    }, async ({ page, app, host }) => {
      await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
      await openMeeting(page, "Product sync — roadmap");
      const copy = '.take-out[aria-label="Copy"]';
      const drawing = await page.$eval(copy, (b) => b.innerHTML);
      await page.click(copy);
      const m = fixtureMeeting("m-sync");
      await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === `${m.title}\n\n${m.summary.trim()}`,
                    { timeoutMs: 5000, what: "the summary on the clipboard" });
      // The check mark stands in the button for a while, then the copy icon comes back.
      await page.waitForFunction(([s, d]) => document.querySelector(s)?.innerHTML !== d, [copy, drawing], { timeout: 1000 });
      await page.waitForFunction(([s, d]) => document.querySelector(s)?.innerHTML === d, [copy, drawing], { timeout: 5000 });
    }));

  test("screens: m-sync at 1239 and at 1240 px, dark and light", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA, width: 1239 }, async ({ page }) => {
      await openMeeting(page, "Product sync — roadmap");
      await lookAt(page, "meeting-1239", { what: "the meeting screen at 1239 px" });
      await page.setViewportSize({ width: 1240, height: 720 });
      await waitFor(async () => (await tabsOf(page)).length === 2, { timeoutMs: 5000, what: "the split layout" });
      await lookAt(page, "meeting-1240", { what: "the meeting screen at 1240 px" });
    }));
});
