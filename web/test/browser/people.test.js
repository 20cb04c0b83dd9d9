// The People screen and the person screen against the real test host and the fake service's people: the list
// and its search, a merge through the picker and its split, a rename into a name somebody has, refusals of the
// rename, a person gone meanwhile, and the list without the service.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { screenShown, skip, spineRun } from "./support/app.js";
import { FIXTURE, routeCalls, sessionOf, waitCalls } from "./support/meetings.js";

const ANA = sessionOf("tok-ana");
const OWNER = "u-ana";
const HOSTILE = "<img src=x onerror=alert(1)>";
const COSTS = "Q3 $& costs";

/** @param {string} id @param {string} title @param {Record<string, unknown>} [extra] */
const meeting = (id, title, extra = {}) => ({ id, title, startedAt: "2026-03-26T08:00:00Z", durationSec: 1800, ...extra });

const ANNA = {
  id: "p-anna", name: "Anna Berg", last_at: "2026-03-27T10:00:00Z",
  meetings: [meeting("m-a1", "Planning"), meeting("m-a2", "Retro"), meeting("m-a3", "Kick-off")],
};
const JOAN = { id: "p-joan", name: "Joan Andrews", meetings: [meeting("m-j1", "Vendor call", { note: "Asked for the price list" })] };
const IVAN = {
  id: "p-ivan", name: "Ivan", relationship: "colleague", dossier: "Runs the " + COSTS + " review.", role: "Analyst",
  organization: "Studio $& Co", topics: [{ topic: "Budget" }],
  meetings: [meeting("m-i1", COSTS, { mentions: ["We are over by ten percent", HOSTILE] })],
};
const PEOPLE = [ANNA, JOAN, IVAN];
const ZORA = { id: "p-zora", name: "Zora Kim", meetings: [meeting("m-z1", "Intro")] };

const MERGE_DETAIL = "1 meeting moves to Ivan.\n\nJoan Andrews disappears from the list.\n\nComes back with “Split” within 30 days.";

/** The text of every element matching selector, white space folded. */
const textsAt = (page, selector) =>
  page.$$eval(selector, (all) => all.map((e) => (e.textContent ?? "").replace(/\s+/g, " ").trim()));

/** The People screen's rows as a user reads them: the name and the meeting count. */
const peopleRows = (page) =>
  page.$$eval('section[data-screen="people"] .person-row', (rows) =>
    rows.map((row) => [row.querySelector(".row-title")?.textContent ?? "", row.querySelector(".person-count")?.textContent ?? ""]));

/** Waits (bounded) until the People screen lists exactly these names. */
async function listsNames(page, names, what) {
  let seen = [];
  await waitFor(async () => {
    seen = (await peopleRows(page)).map(([name]) => name);
    return JSON.stringify(seen) === JSON.stringify(names);
  }, { timeoutMs: 10000, what: `${what} (last seen ${JSON.stringify(seen)})` });
}

/** Opens the People screen from the rail or the tab bar, whichever the width shows. */
async function openPeople(page) {
  await page.click('[data-section="people"]:visible');
  await screenShown(page, "people");
}

/** Opens a person from the People screen and waits for the service's answer to be drawn. */
async function openPerson(page, name) {
  await page.click(`section[data-screen="people"] .person-row:has(.row-title:text-is("${name}"))`);
  await screenShown(page, "person");
  await page.waitForSelector(".person-acts");
}

/** The person screen's state line: its text, and whether it warns; null while hidden. */
const stateLine = (page) =>
  page.$eval('section[data-screen="person"] .state', (e) =>
    /** @type {HTMLElement} */ (e).hidden ? null : { text: e.textContent, bad: e.classList.contains("bad") });

/** Waits (bounded) until the state line says `text`. */
async function says(page, text, bad = false) {
  await waitFor(async () => JSON.stringify(await stateLine(page)) === JSON.stringify({ text, bad }),
                { timeoutMs: 10000, what: `the state line "${text}"` });
}

/** The newest sheet's question and detail, once it is the only one and fully on. */
async function sheetSays(page) {
  await page.waitForFunction(() => document.querySelectorAll(".sheet-back").length === 1
                                   && document.querySelector(".sheet-back")?.classList.contains("on"));
  return page.$eval(".sheet", (s) => ({ role: s.getAttribute("role"), question: s.querySelector(".sheet-ask")?.textContent,
                                        detail: s.querySelector(".sheet-detail")?.textContent }));
}

/** Types a new name over the person's name and presses the key. */
async function rename(page, name, key = "Enter") {
  await page.click('.person-acts button:text-is("Rename")');
  await page.fill(".person-head .who-edit", name);
  await page.press(".person-head .who-edit", key);
}

const headName = (page) => page.$eval(".person-head .title-lg", (e) => e.textContent);

/** The page never opened an address itself. */
async function openedNothing(host) {
  const opened = (await host.invokes()).filter((e) => e.cmd === "plugin:opener|open_url");
  assert.deepEqual(opened, [], "the page opened an address");
}

