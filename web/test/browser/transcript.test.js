// The transcript against the real test host and the fake service: the turns and the audio they play, the word
// being heard, the transport, the voices row and naming a speaker (a refused save, its retry, a race of two
// names), playback trouble, and the transcript beside the summary from 1240 px.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { seedMeetings } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { wordAt, wordIndex } from "../../src/transcript/words.js";
import { screenShown, skip, spineRun } from "./support/app.js";
import { fixtureMeeting, routeCalls, sessionOf, waitCalls, waitRow } from "./support/meetings.js";

const ANA = sessionOf("tok-ana");
const EN = JSON.parse(readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src/strings/en.json"),
                                  "utf8")).strings;
const SYNC = fixtureMeeting("m-sync");
const WORDS = wordIndex(SYNC.segments);

/** Waits a little real time, for something that should not happen. */
const settle = (ms = 400) => new Promise((r) => setTimeout(r, ms));

/** The text of every element matching selector, white space folded. */
const textsAt = (page, selector) =>
  page.$$eval(selector, (all) => all.map((e) => (e.textContent ?? "").replace(/\s+/g, " ").trim()));

/** Opens the meeting titled `title` from the list, and its Transcript tab unless the layout has none. */
async function openTranscript(page, title, { tab = true } = {}) {
  await screenShown(page, "meetings");
  await waitRow(page, title);
  await page.click(`.row-title:text-is("${title}")`);
  await screenShown(page, "meeting");
  await page.waitForSelector(".detail-title:not([hidden])");
  if (tab) await page.click(`.tab:text-is("${EN.text}")`);
}

/** The playing element of the transcript under `root`, as the test reads it. */
const audioState = (page, root = ".detail-body") =>
  page.$eval(`${root} audio`, (a) => {
    const audio = /** @type {HTMLAudioElement} */ (a);
    return { at: audio.currentTime, paused: audio.paused, src: audio.getAttribute("src") ?? "" };
  });

/** Pauses the element itself: the page's clock does not stop a media element. */
const pauseAudio = (page, root = ".detail-body") =>
  page.$eval(`${root} audio`, (a) => /** @type {HTMLAudioElement} */ (a).pause());

/** Waits until the element under root plays at about `seconds`. */
async function playsFrom(page, seconds, root = ".detail-body") {
  await waitFor(async () => {
    const s = await audioState(page, root);
    return !s.paused && s.at >= seconds - 0.3;
  }, { timeoutMs: 10000, what: `playback from ${seconds} s` });
  const s = await audioState(page, root);
  assert.ok(Math.abs(s.at - seconds) < 1.5, `playback stood at ${s.at}, not near ${seconds}`);
}

/** The word the page marks as heard, and the start of its turn. */
const heard = (page) =>
  page.evaluate(() => {
    const word = document.querySelector(".detail-body .w.on");
    const turn = document.querySelector(".detail-body .turn.on");
    return { word: word?.getAttribute("data-at") ?? null, turn: turn?.getAttribute("data-at") ?? null,
             wordInTurn: !!(word && turn?.contains(word)) };
  });

/** The voices row's chips as the user reads them. */
const chips = (page) => textsAt(page, ".cast .cast-chip .cast-name");

