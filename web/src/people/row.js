// One person as the People screen and the merge picker list them: the initials, the name, and what the service
// says of them in one dim line.
import { el } from "../kit/el.js";
import { userAvatar } from "../kit/people.js";
import { scheduler } from "../kit/scheduler.js";
import { dayText, timeValue } from "../kit/time.js";
import { isBlank, textOrEmpty } from "../shared/text.js";
import { textOf, textWithCount } from "../strings/index.js";

/** @typedef {import("../api/people.js").PersonSummary} PersonSummary */

const AVATAR_PX = 34;

/**
 * The meeting count, the day of the last meeting and the relationship, each only when the service gave it.
 * @param {PersonSummary} person @param {number} now @returns {HTMLSpanElement}
 */
function metaLine(person, now) {
  const meta = el("span", "row-meta");
  const count = Number.isFinite(person.meetings) && person.meetings > 0 ? person.meetings : 0;
  meta.append(el("span", "person-count", count === 1 ? textOf("oneMeeting") : textWithCount("meetingsCount", count)));
  const last = textOrEmpty(person.last_at);
  // An unreadable time would show as the raw text the service sent: better no day at all.
  if (Number.isFinite(timeValue(last))) meta.append(el("span", "person-last", dayText(last, now)));
  if (!isBlank(person.relationship)) meta.append(el("span", "person-rel", textOrEmpty(person.relationship).trim()));
  return meta;
}

/**
 * @param {PersonSummary} person @param {(person: PersonSummary) => void} onPick
 * @returns {HTMLButtonElement}
 */
export function personRow(person, onPick) {
  const row = el("button", "person-row");
  row.type = "button";
  row.dataset.id = String(person.id);
  const text = el("span", "person-text");
  text.append(el("span", "row-title", person.name), metaLine(person, scheduler.now()));
  row.append(userAvatar(person.name, null, AVATAR_PX), text);
  row.addEventListener("click", () => onPick(person));
  return row;
}
