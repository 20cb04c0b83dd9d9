// The meeting offers this computer armed, one mark per calendar meeting in the page's storage, and the offers
// the user took: what the planner keeps between passes and what a recording's start settles.
import { postScheduled } from "../api/calendar.js";
import { apiRequest, platform, signedInUserId } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { scheduler } from "../kit/scheduler.js";
import { readStoredJson, removeStored, writeStoredJson } from "../shared/stored-json.js";
import { currentReminders, reminderLead } from "./reminders.js";
import { isRecord } from "../shared/records.js";

/**
 * @typedef {{
 *   startsAt?: number, endsAt?: number, offeredAt?: number, answeredAt?: number, ignored?: 1, how?: "alarm",
 *   [member: string]: unknown,
 * }} OfferMark
 * `offeredAt` is there once the platform armed the offer; `ignored` once an armed offer ran out unanswered.
 * @typedef {Record<string, OfferMark>} OfferMarks
 * @typedef {{ eventId: string, at: string }} ArmedCard
 * @typedef {{ toRecord(): unknown }} OfferRouter
 * @typedef {(failure: unknown, count: number) => unknown} OfferFailureReporter
 * @typedef {{ offer: "list" | "taken" | "ignored" | "none", how: "card" | "alarm" | "live" }} OfferAtStart
 */

const STORE_KEY = "ulvo.offers";

/** How long a taken offer still counts for the recording that follows it. */
export const TAKEN_LIFE_MS = 180_000;
/** A mark outlives its meeting by a day, so a meeting answered late in the evening is not offered again. */
export const MARK_LIFE_MS = 86_400_000;
/** A recording started this long before a meeting's start is taken for that meeting. */
export const DUE_BEFORE_MS = 900_000;

/**
 * @typedef {{ eventId: string, at: number, via: "card" | "list", how: "card" | "alarm" | "live" }} TakenOffer
 */

/** @type {TakenOffer | null} */
let lastTaken = null;
/** Offers taken while they had no mark: the next pass and report tell the service they were answered. */
const taken = /** @type {Set<string>} */ (new Set());
/** @type {OfferRouter | null} */
let router = null;
/** @type {OfferFailureReporter} */
const defaultReporter = (failure, count) => reportError("offer_withdraw", failure, { offers: count });
let reporter = defaultReporter;

/**
 * Notes the offer the user just took (a card, an alarm, a row of the upcoming list), for the recording it starts.
 * @param {string} eventId @param {"card" | "list"} via @param {"card" | "alarm" | "live"} how
 */
export function noteTakenOffer(eventId, via, how) {
  lastTaken = { eventId, at: scheduler.now(), via, how };
}

/**
 * The offer taken less than three minutes ago, once; forgotten whatever the answer.
 * @returns {TakenOffer | null}
 */
export function takeLastTakenOffer() {
  const kept = lastTaken;
  lastTaken = null;
  return kept && scheduler.now() - kept.at < TAKEN_LIFE_MS ? kept : null;
}

/** @param {OfferMark | undefined} mark @returns {boolean} */
export function isAnswered(mark) {
  return Number.isFinite(mark?.answeredAt);
}

/** @param {OfferMark | undefined} mark @returns {boolean} */
export function isOffered(mark) {
  return Number.isFinite(mark?.offeredAt);
}

/** @param {OfferMark} mark @param {number} now @returns {boolean} the meeting has not ended by now */
function endsAfter(mark, now) {
  return Number.isFinite(mark.endsAt) && /** @type {number} */ (mark.endsAt) > now;
}

/**
 * The stored marks. Whatever is not an object of marks (an array, text, unreadable storage) is no mark at all:
 * a lost store only means a meeting may be offered once more.
 * @returns {OfferMarks}
 */
export function readOfferMarks() {
  const parsed = readStoredJson(STORE_KEY);
  if (!isRecord(parsed)) return {};
  /** @type {OfferMarks} */
  const marks = {};
  for (const [id, mark] of Object.entries(parsed)) if (isRecord(mark)) marks[id] = /** @type {OfferMark} */ (mark);
  return marks;
}

/** @param {OfferMarks} marks */
export function writeOfferMarks(marks) {
  // A refused write loses only this pass's marks; the next pass writes them again.
  writeStoredJson(STORE_KEY, marks);
}

