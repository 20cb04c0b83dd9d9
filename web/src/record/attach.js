// What a Record screen needs to take over a capture that was already running (a reload mid-recording), read
// from one capture_status answer.

/**
 * @typedef {{ meetingId?: string, startedAt: number, writtenSec: number, pendingStop: boolean }} AttachInfo
 */

/** @param {unknown} value @returns {number | null} */
function finite(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/**
 * The attach information of a status answer; null unless a capture records or waits for its stop.
 * @param {any} status a capture_status answer
 * @param {number} nowMs the page's clock
 * @returns {AttachInfo | null}
 */
export function attachInfo(status, nowMs) {
  if (!status || typeof status !== "object") return null;
  const pendingStop = status.pendingStop === true;
  if (status.recording !== true && !pendingStop) return null;
  const elapsed = Math.max(0, finite(status.elapsedSec) ?? 0);
  const started = finite(status.startedAt);
  /** @type {AttachInfo} */
  const info = {
    startedAt: started ?? nowMs - elapsed * 1000,
    writtenSec: Math.max(0, finite(status.writtenSec) ?? finite(status.elapsedSec) ?? 0),
    pendingStop,
  };
  if (typeof status.meetingId === "string" && status.meetingId !== "") return { meetingId: status.meetingId, ...info };
  return info;
}
