// The QR encoder, read back by an independent decoder straight from its matrices.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { BitMatrix, Decoder } from "@nuintun/qrcode";
import { penalty, qrEncode, qrMatrix } from "../../src/share/qr.js";

/** @typedef {"L" | "M" | "Q" | "H"} Level */

/** Byte-mode capacities of versions 1..10 by level, as the standard's tables give them. */
/** @type {Record<Level, number[]>} */
const CAPACITY = {
  L: [17, 32, 53, 78, 106, 134, 154, 192, 230, 271],
  M: [14, 26, 42, 62, 84, 106, 122, 152, 180, 213],
  Q: [11, 20, 32, 46, 60, 74, 86, 108, 130, 151],
  H: [7, 14, 24, 34, 44, 58, 64, 84, 98, 119],
};
/** @type {Level[]} */
const LEVELS = ["L", "M", "Q", "H"];

/** The standard's 15-bit format words, masks 0..7. */
/** @type {Record<Level, number[]>} */
const FORMAT_WORDS = {
  L: [0x77c4, 0x72f3, 0x7daa, 0x789d, 0x662f, 0x6318, 0x6c41, 0x6976],
  M: [0x5412, 0x5125, 0x5e7c, 0x5b4b, 0x45f9, 0x40ce, 0x4f97, 0x4aa0],
  Q: [0x355f, 0x3068, 0x3f31, 0x3a06, 0x24b4, 0x2183, 0x2eda, 0x2bed],
  H: [0x1689, 0x13be, 0x1ce7, 0x19d0, 0x0762, 0x0255, 0x0d0c, 0x083b],
};
/** @type {Record<number, number>} */
const VERSION_WORDS = { 7: 0x07c94, 8: 0x085bc, 9: 0x09a99, 10: 0x0a4d3 };

/** The decoder hands over the raw bytes of the byte segment; one character per byte keeps them comparable. */
const rawDecoder = new Decoder({ decode: (bytes) => String.fromCharCode(...bytes) });
const utf8Decoder = new Decoder({ decode: (bytes) => new TextDecoder("utf-8", { fatal: true }).decode(bytes) });

/** @param {readonly (readonly boolean[])[]} modules @returns {BitMatrix} */
function bitMatrix(modules) {
  const matrix = new BitMatrix(modules.length);
  modules.forEach((line, y) => line.forEach((dark, x) => dark && matrix.set(x, y)));
  return matrix;
}

