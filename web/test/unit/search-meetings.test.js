// The meetings search on the manual clock, against a scripted service installed as the page's. Run under
// TZ=Europe/Sofia; "now" is 29 March 2026, 01:30 there.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { crumbText } from "../../src/diag/trail.js";
import { SEARCH_DEBOUNCE_MS, meetingSearch, snippetNodes } from "../../src/search/meetings.js";
import { textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { eventWith } from "../fakes/dom.js";
import { held, installFakePage, settle } from "../fakes/page.js";

/** @type {ReturnType<typeof installFakePage>} */
let page;

const SYNC = { id: "m-sync", title: "Product sync — roadmap", startedAt: "2026-03-28T22:10:00Z", status: "done", durationSec: 95 };
const IVAN = { id: "m-ivan", title: "1:1 с Иван", startedAt: "2026-03-28T21:30:00Z", status: "done", durationSec: 0 };
const REVIEW = { id: "m-review", title: "Design review", startedAt: "2026-03-27T07:05:00Z", status: "done", durationSec: 600 };
const SYNC_FOUND = {
  id: "m-sync", title: "Product sync — roadmap", startedAt: "2026-03-28T22:10:00Z", durationSec: 95,
  hits: [
    { field: "transcript", text: "…and then \u0002Ivan\u0003 said the plan holds…" },
    { field: "notes", text: "call \u0002Ivan\u0003 back" },
    { field: "summary", text: "a third hit is never shown" },
  ],
};

const bed = pageBed({ start: Date.UTC(2026, 2, 28, 23, 30, 0) });
beforeEach(() => {
  page = installFakePage();
});

/** @param {string} kind @returns {number} how many failures of that kind were reported */
const reports = (kind) => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + kind + ":")).length;

/** @param {string} query @param {string} [scope] */
const route = (query, scope = "mine") => "GET /v1/search?q=" + encodeURIComponent(query) + "&limit=12" + (scope === "org" ? "&scope=org" : "");

/**
 * A list header and body as the meetings screen gives them, with the search over them.
 * @param {{ items?: any[] }} [options]
 */
function openSearch({ items = [SYNC, IVAN, REVIEW] } = {}) {
  const head = document.createElement("header");
  const words = document.createElement("h1");
  words.textContent = "Meetings";
  const actions = document.createElement("div");
  const gone = document.createElement("span");
  gone.hidden = true;
  head.append(words, actions, gone);
  const body = document.createElement("div");
  body.className = "list";
  body.append(document.createElement("p"));
  document.body.append(head, body);
  /** @type {any[]} */
  const log = [];
  const state = { scope: /** @type {"mine" | "org"} */ ("mine") };
  const search = meetingSearch({
    head,
    body,
    items: () => items,
    scope: () => state.scope,
    onOpen: () => log.push(["open", head.querySelector(".search") !== null]),
    onClose: () => log.push(["close", head.querySelector(".search") !== null]),
    onPick: (id, query) => log.push(["pick", id, query]),
  });
  const input = () => /** @type {HTMLInputElement} */ (head.querySelector(".search-in"));
  /** @param {string} value typed, then the debounce runs out */
  const type = async (value) => {
    input().value = value;
    input().dispatchEvent(new window.Event("input", { bubbles: true }));
    bed.time.clock.advance(SEARCH_DEBOUNCE_MS);
    await settle();
  };
  const rows = () =>
    [...body.querySelectorAll(".row")].map((row) => ({
      title: row.querySelector(".row-title")?.textContent,
      marks: [...row.querySelectorAll("mark.hit")].map((m) => m.textContent),
      snips: [...row.querySelectorAll(".snip")].map((s) => s.textContent),
      end: row.querySelector(".row-end")?.textContent,
    }));
  const busy = () => head.querySelector(".search")?.classList.contains("busy") ?? false;
  return { search, head, words, actions, gone, body, log, state, input, type, rows, busy };
}

