// The "Coming up" box beside the meetings list: today's calendar meetings still ahead or under way, each a row
// that records it (or opens its recording), and above them a note when there is no calendar to read or one
// needs connecting again.
import { reportError, runReportingCrashes } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { clear, el } from "../kit/el.js";
import { scheduler } from "../kit/scheduler.js";
import { timeOfDay } from "../kit/time.js";
import { currentLive, onLive } from "../record/live.js";
import { inviteChoiceOf } from "../record/invite.js";
import { fill, textOf, textWithCount } from "../strings/index.js";
import { calendarsPart, providerName } from "./connect.js";
import { noteTakenOffer, stampMs } from "./offers.js";
import {
  eventKey,
  readUpcomingResult,
  recordedByKey,
  recordingOfKey,
  rememberUpcomingChoice,
  tidyRecordedEvents,
} from "./upcoming.js";

/**
 * @typedef {import("./upcoming.js").UpcomingEvent} UpcomingEvent
 * @typedef {import("./upcoming.js").CalendarTrouble} CalendarTrouble
 * @typedef {import("../record/live.js").LiveRecording} LiveRecording
 * @typedef {{ toRecord(): unknown, toDetail(id: string): unknown,
 *             toProfile(options: { door: string, via: string }): unknown }} BoxRouter
 * @typedef {{ node: HTMLElement, refresh: () => void, offering: () => boolean, stop: () => void }} UpcomingBox
 */

/** The times on the rows move on this often. */
export const REDRAW_MS = 30_000;
/** Up to this long before its start, a row counts the minutes instead of showing the time. */
export const COUNTDOWN_MS = 900_000;
const MINUTE_MS = 60_000;
/** Names shown per row; the rest are counted. */
const NAMES_SHOWN = 3;

/**
 * Today's meetings that have not ended, by start. "Today" runs from this local midnight to the next one, taken
 * from the calendar date, since a day with a clock change is 23 or 25 hours long.
 * @param {readonly UpcomingEvent[]} events @param {number} now
 * @returns {{ event: UpcomingEvent, start: number }[]}
 */
export function todaysRows(events, now) {
  const day = new Date(now);
  const from = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  const to = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime();
  /** @type {{ event: UpcomingEvent, start: number }[]} */
  const rows = [];
  for (const event of events) {
    if (event.allDay === true) continue;
    const start = stampMs(event.startsAt);
    const end = stampMs(event.endsAt);
    if (!Number.isFinite(start) || !Number.isFinite(end)) continue;
    if (start < from || start >= to || end <= now) continue;
    rows.push({ event, start });
  }
  return rows.sort((a, b) => a.start - b.start);
}

/** @param {readonly string[]} names @returns {string} */
function whoText(names) {
  const shown = names.slice(0, NAMES_SHOWN).join(", ");
  const more = names.length - NAMES_SHOWN;
  return more > 0 ? shown + " " + textWithCount("andMore", more) : shown;
}

/**
 * The box. It stays hidden until the first good read; a read that fails or that a calendar change overtook
 * leaves what it showed, since an empty box would tell the user their day is free.
 * @param {BoxRouter} router
 * @param {() => void} offering told whenever the note card comes or goes
 * @returns {UpcomingBox}
 */
