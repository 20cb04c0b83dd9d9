import assert from "node:assert/strict";
import { after, beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { loadRoster, resetRoster, rosterNow } from "../../src/people/roster.js";
import { personScreen } from "../../src/people/person.js";
import { meetingCount, mergeTexts } from "../../src/people/texts.js";
import { fillEach } from "../../src/strings/index.js";
import { initLanguage } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @typedef {{ id: string, name: string, meetings: any[], unmerge?: { at: string }, [key: string]: unknown }} Stored */

const bed = pageBed({
  teardown: () => {
    for (const screen of opened) screen.stop();
    opened = [];
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
  },
});

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {{ stop: () => void }[]} */
let opened = [];
/** @type {Stored[]} the service's people, in its order */
let stored;
/** @type {{ people: number, details: string[], toDetail: [string, unknown][] }} */
let moves;
/** What the next PATCHes do, in turn; an empty script renames as the service would. @type {(() => any)[]} */
let patches;

const HOSTILE = "<img src=x onerror=alert(1)>";
const meeting = (/** @type {string} */ id, /** @type {Record<string, unknown>} */ extra = {}) => ({
  id,
  title: "Weekly " + id,
  startedAt: "2025-03-06T09:00:00Z",
  durationSec: 1800,
  ...extra,
});

/** The service's rule: a name another person has, compared in lower case with blanks collapsed, is taken. */
const folded = (/** @type {string} */ name) => name.toLowerCase().replace(/\s+/g, " ").trim();

/** @param {string} id @param {string} path */
function servePerson(id, path = "/v1/people/" + id) {
  page.service.on("GET " + path, () => {
    const person = stored.find((p) => p.id === id);
    if (!person) throw new ApiError("not found", 404);
    const { id: _id, ...rest } = person;
    return structuredClone(rest);
  });
  page.service.on("PATCH " + path, (call) => {
    const step = patches.shift();
    if (step) return step();
    const body = JSON.parse(String(call.body));
    const me = /** @type {Stored} */ (stored.find((p) => p.id === id));
    const other = stored.find((p) => p.id !== id && folded(p.name) === folded(body.name));
    if (body.merge === undefined) {
      if (other) throw new ApiError("name taken", 409);
      me.name = body.name;
      return { id, merged: false };
    }
    const into = /** @type {Stored} */ (stored.find((p) => p.id === body.merge));
    into.meetings.push(...me.meetings);
    stored = stored.filter((p) => p !== me);
    return { id: into.id, merged: true };
  });
}

beforeEach(() => {
  resetRoster();
  page = installFakePage();
  patches = [];
  moves = { people: 0, details: [], toDetail: [] };
  stored = [
    { id: "p-anna", name: "Anna Berg", meetings: [meeting("m-1"), meeting("m-2"), meeting("m-3")] },
    { id: "p-joan", name: "Joan Andrews", meetings: [meeting("m-4")] },
    { id: "p-ivan", name: "Ivan", meetings: [meeting("m-5")] },
  ];
  page.service.on("GET /v1/people", () => ({ people: stored.map((p) => ({ id: p.id, name: p.name, meetings: p.meetings.length })) }));
  for (const id of ["p-anna", "p-joan", "p-ivan", "p-zora"]) servePerson(id);
});

const router = {
  toPeople: () => void (moves.people += 1),
  /** @param {string} id @param {unknown} options */
  toDetail: (id, options) => void moves.toDetail.push([id, options]),
};

/** Opens the person screen once the roster is in, and lets its first load land. @param {string} id */
async function open(id) {
  await loadRoster();
  const screen = personScreen(router, id);
  opened.push(screen);
  document.body.append(screen.node);
  await settle();
  return screen;
}

const $ = (/** @type {string} */ selector) => /** @type {HTMLElement | null} */ (document.querySelector(selector));
const headName = () => $(".person-head .title-lg")?.textContent;
const stateLine = () => {
  const line = /** @type {HTMLElement} */ ($(".person .state"));
  return line.hidden ? null : { text: line.textContent, bad: line.classList.contains("bad") };
};
const button = (/** @type {string} */ text) =>
  /** @type {HTMLButtonElement | undefined} */ ([...document.querySelectorAll("button")].find((b) => b.textContent === text));
const patchBodies = () => page.service.calls.filter((c) => c.method === "PATCH").map((c) => JSON.parse(String(c.body)));
const rosterLoads = () => page.service.count("GET /v1/people");
const reports = () => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] people:")).map((l) => l.text);

