// The meetings list against the real test host and the fake service seeded with a team and its meetings: the
// day heads, rows, tags and status words; the report of meetings left "recording"; opening a meeting and
// saving its text through the native save panel; the refresh cadence; the scope row; deleting.
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { seedMeetings } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { screenShown, skip, spineRun } from "./support/app.js";
import { FIXTURE, fixtureMeeting, readList, routeCalls, rowTitled, sessionOf, textAt, waitCalls, waitRow } from "./support/meetings.js";

const ANA = sessionOf("tok-ana");

/** The text of the first element matching selector, white space folded. */
/** Waits a little real time: the fake logs its answer before the page has read it and set its next timer. */
const settle = (ms = 400) => new Promise((r) => setTimeout(r, ms));

describe("the meetings list", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);

  test("main road: the meetings list opens a meeting", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page, host }) => {
      await screenShown(page, "meetings");
      await waitRow(page, "Product sync — roadmap");
      // The ghost report closes m-ghost, and the list loads again to say so.
      const lost = await waitCalls(fake(), "lost", 1);
      await waitFor(async () => (await readList(page))?.some((r) => r.status === "No recording"),
                    { timeoutMs: 10000, what: "m-ghost read as lost" });
      assert.deepEqual(lost.map((e) => `${e.method} ${e.target}`), ["POST /v1/recordings/m-ghost/lost"]);

      const list = /** @type {any[]} */ (await readList(page));
      assert.deepEqual(list.filter((r) => r.head).map((r) => r.head),
                       ["Today", "Yesterday", "27 Mar", "26 Mar", "25 Mar", "30 Dec 2025", "not a date"]);
      const sync = list.find((r) => r.title === "Product sync — roadmap");
      assert.match(sync.end, /2 min/);
      assert.match(sync.end, /00:10/);
      assert.deepEqual(sync.tags, ["Team", "Public"]);
      assert.equal(sync.people, "Ana Petrova and 2 more");
      const said = (title) => list.find((r) => r.title === title);
      assert.equal(said("Design review").working, "Transcribing");
      assert.deepEqual([said("Budget call").status, said("Budget call").bad], ["Recording was cut short", true]);
      assert.deepEqual([said("Standup").status, said("Standup").bad], ["Recording is lost", true]);
      assert.deepEqual([said("Hiring panel").status, said("Hiring panel").bad], ["Failed", false]);
      const untitled = list.filter((r) => r.title === "Untitled");
      assert.deepEqual(untitled.map((r) => r.working || r.status).sort(), ["No recording", "Queued"]);
      assert.equal((await routeCalls(fake(), "lost")).length, 1, "a meeting was reported lost twice");

      // The team member sees the scope row and the card of the next meeting's audience, the name as written.
      assert.deepEqual(await page.$$eval(".scope-pick", (b) => b.map((e) => e.textContent)), ["Mine", "Team"]);
      assert.match(await textAt(page, ".audience-says"), /Studio \$& Co/);

      await page.click('.row-title:text-is("Product sync — roadmap")');
      await screenShown(page, "meeting");
      await page.waitForSelector(".detail-title:not([hidden])");
      const meta = await textAt(page, ".detail-head .row-meta");
      for (const part of ["Today 00:10", "2 min", "Public"]) assert.ok(meta.includes(part), `${part} in "${meta}"`);
      const summary = await page.evaluate(() => ({
        headings: document.querySelectorAll(".detail-body h3.md-h").length,
        lists: document.querySelectorAll(".detail-body ul.md-list").length,
        chips: [...document.querySelectorAll(".detail-body .at-chip")].map((e) => Number(e.getAttribute("data-at"))),
        text: document.querySelector(".detail-body")?.textContent ?? "",
      }));
      assert.equal(summary.headings, 2);
      assert.equal(summary.lists, 2);
      assert.deepEqual(summary.chips, [65, 12, 3723]);
      assert.ok(summary.text.includes("[123:45]"), "a stamp of three digits stays text");

      await page.click('.tab:text-is("Notes")');
      assert.equal(await textAt(page, ".detail-body .md-p"), fixtureMeeting("m-sync").notes);
      await page.click('.tab:text-is("Summary")');

      // Download: the native save panel is given a path, and the real save_text writes the meeting's text there.
      const dir = await mkdtemp(path.join(os.tmpdir(), "ulvo-save-"));
      try {
        const file = path.join(dir, "sync.md");
        await host.save("path", file);
        await page.click('.take-out[aria-label="Download"]');
        await waitFor(async () => (await host.acts()).some((a) => a === "save Product sync — roadmap.md"),
                      { timeoutMs: 10000, what: "the save panel asked for the summary's file" });
        await waitFor(() => readFile(file, "utf8").then(() => true, () => false), { timeoutMs: 10000, what: "the saved file" });
        const m = fixtureMeeting("m-sync");
        assert.equal(await readFile(file, "utf8"), `${m.title}\n\n${m.summary.trim()}`);
      } finally {
        await rm(dir, { recursive: true, force: true });
      }

      await page.click(".bar button");
      await screenShown(page, "meetings");
      await waitRow(page, "Product sync — roadmap");
    }));

  test("the list loads every 5 s while a meeting moves, every 30 s when all are final, and 10 s after a failure", () =>
    run.withApp({
      beforeOpen: async () => {
        // Three meetings: two final, one still transcribing.
        const keep = new Set(["m-sync", "m-cut", "m-review"]);
        await fake().accounts(FIXTURE.accounts);
        await seedMeetings(fake(), FIXTURE.recordings.filter((/** @type {any} */ r) => keep.has(r.id)));
      },
      storage: ANA,
    }, async ({ page }) => {
      await waitRow(page, "Design review");
      await settle();
      const loads = () => routeCalls(fake(), "recordings").then((c) => c.length);
      const first = await loads();
      const now = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(now + 1000);

      await page.clock.runFor(5000);
      await waitFor(async () => (await loads()) === first + 1, { timeoutMs: 10000, what: "a load after 5 s" });
      await settle();

      await fake().change("m-review", { status: "done" });
      await page.clock.runFor(5000);
      await waitFor(async () => (await loads()) === first + 2, { timeoutMs: 10000, what: "the load that sees it done" });
      await page.waitForFunction(() => !document.querySelector(".list .working"));
      await settle();
      await page.clock.runFor(29_000);
      await settle();
      assert.equal(await loads(), first + 2, "all final, the list loaded again before 30 s");
      await page.clock.runFor(1000);
      await waitFor(async () => (await loads()) === first + 3, { timeoutMs: 10000, what: "the load after 30 s" });
      await settle();

      await fake().rules([{ route: "recordings", action: { kind: "status", code: 500, body: '{"error":"down"}' } }]);
      await page.clock.runFor(30_000);
      await page.waitForSelector('.list .errbox:has-text("Could not load your meetings. Ulvo keeps trying.")');
      await settle();
      await page.clock.runFor(9_000);
      await settle();
      assert.equal(await loads(), first + 4, "a failed load was tried again before 10 s");
      await page.clock.runFor(1000);
      await waitFor(async () => (await loads()) === first + 5, { timeoutMs: 10000, what: "the retry after 10 s" });
      await settle();
      const reports = (await fake().diag()).filter((d) => d.kind === "meetings_list");
      assert.equal(reports.length, 1, "two failures in a row were reported apart");
    }));

  test("a scope change drops the older answer; the team scope shows the team's meetings; Sam sees no scope", async () => {
    await run.withApp({
      beforeOpen: async () => {
        await seedMeetings(fake());
        // The first list is held until the test lets it go.
        await fake().rules([{ route: "recordings", fire: "nth", n: 1, action: { kind: "status", code: 200, latch: "mine",
                                                                                    body: '{"recordings":[]}' } }]);
      },
      storage: ANA,
    }, async ({ page }) => {
      await screenShown(page, "meetings");
      await page.waitForSelector(".scope-pick");
      await page.click('.scope-pick:text-is("Team")');
      await waitRow(page, "Team offsite");
      await fake().release("mine");
      await settle(600);
      const boris = await rowTitled(page, "Team offsite");
      assert.ok(boris, "the late answer of the older scope was drawn over the team's list");
      assert.equal(boris.del, false, "someone else's meeting can be deleted");
      assert.ok((await routeCalls(fake(), "recordings")).some((e) => e.target === "/v1/recordings?scope=org"));
    });
    await run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: sessionOf("tok-solo") }, async ({ page }) => {
      await screenShown(page, "meetings");
      await page.waitForSelector(".list .empty");
      assert.equal(await page.$(".scope-pick"), null, "a user without a team sees the scope row");
      assert.equal(await page.$(".audience"), null, "a user without a team sees the audience card");
    });
  });

  const DELETES = [
    { answer: 204, gone: true },
    { answer: 404, gone: true },
    { answer: 410, gone: true },
    { answer: 500, gone: false, said: "busy" },
  ];
  test("deleting a meeting: 204, 404 and 410 remove the row for good, a refusal stays in the sheet", async () => {
    for (const row of DELETES) {
      await run.withApp({
        beforeOpen: async () => {
          await seedMeetings(fake());
          if (row.answer !== 204) {
            await fake().rules([{ method: "DELETE", route: "recording-delete", action: {
              kind: "status", code: row.answer, body: row.answer === 500 ? '{"error":"busy"}' : '{"error":"x"}' } }]);
          }
        },
        storage: ANA,
      }, async ({ page }) => {
        await waitRow(page, "Budget call");
        const wrap = page.locator(".row-wrap", { has: page.locator('.row-title:text-is("Budget call")') });
        await wrap.hover();
        await wrap.locator(".row-del").click();
        await page.waitForSelector(".sheet-ask");
        assert.equal(await textAt(page, ".sheet-ask"), "Delete „Budget call“?");
        await page.click(".sheet-btn.danger");
        if (row.gone) {
          await page.waitForSelector(".sheet-back", { state: "detached" });
          await waitFor(async () => !(await rowTitled(page, "Budget call")), { timeoutMs: 5000, what: "the row gone" });
          // The next load still holds it (the fake kept it, or answered for it): the page does not show it again.
          const loads = (await routeCalls(fake(), "recordings")).length;
          await page.clock.runFor(31_000);
          await waitFor(async () => (await routeCalls(fake(), "recordings")).length > loads, { timeoutMs: 10000, what: "a reload" });
          await settle();
          assert.equal(await rowTitled(page, "Budget call"), undefined, `after ${row.answer} the row came back`);
        } else {
          await page.waitForSelector(`.sheet-error:has-text("${row.said}")`);
          assert.ok(await rowTitled(page, "Budget call"), "a refused delete removed the row");
        }
      });
    }
  });

  test("screens: the list at 899 and at 1240 px, dark and light", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA, width: 899 }, async ({ page }) => {
      await waitRow(page, "Product sync — roadmap");
      await lookAt(page, "list-899", { what: "the meetings list at 899 px" });
      await page.setViewportSize({ width: 1240, height: 720 });
      await page.waitForFunction(() => document.querySelector(".shell")?.classList.contains("split"));
      await lookAt(page, "list-1240", { what: "the meetings list at 1240 px" });
    }));

  test("a title and a summary that look like markup stay text", () =>
    run.withApp({ beforeOpen: () => seedMeetings(fake()), storage: ANA }, async ({ page }) => {
      let dialogs = 0;
      page.on("dialog", (d) => { dialogs += 1; void d.dismiss(); });
      const odd = fixtureMeeting("m-odd");
      await page.waitForSelector(".list .day-head");
      await waitFor(async () => !!(await rowTitled(page, odd.title)), { timeoutMs: 10000, what: "m-odd's row" });
      await page.locator(".row-title", { hasText: "Q3" }).click();
      await screenShown(page, "meeting");
      await page.waitForSelector(".detail-body .md-p, .detail-body .md-h");
      assert.equal(await textAt(page, ".title-text"), odd.title);
      assert.ok((await textAt(page, ".detail-body")).includes("<b>x</b>"));
      assert.equal(await page.$$eval("img", (i) => i.length), 0);
      assert.equal(await page.$$eval(".detail-body b", (b) => b.length), 0);
      assert.equal(dialogs, 0);
    }));
});
