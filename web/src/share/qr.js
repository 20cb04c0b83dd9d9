// The page's own QR code encoder: byte mode, versions 1 to 10, any of the four error-correction levels (the
// page itself only asks for M). Plain arithmetic with no imports, so that it runs in Node as it runs in the page.

/** @typedef {"L" | "M" | "Q" | "H"} QrLevel */
/** @typedef {{ version: number, mask: number, modules: boolean[][] }} QrSymbol */
/** @typedef {{ ec: number, groups: readonly (readonly [number, number])[] }} BlockPlan */

const MAX_VERSION = 10;

/** The two bits a level writes into the format information. */
/** @type {Record<QrLevel, number>} */
const LEVEL_BITS = { L: 1, M: 0, Q: 3, H: 2 };

/**
 * Per version 1..10 and level: the error-correction codewords of each block, and the blocks as
 * [how many, data codewords each]; a second group holds the blocks one codeword longer.
 * @type {Record<QrLevel, readonly BlockPlan[]>}
 */
const BLOCKS = {
  L: [
    plan(7, [1, 19]), plan(10, [1, 34]), plan(15, [1, 55]), plan(20, [1, 80]), plan(26, [1, 108]),
    plan(18, [2, 68]), plan(20, [2, 78]), plan(24, [2, 97]), plan(30, [2, 116]), plan(18, [2, 68], [2, 69]),
  ],
  M: [
    plan(10, [1, 16]), plan(16, [1, 28]), plan(26, [1, 44]), plan(18, [2, 32]), plan(24, [2, 43]),
    plan(16, [4, 27]), plan(18, [4, 31]), plan(22, [2, 38], [2, 39]), plan(22, [3, 36], [2, 37]), plan(26, [4, 43], [1, 44]),
  ],
  Q: [
    plan(13, [1, 13]), plan(22, [1, 22]), plan(18, [2, 17]), plan(26, [2, 24]), plan(18, [2, 15], [2, 16]),
    plan(24, [4, 19]), plan(18, [2, 14], [4, 15]), plan(22, [4, 18], [2, 19]), plan(20, [4, 16], [4, 17]), plan(24, [6, 19], [2, 20]),
  ],
  H: [
    plan(17, [1, 9]), plan(28, [1, 16]), plan(22, [2, 13]), plan(16, [4, 9]), plan(22, [2, 11], [2, 12]),
    plan(28, [4, 15]), plan(26, [4, 13], [1, 14]), plan(26, [4, 14], [2, 15]), plan(24, [4, 12], [4, 13]), plan(28, [6, 15], [2, 16]),
  ],
};

/** Centre rows and columns of the alignment patterns, per version 1..10. */
/** @type {readonly (readonly number[])[]} */
const ALIGNMENT = [[], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];

const FIELD_POLY = 0x11d;
const FORMAT_POLY = 0x537;
const FORMAT_XOR = 0x5412;
const VERSION_POLY = 0x1f25;
const PAD_BYTES = [0xec, 0x11];

/**
 * @param {number} ec @param {readonly [number, number]} first @param {readonly [number, number]} [second]
 * @returns {BlockPlan}
 */
function plan(ec, first, second) {
  return { ec, groups: second ? [first, second] : [first] };
}

/** @param {BlockPlan} p @returns {number} */
function dataCodewords(p) {
  return p.groups.reduce((sum, [count, size]) => sum + count * size, 0);
}

/** The byte count takes 16 bits from version 10 on. @param {number} version @returns {number} */
function countBits(version) {
  return version < 10 ? 8 : 16;
}

/**
 * How many bytes byte mode holds at this version and level: the header (4 bits of mode, then the count)
 * rounds up to whole codewords.
 * @param {number} version @param {QrLevel} level @returns {number}
 */
function byteCapacity(version, level) {
  return dataCodewords(BLOCKS[level][version - 1]) - Math.ceil((4 + countBits(version)) / 8);
}

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1: powers of the generator 2 and their logarithms.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= FIELD_POLY;
  }
  // Doubling the table spares a modulo in every product.
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];
}

