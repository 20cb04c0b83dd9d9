// The upcoming meetings the service reads from the user's calendars, shared by every screen that asks at once,
// and what the page itself remembers about them: the meeting a user picked from the list just before recording,
// and which meeting each recording of this page life was for.
import { getUpcoming } from "../api/calendar.js";
import { apiRequest, isHiddenMeeting, signedInUserId } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { scheduler } from "../kit/scheduler.js";
import { bestInvite, eventKey } from "../record/invite.js";
import { sharedWhileInFlight } from "../shared/in-flight.js";
import { isRecord, records } from "../shared/records.js";
export { eventKey };

/**
 * @typedef {{
 *   id: string, accountId: string, title?: string, startsAt?: string, endsAt?: string, allDay?: boolean,
 *   mine?: string, solo?: boolean, attendees?: { name?: string }[], agenda?: string | null,
 *   online?: { kind?: string }, [member: string]: unknown,
 * }} UpcomingEvent
 * @typedef {{ reason?: string, provider?: string, scopeGap?: boolean, [member: string]: unknown }} CalendarTrouble
 * @typedef {{ accountId?: string, eventId?: string, recordingId?: string }} RecordedMeeting
 * @typedef {{
 *   events: UpcomingEvent[], unread: CalendarTrouble[], connected: number | null,
 *   dropped: { allDay: number, declined: number }, recorded: RecordedMeeting[],
 * }} UpcomingAnswer
 * `connected` is null when the service does not say how many calendars are connected.
 * @typedef {import("../record/invite.js").InviteChoice} InviteChoice
 * @typedef {{ answer: UpcomingAnswer, ok: boolean, failed: boolean, failure?: unknown }} UpcomingRead
 * `ok` is true only for the service's answer; `failed` tells a failed read (its failure kept in `failure`) from
 * one that `forgetUpcoming` overtook, which is not ok either.
 */

/** How long a meeting picked from the list still counts for the recording that follows. */
export const CHOICE_LIFE_MS = 180_000;

/** What a screen gets when there is nothing to tell: no calendar read, or none connected. */
export const EMPTY_UPCOMING = Object.freeze({
  events: Object.freeze([]),
  unread: Object.freeze([]),
  connected: null,
  dropped: Object.freeze({ allDay: 0, declined: 0 }),
  recorded: Object.freeze([]),
});

/** @returns {UpcomingAnswer} a fresh empty answer, so no caller can change another's */
export function emptyUpcoming() {
  return { events: [], unread: [], connected: null, dropped: { allDay: 0, declined: 0 }, recorded: [] };
}