describe("the transcript", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);

  test("main road: a word click seeks and a speaker is named after a failed save", () =>
    run.withApp({
      beforeOpen: async () => {
        await seedMeetings(fake());
        await fake().rules([{ method: "PUT", route: "speakers", fire: "nth", n: 1,
                              action: { kind: "status", code: 500, body: '{"error":"busy"}' } }]);
      },
      storage: ANA,
    }, async ({ page }) => {
      await openTranscript(page, SYNC.title);
      await page.waitForSelector(".detail-body .turn.seek >> nth=11");
      assert.equal((await page.$$(".detail-body .turn.seek")).length, 12);
      assert.deepEqual(await textsAt(page, ".detail-body .turn .who"), ["Ana Petrova", "Speaker 2", "Speaker 3"]);

      // A word plays from its start; the heard word is the one the index gives for the element's position.
      const ivan = WORDS.find((w) => SYNC.segments[w.seg].words[w.word].t === "Ivan");
      assert.ok(ivan, "the fixture has the word Ivan");
      await page.click('.detail-body .w:text-is("Ivan")');
      await playsFrom(page, 31.2);
      await pauseAudio(page);
      await waitFor(async () => {
        const entry = wordAt(WORDS, (await audioState(page)).at);
        const shown = await heard(page);
        return entry !== null && shown.word === String(entry.at) && shown.wordInTurn;
      }, { timeoutMs: 5000, what: "the heard word and its turn marked" });

      // The transport moves by 15 s without playing: 7 s back lands on 0, before the first word.
      const seven = '.detail-body .w[data-at="7"]';
      await page.click(seven);
      await playsFrom(page, 7);
      await pauseAudio(page);
      await page.click(`.transport .tbtn[aria-label="${EN.skipBack.replace("{n}", "15")}"]`);
      await waitFor(async () => (await audioState(page)).at === 0, { timeoutMs: 5000, what: "back to 0" });
      await waitFor(async () => (await heard(page)).word === null, { timeoutMs: 5000, what: "no word heard at 0" });
      assert.equal((await audioState(page)).paused, true, "Back started the playback");
      await page.click(seven);
      await playsFrom(page, 7);
      await pauseAudio(page);
      const from = (await audioState(page)).at;
      await page.click(`.transport .tbtn[aria-label="${EN.skipForward.replace("{n}", "15")}"]`);
      await waitFor(async () => Math.abs((await audioState(page)).at - (from + 15)) < 0.05, { timeoutMs: 5000, what: "forward 15 s" });
      assert.ok(Math.abs((await audioState(page)).at - 22) < 0.3);

      // The voices row asks for names: the unnamed voices first, and the people were fetched ahead.
      assert.deepEqual(await chips(page), ["Speaker 2", "Speaker 3", "Ana Petrova"]);
      assert.equal(await page.$eval(".cast", (e) => e.classList.contains("asking")), true);
      await waitCalls(fake(), "people", 1);

      await page.click('.cast .cast-chip:has-text("Speaker 2")');
      await page.waitForSelector(".who-pick .who-edit");
      await page.keyboard.type("iv");
      await page.waitForFunction(() => document.querySelectorAll(".who-list .who-row").length === 5);
      const rows = await page.$$eval(".who-list .who-row", (all) => all.map((row) =>
        [".who-row-name", ".who-row-count"].map((s) => row.querySelector(s)?.textContent?.trim()).filter(Boolean).join(" ")
        || (row.textContent ?? "").trim()));
      assert.deepEqual(rows, [
        `${EN.newPerson} «iv»`,
        `Ivan Georgiev ${EN.meetingsCount.replace("{n}", "4")}`,
        `Ivo Ivanov ${EN.oneMeeting}`,
        `ivana petrova ${EN.meetingsCount.replace("{n}", "2")}`,
        `Petar Ivanov ${EN.meetingsCount.replace("{n}", "3")}`,
      ]);

      // The first save is refused: the name goes back in the same place and the sheet asks.
      await page.click('.who-row:has(.who-row-name:text-is("Ivan Georgiev"))');
      await page.waitForSelector(".sheet");
      assert.deepEqual(await chips(page), ["Speaker 2", "Speaker 3", "Ana Petrova"]);
      assert.equal((await textsAt(page, ".sheet .sheet-ask"))[0], EN.nameNotSaved);
      assert.equal((await textsAt(page, ".sheet .sheet-detail"))[0], "«Ivan Georgiev»");
      assert.ok((await textsAt(page, ".sheet")).join(" ").includes("busy"), "the service's reason is not shown");

      const peopleBefore = (await routeCalls(fake(), "people")).length;
      await page.click(`.sheet button:text-is("${EN.retry}")`);
      await waitFor(async () => (await chips(page))[0] === "Ivan Georgiev", { timeoutMs: 10000, what: "the name shown" });
      await page.waitForSelector(".sheet", { state: "detached" });
      const whos = await textsAt(page, ".detail-body .turn .who");
      assert.deepEqual(whos, ["Ana Petrova", "Ivan Georgiev", "Speaker 3"]);
      const stored = (await fake().recording("m-sync")).speakers;
      assert.deepEqual(stored.find((/** @type {any} */ s) => s.label === "speaker_1"),
                       { label: "speaker_1", name: "Ivan Georgiev", source: "user" });
      await waitFor(async () => (await routeCalls(fake(), "people")).length > peopleBefore,
                    { timeoutMs: 5000, what: "the people fetched again" });

      // After a name change the meeting is read every 15 s for 150 s, then no more.
      const reads = () => routeCalls(fake(), "recording").then((c) => c.filter((e) => e.target === "/v1/recordings/m-sync").length);
      const now = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(now + 200);
      await settle();
      const first = await reads();
      for (let i = 1; i <= 10; i++) {
        await page.clock.runFor(15_000);
        await waitFor(async () => (await reads()) === first + i, { timeoutMs: 5000, what: `quiet read ${i}` });
        await settle();
      }
      await page.clock.runFor(60_000);
      await settle();
      assert.equal(await reads(), first + 10, "the meeting was still read after the quiet span");
    }));

  test("naming race: an older save failing after a newer name was given shows no sheet", () =>
    run.withApp({
      beforeOpen: async () => {
        await seedMeetings(fake());
        await fake().rules([{ method: "PUT", route: "speakers", fire: "nth", n: 1,
                              action: { kind: "status", code: 500, latch: "first", body: '{"error":"down"}' } }]);
      },
      storage: ANA,
    }, async ({ page }) => {
      await openTranscript(page, SYNC.title);
      await page.waitForSelector(".cast .cast-chip");
      const name = async (chip, text) => {
        await page.click(`.cast .cast-chip:has-text("${chip}")`);
        await page.fill(".who-pick .who-edit", text);
        await page.press(".who-pick .who-edit", "Enter");
      };
      await name("Speaker 3", "Zora");
      await name("Zora", "Mira");
      await settle();
      assert.equal((await routeCalls(fake(), "speakers")).length, 0, "the second save went out beside the first");
      await fake().release("first");
      const puts = await waitCalls(fake(), "speakers", 2);
      assert.deepEqual(puts.map((e) => JSON.parse(e.body)), [{ label: "speaker_2", name: "Zora" }, { label: "speaker_2", name: "Mira" }]);
      await waitFor(async () => (await fake().recording("m-sync")).speakers.some((/** @type {any} */ s) => s.name === "Mira"),
                    { timeoutMs: 5000, what: "the second name stored" });
      await settle();
      assert.equal(await page.$(".sheet"), null, "the older save's failure asked");
      assert.ok((await chips(page)).includes("Mira"));
    }));

  test("playback trouble shows one line and one report, without the audio's address", () =>
    run.withApp({
      beforeOpen: async () => {
        await seedMeetings(fake());
        await fake().rules([{ method: "GET", route: "media", action: { kind: "status", code: 404, body: "gone" } }]);
      },
      storage: ANA,
    }, async ({ page }) => {
      await openTranscript(page, SYNC.title);
      await page.waitForSelector(".detail-body .turn.seek");
      await page.click(".transport .play-btn");
      await page.waitForSelector(".play-err:not([hidden])");
      assert.equal((await textsAt(page, ".play-err"))[0], EN.audioFailed);
      await page.click(".transport .play-btn");
      await settle(800);
      const reports = (await fake().diag()).filter((d) => d.kind === "playback");
      assert.equal(reports.length, 1, JSON.stringify(reports));
      const text = JSON.stringify(reports[0]);
      assert.ok(text.includes("media error 4"), text);
      const src = (await audioState(page)).src;
      assert.ok(src.length > 0);
      assert.ok(!text.includes(new URL(src, "http://x/").pathname), "the report holds the audio's address");
    }));

  test("from 1240 px the aside plays: a summary chip plays from its time; a meeting without audio shows plain turns", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA, width: 1240 }, async ({ page }) => {
      await openTranscript(page, SYNC.title, { tab: false });
      await page.waitForSelector(".detail-aside .turn.seek");
      await page.click('.detail-body .at-chip:has-text("01:05")');
      await playsFrom(page, 65, ".detail-aside");
      await pauseAudio(page, ".detail-aside");
      await page.click(".bar button");
      await openTranscript(page, "1:1 с Иван", { tab: false });
      await page.waitForSelector(".detail-aside .detail-aside-body");
      assert.equal(await page.$(".detail-aside audio"), null);
      assert.ok((await textsAt(page, ".detail-aside-body"))[0].includes("Как мина седмицата?"));
    }));

  test("screens: the transcript with a word heard, the pick open, the aside; dark and light", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page }) => {
      await openTranscript(page, SYNC.title);
      await page.click('.detail-body .w:text-is("Ivan")');
      await playsFrom(page, 31.2);
      await pauseAudio(page);
      await page.waitForSelector(".detail-body .w.on");
      await lookAt(page, "transcript", { what: "the transcript with a word heard" });
      await page.click('.cast .cast-chip:has-text("Speaker 2")');
      await page.waitForSelector(".who-pick .who-edit");
      await page.keyboard.type("iv");
      await page.waitForSelector(".who-list .who-row");
      await lookAt(page, "pick", { what: "the speaker pick" });
      await page.keyboard.press("Escape");
      await page.setViewportSize({ width: 1240, height: 720 });
      await page.waitForSelector(".detail-aside .turn.seek");
      await lookAt(page, "aside", { what: "the transcript beside the summary" });
    }));
});
