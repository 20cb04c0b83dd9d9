// The page's reading of what the capture side reports: from each capture_status answer the channel note, the
// state line's text during an interruption, the pause transitions and the level meter; from the stop the
// device note, the loss line of the "capture_lost" report and the stop summary it carries. All of it is pure:
// the Record screen owns the state and the reporting.
import { fill, textOf } from "../strings/index.js";
import { coverage, isDegraded, isTruncated, missingSeconds } from "./coverage.js";
import { finiteNumber, flag, nonEmptyText, objectOf, toTenth, whole, withoutAbsent } from "./values.js";

export {
  COVERAGE_FLOOR,
  LOSS_THRESHOLD_SEC,
  coverage,
  isDegraded,
  isTruncated,
  isUnannouncedTruncation,
  missingSeconds,
} from "./coverage.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */

/**
 * The one-line note about the two channels. `bad` shows it as a warning, `silent` says nothing is heard (the
 * level meter may then fall to 0), `loss` says audio is being lost.
 * @typedef {{ key: TextKey, device?: string, bad: boolean, silent: boolean, loss: boolean }} CaptureNote
 */

/** @typedef {{ pause: "paused" | "resumed" | null, counted: boolean, stalled: boolean }} PauseTransition */

/** @typedef {{ why: string, props: Record<string, unknown> }} CaptureLoss */

/**
 * What the level meter remembers between status answers: the key of the last silent note read while the
 * capture was measuring (running, not stalled); null once a measured answer shows no silent note.
 * @typedef {{ silentKey: TextKey | null }} MeterState
 */

/** The meter's resting value: a running capture that hears nothing still shows it is listening. */
export const LEVEL_FLOOR = 0.12;

/**
 * @typedef {{ mic: boolean, sys: boolean, micDead: boolean, sysDead: boolean, micSilent: boolean,
 *             sysSilent: boolean, micFaint: boolean, micHeard: boolean, sysHeard: boolean }} Channels
 * @typedef {{ when: (c: Channels) => boolean, key: TextKey, device: "mic" | "output" | null, bad: boolean,
 *             silent: boolean, loss: boolean }} NoteRow
 */

/** The first row that applies wins: a channel that hears nothing outranks a faint one or a missing one. */
/** @type {readonly NoteRow[]} */
const NOTE_ROWS = [
  { when: (c) => !c.micHeard && !c.sysHeard, key: "nothingHeard", device: null, bad: true, silent: true, loss: true },
  { when: (c) => c.micDead, key: "captureMicDied", device: null, bad: true, silent: false, loss: true },
  { when: (c) => c.sysDead, key: "captureSystemDied", device: null, bad: true, silent: false, loss: true },
  { when: (c) => c.micSilent, key: "micSilent", device: "mic", bad: true, silent: true, loss: true },
  { when: (c) => c.sysSilent, key: "sysSilent", device: "output", bad: true, silent: true, loss: true },
  { when: (c) => c.mic && c.micFaint, key: "micFaint", device: "mic", bad: true, silent: false, loss: true },
  { when: (c) => c.mic && c.sys, key: "capturingBoth", device: null, bad: false, silent: false, loss: false },
  { when: (c) => c.sys, key: "micDeniedDesktop", device: null, bad: false, silent: false, loss: true },
  { when: () => true, key: "capturingMicOnly", device: null, bad: false, silent: false, loss: true },
];

/**
 * The channel note of one status answer, or null when none applies: no channel is on, or both channels are
 * on and dead, when the state line's interruption text is the one warning.
 * @param {unknown} sources the answer's per-channel liveness
 * @param {unknown} devices the answer's devices in use
 * @returns {CaptureNote | null}
 */
export function captureNote(sources, devices) {
  if (sources === null || typeof sources !== "object") return null;
  const s = objectOf(sources);
  const mic = s.mic === true;
  const sys = s.sys === true;
  if (!mic && !sys) return null;
  const micDead = mic && s.micLive !== true;
  const sysDead = sys && s.sysLive !== true;
  if (micDead && sysDead) return null;
  const micSilent = s.micSilent === true;
  const sysSilent = s.sysSilent === true;
  /** @type {Channels} */
  const channels = {
    mic,
    sys,
    micDead,
    sysDead,
    micSilent,
    sysSilent,
    micFaint: s.micFaint === true,
    micHeard: mic && !micDead && !micSilent,
    sysHeard: sys && !sysDead && !sysSilent,
  };
  const row = NOTE_ROWS.find((r) => r.when(channels));
  if (!row) return null;
  const device = row.device ? nonEmptyText(objectOf(devices)[row.device]) : undefined;
  return { key: row.key, ...(device !== undefined ? { device } : {}), bad: row.bad, silent: row.silent, loss: row.loss };
}

