// The recording in progress, published by the Record screen to whoever shows it elsewhere: the record pill,
// the upcoming list and the router (a meeting that is being recorded opens the Record screen).
import { listenerSet } from "../shared/listeners.js";

/**
 * @typedef {{ writtenSec: number, state: "recording" | "paused" | "stalled" | "stopping",
 *             meetingId: string | null, eventKey: string | null, held: boolean,
 *             hold: () => unknown, stop: () => unknown }} LiveRecording
 */

/** @type {LiveRecording | null} */
let current = null;
/** @type {ReturnType<typeof listenerSet<[LiveRecording | null]>>} */
const listeners = listenerSet();

/** @param {LiveRecording | null} a @param {LiveRecording | null} b @returns {boolean} */
function sameShown(a, b) {
  if (a === null || b === null) return a === b;
  return (
    a.writtenSec === b.writtenSec &&
    a.state === b.state &&
    a.eventKey === b.eventKey &&
    a.meetingId === b.meetingId &&
    a.held === b.held
  );
}

/**
 * Publishes the recording (or null when none runs). A publication that would show nothing new is dropped,
 * since the Record screen publishes on every status poll.
 * @param {LiveRecording | null} live
 */
export function publishLive(live) {
  const next = live ?? null;
  if (sameShown(current, next)) return;
  current = next;
  listeners.tell(next);
}

/**
 * Calls fn on every accepted publication.
 * @param {(live: LiveRecording | null) => void} fn @returns {() => void} unsubscribe
 */
export function onLive(fn) {
  return listeners.add(fn);
}

/** @returns {LiveRecording | null} */
export function currentLive() {
  return current;
}

/** Forgets the recording and every subscriber (tests). */
export function resetLive() {
  current = null;
  listeners.clear();
}