/** Types a new name into the head's field and ends it with the key (or by leaving the field). */
function rename(/** @type {string} */ text, /** @type {"Enter" | "Escape" | "blur"} */ how = "Enter") {
  /** @type {HTMLButtonElement} */ (button("Rename")).click();
  const field = /** @type {HTMLInputElement} */ ($(".person-head .who-edit"));
  assert.ok(field, "the name gives way to a field");
  field.value = text;
  if (how === "blur") field.dispatchEvent(new window.Event("blur"));
  else field.dispatchEvent(new window.KeyboardEvent("keydown", { key: how, bubbles: true, cancelable: true }));
}

/** The newest sheet's words: one on its way out may still be in the page. */
const sheetTexts = () => {
  const sheet = [...document.querySelectorAll(".sheet-back")].at(-1);
  return { question: sheet?.querySelector(".sheet-ask")?.textContent, detail: sheet?.querySelector(".sheet-detail")?.textContent };
};

describe("the merge texts", () => {
  after(() => initLanguage({ storage: new MemoryStorage({ lang: "en" }) }));

  it("say who goes, where the meetings go, and the way back, by the count of meetings", () => {
    /** @type {[string, Parameters<typeof mergeTexts>[0], string, string][]} */
    const cases = [
      [
        "one meeting",
        { goes: { name: "Joan Andrews", meetings: 1 }, stays: { name: "Ivan" } },
        "Is Joan Andrews the same person as Ivan?",
        "1 meeting moves to Ivan.\n\nJoan Andrews disappears from the list.\n\nComes back with “Split” within 30 days.",
      ],
      [
        "two meetings",
        { goes: { name: "Anna Berg", meetings: 2 }, stays: { name: "Ivan" } },
        "Is Anna Berg the same person as Ivan?",
        "2 meetings move to Ivan.\n\nAnna Berg disappears from the list.\n\nComes back with “Split” within 30 days.",
      ],
      [
        "a rename into a name somebody has",
        { goes: { name: "Ivan", meetings: 1 }, stays: { name: "Anna Berg" }, taken: true },
        "Is Ivan the same person as Anna Berg?",
        "Somebody already has that name.\n\n1 meeting moves to Anna Berg.\n\nIvan disappears from the list.\n\nComes back with “Split” within 30 days.",
      ],
      [
        "names that look like placeholders or replacement patterns",
        { goes: { name: "{b} $& costs", meetings: 0 }, stays: { name: "{name} " + HOSTILE } },
        "Is {b} $& costs the same person as {name} " + HOSTILE + "?",
        "0 meetings move to {name} " + HOSTILE + ".\n\n{b} $& costs disappears from the list.\n\nComes back with “Split” within 30 days.",
      ],
    ];
    for (const [what, who, question, detail] of cases) assert.deepEqual(mergeTexts(who), { question, detail }, what);
  });

  it("fill each placeholder of the template once, whatever order the language puts them in", () => {
    initLanguage({ storage: new MemoryStorage({ lang: "bg" }) });
    const { detail } = mergeTexts({ goes: { name: "{n}", meetings: 4 }, stays: { name: "{n} {name}" } });
    assert.match(detail, /^Срещи, които отиват при \{n\} \{name\}: 4\./);
    assert.equal(fillEach("{b} and {a}, then {a}", { "{a}": "{b}", "{b}": "$&" }), "$& and {b}, then {a}");
  });

  it("count the larger of what the roster and the person's page say", () => {
    /** @type {[unknown[], number][]} */
    const cases = [
      [[3, 1], 3],
      [[1, 2], 2],
      [[undefined, 1], 1],
      [[null, 0], 0],
      [[-2, Number.NaN, 1.5], 0],
    ];
    for (const [counts, most] of cases) assert.equal(meetingCount(...counts), most, JSON.stringify(counts));
  });
});

