// Hits marked in place and taken away again, and the moment a marked hit was said.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { clearHits, hitTime, markHits } from "../../src/search/marks.js";
import { searchTerms } from "../../src/search/terms.js";
import { installDom } from "../fakes/dom.js";

/** @type {ReturnType<typeof installDom>} */
let dom;
before(() => {
  dom = installDom();
});
after(async () => {
  await dom.close();
});
beforeEach(() => {
  document.body.replaceChildren();
});

/**
 * A small tree from a nested description: a text, or [tag, attributes, ...children].
 * @param {any} tree @returns {Node}
 */
function build(tree) {
  if (typeof tree === "string") return document.createTextNode(tree);
  const [tag, attributes, ...children] = tree;
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes ?? {})) node.setAttribute(name, String(value));
  for (const child of children) node.append(build(child));
  return node;
}

/** @param {Node} node @returns {any} the tree as nested arrays, text nodes kept apart */
function shape(node) {
  if (node.nodeType === 3) return /** @type {Text} */ (node).data;
  const element = /** @type {Element} */ (node);
  return [element.tagName.toLowerCase(), element.className, ...[...element.childNodes].map(shape)];
}

/** @param {any} tree @returns {HTMLElement} */
const rooted = (tree) => {
  const root = /** @type {HTMLElement} */ (build(tree));
  document.body.append(root);
  return root;
};

describe("markHits and clearHits", () => {
  const fixture = () =>
    rooted([
      "div", { class: "detail-body" },
      ["p", { class: "md-p" }, "Иван said ivan, then ", ["strong", null, "Ivanov"], " left."],
      ["button", { "data-chrome": "" }, "Ivan"],
      ["div", { class: "errbox", "data-chrome": "" }, ["p", { class: "bad" }, "Ivan failed"]],
      ["ul", null, ["li", null, "ask ivana"], ["li", null, "petrivanov"]],
    ]);

  it("marks every hit outside chrome and answers the marks in document order", () => {
    const root = fixture();
    const marks = markHits(root, searchTerms("ivan"));
    assert.deepEqual(marks.map((m) => m.textContent), ["Иван", "ivan", "Ivanov", "ivana"]);
    assert.ok(marks.every((m) => m.tagName === "MARK" && m.className === "hit"));
    assert.deepEqual([...root.querySelectorAll("mark.hit")], marks);
    assert.equal(root.querySelector("[data-chrome] mark"), null);
    const byIv = markHits(rooted(["p", null, "ask ivana, not petrivanov"]), ["iv"]);
    assert.deepEqual(byIv.map((m) => m.textContent), ["ivana"]);
  });

  it("clearing gives back the same tree, text node for text node, with its elements and their listeners", () => {
    const root = fixture();
    const before = shape(root);
    const strong = root.querySelector("strong");
    let clicks = 0;
    strong?.addEventListener("click", () => (clicks += 1));
    markHits(root, searchTerms("ivan"));
    assert.notDeepEqual(shape(root), before);
    assert.equal(root.querySelector("strong"), strong);
    clearHits(root);
    assert.deepEqual(shape(root), before);
    assert.equal(root.querySelector("strong"), strong);
    strong?.dispatchEvent(new window.Event("click"));
    assert.equal(clicks, 1);
  });

  it("marks nothing without terms, and never marks inside a mark", () => {
    const root = fixture();
    assert.deepEqual(markHits(root, []), []);
    assert.equal(markHits(root, ["ivan"]).length, 3);
    assert.equal(markHits(root, ["ivan"]).length, 0);
    assert.equal(root.querySelectorAll("mark mark").length, 0);
  });
});

describe("hitTime", () => {
  const cases = [
    ["a word of a turn", ["p", { class: "turn seek", "data-at": "30" }, ["span", { class: "w", "data-at": "31.2" }, "Ivan"], " "], 31.2],
    ["a turn's own text", ["p", { class: "turn seek", "data-at": "30" }, "Ivan said"], 30],
    ["a summary paragraph with a chip", ["p", { class: "md-p" }, "Agreed with Ivan ", ["button", { class: "at-chip", "data-at": "65" }, "[01:05]"]], 65],
    ["a list item with a chip", ["ul", null, ["li", null, "Ivan ", ["span", { class: "at-chip", "data-at": "12" }, "[00:12]"]]], 12],
    ["a word whose time is unreadable, in a timed turn", ["p", { "data-at": "8" }, ["span", { "data-at": "x" }, "Ivan"]], 8],
    ["a notes paragraph", ["section", null, ["p", null, "Follow up with Ivan"]], null],
  ];
  for (const [name, tree, seconds] of cases) {
    it(name + " gives " + String(seconds), () => {
      const [mark] = markHits(rooted(tree), ["ivan"]);
      assert.ok(mark);
      assert.equal(hitTime(mark), seconds);
    });
  }
});
