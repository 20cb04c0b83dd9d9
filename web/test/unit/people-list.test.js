// The People screen, its rows and its search, and the roster's rules they lean on, on the manual clock against a
// scripted service. Run under TZ=Europe/Sofia; "now" is 28 March 2026, 11:00 there.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { backLabel } from "../../src/app/back.js";
import { resetPage } from "../../src/app/page.js";
import { peopleScreen } from "../../src/people/list.js";
import { personRow } from "../../src/people/row.js";
import {
  dropPerson,
  findByName,
  loadRoster,
  peopleRoster,
  reloadRoster,
  resetRoster,
  rosterFailed,
  rosterNow,
  searchPeople,
} from "../../src/people/roster.js";
import { textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { eventWith } from "../fakes/dom.js";
import { held, installFakePage, settle } from "../fakes/page.js";

const GET = "GET /v1/people";

const ANNA = { id: "p-anna", name: "Anna Berg", meetings: 3, last_at: "2026-03-28T07:00:00Z" };
const JOAN = { id: "p-joan", name: "Joan Andrews", meetings: 1 };
const IVAN = { id: "p-ivan", name: "Ivan", meetings: 1, relationship: "colleague" };
const SEEDED = [ANNA, JOAN, IVAN];

/** The signed-in user; a test changes who it is by changing its id. */
const user = { id: "u-ana", name: "Ana Petrova", email: "ana@example.test" };
/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {{ stop: () => void }[]} */
let opened = [];

const bed = pageBed({
  start: Date.UTC(2026, 2, 28, 9, 0, 0),
  teardown: () => {
    for (const screen of opened) screen.stop();
  },
});
beforeEach(() => {
  resetRoster();
  user.id = "u-ana";
  page = installFakePage({ user });
  opened = [];
});

/** @param {string} where @returns {number} how many "people" failures were reported from there */
const reports = (where) =>
  bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] people:") && l.text.includes("where=" + where)).length;

/** @param {{ id: string, name: string }[]} list */
const names = (list) => list.map((p) => p.name);

describe("searching people and finding one by name", () => {
  const COMPOSED = { id: "p-rene", name: "Ren\u00e9 Dubois", meetings: 2 };
  const DECOMPOSED = { id: "p-zoe", name: "Zoe\u0301 Marchand", meetings: 1 };
  const LIST = [...SEEDED, COMPOSED, DECOMPOSED, { id: "p-del", name: "María  del Carmen", meetings: 1 }];

  /** @type {[string, string, string[]][]} */
  const searches = [
    ["a name's start before a later word's, each in the list's order", "an", ["Anna Berg", "Joan Andrews"]],
    ["case and surrounding blanks do not count", "  AN ", ["Anna Berg", "Joan Andrews"]],
    ["a later word only", "berg", ["Anna Berg"]],
    ["inside a word is no match", "nna", []],
    ["a decomposed query finds a composed name", "rene\u0301", [COMPOSED.name]],
    ["a composed query finds a decomposed name", "zo\u00e9", [DECOMPOSED.name]],
    ["a query of two words runs across the name's collapsed blank", "del  car", ["María  del Carmen"]],
    ["nobody", "xavier", []],
  ];
  for (const [name, query, expected] of searches) {
    it(name, () => assert.deepEqual(names([...searchPeople(LIST, query)]), expected));
  }

  it("an empty or blank query gives the list itself, in its order", () => {
    assert.equal(searchPeople(LIST, ""), LIST);
    assert.equal(searchPeople(LIST, "   "), LIST);
  });

  /** @type {[string, string, string | null][]} */
  const finds = [
    ["the same name in other case and blanks", "  anna   BERG ", "p-anna"],
    ["a decomposed name finds the composed one", "Rene\u0301 dubois", "p-rene"],
    ["a composed name finds the decomposed one", "zo\u00e9 marchand", "p-zoe"],
    ["a start of a name is not the name", "anna", null],
    ["an empty name finds nobody", "", null],
  ];
  for (const [name, wanted, id] of finds) {
    it("findByName: " + name, () => assert.equal(findByName(wanted, LIST)?.id ?? null, id));
  }
});

