// The meetings list by day: newest day first, newest meeting first within a day. A date the page cannot read
// still shows, under a head of its own raw text, after every day that could be read.
import { dayKey, dayText, timeValue } from "../kit/time.js";

/** @typedef {import("./status.js").MeetingRecord} MeetingRecord */
/** @typedef {{ key: string, meetings: MeetingRecord[] }} DayGroup */

/** @param {MeetingRecord} meeting @returns {string} */
function stampOf(meeting) {
  const stamp = meeting?.startedAt;
  return typeof stamp === "string" ? stamp : String(stamp ?? "");
}

/**
 * @param {readonly MeetingRecord[]} meetings @returns {DayGroup[]}
 */
export function groupByDay(meetings) {
  /** @type {Map<string, MeetingRecord[]>} */
  const readable = new Map();
  /** @type {Map<string, MeetingRecord[]>} */
  const unreadable = new Map();
  for (const meeting of meetings) {
    const stamp = stampOf(meeting);
    const days = timeValue(stamp) === -Infinity ? unreadable : readable;
    const key = dayKey(stamp);
    const day = days.get(key);
    if (day) day.push(meeting);
    else days.set(key, [meeting]);
  }
  // Array sorting is stable, so meetings whose times tie (or cannot be read) keep the service's order.
  const newestFirst = (/** @type {MeetingRecord[]} */ day) =>
    day.sort((a, b) => {
      const ta = timeValue(stampOf(a));
      const tb = timeValue(stampOf(b));
      return ta === tb ? 0 : tb > ta ? 1 : -1;
    });
  const keys = [...readable.keys()].sort((a, b) => (a === b ? 0 : a < b ? 1 : -1));
  return [
    ...keys.map((key) => ({ key, meetings: newestFirst(/** @type {MeetingRecord[]} */ (readable.get(key))) })),
    ...[...unreadable].map(([key, day]) => ({ key, meetings: day })),
  ];
}

/**
 * The head over a day: "Today", "Yesterday", "7 Mar", or the raw text of a date that cannot be read.
 * @param {DayGroup} group @param {number} now @returns {string}
 */
export function dayHead(group, now) {
  return dayText(stampOf(group.meetings[0]), now);
}
