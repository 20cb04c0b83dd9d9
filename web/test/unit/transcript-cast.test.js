import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform } from "../../src/app/page.js";
import { meetingScreen } from "../../src/meeting/screen.js";
import { typedScreen } from "../../src/meeting/typed.js";
import { resetRoster } from "../../src/people/roster.js";
import { castRow } from "../../src/transcript/cast.js";
import { pageBed } from "../fakes/bed.js";
import { eventWith } from "../fakes/dom.js";
import { held, installFakePage, settle } from "../fakes/page.js";

/** @typedef {{ label: string, name: string, source?: string }} Entry */

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {Entry[]} */
let stored;
/** @type {(() => Promise<any>)[]} what the next PUTs wait for before they answer */
let puts;

const ANA = Object.freeze({ label: "speaker_0", name: "Ana Petrova", source: "user" });
const TRANSCRIPT = "speaker_0: Good evening.\n\nspeaker_1: Sure.\n\nspeaker_1: And the review.\n\nspeaker_2: Мария here.";
const MEETING = Object.freeze({
  id: "m-sync",
  title: "Product sync — roadmap",
  status: "done",
  mine: true,
  transcript: TRANSCRIPT,
  speakers: [ANA],
  invitees: ["Ivan Georgiev", "Мария Колева"],
});
const ROSTER = [
  { id: "p-1", name: "Ivan Georgiev", meetings: 4 },
  { id: "p-2", name: "Ivo Ivanov", meetings: 1 },
  { id: "p-3", name: "ivana petrova", meetings: 2 },
  { id: "p-4", name: "Petar Ivanov", meetings: 3 },
  { id: "p-5", name: "Dana Koleva", meetings: 2 },
];
const PUT = "PUT /v1/recordings/m-sync/speakers";

/** What a screen reader says for an element: its text without what is hidden from it. @param {Element} node */
function spokenName(node) {
  if (node.getAttribute("aria-label")) return node.getAttribute("aria-label");
  /** @param {Node} n @returns {string} */
  const walk = (n) =>
    n.nodeType === 3 ? String(n.nodeValue) : n instanceof window.Element && n.getAttribute("aria-hidden") === "true" ? "" : [...n.childNodes].map(walk).join("");
  return walk(node).trim();
}

const bed = pageBed({
  teardown: () => {
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
    delete (/** @type {any} */ (window).visualViewport);
  },
});
beforeEach(() => {
  resetRoster();
  page = installFakePage();
  stored = [{ ...ANA }];
  puts = [];
  page.service.on("GET /v1/people", () => ({ people: ROSTER }));
  page.service.on(PUT, async (call) => {
    const body = JSON.parse(String(call.body));
    await (puts.shift() ?? (() => undefined))();
    stored = stored.filter((s) => s.label !== body.label);
    if (body.name !== "") stored.push({ label: body.label, name: body.name, source: "user" });
    return { speakers: structuredClone(stored) };
  });
});

/**
 * A voices row on its own, as the meeting screen wires it: what the pick shows goes back into the row.
 * @param {{ canEdit?: boolean, meeting?: any }} [setup]
 */
