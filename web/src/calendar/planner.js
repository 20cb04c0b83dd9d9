// The meeting-offer planner: it turns the upcoming meetings into at most five offers for the platform to arm
// before the meetings start, keeps one mark per meeting, and tells the service which offers are armed and which
// meetings were answered. Each pass awaits the service and the platform, and the settings, the time zone or the
// user may change meanwhile; a pass that finds one of them changed drops its result rather than arm offers for a
// state that is gone.
import { getUpcoming, postScheduled } from "../api/calendar.js";
import { apiRequest, platform, signedInUserId } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { scheduler } from "../kit/scheduler.js";
import { timeOfDay } from "../kit/time.js";
import { textOf } from "../strings/index.js";
import {
  answeredIds,
  armedCards,
  forgetTakenOffer,
  isAnswered,
  isOffered,
  isTakenOffer,
  markMeetingAnswered,
  meetingOffersPart,
  pruneOfferMarks,
  ranOut,
  readOfferMarks,
  setOfferRouter,
  stampMs,
  withdrawOffers,
  writeOfferMarks,
} from "./offers.js";
import { currentReminders, onReminderChange, reminderGeneration, reminderLead } from "./reminders.js";
import { normaliseUpcoming } from "./upcoming.js";

/**
 * @typedef {import("./offers.js").OfferMark} OfferMark
 * @typedef {import("./offers.js").OfferMarks} OfferMarks
 * @typedef {import("./offers.js").OfferRouter} OfferRouter
 * @typedef {import("./reminders.js").ReminderSettings} ReminderSettings
 * @typedef {import("./upcoming.js").UpcomingEvent} UpcomingEvent
 * @typedef {{
 *   eventId: string, title: string, subtitle: string, body: string, at: number, startsAt: number, endsAt: number,
 *   how: "alarm" | "card",
 * }} MeetingOffer
 * @typedef {{ offers: MeetingOffer[], missed: UpcomingEvent[], counts: { allDay: number, declined: number, solo: number } }} OfferPlan
 * @typedef {"open" | "foreground" | "setting" | "retry"} PassReason
 */

/** The platform shows only a handful of offers at once; the rest come with a later pass. */
export const MAX_OFFERS = 5;
/** An armed offer this far ahead that the answer leaves out is a sign of a calendar read only in part. */
export const PARTIAL_MARGIN_MS = 300_000;
/** Least time between passes nobody forced; also the cap of the retry delay. */
export const PASS_GAP_MS = 600_000;
/** The first retry, and the retry after a pass that a change overtook. */
export const RETRY_MS = 60_000;

/** @returns {string} the time zone dates are shown in; "" when the platform cannot say */
function realTimeZone() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    return "";
  }
}
let timeZoneNow = realTimeZone;

/**
 * Replaces where the planner reads the time zone (tests): the process's zone is fixed once dates were formatted.
 * @param {() => string} read @returns {() => void} a function that puts the real one back
 */
export function useTimeZone(read) {
  timeZoneNow = read;
  return () => {
    timeZoneNow = realTimeZone;
  };
}

/** @param {unknown} event @returns {string | null} */
function idOf(event) {
  const id = /** @type {{ id?: unknown } | null} */ (event)?.id;
  return typeof id === "string" && id !== "" ? id : null;
}

/** @param {OfferMarks} marks @param {string} id @returns {OfferMark | undefined} */
function markOf(marks, id) {
  return Object.hasOwn(marks, id) ? marks[id] : undefined;
}

/**
 * The offers to arm for these meetings now: at most five, earliest first. Meetings nobody would want offered
 * (all-day, declined, alone under "others") are counted; those whose offer time has passed unarmed are missed,
 * so the pass marks them and never offers them late.
 * @param {readonly UpcomingEvent[]} events @param {number} now @param {OfferMarks} marks @param {ReminderSettings} settings
 * @returns {OfferPlan}
 */
