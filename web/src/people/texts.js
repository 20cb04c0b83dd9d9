// The words of a merge that depend on the people in it: the question, and what the merge will do.
import { fill, fillEach, textOf } from "../strings/index.js";

/** A merge can be split again for this many days; the service keeps to it, the page only says it. */
export const SPLIT_DAYS = 30;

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
      ? fill(textOf("mergeMovesOne"), "{name}", stays.name)
      : fillEach(textOf("mergeMoves"), { "{n}": String(goes.meetings), "{name}": stays.name });
  const paragraphs = [
    moves,
    fill(textOf("mergeGoes"), "{name}", goes.name),
    fill(textOf("mergeUndo"), "{n}", String(SPLIT_DAYS)),
  ];
  if (taken) paragraphs.unshift(textOf("renameTaken"));
  return { question, detail: paragraphs.join("\n\n") };
}