describe("the roster's loads, beside what the roster's own tests cover", () => {
  it("a retry clears the failure at once, and a failure of the user before marks nobody now", async () => {
    page.service.on(GET, () => {
      throw new ApiError("busy", 503);
    });
    assert.deepEqual(await loadRoster(), [], "never rejects, even with nothing to answer");
    assert.equal(rosterFailed(), true);

    const late = held();
    page.service.on(GET, () => late.promise);
    const retry = reloadRoster();
    assert.equal(rosterFailed(), false, "not failed while the retry is under way");

    user.id = "u-boris";
    late.reject(new TypeError("Failed to fetch"));
    assert.deepEqual(await retry, []);
    assert.equal(rosterFailed(), false, "Ana's failure is not Boris's");
    assert.equal(reports("roster"), 2);
  });

  it("another user's list is neither shown nor changed", async () => {
    page.service.on(GET, () => ({ people: SEEDED }));
    await loadRoster();
    user.id = "u-boris";
    assert.deepEqual(rosterNow(), []);
    dropPerson("p-anna");
    user.id = "u-ana";
    assert.deepEqual(names(rosterNow()), ["Anna Berg", "Joan Andrews", "Ivan"], "Boris could not drop Ana's people");
    assert.equal(peopleRoster.owner, "u-ana");
  });
});

describe("the person row", () => {
  /** @type {[string, Record<string, unknown>, string[]][]} */
  const cases = [
    ["one meeting, today", { meetings: 1, last_at: "2026-03-28T07:00:00Z" }, ["1 meeting", "Today"]],
    ["several, yesterday, with the relationship", { meetings: 3, last_at: "2026-03-27T10:00:00Z", relationship: " colleague " }, ["3 meetings", "Yesterday", "colleague"]],
    ["this year", { meetings: 2, last_at: "2026-03-02T10:00:00Z" }, ["2 meetings", "2 Mar"]],
    ["another year", { meetings: 2, last_at: "2025-03-07T10:00:00Z" }, ["2 meetings", "7 Mar 2025"]],
    ["no count, an unreadable day and a blank relationship", { last_at: "soon", relationship: "  " }, ["0 meetings"]],
  ];
  for (const [name, fields, meta] of cases) {
    it(name, () => {
      const row = personRow(/** @type {any} */ ({ id: "p-1", name: "Anna Berg", ...fields }), () => {});
      const parts = [...row.querySelectorAll(".person-text > .row-meta > span")].map((s) => s.textContent);
      assert.deepEqual(parts, meta);
    });
  }

  it("is a button with the initials at 34 px and the name as text, and hands the person to its pick", () => {
    const hostile = { id: "p-x", name: "<img src=x onerror=alert(1)> Q3 $& costs", meetings: 1 };
    /** @type {unknown[]} */
    const picked = [];
    const row = personRow(hostile, (p) => picked.push(p));
    assert.equal(row.tagName, "BUTTON");
    assert.equal(row.type, "button");
    assert.equal(row.className, "person-row");
    const avatar = /** @type {HTMLElement} */ (row.querySelector(":scope > .avatar"));
    assert.equal(avatar.style.getPropertyValue("width"), "34px");
    assert.equal(row.querySelector(".person-text > .row-title")?.textContent, hostile.name);
    assert.equal(row.querySelector("img"), null);
    row.click();
    assert.deepEqual(picked, [hostile]);
  });
});

describe("the back button's name for a person", () => {
  it("is the roster's name now, else the name it was given, else People; also before the page is installed", async () => {
    page.service.on(GET, () => ({ people: [{ ...ANNA, name: "Anna Berg-Lind" }] }));
    await loadRoster();
    assert.equal(backLabel({ screen: "person", id: "p-anna", name: "Anna Berg" }), "Anna Berg-Lind");
    assert.equal(backLabel({ screen: "person", id: "p-gone", name: "Joan Andrews" }), "Joan Andrews");
    assert.equal(backLabel({ screen: "person", id: "p-gone", name: "  " }), "People");
    resetPage();
    assert.equal(backLabel({ screen: "person", id: "p-anna", name: "Anna Berg" }), "Anna Berg");
  });
});