/** Bytes that run through every value, so that a dropped or reordered codeword shows. @param {number} n */
function payload(n, seed = 7) {
  const bytes = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

/** @param {Uint8Array} bytes */
const asChars = (bytes) => String.fromCharCode(...bytes);

/** @param {number} version */
const sizeOf = (version) => version * 4 + 17;

/** The symbol of these bytes, checked to be square and of the version's size. @param {Uint8Array} bytes @param {Level} level @param {number} [mask] */
function symbolOf(bytes, level, mask) {
  const symbol = qrMatrix(bytes, level, mask);
  assert.ok(symbol, "a symbol for " + bytes.length + " bytes at " + level);
  const n = sizeOf(symbol.version);
  assert.equal(symbol.modules.length, n);
  for (const line of symbol.modules) assert.equal(line.length, n);
  return symbol;
}

/** The lengths around every version boundary of a level, with the version each should get (0: none). @param {Level} level */
function boundaryCases(level) {
  /** @type {[number, number][]} */
  const cases = [[1, 1]];
  CAPACITY[level].forEach((cap, i) => cases.push([cap, i + 1], [cap + 1, i + 2 <= 10 ? i + 2 : 0]));
  return cases;
}

describe("qrMatrix against the decoder", () => {
  for (const level of LEVELS) {
    it("level " + level + ": every version boundary, 1 byte and the maximum", () => {
      for (const [length, version] of boundaryCases(level)) {
        const bytes = payload(length, length);
        if (version === 0) {
          assert.equal(qrMatrix(bytes, level), null, length + " bytes do not fit level " + level);
          continue;
        }
        const symbol = symbolOf(bytes, level);
        assert.equal(symbol.version, version, length + " bytes at " + level);
        const read = rawDecoder.decode(bitMatrix(symbol.modules));
        assert.equal(read.content, asChars(bytes));
        assert.equal(read.version, version);
        assert.equal(read.level, level);
        assert.equal(read.mask, symbol.mask);
        assert.equal(read.corrected, 0);
        assert.equal(read.mirror, false);
      }
    });
  }

  it("refuses no bytes, an unknown level and a mask that is not one", () => {
    assert.equal(qrMatrix(new Uint8Array(0), "M"), null);
    assert.equal(qrMatrix(payload(5), /** @type {any} */ ("X")), null);
    for (const mask of [-1, 8, 1.5]) assert.equal(qrMatrix(payload(5), "M", mask), null);
  });
});

describe("qrEncode", () => {
  const texts = [
    ["Cyrillic", "Среща с екипа в понеделник"],
    ["an emoji", "notes 😀 done"],
    ["213 bytes of two-byte letters and one ASCII byte", "ж".repeat(106) + "a"],
    ["a link", "http://127.0.0.1:40123/s/abcdefghijklmnop"],
  ];
  for (const [name, text] of texts) {
    it("encodes " + name + " as UTF-8 at level M", () => {
      const bytes = new TextEncoder().encode(text).length;
      const version = CAPACITY.M.findIndex((cap) => cap >= bytes) + 1;
      const modules = qrEncode(text);
      assert.ok(modules);
      assert.equal(modules.length, sizeOf(version));
      const read = utf8Decoder.decode(bitMatrix(modules));
      assert.equal(read.content, text);
      assert.equal(read.version, version);
      assert.equal(read.level, "M");
      assert.equal(read.corrected, 0);
      assert.equal(read.mirror, false);
    });
  }

  it("puts 213 bytes in version 10", () => {
    assert.equal(qrEncode("ж".repeat(106) + "a")?.length, sizeOf(10));
  });

  it("refuses an empty text and anything over 213 bytes", () => {
    for (const text of ["", "a".repeat(214), "ж".repeat(107)]) assert.equal(qrEncode(text), null, text.length + " characters");
  });

  it("gives 21 modules for 14 bytes and 25 for 15", () => {
    assert.equal(qrEncode("a".repeat(14))?.length, 21);
    assert.equal(qrEncode("a".repeat(15))?.length, 25);
  });
});

describe("masks", () => {
  // Version 1, a version with version information, and version 10's uneven blocks.
  const samples = [
    ["M", 10],
    ["M", 110],
    ["L", 260],
    ["H", 100],
    ["Q", 150],
  ];
  for (const [level, length] of /** @type {[Level, number][]} */ (samples)) {
    it(level + " " + length + " bytes: every forced mask decodes, and the chosen one scores least", () => {
      const bytes = payload(length, 3);
      const forced = [0, 1, 2, 3, 4, 5, 6, 7].map((mask) => symbolOf(bytes, level, mask));
      forced.forEach((symbol, mask) => {
        assert.equal(symbol.mask, mask);
        const read = rawDecoder.decode(bitMatrix(symbol.modules));
        assert.equal(read.mask, mask);
        assert.equal(read.content, asChars(bytes));
        assert.equal(read.corrected, 0);
      });
      const scores = forced.map((symbol) => penalty(symbol.modules));
      const best = scores.indexOf(Math.min(...scores));
      const chosen = symbolOf(bytes, level);
      assert.equal(chosen.mask, best, "scores " + scores.join(","));
      assert.deepEqual(chosen.modules, forced[best].modules);
    });
  }

  it("a tie goes to the lower mask", () => {
    // These bytes score least under masks 2 and 5 alike.
    const bytes = new TextEncoder().encode("http://127.0.0.1:40267/s/7f");
    const scores = [0, 1, 2, 3, 4, 5, 6, 7].map((mask) => penalty(symbolOf(bytes, "M", mask).modules));
    const least = Math.min(...scores);
    assert.deepEqual(
      scores.flatMap((score, mask) => (score === least ? [mask] : [])),
      [2, 5],
      "the fixture still ties: " + scores.join(","),
    );
    assert.equal(symbolOf(bytes, "M").mask, 2);
  });
});

describe("error correction", () => {
  it("a symbol with data modules flipped still reads, with corrections counted", () => {
    for (const [level, length] of /** @type {[Level, number][]} */ ([["M", 40], ["M", 200], ["L", 20]])) {
      const bytes = payload(length, 11);
      const symbol = symbolOf(bytes, level);
      const n = symbol.modules.length;
      const matrix = bitMatrix(symbol.modules);
      // The bottom-right corner holds the first codewords in every version: no pattern reaches there.
      for (const [y, x] of [[n - 1, n - 1], [n - 2, n - 2], [n - 3, n - 1], [n - 4, n - 2], [n - 1, n - 3]]) matrix.flip(x, y);
      const read = rawDecoder.decode(matrix);
      assert.equal(read.content, asChars(bytes));
      assert.ok(read.corrected > 0, level + " " + length + ": corrected " + read.corrected);
      assert.equal(read.mirror, false);
    }
  });
});

describe("penalty", () => {
  const n = 21;
  /** @param {(y: number, x: number) => boolean} dark */
  const grid = (dark) => Array.from({ length: n }, (_, y) => Array.from({ length: n }, (_, x) => dark(y, x)));
  /** @param {number[]} columns dark in row 0 */
  const firstRow = (columns) => grid((y, x) => y === 0 && columns.includes(x));
  const fixtures = [
    ["all light", grid(() => false), 2098],
    ["all dark", grid(() => true), 2098],
    ["a finder-like row with the symbol's edge before it", firstRow([0, 2, 3, 4, 6]), 2095],
    ["the same with a dark module after it, the edge still light", firstRow([0, 2, 3, 4, 6, 7]), 2090],
    ["a checkerboard", grid((y, x) => (x + y) % 2 === 0), 0],
  ];
  /** @param {boolean[][]} m */
  const transpose = (m) => m.map((line, y) => line.map((_, x) => m[x][y]));
  /** @param {boolean[][]} m */
  const mirror = (m) => m.map((line) => [...line].reverse());
  for (const [name, modules, score] of /** @type {[string, boolean[][], number][]} */ (fixtures)) {
    it(name + " scores " + score + ", turned or mirrored too", () => {
      assert.equal(penalty(modules), score);
      assert.equal(penalty(transpose(modules)), score, "columns count as rows do");
      assert.equal(penalty(mirror(modules)), score, "the far edge is light too");
    });
  }

  it("a run costs nothing below 5 modules, and its length less 2 from 5 on", () => {
    // One dark run from column 3 of row 10 in a light symbol: its row splits into light 3, the run and the
    // light rest; each column it crosses splits into 10 + 10; it breaks L + 1 blocks above it and below it.
    const cost = (/** @type {number} */ run) => (run >= 5 ? run - 2 : 0);
    for (const length of [4, 5, 6]) {
      const row = cost(3) + cost(length) + cost(21 - 3 - length);
      const columns = length * 2 * cost(10) + (21 - length) * cost(21);
      const otherRows = 20 * cost(21);
      const blocks = 3 * (400 - 2 * (length + 1));
      const balance = 10 * Math.floor(Math.abs(100 * length - 50 * 441) / (5 * 441));
      const modules = grid((y, x) => y === 10 && x >= 3 && x < 3 + length);
      assert.equal(penalty(modules), row + columns + otherRows + blocks + balance, "a run of " + length);
    }
  });
});

describe("format and version information", () => {
  /** The 15 bits of each place, most significant first. @param {boolean[][]} m */
  function formatBits(m) {
    const n = m.length;
    /** @type {[number, number][]} */
    const first = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8], [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
    /** @type {[number, number][]} */
    const second = [];
    for (let row = n - 1; row >= n - 7; row--) second.push([row, 8]);
    for (let col = n - 8; col < n; col++) second.push([8, col]);
    /** @param {[number, number][]} places */
    const word = (places) => places.reduce((w, [row, col]) => (w << 1) | (m[row][col] ? 1 : 0), 0);
    return [word(first), word(second)];
  }

  it("writes the level's and mask's format word in both places, and the dark module", () => {
    for (const level of LEVELS) {
      for (const mask of [0, 1, 2, 3, 4, 5, 6, 7]) {
        for (const length of [5, 100]) {
          const { modules } = symbolOf(payload(Math.min(length, CAPACITY[level][9])), level, mask);
          const want = FORMAT_WORDS[level][mask];
          assert.deepEqual(formatBits(modules), [want, want], level + " mask " + mask);
          assert.equal(modules[modules.length - 8][8], true, "the dark module");
        }
      }
    }
  });

  it("writes the version word in both blocks from version 7", () => {
    for (const version of [7, 8, 9, 10]) {
      const { modules } = symbolOf(payload(CAPACITY.M[version - 1]), "M");
      const n = modules.length;
      let lowerLeft = 0;
      let upperRight = 0;
      for (let i = 17; i >= 0; i--) {
        lowerLeft = (lowerLeft << 1) | (modules[n - 11 + (i % 3)][Math.floor(i / 3)] ? 1 : 0);
        upperRight = (upperRight << 1) | (modules[Math.floor(i / 3)][n - 11 + (i % 3)] ? 1 : 0);
      }
      assert.equal(lowerLeft, VERSION_WORDS[version], "lower left, version " + version);
      assert.equal(upperRight, VERSION_WORDS[version], "upper right, version " + version);
    }
  });
});
