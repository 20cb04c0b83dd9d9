// The "Coming up" box beside the meetings list and the meeting-offer planner, in Chromium against the real test
// host and the fake service, on a page clock at 10:50 in Sofia: the rows and their time words as the minutes
// pass, a row that opens the Record screen on that meeting, the note card and the invite card, and one planner
// pass that tells the service which meetings were answered.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { ADA, BOB, account, screenShown, skip, spineRun } from "./support/app.js";
import { routeCalls } from "./support/meetings.js";

const CLOCK = "2026-03-30T07:50:00Z";
const HOSTILE = "<img src=x onerror=alert(1)>";

/** An event of the upcoming answer, starting and ending at the given UTC times of the clock's day. */
function event(id, title, startsAt, endsAt, more = {}) {
  return { id, accountId: "acc-g", title, startsAt, endsAt, allDay: false, attendees: [], agenda: null, ...more };
}

const EVENTS = [
  event("e-done", "Standup", "2026-03-30T07:30:00Z", "2026-03-30T08:30:00Z"),
  event("e-now", "Q3 $& costs", "2026-03-30T07:45:00Z", "2026-03-30T08:15:00Z",
        { attendees: [{ name: HOSTILE }, { name: "Bo" }] }),
  event("e-soon", "Design review", "2026-03-30T08:05:00Z", "2026-03-30T08:35:00Z", {
    attendees: [{ name: "Ana Petrova" }, { name: "Bo" }, { name: "Cyd" }, { name: "Dee" }, { name: "Eve" }],
    online: { kind: "meet" },
  }),
  event("e-later", HOSTILE, "2026-03-30T08:05:30Z", "2026-03-30T08:40:00Z"),
  // Left out of the box: ended, all day, and after the next local midnight (00:00 in Sofia is 21:00 UTC).
  event("e-ended", "Early call", "2026-03-30T06:00:00Z", "2026-03-30T07:00:00Z"),
  event("e-allday", "Offsite", "2026-03-29T21:00:00Z", "2026-03-30T21:00:00Z", { allDay: true }),
  event("e-tomorrow", "Tomorrow's sync", "2026-03-30T21:00:00Z", "2026-03-30T21:30:00Z"),
];

/** The answer the fake gives for the token: the events, a count of calendars, and what was recorded. */
function upcomingWith(events, more = {}) {
  return {
    events,
    unread: [],
    connected: 1,
    dropped: { allDay: 0, declined: 0 },
    recorded: [{ accountId: "acc-g", eventId: "e-done", recordingId: "m-done" }],
    answered: [],
    ...more,
  };
}

const sessionOf = (token, user) => ({ "ulvo.session": JSON.stringify({ token, user }) });
const ADA_SESSION = sessionOf("tok-ada", ADA);

/** The box's rows as the user reads them. */
function boxRows(page) {
  return page.evaluate(() => [...document.querySelectorAll("section.upcoming .up-list .up-row")].map((row) => ({
    when: row.querySelector(".up-when")?.textContent ?? null,
    now: row.querySelector(".up-when")?.classList.contains("up-now") ?? false,
    title: row.querySelector(".row-title")?.textContent ?? null,
    who: row.querySelector(".up-who")?.textContent ?? null,
    act: row.querySelector(".up-act")?.textContent ?? null,
  })));
}

const scratch = mkdtempSync(path.join(os.tmpdir(), "ulvo-upcoming-"));
const fakeAudio = path.join(scratch, "audio.json");
writeFileSync(fakeAudio, JSON.stringify({ microphone: { hz: 440, dbfs: -12 }, system: { hz: 1000, dbfs: -12 } }));
after(() => rmSync(scratch, { recursive: true, force: true }));

