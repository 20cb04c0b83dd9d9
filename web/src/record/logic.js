// The Record screen's decisions that need no page: the recorder wrapper that lets a cancel overtake a start,
// the reading of a refused start, the automatic title of a call, the notes' time stamps and the choices made
// when a recording ends.
import { textOrEmpty } from "../shared/text.js";
import { fill, textOf } from "../strings/index.js";

/**
 * One line of the typed notes. `at` is the capture's elapsed seconds when the line was written; null for a
 * blank line or a line written before the capture ran.
 * @typedef {{ at: number | null, text: string }} NoteLine
 */

/** A start that a stop overtook, after the start had opened the microphone (the stop then closed it). */
export const START_CANCELLED_OPENED = "start cancelled — the microphone it opened was closed";
/** A start that a stop overtook, and that was refused anyway. */
export const START_CANCELLED_UNOPENED = "start cancelled — no microphone was ever opened";
/** A stop that waited for a start that never opened anything: there was nothing to stop. */
export const NOT_RECORDING = "not recording";

/**
 * Whether a rejection text is one of the wrapper's own cancellations rather than the native side's refusal:
 * the screen shows nothing for those.
 * @param {unknown} text @returns {boolean}
 */
export function isStartCancellation(text) {
  return text === START_CANCELLED_OPENED || text === START_CANCELLED_UNOPENED;
}

/**
 * @template {{ start: (id: any, texts?: any) => any, stop: () => any }} R
 * @param {R} recorder the platform's recorder
 * @returns {R} the same members, with a `stop` that may come while `start` is still on its way
 */
export function cancellableRecorder(recorder) {
  /** @type {{ cancelled: boolean, opened: Promise<boolean> } | null} */
  let pending = null;

  /** @param {any} id @param {any} [texts] */
  const start = async (id, texts) => {
    /** @type {Promise<unknown>} */
    let run;
    // Called before any await: the real start reads what a call offer left for it at the moment it is asked.
    try {
      run = Promise.resolve(recorder.start(id, texts));
    } catch (error) {
      run = Promise.reject(error);
    }
    const entry = {
      cancelled: false,
      opened: run.then(
        () => true,
        () => false,
      ),
    };
    pending = entry;
    /** @type {unknown} */
    let answer;
    try {
      answer = await run;
    } catch (error) {
      if (entry.cancelled) throw new Error(START_CANCELLED_UNOPENED);
      throw error;
    } finally {
      if (pending === entry) pending = null;
    }
    if (entry.cancelled) throw new Error(START_CANCELLED_OPENED);
    return answer;
  };

  const stop = async () => {
    const entry = pending;
    if (entry) {
      // Stopping before the capture exists would leave the one the start is opening running for good.
      entry.cancelled = true;
      if (!(await entry.opened)) throw new Error(NOT_RECORDING);
    }
    return recorder.stop();
  };

  return /** @type {R} */ ({ ...recorder, start, stop });
}

/** "already" and then, within 20 characters, "recording" or "open": the capture runs under another screen. */
const BUSY = /\balready\b[\s\S]{0,20}?\b(?:recording|open)\b/i;
const DENIED = /permission denied/i;
const DENIED_LEAD = /^permission denied:\s*/i;

/**
 * How a start was refused. Any value may come in; what is not a text reads as "".
 * @param {unknown} text the rejection's text
 * @returns {"busy" | "denied" | "other"}
 */
export function startRefusal(text) {
  const said = textOrEmpty(text);
  if (BUSY.test(said)) return "busy";
  if (DENIED.test(said)) return "denied";
  return "other";
}

/**
 * The system's own words after "permission denied:", trimmed; "" when the text has no such lead or nothing
 * follows it, so the caller falls back to its own sentence.
 * @param {unknown} text @returns {string}
 */
export function deniedDetail(text) {
  const said = textOrEmpty(text).trim();
  const lead = DENIED_LEAD.exec(said);
  return lead ? said.slice(lead[0].length).trim() : "";
}

/** Browsers hold meetings; every other program holds calls. Compared ignoring case. */
const BROWSERS = ["chrome", "safari", "firefox", "edge"];

