// What the meeting screen shows where the summary or transcript is not there yet: the recording still on this
// computer, a recording that never reached the service, a failure, or the service's work in progress.
// Search highlighting passes all of it by (data-chrome).
import { el } from "../kit/el.js";
import { isBlank } from "../shared/text.js";
import { meetingStatusWord, textOf } from "../strings/index.js";
import { reachLine } from "../meetings/row.js";
import { statusWords } from "../meetings/status.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */
/** @typedef {import("../meetings/needs.js").UploadState} UploadState */
/** @typedef {import("../meetings/needs.js").UploadProgress} UploadProgress */
/** @typedef {{ kind: string | null, title: TextKey, hint: TextKey | null }} FailureWords */

/** The failure kinds the page has words for: title and hint. */
/** @type {Readonly<Record<string, readonly [TextKey, TextKey]>>} */
export const FAILURE_KINDS = Object.freeze({
  cut_off: /** @type {const} */ (["failCutOff", "failCutOffHint"]),
  no_audio: /** @type {const} */ (["failNoAudio", "failNoAudioHint"]),
  bad_format: /** @type {const} */ (["failBadFormat", "failBadFormatHint"]),
  vendor_timeout: /** @type {const} */ (["failTimeout", "failTimeoutHint"]),
  summary: /** @type {const} */ (["failSummary", "failSummaryHint"]),
  internal: /** @type {const} */ (["failInternal", "failInternalHint"]),
});

/**
 * Which failure to tell. A meeting with its text is only missing the summary, whatever the service called it,
 * unless the service said a retry cannot help. The summary's hint points at the Transcript tab, which the split
 * layout does not have.
 * @param {any} meeting @param {boolean} split @returns {FailureWords}
 */
export function failureKindOf(meeting, split) {
  const hasText = !isBlank(meeting?.transcript);
  let kind = typeof meeting?.failureKind === "string" ? meeting.failureKind : null;
  if (hasText && meeting?.retryable !== false) kind = "summary";
  else if (kind === "summary" && !hasText) kind = "internal";
  if (kind === null || !Object.hasOwn(FAILURE_KINDS, kind)) return { kind, title: "failedBody", hint: null };
  const [title, hint] = FAILURE_KINDS[kind];
  return { kind, title, hint: kind === "summary" && split ? null : hint };
}

/** @param {Element} box @returns {Element} the box, every element in it marked as chrome */
function asChrome(box) {
  box.setAttribute("data-chrome", "");
  for (const inner of box.querySelectorAll("*")) inner.setAttribute("data-chrome", "");
  return box;
}

/** @param {TextKey} title @param {TextKey | null} hint @returns {HTMLDivElement} */
function troubleBox(title, hint) {
  const box = el("div", "errbox");
  box.append(el("p", "bad", textOf(title)));
  if (hint) box.append(el("p", "muted", textOf(hint)));
  return box;
}

/**
 * The failure box, with Retry for the user's own meeting when a retry can help. Retry answers once the
 * meeting has loaded again; the button stays disabled until then.
 * @param {any} meeting
 * @param {{ split: boolean, own: boolean, onRetry: () => Promise<unknown> }} options
 * @returns {HTMLDivElement}
 */
export function failureBox(meeting, { split, own, onRetry }) {
  const words = failureKindOf(meeting, split);
  const box = troubleBox(words.title, words.hint);
  box.classList.add("fail-box");
  if (own && meeting?.retryable !== false) {
    const retry = el("button", "btn", textOf("retry"));
    retry.type = "button";
    retry.addEventListener("click", () => {
      if (retry.disabled) return;
      retry.disabled = true;
      void Promise.resolve()
        .then(onRetry)
        .catch(() => {})
        .then(() => {
          retry.disabled = false;
        });
    });
    box.append(retry);
  }
  return /** @type {HTMLDivElement} */ (asChrome(box));
}

/**
 * The box of a recording that is still on this computer, or null when the local state needs none.
 * @param {string} id @param {UploadState | null | undefined} local @param {any} meeting
 * @param {UploadProgress | null | undefined} progress
 * @returns {HTMLDivElement | null}
 */
export function uploadBox(id, local, meeting, progress) {
  if (local === "noaudio") return /** @type {HTMLDivElement} */ (asChrome(troubleBox("uploadNoAudio", "uploadNoAudioHint")));
  if (local === "refused") return /** @type {HTMLDivElement} */ (asChrome(troubleBox("uploadRefused", "uploadRefusedHint")));
  if (local !== "waiting" && local !== "uploading") return null;
  const box = el("div", "waiting upload-wait");
  box.append(progress ? reachLine(id, progress) : el("div", "spinner"));
  const wait = statusWords(local, meeting ?? { id }, progress ?? null).wait;
  if (wait) box.append(el("p", "muted", wait + "…"));
  return /** @type {HTMLDivElement} */ (asChrome(box));
}

/**
 * The first state that applies to a meeting whose summary or transcript is missing.
 * @param {any} meeting
 * @param {{ local: UploadState | null | undefined, progress: UploadProgress | null | undefined, split: boolean,
 *           own: boolean, onRetry: () => Promise<unknown> }} options
 * @returns {HTMLDivElement}
 */
export function stateBox(meeting, { local, progress, split, own, onRetry }) {
  if (local && !(Number(meeting?.audioBytes) > 0)) {
    const box = uploadBox(String(meeting?.id ?? ""), local, meeting, progress);
    if (box) return box;
  }
  if (meeting?.lost === true) return /** @type {HTMLDivElement} */ (asChrome(troubleBox("lostTitle", "lostHint")));
  if (meeting?.status === "failed") return failureBox(meeting, { split, own, onRetry });
  const box = el("div", "waiting");
  box.append(el("div", "spinner"));
  box.append(el("p", "muted", meetingStatusWord(String(meeting?.status ?? "")) + "…"));
  return /** @type {HTMLDivElement} */ (asChrome(box));
}