describe("the person screen", () => {
  it("shows what the service knows, as text, and opens a meeting with the way back to this person", async () => {
    const ivan = /** @type {Stored} */ (stored.find((p) => p.id === "p-ivan"));
    Object.assign(ivan, {
      name: HOSTILE,
      dossier: "Q3 $& costs " + HOSTILE,
      role: "Designer",
      organization: "Studio $& Co",
      topics: [{ topic: "Budget" }, { topic: " " }, { topic: HOSTILE }],
      notes: "Prefers mornings",
      meetings: [
        meeting("m-note", { note: "Agreed to " + HOSTILE }),
        meeting("m-said", { title: "", mentions: ["We ship Friday", "", "$& again"] }),
        meeting("m-bare", { durationSec: 0 }),
        meeting("m-gone"),
      ],
    });
    page.hidden.hideMeeting("m-gone");
    await open("p-ivan");

    assert.equal(headName(), HOSTILE);
    assert.equal(document.querySelector("img"), null, "no markup from the service's texts");
    assert.equal($(".person-about")?.textContent, "Q3 $& costs " + HOSTILE);
    assert.equal($(".person-facts")?.textContent, "Designer · Studio $& Co");
    assert.deepEqual([...document.querySelectorAll(".person-label")].map((n) => n.textContent), ["Recurring topics", "Note"]);
    assert.deepEqual([...document.querySelectorAll(".person-topics > li")].map((n) => n.textContent), ["Budget", HOSTILE]);
    assert.equal($(".person-note")?.textContent, "Prefers mornings");
    assert.deepEqual([...document.querySelectorAll(".person-acts > button")].map((b) => [b.className, b.textContent]), [
      ["btn ghost", "Rename"],
      ["btn ghost", "Merge"],
    ]);

    const rows = [...document.querySelectorAll(".person .list > button.row")];
    assert.equal(rows.length, 3, "a meeting deleted on this page is left out");
    const read = (/** @type {Element} */ row) => ({
      title: row.querySelector(".row-title")?.textContent,
      log: row.querySelector(".person-log")?.textContent ?? null,
      said: [...row.querySelectorAll(".person-said > span")].map((s) => s.textContent),
      end: row.querySelector(".row-end")?.textContent,
    });
    assert.deepEqual(rows.map(read), [
      { title: "Weekly m-note", log: "Agreed to " + HOSTILE, said: [], end: "30 minYesterday" },
      { title: "Untitled", log: null, said: ["We ship Friday", "$& again"], end: "30 minYesterday" },
      { title: "Weekly m-bare", log: null, said: [], end: "Yesterday" },
    ]);
    /** @type {HTMLElement} */ (rows[1]).click();
    assert.deepEqual(moves.toDetail, [["m-said", { from: { screen: "person", id: "p-ivan" } }]]);
  });

  it("says when there are no meetings, and offers Split only for a merge that can be undone", async () => {
    const ivan = /** @type {Stored} */ (stored.find((p) => p.id === "p-ivan"));
    ivan.meetings = [];
    ivan.unmerge = { at: "2025-03-01T10:00:00Z" };
    await open("p-ivan");
    assert.equal($(".person .list")?.textContent, "No meetings with this person.");
    const split = /** @type {HTMLButtonElement} */ (button("Split"));
    assert.equal(split.className, "link-btn undo-btn");
    assert.equal(stateLine(), null, "the empty state line is hidden");
  });

  it("drops a person the service no longer has and goes back to People", async () => {
    await loadRoster();
    stored = stored.filter((p) => p.id !== "p-ivan");
    await open("p-ivan");
    assert.equal(moves.people, 1);
    assert.deepEqual(rosterNow().map((p) => p.id), ["p-anna", "p-joan"]);
    assert.deepEqual(reports(), [], "a person gone is no failure");
  });

  it("shows another failed load as a warning and reports it", async () => {
    page.service.on("GET /v1/people/p-ivan", () => {
      throw new ApiError("Service is down", 503);
    });
    await open("p-ivan");
    assert.equal(moves.people, 0);
    assert.deepEqual(stateLine(), { text: "Service is down", bad: true });
    assert.equal(headName(), "Ivan", "the roster's name shows meanwhile");
    assert.equal(reports().length, 1);
    assert.match(reports()[0], /where=dossier/);
  });

  it("ignores an answer that comes after the screen stopped", async () => {
    await loadRoster();
    const late = held();
    page.service.on("GET /v1/people/p-ivan", () => late.promise);
    const screen = personScreen(router, "p-ivan");
    screen.stop();
    late.reject(new ApiError("not found", 404));
    await settle();
    assert.equal(moves.people, 0);
    assert.equal(rosterNow().length, 3);
  });
});

