import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { copyButton, copyValue } from "../../src/kit/copy.js";
import { initLanguage } from "../../src/strings/index.js";
import { manualClock } from "../fakes/clock.js";
import { installDom } from "../fakes/dom.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {Awaited<ReturnType<typeof installDom>>} */
let dom;
/** @type {ReturnType<typeof manualClock>} */
let time;

before(() => {
  dom = installDom();
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});
after(async () => {
  await dom.close();
});
beforeEach(() => {
  time = manualClock();
});
afterEach(() => {
  time.restore();
});

const settle = () => new Promise((resolve) => setImmediate(resolve));

/** Which of the two icons the button shows. @param {Element} button */
function iconOf(button) {
  const svgs = button.querySelectorAll("svg");
  assert.equal(svgs.length, 1, "exactly one icon");
  if (svgs[0].querySelector("polyline")) return "check";
  if (svgs[0].querySelector("rect")) return "copy";
  return "other";
}

/** A copy the test answers by hand, one call at a time. */
function handCopy() {
  /** @type {{ text: string, resolve: (v?: unknown) => void, reject: (e: unknown) => void }[]} */
  const calls = [];
  /** @param {string} text */
  const copy = (text) =>
    new Promise((resolve, reject) => {
      calls.push({ text, resolve, reject });
    });
  return { copy, calls };
}

/** @param {Partial<import("../../src/kit/copy.js").CopyHandlers>} [handlers] @param {string | (() => string)} [text] */
function mount(handlers = {}, text = "the text") {
  const button = document.createElement("button");
  const said = document.createElement("span");
  document.body.replaceChildren(button, said);
  /** @type {unknown[]} */
  const failures = [];
  let copied = 0;
  copyButton(button, text, {
    said,
    onCopied: () => copied++,
    onFailed: (f) => failures.push(f),
    ...handlers,
  });
  return { button, said, failures, copiedCount: () => copied };
}

describe("copyButton", () => {
  it("starts as a labelled copy button with a status span", () => {
    const { button, said } = mount({ copy: async () => {} });
    assert.ok(button.classList.contains("take-out"));
    assert.equal(button.type, "button");
    assert.equal(button.title, "Copy");
    assert.equal(button.getAttribute("aria-label"), "Copy");
    assert.equal(iconOf(button), "copy");
    assert.equal(said.getAttribute("role"), "status");
  });

  it("copies once while a copy runs, then shows the check mark for 1,400 ms", async () => {
    const hand = handCopy();
    const { button, copiedCount } = mount({ copy: hand.copy });
    button.click();
    button.click();
    await settle();
    assert.equal(hand.calls.length, 1, "the second click fell inside the first copy");
    assert.equal(hand.calls[0].text, "the text");
    hand.calls[0].resolve();
    await settle();
    assert.equal(copiedCount(), 1);
    assert.equal(iconOf(button), "check");
    time.clock.advance(1399);
    assert.equal(iconOf(button), "check");
    time.clock.advance(1);
    assert.equal(iconOf(button), "copy");
    button.click();
    await settle();
    assert.equal(hand.calls.length, 2, "a finished copy frees the button");
  });

  it("on failure says so in the status and the title for 2,600 ms", async () => {
    const hand = handCopy();
    const { button, said, failures, copiedCount } = mount({ copy: hand.copy });
    button.click();
    const refusal = new Error("this browser would not take the text");
    hand.calls[0].reject(refusal);
    await settle();
    assert.deepEqual(failures, [refusal]);
    assert.equal(copiedCount(), 0);
    assert.equal(said.textContent, "Didn't work");
    assert.equal(button.title, "Didn't work");
    assert.equal(iconOf(button), "copy");
    time.clock.advance(2599);
    assert.equal(said.textContent, "Didn't work");
    time.clock.advance(1);
    assert.equal(said.textContent, "");
  });

  it("a new click ends the last outcome at once", async () => {
    const hand = handCopy();
    const { button, said } = mount({ copy: hand.copy });
    button.click();
    hand.calls[0].resolve();
    await settle();
    button.click();
    assert.equal(iconOf(button), "copy", "the check mark goes when the next copy starts");
    hand.calls[1].reject(new Error("no"));
    await settle();
    button.click();
    assert.equal(said.textContent, "", "the failure text goes when the next copy starts");
    assert.equal(button.title, "Copy");
    hand.calls[2].resolve();
    await settle();
    // The earlier timers must not cut the new check mark short.
    time.clock.advance(1399);
    assert.equal(iconOf(button), "check");
  });

  it("takes a function's text at the moment of each click", async () => {
    let value = "first";
    const hand = handCopy();
    const { button } = mount({ copy: hand.copy }, () => value);
    button.click();
    hand.calls[0].resolve();
    await settle();
    value = "second";
    button.click();
    assert.deepEqual(
      hand.calls.map((c) => c.text),
      ["first", "second"],
    );
  });

  /** Ways a copy can fail before any promise exists. */
  /** @type {[string, Partial<import("../../src/kit/copy.js").CopyHandlers>, string | (() => string)][]} */
  const early = [
    ["a copy that throws", { copy: () => { throw new Error("thrown"); } }, "x"],
    ["no copy at all", { copy: undefined }, "x"],
    ["a text function that throws", { copy: async () => {} }, () => { throw new Error("no text"); }],
  ];
  for (const [name, handlers, text] of early) {
    it(`${name} counts as a failure and frees the button`, async () => {
      const { button, said, failures } = mount(handlers, text);
      button.click();
      await settle();
      assert.equal(failures.length, 1);
      assert.equal(said.textContent, "Didn't work");
      button.click();
      await settle();
      assert.equal(failures.length, 2, "the button is not stuck");
    });
  }

  it("a handler that throws leaves the button working", async () => {
    let copies = 0;
    const { button } = mount({
      copy: async () => {
        copies++;
      },
      onCopied: () => {
        throw new Error("bookkeeping broke");
      },
    });
    button.click();
    await settle();
    assert.equal(iconOf(button), "check");
    button.click();
    await settle();
    assert.equal(copies, 2);
  });
});

describe("copyValue", () => {
  it("shows the value as text and copies it", async () => {
    const hostile = "<img src=x onerror=alert(1)> $&";
    /** @type {string[]} */
    const copied = [];
    const [value, button, said] = copyValue(hostile, { copy: async (t) => void copied.push(t) });
    document.body.replaceChildren(value, button, said);
    assert.equal(value.className, "copy-val");
    assert.equal(value.textContent, hostile);
    assert.equal(document.body.querySelectorAll("img").length, 0);
    assert.ok(button.classList.contains("take-out"));
    assert.ok(said.classList.contains("take-out-said"));
    assert.equal(said.getAttribute("role"), "status");
    button.click();
    await settle();
    assert.deepEqual(copied, [hostile]);
  });
});