/**
 * The note's text, naming the device in parentheses where the text leaves room for it.
 * @param {CaptureNote | null | undefined} note @returns {string} "" without a note
 */
export function captureNoteText(note) {
  if (!note) return "";
  const device = nonEmptyText(note.device);
  return fill(textOf(note.key), "{device}", device !== undefined ? " (" + device + ")" : "");
}

/**
 * The state line's text while the capture is interrupted. Sound that may still come back reads as a pause
 * that will carry on (or that waits for "Resume" when the user had paused); once the capture has given up
 * recovering, the text says to start again. A missing `recovering` counts as still recovering.
 * @param {unknown} paused @param {unknown} recovering @returns {TextKey}
 */
export function stallKey(paused, recovering) {
  if (recovering === false) return "captureStuck";
  return paused === true ? "captureStalledHeld" : "captureStalled";
}

/**
 * The change between two consecutive status readings. A pause that begins together with an interruption is
 * the capture's doing, not the user's, so it is not counted.
 * @param {{ paused?: unknown, stalled?: unknown } | null | undefined} previous
 * @param {{ paused?: unknown, stalled?: unknown } | null | undefined} next
 * @returns {PauseTransition}
 */
export function pauseTransition(previous, next) {
  const wasPaused = previous?.paused === true;
  const isPaused = next?.paused === true;
  const wasStalled = previous?.stalled === true;
  const isStalled = next?.stalled === true;
  const pause = wasPaused === isPaused ? null : isPaused ? "paused" : "resumed";
  return { pause, counted: pause === "paused" && !isStalled, stalled: isStalled && !wasStalled };
}

/** @param {TextKey | null | undefined} silentKey the silent key last measured @returns {number} */
export function levelFloor(silentKey) {
  return silentKey ? 0 : LEVEL_FLOOR;
}

/** @returns {MeterState} a meter that has measured nothing yet */
export function createMeter() {
  return { silentKey: null };
}

/**
 * Reads one status answer into the meter and answers the value to show, from 0 to 1, or null while paused
 * (a paused capture measures nothing). Only a running capture that is not stalled changes what the meter
 * remembers: a silent note lets the meter fall to 0, any other reading restores the floor.
 * @param {MeterState} meter updated in place
 * @param {unknown} status a capture_status answer
 * @param {CaptureNote | null} [note] the answer's channel note, when the caller has it already
 * @returns {number | null}
 */
export function meterLevel(meter, status, note = captureNote(objectOf(status).sources, objectOf(status).devices)) {
  const s = objectOf(status);
  if (s.paused === true) return null;
  if (s.stalled !== true) meter.silentKey = note && note.silent ? note.key : null;
  const level = finiteNumber(s.level) ?? 0;
  return Math.max(levelFloor(meter.silentKey), Math.min(1, level));
}

/**
 * The note that a chosen device was not available and which one is used instead; "" when both were.
 * @param {unknown} devices the devices in use @returns {string}
 */
export function fellBackNote(devices) {
  const d = objectOf(devices);
  /** @type {string[]} */
  const notes = [];
  if (d.micFellBack === true) notes.push(fill(textOf("captureMicSwitched"), "{name}", nonEmptyText(d.mic) ?? ""));
  if (d.outputFellBack === true) notes.push(fill(textOf("captureOutputSwitched"), "{name}", nonEmptyText(d.output) ?? ""));
  return notes.join(" ");
}

/** @param {number | undefined} n @returns {boolean} */
function nonZero(n) {
  return n !== undefined && n !== 0;
}

/** @param {number | undefined} lagMax @param {number | undefined} lagTotal @returns {string} */
function resumeText(lagMax, lagTotal) {
  const a = toTenth(lagMax ?? 0) ?? 0;
  const b = toTenth(lagTotal ?? 0) ?? 0;
  if (a === 0 && b === 0) return "";
  if (b === 0 || b <= a) return a === 0 ? "" : "worst resume " + a + "s";
  return "resumes cost " + b + "s, worst " + a + "s";
}

/** @param {Record<string, unknown>} client @returns {string} */
function gapText(client) {
  const longest = toTenth(client.longestGapSec);
  const changes = finiteNumber(client.deviceChanges);
  const micSec = finiteNumber(client.micSec);
  const sysSec = finiteNumber(client.sysSec);
  /** @type {string[]} */
  const parts = [];
  if (nonZero(longest)) parts.push("worst gap " + longest + "s");
  if (nonZero(changes)) parts.push(changes + " device change(s)");
  if (micSec !== undefined || sysSec !== undefined) {
    parts.push("mic " + toTenth(micSec ?? 0) + "s / system " + toTenth(sysSec ?? 0) + "s");
  }
  return parts.join(", ");
}

