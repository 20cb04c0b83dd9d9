// Searching against the real test host and the fake service: the meetings search (the titles already loaded
// at once, the service's results after them, late and failed answers, the Team scope) and the search inside
// one meeting (counts per tab, marks, stepping from tab to tab, and the playback moved to each hit), with the
// Latin and Cyrillic spellings of a name finding each other.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { seedMeetings } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { screenShown, skip, spineRun } from "./support/app.js";
import { fixtureMeeting, routeCalls, sessionOf, waitCalls, waitRow } from "./support/meetings.js";

const ANA = sessionOf("tok-ana");
const EN = JSON.parse(readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src/strings/en.json"),
                                  "utf8")).strings;
const SYNC = fixtureMeeting("m-sync");

/** Waits a little real time, for something that should not happen. */
const settle = (ms = 400) => new Promise((r) => setTimeout(r, ms));

/** The text of every element matching selector, white space folded. */
const textsAt = (page, selector) =>
  page.$$eval(selector, (all) => all.map((e) => (e.textContent ?? "").replace(/\s+/g, " ").trim()));

/** The search's rows in the list's body: {title, marks, snips: [{where, text, marks}]}. */
const resultRows = (page) =>
  page.evaluate(() => {
    const fold = (/** @type {Element | null} */ e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
    const screen = document.querySelector('section.screen[data-screen="meetings"]');
    return [...(screen?.querySelectorAll("button.row") ?? [])].map((row) => ({
      title: fold(row.querySelector(".row-title")),
      marks: [...row.querySelectorAll(".row-title mark.hit")].map(fold),
      snips: [...row.querySelectorAll(".snip")].map((snip) => ({
        where: fold(snip.querySelector(".snip-where")),
        marks: [...snip.querySelectorAll("mark.hit")].map(fold),
      })),
    }));
  });

/** The element of the transcript player on the meeting screen. */
const audioState = (page) =>
  page.$eval(".detail-body audio", (a) => {
    const audio = /** @type {HTMLAudioElement} */ (a);
    return { at: audio.currentTime, paused: audio.paused };
  });

/** The meeting screen's tabs with their hit counts: {tab: [current, count]}. */
const tabCounts = (page) =>
  page.$$eval(".tab-row .tab", (tabs) => Object.fromEntries(tabs.map((t) => [
    /** @type {HTMLElement} */ (t).dataset.tab, [t.classList.contains("on"), t.querySelector(".count")?.textContent ?? ""]])));

/** Opens the meetings search with "/" once the list is there. */
async function openSearch(page) {
  await screenShown(page, "meetings");
  await waitRow(page, SYNC.title);
  await page.keyboard.press("/");
  await page.waitForSelector(".search .search-in");
}

describe("the search", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);

  test("main road: search finds a Cyrillic name from its Latin spelling", () =>
    run.withApp({
      beforeOpen: async () => {
        await seedMeetings(fake());
        await fake().rules([{ method: "GET", route: "search", fire: "nth", n: 1, action: { kind: "hold", latch: "search" } }]);
      },
      storage: ANA,
    }, async ({ page }) => {
      await openSearch(page);
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("search-in")), true);
      assert.ok((await textsAt(page, '[data-screen="meetings"] .empty')).join(" ").includes(EN.searchPrompt));

      // The titles already loaded answer after the debounce, before the service does.
      const now = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(now + 100);
      await page.keyboard.type("ivan");
      await page.clock.runFor(250);
      await page.waitForSelector('[data-screen="meetings"] button.row .row-title mark.hit');
      assert.deepEqual(await resultRows(page), [{ title: "1:1 с Иван", marks: ["Иван"], snips: [] }]);
      await page.clock.resume();

      await fake().release("search");
      const [call] = await waitCalls(fake(), "search", 1);
      assert.equal(call.target, "/v1/search?q=ivan&limit=12");
      assert.ok(call.headers.some(([name, value]) => name.toLowerCase() === "authorization" && value === "Bearer tok-ana"),
                JSON.stringify(call.headers));
      await page.waitForSelector(".snip mark.hit");
      const rows = await resultRows(page);
      const sync = rows.find((r) => r.title === SYNC.title);
      assert.ok(sync, JSON.stringify(rows));
      assert.deepEqual(sync.snips, [{ where: EN.text, marks: ["Ivan"] }]);

      // The pick opens the meeting with its search on the same words: the first hit is in the transcript.
      await page.click(`button.row:has(.row-title:text-is("${SYNC.title}"))`);
      await screenShown(page, "meeting");
      await page.waitForSelector(".detail-body mark.hit.on");
      assert.equal(await page.$eval(".search-host .search-in", (i) => /** @type {HTMLInputElement} */ (i).value), "ivan");
      assert.deepEqual(await textsAt(page, ".detail-body mark.hit"), ["Ivan"]);
      assert.equal((await tabCounts(page)).text[0], true, "the Transcript tab is not the one shown");
      await waitFor(async () => Math.abs((await audioState(page)).at - 31.2) < 0.05, { timeoutMs: 5000, what: "the playback at Ivan" });
      assert.equal((await audioState(page)).paused, true, "the hit started the playback");

      // Мария stands in the transcript and the notes. The first hit is the transcript's; a step shows the
      // notes; another wraps back.
      await page.fill(".search-host .search-in", "mariya");
      await waitFor(async () => {
        const counts = await tabCounts(page);
        return counts.summary[1] === "" && counts.text[1] === "1" && counts.notes[1] === "1";
      }, { timeoutMs: 5000, what: "one hit in the transcript and one in the notes" });
      await page.waitForSelector('.detail-body mark.hit.on:text-is("Мария")');
      const word = await page.$eval('.detail-body mark.hit.on', (m) => Number(m.closest("[data-at]")?.getAttribute("data-at")));
      await waitFor(async () => Math.abs((await audioState(page)).at - word) < 0.05, { timeoutMs: 5000, what: "the playback at Мария" });
      assert.equal((await audioState(page)).paused, true);
      await page.press(".search-host .search-in", "Enter");
      await waitFor(async () => (await tabCounts(page)).notes[0], { timeoutMs: 5000, what: "the Notes tab" });
      await page.waitForSelector('.detail-body mark.hit.on:text-is("Мария")');
      assert.equal(await page.$eval(".hit-count", (e) => e.textContent), "2/2");
      await page.click(`.hit-step[aria-label="${EN.nextHit}"]`);
      await waitFor(async () => (await tabCounts(page)).text[0], { timeoutMs: 5000, what: "back to the Transcript tab" });
      // The transcript draws its segments after the tab shows; until then its hit is not counted on screen.
      await waitFor(async () => (await page.$eval(".hit-count", (e) => e.textContent)) === "1/2",
                    { timeoutMs: 5000, what: "the count back at 1/2 once the transcript is drawn" });
    }));

  test("an answer to an older query is not drawn; a failed search keeps the local rows", () =>
    run.withApp({
      beforeOpen: async () => {
        await seedMeetings(fake());
        await fake().rules([{ method: "GET", route: "search", fire: "nth", n: 1, action: { kind: "hold", latch: "iv" } }]);
      },
      storage: ANA,
    }, async ({ page }) => {
      await openSearch(page);
      await page.keyboard.type("iv");
      await waitFor(async () => (await resultRows(page)).length > 0, { timeoutMs: 5000, what: "the local rows of iv" });
      await settle(600);
      await page.keyboard.type("an");
      await waitCalls(fake(), "search", 1);
      await page.waitForSelector(".snip mark.hit");
      const drawn = await resultRows(page);
      await fake().release("iv");
      await waitCalls(fake(), "search", 2);
      const [older] = (await routeCalls(fake(), "search")).filter((c) => c.target.includes("q=iv&"));
      assert.ok(older, "the older query went out");
      await settle();
      assert.deepEqual(await resultRows(page), drawn, "the late answer to iv was drawn");

      await fake().rules([{ method: "GET", route: "search", action: { kind: "status", code: 500, body: '{"error":"down"}' } }]);
      await page.fill(".search .search-in", "иван");
      await page.waitForSelector(`[data-screen="meetings"] .errbox:has-text("${EN.searchFailed}")`);
      const rows = await resultRows(page);
      assert.deepEqual(rows.map((r) => r.title), ["1:1 с Иван"], "the local rows went");

      // Escape brings the list back and reads it at once.
      const lists = (await routeCalls(fake(), "recordings")).length;
      await page.keyboard.press("Escape");
      await page.waitForSelector(".search .search-in", { state: "detached" });
      await waitRow(page, SYNC.title);
      await waitFor(async () => (await routeCalls(fake(), "recordings")).length > lists, { timeoutMs: 5000, what: "the list read again" });
    }));

  test("in the Team scope the search asks for the team's meetings", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page }) => {
      await screenShown(page, "meetings");
      await page.waitForSelector(".scope-pick");
      await page.click('.scope-pick:text-is("Team")');
      await waitRow(page, "Team offsite");
      await page.keyboard.press("/");
      await page.waitForSelector(".search .search-in");
      await page.keyboard.type("offsite");
      const [call] = await waitCalls(fake(), "search", 1);
      assert.equal(call.target, "/v1/search?q=offsite&limit=12&scope=org");
      // The service's row of Boris's meeting, found by its title.
      await waitFor(async () => (await resultRows(page)).some((r) => r.title === "Team offsite" && r.snips.some((s) => s.where === EN.titleField)),
                    { timeoutMs: 5000, what: "the team's meeting among the results" });
    }));

  test("screens: the meetings search with results, the search in a meeting; dark and light", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page }) => {
      await openSearch(page);
      await page.keyboard.type("ivan");
      await page.waitForSelector(".snip mark.hit");
      await lookAt(page, "meetings", { what: "the meetings search with results" });
      await page.click(`button.row:has(.row-title:text-is("${SYNC.title}"))`);
      await screenShown(page, "meeting");
      await page.waitForSelector(".detail-body mark.hit.on");
      await lookAt(page, "meeting", { what: "the search in a meeting" });
    }));
});