describe("the upcoming box and the planner", { skip }, () => {
  const run = spineRun();

  test("rows, their times as the minutes pass, and a row that opens the Record screen on its meeting", () =>
    run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: () => /** @type {any} */ (run.fake).calendar("tok-ada", upcomingWith(EVENTS)),
      storage: ADA_SESSION, clockAt: CLOCK, fakeAudio, width: 1240,
    }, async ({ page }) => {
      await screenShown(page, "meetings");
      await page.waitForSelector("section.upcoming:not([hidden]) .up-row");
      assert.deepEqual(await boxRows(page), [
        { when: "Recorded", now: false, title: "Standup", who: null, act: "Open" },
        { when: "now", now: true, title: "Q3 $& costs", who: `${HOSTILE}, Bo`, act: "Record" },
        { when: "in 15 min", now: false, title: "Design review", who: "Ana Petrova, Bo, Cyd and 2 more", act: "Record" },
        { when: "11:05", now: false, title: HOSTILE, who: null, act: "Record" },
      ]);
      assert.equal(await page.textContent("section.upcoming .up-head"), "Coming up");
      assert.equal(await page.$$eval("section.upcoming img", (n) => n.length), 0, "a title became markup");

      // Thirty seconds on, the last row is fifteen minutes away too, and the one before it rounds up.
      await page.clock.runFor(30_000);
      await waitFor(async () => (await boxRows(page))[3]?.when === "in 15 min", { what: "the row's time moving on" });
      assert.deepEqual((await boxRows(page)).map((r) => r.when), ["Recorded", "now", "in 15 min", "in 15 min"]);
      await lookAt(page, "box-1240", { what: "the upcoming box with the invite card beside the list" });

      await page.click('section.upcoming .up-row:has(.row-title:text-is("Design review"))');
      await screenShown(page, "record");
      await waitFor(async () => (await page.textContent(".record-invite .invite-name"))?.trim() === "Design review",
                    { timeoutMs: 15000, what: "the Record screen's invite naming the row's meeting" });
    }));

  test("the note card, and the assistant card put away for one user only", async () => {
    const fake = () => /** @type {any} */ (run.fake);
    await run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: () => fake().calendar("tok-ada", upcomingWith([], { connected: 0, recorded: [] })),
      storage: ADA_SESSION, clockAt: CLOCK, width: 899,
    }, async ({ page }) => {
      await screenShown(page, "meetings");
      await page.waitForSelector("section.upcoming:not([hidden]) .up-note .up-do");
      assert.equal((await page.textContent(".up-note .up-do .row-title"))?.trim(), "Connect a calendar");
      assert.equal(await page.$$eval(".aside-card.invite", (n) => n.length), 0, "the invite card showed under the note");
    });

    let storage = {};
    await run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: () => fake().calendar("tok-ada", upcomingWith([], { recorded: [] })),
      storage: ADA_SESSION, clockAt: CLOCK, width: 899,
    }, async ({ page, app }) => {
      await screenShown(page, "meetings");
      await page.waitForSelector(".aside-card.invite .invite-do");
      assert.equal(await page.textContent(".aside-card.invite .invite-cost"), "2 minutes, in a browser");
      await lookAt(page, "box-899", { what: "the invite card on a narrow window" });
      await page.click(".aside-card.invite .invite-x");
      await page.waitForSelector(".aside-card.invite", { state: "detached" });
      await page.reload();
      await screenShown(page, "meetings");
      await page.waitForSelector(".upcoming-slot, .invite-slot", { state: "attached" });
      await page.waitForFunction(() => document.querySelector('[data-load="ok"], .list .row, .empty') !== null);
      assert.equal(await page.$$eval(".aside-card.invite", (n) => n.length), 0, "the card came back after a reload");
      storage = await app.storage();
    });

    // Another user of the same page storage still sees it.
    await run.withApp({
      accounts: [account("tok-bob", BOB)],
      beforeOpen: () => fake().calendar("tok-bob", upcomingWith([], { recorded: [] })),
      storage: { ...storage, ...sessionOf("tok-bob", BOB) }, clockAt: CLOCK, width: 899,
    }, async ({ page }) => {
      await screenShown(page, "meetings");
      await page.waitForSelector(".aside-card.invite .invite-do");
    });
  });

  test("a planner pass tells the service the answered meetings, and a second visit soon after posts nothing", () =>
    run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: () => /** @type {any} */ (run.fake).calendar("tok-ada", upcomingWith([
        event("e1", "Later today", "2026-03-30T12:00:00Z", "2026-03-30T12:30:00Z"),
        ...EVENTS.slice(0, 4),
      ], { answered: ["e1"] })),
      storage: ADA_SESSION, clockAt: CLOCK, width: 1240,
    }, async ({ page, app, fake }) => {
      await screenShown(page, "meetings");
      const posted = await waitFor(async () => {
        const bodies = await fake.bodies("calendar-scheduled");
        return bodies.length > 0 ? bodies : null;
      }, { what: "the planner's POST" });
      assert.deepEqual(posted, [{ cards: [], answered: ["e1"] }]);

      const marks = JSON.parse(/** @type {string} */ ((await app.storage())["ulvo.offers"]));
      assert.equal(typeof marks.e1.answeredAt, "number");
      assert.equal(marks.e1.startsAt, Date.parse("2026-03-30T12:00:00Z"));
      // Past their offer time, the meetings under way get bare marks; the ones ahead are planned, not armed.
      assert.deepEqual(marks["e-now"], { startsAt: Date.parse(EVENTS[1].startsAt), endsAt: Date.parse(EVENTS[1].endsAt) });
      for (const mark of Object.values(marks)) assert.equal("offeredAt" in mark, false, "an offer was armed here");

      // Away and back within ten minutes: no new pass.
      await page.click('nav.rail .rail-item[data-section="people"]');
      await screenShown(page, "people");
      await page.click('nav.rail .rail-item[data-section="meetings"]');
      await screenShown(page, "meetings");
      await page.clock.runFor(60_000);
      assert.equal((await routeCalls(fake, "calendar-scheduled")).length, 1, "a second pass ran within ten minutes");
      assert.equal((await fake.diag()).some((d) => d.kind === "nudge_refresh"), false, "a pass failed");
    }));
});