/** A router that notes where the screen sent the user. */
function fakeRouter() {
  /** @type {string[]} */
  const went = [];
  return {
    went,
    /** @param {string} id */
    toPerson: (id) => went.push("person " + id),
    /** @param {{ from?: { screen?: string } }} options */
    toProfile: (options) => went.push("profile from " + options.from?.screen),
  };
}

/** @param {ReturnType<typeof fakeRouter>} [router] */
function openScreen(router = fakeRouter()) {
  const screen = peopleScreen(router);
  opened.push(screen);
  document.body.append(screen.node);
  const $ = (/** @type {string} */ selector) => /** @type {HTMLElement | null} */ (screen.node.querySelector(selector));
  return {
    screen,
    router,
    $,
    rows: () => [...screen.node.querySelectorAll(".list > .person-row .row-title")].map((n) => n.textContent),
    listText: () => /** @type {HTMLElement} */ ($(".pull > .list")).textContent,
    input: () => /** @type {HTMLInputElement | null} */ ($(".people-head .search-in")),
    /** @param {string} value */
    type(value) {
      const field = /** @type {HTMLInputElement} */ (this.input());
      field.value = value;
      field.dispatchEvent(new window.Event("input", { bubbles: true }));
    },
  };
}

/** @param {Element} target @param {number} travel a downward touch pull of that many pixels */
function pullDown(target, travel) {
  target.dispatchEvent(eventWith("touchstart", { touches: [{ clientX: 10, clientY: 100 }] }));
  target.dispatchEvent(eventWith("touchmove", { touches: [{ clientX: 10, clientY: 100 + travel }] }));
  target.dispatchEvent(eventWith("touchend", { touches: [] }));
}

