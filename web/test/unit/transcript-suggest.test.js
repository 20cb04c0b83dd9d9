import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { initLanguage } from "../../src/strings/index.js";
import { listPlace, suggestions } from "../../src/transcript/suggest.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});

/** Ana's people, as the service keeps them: the four "iv" names first, then six that no word of begins "iv". */
const ROSTER = [
  { id: "p-1", name: "Ivan Georgiev", meetings: 4 },
  { id: "p-2", name: "Ivo Ivanov", meetings: 1 },
  { id: "p-3", name: "ivana petrova", meetings: 2 },
  { id: "p-4", name: "Petar Ivanov", meetings: 3 },
  { id: "p-5", name: "Dana Koleva", meetings: 2 },
  { id: "p-6", name: "Boris Dimitrov", meetings: 1 },
  { id: "p-7", name: "Elena Stoyanova", meetings: 5 },
  { id: "p-8", name: "Georgi Nikolov", meetings: 1 },
  { id: "p-9", name: "Nadia Vasileva", meetings: 2 },
  { id: "p-10", name: "Mira Todorova", meetings: 1 },
];
const INVITEES = ["Ivan Georgiev", "Мария Колева"];

/** @param {{ name: string, meetings: number }[]} people */
const names = (people) => people.map((p) => p.name);

describe("suggestions", () => {
  it("puts the invitees first, once each, as the roster knows them, then the rest of the roster", () => {
    const { fresh, people } = suggestions(["  ivan   GEORGIEV ", "Мария Колева", "мария колева", "", 7], ROSTER, "");
    assert.equal(fresh, null);
    assert.deepEqual(people.slice(0, 3), [
      { name: "Ivan Georgiev", meetings: 4 },
      { name: "Мария Колева", meetings: 0 },
      { name: "Ivo Ivanov", meetings: 1 },
    ]);
    assert.equal(people.length, 8, "no typed text gives everyone, eight rows at most");
    assert.equal(names(people).filter((n) => n === "Ivan Georgiev").length, 1);
  });

  it("without a typed text offers every candidate and no new person", () => {
    const few = ROSTER.slice(0, 3);
    for (const typed of ["", "   ", null, undefined]) {
      assert.deepEqual(suggestions([], few, typed), { fresh: null, people: few.map(({ name, meetings }) => ({ name, meetings })) });
    }
  });

  it('"iv": names that begin with it in roster order, then names with a word that begins with it', () => {
    const { fresh, people } = suggestions(INVITEES, ROSTER, "iv");
    assert.equal(fresh, "iv");
    assert.deepEqual(people, [
      { name: "Ivan Georgiev", meetings: 4 },
      { name: "Ivo Ivanov", meetings: 1 },
      { name: "ivana petrova", meetings: 2 },
      { name: "Petar Ivanov", meetings: 3 },
    ]);
  });

  it("a name typed exactly like a candidate's, in another case or spacing, offers no new person", () => {
    for (const typed of ["IVAN GEORGIEV", "  ivan   georgiev ", "мария колева"]) {
      const { fresh, people } = suggestions(INVITEES, ROSTER, typed);
      assert.equal(fresh, null, typed);
      assert.ok(people.length >= 1, typed);
    }
    assert.equal(suggestions(INVITEES, ROSTER, "Ivan Georgie").fresh, "Ivan Georgie", "a prefix is still new");
    assert.equal(suggestions(INVITEES, ROSTER, "  Zora  ").fresh, "Zora", "the new name is the trimmed text");
  });

  it("a typed text several words long matches from a word's start", () => {
    assert.deepEqual(names(suggestions([], ROSTER, "ivanov").people), ["Ivo Ivanov", "Petar Ivanov"]);
    assert.deepEqual(names(suggestions([], ROSTER, "petrova").people), ["ivana petrova"]);
    assert.deepEqual(names(suggestions([], ROSTER, "ana pet").people), [], "not from inside a word");
    assert.deepEqual(names(suggestions([], ROSTER, "ivana pet").people), ["ivana petrova"]);
  });

  it("twelve matching people give eight rows, the first eight in order", () => {
    const twelve = Array.from({ length: 12 }, (_, i) => ({ id: "q-" + i, name: "Ivan " + String.fromCharCode(65 + i), meetings: i }));
    const { fresh, people } = suggestions([], twelve, "ivan");
    assert.equal(fresh, "ivan");
    assert.deepEqual(names(people), names(twelve.slice(0, 8)));
  });

  it("skips roster entries without a name and counts odd meeting numbers as none", () => {
    const odd = [null, { name: 3 }, { id: "x" }, { name: "Ivo", meetings: "4" }, { name: "Iva", meetings: -2 }, { name: "Ivi", meetings: 2.7 }];
    assert.deepEqual(suggestions(null, /** @type {any} */ (odd), "iv").people, [
      { name: "Ivo", meetings: 0 },
      { name: "Iva", meetings: 0 },
      { name: "Ivi", meetings: 2 },
    ]);
  });
});

