import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { chooseTheme, currentTheme, initTheme, onThemeChange, themeChoice } from "../../src/theme.js";
import { MemoryStorage } from "../fakes/storage.js";

function fakeRoot() {
  /** @type {Record<string, string>} */
  const attributes = {};
  /** @type {Record<string, string>} */
  const style = {};
  return {
    attributes,
    styles: style,
    setAttribute: (/** @type {string} */ n, /** @type {string} */ v) => (attributes[n] = v),
    style: { setProperty: (/** @type {string} */ n, /** @type {string} */ v) => (style[n] = v) },
  };
}

/** A colour-scheme query whose answer the test changes. @param {boolean} light */
function schemeQuery(light) {
  /** @type {(() => void)[]} */
  const listeners = [];
  const query = {
    matches: light,
    addEventListener: (/** @type {string} */ _t, /** @type {() => void} */ fn) => listeners.push(fn),
    /** @param {boolean} next */
    flip(next) {
      query.matches = next;
      for (const fn of listeners) fn();
    },
  };
  return query;
}

describe("theme", () => {
  const table = [
    { stored: "dark", light: true, want: "dark" },
    { stored: "light", light: false, want: "light" },
    { stored: "system", light: true, want: "light" },
    { stored: "system", light: false, want: "dark" },
    { stored: null, light: true, want: "light" },
    { stored: "sepia", light: true, want: "light" },
    { stored: "sepia", light: false, want: "dark" },
  ];
  for (const c of table) {
    it(`choice ${c.stored} with a ${c.light ? "light" : "dark"} system gives ${c.want}`, () => {
      const root = fakeRoot();
      const storage = new MemoryStorage(c.stored === null ? {} : { theme: c.stored });
      const query = schemeQuery(c.light);
      assert.equal(initTheme({ storage, root, matchMedia: () => query }), c.want);
      assert.equal(root.attributes["data-theme"], c.want);
      assert.equal(root.styles["color-scheme"], c.want);
    });
  }

  it("is dark without media queries, and with unreadable storage", () => {
    const root = fakeRoot();
    assert.equal(initTheme({ storage: new MemoryStorage({ theme: "light" }, { failRead: true }), root, matchMedia: null }), "dark");
    assert.equal(themeChoice(), "system");
    assert.equal(root.attributes["data-theme"], "dark");
  });

  it("follows the system only while the choice is system, and tells listeners once per change", () => {
    const root = fakeRoot();
    const storage = new MemoryStorage({ theme: "system" });
    const query = schemeQuery(false);
    initTheme({ storage, root, matchMedia: () => query });
    /** @type {string[]} */
    const heard = [];
    const remove = onThemeChange((t) => heard.push(t));
    query.flip(true);
    query.flip(true);
    assert.equal(root.attributes["data-theme"], "light");
    chooseTheme("light"); // a new choice with the same colours is still applied once
    chooseTheme("light"); // the same choice again: nothing to apply
    chooseTheme("dark");
    query.flip(false); // the choice is dark now, the system no longer matters
    query.flip(true);
    assert.deepEqual(heard, ["light", "light", "dark"]);
    assert.equal(currentTheme(), "dark");
    remove();
  });

  it("stores the choice before it applies, and applies nothing when the write is refused", () => {
    const root = fakeRoot();
    const storage = new MemoryStorage({ theme: "dark" });
    initTheme({ storage, root, matchMedia: () => schemeQuery(false) });
    /** @type {string[]} */
    const order = [];
    const remove = onThemeChange((t) => order.push("applied " + t + " with stored " + storage.getItem("theme")));
    chooseTheme("light");
    assert.deepEqual(order, ["applied light with stored light"]);
    storage.faults.failWrite = true;
    assert.throws(() => chooseTheme("dark"));
    assert.equal(root.attributes["data-theme"], "light");
    remove();
  });
});