describe("renaming a person", () => {
  it("shows the new name at once, saves it, and reloads the roster", async () => {
    await open("p-ivan");
    const loads = rosterLoads();
    const answer = held();
    patches.push(() => answer.promise);
    rename("  Ivan Petrov  ");
    assert.equal(headName(), "Ivan Petrov");
    assert.ok(!button("Rename")?.hidden, "the Rename button is back");
    answer.resolve({ id: "p-ivan", merged: false });
    await settle();
    assert.deepEqual(patchBodies(), [{ name: "Ivan Petrov" }]);
    assert.equal(rosterLoads(), loads + 1);
    assert.equal(headName(), "Ivan Petrov");
    assert.equal(stateLine(), null);
  });

  it("saves nothing when cancelled, emptied or unchanged, and cuts a long name whole", async () => {
    await open("p-ivan");
    /** @type {[string, "Enter" | "Escape" | "blur"][]} */
    const nothing = [
      ["Somebody else", "Escape"],
      ["   ", "Enter"],
      [" Ivan ", "blur"],
    ];
    for (const [text, how] of nothing) {
      rename(text, how);
      await settle();
      assert.equal(headName(), "Ivan", JSON.stringify([text, how]));
    }
    assert.deepEqual(patchBodies(), []);

    // 59 letters and an emoji: the cut at 60 would split the emoji's pair, so the emoji goes whole.
    rename("a".repeat(59) + "😀", "blur");
    await settle();
    assert.deepEqual(patchBodies(), [{ name: "a".repeat(59) }]);
  });

  it("asks first when the roster has somebody of that name; Cancel keeps the name, Merge saves with the merge", async () => {
    await open("p-ivan");
    rename("  anna   BERG ");
    assert.deepEqual(sheetTexts(), {
      question: "Is Ivan the same person as Anna Berg?",
      detail: "Somebody already has that name.\n\n1 meeting moves to Anna Berg.\n\nIvan disappears from the list.\n\nComes back with “Split” within 30 days.",
    });
    /** @type {HTMLButtonElement} */ ($(".sheet-cancel")).click();
    await settle();
    assert.deepEqual(patchBodies(), []);
    assert.equal(headName(), "Ivan");

    bed.time.clock.advance(1000);
    rename("anna berg");
    /** @type {HTMLButtonElement} */ ($(".sheet-btn.plain")).click();
    await settle();
    assert.deepEqual(patchBodies(), [{ name: "anna berg", merge: "p-anna" }]);
    assert.deepEqual(stateLine(), { text: "Merged into one person.", bad: false });
    assert.equal(page.service.count("GET /v1/people/p-anna"), 1, "the screen turns to the person who stays");
    assert.equal(headName(), "Anna Berg");
    assert.equal(document.querySelectorAll(".person .list > .row").length, 4);
    assert.deepEqual(rosterNow().map((p) => p.name), ["Anna Berg", "Joan Andrews"]);
  });

  it("uses the larger meeting count when the roster counted more than the page lists", async () => {
    page.service.on("GET /v1/people", () => ({
      people: [
        { id: "p-anna", name: "Anna Berg", meetings: 3 },
        { id: "p-ivan", name: "Ivan", meetings: 4 },
      ],
    }));
    await open("p-ivan");
    rename("Anna Berg");
    assert.match(String(sheetTexts().detail), /^Somebody already has that name\.\n\n4 meetings move to Anna Berg\./);
  });

  it("ignores a refusal when a newer rename is on its way", async () => {
    await open("p-ivan");
    const first = held();
    const second = held();
    patches.push(
      () => first.promise,
      () => second.promise,
    );
    rename("Ivo");
    rename("Iva");
    const loads = rosterLoads();
    first.reject(new ApiError("name taken", 409));
    await settle();
    assert.equal(headName(), "Iva", "the older refusal does not bring the old name back");
    assert.equal(stateLine(), null);
    assert.equal(rosterLoads(), loads, "nothing is looked up for it");
    second.resolve({ id: "p-ivan", merged: false });
    await settle();
    assert.equal(headName(), "Iva");
    assert.deepEqual(reports(), []);
  });

  it("on a refusal reloads the roster and offers the merge with whoever has the name now", async () => {
    await open("p-ivan");
    // Zora joined after the roster was loaded.
    stored.push({ id: "p-zora", name: "Zora Kim", meetings: [meeting("m-9")] });
    rename("zora kim");
    await settle();
    assert.deepEqual(patchBodies(), [{ name: "zora kim" }]);
    assert.equal(headName(), "Ivan", "the old name is back");
    assert.deepEqual(sheetTexts(), {
      question: "Is Ivan the same person as Zora Kim?",
      detail: "Somebody already has that name.\n\n1 meeting moves to Zora Kim.\n\nIvan disappears from the list.\n\nComes back with “Split” within 30 days.",
    });
    /** @type {HTMLButtonElement} */ ($(".sheet-btn.plain")).click();
    await settle();
    assert.deepEqual(patchBodies()[1], { name: "zora kim", merge: "p-zora" });
    assert.equal(headName(), "Zora Kim");
    assert.deepEqual(stateLine(), { text: "Merged into one person.", bad: false });
    assert.deepEqual(reports(), []);
  });

  it("on a refusal with nobody of that name says so, as no connection when the roster did not load", async () => {
    /** @type {[string, boolean, string][]} */
    const cases = [
      ["nobody has the name", false, "The name was not saved. Try again."],
      ["the roster did not load", true, "No connection"],
    ];
    for (const [what, offline, said] of cases) {
      resetRoster();
      page.service.on("GET /v1/people", () => ({ people: stored.map((p) => ({ id: p.id, name: p.name, meetings: p.meetings.length })) }));
      const screen = await open("p-ivan");
      bed.out.lines.length = 0;
      patches.push(() => {
        throw new ApiError("name taken", 409);
      });
      if (offline) {
        page.service.on("GET /v1/people", () => {
          throw new TypeError("Failed to fetch");
        });
      }
      rename("Ivo");
      await settle();
      assert.equal(headName(), "Ivan", what);
      assert.deepEqual(stateLine(), { text: said, bad: true }, what);
      assert.equal($(".sheet-back"), null, what + ": nothing to offer");
      assert.ok(reports().some((r) => /name taken.*where=rename/.test(r)), what);
      screen.stop();
      screen.node.remove();
    }
  });

  it("does not offer again the merge the service just refused", async () => {
    await open("p-ivan");
    patches.push(() => {
      throw new ApiError("name taken", 409);
    });
    rename("Anna Berg");
    /** @type {HTMLButtonElement} */ ($(".sheet-btn.plain")).click();
    await settle();
    bed.time.clock.advance(1000);
    assert.deepEqual(patchBodies(), [{ name: "Anna Berg", merge: "p-anna" }]);
    assert.equal($(".sheet-back"), null);
    assert.deepEqual(stateLine(), { text: "The name was not saved. Try again.", bad: true });
  });

  it("on any other failure brings the old name back and shows the service's words", async () => {
    await open("p-ivan");
    patches.push(() => {
      throw new ApiError("Names cannot hold that", 422);
    });
    const loads = rosterLoads();
    rename("Ivo");
    await settle();
    assert.equal(headName(), "Ivan");
    assert.deepEqual(stateLine(), { text: "Names cannot hold that", bad: true });
    assert.equal(rosterLoads(), loads);
    assert.match(reports()[0], /Names cannot hold that.*where=rename/);

    rename("Iva");
    await settle();
    assert.equal(stateLine(), null, "the next save clears the warning");
  });

  it("draws a load that lands while the name is typed only once the field closes", async () => {
    const ivan = /** @type {Stored} */ (stored.find((p) => p.id === "p-ivan"));
    ivan.unmerge = { at: "2025-03-01T10:00:00Z" };
    const screen = await open("p-ivan");
    /** @type {HTMLButtonElement} */ (button("Rename")).click();
    const field = /** @type {HTMLInputElement} */ ($(".who-edit"));
    field.value = "Iv";
    ivan.name = "Ivan G.";
    page.service.on("POST /v1/people/p-ivan/unmerge", () => ({ restored: { name: "Joan Andrews", meetings: 1 } }));
    /** @type {HTMLButtonElement} */ (button("Split")).click();
    await settle();
    assert.equal($(".who-edit"), field, "the field stays as the user left it");
    assert.equal(field.value, "Iv");
    field.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    assert.equal(headName(), "Ivan G.");
    screen.stop();
  });
});