function mount({ canEdit = true, meeting = MEETING } = {}) {
  const typed = typedScreen(["title", "speakers", "link", "visibility"]);
  const field = typed.field("speakers");
  typed.settle({ speakers: meeting.speakers }, typed.stamp());
  /** @type {Entry[][]} */
  const told = [];
  /** @type {ReturnType<typeof castRow>} */
  const cast = castRow({
    meetingId: "m-sync",
    speakers: field,
    onNames: (list) => {
      told.push(list);
      cast.setNames(list);
    },
    canEdit,
  });
  document.body.append(cast.node);
  cast.update(structuredClone(meeting));
  const chips = () => [...cast.node.querySelectorAll(".cast-chip")].map((c) => /** @type {HTMLButtonElement} */ (c));
  const texts = () => chips().map((c) => c.querySelector(".cast-name")?.textContent);
  /** @param {string} text */
  const chip = (text) => {
    const found = chips().find((c) => c.querySelector(".cast-name")?.textContent === text);
    assert.ok(found, "no chip " + text);
    return found;
  };
  /** @param {string} text @returns {HTMLInputElement} */
  const openPick = (text) => {
    chip(text).click();
    const input = /** @type {HTMLInputElement | null} */ (cast.node.querySelector(".who-pick .who-edit"));
    assert.ok(input, "the pick is open");
    return input;
  };
  /** @param {HTMLInputElement} input @param {string} text */
  const type = (input, text) => {
    input.value = text;
    input.dispatchEvent(eventWith("input"));
  };
  const rows = () =>
    [...document.querySelectorAll(".who-list .who-row")].map((r) =>
      r.classList.contains("new") ? "+ " + r.textContent : [r.querySelector(".who-row-name")?.textContent, r.querySelector(".who-row-count")?.textContent].filter(Boolean).join(" / "),
    );
  const sent = () => page.service.calls.filter((c) => c.method + " " + c.path === PUT).map((c) => JSON.parse(String(c.body)));
  return { typed, field, cast, told, chips, texts, chip, openPick, type, rows, sent };
}

describe("the voices row", () => {
  it("shows the unnamed voices first, asking for names, with the people fetched ahead", async () => {
    const { cast, chips, texts } = mount();
    assert.equal(cast.node.hidden, false);
    assert.ok(cast.node.hasAttribute("data-chrome"));
    assert.deepEqual(texts(), ["Speaker 2", "Speaker 3", "Ana Petrova"]);
    assert.deepEqual(chips().map((c) => c.className), ["cast-chip unnamed", "cast-chip unnamed", "cast-chip"]);
    assert.deepEqual(chips().map(spokenName), ["Speaker 2 — Who is speaking?", "Speaker 3 — Who is speaking?", "Ana Petrova — Who is speaking?"]);
    assert.ok(chips().every((c) => c.querySelector(".avatar") && c.querySelector("svg.pencil") && !c.disabled));
    assert.equal(chips()[2].querySelector(".avatar")?.textContent, "AP");
    assert.equal(cast.node.classList.contains("asking"), true);
    cast.update(structuredClone(MEETING));
    await settle();
    assert.equal(page.service.count("GET /v1/people"), 1, "asked once, ahead of any pick");
  });

  it("keeps the chips in their places through name changes, and orders them again when a voice appears", () => {
    const { cast, chips, texts } = mount();
    const before = chips();
    cast.setNames([ANA, { label: "speaker_1", name: "Zora", source: "user" }]);
    assert.deepEqual(texts(), ["Zora", "Speaker 3", "Ana Petrova"], "a named chip stays where it was");
    assert.deepEqual(chips(), before, "the same buttons");
    assert.equal(chips()[0].className, "cast-chip");
    cast.setNames([ANA, { label: "speaker_1", name: "Zora" }, { label: "speaker_2", name: "Mira" }]);
    assert.deepEqual(texts(), ["Zora", "Mira", "Ana Petrova"]);
    assert.equal(cast.node.classList.contains("asking"), false, "everyone has a name");

    cast.update({ ...MEETING, transcript: TRANSCRIPT + "\n\nspeaker_3: Late.", speakers: [ANA, { label: "speaker_1", name: "Zora" }] });
    assert.deepEqual(texts(), ["Speaker 3", "Speaker 4", "Ana Petrova", "Zora"], "a new voice orders the row again");
    assert.equal(chips()[3], before[0], "the chip of a voice is kept across orders");
    cast.update({ ...MEETING, transcript: "speaker_0: Alone.", speakers: [ANA] });
    assert.deepEqual(texts(), ["Ana Petrova"], "chips of vanished voices go");
    cast.update({ ...MEETING, transcript: "Nobody labelled.", speakers: [] });
    assert.equal(cast.node.hidden, true);
  });

  for (const c of [
    { what: "a row that may not edit", canEdit: false, meeting: MEETING },
    { what: "someone else's meeting", canEdit: true, meeting: { ...MEETING, mine: false } },
  ]) {
    it(`${c.what}: voice order, disabled chips without a pencil, and no people asked`, async () => {
      const { cast, chips, texts } = mount({ canEdit: c.canEdit, meeting: c.meeting });
      assert.deepEqual(texts(), ["Ana Petrova", "Speaker 2", "Speaker 3"]);
      assert.ok(chips().every((chip) => chip.disabled && !chip.querySelector("svg")));
      assert.deepEqual(chips().map(spokenName), ["Ana Petrova", "Speaker 2", "Speaker 3"]);
      assert.equal(cast.node.classList.contains("asking"), false);
      chips()[1].click();
      assert.equal(cast.node.querySelector(".who-pick"), null);
      await settle();
      assert.equal(page.service.count("GET /v1/people"), 0);
    });
  }
});

