// What a meeting's row says about it: a word of work still going on, a verdict, and the people who spoke. The
// meeting screen says the same words, so they are worked out here once, without touching the page.
import { isUnannouncedTruncation } from "../record/coverage.js";
import { fill, meetingStatusWord, textOf } from "../strings/index.js";
import { normalizeName } from "../transcript/names.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */
/** @typedef {import("./needs.js").UploadState} UploadState */
/** @typedef {import("./needs.js").UploadProgress} UploadProgress */
/**
 * One meeting as the service lists it; only the members the lists read are named.
 * @typedef {{ id: string, title?: string | null, startedAt?: string, durationSec?: number, wallClockSec?: number,
 *             announced?: boolean, fragment?: string | null, status?: string, failureKind?: string,
 *             lost?: boolean, mine?: boolean, visibility?: string, link?: unknown, published?: boolean,
 *             origin?: string, speakers?: { label?: string, name?: string, source?: string }[],
 *             voices?: number, [more: string]: unknown }} MeetingRecord
 */
/**
 * `wait`: work in progress, or null. `said`: a verdict, or null; `gone` means the recording can never become a
 * meeting any more.
 * @typedef {{ wait: string | null, said: { key: TextKey, word: string, gone: boolean } | null }} StatusWords
 */

/** The statuses after which a meeting no longer moves. */
export const FINAL_STATUSES = Object.freeze(["done", "failed"]);

/** Failure kinds that mean the audio itself never arrived. */
const LOST_KINDS = new Set(["cut_off", "no_audio"]);

/** Named speakers shown before the rest are counted. */
const NAMES_SHOWN = 3;

/** @param {unknown} status @returns {boolean} */
export function isFinalStatus(status) {
  return typeof status === "string" && FINAL_STATUSES.includes(status);
}

/** @param {TextKey} key @param {boolean} gone */
function verdict(key, gone) {
  return { key, word: textOf(key), gone };
}

/**
 * The first row that applies, in order: the local upload state, a lost recording, a failure, a status still
 * moving. Then a meeting whose recording was cut short says so, unless the verdict already is that it is gone.
 * @param {UploadState | null | undefined} localState @param {MeetingRecord} meeting
 * @param {UploadProgress | null | undefined} progress @returns {StatusWords}
 */
export function statusWords(localState, meeting, progress) {
  /** @type {StatusWords} */
  const words = { wait: null, said: null };
  if (localState === "noaudio") {
    words.said = verdict("uploadNoAudio", true);
  } else if (localState === "refused") {
    words.said = verdict("uploadRefused", false);
  } else if (localState === "waiting" || localState === "uploading") {
    const nothingSent = !(progress && Number(progress.sent) > 0);
    words.wait = textOf(localState === "waiting" && nothingSent ? "uploadWaiting" : "uploadingAudio");
  } else if (meeting.lost === true) {
    words.said = verdict("lost", true);
  } else if (meeting.status === "failed") {
    words.said = LOST_KINDS.has(String(meeting.failureKind)) ? verdict("failedLost", true) : verdict("failed", false);
  } else if (meeting.status !== "done") {
    const word = meetingStatusWord(typeof meeting.status === "string" ? meeting.status : "");
    if (word !== "") words.wait = word;
  }
  if (words.said?.gone !== true && isCutShort(meeting)) words.said = verdict("truncated", true);
  return words;
}

/**
 * The audio is a rebuilt fragment, or it lost its end without the service having said so.
 * @param {MeetingRecord} meeting @returns {boolean}
 */
export function isCutShort(meeting) {
  const fragment = meeting.fragment;
  if (fragment !== undefined && fragment !== null && fragment !== "") return true;
  return isUnannouncedTruncation(meeting.durationSec, meeting.wallClockSec, meeting.announced);
}

/**
 * "Ana, Bob and 3 more": the named speakers, each person once (compared by their normalised name; the first
 * written form wins), at most three, then how many more: further names and the voices heard beyond the named.
 * Null when nobody is named.
 * @param {MeetingRecord} meeting @returns {string | null}
 */
export function peopleLine(meeting) {
  const speakers = Array.isArray(meeting.speakers) ? meeting.speakers : [];
  /** @type {Map<string, string>} */
  const distinct = new Map();
  for (const speaker of speakers) {
    const name = typeof speaker?.name === "string" ? speaker.name.trim() : "";
    if (name === "") continue;
    const key = normalizeName(name);
    if (!distinct.has(key)) distinct.set(key, name);
  }
  if (distinct.size === 0) return null;
  const shown = [...distinct.values()].slice(0, NAMES_SHOWN).join(", ");
  const voices = typeof meeting.voices === "number" && Number.isFinite(meeting.voices) ? Math.floor(meeting.voices) : 0;
  const more = Math.max(0, distinct.size - NAMES_SHOWN) + Math.max(0, voices - distinct.size);
  return more > 0 ? shown + " " + fill(textOf("andMore"), "{n}", String(more)) : shown;
}
