// Speakers' names as the page shows and compares them. The service labels voices "speaker_0", "speaker_1" …;
// a user may have named some of them, and the same person is often written in slightly different ways.
import { cutText } from "../shared/text.js";
import { textOf } from "../strings/index.js";

/** Names longer than this compare by their start only; the service keeps names of this length. */
const NAME_CHARS = 60;

const SPEAKER_LABEL = /^speaker_(\d+)$/;

/**
 * @typedef {{ label?: unknown, name?: unknown, source?: unknown }} Speaker
 */

/**
 * A name in the form names are compared in: composed (NFC), white-space runs as one blank, trimmed, cut to 60
 * characters without splitting a surrogate pair, lower case.
 * @param {unknown} name @returns {string}
 */
export function normalizeName(name) {
  const text = typeof name === "string" ? name : "";
  return cutText(text.normalize("NFC").replace(/\s+/gu, " ").trim(), NAME_CHARS).toLowerCase();
}

/**
 * The name shown for a speaker label: the user's name for it, else "Speaker 3" for "speaker_2", else the label
 * as written; an empty label is just "Speaker".
 * @param {unknown} label @param {ReadonlyMap<string, string> | null | undefined} [names] @returns {string}
 */
export function speakerName(label, names) {
  const text = typeof label === "string" ? label : "";
  const named = names?.get(text);
  if (typeof named === "string" && named.trim() !== "") return named;
  if (text === "") return textOf("speaker");
  const numbered = SPEAKER_LABEL.exec(text);
  if (numbered) return textOf("speaker") + " " + (Number(numbered[1]) + 1);
  return text;
}

/**
 * The named speakers of a meeting, label to name (trimmed); unnamed voices are left out.
 * @param {unknown} speakers @returns {Map<string, string>}
 */
export function namesOf(speakers) {
  /** @type {Map<string, string>} */
  const names = new Map();
  if (!Array.isArray(speakers)) return names;
  for (const speaker of /** @type {Speaker[]} */ (speakers)) {
    if (!speaker || typeof speaker !== "object") continue;
    const { label, name } = speaker;
    if (typeof label !== "string" || typeof name !== "string") continue;
    const trimmed = name.trim();
    if (trimmed !== "" && !names.has(label)) names.set(label, trimmed);
  }
  return names;
}