export function planMeetingOffers(events, now, marks, settings) {
  const counts = { allDay: 0, declined: 0, solo: 0 };
  /** @type {MeetingOffer[]} */
  const offers = [];
  /** @type {UpcomingEvent[]} */
  const missed = [];
  if (settings.how === "off") return { offers, missed, counts };
  const lead = reminderLead(settings);
  const how = settings.how === "alarm" ? "alarm" : "card";
  for (const event of events) {
    if (event.allDay === true) {
      counts.allDay += 1;
      continue;
    }
    if (event.mine === "declined") {
      counts.declined += 1;
      continue;
    }
    if (settings.who === "others" && event.solo === true) {
      counts.solo += 1;
      continue;
    }
    const id = idOf(event);
    const startsAt = stampMs(event.startsAt);
    const endsAt = stampMs(event.endsAt);
    if (id === null || !Number.isFinite(startsAt) || !Number.isFinite(endsAt)) continue;
    const mark = markOf(marks, id);
    if (isAnswered(mark)) continue;
    const at = startsAt - lead;
    // An alarm still rings when its lead has begun; a notice that late would only be in the way.
    if (how === "alarm" ? startsAt > now : at > now) {
      const title = typeof event.title === "string" ? event.title.trim() : "";
      offers.push({
        eventId: id,
        title: title || textOf("offerUntitled"),
        subtitle: timeOfDay(/** @type {string} */ (event.startsAt)) + " \u2013 " + timeOfDay(/** @type {string} */ (event.endsAt)),
        body: textOf("offerBody"),
        at,
        startsAt,
        endsAt,
        how,
      });
    } else if (!isOffered(mark)) {
      missed.push(event);
    }
  }
  offers.sort((a, b) => a.at - b.at);
  return { offers: offers.slice(0, MAX_OFFERS), missed, counts };
}

/** @param {unknown} value @returns {string[]} */
function texts(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === "string") : [];
}

/** When the last pass began, for whom and in which time zone; the gate between unforced passes. */
let last = { at: 0, user: /** @type {string | null} */ (null), zone: /** @type {string | null} */ (null) };
let failures = 0;
/** @type {unknown} */
let retryTimer = null;
/** @type {(() => void) | null} */
let stopTriggers = null;

function cancelRetry() {
  if (retryTimer !== null) scheduler.clearTimeout(retryTimer);
  retryTimer = null;
}

/** @param {number} ms */
function retryIn(ms) {
  cancelRetry();
  retryTimer = scheduler.setTimeout(() => {
    retryTimer = null;
    void offerPass("retry");
  }, ms);
}

/**
 * Backs off 1, 2, 4, 8, then 10 minutes. The gate is set so that a pass nobody forced (the list opened again)
 * may run after a minute too.
 */
function countFailure() {
  last.at = scheduler.now() - (PASS_GAP_MS - RETRY_MS);
  failures += 1;
  retryIn(Math.min(RETRY_MS * 2 ** (failures - 1), PASS_GAP_MS));
}

/** What the pass was for no longer holds: the next pass, forced or not, starts afresh. */
function resetAndRetry() {
  last = { at: 0, user: null, zone: null };
  retryIn(RETRY_MS);
}

/**
 * The settings as this computer can honour them: alarms only where the platform has them and may ring them.
 * @param {any} part the platform's meeting offers @returns {Promise<ReminderSettings>}
 */
async function effectiveSettings(part) {
  const settings = currentReminders();
  if (settings.how !== "alarm") return settings;
  let authorised = false;
  if (part.alarms && typeof part.alarms.status === "function") {
    try {
      const status = await part.alarms.status();
      authorised = status?.supported === true && status?.state === "authorized";
    } catch {
      authorised = false;
    }
  }
  return authorised ? settings : { ...settings, how: "card" };
}