describe("the People screen", () => {
  it("shows the roster it has at once, asks again, and draws the answer; a row opens the person", async () => {
    page.service.on(GET, () => ({ people: [ANNA, JOAN] }));
    await loadRoster();
    const fresh = held();
    page.service.on(GET, () => fresh.promise);

    const view = openScreen();
    assert.equal(view.screen.name, "people");
    assert.equal(view.$(".head > .title-lg")?.textContent, "People");
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews"], "before the service answered");
    assert.equal(page.service.count(GET), 2);

    fresh.resolve({ people: SEEDED });
    await settle();
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews", "Ivan"]);
    assert.deepEqual(
      [...view.screen.node.querySelectorAll(".person-row .person-count")].map((n) => n.textContent),
      ["3 meetings", "1 meeting", "1 meeting"],
    );
    /** @type {HTMLElement} */ (view.screen.node.querySelectorAll(".person-row")[2]).click();
    /** @type {HTMLElement} */ (view.$(".head-account")).click();
    assert.deepEqual(view.router.went, ["person p-ivan", "profile from people"]);
  });

  it("with nothing known, says it is loading, then that there is nobody yet", async () => {
    const answer = held();
    page.service.on(GET, () => answer.promise);
    const view = openScreen();
    assert.equal(view.$(".list > .muted")?.textContent, "Loading people…");
    answer.resolve({ people: [] });
    await settle();
    assert.equal(view.$(".list .empty-title")?.textContent, textOf("peopleEmpty"));
    assert.equal(view.$(".list .empty-hint")?.textContent, textOf("peopleEmptyHint"));
  });

  it("offline with nothing to show: No connection and a Retry that disables itself and loads again", async () => {
    page.service.on(GET, () => {
      throw new TypeError("Failed to fetch");
    });
    const view = openScreen();
    await settle();
    assert.equal(view.$(".list > .errbox > .bad")?.textContent, "No connection");
    const retry = /** @type {HTMLButtonElement} */ (view.$(".list > .errbox > .btn"));
    assert.equal(retry.textContent, "Retry");
    assert.equal(reports("roster"), 1);

    const answer = held();
    page.service.on(GET, () => answer.promise);
    retry.click();
    assert.equal(retry.disabled, true);
    retry.click();
    assert.equal(page.service.count(GET), 2, "a disabled Retry asks once");
    answer.resolve({ people: SEEDED });
    await settle();
    assert.equal(view.$(".errbox"), null);
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews", "Ivan"]);
    assert.equal(reports("screen"), 0, "a roster failure is not the screen's");
  });

  it("offline with a roster in hand keeps the rows and says nothing of it", async () => {
    page.service.on(GET, () => ({ people: SEEDED }));
    await loadRoster();
    page.service.on(GET, () => {
      throw new ApiError("down", 500);
    });
    const view = openScreen();
    await settle();
    assert.equal(rosterFailed(), true);
    assert.equal(view.$(".errbox"), null);
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews", "Ivan"]);
  });

  it("a fault on the way to the screen is reported from the screen and shown in the error box", async () => {
    const broken = { name: "Broken", meetings: 1 };
    Object.defineProperty(broken, "id", {
      enumerable: true,
      get() {
        throw new Error("no id here");
      },
    });
    page.service.on(GET, () => ({ people: [broken] }));
    const view = openScreen();
    await settle();
    assert.equal(view.$(".list > .errbox > .bad")?.textContent, "no id here");
    assert.ok(view.$(".list > .errbox > .btn"), "with a Retry");
    assert.equal(reports("screen"), 1);
  });

  it("search: the field takes the head's place, focused; again only focuses; typing narrows; closing gives the head back", async () => {
    page.service.on(GET, () => ({ people: SEEDED }));
    const view = openScreen();
    await settle();
    const head = /** @type {HTMLElement} */ (view.$(".people-head"));
    const own = [...head.children];

    /** @type {HTMLElement} */ (view.$(".people-head .search-btn")).click();
    const field = /** @type {HTMLInputElement} */ (view.input());
    assert.equal(field.placeholder, textOf("searchPeople"));
    assert.equal(document.activeElement, field);
    assert.deepEqual(own.map((c) => /** @type {HTMLElement} */ (c).hidden), [true, true]);

    field.blur();
    view.screen.openSearch();
    assert.equal(head.querySelectorAll(".search").length, 1, "one field");
    assert.equal(document.activeElement, field, "pressed again it only focuses");

    view.type("an");
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews"]);
    view.type("  ");
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews", "Ivan"], "a blank search shows everybody");
    view.type("zz");
    assert.equal(view.$(".list .empty-title")?.textContent, textOf("noPeopleMatch"));
    assert.equal(view.$(".list .empty-hint")?.textContent, textOf("noPeopleMatchHint"));

    field.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    assert.equal(view.input(), null);
    assert.deepEqual([...head.children], own);
    assert.deepEqual(own.map((c) => /** @type {HTMLElement} */ (c).hidden), [false, false]);
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews", "Ivan"]);

    document.body.dispatchEvent(new window.KeyboardEvent("keydown", { key: "/", bubbles: true, cancelable: true }));
    assert.equal(document.activeElement, view.input(), "the search key opens it too");
  });

  it("an answer that lands while searching keeps the search", async () => {
    const answer = held();
    page.service.on(GET, () => answer.promise);
    const view = openScreen();
    view.screen.openSearch();
    view.type("iv");
    answer.resolve({ people: SEEDED });
    await settle();
    assert.deepEqual(view.rows(), ["Ivan"]);
  });

  it("pull to refresh loads again; stop takes the pull away and leaves a late answer undrawn", async () => {
    page.service.on(GET, () => ({ people: [ANNA] }));
    const view = openScreen();
    await settle();
    const pull = /** @type {HTMLElement} */ (view.$(".pull"));
    assert.ok(pull.querySelector(":scope > .ptr"));

    page.service.on(GET, () => ({ people: SEEDED }));
    pullDown(pull, 200);
    await settle();
    assert.equal(page.service.count(GET), 2);
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews", "Ivan"]);

    const late = held();
    page.service.on(GET, () => late.promise);
    pullDown(pull, 200);
    await settle();
    assert.equal(page.service.count(GET), 3);
    view.screen.stop();
    assert.equal(pull.querySelector(":scope > .ptr"), null, "the pull's spinner went with its handler");
    pullDown(pull, 200);
    document.body.dispatchEvent(new window.KeyboardEvent("keydown", { key: "/", bubbles: true, cancelable: true }));
    late.resolve({ people: [JOAN] });
    await settle();
    assert.equal(page.service.count(GET), 3, "no pull after stop");
    assert.deepEqual(view.rows(), ["Anna Berg", "Joan Andrews", "Ivan"], "the late answer is not drawn");
    assert.equal(view.input(), null, "no search after stop");
  });
});
