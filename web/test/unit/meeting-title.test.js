import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { titleEditor } from "../../src/meeting/title.js";
import { typedScreen } from "../../src/meeting/typed.js";
import { pageBed } from "../fakes/bed.js";
import { eventWith } from "../fakes/dom.js";
import { settle } from "../fakes/page.js";

const bed = pageBed({ clock: false, resetPage: false });

/** @param {{ title?: string, own?: boolean }} [setup] */
function mount({ title = "Budget call", own = true } = {}) {
  const typed = typedScreen(["title", "speakers", "link", "visibility"]);
  const field = typed.field("title");
  typed.settle({ title }, typed.stamp());
  /** @type {{ title: string, resolve: (v?: unknown) => void, reject: (e: unknown) => void }[]} */
  const renames = [];
  /** @type {(string | undefined)[]} */
  const told = [];
  const editor = titleEditor({
    field,
    canEdit: () => own,
    placeholder: () => "Today 00:10",
    rename: (text) =>
      new Promise((resolve, reject) => {
        renames.push({ title: text, resolve, reject });
      }),
    onTitle: (text) => told.push(text),
  });
  document.body.append(editor.node);
  editor.draw();
  const button = () => /** @type {HTMLButtonElement | null} */ (editor.node.querySelector("button.title-edit"));
  const shown = () => editor.node.querySelector(".title-text")?.textContent ?? null;
  const bad = /** @type {HTMLElement} */ (editor.node.querySelector(".bad.title-bad"));
  /** @returns {HTMLInputElement} */
  const openField = () => {
    button()?.click();
    const input = /** @type {HTMLInputElement | null} */ (editor.node.querySelector("input.title-field"));
    assert.ok(input, "the field is open");
    return input;
  };
  /** @param {string} value @param {"Enter" | "Escape" | "blur"} how */
  const type = (value, how) => {
    const input = openField();
    input.value = value;
    if (how === "blur") input.dispatchEvent(eventWith("blur"));
    else input.dispatchEvent(eventWith("keydown", { key: how }));
  };
  return { typed, field, editor, renames, told, button, shown, bad, openField, type };
}

describe("titleEditor", () => {
  it("opens a field over the title, focused and selected", () => {
    const { openField } = mount();
    const input = openField();
    assert.equal(input.value, "Budget call");
    assert.equal(input.placeholder, "Today 00:10");
    assert.equal(input.maxLength, 80);
    assert.equal(input.autocomplete, "off");
    assert.equal(input.getAttribute("aria-label"), "Rename meeting");
    assert.equal(document.activeElement, input);
    assert.deepEqual([input.selectionStart, input.selectionEnd], [0, "Budget call".length]);
  });

  it("labels the own title for renaming, and shows someone else's disabled", () => {
    const own = mount();
    assert.equal(own.button()?.getAttribute("aria-label"), "Budget call — Rename meeting");
    assert.ok(own.button()?.querySelector("svg.pencil"));
    document.body.replaceChildren();
    const untitled = mount({ title: "" });
    assert.equal(untitled.shown(), "Today 00:10");
    assert.equal(untitled.button()?.getAttribute("aria-label"), "Today 00:10 — Rename meeting");
    document.body.replaceChildren();
    const theirs = mount({ own: false, title: "Team offsite" });
    assert.equal(theirs.button()?.disabled, true);
    assert.equal(theirs.button()?.getAttribute("aria-label"), "Team offsite");
    assert.equal(theirs.button()?.querySelector("svg"), null);
    theirs.button()?.click();
    assert.equal(theirs.editor.node.querySelector("input"), null);
  });

  for (const how of /** @type {const} */ (["Enter", "blur"])) {
    it(`${how} saves the trimmed title and shows it at once`, async () => {
      const { renames, told, shown, type, editor } = mount();
      type("  Budget 2026  ", how);
      assert.equal(shown(), "Budget 2026", "shown before the service answers");
      await settle();
      assert.deepEqual(
        renames.map((r) => r.title),
        ["Budget 2026"],
      );
      assert.equal(shown(), "Budget 2026");
      assert.deepEqual(told, ["Budget 2026"]);
      assert.equal(editor.editing(), false);
    });
  }

  it("Escape, an empty title and an unchanged one save nothing", async () => {
    const { renames, shown, type } = mount();
    type("Other", "Escape");
    type("   ", "Enter");
    type(" Budget call ", "Enter");
    await settle();
    assert.equal(renames.length, 0);
    assert.equal(shown(), "Budget call");
  });

  it("cuts a long title to 80 characters without splitting one", async () => {
    const { renames, type } = mount();
    type("a".repeat(79) + "😀😀", "Enter");
    await settle();
    assert.equal(renames[0].title, "a".repeat(79));
  });

  it("sends a second rename only once the first settled, and a failure of the first shows nothing", async () => {
    const { renames, shown, bad, type, field } = mount();
    type("First", "Enter");
    type("Second", "Enter");
    await settle();
    assert.equal(renames.length, 1, "the second waits for the first");
    renames[0].reject(new Error("held and failed"));
    await settle();
    assert.equal(renames.length, 2);
    assert.equal(renames[1].title, "Second");
    assert.equal(shown(), "Second");
    renames[1].resolve({});
    await settle();
    assert.equal(bad.hidden, true);
    assert.deepEqual([shown(), field.saved()], ["Second", "Second"]);
  });

  it("a failing latest rename rolls back to the saved title and says so", async () => {
    const { renames, shown, bad, type, told } = mount();
    type("First", "Enter");
    await settle();
    renames[0].resolve({});
    await settle();
    type("Second", "Enter");
    await settle();
    renames[1].reject(new Error("500"));
    await settle();
    assert.equal(shown(), "First");
    assert.equal(bad.hidden, false);
    assert.equal(bad.textContent, "The name was not saved. Try again.");
    assert.deepEqual(told, ["First", "Second", "First"]);
    assert.ok(bed.out.lines.some((l) => l.text === "[ulvo] rename: 500"));
    type("Third", "Enter");
    assert.equal(bad.hidden, true, "a new rename clears the line");
  });

  it("a poll answer asked for before the rename landed keeps the new title", async () => {
    const { renames, shown, type, typed, editor } = mount();
    const early = typed.stamp();
    type("New title", "Enter");
    await settle();
    renames[0].resolve({});
    await settle();
    typed.settle({ title: "Budget call" }, early);
    editor.draw();
    assert.equal(shown(), "New title");
  });

  it("a title the service sent while the field was open shows when the edit is cancelled", () => {
    const { shown, typed, editor, openField, told } = mount();
    const input = openField();
    typed.settle({ title: "Renamed on the phone" }, typed.stamp());
    editor.draw();
    assert.equal(editor.node.querySelector("input"), input, "an open field is left alone");
    input.dispatchEvent(eventWith("keydown", { key: "Escape" }));
    assert.equal(shown(), "Renamed on the phone");
    assert.deepEqual(told, ["Renamed on the phone"]);
  });
});