describe("listPlace", () => {
  const win = { width: 1100, height: 720 };
  const view = { top: 0, height: 720 };
  const cases = [
    {
      what: "room below: 4 px under the field, as tall as the larger room allows",
      field: { top: 100, bottom: 132, left: 300, width: 240 },
      viewport: view,
      want: { top: 136, left: 300, maxHeight: 264 },
    },
    {
      what: "room above only: 4 px over the field",
      field: { top: 600, bottom: 632, left: 300, width: 240 },
      viewport: view,
      want: { top: 600 - 4 - 264, left: 300, maxHeight: 264 },
    },
    {
      what: "both rooms small: the height is 96 and it goes where the field has more room",
      field: { top: 90, bottom: 122, left: 300 },
      viewport: { top: 0, height: 200 },
      // below 66, above 78: 66 + 4 < 96 and 66 + 4 < 90, so above
      want: { top: 90 - 4 - 96, left: 300, maxHeight: 96 },
    },
    {
      what: "less room below than the list and than the field stands from the top: above",
      field: { top: 300, bottom: 332, left: 300 },
      viewport: { top: 0, height: 460 },
      // below 116, above 288 → height 264; 120 < 264 and 120 < 300: above
      want: { top: 300 - 4 - 264, left: 300, maxHeight: 264 },
    },
    {
      what: "near the top, little room either side: below, since below + 4 reaches the field's distance from the top",
      field: { top: 40, bottom: 72, left: 300 },
      viewport: { top: 0, height: 150 },
      // below 66, above 28 → height 96; 70 < 96 but 70 ≥ 40
      want: { top: 76, left: 300, maxHeight: 96 },
    },
    {
      what: "both rooms large: the height stops at 264",
      field: { top: 500, bottom: 532, left: 300 },
      viewport: { top: 0, height: 1200 },
      want: { top: 536, left: 300, maxHeight: 264 },
    },
    {
      what: "the visual viewport scrolled and shrunk by a keyboard: its own top and bottom count",
      field: { top: 400, bottom: 432, left: 300 },
      viewport: { top: 200, bottom: 560 },
      // below 116, above 188 → 188; 120 < 188 and 120 < 200: above
      want: { top: 400 - 4 - 188, left: 300, maxHeight: 188 },
    },
    {
      what: "a field starting left of the window's edge: the list stays 8 px inside",
      field: { top: 100, bottom: 132, left: -30, width: 240 },
      viewport: view,
      want: { top: 136, left: 8, maxHeight: 264 },
    },
    {
      what: "a field near the right edge: the list's right edge stays 8 px inside",
      field: { top: 100, bottom: 132, left: 1000, width: 240 },
      viewport: view,
      want: { top: 136, left: 1100 - 8 - 240, maxHeight: 264 },
    },
  ];
  for (const c of cases) {
    it(c.what, () => {
      assert.deepEqual(listPlace(c.field, c.viewport, win), c.want);
    });
  }
});
