// The search inside one meeting, against a stand-in for the meeting screen: tabs drawn into one body, the
// transcript drawn late as the player does once its segments came, and a seek that can be refused.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { crumbText } from "../../src/diag/trail.js";
import { hitPlace, inMeetingSearch } from "../../src/search/in-meeting.js";
import { textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";

/** @type {HTMLElement[]} */
let scrolled = [];
/** @type {any} */
let scrollBefore;

pageBed({
  clock: false,
  diagnostics: false,
  resetPage: false,
  teardown: () => {
    /** @type {any} */ (window.HTMLElement.prototype).scrollIntoView = scrollBefore;
  },
});
beforeEach(() => {
  scrolled = [];
  const proto = /** @type {any} */ (window.HTMLElement.prototype);
  scrollBefore = proto.scrollIntoView;
  proto.scrollIntoView = function () {
    scrolled.push(this);
  };
});

/** @typedef {"summary" | "text" | "notes"} Tab */

const RAW = {
  summary: "Ivan agreed on the plan [01:05]",
  text: "speaker_0: Hello Мария, and Ivan too",
  notes: "Follow up with Мария and Natalia",
};

/** @param {string} tag @param {Record<string, string>} attributes @param {(Node | string)[]} children */
function h(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

/** @param {Tab} tab @returns {Node} what the screen draws for a tab */
function content(tab) {
  if (tab === "summary") return h("p", { class: "md-p" }, "Ivan agreed on the plan ", h("button", { class: "at-chip", "data-at": "65" }, "[01:05]"));
  if (tab === "notes") return h("p", { class: "notes" }, "Follow up with Мария and Natalia");
  const word = (/** @type {string} */ text, /** @type {number} */ at) => h("span", { class: "w", "data-at": String(at) }, text);
  return h(
    "p",
    { class: "turn seek", "data-at": "2.4" },
    h("button", { class: "who", "data-chrome": "" }, "Мария Колева"),
    word("Hello", 2.4), " ", word("Мария,", 3), " ", word("and", 3.6), " ", word("Ivan", 31.2), " ", word("too", 31.8),
  );
}

/**
 * The meeting screen's side of the seam. With `lateText` the transcript tab first shows a loading line and
 * draws its turns only when the test calls `land()`.
 * @param {{ tab?: Tab, lateText?: boolean, seekWorks?: boolean, raw?: Partial<typeof RAW> }} [options]
 */
function meetingScreen({ tab = "summary", lateText = false, seekWorks = true, raw = {} } = {}) {
  const texts = { ...RAW, ...raw };
  const state = { tab, seekWorks, counted: 0 };
  /** @type {any[]} */
  const log = [];
  const host = h("div", { class: "search-host" });
  const body = h("div", { class: "detail-body" });
  document.body.append(host, body);
  /** @type {ReturnType<typeof inMeetingSearch>} */
  let search;
  const draw = () => {
    body.replaceChildren(state.tab === "text" && lateText ? h("p", { class: "muted", "data-chrome": "" }, "Loading") : content(state.tab));
    search?.refresh();
  };
  search = inMeetingSearch({
    drawn: () => [{ tab: state.tab, root: body }],
    textOf: (which) => texts[which],
    currentTab: () => state.tab,
    goToTab: (which) => {
      log.push(["tab", which]);
      state.tab = which;
      draw();
    },
    seek: (seconds) => {
      log.push(["seek", seconds, state.seekWorks]);
      return state.seekWorks;
    },
    onCounts: () => (state.counted += 1),
  });
  host.append(search.node);
  draw();
  const land = () => {
    body.replaceChildren(content("text"));
    search.refresh();
  };
  const field = () => /** @type {HTMLInputElement | null} */ (host.querySelector(".search-in"));
  /** @param {string} value */
  const type = (value) => {
    const input = /** @type {HTMLInputElement} */ (field());
    input.value = value;
    input.dispatchEvent(new window.Event("input", { bubbles: true }));
  };
  /** @param {1 | -1} step */
  const step = (step) => /** @type {HTMLElement} */ (host.querySelectorAll(".hit-step")[step > 0 ? 1 : 0]).click();
  const current = () => body.querySelector("mark.hit.on")?.textContent ?? null;
  const count = () => host.querySelector(".hit-count")?.textContent;
  return { search, state, log, host, body, draw, land, field, type, step, current, count };
}

describe("inMeetingSearch", () => {
  it("builds its field on the first open only, in its own node, with the steps and no debounce", () => {
    const m = meetingScreen();
    assert.equal(m.search.node.childElementCount, 0);
    assert.equal(m.search.isActive(), false);
    m.search.open();
    m.search.open();
    assert.equal(m.host.querySelectorAll(".search").length, 1);
    assert.equal(m.field()?.placeholder, textOf("searchInMeeting"));
    assert.equal(document.activeElement, m.field());
    assert.equal(m.search.isActive(), true);
    m.type("ivan");
    assert.deepEqual(m.search.counts(), { summary: 1, text: 1, notes: 0 });
    assert.equal(m.count(), "1/2");
    assert.match(crumbText(), /search_opened meeting=1/);
    assert.match(crumbText(), /search_performed meeting=1 words=1 hits=2/);
    assert.doesNotMatch(crumbText(), /ivan/i);
  });

  it("counts per tab from the raw texts, numbers the hits summary, transcript, notes, and steps round them", () => {
    const m = meetingScreen();
    m.search.open("mariya");
    assert.deepEqual(m.search.counts(), { summary: 0, text: 1, notes: 1 });
    // Hit 0 is in the transcript: the screen switches there, and playback moves to the word.
    assert.deepEqual(m.log, [["tab", "text"], ["seek", 3, true]]);
    assert.equal(m.current(), "Мария");
    assert.equal(m.count(), "1/2");
    assert.equal(m.body.querySelector(".who mark"), null, "the speaker's button is chrome");
    m.log.length = 0;
    m.step(1);
    assert.deepEqual(m.log, [["tab", "notes"]], "a notes hit has no moment to seek to");
    assert.equal(m.current(), "Мария");
    assert.equal(m.count(), "2/2");
    m.step(1);
    assert.deepEqual(m.log.slice(1), [["tab", "text"], ["seek", 3, true]]);
    assert.equal(m.count(), "1/2");
    m.step(-1);
    assert.equal(m.state.tab, "notes");
    assert.match(crumbText(), /search_hit_stepped step=1 total=2/);
    assert.match(crumbText(), /search_hit_seeked at=3/);
  });

  it("a hit in the notes while the summary shows switches to the notes", () => {
    const m = meetingScreen();
    m.search.open("natalia");
    assert.deepEqual(m.log, [["tab", "notes"]]);
    assert.equal(m.current(), "Natalia");
  });

  it("a hit in a drawn tab seeks to its paragraph's time stamp, and a refused seek waits for the next draw", () => {
    const m = meetingScreen({ seekWorks: false });
    m.search.open("agreed");
    assert.deepEqual(m.log, [["seek", 65, false]]);
    m.draw();
    m.state.seekWorks = true;
    m.draw();
    m.draw();
    assert.deepEqual(m.log, [["seek", 65, false], ["seek", 65, false], ["seek", 65, true]]);
  });

  it("a time stamp the user taps overrules the wanted seek", () => {
    const m = meetingScreen({ seekWorks: false });
    m.search.open("agreed");
    m.search.overruled();
    m.state.seekWorks = true;
    m.draw();
    assert.deepEqual(m.log, [["seek", 65, false]]);
    assert.equal(m.current(), "agreed");
  });

  it("a transcript drawn late gets its marks, the current hit and the seek once it lands", () => {
    const m = meetingScreen({ lateText: true });
    m.search.open("ivan");
    // Hit 0 is the summary's, on screen; step to the transcript's.
    assert.equal(m.current(), "Ivan");
    m.log.length = 0;
    m.step(1);
    assert.deepEqual(m.log, [["tab", "text"]]);
    assert.equal(m.current(), null);
    m.land();
    assert.equal(m.current(), "Ivan");
    assert.deepEqual(m.log, [["tab", "text"], ["seek", 31.2, true]]);
    assert.deepEqual(m.search.counts(), { summary: 1, text: 1, notes: 0 });
    assert.equal(m.count(), "2/2");
  });

  it("a drawn tab's count follows its marks when the drawn text differs from the raw one", () => {
    const m = meetingScreen({ raw: { summary: "Ivan agreed; **Ivan** owns it; ask ivan" } });
    m.search.open("ivan");
    const told = m.state.counted;
    assert.deepEqual(m.search.counts(), { summary: 1, text: 1, notes: 0 });
    assert.ok(told >= 2, "the raw counts and the corrected ones were both told");
    assert.equal(m.count(), "1/2");
  });

  it("scrolls each hit into view once, and again when the drawn tabs changed", () => {
    const m = meetingScreen();
    m.search.open("ivan");
    assert.deepEqual(scrolled.map((s) => s.textContent), ["Ivan"]);
    m.draw();
    assert.equal(scrolled.length, 1, "the same hit drawn again stays where the user is");
    m.step(1);
    m.step(-1);
    assert.deepEqual(scrolled.map((s) => s.textContent), ["Ivan", "Ivan", "Ivan"]);
    assert.equal(m.state.tab, "summary");
  });

  it("closing takes the field and every mark away and clears the counts; the next open starts afresh", () => {
    const m = meetingScreen();
    m.search.open("ivan");
    const told = m.state.counted;
    /** @type {HTMLElement} */ (m.host.querySelector(".search-close")).click();
    assert.equal(m.search.isActive(), false);
    assert.equal(m.host.querySelector(".search"), null);
    assert.equal(m.body.querySelector("mark"), null);
    assert.equal(m.body.querySelector("p")?.childNodes.length, 2);
    assert.deepEqual(m.search.counts(), { summary: 0, text: 0, notes: 0 });
    assert.equal(m.state.counted, told + 1);
    m.draw();
    assert.equal(m.body.querySelector("mark"), null);
    m.search.open();
    assert.equal(m.field()?.value, "");
    assert.equal(m.count(), "");
  });

  it("a blank field marks nothing, and a word found nowhere reads 0", () => {
    const m = meetingScreen();
    m.search.open();
    m.type("  ");
    assert.equal(m.count(), "");
    m.type("zebra");
    assert.equal(m.count(), "0");
    m.step(1);
    assert.deepEqual(m.log, []);
    assert.equal(m.body.querySelector("mark"), null);
  });
});

describe("hitPlace", () => {
  it("finds a hit's tab and place in the order summary, transcript, notes", () => {
    const counts = { summary: 2, text: 0, notes: 3 };
    assert.deepEqual([0, 1, 2, 4, 5, -1].map((k) => hitPlace(counts, k)), [
      { tab: "summary", place: 0 },
      { tab: "summary", place: 1 },
      { tab: "notes", place: 0 },
      { tab: "notes", place: 2 },
      null,
      null,
    ]);
  });
});