/** @returns {Promise<boolean | null>} whether notices may show; null when the platform cannot say */
async function noticeCanAlert() {
  try {
    const status = await platform().recorder.noticeStatus();
    return typeof status?.canAlert === "boolean" ? status.canAlert : null;
  } catch {
    return null;
  }
}

/**
 * @param {OfferMarks} marks @param {readonly UpcomingEvent[]} events @param {number} now
 * @returns {boolean} an armed offer well ahead is missing from the answer: the calendar was read only in part
 */
function armedOfferMissing(marks, events, now) {
  const listed = new Set(events.map(idOf));
  return Object.entries(marks).some(
    ([id, mark]) =>
      isOffered(mark) &&
      !isAnswered(mark) &&
      Number.isFinite(mark.startsAt) &&
      /** @type {number} */ (mark.startsAt) > now + PARTIAL_MARGIN_MS &&
      !listed.has(id),
  );
}

/**
 * One pass of the planner. Never rejects; a failure backs off and is reported.
 * @param {PassReason} why
 * @returns {Promise<void>}
 */
export async function offerPass(why) {
  const part = meetingOffersPart();
  const user = signedInUserId();
  if (!part || !user) return;
  const zone = timeZoneNow();
  const began = scheduler.now();
  const forced = why === "retry" || why === "setting";
  if (!forced && last.user === user && last.zone === zone && began - last.at < PASS_GAP_MS) return;
  if (last.user !== user) failures = 0;
  last = { at: began, user, zone };
  cancelRetry();
  const generation = reminderGeneration();
  try {
    const answer = await getUpcoming(apiRequest);
    if (signedInUserId() !== user) return;
    let now = scheduler.now();
    const { events, unread } = normaliseUpcoming(answer);
    const answeredThere = new Set(texts(/** @type {any} */ (answer)?.answered));

    for (const event of events) {
      const id = idOf(event);
      if (id === null || !(answeredThere.has(id) || isTakenOffer(id))) continue;
      const startsAt = stampMs(event.startsAt);
      const endsAt = stampMs(event.endsAt);
      if (!Number.isFinite(startsAt) || !Number.isFinite(endsAt)) continue;
      markMeetingAnswered(id, startsAt, endsAt, now);
      forgetTakenOffer(id);
    }

    let marks = pruneOfferMarks(readOfferMarks(), now);
    const blind = unread.some((u) => u.reason === "failed");
    const partial = unread.some((u) => u.reason === "partial") && armedOfferMissing(marks, events, now);
    if (blind || partial) {
      // The answer cannot tell a removed meeting from an unread one: planning on it would drop armed offers.
      countFailure();
      return;
    }

    failures = 0;
    const settings = await effectiveSettings(part);
    if (reminderGeneration() !== generation) return;
    if (timeZoneNow() !== zone) {
      resetAndRetry();
      return;
    }

    const plan = planMeetingOffers(events, now, marks, settings);
    const accepted = new Set(texts(await part.schedule(plan.offers)));
    // Asked before the checks below, so that nothing is awaited between them and the store's write.
    const canAlert = plan.offers.length === 0 && accepted.size === 0 ? await noticeCanAlert() : null;
    if (reminderGeneration() !== generation || timeZoneNow() !== zone) {
      resetAndRetry();
      return;
    }
    if (signedInUserId() !== user) {
      void withdrawOffersOf(plan.offers);
      resetAndRetry();
      return;
    }

    // Read again: a recording started or an offer taken while the platform answered wrote its own marks.
    now = scheduler.now();
    marks = pruneOfferMarks(readOfferMarks(), now);
    const lead = reminderLead(settings);
    const planned = new Set(plan.offers.map((o) => o.eventId));
    for (const offer of plan.offers) {
      const old = markOf(marks, offer.eventId) ?? {};
      /** @type {OfferMark} */
      const next = { ...old, startsAt: offer.startsAt, endsAt: offer.endsAt };
      if (offer.how === "alarm") next.how = "alarm";
      else delete next.how;
      // A meeting that moved is a new chance: that its old time ran out says nothing about the new one.
      if (old.startsAt !== offer.startsAt || old.endsAt !== offer.endsAt) delete next.ignored;
      if (accepted.has(offer.eventId) && !isOffered(old)) next.offeredAt = now;
      marks[offer.eventId] = next;
    }

    // The platform replaced its armed set, so offers armed before and left out of this plan are gone there.
    if (accepted.size > 0 || (plan.offers.length === 0 && canAlert === true)) {
      for (const [id, mark] of Object.entries(marks)) {
        if (isOffered(mark) && !planned.has(id) && Number.isFinite(mark.startsAt) && /** @type {number} */ (mark.startsAt) - lead > now) {
          delete marks[id];
        }
      }
    }

    for (const event of plan.missed) {
      const id = /** @type {string} */ (idOf(event));
      if (!markOf(marks, id)) marks[id] = { startsAt: stampMs(event.startsAt), endsAt: stampMs(event.endsAt) };
    }

    const takenMeanwhile = plan.offers.filter((o) => isTakenOffer(o.eventId));
    if (takenMeanwhile.length > 0) void withdrawOffersOf(takenMeanwhile);
    for (const offer of takenMeanwhile) {
      const next = { ...(markOf(marks, offer.eventId) ?? { startsAt: offer.startsAt, endsAt: offer.endsAt }), answeredAt: now };
      delete next.offeredAt;
      marks[offer.eventId] = next;
      forgetTakenOffer(offer.eventId);
    }

    let ignored = 0;
    for (const [id, mark] of Object.entries(marks)) {
      if (!ranOut(mark, now)) continue;
      marks[id] = { ...mark, ignored: 1 };
      ignored += 1;
    }

    writeOfferMarks(marks);
    recordPass(plan, accepted, ignored);
    try {
      await postScheduled(apiRequest, { cards: armedCards(marks, now, lead), answered: answeredIds(marks, now) });
    } catch {
      // Ignored: the next pass sends the whole state again.
    }
  } catch (failure) {
    countFailure();
    reportError("nudge_refresh", failure);
  }
}