/** @param {number} a @param {number} b @returns {number} */
function gfMul(a, b) {
  return a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]];
}

/** @type {Map<number, Uint8Array>} */
const generators = new Map();

/**
 * The generator polynomial (x − 2^0)(x − 2^1)…(x − 2^(n−1)), highest power first, its leading 1 included.
 * @param {number} n @returns {Uint8Array}
 */
function generator(n) {
  const known = generators.get(n);
  if (known) return known;
  let poly = new Uint8Array([1]);
  for (let i = 0; i < n; i++) {
    const next = new Uint8Array(poly.length + 1);
    const root = EXP[i];
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= gfMul(poly[j], root);
    }
    poly = next;
  }
  generators.set(n, poly);
  return poly;
}

/**
 * The remainder of data·x^n divided by the generator: the block's error-correction codewords.
 * @param {Uint8Array} data @param {number} n @returns {Uint8Array}
 */
function errorCodewords(data, n) {
  const gen = generator(n);
  const rest = new Uint8Array(n);
  for (const byte of data) {
    const factor = byte ^ rest[0];
    rest.copyWithin(0, 1);
    rest[n - 1] = 0;
    if (factor !== 0) for (let j = 0; j < n; j++) rest[j] ^= gfMul(gen[j + 1], factor);
  }
  return rest;
}

/**
 * The data codewords: mode, count, the bytes, the terminator, zeros to a byte boundary, then the pad bytes.
 * @param {ArrayLike<number>} bytes @param {number} version @param {number} total @returns {Uint8Array}
 */
