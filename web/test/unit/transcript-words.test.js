import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { wordAt, wordIndex } from "../../src/transcript/words.js";

/** Three segments as the service sends them: the first word starts at 2.4 s, one word at exactly 7.0 s. */
const SEGMENTS = [
  { i: 0, start: 2.4, speaker: "speaker_0", words: [{ t: "Good", s: 2.4 }, { t: "morning", s: 2.9 }] },
  { i: 1, start: 6.1, speaker: "speaker_1", words: [{ t: "So", s: 6.1 }, { t: "first", s: 7.0 }, { t: "the", s: 7.4 }] },
  { i: 2, start: 12, speaker: "speaker_1", words: [] },
  { i: 3, start: 20.5, speaker: "speaker_2", words: [{ t: "Ivan", s: 20.5 }] },
];

describe("the word index", () => {
  it("lists every word in order with its segment and its place in it", () => {
    assert.deepEqual(wordIndex(SEGMENTS), [
      { at: 2.4, seg: 0, word: 0 },
      { at: 2.9, seg: 0, word: 1 },
      { at: 6.1, seg: 1, word: 0 },
      { at: 7.0, seg: 1, word: 1 },
      { at: 7.4, seg: 1, word: 2 },
      { at: 20.5, seg: 3, word: 0 },
    ]);
  });

  it("keeps a word's place when a word before it has no start, and numbers a segment without i by its place", () => {
    const index = wordIndex([
      { start: 0, words: [{ t: "a", s: "1" }, { t: "b", s: 1.5 }, null, { t: "c", s: Number.NaN }, { t: "d", s: 3 }] },
      { start: 4, words: "not a list" },
      { start: 5, words: [{ t: "e", s: 5 }] },
    ]);
    assert.deepEqual(index, [
      { at: 1.5, seg: 0, word: 1 },
      { at: 3, seg: 0, word: 4 },
      { at: 5, seg: 2, word: 0 },
    ]);
  });

  it("is empty for no segments and for segments without words", () => {
    for (const segments of [[], null, undefined, [{ i: 0, start: 1, speaker: "speaker_0", words: [] }]]) {
      assert.deepEqual(wordIndex(/** @type {any} */ (segments)), []);
    }
  });
});

describe("the word being heard", () => {
  const index = wordIndex(SEGMENTS);

  it("is the last word that starts at or before the moment, and none before the first word", () => {
    /** @type {[number, string | null][]} */
    const table = [
      [0, null],
      [2.39, null],
      [2.4, "Good"],
      [2.8999, "Good"],
      [2.9, "morning"],
      [6.99, "So"],
      [7.0, "first"],
      [7.3, "first"],
      // A segment without words leaves the last word of the one before it lit.
      [12.5, "the"],
      [20.5, "Ivan"],
      [9999, "Ivan"],
      [-3, null],
      [Number.NaN, null],
    ];
    for (const [seconds, expected] of table) {
      const entry = wordAt(index, seconds);
      const text = entry ? SEGMENTS[entry.seg].words[entry.word].t : null;
      assert.equal(text, expected, "at " + seconds);
    }
  });

  it("finds the same word as a walk over the index for every tenth of a second", () => {
    for (let tenth = 0; tenth <= 250; tenth += 1) {
      const seconds = tenth / 10;
      let walked = null;
      for (const entry of index) if (entry.at <= seconds) walked = entry;
      assert.equal(wordAt(index, seconds), walked, "at " + seconds);
    }
  });

  it("is none in an empty index, and the only word from its start in an index of one", () => {
    assert.equal(wordAt([], 5), null);
    const one = [{ at: 3, seg: 0, word: 0 }];
    assert.equal(wordAt(one, 2.9), null);
    assert.equal(wordAt(one, 3), one[0]);
    assert.equal(wordAt(one, 400), one[0]);
  });
});