/** @param {readonly MeetingOffer[]} offers */
function withdrawOffersOf(offers) {
  return withdrawOffers(offers.map((o) => o.eventId));
}

/** @param {OfferPlan} plan @param {Set<string>} accepted @param {number} ignored */
function recordPass(plan, accepted, ignored) {
  const { allDay, declined, solo } = plan.counts;
  if (allDay + declined + solo > 0) recordEvent("meeting_offers_skipped", { all_day: allDay, declined, solo });
  recordEvent("meeting_offers_scheduled", { planned: plan.offers.length, armed: accepted.size });
  if (ignored > 0) recordEvent("meeting_offer_ignored", { count: ignored });
}

/**
 * Installs the planner once per page: passes when the window is shown again and when the reminder settings
 * change. The meetings list asks for its own pass each time it opens.
 * @param {OfferRouter | null} router the router a taken offer opens the Record screen with
 */
export function startOfferPlanner(router) {
  setOfferRouter(router);
  if (stopTriggers || !meetingOffersPart()) return;
  /** @type {(() => void)[]} */
  const stops = [];
  if (typeof document !== "undefined") {
    const doc = document;
    const onVisible = () => {
      if (doc.visibilityState === "visible") void offerPass("foreground");
    };
    doc.addEventListener("visibilitychange", onVisible);
    stops.push(() => doc.removeEventListener("visibilitychange", onVisible));
  }
  stops.push(onReminderChange(() => void offerPass("setting")));
  stopTriggers = () => {
    for (const stop of stops) stop();
  };
}

/** Stops the triggers and the retry and forgets the last pass (tests). */
export function resetPlanner() {
  stopTriggers?.();
  stopTriggers = null;
  cancelRetry();
  last = { at: 0, user: null, zone: null };
  failures = 0;
  timeZoneNow = realTimeZone;
  setOfferRouter(null);
}
