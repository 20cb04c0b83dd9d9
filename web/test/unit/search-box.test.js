// The search field on the manual clock: the debounce, the keys, the counter, and where a step lands.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { countText, searchBox, searchButton } from "../../src/search/box.js";
import { stepTo } from "../../src/search/in-meeting.js";
import { textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { eventWith } from "../fakes/dom.js";

const bed = pageBed();

/** @param {{ debounceMs?: number, stepping?: boolean }} [options] */
function field({ debounceMs = 0, stepping = true } = {}) {
  /** @type {string[]} */
  const log = [];
  const box = searchBox({
    placeholder: "Find",
    debounceMs,
    onInput: (value) => log.push("input " + value),
    onClose: () => log.push("close"),
    onStep: stepping ? (step) => log.push("step " + step) : null,
  });
  document.body.append(box.node);
  /** @param {string} value */
  const type = (value) => {
    box.input.value = value;
    box.input.dispatchEvent(new window.Event("input", { bubbles: true }));
  };
  /** @param {string} key @param {Record<string, unknown>} [extra] */
  const press = (key, extra = {}) => {
    const event = eventWith("keydown", { key, ...extra });
    box.input.dispatchEvent(event);
    return event;
  };
  return { box, log, type, press };
}

describe("searchBox", () => {
  it("builds the field, the steps and the close button, and an input without the browser's helpers", () => {
    const { box } = field();
    const { input } = box;
    assert.deepEqual([...box.node.children].map((c) => c.getAttribute("class")), ["search-glass", "search-in", "hit-nav", "search-close"]);
    assert.equal(box.node.querySelector(".search-glass")?.getAttribute("width"), "18");
    assert.equal(input.type, "search");
    assert.equal(input.placeholder, "Find");
    assert.equal(input.getAttribute("autocomplete"), "off");
    assert.equal(input.getAttribute("spellcheck"), "false");
    assert.equal(input.getAttribute("autocapitalize"), "off");
    assert.equal(input.getAttribute("autocorrect"), "off");
    assert.equal(input.getAttribute("enterkeyhint"), "next");
    const steps = [...box.node.querySelectorAll(".hit-nav .hit-step")];
    assert.deepEqual(steps.map((b) => [b.textContent, b.getAttribute("aria-label")]), [["‹", textOf("prevHit")], ["›", textOf("nextHit")]]);
    assert.equal(box.node.querySelector(".search-close")?.textContent, textOf("cancel"));
    const plain = field({ stepping: false }).box;
    assert.equal(plain.node.querySelector(".hit-nav"), null);
    assert.equal(plain.input.getAttribute("enterkeyhint"), "search");
  });

  it("calls onInput at once without a debounce, and only for the last value within one", () => {
    const now = field();
    now.type("i");
    now.type("iv");
    assert.deepEqual(now.log, ["input i", "input iv"]);

    const later = field({ debounceMs: 250 });
    later.type("i");
    bed.time.clock.advance(200);
    later.type("iv");
    bed.time.clock.advance(249);
    assert.deepEqual(later.log, []);
    bed.time.clock.advance(1);
    assert.deepEqual(later.log, ["input iv"]);
    assert.equal(bed.time.clock.pending(), 0);
  });

  it("Escape and Cancel close and drop a pending call; Enter steps forward and Shift+Enter back", () => {
    const { box, log, type, press } = field({ debounceMs: 250 });
    type("ivan");
    assert.equal(press("Escape").defaultPrevented, true);
    bed.time.clock.advance(1000);
    assert.deepEqual(log, ["close"]);
    type("iv");
    /** @type {HTMLElement} */ (box.node.querySelector(".search-close")).click();
    bed.time.clock.advance(1000);
    assert.deepEqual(log, ["close", "close"]);

    log.length = 0;
    assert.equal(press("Enter").defaultPrevented, true);
    press("Enter", { shiftKey: true });
    box.setCount(0, 2);
    for (const button of box.node.querySelectorAll(".hit-step")) /** @type {HTMLElement} */ (button).click();
    assert.deepEqual(log, ["step 1", "step -1", "step -1", "step 1"]);

    const plain = field({ stepping: false });
    assert.equal(plain.press("Enter").defaultPrevented, false);
    assert.deepEqual(plain.log, []);
  });

  it("the counter reads k/N with hits, 0 for a word with none, nothing for a blank field; busy marks the field", () => {
    const { box } = field();
    const count = () => box.node.querySelector(".hit-count")?.textContent;
    const steps = () => [...box.node.querySelectorAll(".hit-step")].map((b) => /** @type {HTMLButtonElement} */ (b).disabled);
    box.input.value = "ivan";
    box.setCount(0, 3);
    assert.equal(count(), "1/3");
    assert.deepEqual(steps(), [false, false]);
    box.setCount(2, 3);
    assert.equal(count(), "3/3");
    box.setCount(-1, 0);
    assert.equal(count(), "0");
    assert.deepEqual(steps(), [true, true]);
    box.input.value = "   ";
    box.setCount(-1, 0);
    assert.equal(count(), "");
    assert.deepEqual(
      [[0, 1, "x"], [-1, 0, "x"], [-1, 0, " \t"], [-1, 0, ""], [4, 5, ""]].map(([k, n, typed]) => countText(Number(k), Number(n), String(typed))),
      ["1/1", "0", "", "", "5/5"],
    );
    box.busy(true);
    assert.equal(box.node.classList.contains("busy"), true);
    box.busy(false);
    assert.equal(box.node.classList.contains("busy"), false);
  });
});

describe("stepping", () => {
  const cases = [
    ["from none forward", -1, 1, 5, 0],
    ["from none back", -1, -1, 5, 4],
    ["forward from the last wraps", 4, 1, 5, 0],
    ["back from the first wraps", 0, -1, 5, 4],
    ["forward in the middle", 2, 1, 5, 3],
    ["back in the middle", 2, -1, 5, 1],
    ["one hit stays", 0, 1, 1, 0],
    ["no hits", -1, 1, 0, -1],
  ];
  for (const [name, current, step, total, landed] of cases) {
    it(String(name), () => {
      assert.equal(stepTo(Number(current), /** @type {1 | -1} */ (step), Number(total)), landed);
    });
  }
});

describe("searchButton", () => {
  it("is the round button with the glass, named Search, that runs its action", () => {
    let runs = 0;
    const button = searchButton(() => (runs += 1));
    assert.equal(button.className, "icon-btn search-btn");
    assert.equal(button.type, "button");
    assert.equal(button.getAttribute("aria-label"), textOf("search"));
    assert.equal(button.title, textOf("search"));
    assert.equal(button.querySelector("svg")?.getAttribute("width"), "20");
    button.click();
    assert.equal(runs, 1);
  });
});
