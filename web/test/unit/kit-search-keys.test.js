import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { asksForSearch } from "../../src/kit/search-keys.js";
import { installDom } from "../fakes/dom.js";

/** @type {Awaited<ReturnType<typeof installDom>>} */
let dom;
before(() => {
  dom = installDom();
});
after(async () => {
  await dom.close();
});

describe("the keys that open a search", () => {
  /** @param {string} tag @param {boolean} [editable] */
  const target = (tag, editable = false) => {
    const node = document.createElement(tag);
    if (editable) node.contentEditable = "true";
    document.body.append(node);
    return node;
  };

  // [what, key, modifiers, target tag, surface, opens]
  /** @type {[string, string, { ctrlKey?: boolean, metaKey?: boolean, altKey?: boolean }, string, string, boolean][]} */
  const CASES = [
    ["a slash on the page", "/", {}, "div", "windows", true],
    ["Ctrl+F", "f", { ctrlKey: true }, "div", "windows", true],
    ["Ctrl+Shift+F (capital)", "F", { ctrlKey: true }, "div", "windows", true],
    ["the Windows key with F belongs to the system", "f", { metaKey: true }, "div", "windows", false],
    ["Cmd+F on the Mac", "f", { metaKey: true }, "div", "macos", true],
    ["Ctrl+Alt+F", "f", { ctrlKey: true, altKey: true }, "div", "windows", false],
    ["Ctrl+/", "/", { ctrlKey: true }, "div", "windows", false],
    ["a plain f", "f", {}, "div", "windows", false],
    ["a slash typed in a field", "/", {}, "input", "windows", false],
    ["Ctrl+F in a text area", "f", { ctrlKey: true }, "textarea", "windows", false],
  ];

  it("answers each key by where it was pressed and on which surface", () => {
    for (const [what, key, modifiers, tag, surface, opens] of CASES) {
      const event = new KeyboardEvent("keydown", { key, ...modifiers });
      Object.defineProperty(event, "target", { value: target(tag) });
      assert.equal(asksForSearch(event, surface), opens, what);
    }
  });

  it("leaves an editable element to its typing", () => {
    const event = new KeyboardEvent("keydown", { key: "/" });
    const node = target("div", true);
    Object.defineProperty(event, "target", { value: node });
    assert.equal(asksForSearch(event, "windows"), false);
  });
});