describe("merging from the picker", () => {
  it("lists everyone else, asks with the picked person as the one who goes, and follows the survivor", async () => {
    await open("p-ivan");
    /** @type {HTMLButtonElement} */ (button("Merge")).click();
    const sheet = /** @type {HTMLElement} */ ($(".sheet-back > .sheet"));
    assert.equal(sheet.getAttribute("role"), "dialog");
    assert.equal(document.getElementById(String(sheet.getAttribute("aria-labelledby")))?.textContent, "Who is the same person?");
    assert.equal($(".sheet-detail")?.textContent, "Ivan keeps their name.");
    assert.deepEqual([...document.querySelectorAll(".sheet-people .person-row .row-title")].map((n) => n.textContent), ["Anna Berg", "Joan Andrews"]);

    /** @type {HTMLElement} */ ([...document.querySelectorAll(".sheet-people .person-row")][1]).click();
    assert.deepEqual(sheetTexts(), {
      question: "Is Joan Andrews the same person as Ivan?",
      detail: "1 meeting moves to Ivan.\n\nJoan Andrews disappears from the list.\n\nComes back with “Split” within 30 days.",
    });
    assert.equal(document.querySelectorAll(".sheet-back").length, 2, "the picker is on its way out");
    bed.time.clock.advance(400);
    assert.equal(document.querySelectorAll(".sheet-back").length, 1);

    page.service.on("POST /v1/people/p-joan/merge", (call) => {
      stored = stored.filter((p) => p.id !== "p-joan");
      /** @type {Stored} */ (stored.find((p) => p.id === "p-ivan")).meetings.push(meeting("m-4"));
      /** @type {Stored} */ (stored.find((p) => p.id === "p-ivan")).unmerge = { at: "2025-03-07T09:05:00Z" };
      return { id: JSON.parse(String(call.body)).into };
    });
    /** @type {HTMLButtonElement} */ ($(".sheet-btn.plain")).click();
    await settle();
    assert.equal(page.service.calls.find((c) => c.method === "POST")?.body, JSON.stringify({ into: "p-ivan" }));
    assert.deepEqual(stateLine(), { text: "Merged into one person.", bad: false });
    assert.equal(document.querySelectorAll(".person .list > .row").length, 2);
    assert.ok(button("Split"));
    assert.deepEqual(rosterNow().map((p) => p.id), ["p-anna", "p-ivan"]);
  });

  it("keeps a refused merge in its sheet with the service's words", async () => {
    await open("p-ivan");
    page.service.on("POST /v1/people/p-anna/merge", () => {
      throw new ApiError("Those two cannot be merged", 409);
    });
    /** @type {HTMLButtonElement} */ (button("Merge")).click();
    /** @type {HTMLElement} */ ($(".sheet-people .person-row")).click();
    bed.time.clock.advance(400);
    /** @type {HTMLButtonElement} */ ($(".sheet-btn.plain")).click();
    await settle();
    assert.equal($(".sheet-error")?.textContent, "Those two cannot be merged");
    assert.ok(!(/** @type {HTMLElement} */ ($(".sheet-error")).hidden));
    assert.equal(stateLine(), null);
    assert.equal(page.service.count("GET /v1/people/p-ivan"), 1, "nothing loads again");
  });

  it("says there is nobody else when the roster has only this person", async () => {
    stored = stored.filter((p) => p.id === "p-ivan");
    await open("p-ivan");
    /** @type {HTMLButtonElement} */ (button("Merge")).click();
    assert.equal($(".sheet-people")?.textContent, "There is nobody else to merge with.");
    /** @type {HTMLButtonElement} */ ($(".sheet-cancel")).click();
    bed.time.clock.advance(400);
    assert.equal($(".sheet-back"), null);
  });
});

