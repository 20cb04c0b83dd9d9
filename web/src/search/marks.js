// Search hits highlighted in place: text nodes are split and the hit's piece wrapped in a mark, so nothing is
// ever parsed again and every listener and reference to the elements stays. Buttons, banners and boxes carry
// data-chrome and keep their text.
import { findHits } from "./terms.js";

const SHOW_TEXT = 4;
const HIT = "mark.hit";

/** @param {Text} node @returns {boolean} */
function markable(node) {
  const parent = node.parentElement;
  if (!parent || node.data === "") return false;
  return parent.closest("[data-chrome]") === null && parent.closest(HIT) === null;
}

/**
 * Wraps every hit of the terms under `element` in a "mark.hit".
 * @param {HTMLElement} element @param {readonly string[]} terms
 * @returns {HTMLElement[]} the marks in document order
 */
export function markHits(element, terms) {
  if (terms.length === 0) return [];
  const doc = element.ownerDocument;
  const walker = doc.createTreeWalker(element, SHOW_TEXT);
  /** @type {Text[]} */
  const texts = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = /** @type {Text} */ (node);
    if (markable(text)) texts.push(text);
  }
  /** @type {HTMLElement[]} */
  const marks = [];
  for (const text of texts) {
    const hits = findHits(text.data, terms);
    /** @type {HTMLElement[]} */
    const here = [];
    // From the last hit back, so the offsets of the ones before stay right.
    for (let i = hits.length - 1; i >= 0; i -= 1) {
      const { start, end } = hits[i];
      if (end < text.data.length) text.splitText(end);
      const piece = start > 0 ? text.splitText(start) : text;
      const mark = doc.createElement("mark");
      mark.className = "hit";
      piece.replaceWith(mark);
      mark.append(piece);
      here.push(mark);
    }
    marks.push(...here.reverse());
  }
  return marks;
}

/**
 * Takes every "mark.hit" under `element` away, leaving its text, and joins the split text nodes again.
 * @param {HTMLElement} element
 */
export function clearHits(element) {
  const marks = element.querySelectorAll(HIT);
  if (marks.length === 0) return;
  for (const mark of marks) mark.replaceWith(...mark.childNodes);
  element.normalize();
}

/** @param {Element | null | undefined} node @returns {number | null} */
function secondsAt(node) {
  const raw = node?.getAttribute("data-at");
  if (raw === null || raw === undefined || raw.trim() === "") return null;
  const seconds = Number(raw);
  return Number.isFinite(seconds) ? seconds : null;
}

/**
 * The moment a hit was said: the nearest element around it with a readable data-at (a word, a turn, a chip),
 * else the first one in its paragraph, item or block; null when there is none.
 * @param {HTMLElement} mark @returns {number | null}
 */
export function hitTime(mark) {
  for (let node = mark.closest("[data-at]"); node; node = node.parentElement?.closest("[data-at]") ?? null) {
    const seconds = secondsAt(node);
    if (seconds !== null) return seconds;
  }
  const block = mark.closest("li, p, div");
  for (const node of block ? block.querySelectorAll("[data-at]") : []) {
    const seconds = secondsAt(node);
    if (seconds !== null) return seconds;
  }
  return null;
}
