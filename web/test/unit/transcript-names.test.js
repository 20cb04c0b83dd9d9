import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { initLanguage } from "../../src/strings/index.js";
import { namesOf, normalizeName, speakerName } from "../../src/transcript/names.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});

describe("normalizeName", () => {
  const a59 = "a".repeat(59);
  /** @type {[string, unknown, string][]} */
  const cases = [
    ["composes decomposed letters", "Rene\u0301e", "renée"],
    ["folds every kind of white-space run to one blank and trims", "  Ana\t\n  Petrova\u00a0 ", "ana petrova"],
    ["lower-cases Cyrillic", "МАРИЯ Колева", "мария колева"],
    ["keeps an emoji that ends exactly at 60", "A".repeat(58) + "😀", "a".repeat(58) + "😀"],
    ["drops an emoji that would be cut in half at 60", a59 + "😀tail", a59],
    ["cuts after the white space is folded", "b" + " ".repeat(10) + "c".repeat(70), "b " + "c".repeat(58)],
    ["reads a missing name as empty", undefined, ""],
  ];
  for (const [what, input, expected] of cases) {
    it(what, () => {
      const out = normalizeName(input);
      assert.equal(out, expected);
      assert.ok(!/[\ud800-\udbff]$/.test(out), "ends in half a surrogate pair");
    });
  }

  it("makes two spellings of one name equal", () => {
    assert.equal(normalizeName("  Мария\u0020\u0020Колева"), normalizeName("мария колева"));
  });
});

describe("speakerName", () => {
  const names = new Map([
    ["speaker_0", "Ana Petrova"],
    ["speaker_4", "   "],
  ]);
  /** @type {[unknown, string][]} */
  const cases = [
    ["speaker_0", "Ana Petrova"],
    ["speaker_1", "Speaker 2"],
    ["speaker_12", "Speaker 13"],
    ["speaker_4", "Speaker 5"],
    ["Иван", "Иван"],
    ["speaker_x", "speaker_x"],
    ["", "Speaker"],
    [undefined, "Speaker"],
  ];
  for (const [label, expected] of cases) {
    it(`${JSON.stringify(label)} shows as ${JSON.stringify(expected)}`, () => {
      assert.equal(speakerName(label, names), expected);
    });
  }

  it("works without a map", () => {
    assert.equal(speakerName("speaker_2"), "Speaker 3");
  });
});

describe("namesOf", () => {
  it("maps the named labels to their trimmed names and leaves the rest out", () => {
    const names = namesOf([
      { label: "speaker_0", name: " Ana " },
      { label: "speaker_1", name: "" },
      { label: "speaker_2" },
      { label: "speaker_0", name: "Later" },
      null,
      { name: "No label" },
    ]);
    assert.deepEqual([...names], [["speaker_0", "Ana"]]);
  });

  it("answers an empty map for anything but a list", () => {
    assert.equal(namesOf(undefined).size, 0);
    assert.equal(namesOf({ label: "speaker_0", name: "Ana" }).size, 0);
  });
});