export function upcomingBox(router, offering) {
  const node = el("section", "upcoming");
  node.hidden = true;
  const note = el("div", "aside-card up-note");
  const head = el("h2", "up-head", textOf("upcoming"));
  const list = el("div", "aside-card up-list");
  node.append(note, head, list);

  /** @type {UpcomingEvent[]} */
  let events = [];
  /** @type {CalendarTrouble[]} */
  let unread = [];
  /** @type {number | null} */
  let connected = null;
  /** @type {Map<string, string>} */
  let recorded = new Map();
  let loaded = false;
  let noteShown = false;
  let stopped = false;
  /** Numbers the reads: only the one started last may change the box. */
  let readSeq = 0;
  /** @type {unknown} */
  let timer = null;
  let live = currentLive();

  /** @param {boolean} shown */
  const setNote = (shown) => {
    note.hidden = !shown;
    if (shown === noteShown) return;
    noteShown = shown;
    runReportingCrashes("upcoming_offering", offering);
  };

  const openCalendars = () =>
    runReportingCrashes("upcoming_calendars", () => router.toProfile({ door: "calendar", via: "list" }));

  /** @param {string} title */
  const noteRow = (title) => {
    const row = el("button", "up-row up-do");
    row.type = "button";
    const chevron = el("span", "up-chev", "›");
    chevron.setAttribute("aria-hidden", "true");
    row.append(el("span", "row-title", title), chevron);
    row.addEventListener("click", openCalendars);
    return row;
  };

  const drawNote = () => {
    clear(note);
    if (calendarsPart() === null) return false;
    if (connected === 0) {
      note.append(noteRow(textOf("upcomingConnect")));
      return true;
    }
    const trouble = unread.find((entry) => entry.reason === "reconnect");
    if (!trouble) return false;
    const name = providerName(typeof trouble.provider === "string" ? trouble.provider : "");
    note.append(noteRow(fill(textOf("reconnectCalendar"), "{name}", name)));
    if (trouble.scopeGap === true) note.append(el("p", "muted set-note", textOf("calendarBoxUnticked")));
    return true;
  };

  /** @param {UpcomingEvent} event @param {number} start */
  const clicked = (event, start) => {
    const key = eventKey(event);
    const recordingId = recordingOfKey(key, recorded);
    if (recordingId) {
      recordEvent("upcoming_opened");
      runReportingCrashes("upcoming_open", () => router.toDetail(recordingId));
      return;
    }
    if (currentLive()) {
      runReportingCrashes("upcoming_record", () => router.toRecord());
      return;
    }
    recordEvent("upcoming_taken", { minutes: Math.round((start - scheduler.now()) / MINUTE_MS) });
    noteTakenOffer(typeof event.id === "string" ? event.id : "", "list", "card");
    rememberUpcomingChoice(inviteChoiceOf(event));
    runReportingCrashes("upcoming_record", () => router.toRecord());
  };

  /** @param {UpcomingEvent} event @param {number} start @param {number} now */
  const row = (event, start, now) => {
    const key = eventKey(event);
    const choice = inviteChoiceOf(event);
    const beingRecorded = live !== null && live.eventKey === key;
    const recordingId = recordingOfKey(key, recorded);
    const button = el("button", "up-row");
    button.type = "button";

    const when = el("span", "row-meta up-when");
    if (beingRecorded) when.append(el("span", "working", textOf("recording")));
    else if (recordingId) when.textContent = textOf("upcomingRecorded");
    else if (start <= now) {
      when.textContent = textOf("upcomingNow");
      when.classList.add("up-now");
    } else if (start - now <= COUNTDOWN_MS) {
      when.textContent = textWithCount("upcomingIn", Math.ceil((start - now) / MINUTE_MS));
    } else when.textContent = timeOfDay(String(event.startsAt));

    const line = el("span", "up-line");
    line.append(when, el("span", "row-title", choice.title || textOf("inviteUntitled")));
    button.append(line);
    const names = choice.invite.attendees;
    if (names.length > 0) button.append(el("span", "up-who", whoText(names)));
    if (beingRecorded || recordingId) button.append(el("span", "up-act", textOf("upcomingOpen")));
    else if (live === null) button.append(el("span", "up-act", textOf("upcomingRecord")));
    button.addEventListener("click", () => clicked(event, start));
    return button;
  };

  const draw = () => {
    if (stopped || !loaded) return;
    const now = scheduler.now();
    const rows = todaysRows(events, now);
    clear(list);
    for (const { event, start } of rows) list.append(row(event, start, now));
    list.hidden = rows.length === 0;
    head.hidden = list.hidden;
    setNote(drawNote());
    node.hidden = list.hidden && note.hidden;
  };

  const scheduleRedraw = () => {
    scheduler.clearTimeout(timer);
    timer = scheduler.setTimeout(() => {
      if (stopped) return;
      draw();
      scheduleRedraw();
    }, REDRAW_MS);
  };

  const read = () => {
    if (stopped) return;
    const seq = ++readSeq;
    void readUpcomingResult().then((result) => {
      if (stopped || seq !== readSeq) return;
      if (!result.ok) {
        if (result.failed) reportError("upcoming_section", result.failure);
        return;
      }
      const answer = result.answer;
      events = answer.events;
      unread = answer.unread;
      connected = answer.connected;
      recorded = recordedByKey(answer.recorded);
      tidyRecordedEvents(answer.recorded);
      loaded = true;
      draw();
      const shown = list.childElementCount;
      if (shown > 0) recordEvent("upcoming_shown", { count: shown });
    });
  };

  /** @param {LiveRecording | null} next */
  const liveChanged = (next) => {
    const before = live;
    live = next;
    if (before !== null && next === null) {
      draw();
      read();
      return;
    }
    if (before === null || next === null || before.state !== next.state || before.eventKey !== next.eventKey) draw();
  };

  const onVisibility = () => {
    if (document.visibilityState === "visible") read();
  };

  const offLive = onLive(liveChanged);
  document.addEventListener("visibilitychange", onVisibility);
  scheduleRedraw();
  read();

  return {
    node,
    refresh: read,
    offering: () => noteShown,
    stop() {
      if (stopped) return;
      stopped = true;
      scheduler.clearTimeout(timer);
      offLive();
      document.removeEventListener("visibilitychange", onVisibility);
    },
  };
}
