// The words of a merge that depend on the people in it: the question, and what the merge will do.
import { textOf } from "../strings/index.js";

/** @typedef {import("../strings/index.js").Placeholder} Placeholder */

/** A merge can be split again for this many days; the service keeps to it, the page only says it. */
export const SPLIT_DAYS = 30;

/**
 * Puts each value in place of its placeholder in the template. Only the template's own placeholders are filled:
 * a name that itself reads "{b}" stays as typed, whatever order a language puts the placeholders in.
 * @param {string} text @param {Partial<Record<Placeholder, string>>} values @returns {string}
 */
export function fillEach(text, values) {
  const left = new Map(Object.entries(values));
  let out = "";
  let at = 0;
  for (;;) {
    let next = -1;
    let key = "";
    for (const name of left.keys()) {
      const found = text.indexOf(name, at);
      if (found >= 0 && (next < 0 || found < next)) {
        next = found;
        key = name;
      }
    }
    if (next < 0) break;
    out += text.slice(at, next) + left.get(key);
    at = next + key.length;
    left.delete(key);
  }
  return out + text.slice(at);
}

/**
 * How many meetings a person has, taking the largest of the counts known: the roster may be newer than the
 * person's page, or the page may list meetings the roster has not counted yet.
 * @param {...unknown} counts @returns {number}
 */
export function meetingCount(...counts) {
  let most = 0;
  for (const count of counts) if (typeof count === "number" && Number.isInteger(count) && count > most) most = count;
  return most;
}

/**
 * The merge confirmation's question and detail. `goes` leaves the list and its meetings move to `stays`. A
 * rename to a name someone else has (`taken`) says so first.
 * @param {{ goes: { name: string, meetings: number }, stays: { name: string }, taken?: boolean }} who
 * @returns {{ question: string, detail: string }}
 */
export function mergeTexts({ goes, stays, taken = false }) {
  const question = fillEach(textOf("mergeAsk"), { "{a}": goes.name, "{b}": stays.name });
  const moves =
    goes.meetings === 1
      ? fillEach(textOf("mergeMovesOne"), { "{name}": stays.name })
      : fillEach(textOf("mergeMoves"), { "{n}": String(goes.meetings), "{name}": stays.name });
  const paragraphs = [
    moves,
    fillEach(textOf("mergeGoes"), { "{name}": goes.name }),
    fillEach(textOf("mergeUndo"), { "{n}": String(SPLIT_DAYS) }),
  ];
  if (taken) paragraphs.unshift(textOf("renameTaken"));
  return { question, detail: paragraphs.join("\n\n") };
}