describe("meetingSearch", () => {
  it("opening hides the header behind a focused field and asks what to look for; opening again only focuses", () => {
    const s = openSearch();
    s.search.open();
    assert.deepEqual(s.log, [["open", false]]);
    assert.equal(s.search.isActive(), true);
    assert.deepEqual([s.words.hidden, s.actions.hidden, s.gone.hidden], [true, true, true]);
    assert.equal(s.input().placeholder, textOf("searchMeetings"));
    assert.equal(document.activeElement, s.input());
    assert.deepEqual([...s.body.querySelectorAll(".empty p")].map((p) => p.textContent), [textOf("searchPrompt"), textOf("searchHint")]);
    s.input().blur();
    s.search.open();
    assert.equal(s.head.querySelectorAll(".search").length, 1);
    assert.equal(s.log.length, 1);
    assert.equal(document.activeElement, s.input());
  });

  it("shows the loaded titles at once, then the service's results with their snippets", async () => {
    const answer = held();
    page.service.on(route("ivan"), () => answer.promise);
    const s = openSearch();
    s.search.open();
    s.input().value = "ivan";
    s.input().dispatchEvent(new window.Event("input", { bubbles: true }));
    bed.time.clock.advance(SEARCH_DEBOUNCE_MS - 1);
    assert.equal(page.service.calls.length, 0);
    bed.time.clock.advance(1);
    assert.deepEqual(s.rows(), [{ title: "1:1 с Иван", marks: ["Иван"], snips: [], end: "Yesterday 23:30" }]);
    assert.equal(s.busy(), true);
    assert.deepEqual(page.service.calls.map((c) => c.method + " " + c.path), ["GET /v1/search?q=ivan&limit=12"]);

    answer.resolve({ results: [SYNC_FOUND, { id: "m-blank", title: "  ", startedAt: "2026-03-20T09:00:00Z", durationSec: 120, hits: [] }], broadened: false });
    await settle();
    assert.equal(s.busy(), false);
    assert.equal(s.body.querySelector(".search-note"), null);
    assert.deepEqual(s.rows(), [
      { title: "Product sync — roadmap", marks: ["Ivan", "Ivan"], snips: ["Transcript…and then Ivan said the plan holds…", "Notescall Ivan back"], end: "2 minToday 00:10" },
      { title: textOf("untitled"), marks: [], snips: [], end: "2 min20 Mar 11:00" },
    ]);
    assert.deepEqual([...s.body.querySelectorAll(".snip-where")].map((w) => w.textContent), [textOf("text"), textOf("notes")]);

    /** @type {HTMLElement} */ (s.body.querySelector(".row")).click();
    assert.deepEqual(s.log.at(-1), ["pick", "m-sync", "ivan"]);
    assert.match(crumbText(), /search_performed meeting=0 words=1 local=1 results=2 broadened=0/);
    assert.match(crumbText(), /search_result_opened rank=0 local=0/);
    assert.doesNotMatch(crumbText(), /ivan/i);
  });

  it("notes a broadened answer, says when nothing was found, and drops meetings deleted meanwhile", async () => {
    page.hidden.hideMeeting("m-gone");
    page.service.on(route("ivan zebra"), () => ({ results: [{ id: "m-gone", title: "Ivan" }, SYNC_FOUND], broadened: true }));
    page.service.on(route("zebra"), () => ({ results: [{ id: "m-gone", title: "zebra" }], broadened: false }));
    const s = openSearch();
    s.search.open();
    await s.type("ivan zebra");
    assert.equal(s.body.querySelector(".search-note")?.textContent, textOf("broadened"));
    assert.deepEqual(s.rows().map((r) => r.title), ["Product sync — roadmap"]);
    await s.type("zebra");
    assert.deepEqual(s.rows(), []);
    assert.deepEqual([...s.body.querySelectorAll(".empty p")].map((p) => p.textContent), [textOf("noMatches"), textOf("noMatchesHint")]);
  });

  it("a query without words shows the prompt again and asks nothing; the pick carries the trimmed query", async () => {
    page.service.on(route("ivan"), () => ({ results: [], broadened: false }));
    const s = openSearch();
    s.search.open();
    await s.type(" , ");
    assert.equal(page.service.calls.length, 0);
    assert.equal(s.body.querySelector(".empty .empty-title")?.textContent, textOf("searchPrompt"));
    const late = held();
    page.service.on(route("iv"), () => late.promise);
    await s.type("iv");
    await s.type("   ");
    assert.equal(s.busy(), false);
    late.resolve({ results: [SYNC_FOUND], broadened: false });
    await settle();
    assert.equal(s.body.querySelector(".empty .empty-title")?.textContent, textOf("searchPrompt"));
    page.service.on(route("ivan"), () => new Promise(() => {}));
    await s.type("  ivan  ");
    /** @type {HTMLElement} */ (s.body.querySelector(".row")).click();
    assert.deepEqual(s.log.at(-1), ["pick", "m-ivan", "ivan"]);
  });

  it("draws only the answer to the latest query", async () => {
    const first = held();
    const second = held();
    page.service.on(route("iv"), () => first.promise);
    page.service.on(route("ivan"), () => second.promise);
    const s = openSearch();
    s.search.open();
    await s.type("iv");
    await s.type("ivan");
    second.resolve({ results: [SYNC_FOUND], broadened: false });
    await settle();
    first.resolve({ results: [{ id: "m-review", title: "Ivo's review", hits: [] }], broadened: true });
    await settle();
    assert.deepEqual(s.rows().map((r) => r.title), ["Product sync — roadmap"]);
    assert.equal(s.body.querySelector(".search-note"), null);
  });

  it("asks in the scope of the moment and drops an answer that comes back after the scope changed", async () => {
    const answer = held();
    page.service.on(route("ivan", "org"), () => answer.promise);
    const s = openSearch();
    s.state.scope = "org";
    s.search.open();
    await s.type("ivan");
    assert.deepEqual(page.service.calls.map((c) => c.path), ["/v1/search?q=ivan&limit=12&scope=org"]);
    s.state.scope = "mine";
    answer.resolve({ results: [SYNC_FOUND], broadened: false });
    await settle();
    assert.deepEqual(s.rows().map((r) => r.title), ["1:1 с Иван"]);
    assert.equal(s.busy(), false);
  });

  it("a failed search keeps the local rows with the failure below them, and reports it once", async () => {
    page.service.on(route("ivan"), () => {
      throw new ApiError("busy", 500);
    });
    const s = openSearch();
    s.search.open();
    await s.type("ivan");
    assert.equal(s.busy(), false);
    assert.deepEqual(s.rows().map((r) => r.title), ["1:1 с Иван"]);
    const last = /** @type {HTMLElement} */ (s.body.lastElementChild);
    assert.equal(last.className, "errbox");
    assert.equal(last.querySelector(".bad")?.textContent, textOf("searchFailed"));
    assert.equal(reports("search"), 1);
    assert.equal(s.search.isActive(), true);
  });

  it("Escape gives the header back, lets answers under way fall through, and then hands back to the list", async () => {
    const answer = held();
    page.service.on(route("ivan"), () => answer.promise);
    const s = openSearch();
    s.search.open();
    await s.type("ivan");
    s.input().dispatchEvent(eventWith("keydown", { key: "Escape" }));
    assert.deepEqual(s.log, [["open", false], ["close", false]]);
    assert.equal(s.search.isActive(), false);
    assert.deepEqual([s.words.hidden, s.actions.hidden, s.gone.hidden], [false, false, true]);
    s.body.append(document.createElement("h2"));
    answer.resolve({ results: [SYNC_FOUND], broadened: false });
    await settle();
    assert.deepEqual([...s.body.children].map((c) => c.tagName), ["H2"]);
    assert.match(crumbText(), /search_abandoned meeting=0/);
    s.search.open();
    assert.equal(s.head.querySelectorAll(".search").length, 1);
  });

  it("after stop neither a pending input nor an answer under way draws anything", async () => {
    const answer = held();
    page.service.on(route("ivan"), () => answer.promise);
    const s = openSearch();
    s.search.open();
    await s.type("ivan");
    const drawn = s.rows();
    s.input().value = "ivan petrov";
    s.input().dispatchEvent(new window.Event("input", { bubbles: true }));
    s.search.stop();
    bed.time.clock.advance(SEARCH_DEBOUNCE_MS);
    answer.resolve({ results: [SYNC_FOUND], broadened: false });
    await settle();
    assert.deepEqual(s.rows(), drawn);
    assert.equal(page.service.calls.length, 1);
  });
});