function dataStream(bytes, version, total) {
  /** @type {number[]} */
  const bits = [];
  /** @param {number} value @param {number} width */
  const put = (value, width) => {
    for (let i = width - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, countBits(version));
  for (let i = 0; i < bytes.length; i++) put(bytes[i], 8);
  const room = total * 8;
  put(0, Math.min(4, room - bits.length));
  put(0, (8 - (bits.length % 8)) % 8);
  const out = new Uint8Array(total);
  for (let i = 0; i < bits.length; i += 8) {
    let byte = 0;
    for (let k = 0; k < 8; k++) byte = (byte << 1) | bits[i + k];
    out[i / 8] = byte;
  }
  for (let i = bits.length / 8, k = 0; i < total; i++, k++) out[i] = PAD_BYTES[k % 2];
  return out;
}

/**
 * The final codeword sequence: the blocks' data interleaved by position (shorter blocks skipped once they
 * run out), then their error-correction codewords the same way.
 * @param {Uint8Array} data @param {BlockPlan} p @returns {Uint8Array}
 */
function interleave(data, p) {
  /** @type {Uint8Array[]} */
  const blocks = [];
  let at = 0;
  for (const [count, size] of p.groups) {
    for (let b = 0; b < count; b++) {
      blocks.push(data.subarray(at, at + size));
      at += size;
    }
  }
  const checks = blocks.map((block) => errorCodewords(block, p.ec));
  const longest = Math.max(...blocks.map((block) => block.length));
  const out = new Uint8Array(data.length + checks.length * p.ec);
  let n = 0;
  for (let i = 0; i < longest; i++) for (const block of blocks) if (i < block.length) out[n++] = block[i];
  for (let i = 0; i < p.ec; i++) for (const check of checks) out[n++] = check[i];
  return out;
}

/**
 * The remainder of value·x^degree(poly) divided by poly over GF(2), appended to value.
 * @param {number} value @param {number} poly @returns {number}
 */
function bchWord(value, poly) {
  const degree = 31 - Math.clz32(poly);
  let rest = value << degree;
  for (let bit = 31 - Math.clz32(rest); bit >= degree; bit--) if ((rest >>> bit) & 1) rest ^= poly << (bit - degree);
  return (value << degree) | rest;
}

/** The 15 format bits of a level and mask. @param {QrLevel} level @param {number} mask @returns {number} */
function formatWord(level, mask) {
  return bchWord((LEVEL_BITS[level] << 3) | mask, FORMAT_POLY) ^ FORMAT_XOR;
}

/** The 18 version bits (versions 7 and up). @param {number} version @returns {number} */
function versionWord(version) {
  return bchWord(version, VERSION_POLY);
}

/** The eight mask conditions on row i and column j; where one holds, a data module is inverted. */
/** @type {readonly ((i: number, j: number) => boolean)[]} */
const MASKS = [
  (i, j) => (i + j) % 2 === 0,
  (i) => i % 2 === 0,
  (_i, j) => j % 3 === 0,
  (i, j) => (i + j) % 3 === 0,
  (i, j) => (Math.floor(i / 2) + Math.floor(j / 3)) % 2 === 0,
  (i, j) => ((i * j) % 2) + ((i * j) % 3) === 0,
  (i, j) => (((i * j) % 2) + ((i * j) % 3)) % 2 === 0,
  (i, j) => (((i + j) % 2) + ((i * j) % 3)) % 2 === 0,
];

/** A symbol under construction: dark modules, and which of them belong to fixed patterns. */
class Grid {
  /** @param {number} size */
  constructor(size) {
    this.size = size;
    /** @type {Uint8Array} */
    this.dark = new Uint8Array(size * size);
    /** @type {Uint8Array} */
    this.fixed = new Uint8Array(size * size);
  }

  /** A module of a fixed pattern. @param {number} row @param {number} col @param {boolean} dark */
  setFixed(row, col, dark) {
    const at = row * this.size + col;
    this.dark[at] = dark ? 1 : 0;
    this.fixed[at] = 1;
  }

  /** @param {number} row @param {number} col @returns {boolean} */
  isFixed(row, col) {
    return this.fixed[row * this.size + col] === 1;
  }
}

/**
 * A finder pattern with its light separator, cut where it would leave the symbol.
 * @param {Grid} grid @param {number} top @param {number} left
 */
function drawFinder(grid, top, left) {
  for (let dy = -1; dy <= 7; dy++) {
    for (let dx = -1; dx <= 7; dx++) {
      const row = top + dy;
      const col = left + dx;
      if (row < 0 || col < 0 || row >= grid.size || col >= grid.size) continue;
      const ring = Math.max(Math.abs(dy - 3), Math.abs(dx - 3));
      grid.setFixed(row, col, ring !== 2 && ring !== 4);
    }
  }
}

/** A 5 × 5 alignment pattern around its centre. @param {Grid} grid @param {number} row @param {number} col */
function drawAlignment(grid, row, col) {
  for (let dy = -2; dy <= 2; dy++) {
    for (let dx = -2; dx <= 2; dx++) grid.setFixed(row + dy, col + dx, Math.max(Math.abs(dy), Math.abs(dx)) !== 1);
  }
}

/**
 * Writes the format bits in both places, most significant bit first: along row 8 (columns 0–5, 7, 8) and up
 * column 8 (rows 7, 5…0); then up column 8 from the bottom and along row 8 to the right edge.
 * @param {Grid} grid @param {number} word
 */
function drawFormat(grid, word) {
  const n = grid.size;
  /** @param {number} i */
  const bit = (i) => ((word >>> i) & 1) === 1;
  for (let i = 0; i < 15; i++) {
    const b = bit(14 - i);
    if (i < 6) grid.setFixed(8, i, b);
    else if (i < 8) grid.setFixed(8, i + 1, b);
    else if (i === 8) grid.setFixed(7, 8, b);
    else grid.setFixed(14 - i, 8, b);
    if (i < 7) grid.setFixed(n - 1 - i, 8, b);
    else grid.setFixed(8, n - 15 + i, b);
  }
}

/**
 * Writes the version bits: bit i at column ⌊i/3⌋, row size − 11 + i mod 3 in the bottom-left block, transposed
 * in the top-right one.
 * @param {Grid} grid @param {number} word
 */
function drawVersion(grid, word) {
  const n = grid.size;
  for (let i = 0; i < 18; i++) {
    const b = ((word >>> i) & 1) === 1;
    const a = Math.floor(i / 3);
    const c = n - 11 + (i % 3);
    grid.setFixed(c, a, b);
    grid.setFixed(a, c, b);
  }
}

/** Every fixed pattern of the version; the format areas are reserved with light modules. @param {number} version */
function functionGrid(version) {
  const n = version * 4 + 17;
  const grid = new Grid(n);
  drawFinder(grid, 0, 0);
  drawFinder(grid, 0, n - 7);
  drawFinder(grid, n - 7, 0);
  for (let k = 8; k < n - 8; k++) {
    grid.setFixed(6, k, k % 2 === 0);
    grid.setFixed(k, 6, k % 2 === 0);
  }
  const centres = ALIGNMENT[version - 1];
  const last = centres.length - 1;
  for (let a = 0; a <= last; a++) {
    for (let b = 0; b <= last; b++) {
      // Three corners belong to the finders.
      if ((a === 0 && b === 0) || (a === 0 && b === last) || (a === last && b === 0)) continue;
      drawAlignment(grid, centres[a], centres[b]);
    }
  }
  drawFormat(grid, 0);
  if (version >= 7) drawVersion(grid, versionWord(version));
  grid.setFixed(n - 8, 8, true);
  return grid;
}

/**
 * Lays the codewords' bits, most significant first, over the free modules: two-column strips from the right
 * edge, the timing column skipped, upward and downward in turn, the right module of a pair before the left one.
 * Modules left over stay light.
 * @param {Grid} grid @param {Uint8Array} codewords
 */
function placeData(grid, codewords) {
  const n = grid.size;
  const total = codewords.length * 8;
  let bitAt = 0;
  let upward = true;
  for (let right = n - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    for (let step = 0; step < n; step++) {
      const row = upward ? n - 1 - step : step;
      for (const col of [right, right - 1]) {
        if (grid.isFixed(row, col)) continue;
        if (bitAt < total) {
          grid.dark[row * n + col] = (codewords[bitAt >>> 3] >>> (7 - (bitAt & 7))) & 1;
          bitAt++;
        }
      }
    }
    upward = !upward;
  }
}

/** @param {Grid} grid @returns {boolean[][]} */
function rowsOf(grid) {
  const n = grid.size;
  return Array.from({ length: n }, (_, row) => Array.from({ length: n }, (_, col) => grid.dark[row * n + col] === 1));
}

/**
 * The base grid with one mask applied to its data modules and that mask's format bits written.
 * @param {Grid} base @param {QrLevel} level @param {number} mask @returns {Grid}
 */
function masked(base, level, mask) {
  const n = base.size;
  const grid = new Grid(n);
  grid.dark.set(base.dark);
  grid.fixed.set(base.fixed);
  const hit = MASKS[mask];
  for (let row = 0; row < n; row++) {
    for (let col = 0; col < n; col++) {
      if (!grid.isFixed(row, col) && hit(row, col)) grid.dark[row * n + col] ^= 1;
    }
  }
  drawFormat(grid, formatWord(level, mask));
  return grid;
}

/**
 * The symbol of these bytes at this level, in the smallest version of 1 to 10 that holds them; none when they
 * are empty, too many, or the level or mask is not one there is. Without a mask, the one of least penalty,
 * the lower number on a tie.
 * @param {ArrayLike<number>} bytes @param {QrLevel} level @param {number} [mask] 0..7
 * @returns {QrSymbol | null}
 */
export function qrMatrix(bytes, level, mask) {
  if (!Object.hasOwn(BLOCKS, level)) return null;
  if (mask !== undefined && !(Number.isInteger(mask) && mask >= 0 && mask < MASKS.length)) return null;
  if (!bytes || bytes.length < 1) return null;
  let version = 1;
  while (version <= MAX_VERSION && byteCapacity(version, level) < bytes.length) version++;
  if (version > MAX_VERSION) return null;
  const p = BLOCKS[level][version - 1];
  const codewords = interleave(dataStream(bytes, version, dataCodewords(p)), p);
  const base = functionGrid(version);
  placeData(base, codewords);
  if (mask !== undefined) return { version, mask, modules: rowsOf(masked(base, level, mask)) };
  let best = { mask: 0, score: Infinity, modules: /** @type {boolean[][]} */ ([]) };
  for (let m = 0; m < MASKS.length; m++) {
    const modules = rowsOf(masked(base, level, m));
    const score = penalty(modules);
    if (score < best.score) best = { mask: m, score, modules };
  }
  return { version, mask: best.mask, modules: best.modules };
}

/**
 * The level-M symbol of a text's UTF-8 bytes, as rows of modules (true = dark); none when it will not fit.
 * @param {string} text @returns {boolean[][] | null}
 */
export function qrEncode(text) {
  return qrMatrix(new TextEncoder().encode(String(text)), "M")?.modules ?? null;
}

/**
 * How unreadable a square symbol is likely to be: long runs, finder-like patterns, blocks of one colour and
 * an uneven share of dark modules each cost points.
 * @param {readonly (readonly boolean[])[]} modules @returns {number}
 */
export function penalty(modules) {
  const n = modules.length;
  let score = 0;
  /** @type {(k: number, at: number) => boolean} */
  const byRow = (k, at) => modules[k][at];
  /** @type {(k: number, at: number) => boolean} */
  const byCol = (k, at) => modules[at][k];
  for (const get of [byRow, byCol]) {
    for (let k = 0; k < n; k++) {
      score += runPoints(n, (at) => get(k, at));
      score += finderPoints(n, (at) => get(k, at));
    }
  }
  for (let row = 0; row + 1 < n; row++) {
    for (let col = 0; col + 1 < n; col++) {
      const c = modules[row][col];
      if (modules[row][col + 1] === c && modules[row + 1][col] === c && modules[row + 1][col + 1] === c) score += 3;
    }
  }
  let dark = 0;
  for (const line of modules) for (const m of line) if (m) dark++;
  const total = n * n;
  score += 10 * Math.floor(Math.abs(100 * dark - 50 * total) / (5 * total));
  return score;
}

/**
 * Every run of 5 or more modules of one colour costs its length less 2.
 * @param {number} n @param {(at: number) => boolean} get @returns {number}
 */
function runPoints(n, get) {
  let points = 0;
  let run = 0;
  for (let at = 0; at < n; at++) {
    run = at > 0 && get(at) === get(at - 1) ? run + 1 : 1;
    if (at === n - 1 || get(at + 1) !== get(at)) {
      if (run >= 5) points += run - 2;
    }
  }
  return points;
}

const FINDER_LIKE = [true, false, true, true, true, false, true];

/**
 * Every place of dark, light, dark, dark, dark, light, dark with 4 light modules before it or after it costs
 * 40. Modules beyond the edge are light, as the quiet zone is.
 * @param {number} n @param {(at: number) => boolean} get @returns {number}
 */
function finderPoints(n, get) {
  /** @param {number} at */
  const darkAt = (at) => at >= 0 && at < n && get(at);
  /** @param {number} from */
  const lightFour = (from) => !darkAt(from) && !darkAt(from + 1) && !darkAt(from + 2) && !darkAt(from + 3);
  let points = 0;
  for (let start = 0; start + 7 <= n; start++) {
    if (!FINDER_LIKE.every((want, k) => get(start + k) === want)) continue;
    if (lightFour(start - 4) || lightFour(start + 7)) points += 40;
  }
  return points;
}