/**
 * The marks whose meeting ended less than a day ago or is still to come; a mark without an end cannot age, so
 * it goes.
 * @param {OfferMarks} marks @param {number} now @returns {OfferMarks}
 */
export function pruneOfferMarks(marks, now) {
  /** @type {OfferMarks} */
  const kept = {};
  for (const [id, mark] of Object.entries(marks)) if (endsAfter(mark, now - MARK_LIFE_MS)) kept[id] = mark;
  return kept;
}

/** @param {OfferMark} mark @param {number} now @returns {boolean} armed, unanswered and over without an answer */
export function ranOut(mark, now) {
  return isOffered(mark) && !isAnswered(mark) && mark.ignored !== 1 && Number.isFinite(mark.endsAt) && /** @type {number} */ (mark.endsAt) <= now;
}

/** @returns {{ schedule(offers: unknown[]): Promise<unknown>, withdraw(ids: string[]): Promise<unknown>, alarms?: any } | null} */
export function meetingOffersPart() {
  try {
    const part = platform().meetingOffers;
    return part && typeof part === "object" ? part : null;
  } catch {
    return null;
  }
}

/**
 * Takes offers back from the platform. Never rejects: a refusal is reported once, with how many offers it held,
 * and not retried, since the next pass replaces the armed set anyway.
 * @param {Iterable<string>} ids @returns {Promise<void>}
 */
export async function withdrawOffers(ids) {
  const list = [...ids];
  const part = meetingOffersPart();
  if (!part || list.length === 0) return;
  try {
    await part.withdraw(list);
  } catch (failure) {
    try {
      reporter(failure, list.length);
    } catch {
      // A reporter that fails has nothing left to tell.
    }
  }
}

/** @param {OfferFailureReporter | null | undefined} fn how a refused withdrawal is reported */
export function setOfferFailureReporter(fn) {
  reporter = typeof fn === "function" ? fn : defaultReporter;
}

/** @param {OfferRouter | null} given the router whose Record screen a taken offer opens */
export function setOfferRouter(given) {
  router = given;
}

/** @returns {OfferRouter | null} */
export function offerRouter() {
  return router;
}

/** @param {string} id @returns {boolean} */
export function isTakenOffer(id) {
  return taken.has(id);
}

/** @param {string} id */
export function forgetTakenOffer(id) {
  taken.delete(id);
}

/**
 * @param {OfferMark} mark @param {number} now
 * @returns {boolean} not answered yet, and a recording now may be for it: from 15 min before its start to its end
 */
function isDue(mark, now) {
  if (isAnswered(mark)) return false;
  const { startsAt, endsAt } = mark;
  return Number.isFinite(startsAt) && Number.isFinite(endsAt) && /** @type {number} */ (startsAt) - DUE_BEFORE_MS <= now && now <= /** @type {number} */ (endsAt);
}

/**
 * A recording started now answers every meeting it may be for: their offers are no longer wanted.
 * @param {number} now
 */
export function answerDueOffers(now) {
  const marks = readOfferMarks();
  const due = Object.keys(marks).filter((id) => isDue(marks[id], now));
  if (due.length === 0) return;
  for (const id of due) marks[id] = { ...marks[id], answeredAt: now };
  writeOfferMarks(marks);
  void withdrawOffers(due);
}

/**
 * Marks one meeting answered; a mark answered before keeps its time.
 * @param {string} id @param {number} startsAt @param {number} endsAt @param {number} at
 */
export function markMeetingAnswered(id, startsAt, endsAt, at) {
  const marks = readOfferMarks();
  const old = Object.hasOwn(marks, id) ? marks[id] : undefined;
  if (isAnswered(old)) return;
  marks[id] = { ...old, startsAt, endsAt, answeredAt: at };
  writeOfferMarks(marks);
  void withdrawOffers([id]);
}

/** @param {unknown} stamp @returns {number} ms since 1970, NaN when it is not a time */
export function stampMs(stamp) {
  return typeof stamp === "string" ? Date.parse(stamp) : NaN;
}

/**
 * A recording was started for this calendar meeting (a call matched to it, for one): it and every meeting due
 * now are answered.
 * @param {{ id?: unknown, startsAt?: unknown, endsAt?: unknown }} event @param {number} now
 */
