// What the speaker pick offers while the user types, and where its list stands on screen. Pure.
import { cutText } from "../shared/text.js";
import { normalizeName } from "./names.js";

/** People rows at most; the "New person" row comes on top of them. */
export const MAX_ROWS = 8;
const NAME_MAX = 60;
/** Room kept between the list and the viewport's edges, and between the list and its field. */
const EDGE = 12;
const GAP = 4;
const SIDE = 8;
const MIN_HEIGHT = 96;
const MAX_HEIGHT = 264;

/**
 * @typedef {{ name: string, meetings: number }} Candidate
 * @typedef {{ fresh: string | null, people: Candidate[] }} Suggestions
 * `fresh` is the typed text to offer as a new person, or null when nothing is typed or a candidate already
 * bears that name.
 */

/** @param {unknown} n @returns {number} */
function countOf(n) {
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

/**
 * The meeting's invitees first (each once, as the roster knows them when it does), then the rest of the
 * account's people; each name once, as names compare.
 * @param {readonly unknown[]} invitees @param {readonly { name?: unknown, meetings?: unknown }[]} roster
 * @returns {{ candidate: Candidate, key: string }[]}
 */
function candidatesOf(invitees, roster) {
  /** @type {Map<string, Candidate>} */
  const known = new Map();
  for (const person of roster) {
    if (!person || typeof person.name !== "string") continue;
    const key = normalizeName(person.name);
    if (key !== "" && !known.has(key)) known.set(key, { name: person.name, meetings: countOf(person.meetings) });
  }
  /** @type {Map<string, Candidate>} */
  const chosen = new Map();
  for (const invitee of invitees) {
    if (typeof invitee !== "string") continue;
    const key = normalizeName(invitee);
    if (key === "" || chosen.has(key)) continue;
    chosen.set(key, known.get(key) ?? { name: invitee.replace(/\s+/gu, " ").trim(), meetings: 0 });
  }
  for (const [key, person] of known) if (!chosen.has(key)) chosen.set(key, person);
  return [...chosen].map(([key, candidate]) => ({ candidate, key }));
}

/**
 * The rows of the pick for what is typed: names that begin with it first, then names with a word that begins
 * with it, at most eight; the typed text itself as a new person unless someone already has exactly that name.
 * @param {readonly unknown[] | null | undefined} invitees the meeting's invitees (names)
 * @param {readonly { name?: unknown, meetings?: unknown }[] | null | undefined} roster the account's people
 * @param {string | null | undefined} typed
 * @returns {Suggestions}
 */
export function suggestions(invitees, roster, typed) {
  const all = candidatesOf(Array.isArray(invitees) ? invitees : [], Array.isArray(roster) ? roster : []);
  const text = cutText(typeof typed === "string" ? typed.trim() : "", NAME_MAX);
  const wanted = normalizeName(text);
  if (wanted === "") return { fresh: null, people: all.slice(0, MAX_ROWS).map((c) => c.candidate) };
  const starts = all.filter((c) => c.key.startsWith(wanted));
  const inside = all.filter((c) => !c.key.startsWith(wanted) && (" " + c.key).includes(" " + wanted));
  return {
    fresh: all.some((c) => c.key === wanted) ? null : text,
    people: [...starts, ...inside].slice(0, MAX_ROWS).map((c) => c.candidate),
  };
}

/**
 * @typedef {{ top: number, bottom: number, left: number, width?: number }} FieldBox
 * The field's box in the layout viewport's coordinates (as getBoundingClientRect gives it); `width` is the
 * width the list will have, 0 when left out.
 * @typedef {{ top: number, height?: number, bottom?: number }} ViewportBox
 * The part of the page the user sees: the visual viewport's offset and height (or its bottom edge).
 * @typedef {{ width: number, height?: number }} WindowBox
 * @typedef {{ top: number, left: number, maxHeight: number }} ListPlace
 */

/**
 * Where the suggestion list stands, for position: fixed. Its height is the larger room beside the field, kept
 * between 96 and 264 px. It goes below the field when it fits there, or when there is at least as much room
 * below as the field stands from the viewport's top; else above. Its left edge follows the field's, 8 px
 * inside the window.
 * @param {FieldBox} field @param {ViewportBox} viewport @param {WindowBox} window @returns {ListPlace}
 */
export function listPlace(field, viewport, window) {
  const viewTop = viewport.top;
  const viewBottom = typeof viewport.bottom === "number" ? viewport.bottom : viewTop + (viewport.height ?? 0);
  const below = viewBottom - field.bottom - EDGE;
  const above = field.top - viewTop - EDGE;
  const maxHeight = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, below, above));
  const goesBelow = below + GAP >= maxHeight || below + GAP >= field.top - viewTop;
  const top = goesBelow ? field.bottom + GAP : field.top - GAP - maxHeight;
  const width = field.width ?? 0;
  const left = Math.max(SIDE, Math.min(field.left, window.width - SIDE - width));
  return { top, left, maxHeight };
}
