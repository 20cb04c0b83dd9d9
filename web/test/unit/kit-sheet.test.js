import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { choiceRow, sectionLoad, stripRow } from "../../src/kit/settings-rows.js";
import { confirmSheet } from "../../src/kit/sheet.js";
import { pageBed } from "../fakes/bed.js";

const bed = pageBed({
  resetPage: false,
  teardown: () => {
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
  },
});

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const $ = (/** @type {string} */ selector) => /** @type {HTMLElement} */ (document.querySelector(selector));
const escape = () => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));

/** A promise the test settles by hand. */
function manual() {
  /** @type {(v?: unknown) => void} */ let resolve = () => {};
  /** @type {(e: unknown) => void} */ let reject = () => {};
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("confirmation sheet", () => {
  it("has the structure, comes on at the next frame and focuses the cancel button", () => {
    confirmSheet({ question: "Delete?", detail: "Gone for good.", confirmLabel: "Delete", onConfirm: () => {} });
    const sheet = $(".sheet-back > .sheet");
    assert.equal(sheet.getAttribute("role"), "alertdialog");
    assert.equal(sheet.getAttribute("aria-modal"), "true");
    const id = sheet.getAttribute("aria-labelledby") ?? "";
    assert.match(id, /^sheet-ask-[0-9a-z]{6}$/);
    assert.equal(document.getElementById(id)?.textContent, "Delete?");
    assert.equal($(".sheet-card > .sheet-detail").textContent, "Gone for good.");
    assert.equal($(".sheet-card > .sheet-btn.danger").textContent, "Delete");
    assert.equal($(".sheet > .sheet-btn.sheet-cancel").textContent, "Cancel");
    assert.ok(!$(".sheet-back").classList.contains("on"));
    bed.time.clock.runFrames();
    assert.ok($(".sheet-back").classList.contains("on"));
    assert.equal(document.activeElement, $(".sheet-cancel"));
  });

  it("keeps confirm off while the trimmed field is empty and passes the trimmed text", async () => {
    /** @type {string[]} */
    const got = [];
    confirmSheet({ question: "What?", input: { placeholder: "Say", label: "Report" }, tone: "plain", confirmLabel: "Send", onConfirm: (t) => void got.push(t) });
    bed.time.clock.runFrames();
    const field = /** @type {HTMLTextAreaElement} */ ($(".sheet-note"));
    const confirm = /** @type {HTMLButtonElement} */ ($(".sheet-btn.plain"));
    assert.ok($(".sheet-cancel").classList.contains("quiet"));
    assert.equal(document.activeElement, field);
    assert.ok(confirm.disabled);
    field.value = "   ";
    field.dispatchEvent(new window.Event("input"));
    assert.ok(confirm.disabled);
    field.value = "  it broke  ";
    field.dispatchEvent(new window.Event("input"));
    assert.ok(!confirm.disabled);
    confirm.click();
    await tick();
    assert.deepEqual(got, ["it broke"]);
  });

  it("keeps the sheet with the error line when the confirm fails, and ignores Escape meanwhile", async () => {
    const run = manual();
    let cancels = 0;
    confirmSheet({ question: "Q", confirmLabel: "Go", onConfirm: () => run.promise, onCancel: () => cancels++ });
    const confirm = /** @type {HTMLButtonElement} */ ($(".sheet-btn.danger"));
    const cancel = /** @type {HTMLButtonElement} */ ($(".sheet-cancel"));
    confirm.click();
    assert.ok(cancel.disabled);
    escape();
    $(".sheet-back").click();
    cancel.click();
    assert.ok($(".sheet-back"), "nothing dismisses a running confirm");
    run.reject(new Error("The server said no"));
    await tick();
    assert.ok($(".sheet-back"));
    assert.equal($(".sheet-error").textContent, "The server said no");
    assert.ok(!$(".sheet-error").hidden);
    assert.ok(!cancel.disabled);
    assert.equal(cancels, 0);
    escape();
    assert.equal(cancels, 1);
  });

  // [what, the sheet's options beyond the confirm, whether a picture is attached first]
  const lockCases = [
    ["a plain sheet", {}, false],
    ["a sheet with a field", { input: { label: "Why" } }, false],
    ["a sheet with an attach button", { attach: { label: "Attach", remove: "Remove", read: async () => ({ previewUrl: "blob:a", blob: new Blob(["a"]) }) } }, false],
    ["a sheet with an attached picture", { attach: { label: "Attach", remove: "Remove", read: async () => ({ previewUrl: "blob:b", blob: new Blob(["b"]) }) } }, true],
  ];
  for (const [name, extra, picture] of lockCases) {
    it(`locks every other control of ${name} while confirm runs, and frees them when it fails`, async () => {
      const run = manual();
      confirmSheet({ question: "Q", confirmLabel: "Go", onConfirm: () => run.promise, .../** @type {object} */ (extra) });
      const field = /** @type {HTMLTextAreaElement | null} */ (document.querySelector(".sheet-note"));
      if (field) {
        field.value = "because";
        field.dispatchEvent(new window.Event("input"));
      }
      if (picture) {
        const picker = /** @type {HTMLInputElement} */ ($(".sheet-pick"));
        Object.defineProperty(picker, "files", { value: [new window.File(["x"], "shot.png")], configurable: true });
        picker.dispatchEvent(new window.Event("change"));
        await tick();
        assert.ok($(".sheet-shot-off"));
      }
      const confirm = /** @type {HTMLButtonElement} */ ($(".sheet-btn.danger"));
      const others = () => [...document.querySelectorAll(".sheet-back button, .sheet-back textarea")]
        .filter((node) => node !== confirm && !(/** @type {HTMLElement} */ (node).hidden))
        .map((node) => [node.className, /** @type {HTMLButtonElement} */ (node).disabled]);
      const all = (/** @type {boolean} */ disabled) => others().map(([cls]) => [cls, disabled]);
      assert.deepEqual(others(), all(false));
      confirm.click();
      assert.ok(others().length > 0);
      assert.deepEqual(others(), all(true));
      run.reject(new Error("no"));
      await tick();
      assert.deepEqual(others(), all(false));
      assert.equal(confirm.disabled, false);
    });
  }

  it("runs a double-pressed confirm once", async () => {
    const run = manual();
    let runs = 0;
    confirmSheet({ question: "Delete?", confirmLabel: "Delete", onConfirm: () => (runs++, run.promise) });
    const confirm = /** @type {HTMLButtonElement} */ ($(".sheet-btn.danger"));
    confirm.click();
    confirm.disabled = false; // even a button re-enabled by hand must not run it twice
    confirm.click();
    run.resolve();
    await tick();
    assert.equal(runs, 1);
  });

  it("lets a second sheet cancel the first, but not while the first confirms", async () => {
    let firstCancelled = 0;
    confirmSheet({ question: "First", confirmLabel: "A", onConfirm: () => {}, onCancel: () => firstCancelled++ });
    assert.equal(confirmSheet({ question: "Second", confirmLabel: "B", onConfirm: () => {} }), true);
    assert.equal(firstCancelled, 1);
    bed.time.clock.advance(400);
    assert.equal(document.querySelectorAll(".sheet-back").length, 1);
    assert.equal($(".sheet-ask").textContent, "Second");

    const run = manual();
    document.body.replaceChildren();
    confirmSheet({ question: "Busy", confirmLabel: "C", onConfirm: () => run.promise });
    $(".sheet-btn.danger").click();
    assert.equal(confirmSheet({ question: "Blocked", confirmLabel: "D", onConfirm: () => {} }), false);
    assert.equal(document.querySelectorAll(".sheet-back").length, 1);
    run.resolve();
    await tick();
  });

  it("removes the backdrop after 400 ms without transitionend, or at transitionend", () => {
    confirmSheet({ question: "Q", confirmLabel: "Go", onConfirm: () => {} });
    escape();
    assert.ok($(".sheet-back"));
    bed.time.clock.advance(399);
    assert.ok($(".sheet-back"));
    bed.time.clock.advance(1);
    assert.equal($(".sheet-back"), null);

    confirmSheet({ question: "Q", confirmLabel: "Go", onConfirm: () => {} });
    $(".sheet-cancel").click();
    $(".sheet-back").dispatchEvent(new window.Event("transitionend"));
    assert.equal($(".sheet-back"), null);
  });

  it("shows a read picture, and revokes its address when the sheet closes", async () => {
    /** @type {string[]} */
    const revoked = [];
    const savedRevoke = URL.revokeObjectURL;
    URL.revokeObjectURL = (url) => void revoked.push(url);
    const blob = new Blob(["x"]);
    /** @type {Blob | undefined} */
    let sent;
    confirmSheet({
      question: "Report",
      attach: { label: "Attach", accept: "image/*", remove: "Remove", read: async () => ({ previewUrl: "blob:preview-1", blob }) },
      confirmLabel: "Send",
      onConfirm: (_t, b) => void (sent = b),
    });
    const picker = /** @type {HTMLInputElement} */ ($(".sheet-pick"));
    Object.defineProperty(picker, "files", { value: [new window.File(["x"], "shot.png")], configurable: true });
    picker.dispatchEvent(new window.Event("change"));
    await tick();
    assert.equal($(".sheet-shot").getAttribute("src"), "blob:preview-1");
    assert.equal($(".sheet-shot-off").textContent, "Remove");
    $(".sheet-btn.danger").click();
    await tick();
    assert.equal(sent, blob);
    assert.deepEqual(revoked, ["blob:preview-1"]);
    URL.revokeObjectURL = savedRevoke;
  });
});

describe("settings rows", () => {
  it("builds a choice list on first opening and locks it while a pick is pending", async () => {
    let current = "en";
    const pick = manual();
    /** @type {boolean[]} */
    const toggles = [];
    const row = choiceRow({
      setting: "language",
      label: "Language",
      options: ["en", "de"],
      nameOf: (o) => (o === "en" ? "English" : "Deutsch"),
      langOf: (o) => o,
      current: () => current,
      pick: (o) => pick.promise.then(() => void (current = o)),
      onToggle: (open) => void toggles.push(open),
    });
    document.body.append(row);
    assert.equal(row.getAttribute("data-setting"), "language");
    assert.equal(row.querySelectorAll(".set-choice").length, 0, "nothing built before opening");
    const head = /** @type {HTMLButtonElement} */ (row.querySelector(".set-row"));
    assert.equal(head.querySelector(".set-value")?.textContent, "English");
    head.click();
    assert.deepEqual(toggles, [true]);
    assert.equal(head.getAttribute("aria-expanded"), "true");
    const choices = /** @type {HTMLButtonElement[]} */ ([...row.querySelectorAll(".set-choice")]);
    assert.deepEqual(choices.map((c) => c.getAttribute("lang")), ["en", "de"]);
    assert.ok(choices[0].querySelector(".set-tick svg"));
    choices[1].click();
    assert.ok(head.disabled && choices.every((c) => c.disabled));
    pick.resolve();
    await tick();
    assert.ok(!head.disabled && choices.every((c) => !c.disabled));
    assert.equal(head.querySelector(".set-value")?.textContent, "Deutsch");
    assert.equal(choices[1].getAttribute("aria-checked"), "true");
    assert.ok(!choices[0].querySelector(".set-tick svg"));
  });

  it("calls no onToggle for the opening asked at build", () => {
    /** @type {boolean[]} */
    const toggles = [];
    const row = choiceRow({ setting: "s", label: "L", options: ["a"], nameOf: (o) => o, current: () => "a", pick: () => {}, open: true, onToggle: (o) => void toggles.push(o) });
    assert.equal(row.querySelectorAll(".set-choice").length, 1);
    assert.deepEqual(toggles, []);
  });

  it("reports a throwing strip pick and redraws", async () => {
    /** @type {string[]} */
    const said = [];
    const row = stripRow({
      setting: "appearance",
      label: "Appearance",
      options: ["system", "light", "dark"],
      nameOf: (o) => o,
      glyphOf: (o) => (o === "light" ? "sun" : null),
      current: () => "dark",
      pick: () => {
        throw new Error("no");
      },
      say: (t) => void said.push(t),
    });
    const segments = /** @type {HTMLButtonElement[]} */ ([...row.querySelectorAll(".set-seg")]);
    assert.equal(segments[1].getAttribute("aria-label"), "light");
    assert.ok(segments[1].querySelector("svg"));
    segments[0].click();
    await tick();
    assert.deepEqual(said, ["That did not change. Try again."]);
    assert.ok(segments[2].classList.contains("on"));
    assert.equal(bed.out.lines[0].text, "[ulvo] setting: no (setting=appearance)");
  });

  it("marks a section load and offers a retry that disables itself", () => {
    const section = document.createElement("div");
    const load = sectionLoad(section, "devices");
    assert.equal(section.getAttribute("data-load"), "pending");
    assert.equal(section.getAttribute("data-load-name"), "devices");
    let retries = 0;
    const box = load.failed(new Error("HTTP 500"), () => retries++);
    assert.equal(section.getAttribute("data-load"), "failed");
    assert.equal(box.querySelector("p.bad")?.textContent, "This did not load.");
    const retry = /** @type {HTMLButtonElement} */ (box.querySelector("button.btn"));
    assert.equal(retry.textContent, "Retry");
    retry.click();
    retry.click();
    assert.equal(retries, 1);
    assert.ok(retry.disabled);
    assert.equal(bed.out.lines[0].text, "[ulvo] devices: HTTP 500");
    load.ok();
    assert.equal(section.getAttribute("data-load"), "ok");
  });
});