export function answerEventOffers(event, now) {
  answerDueOffers(now);
  const startsAt = stampMs(event?.startsAt);
  const endsAt = stampMs(event?.endsAt);
  if (typeof event?.id === "string" && Number.isFinite(startsAt) && Number.isFinite(endsAt)) {
    markMeetingAnswered(event.id, startsAt, endsAt, now);
  }
}

/**
 * The offers armed on this computer, as the service keeps them: each armed, unanswered mark whose meeting is not
 * over, due at its start minus the lead.
 * @param {OfferMarks} marks @param {number} now @param {number} lead @returns {ArmedCard[]}
 */
export function armedCards(marks, now, lead) {
  /** @type {ArmedCard[]} */
  const cards = [];
  for (const [eventId, mark] of Object.entries(marks)) {
    if (!isOffered(mark) || isAnswered(mark) || !endsAfter(mark, now) || !Number.isFinite(mark.startsAt)) continue;
    cards.push({ eventId, at: new Date(/** @type {number} */ (mark.startsAt) - lead).toISOString() });
  }
  return cards;
}

/** @param {OfferMarks} marks @param {number} now @returns {string[]} the answered meetings that are not over */
export function answeredIds(marks, now) {
  return Object.keys(marks).filter((id) => isAnswered(marks[id]) && endsAfter(marks[id], now));
}

/**
 * Tells the service what was answered here, so that no other device offers it again. Only with something to
 * tell; a failure is left to the next pass, which sends the whole state.
 * @param {number} now @param {string | null} [extra] one more answered meeting
 * @returns {Promise<void>}
 */
export async function reportOfferState(now, extra = null) {
  if (!signedInUserId()) return;
  const marks = readOfferMarks();
  const answered = [...new Set([...answeredIds(marks, now), ...taken, ...(extra ? [extra] : [])])];
  if (answered.length === 0) return;
  try {
    const cards = armedCards(marks, now, reminderLead(currentReminders()));
    await postScheduled(apiRequest, { cards, answered });
  } catch {
    // Ignored: the next pass posts the whole state again.
  }
}

/**
 * The user took an offer for this meeting: it is answered, the service hears so, and the Record screen opens.
 * @param {string} eventId @param {"card" | "alarm" | "live" | "call" | string} [way]
 * @returns {Promise<unknown>} the router's `toRecord`
 */
export function takeMeetingOffer(eventId, way = "card") {
  const now = scheduler.now();
  const how = way === "alarm" ? "alarm" : way === "live" ? "live" : "card";
  noteTakenOffer(eventId, "card", how);
  const marks = readOfferMarks();
  const marked = Object.hasOwn(marks, eventId);
  if (marked) {
    marks[eventId] = { ...marks[eventId], answeredAt: now };
    writeOfferMarks(marks);
  } else {
    void withdrawOffers([eventId]);
    taken.add(eventId);
  }
  recordEvent("meeting_offer_taken", { how, marked });
  void reportOfferState(now, eventId);
  try {
    return Promise.resolve(router?.toRecord());
  } catch (failure) {
    return Promise.reject(failure);
  }
}

/**
 * A recording just started: how it came about, for its start event, and the offers it answers.
 * @returns {OfferAtStart}
 */
export function settleOffersAtStart() {
  const now = scheduler.now();
  const took = takeLastTakenOffer();
  const lead = reminderLead(currentReminders());
  const under = Object.values(readOfferMarks()).find(
    (mark) =>
      isOffered(mark) &&
      Number.isFinite(mark.startsAt) &&
      Number.isFinite(mark.endsAt) &&
      /** @type {number} */ (mark.startsAt) - lead <= now &&
      now <= /** @type {number} */ (mark.endsAt),
  );
  answerDueOffers(now);
  void reportOfferState(now);
  if (took) return { offer: took.via === "list" ? "list" : "taken", how: took.how };
  if (under) return { offer: "ignored", how: under.how === "alarm" ? "alarm" : "card" };
  return { offer: "none", how: "card" };
}

/** Sign-out: the offers armed for this account go, and so does everything kept of them. */
export function clearMeetingOffers() {
  const ids = Object.keys(readOfferMarks());
  if (ids.length > 0) void withdrawOffers(ids);
  taken.clear();
  removeStored(STORE_KEY);
}

/** Forgets the taken offers, the router and the reporter (tests). */
export function resetOffers() {
  lastTaken = null;
  taken.clear();
  router = null;
  reporter = defaultReporter;
}
