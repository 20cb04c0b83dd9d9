// Which voices the voices row shows, and in what order. Pure.
import { namesOf } from "./names.js";

/** The service's label at the start of a transcript paragraph, before its colon. */
const PARAGRAPH_LABEL = /^(speaker_[^\s:]+)\s*:/u;
const PARAGRAPH_BREAK = /\r?\n[^\S\r\n]*\r?\n/u;
const NUMBERED = /^speaker_(\d+)$/u;

/** @param {string} label @returns {number} the voice's number; labels without one sort after every number */
function numberOf(label) {
  const numbered = NUMBERED.exec(label);
  return numbered ? Number(numbered[1]) : Number.POSITIVE_INFINITY;
}

/** @param {string} a @param {string} b @returns {number} */
function byVoice(a, b) {
  const na = numberOf(a);
  const nb = numberOf(b);
  if (na !== nb) return na < nb ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The labels of a meeting's voices: those that begin a paragraph of the transcript and those that carry a
 * name, each once, by number (speaker_2 before speaker_10; labels without a number last, then by text). When
 * the user may name them, the unnamed come first, so the row asks for what is missing.
 * @param {unknown} transcript @param {unknown} speakers the meeting's speaker entries @param {boolean} canEdit
 * @returns {string[]}
 */
export function castLabels(transcript, speakers, canEdit) {
  const names = namesOf(speakers);
  /** @type {Set<string>} */
  const labels = new Set();
  for (const part of (typeof transcript === "string" ? transcript : "").split(PARAGRAPH_BREAK)) {
    const found = PARAGRAPH_LABEL.exec(part.trim());
    if (found) labels.add(found[1]);
  }
  for (const label of names.keys()) if (label !== "") labels.add(label);
  const sorted = [...labels].sort(byVoice);
  if (!canEdit) return sorted;
  return [...sorted.filter((l) => !names.has(l)), ...sorted.filter((l) => names.has(l))];
}
