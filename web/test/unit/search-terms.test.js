// The matching rules: the words of a query with their transliterations, and where they hit in a text.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { findHits, hitCount, queryWords, searchTerms, transliterate } from "../../src/search/terms.js";

/** @param {string} text @param {string[]} terms @returns {string[]} the hit pieces of the text */
const pieces = (text, terms) => findHits(text, terms).map((h) => text.slice(h.start, h.end));

describe("searchTerms", () => {
  const cases = [
    ["ivan", ["ivan", "иван"]],
    ["щука", ["щука", "shtuka"]],
    ["a", ["a"]],
    ["Ivan-Petrov_2", ["ivan", "иван", "petrov_2"]],
    ["shtastie", ["shtastie", "щастие"]],
    ["yuliya", ["yuliya", "юлия"]],
    ["jazz", ["jazz", "жазз"]],
    ["ъгъл", ["ъгъл", "agal"]],
    ["ёж", ["ёж", "ёzh"]],
    ["2024", ["2024"]],
    ["ivan2", ["ivan2", "иван2"]],
    ["МАРИЯ Колева", ["мария", "mariya", "колева", "koleva"]],
    ["maria mariya", ["maria", "мариа", "mariya", "мария"]],
    ["tsar chayka", ["tsar", "цар", "chayka", "чайка"]],
    ["ivanов", ["ivanов"]],
    ["café", ["café"]],
    ["  ,;  ", []],
  ];
  for (const [query, terms] of cases) {
    it(JSON.stringify(query) + " gives " + JSON.stringify(terms), () => {
      assert.deepEqual(searchTerms(/** @type {string} */ (query)), terms);
    });
  }

  it("keeps the first 12 words of 13", () => {
    const numbers = Array.from({ length: 13 }, (_, i) => String(10 + i));
    assert.deepEqual(queryWords(numbers.join(" ")), numbers.slice(0, 12));
    assert.deepEqual(searchTerms(numbers.join(" ")), numbers.slice(0, 12));
    const words = searchTerms("ana bob cid dan eve fay gus hal ian jon kim leo max");
    assert.equal(words.includes("max"), false);
    assert.equal(words.includes("мах"), false);
    assert.deepEqual(words.slice(-2), ["leo", "лео"]);
  });

  it("transliterate lowers the word itself and has nothing for a word that reads the same", () => {
    assert.equal(transliterate("Ivan"), "иван");
    assert.equal(transliterate("2024"), null);
    assert.equal(transliterate("x"), null);
    assert.equal(transliterate("ab-c"), null);
  });
});

describe("findHits", () => {
  it("counts a term only where it starts a word, and marks that word to its end", () => {
    assert.deepEqual(findHits("petrivanov", ["ivanov"]), []);
    assert.deepEqual(findHits("Ivanov", ["iv"]), [{ start: 0, end: 6 }]);
    assert.deepEqual(findHits("_ivan", ["ivan"]), []);
    assert.deepEqual(findHits("2ivan", ["ivan"]), []);
    assert.deepEqual(pieces("Meet Ivanov, ivana and (Ivo)", ["iv"]), ["Ivanov", "ivana", "Ivo"]);
  });

  it("counts a word found by several terms once", () => {
    assert.deepEqual(findHits("ivanov ivan", ["iv", "ivan"]), [{ start: 0, end: 6 }, { start: 7, end: 11 }]);
    assert.deepEqual(findHits("ivanov ivan", ["ivan", "iv"]), findHits("ivanov ivan", ["iv", "ivan"]));
    assert.equal(hitCount("ivanovich", ["ivan", "ivanov", "iv"]), 1);
    assert.equal(hitCount("anything", []), 0);
  });

  it("finds both scripts through the terms of one query", () => {
    assert.deepEqual(pieces("1:1 с Иван, then IVAN again", searchTerms("ivan")), ["Иван", "IVAN"]);
    assert.deepEqual(pieces("Щука и shtuka", searchTerms("щука")), ["Щука", "shtuka"]);
    // "ia" is two letters in the table, so only the "ya" spelling reaches the Cyrillic name.
    assert.deepEqual(pieces("Мария and Maria", searchTerms("mariya")), ["Мария"]);
    assert.deepEqual(pieces("Мария and Maria", searchTerms("maria")), ["Maria"]);
  });

  it("keeps positions where lower-casing would change a character's length", () => {
    const text = "İstanbul ivan";
    assert.deepEqual(findHits(text, ["ivan"]), [{ start: 9, end: 13 }]);
    assert.deepEqual(findHits(text, ["istanbul"]), []);
  });

  it("reads the character before a hit whole, surrogate pairs included", () => {
    // A mathematical bold A is a letter (two UTF-16 units); a smiley is not.
    assert.deepEqual(findHits("\u{1D400}ivan", ["ivan"]), []);
    assert.deepEqual(findHits("\u{1F600}ivan", ["ivan"]), [{ start: 2, end: 6 }]);
    assert.deepEqual(findHits("ivan\u{1D400}x y", ["ivan"]), [{ start: 0, end: 7 }]);
  });
});