/**
 * The loss report of a recording just stopped, or null when it lost nothing worth reporting. `why` is one
 * line for the diagnostics, e.g. "lost 60s of a 3600s meeting — 98% written — 2 interruption(s), …".
 * @param {unknown} record the capture record the stop made
 * @param {unknown} recordingId
 * @returns {CaptureLoss | null}
 */
export function captureLoss(record, recordingId) {
  const r = objectOf(record);
  const client = objectOf(r.client);
  const file = finiteNumber(r.fileDurationSec);
  const wall = finiteNumber(r.wallClockSec);
  const lost = finiteNumber(r.lostSec);
  // Resume lags come only from recorders that are suspended between captures; the desktop has none.
  const lagMax = finiteNumber(client.resumeLagMaxSec);
  const lagTotal = finiteNumber(client.resumeLagTotalSec);
  if (!isDegraded(file, wall, lost, lagMax, lagTotal)) return null;

  const missing = missingSeconds(file, wall);
  const share = coverage(file, wall);
  const worst = Math.max(0, missing ?? 0, lost ?? 0, lagMax ?? 0, lagTotal ?? 0);
  const meeting = nonZero(wall) ? " of a " + whole(wall) + "s meeting" : "";
  const written = share !== null ? " — " + whole(share * 100) + "% written" : "";

  const interruptions = finiteNumber(r.interruptions);
  const restarts = finiteNumber(r.restartAttempts);
  const ticks = finiteNumber(client.watchdogTicks);
  const details = [
    nonZero(interruptions) ? interruptions + " interruption(s)" : "",
    resumeText(lagMax, lagTotal),
    nonZero(restarts) ? restarts + " restart(s), " + (finiteNumber(client.restartsRecovered) ?? 0) + " recovered" : "",
    ticks !== undefined ? ticks + " watchdog tick(s)" : "",
    gapText(client),
  ]
    .filter((part) => part !== "")
    .join(", ");

  const why = "lost " + toTenth(worst) + "s" + meeting + written + (details !== "" ? " — " + details : "");
  const props = withoutAbsent({
    recording: nonEmptyText(recordingId),
    missing_sec: missing,
    restarts_recovered: finiteNumber(client.restartsRecovered),
    stalls: finiteNumber(client.stalls),
    gaps: finiteNumber(client.gaps),
    longest_gap_sec: finiteNumber(client.longestGapSec),
    mic_sec: finiteNumber(client.micSec),
    sys_sec: finiteNumber(client.sysSec),
    device_changes: finiteNumber(client.deviceChanges),
    last_restart_error: nonEmptyText(client.lastRestartError),
  });
  return { why, props };
}

/**
 * What the Record screen knows of a stop beyond the capture record.
 * @typedef {{ stoppedBy?: string, row?: string, notes?: string, noteLines?: readonly { at?: unknown }[],
 *             leftScreen?: number, offScreenSec?: number }} StopContext
 */

/**
 * The figures of one stop for the diagnostics, in the order they are reported; what was not measured is
 * left out. The "capture_lost" report carries these followed by the loss's own properties.
 * @param {unknown} record the capture record the stop made
 * @param {StopContext} [context]
 * @returns {Record<string, unknown>}
 */
export function stopSummary(record, context = {}) {
  const r = objectOf(record);
  const client = objectOf(r.client);
  const c = objectOf(context);
  const file = finiteNumber(r.fileDurationSec);
  const wall = finiteNumber(r.wallClockSec);
  const notes = typeof c.notes === "string" ? c.notes : undefined;
  const lines = Array.isArray(c.noteLines) ? c.noteLines : undefined;
  return withoutAbsent({
    wall_clock_sec: whole(wall),
    file_duration_sec: whole(file),
    coverage: coverage(file, wall),
    truncated: isTruncated(file, wall) === true,
    interruptions: finiteNumber(r.interruptions),
    stopped_by: nonEmptyText(c.stoppedBy),
    row: nonEmptyText(c.row),
    pauses: finiteNumber(r.pauses),
    paused_sec: whole(r.pausedSec),
    lost_sec: toTenth(r.lostSec),
    restart_attempts: finiteNumber(r.restartAttempts),
    restarts_recovered: finiteNumber(client.restartsRecovered),
    mic_mean_db: finiteNumber(client.micMeanDb),
    sys_mean_db: finiteNumber(client.sysMeanDb),
    mic_captured: flag(client.microphone),
    system_captured: flag(client.system),
    notes_chars: notes?.length,
    note_lines_timed: lines?.filter((line) => finiteNumber(objectOf(line).at) !== undefined).length,
    left_screen: finiteNumber(c.leftScreen),
    off_screen_sec: whole(c.offScreenSec),
  });
}