/** @param {unknown} value @returns {number} */
function count(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/**
 * The service's answer in the shape every reader relies on: a list it left out (or sent as something else) is
 * empty, entries that are not records are dropped, and counts it did not give are 0.
 * @param {unknown} answer @returns {UpcomingAnswer}
 */
export function normaliseUpcoming(answer) {
  if (!isRecord(answer)) return emptyUpcoming();
  const connected = answer.connected;
  const dropped = isRecord(answer.dropped) ? answer.dropped : {};
  return {
    events: records(answer.events),
    unread: records(answer.unread),
    connected: typeof connected === "number" && Number.isFinite(connected) ? connected : null,
    dropped: { allDay: count(dropped.allDay), declined: count(dropped.declined) },
    recorded: records(answer.recorded),
  };
}

/**
 * Bumped when what the service knows of the calendars changes under a read, so that the read's answer is not
 * taken for the new state.
 */
let generation = 0;
/** The read in flight, under the user it is for and the generation it started in. @type {ReturnType<typeof sharedWhileInFlight<UpcomingRead>>} */
const inFlight = sharedWhileInFlight();
/** @type {{ choice: InviteChoice, at: number, user: string | null } | null} */
let remembered = null;
/** Recording id → the key of the calendar meeting it was for, in the order they were noted. */
const recordedEvents = /** @type {Map<string, string>} */ (new Map());
/**
 * The last answer the service gave, whoever asked for it: a call that starts between two reads is matched
 * against these meetings without a read of its own. A failed or overtaken read leaves it as it was.
 * @type {{ user: string | null, answer: UpcomingAnswer } | null}
 */
let lastGood = null;

/**
 * One read for everyone who asks while it runs. It is dropped once it settles: the calendars change all the time,
 * so a caller after that gets a fresh answer rather than an old one.
 * @returns {Promise<UpcomingRead>}
 */
function sharedRead() {
  const user = signedInUserId();
  const startedIn = generation;
  return inFlight.run(startedIn + ":" + (user ?? ""), () =>
    // A client that throws at once fails the read as a refused request would.
    new Promise((resolve) => resolve(getUpcoming(apiRequest))).then(
      (answer) => {
        if (generation !== startedIn) return { answer: emptyUpcoming(), ok: false, failed: false };
        const read = normaliseUpcoming(answer);
        lastGood = { user, answer: read };
        return { answer: read, ok: true, failed: false };
      },
      (failure) => {
        reportError("invite_read", failure);
        return { answer: emptyUpcoming(), ok: false, failed: true, failure };
      },
    ),
  );
}

/**
 * The upcoming meetings. Never rejects: a failure is reported and answers the empty answer, which every screen
 * shows as "nothing coming up".
 * @returns {Promise<UpcomingAnswer>}
 */
export function readUpcoming() {
  return sharedRead().then((read) => read.answer);
}

/**
 * The upcoming meetings with whether they are the service's answer: `ok` is false for a failure and for a read
 * that `forgetUpcoming` overtook, and `failed` tells the two apart. A screen that keeps what it showed uses it to
 * tell "nothing coming up" from "could not tell".
 * @returns {Promise<UpcomingRead>}
 */
export function readUpcomingResult() {
  return sharedRead();
}

/**
 * The calendars changed (one connected or removed): a read under way no longer counts, and neither do a pick
 * from the list the user saw before and the meetings last read.
 */
export function forgetUpcoming() {
  generation += 1;
  inFlight.forget();
  remembered = null;
  lastGood = null;
}

/** @returns {UpcomingAnswer | null} the last answer read, when it was read for the user signed in now */
function lastAnswerHere() {
  const user = signedInUserId();
  return lastGood && user !== null && lastGood.user === user ? lastGood.answer : null;
}

/**
 * The calendar meeting a call starting now is most likely part of, among the meetings of the last answer read for
 * the signed-in user, when it has a join link; otherwise null. Nothing is read here: every screen that shows
 * upcoming meetings reads them often enough, and a call must be matched at once.
 * @param {number} now ms since 1970
 * @returns {UpcomingEvent | null}
 */
export function currentCalendarMeeting(now) {
  const answer = lastAnswerHere();
  if (!answer) return null;
  const best = bestInvite(answer.events, now);
  return best && isRecord(best.online) ? best : null;
}

/**
 * Keeps the meeting the user picked from the upcoming list, for the Record screen that the pick opens.
 * Anything but a record forgets it.
 * @param {InviteChoice | null | undefined} choice
 */
export function rememberUpcomingChoice(choice) {
  remembered = isRecord(choice) ? { choice, at: scheduler.now(), user: signedInUserId() } : null;
}

/**
 * The meeting picked from the list, once: only while the pick is fresh and the same user is signed in. It is
 * forgotten whatever the answer, so a later recording never inherits a stale pick.
 * @returns {InviteChoice | null}
 */
export function takeUpcomingChoice() {
  const kept = remembered;
  remembered = null;
  if (!kept) return null;
  const user = signedInUserId();
  const fresh = scheduler.now() - kept.at < CHOICE_LIFE_MS;
  return fresh && user !== null && user === kept.user ? kept.choice : null;
}

/**
 * Notes which calendar meeting a recording is for. Noting it again moves it after the others, so the latest
 * recording of a meeting is the one found; no key means it is for none.
 * @param {string} recordingId @param {string | null | undefined} key
 */
export function noteRecordedEvent(recordingId, key) {
  if (typeof recordingId !== "string" || recordingId === "") return;
  recordedEvents.delete(recordingId);
  if (typeof key === "string" && key !== "") recordedEvents.set(recordingId, key);
}

/** @param {string} recordingId */
export function forgetRecordedEvent(recordingId) {
  recordedEvents.delete(recordingId);
}

/** @param {string} recordingId @returns {string | null} the key of the meeting noted for that recording */
export function recordedEventOf(recordingId) {
  return recordedEvents.get(recordingId) ?? null;
}

/**
 * The service's recorded meetings by the key of their calendar meeting. Of two recordings of one meeting the
 * service's first stays; entries without a recording id are nothing to open.
 * @param {readonly RecordedMeeting[]} recorded @returns {Map<string, string>}
 */
export function recordedByKey(recorded) {
  /** @type {Map<string, string>} */
  const byKey = new Map();
  for (const entry of Array.isArray(recorded) ? recorded : []) {
    if (!isRecord(entry) || typeof entry.recordingId !== "string" || entry.recordingId === "") continue;
    const key = eventKey({ accountId: entry.accountId, id: entry.eventId });
    if (!byKey.has(key)) byKey.set(key, entry.recordingId);
  }
  return byKey;
}

/** @param {string} recordingId @returns {boolean} */
function hiddenHere(recordingId) {
  try {
    return isHiddenMeeting(recordingId);
  } catch {
    return false;
  }
}

/**
 * The recording to open for a calendar meeting: the one the service says was made of it, else the latest one this
 * page made of it that was not deleted since.
 * @param {string} key an event key
 * @param {ReadonlyMap<string, string>} [recorded] the service's recorded meetings by key (`recordedByKey`); by
 *   default those of the last answer read for the signed-in user
 * @returns {string | null} the recording id
 */
export function recordingOfKey(key, recorded) {
  const byService = recorded ?? recordedByKey(lastAnswerHere()?.recorded ?? []);
  const known = byService.get(key);
  if (known) return known;
  /** @type {string | null} */
  let found = null;
  for (const [recordingId, noted] of recordedEvents) if (noted === key && !hiddenHere(recordingId)) found = recordingId;
  return found;
}

/**
 * Forgets the recordings of this page life that the service now lists for the same meeting: from then on the
 * service's answer says it, and a later change there (the recording deleted elsewhere) is not hidden by ours.
 * @param {readonly RecordedMeeting[]} recorded the service's recorded meetings
 */
export function tidyRecordedEvents(recorded) {
  for (const entry of Array.isArray(recorded) ? recorded : []) {
    if (!isRecord(entry) || typeof entry.recordingId !== "string") continue;
    if (recordedEvents.get(entry.recordingId) === eventKey({ accountId: entry.accountId, id: entry.eventId })) {
      recordedEvents.delete(entry.recordingId);
    }
  }
}

/** Forgets the read in flight, the pick and the recorded meetings (tests). */
export function resetUpcoming() {
  forgetUpcoming();
  recordedEvents.clear();
}
