// The decisions of the call offers, without the page: which calls are candidates, how a call is offered, which
// one is offered, and what the offer says.
import { records } from "../shared/records.js";
import { textOf } from "../strings/index.js";
import { APP_MEETING_KIND } from "./kinds.js";

/**
 * @typedef {{ id: string, name: string, inCall?: boolean, micOpen?: boolean, meetingApp?: boolean }} CallSource
 * @typedef {{ id?: unknown, title?: unknown, online?: { kind?: unknown } | null }} OfferMeeting
 * @typedef {"recording" | "bar" | "banner"} OfferVerdict
 * @typedef {{ meeting: OfferMeeting | null, kind: string | null }} CallNote the calendar match of one call
 */

/**
 * Whether a calendar meeting of this online kind can be the call this application is in.
 * @param {unknown} meetingKind @param {string} appName @returns {boolean}
 */
export function kindFits(meetingKind, appName) {
  const appKind = Object.hasOwn(APP_MEETING_KIND, appName) ? APP_MEETING_KIND[appName] : null;
  if (appKind === null || meetingKind === "other") return true;
  return appKind === meetingKind;
}

/**
 * The sources as the capture plug-in listed them, keeping only well-formed ones.
 * @param {unknown} answer @returns {CallSource[]}
 */
export function sourcesOf(answer) {
  return records(answer).filter((s) => typeof s.id === "string" && typeof s.name === "string");
}

/**
 * The calls that may be offered, in the plug-in's order: in a call, not answered yet, not muted.
 * @param {CallSource[]} sources
 * @param {{ answered: (id: string) => boolean, muted: (name: string) => boolean }} say
 * @returns {CallSource[]}
 */
export function callCandidates(sources, { answered, muted }) {
  return sources.filter((s) => s.inCall === true && !answered(s.id) && !muted(s.name));
}

/**
 * How one call is offered: not at all while a recording runs; in the window's bar when the window is in front,
 * the call already had its card, or its microphone is not open; else on the card over other windows.
 * @param {CallSource} source @param {{ recording: boolean, front: boolean, told: boolean }} state
 * @returns {OfferVerdict}
 */
export function offerVerdict(source, { recording, front, told }) {
  if (recording) return "recording";
  if (front || told || source.micOpen !== true) return "bar";
  return "banner";
}

/** @param {CallSource[]} candidates @returns {CallSource | null} the one with an open microphone first */
export function pickCall(candidates) {
  return candidates.find((c) => c.micOpen === true) ?? candidates[0] ?? null;
}

/** @param {OfferMeeting} meeting @returns {string} the meeting's title as an offer shows it */
export function meetingTitle(meeting) {
  const title = typeof meeting.title === "string" ? meeting.title.trim() : "";
  return title === "" ? textOf("offerUntitled") : title;
}

/**
 * What the bar says: the meeting going on, else which application is in a call.
 * @param {CallSource} source @param {OfferMeeting | null} meeting @returns {string}
 */
export function offerText(source, meeting) {
  return meeting ? meetingTitle(meeting) : source.name + " " + textOf("inCall");
}
