// Which calendar meeting a recording belongs to: the guess from the upcoming events around its start, and
// what the service is sent about the chosen one. Nothing here touches the page, so the calendars' own
// screens can take these as they are.
import { cutText, textOrEmpty } from "../shared/text.js";
import { objectOf } from "./values.js";

/**
 * A calendar meeting offered as the meeting being recorded. `key` tells events of different accounts apart
 * (an event id is only unique within its account); `invite` and `event` are what the service is sent.
 * @typedef {{
 *   key: string, id: string, title: string, startsAt: string, endsAt: string,
 *   invite: { title: string, attendees: string[], agenda: string | null },
 *   event: { accountId: string, eventId: string, startsAt: string },
 * }} InviteChoice
 */

const MINUTE_MS = 60_000;
/** How far around a meeting a start still counts as recording it. */
const AROUND_MS = 15 * MINUTE_MS;
/** Up to this long before its start, a meeting counts as about to start. */
const ABOUT_TO_START_MS = 5 * MINUTE_MS;

const TITLE_MAX = 200;
const AGENDA_MAX = 2000;
const NAME_MAX = 60;
/** More names than this is a mailing list or an all-hands; the service is better off with none. */
const ATTENDEES_MAX = 25;

/** @param {unknown} value @returns {number | null} ms since 1970 of a date-time text, null when unreadable */
function instant(value) {
  if (typeof value !== "string") return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/**
 * The upcoming event most likely being recorded when a recording starts at `at`, or null.
 * @template T
 * @param {readonly T[]} events the upcoming events, in the service's order
 * @param {number} at the recording's start, ms since 1970
 * @returns {T | null}
 */
export function bestInvite(events, at) {
  if (!Array.isArray(events) || typeof at !== "number" || !Number.isFinite(at)) return null;
  /** @type {T | null} */
  let best = null;
  let bestRank = Infinity;
  let bestDistance = Infinity;
  for (const event of events) {
    const e = objectOf(event);
    if (e.allDay === true) continue;
    const start = instant(e.startsAt);
    const end = instant(e.endsAt);
    if (start === null || end === null) continue;
    if (start - at > AROUND_MS || at - end > AROUND_MS) continue;
    let rank;
    if (at <= start) rank = start - at <= ABOUT_TO_START_MS ? 0 : 2;
    else rank = at <= end ? 1 : 2;
    const distance = Math.abs(start - at);
    // Strictly better only: on a full tie the earlier event in the list stays.
    if (rank < bestRank || (rank === bestRank && distance < bestDistance)) {
      best = event;
      bestRank = rank;
      bestDistance = distance;
    }
  }
  return best;
}

/** No blank space, an "@", and a "." somewhere after it: an address, not a person's name. */
const EMAIL_LIKE = /^\S*@\S*\.\S*$/;

/** @param {unknown} list @returns {string[]} the names worth sending, in the event's order */
function attendeeNames(list) {
  if (!Array.isArray(list)) return [];
  /** @type {string[]} */
  const names = [];
  const seen = new Set();
  for (const attendee of list) {
    const name = cutText(textOrEmpty(objectOf(attendee).name).replace(/\s+/g, " ").trim(), NAME_MAX);
    if (name === "" || EMAIL_LIKE.test(name)) continue;
    const folded = name.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    names.push(name);
  }
  return names.length > ATTENDEES_MAX ? [] : names;
}

/**
 * The key that names one calendar meeting across the user's calendars: two calendars can hold events with the
 * same id. A NUL cannot occur in either part.
 * @param {unknown} event an event of the upcoming answer @returns {string}
 */
export function eventKey(event) {
  const e = objectOf(event);
  return textOrEmpty(e.accountId) + "\u0000" + textOrEmpty(e.id);
}

/**
 * The choice made of one upcoming event. Missing or mistyped members read as empty texts.
 * @param {unknown} event an event of the upcoming answer
 * @returns {InviteChoice}
 */
export function inviteChoiceOf(event) {
  const e = objectOf(event);
  const id = textOrEmpty(e.id);
  const accountId = textOrEmpty(e.accountId);
  const title = textOrEmpty(e.title).trim();
  const startsAt = textOrEmpty(e.startsAt);
  const agenda = cutText(textOrEmpty(e.agenda).trim(), AGENDA_MAX);
  return {
    key: eventKey(e),
    id,
    title,
    startsAt,
    endsAt: textOrEmpty(e.endsAt),
    invite: {
      title: cutText(title, TITLE_MAX),
      attendees: attendeeNames(e.attendees),
      agenda: agenda === "" ? null : agenda,
    },
    event: { accountId, eventId: id, startsAt },
  };
}