describe("the people screens", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);
  const seeded = (people = PEOPLE) => ({ accounts: FIXTURE.accounts, storage: ANA, beforeOpen: () => fake().people(OWNER, people) });

  test("merge and split people", async (t) => {
    await run.withApp({ ...seeded(), width: 899 }, async ({ page, host }) => {
      // 1. The list, with the counts as words.
      await openPeople(page);
      await listsNames(page, ["Anna Berg", "Joan Andrews", "Ivan"], "the three people");
      assert.deepEqual(await peopleRows(page), [["Anna Berg", "3 meetings"], ["Joan Andrews", "1 meeting"], ["Ivan", "1 meeting"]]);
      assert.deepEqual(await textsAt(page, ".person-row .person-rel"), ["colleague"]);
      await lookAt(page, "list-899", { what: "the People screen at 899 px" });
      await page.setViewportSize({ width: 1240, height: 720 });
      await lookAt(page, "list-1240", { what: "the People screen at 1240 px" });
      await page.setViewportSize({ width: 1100, height: 720 });

      // 2. A search by the start of the name first, then by the start of a later word.
      await page.click('section[data-screen="people"] .search-btn');
      await page.fill(".search-in", "an");
      await listsNames(page, ["Anna Berg", "Joan Andrews"], "the search for an");
      await page.click(".search-close");
      await listsNames(page, ["Anna Berg", "Joan Andrews", "Ivan"], "the list back after the search");

      // 3. Ivan, and the picker of who else he is.
      await openPerson(page, "Ivan");
      assert.equal(await headName(page), "Ivan");
      assert.equal(await page.textContent(".person-about"), "Runs the " + COSTS + " review.");
      assert.equal(await page.textContent(".person-facts"), "Analyst · Studio $& Co");
      assert.deepEqual(await textsAt(page, ".person .list .row-title"), [COSTS]);
      assert.deepEqual(await textsAt(page, ".person .list .person-said > span"), ["We are over by ten percent", HOSTILE]);
      await lookAt(page, "person", { what: "the person screen" });
      await page.click('.person-acts button:text-is("Merge")');
      assert.deepEqual(await sheetSays(page), { role: "dialog", question: "Who is the same person?", detail: "Ivan keeps their name." });
      assert.deepEqual(await textsAt(page, ".sheet-people .person-row .row-title"), ["Anna Berg", "Joan Andrews"]);

      // 4. Joan is the one who goes.
      await page.click('.sheet-people .person-row:has(.row-title:text-is("Joan Andrews"))');
      assert.deepEqual(await sheetSays(page),
                       { role: "alertdialog", question: "Is Joan Andrews the same person as Ivan?", detail: MERGE_DETAIL });
      await lookAt(page, "merge", { what: "the merge confirmation" });

      // 5. The merge, and the screen on the person who stays.
      await page.click(".sheet .sheet-btn.plain");
      const [merge] = await waitCalls(fake(), "person-merge", 1);
      assert.equal(`${merge.method} ${merge.target}`, "POST /v1/people/p-joan/merge");
      assert.deepEqual(JSON.parse(merge.body), { into: "p-ivan" });
      await says(page, "Merged into one person.");
      await page.waitForFunction(() => document.querySelectorAll('section[data-screen="person"] .list > .row').length === 2);
      await page.waitForSelector('.person-acts .undo-btn:text-is("Split")');

      // 6. The split gives Joan back.
      await page.click('.person-acts .undo-btn:text-is("Split")');
      await says(page, "Joan Andrews is a separate person again.");
      await page.waitForFunction(() => !document.querySelector(".person-acts .undo-btn"));
      await openPeople(page);
      await listsNames(page, ["Anna Berg", "Joan Andrews", "Ivan"], "the three people again");
      assert.equal(await page.$("img"), null, "a text of the service became markup");
      await openedNothing(host);
    });

    /** @type {[string, ReturnType<typeof seeded>, (ctx: any) => Promise<void>][]} */
    const cases = [
      ["renaming Ivan to a name Anna has asks first, and Cancel keeps Ivan", seeded(), async ({ page }) => {
        await openPeople(page);
        await openPerson(page, "Ivan");
        await rename(page, "anna berg");
        const asked = await sheetSays(page);
        assert.equal(asked.question, "Is Ivan the same person as Anna Berg?");
        assert.ok(asked.detail?.startsWith("Somebody already has that name.\n\n1 meeting moves to Anna Berg."), asked.detail);
        await page.click(".sheet-cancel");
        await page.waitForFunction(() => !document.querySelector(".sheet-back"));
        assert.equal(await headName(page), "Ivan");
        assert.deepEqual(await routeCalls(fake(), "person-rename"), [], "nothing was saved");
      }],
      ["a person added after the roster loaded, then renamed into, is refused and then offered", seeded(), async ({ page }) => {
        await openPeople(page);
        await openPerson(page, "Ivan");
        await fake().people(OWNER, [...PEOPLE, ZORA]);
        await rename(page, "Zora Kim");
        const [refused] = await waitCalls(fake(), "person-rename", 1);
        assert.equal(refused.status, 409);
        const asked = await sheetSays(page);
        assert.equal(asked.question, "Is Ivan the same person as Zora Kim?");
        assert.equal(await headName(page), "Ivan", "the old name is back while the merge is asked");
        await page.click(".sheet .sheet-btn.plain");
        const calls = await waitCalls(fake(), "person-rename", 2);
        assert.deepEqual(JSON.parse(calls[1].body), { name: "Zora Kim", merge: "p-zora" });
        await says(page, "Merged into one person.");
        await page.waitForFunction(() => document.querySelector(".person-head .title-lg")?.textContent === "Zora Kim");
      }],
      ["a refusal with nobody of that name says the name was not saved", seeded(), async ({ page }) => {
        await fake().rules([{ method: "PATCH", route: "person-rename", action: { kind: "status", code: 409, body: '{"error":"name taken"}' } }]);
        await openPeople(page);
        await openPerson(page, "Ivan");
        await rename(page, "Ivo");
        await says(page, "The name was not saved. Try again.", true);
        assert.equal(await headName(page), "Ivan");
        assert.equal(await page.$(".sheet-back"), null);
      }],
      ["a person gone from the service leads back to People without them", seeded(), async ({ page }) => {
        await openPeople(page);
        await listsNames(page, ["Anna Berg", "Joan Andrews", "Ivan"], "the three people");
        await fake().people(OWNER, [ANNA, JOAN]);
        await page.click('section[data-screen="people"] .person-row:has(.row-title:text-is("Ivan"))');
        const [gone] = await waitCalls(fake(), "person", 1);
        assert.equal(gone.status, 404);
        await screenShown(page, "people");
        await listsNames(page, ["Anna Berg", "Joan Andrews"], "People without Ivan");
      }],
      ["without the service and without a list, People says so and offers Retry", seeded(), async ({ page }) => {
        await fake().rules([{ method: "GET", route: "people", action: { kind: "status", code: 500, body: '{"error":"down"}' } }]);
        await openPeople(page);
        await page.waitForSelector('section[data-screen="people"] .errbox');
        assert.deepEqual(await textsAt(page, ".errbox .bad"), ["No connection"]);
        const before = (await routeCalls(fake(), "people")).length;
        await page.click('.errbox button:text-is("Retry")');
        await waitCalls(fake(), "people", before + 1);
        await page.waitForSelector('.errbox button:text-is("Retry"):not([disabled])');
      }],
      ["without the service but with a list in hand, People shows the list and no error", seeded(), async ({ page }) => {
        await openPeople(page);
        await listsNames(page, ["Anna Berg", "Joan Andrews", "Ivan"], "the three people");
        await fake().rules([{ method: "GET", route: "people", action: { kind: "status", code: 500, body: '{"error":"down"}' } }]);
        const before = (await routeCalls(fake(), "people")).length;
        await page.click('[data-section="meetings"]:visible');
        await screenShown(page, "meetings");
        await openPeople(page);
        await waitFor(async () => (await routeCalls(fake(), "people")).some((e, i) => i >= before && e.status === 500),
                      { timeoutMs: 10000, what: "the refused load" });
        await new Promise((r) => setTimeout(r, 300));
        assert.deepEqual((await peopleRows(page)).map(([name]) => name), ["Anna Berg", "Joan Andrews", "Ivan"]);
        assert.equal(await page.$(".errbox"), null);
      }],
      ["names, dossiers, titles and mentions that look like markup show as written",
       seeded([{ id: "p-odd", name: HOSTILE, dossier: COSTS + " " + HOSTILE,
                 meetings: [meeting("m-odd", HOSTILE, { mentions: [COSTS] })] }, ANNA]),
       async ({ page, host }) => {
         await openPeople(page);
         await listsNames(page, [HOSTILE, "Anna Berg"], "the odd name listed");
         await openPerson(page, HOSTILE);
         assert.equal(await headName(page), HOSTILE);
         assert.equal(await page.textContent(".person-about"), COSTS + " " + HOSTILE);
         assert.deepEqual(await textsAt(page, ".person .list .row-title"), [HOSTILE]);
         assert.deepEqual(await textsAt(page, ".person .list .person-said > span"), [COSTS]);
         await page.click('.person-acts button:text-is("Merge")');
         await page.click('.sheet-people .person-row:has(.row-title:text-is("Anna Berg"))');
         assert.equal((await sheetSays(page)).question, `Is Anna Berg the same person as ${HOSTILE}?`);
         assert.equal(await page.$("img"), null, "a text of the service became markup");
         await openedNothing(host);
       }],
    ];
    for (const [name, options, fn] of cases) await t.test(name, () => run.withApp(options, fn));
  });
});
