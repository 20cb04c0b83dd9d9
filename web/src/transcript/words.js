// Where each word of a timed transcript starts, and which word is being heard at a moment of the audio.
// Pure: the player asks this many times a second while the audio plays.

/**
 * @typedef {{ t?: unknown, s?: unknown }} Word
 * @typedef {{ i?: unknown, start?: unknown, speaker?: unknown, words?: unknown }} Segment
 * @typedef {{ at: number, seg: number, word: number }} WordEntry
 * `seg` is the segment's number, `word` the word's place in that segment's words.
 */

/**
 * The number a segment goes by: its `i` when it has one, else its place in the list.
 * @param {Segment | null | undefined} segment @param {number} place @returns {number}
 */
export function segmentNumber(segment, place) {
  const i = segment?.i;
  return typeof i === "number" && Number.isInteger(i) && i >= 0 ? i : place;
}

/**
 * Every word of the segments in order. A word without a usable start is left out: nothing could find it.
 * @param {readonly Segment[] | null | undefined} segments @returns {WordEntry[]}
 */
export function wordIndex(segments) {
  /** @type {WordEntry[]} */
  const index = [];
  if (!Array.isArray(segments)) return index;
  segments.forEach((segment, place) => {
    if (!segment || typeof segment !== "object" || !Array.isArray(segment.words)) return;
    const seg = segmentNumber(segment, place);
    segment.words.forEach((/** @type {Word | null} */ word, /** @type {number} */ at) => {
      const start = word && typeof word === "object" ? word.s : undefined;
      if (typeof start === "number" && Number.isFinite(start)) index.push({ at: start, seg, word: at });
    });
  });
  return index;
}

/**
 * The word being heard at `seconds`: the last one that starts at or before it. Before the first word, and in
 * an empty index, there is none.
 * @param {readonly WordEntry[]} index @param {number} seconds @returns {WordEntry | null}
 */
export function wordAt(index, seconds) {
  if (!Array.isArray(index) || index.length === 0 || typeof seconds !== "number" || Number.isNaN(seconds)) return null;
  let low = 0;
  let high = index.length - 1;
  if (index[0].at > seconds) return null;
  // index[low].at <= seconds holds throughout; look for the last such entry.
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (index[middle].at <= seconds) low = middle;
    else high = middle - 1;
  }
  return index[low];
}