describe("the pick", () => {
  it("opens in the chip's place, focused, and offers the invitees and people that fit what is typed", async () => {
    const { cast, openPick, type, rows } = mount();
    await settle();
    const input = openPick("Speaker 2");
    assert.equal(cast.node.querySelectorAll(".cast-chip").length, 2, "the chip gave way");
    assert.equal(cast.node.children[0].className, "who-pick");
    assert.equal(document.activeElement, input);
    assert.equal(input.value, "");
    assert.equal(input.placeholder, "Who is speaking?");
    assert.equal(input.maxLength, 60);
    assert.equal(input.autocomplete, "off");
    assert.deepEqual(rows().slice(0, 3), ["Ivan Georgiev / 4 meetings", "Мария Колева", "Ivo Ivanov / 1 meeting"]);
    type(input, "iv");
    assert.deepEqual(rows(), ["+ New person «iv»", "Ivan Georgiev / 4 meetings", "Ivo Ivanov / 1 meeting", "ivana petrova / 2 meetings", "Petar Ivanov / 3 meetings"]);
    assert.equal(spokenName(/** @type {Element} */ (document.querySelector(".who-row:not(.new)"))), "Ivan Georgiev 4 meetings", "initials are not read out");
    type(input, "IVAN GEORGIEV");
    assert.deepEqual(rows(), ["Ivan Georgiev / 4 meetings"], "no new person for a name the roster has");
    type(input, "zzz");
    assert.deepEqual(rows(), ["+ New person «zzz»"]);
    const list = /** @type {HTMLElement} */ (document.querySelector(".who-list"));
    assert.equal(list.hidden, false);
  });

  it("a named voice's pick starts from its name, selected", () => {
    const { openPick } = mount();
    const input = openPick("Ana Petrova");
    assert.equal(input.value, "Ana Petrova");
    assert.deepEqual([input.selectionStart, input.selectionEnd], [0, "Ana Petrova".length]);
  });

  it("draws the people again when they arrive", async () => {
    const people = held();
    page.service.on("GET /v1/people", () => people.promise);
    const { openPick, rows } = mount();
    openPick("Speaker 2");
    assert.deepEqual(rows(), ["Ivan Georgiev", "Мария Колева"], "the invitees, before the people are known");
    people.resolve({ people: ROSTER });
    await settle();
    await settle();
    assert.deepEqual(rows().slice(0, 3), ["Ivan Georgiev / 4 meetings", "Мария Колева", "Ivo Ivanov / 1 meeting"]);
  });

  it("a row acts on mouse-down, keeping the focus: the name shows at once, is saved, and the chip is back", async () => {
    const { chip, openPick, type, texts, sent, told, field } = mount();
    await settle();
    const before = chip("Speaker 2");
    const input = openPick("Speaker 2");
    type(input, "iv");
    const row = [...document.querySelectorAll(".who-row")].find((r) => r.querySelector(".who-row-name")?.textContent === "Ivan Georgiev");
    assert.ok(row);
    const down = eventWith("mousedown");
    row.dispatchEvent(down);
    assert.equal(down.defaultPrevented, true, "the field keeps the focus");
    row.dispatchEvent(eventWith("click"));
    assert.equal(document.querySelector(".who-pick"), null);
    assert.deepEqual(texts(), ["Ivan Georgiev", "Speaker 3", "Ana Petrova"], "shown at once, in the same place");
    assert.equal(chip("Ivan Georgiev"), before);
    assert.equal(document.activeElement, before, "the focus is back on the chip");
    await settle();
    await settle();
    assert.deepEqual(sent(), [{ label: "speaker_1", name: "Ivan Georgiev" }], "saved once");
    assert.deepEqual(told.at(-1), [ANA, { label: "speaker_1", name: "Ivan Georgiev", source: "user" }]);
    assert.deepEqual(field.saved(), told.at(-1));
  });

  it("the new-person row saves what was typed, trimmed", async () => {
    const { openPick, type, texts, sent } = mount();
    const input = openPick("Speaker 3");
    type(input, "  Zora  ");
    const row = /** @type {HTMLElement} */ (document.querySelector(".who-row.new"));
    assert.equal(row.textContent, "New person «Zora»");
    row.click();
    assert.deepEqual(texts(), ["Speaker 2", "Zora", "Ana Petrova"]);
    await settle();
    assert.deepEqual(sent(), [{ label: "speaker_2", name: "Zora" }]);
  });

  const endings = [
    { how: "Enter", saves: true },
    { how: "Escape", saves: false },
    { how: "focus elsewhere", saves: true },
    { how: "taken off the page", saves: false },
  ];
  for (const e of endings) {
    it(`${e.how} ${e.saves ? "saves" : "closes without saving"}`, async () => {
      const { cast, openPick, type, texts, sent, told } = mount();
      const input = openPick("Speaker 2");
      type(input, "Zora");
      if (e.how === "Enter" || e.how === "Escape") {
        const key = eventWith("keydown", { key: e.how });
        input.dispatchEvent(key);
        assert.equal(key.defaultPrevented, true);
      } else if (e.how === "focus elsewhere") {
        const other = document.createElement("button");
        document.body.append(other);
        other.focus();
      } else {
        /** @type {HTMLElement} */ (cast.node.querySelector(".who-pick")).remove();
        window.dispatchEvent(eventWith("scroll"));
      }
      await settle();
      assert.deepEqual(sent(), e.saves ? [{ label: "speaker_1", name: "Zora" }] : []);
      assert.equal(document.querySelector(".who-pick"), null);
      assert.equal(cast.node.querySelectorAll(".cast-chip").length, 3, "the chip is back");
      assert.equal(texts()[0], e.saves ? "Zora" : "Speaker 2");
      assert.equal(told.length, e.saves ? 2 : 0, "shown at once, then as the service answered");
      // The row draws again once the pick is over, whichever way it ended.
      cast.setNames([ANA, { label: "speaker_1", name: "Mira" }]);
      assert.equal(texts()[0], "Mira");
    });
  }

  it("moving the focus into the list keeps the pick open", () => {
    const { openPick, type } = mount();
    const input = openPick("Speaker 2");
    type(input, "zzz");
    /** @type {HTMLElement} */ (document.querySelector(".who-row")).focus();
    assert.ok(document.querySelector(".who-pick"));
  });

  it("keeps the row as it is while a pick is open, and draws it once the pick closes", () => {
    const { cast, openPick, texts } = mount();
    const input = openPick("Speaker 2");
    cast.setNames([ANA, { label: "speaker_2", name: "Mira" }]);
    cast.update({ ...MEETING, speakers: [ANA, { label: "speaker_2", name: "Mira" }] });
    assert.ok(cast.node.querySelector(".who-pick"), "the pick is still there");
    assert.deepEqual(texts(), ["Speaker 3", "Ana Petrova"], "no chip redrawn under the pick");
    input.dispatchEvent(eventWith("keydown", { key: "Escape" }));
    assert.deepEqual(texts(), ["Speaker 2", "Mira", "Ana Petrova"]);
  });

  it("a refused name goes back in the chip's place and the sheet asks", async () => {
    const { openPick, type, texts } = mount();
    puts.push(() => Promise.reject(new ApiError("busy", 500)));
    const input = openPick("Speaker 2");
    type(input, "Ivan Georgiev");
    input.dispatchEvent(eventWith("keydown", { key: "Enter" }));
    assert.equal(texts()[0], "Ivan Georgiev");
    await settle();
    await settle();
    assert.deepEqual(texts(), ["Speaker 2", "Speaker 3", "Ana Petrova"]);
    bed.time.clock.runFrames();
    assert.equal(document.querySelector(".sheet-back.on .sheet-detail")?.textContent, "«Ivan Georgiev»");
  });

  it("places its list beside the field, inside the visual viewport, and follows it", () => {
    const listeners = new Map();
    const viewport = {
      offsetTop: 0,
      height: 400,
      addEventListener: (/** @type {string} */ type, /** @type {() => void} */ fn) => listeners.set(type, fn),
      removeEventListener: (/** @type {string} */ type) => listeners.delete(type),
    };
    /** @type {any} */ (window).visualViewport = viewport;
    const { openPick, type } = mount();
    const input = openPick("Speaker 2");
    /** @param {number} top @param {number} left */
    const at = (top, left) => {
      input.getBoundingClientRect = () => /** @type {DOMRect} */ ({ top, bottom: top + 32, left, right: left + 200, width: 200, height: 32, x: left, y: top });
    };
    at(40, 100);
    type(input, "zzz");
    const list = /** @type {HTMLElement} */ (document.querySelector(".who-list"));
    const place = () => ["top", "left", "max-height", "width"].map((p) => list.style.getPropertyValue(p));
    // below 400 − 72 − 12 = 316 → 264, under the field
    assert.deepEqual(place(), ["76px", "100px", "264px", "240px"]);
    at(300, 1000);
    listeners.get("resize")?.();
    // below 56, above 288 → 264, over the field; the right edge 8 px inside the 1024 px window
    assert.deepEqual(place(), [300 - 4 - 264 + "px", 1024 - 8 - 240 + "px", "264px", "240px"]);
    viewport.height = 720;
    at(100, 100);
    window.dispatchEvent(eventWith("scroll"));
    assert.deepEqual(place().slice(0, 3), ["136px", "100px", "264px"], "a scroll places it again");
    input.dispatchEvent(eventWith("keydown", { key: "Escape" }));
    assert.equal(listeners.size, 0, "the viewport is no longer followed");
  });

  it("stopping the row closes an open pick without saving", async () => {
    const { cast, openPick, type, sent } = mount();
    const input = openPick("Speaker 2");
    type(input, "Zora");
    cast.stop();
    assert.equal(cast.node.querySelector(".who-pick"), null);
    await settle();
    assert.deepEqual(sent(), []);
  });
});

