import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { closeSwipeRows, pullToRefresh, swipeRow } from "../../src/kit/gestures.js";
import { installPressFeedback } from "../../src/kit/press.js";
import { manualClock } from "../fakes/clock.js";
import { eventWith, installDom } from "../fakes/dom.js";

/** @type {ReturnType<typeof installDom>} */
let dom;
/** @type {ReturnType<typeof manualClock>} */
let time;

before(() => {
  dom = installDom();
});
after(async () => {
  await dom.close();
});
beforeEach(() => {
  time = manualClock();
  document.body.replaceChildren();
});
afterEach(() => time.restore());

/** @param {EventTarget} target @param {string} type @param {Record<string, unknown>} fields */
const fire = (target, type, fields = {}) => target.dispatchEvent(eventWith(type, fields));

describe("press feedback", () => {
  /** @type {() => void} */
  let remove;
  /** @type {HTMLButtonElement} */
  let button;
  /** @type {HTMLSpanElement} */
  let inner;
  beforeEach(() => {
    button = document.createElement("button");
    inner = document.createElement("span");
    button.append(inner);
    document.body.append(button);
    remove = installPressFeedback(document);
  });
  afterEach(() => remove());

  const pressed = () => button.classList.contains("pressed");
  const down = (/** @type {Record<string, unknown>} */ f) => fire(inner, "pointerdown", { isPrimary: true, clientX: 10, clientY: 10, ...f });

  it("marks a mouse press at once and clears it on release", () => {
    down({ pointerType: "mouse" });
    assert.ok(pressed());
    fire(document, "scroll");
    assert.ok(pressed(), "a scroll does not clear a mouse press");
    fire(document, "pointerup", { isPrimary: true });
    assert.ok(!pressed());
  });

  it("waits 100 ms for touch", () => {
    down({ pointerType: "touch" });
    time.clock.advance(99);
    assert.ok(!pressed());
    time.clock.advance(1);
    assert.ok(pressed());
  });

  const clearers = [
    ["a 9 px move", () => fire(document, "pointermove", { isPrimary: true, clientX: 19, clientY: 10 })],
    ["a scroll", () => fire(document, "scroll")],
    ["a secondary pointer", () => fire(document.body, "pointerdown", { isPrimary: false, pointerType: "touch" })],
    ["a cancel", () => fire(document, "pointercancel", { isPrimary: true })],
  ];
  for (const [name, act] of clearers) {
    it(`clears a touch press on ${name}`, () => {
      down({ pointerType: "pen" });
      time.clock.advance(100);
      assert.ok(pressed());
      /** @type {() => void} */ (act)();
      assert.ok(!pressed());
    });
  }

  it("keeps a touch press through an 8 px move, and never marks one cut short", () => {
    down({ pointerType: "touch" });
    fire(document, "pointermove", { isPrimary: true, clientX: 18, clientY: 2 });
    time.clock.advance(100);
    assert.ok(pressed());
    fire(document, "pointerup", { isPrimary: true });
    down({ pointerType: "touch" });
    fire(document, "scroll");
    time.clock.advance(200);
    assert.ok(!pressed());
  });

  it("holds the look while Space is down", () => {
    fire(button, "keydown", { key: " " });
    assert.ok(pressed());
    fire(button, "keyup", { key: "Enter" });
    assert.ok(pressed());
    fire(button, "keyup", { key: " " });
    assert.ok(!pressed());
  });
});

