// Meetings the service still holds as "recording" a day after they began, which this computer is not
// uploading: their capture ended somewhere without the service hearing of it, so each is closed as lost. Once
// per page life, after the first list of the user's own meetings. Another device might still hold such a
// recording; the service then refuses (409), which is expected and not reported.
import { apiStatusOf } from "../api/request.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { timeValue } from "../kit/time.js";

/** @typedef {import("./status.js").MeetingRecord} MeetingRecord */
/**
 * @typedef {{ uploadState: (id: string) => unknown, now: number,
 *             reportLost: (id: string) => Promise<unknown> }} GhostNeeds
 */

const STALE_MS = 24 * 3600 * 1000;

/** Statuses of a refusal that say the meeting is not this user's to close, or not open any more. */
const QUIET_REFUSALS = new Set([403, 404, 409]);

let done = false;

/** @returns {boolean} whether the report has run in this page's life */
export function ghostReportDone() {
  return done;
}

/** Lets the report run again (tests). */
export function resetGhostReport() {
  done = false;
}

/**
 * The user's meetings left "recording": begun more than 24 hours ago (a date that cannot be read says
 * nothing of its age), with nothing waiting for them on this computer.
 * @param {readonly MeetingRecord[]} meetings @param {GhostNeeds} needs @returns {MeetingRecord[]}
 */
export function ghostsOf(meetings, needs) {
  return meetings.filter((m) => {
    if (m.status !== "recording" || m.mine === false) return false;
    const started = timeValue(String(m.startedAt ?? ""));
    if (started === -Infinity || needs.now - started <= STALE_MS) return false;
    const state = needs.uploadState(m.id);
    return state === null || state === undefined;
  });
}

/**
 * Closes the ghosts one after the other, the first time it is called in this page's life; later calls do
 * nothing. Resolves with how many the service closed.
 * @param {readonly MeetingRecord[]} meetings @param {GhostNeeds} needs @returns {Promise<number>}
 */
export async function reportGhosts(meetings, needs) {
  if (done) return 0;
  done = true;
  const ghosts = ghostsOf(meetings, needs);
  if (ghosts.length === 0) return 0;
  let closed = 0;
  let refused = 0;
  let unsent = 0;
  for (const ghost of ghosts) {
    try {
      await needs.reportLost(ghost.id);
      closed += 1;
    } catch (failure) {
      const status = apiStatusOf(failure);
      if (status === null) {
        unsent += 1;
        continue;
      }
      refused += 1;
      if (!QUIET_REFUSALS.has(status)) reportError("ghost_report", failure, { status });
    }
  }
  recordEvent("ghosts_reported", { found: ghosts.length, closed, refused, unsent });
  return closed;
}
