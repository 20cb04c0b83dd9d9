// Sorting the native upload's refusal texts into what the queue does next.
//
// The status is read only where the native side writes it, at the start of its own line. A status quoted
// further on (a proxy's words, a body, a file path such as "…/HTTP 410 x.ogg") must never delete a recording
// or refuse it for good.

/**
 * @typedef {"wait_stop" | "rebuild" | "remove" | "wait_on" | "unjoinable" | "refused" | "ask_on" | "ask_stop"} UploadOutcome
 * @typedef {{ status: number | null, outcome: UploadOutcome }} UploadClass
 */

const NATIVE_STATUS = /^upload (rejected|failed): HTTP (\d{3})(?!\d)/;

/** Local file failures: the next recording may well be readable, so the pass goes on. */
const FILE_FAILURES = ["no audio at ", "cannot read "];

/**
 * The HTTP status the native side put at the start of its refusal, or null.
 * @param {unknown} text @returns {number | null}
 */
export function uploadStatusOf(text) {
  if (typeof text !== "string") return null;
  const m = NATIVE_STATUS.exec(text);
  return m ? Number(m[2]) : null;
}

/** @param {unknown} text @returns {boolean} */
function isFileFailure(text) {
  return typeof text === "string" && FILE_FAILURES.some((start) => text.startsWith(start));
}

/**
 * @param {unknown} text a refusal text, as the native side or the queue wrote it
 * @returns {UploadClass}
 */
export function classifyUploadError(text) {
  const status = uploadStatusOf(text);
  /** @type {UploadOutcome} */
  let outcome;
  if (status === 401) outcome = "wait_stop";
  else if (status === 404) outcome = "rebuild";
  else if (status === 410) outcome = "remove";
  else if (status === 413) outcome = "wait_on";
  else if (status === 422) outcome = "unjoinable";
  else if (status !== null && status >= 400 && status <= 499) outcome = "refused";
  else if (isFileFailure(text)) outcome = "ask_on";
  else outcome = "ask_stop";
  return { status, outcome };
}

/**
 * Whether a pass tries the next recording after this failure. It stops on whatever would fail the next one
 * the same way: no session (401), the service or the network down, an attempt that never answered.
 * @param {unknown} text the failure that reached the pass @returns {boolean}
 */
export function passGoesOn(text) {
  if (isFileFailure(text)) return true;
  const status = uploadStatusOf(text);
  return status !== null && status >= 400 && status <= 499 && status !== 401;
}