describe("the voices row on the meeting screen", () => {
  it("a name given just before the screen stopped still reaches the service", async () => {
    page.service.on("GET /v1/recordings/m-sync", () => structuredClone(MEETING));
    keepPlatform({ textOut: { copy: async () => {}, save: async () => "saved" } });
    const screen = meetingScreen({ toList: () => {} }, "m-sync", {}, { transcript: { castRow } });
    document.body.append(screen.node);
    await settle();
    const chipOf = (/** @type {string} */ text) =>
      /** @type {HTMLElement} */ ([...screen.node.querySelectorAll(".cast .cast-chip")].find((c) => c.textContent?.includes(text)));
    const first = held();
    puts.push(() => first.promise);
    const name = (/** @type {string} */ chipText, /** @type {string} */ text) => {
      chipOf(chipText).click();
      const input = /** @type {HTMLInputElement} */ (screen.node.querySelector(".who-edit"));
      input.value = text;
      input.dispatchEvent(eventWith("keydown", { key: "Enter" }));
    };
    name("Speaker 3", "Zora");
    name("Zora", "Mira");
    assert.ok(chipOf("Mira"), "the screen shows the newest name");
    await settle();
    screen.stop();
    screen.node.remove();
    first.resolve();
    for (let i = 0; i < 4; i++) await settle();
    const bodies = page.service.calls.filter((c) => c.method + " " + c.path === PUT).map((c) => JSON.parse(String(c.body)));
    assert.deepEqual(bodies, [{ label: "speaker_2", name: "Zora" }, { label: "speaker_2", name: "Mira" }]);
    assert.deepEqual(stored.at(-1), { label: "speaker_2", name: "Mira", source: "user" });
  });
});
