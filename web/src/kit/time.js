// Time and date words for lists, the meeting screen, the Record screen and the pill. Dates are local.
import { shortMonth, textOf } from "../strings/index.js";
import { el } from "./el.js";

const DAY_MS = 86_400_000;

/** @param {number} n @returns {string} */
function two(n) {
  return String(n).padStart(2, "0");
}

/** @param {string} text @returns {Date | null} */
function parsed(text) {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms) : null;
}

/**
 * Whole seconds as "03:07", or from one hour as "1:02:03".
 * @param {number} seconds @returns {string}
 */
export function clockText(seconds) {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? h + ":" + two(m) + ":" + two(s) : two(m) + ":" + two(s);
}

/** @param {string} stamp @returns {string} local "09:05", or the text unchanged when unparsable */
export function timeOfDay(stamp) {
  const date = parsed(stamp);
  return date ? two(date.getHours()) + ":" + two(date.getMinutes()) : stamp;
}

/** @param {Date} date @returns {number} the local midnight that starts the date's day */
function midnight(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/**
 * The day word and whether it names a year. A 23- or 25-hour day still counts as one, since the distance between
 * midnights is rounded.
 * @param {Date | number} date @param {Date | number} now @returns {{ word: string, withYear: boolean }}
 */
function dayParts(date, now) {
  const d = new Date(date);
  const n = new Date(now);
  const days = Math.round((midnight(n) - midnight(d)) / DAY_MS);
  if (days === 0) return { word: textOf("today"), withYear: false };
  if (days === 1) return { word: textOf("yesterday"), withYear: false };
  const word = d.getDate() + " " + shortMonth(d.getMonth());
  return d.getFullYear() === n.getFullYear() ? { word, withYear: false } : { word: word + " " + d.getFullYear(), withYear: true };
}

/**
 * "Today", "Yesterday", else "7 Mar", with " 2024" when the year is not now's.
 * @param {Date | number} date @param {Date | number} now @returns {string}
 */
export function dayWord(date, now) {
  return dayParts(date, now).word;
}

/** @param {string} stamp @param {Date | number} now @returns {string} */
export function dayText(stamp, now) {
  const date = parsed(stamp);
  return date ? dayWord(date, now) : stamp;
}

/**
 * The day word and the time, unless the word carries a year: yesterday's meeting on New Year's Day keeps its time.
 * @param {string} stamp @param {Date | number} now @returns {string}
 */
export function dayAndTime(stamp, now) {
  const date = parsed(stamp);
  if (!date) return stamp;
  const { word, withYear } = dayParts(date, now);
  return withYear ? word : word + " " + timeOfDay(stamp);
}

/** @param {string} stamp @returns {string} the local date as "2025-03-07" */
export function dayKey(stamp) {
  const date = parsed(stamp);
  return date ? date.getFullYear() + "-" + two(date.getMonth() + 1) + "-" + two(date.getDate()) : stamp;
}

/** @param {string} stamp @returns {number} milliseconds since 1970, or -Infinity when unparsable */
export function timeValue(stamp) {
  const ms = Date.parse(stamp);
  return Number.isFinite(ms) ? ms : -Infinity;
}

/**
 * "2 min" from a minute on, else "0 sec" for nothing and at least "1 sec" for anything.
 * @param {number} seconds @returns {string}
 */
export function durationWord(seconds) {
  // A negative or unreadable length is no length at all, not the shortest one.
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const t = Math.round(s);
  if (t >= 60) return Math.round(t / 60) + " " + textOf("min");
  if (s === 0) return "0 " + textOf("sec");
  return Math.max(1, t) + " " + textOf("sec");
}

/**
 * @param {string} text @param {number} [seconds] @returns {HTMLDivElement}
 */
export function rowEnd(text, seconds) {
  const node = el("div", "row-end");
  if (seconds !== undefined && seconds !== 0) node.append(el("span", null, durationWord(seconds)));
  node.append(el("span", null, text));
  return node;
}