describe("splitting a merge", () => {
  it("names the person restored, or says it plainly, and loads the person again", async () => {
    /** @type {[string, unknown, string][]} */
    const cases = [
      ["a restored name", { restored: { name: "Joan Andrews", meetings: 1 } }, "Joan Andrews is a separate person again."],
      ["no name", { restored: {} }, "Split apart again."],
    ];
    for (const [what, answer, said] of cases) {
      const ivan = /** @type {Stored} */ (stored.find((p) => p.id === "p-ivan"));
      ivan.unmerge = { at: "2025-03-01T10:00:00Z" };
      const screen = await open("p-ivan");
      const running = held();
      page.service.on("POST /v1/people/p-ivan/unmerge", () => running.promise);
      const split = /** @type {HTMLButtonElement} */ (button("Split"));
      split.click();
      assert.ok(/** @type {HTMLButtonElement} */ (button("Split")).disabled, what + ": disabled while it runs");
      delete ivan.unmerge;
      const gets = page.service.count("GET /v1/people/p-ivan");
      running.resolve(answer);
      await settle();
      assert.deepEqual(stateLine(), { text: said, bad: false }, what);
      assert.equal(page.service.count("GET /v1/people/p-ivan"), gets + 1, what);
      assert.equal(button("Split"), undefined, what + ": nothing left to split");
      screen.stop();
      screen.node.remove();
    }
  });

  it("shows a failure as a warning and lets the user try again", async () => {
    /** @type {Stored} */ (stored.find((p) => p.id === "p-ivan")).unmerge = { at: "2025-03-01T10:00:00Z" };
    await open("p-ivan");
    page.service.on("POST /v1/people/p-ivan/unmerge", () => {
      throw new ApiError("Too late to split", 409);
    });
    /** @type {HTMLButtonElement} */ (button("Split")).click();
    await settle();
    assert.deepEqual(stateLine(), { text: "Too late to split", bad: true });
    assert.ok(!button("Split")?.disabled);
    assert.match(reports()[0], /Too late to split.*where=unmerge/);
  });
});