describe("snippetNodes", () => {
  /** @param {string} text */
  const parts = (text) => snippetNodes(text).map((n) => (n.nodeType === 3 ? n.textContent : "<" + /** @type {Element} */ (n).className + ":" + n.textContent + ">"));
  const cases = [
    ["two stretches", "a \u0002Ivan\u0003 and \u0002Иван\u0003.", ["a ", "<hit:Ivan>", " and ", "<hit:Иван>", "."]],
    ["an opening mark never closed", "a \u0002Ivan\u0003 then \u0002Ivo and on", ["a ", "<hit:Ivan>", " then Ivo and on"]],
    ["a stray closing mark", "x\u0003y", ["xy"]],
    ["an empty stretch", "x\u0002\u0003y", ["x", "y"]],
    ["markup", "<img src=x onerror=alert(1)> \u0002<b>\u0003", ["<img src=x onerror=alert(1)> ", "<hit:<b>>"]],
  ];
  for (const [name, text, expected] of cases) {
    it(String(name), () => {
      assert.deepEqual(parts(String(text)), expected);
    });
  }

  it("leaves markup as text in a drawn row", async () => {
    page.service.on(route("img"), () => ({ results: [{ id: "m-x", title: "<b>img</b>", hits: [{ field: "title", text: "<img src=x onerror=alert(1)>" }, { field: "constructor", text: "img" }] }], broadened: false }));
    const s = openSearch();
    s.search.open();
    await s.type("img");
    assert.equal(s.body.querySelector("img, b"), null);
    assert.deepEqual(s.rows()[0].snips, [textOf("titleField") + "<img src=x onerror=alert(1)>", "img"]);
    assert.equal(s.rows()[0].title, "<b>img</b>");
  });
});