describe("pull to refresh", () => {
  /** @param {number} travel @returns {string} the content's transform while held */
  function pull(/** @type {HTMLElement} */ content, travel) {
    fire(document, "touchstart", { touches: [{ clientX: 50, clientY: 100 }] });
    fire(document, "touchmove", { touches: [{ clientX: 50, clientY: 100 + travel }] });
    const during = content.style.getPropertyValue("transform");
    fire(document, "touchend", { touches: [] });
    return during;
  }

  it("springs back below 64 and refreshes from 64", async () => {
    const content = document.createElement("div");
    document.body.append(content);
    let refreshes = 0;
    /** @type {() => void} */
    let finish = () => {};
    const remove = pullToRefresh(content, () => {
      refreshes += 1;
      return new Promise((resolve) => (finish = () => resolve(undefined)));
    });
    const ptr = /** @type {HTMLElement} */ (content.querySelector(".ptr"));
    const spinner = /** @type {HTMLElement} */ (ptr.querySelector(".spinner"));

    // What the pull set on the spinner inline, which the style sheet's hidden spinner cannot outrank.
    const spinnerInline = () => [spinner.style.getPropertyValue("opacity"), spinner.style.getPropertyValue("transform")];

    fire(document, "touchstart", { touches: [{ clientX: 50, clientY: 100 }] });
    fire(document, "touchmove", { touches: [{ clientX: 50, clientY: 210 }] });
    assert.deepEqual(spinnerInline(), [String(60.5 / 64), "rotate(181.5deg)"]);
    fire(document, "touchend", { touches: [] });
    assert.deepEqual(spinnerInline(), ["", ""], "a release below the hold leaves no spinner behind");
    assert.equal(content.style.getPropertyValue("transform"), "translate3d(0, 0, 0)");
    await Promise.resolve();
    assert.equal(refreshes, 0);

    assert.equal(pull(content, 120), "translate3d(0, 66px, 0)");
    assert.equal(spinner.style.getPropertyValue("opacity"), "1");
    assert.equal(content.style.getPropertyValue("transform"), "translate3d(0, 64px, 0)");
    assert.ok(ptr.classList.contains("on"));
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(refreshes, 1);

    pull(content, 300);
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(refreshes, 1, "a second pull while refreshing is ignored");

    finish();
    await new Promise((r) => setTimeout(r, 0));
    assert.ok(!ptr.classList.contains("on"));
    assert.deepEqual(spinnerInline(), ["", ""], "a finished refresh leaves no spinner behind");
    assert.equal(content.style.getPropertyValue("transform"), "translate3d(0, 0, 0)");
    remove();
    assert.equal(content.querySelector(".ptr"), null);
  });

  it("caps the offset at 104 and gives up on an upward move", () => {
    const content = document.createElement("div");
    document.body.append(content);
    const remove = pullToRefresh(content, () => {});
    fire(document, "touchstart", { touches: [{ clientX: 0, clientY: 0 }] });
    fire(document, "touchmove", { touches: [{ clientX: 0, clientY: 400 }] });
    assert.equal(content.style.getPropertyValue("transform"), "translate3d(0, 104px, 0)");
    fire(document, "touchmove", { touches: [{ clientX: 0, clientY: -5 }] });
    assert.equal(content.style.getPropertyValue("transform"), "translate3d(0, 0, 0)");
    const spinner = /** @type {HTMLElement} */ (content.querySelector(".ptr .spinner"));
    assert.equal(spinner.getAttribute("style") ?? "", "", "a pull given up leaves no spinner behind");
    remove();
  });
});

describe("swipe rows", () => {
  /** @type {any} */
  let savedMatch;
  beforeEach(() => {
    savedMatch = globalThis.matchMedia;
    globalThis.matchMedia = /** @type {any} */ (() => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  });
  afterEach(() => {
    globalThis.matchMedia = savedMatch;
  });

  function row() {
    const wrapper = document.createElement("div");
    const content = document.createElement("div");
    wrapper.append(content);
    document.body.append(wrapper);
    return { wrapper, content, remove: swipeRow(wrapper, content) };
  }
  /** @param {HTMLElement} content @param {number} left */
  function swipe(content, left) {
    fire(content, "touchstart", { touches: [{ clientX: 300, clientY: 20 }] });
    fire(content, "touchmove", { touches: [{ clientX: 300 - left, clientY: 21 }] });
    const during = content.style.getPropertyValue("transform");
    fire(content, "touchend", { touches: [] });
    return during;
  }

  const table = [
    [40, false, "translate3d(-40px, 0, 0)"],
    [42, true, "translate3d(-42px, 0, 0)"],
    [200, true, "translate3d(-119px, 0, 0)"],
  ];
  for (const [left, open, during] of table) {
    it(`a ${left} px swipe ${open ? "opens" : "stays closed"}`, () => {
      const r = row();
      assert.equal(swipe(r.content, /** @type {number} */ (left)), during);
      assert.equal(r.wrapper.classList.contains("open"), open);
      assert.equal(r.content.style.getPropertyValue("transform"), open ? "translate3d(-92px, 0, 0)" : "translate3d(0px, 0, 0)");
      r.remove();
    });
  }

  it("keeps one row open, swallows a click on it, and closes from outside", () => {
    const a = row();
    const b = row();
    swipe(a.content, 60);
    swipe(b.content, 60);
    assert.ok(!a.wrapper.classList.contains("open"));
    assert.ok(b.wrapper.classList.contains("open"));
    let clicks = 0;
    b.content.addEventListener("click", () => clicks++);
    b.content.click();
    assert.equal(clicks, 0);
    assert.ok(!b.wrapper.classList.contains("open"));
    swipe(a.content, 60);
    closeSwipeRows();
    assert.ok(!a.wrapper.classList.contains("open"));
    a.remove();
    b.remove();
  });

  it("gives up on a vertical move and does nothing for a fine pointer", () => {
    const r = row();
    fire(r.content, "touchstart", { touches: [{ clientX: 300, clientY: 20 }] });
    fire(r.content, "touchmove", { touches: [{ clientX: 280, clientY: 60 }] });
    fire(r.content, "touchend", { touches: [] });
    assert.ok(!r.wrapper.classList.contains("open"));
    r.remove();
    globalThis.matchMedia = /** @type {any} */ (() => ({ matches: true, addEventListener() {}, removeEventListener() {} }));
    const fine = row();
    swipe(fine.content, 80);
    assert.ok(!fine.wrapper.classList.contains("open"));
    fine.remove();
  });
});