/** Bulgarian says "във" rather than "в" before a word that starts with these sounds. */
const VAV_INITIALS = "FfVvВвФф";
const IN_APP = "в {app}";
const INTO_APP = "във {app}";

/**
 * The automatic title of a meeting recorded from a call, or null without a program's name.
 * @param {unknown} appName the name of the program that holds the call
 * @returns {string | null}
 */
export function callTitle(appName) {
  const name = textOrEmpty(appName).trim();
  if (name === "") return null;
  let text = textOf(BROWSERS.includes(name.toLowerCase()) ? "meetingIn" : "callIn");
  if (VAV_INITIALS.includes(name[0])) {
    const at = text.indexOf(IN_APP);
    if (at >= 0) text = text.slice(0, at) + INTO_APP + text.slice(at + IN_APP.length);
  }
  return fill(text, "{app}", name);
}

/**
 * The notes' lines after an edit. Lines the edit left alone at the top and at the bottom keep the time they
 * were first written; only the lines in between take the new time.
 * @param {readonly NoteLine[]} lines the lines before the edit
 * @param {string} text the whole new text
 * @param {number | null} at the capture's elapsed seconds now, or null before it runs
 * @returns {NoteLine[]}
 */
export function mergeNoteLines(lines, text, at) {
  const old = Array.isArray(lines) ? lines : [];
  const next = textOrEmpty(text).split("\n");
  const stamp = typeof at === "number" && Number.isFinite(at) ? at : null;
  let head = 0;
  while (head < old.length && head < next.length && old[head].text === next[head]) head += 1;
  let tail = 0;
  while (
    tail < old.length - head &&
    tail < next.length - head &&
    old[old.length - 1 - tail].text === next[next.length - 1 - tail]
  ) {
    tail += 1;
  }
  /** @param {NoteLine} line @returns {NoteLine} */
  const kept = (line) => ({ at: line.at, text: line.text });
  return [
    ...old.slice(0, head).map(kept),
    ...next.slice(head, next.length - tail).map((line) => ({ at: line.trim() === "" ? null : stamp, text: line })),
    ...old.slice(old.length - tail).map(kept),
  ];
}

/**
 * Under which id a stopped recording is queued, and what the queue knows of its meeting on the service.
 * @param {string | null | undefined} confirmed the id the service answered to the creation
 * @param {string} minted the id the screen made
 * @param {boolean} createFailed @param {boolean} attached
 * @returns {{ id: string, row: "ready" | "adopted" | "failed" | "pending" }}
 */
export function stopRow(confirmed, minted, createFailed, attached) {
  if (typeof confirmed === "string" && confirmed !== "") return { id: confirmed, row: "ready" };
  if (attached) return { id: minted, row: "adopted" };
  if (createFailed) return { id: minted, row: "failed" };
  return { id: minted, row: "pending" };
}

/** @param {unknown} value @returns {value is number} */
function isDuration(value) {
  return typeof value === "number" && Number.isFinite(value);
}

/**
 * Whether an ended recording may be thrown away. The user's own discard always may; a cancel may only when
 * the file is known to hold less than the 10 s that turn "Cancel" into "Stop".
 * @param {"button" | "too_short" | string} reason @param {unknown} fileSec the stopped file's seconds
 * @returns {boolean}
 */
export function mayDiscard(reason, fileSec) {
  if (reason === "button") return true;
  if (!isDuration(fileSec)) return false;
  return fileSec < 10;
}

/**
 * Whether a discarded recording's meeting may be deleted on the service. Only a platform that sweeps orphan
 * recordings later keeps a cancelled meeting whose file was never measured, so the sweep can still find it.
 * @param {"button" | "too_short" | string} reason @param {unknown} fileSec
 * @param {boolean} sweeps the platform sweeps orphan recordings @param {boolean} captureStarted
 * @returns {boolean}
 */
export function mayDeleteMeeting(reason, fileSec, sweeps, captureStarted) {
  if (reason === "button" || !sweeps || !captureStarted) return true;
  return isDuration(fileSec);
}
