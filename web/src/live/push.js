// The live push: while a meeting records, bursts of native pushes send the growing file to the service, so
// that most of the audio is already there when the recording stops and the upload after the stop only has
// to finish it. The page decides when to push and whether to push again; each push reads the file, asks the
// service what it holds and sends what is missing, within its own time budget.
//
// Bursts run once at the start, every 90 s, and each time the window is shown again. One burst at a time:
// the "live_push" lock keeps a shown-again burst from overlapping a timer's burst, and a burst stuck on a
// push that never answers is taken over once its lease runs out.
import { failureText } from "../diag/report.js";
import { finiteNumber, nonEmptyText, toTenth, withoutAbsent } from "../record/values.js";
import { BusyLock } from "../uploads/lock.js";

/** Time between two timer bursts. */
export const LIVE_BURST_MS = 90_000;
/** Pushes one burst makes at most; a longer backlog is left to the next burst. */
export const LIVE_MAX_PUSHES = 60;
/** At most this many recordings keep their figures, so an abandon after the stop still finds them. */
const KEPT_STATS = 20;

/**
 * @typedef {{ push(recordingId: string): Promise<unknown>, abandon(recordingId: string): Promise<unknown> }} LivePart
 * @typedef {{ live?: LivePart | null }} LivePlatform
 * @typedef {import("../kit/scheduler.js").Scheduler} Scheduler
 * @typedef {{ visibilityState: string,
 *             addEventListener(type: string, listener: () => void): void,
 *             removeEventListener(type: string, listener: () => void): void }} VisibilityDocument
 * @typedef {{ sent: number, held: number, before: number, reach: number, resynced: number,
 *             failed: string | null }} LiveAnswer
 * @typedef {{ held: number, at: number }} HeldMark
 * @typedef {{
 *   id: string, closed: boolean, abandoned: boolean, pushes: number,
 *   attempts: number, parts: number, bytes: number, failures: number, firstFailure: string | null,
 *   resynced: number, longestGapMs: number | null, lastPushAt: number | null, firstPartAt: number | null,
 *   firstHeld: HeldMark | null, lastHeld: HeldMark | null, leadBytes: number | null,
 *   driver: string, startedAt: number }} LiveStats
 */

/**
 * One push's answer, read without trusting it: a missing or odd figure counts as 0, and `failed` counts
 * only as a non-empty text (the native side writes null when nothing failed).
 * @param {unknown} answer @returns {LiveAnswer}
 */
export function readLiveAnswer(answer) {
  const a = /** @type {Record<string, unknown>} */ (answer !== null && typeof answer === "object" ? answer : {});
  return {
    sent: finiteNumber(a.sent) ?? 0,
    held: finiteNumber(a.held) ?? 0,
    before: finiteNumber(a.before) ?? 0,
    reach: finiteNumber(a.reach) ?? 0,
    resynced: finiteNumber(a.resynced) ?? 0,
    failed: nonEmptyText(a.failed) ?? null,
  };
}

/**
 * @param {{ platform: () => LivePlatform | null | undefined, scheduler: Scheduler,
 *           record: (name: string, properties?: Record<string, unknown>) => unknown,
 *           report: (kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown,
 *           doc: VisibilityDocument }} needs
 */
export function createLivePush({ platform, scheduler, record, report, doc }) {
  const lock = new BusyLock("live_push");
  /** @type {string | null} */
  let currentId = null;
  /** @type {LiveStats | null} */
  let current = null;
  /** @type {Map<string, LiveStats>} */
  const kept = new Map();
  /** @type {unknown} */
  let timer = null;
  // Each arming gets its own number, so a tick that fires after its timer was replaced does nothing.
  let arming = 0;
  let listening = false;
  /** @type {import("../uploads/lock.js").LockHandle | null} the burst that holds the lock now */
  let holder = null;

  /** @returns {LivePart | null} */
  const livePart = () => {
    const live = platform()?.live;
    return live && typeof live.push === "function" ? live : null;
  };

  /** The platform may be gone mid-burst (a page being torn down); a burst then simply ends. */
  const livePartOrNull = () => {
    try {
      return livePart();
    } catch {
      return null;
    }
  };

  /** @param {string} id @returns {LiveStats} */
  const freshStats = (id) => {
    /** @type {LiveStats} */
    const stats = {
      id,
      closed: false,
      abandoned: false,
      pushes: 0,
      attempts: 0,
      parts: 0,
      bytes: 0,
      failures: 0,
      firstFailure: null,
      resynced: 0,
      longestGapMs: null,
      lastPushAt: null,
      firstPartAt: null,
      firstHeld: null,
      lastHeld: null,
      leadBytes: null,
      driver: "webview",
      startedAt: scheduler.now(),
    };
    kept.delete(id);
    kept.set(id, stats);
    while (kept.size > KEPT_STATS) kept.delete(/** @type {string} */ (kept.keys().next().value));
    return stats;
  };

  /** @param {LiveStats} stats @returns {Record<string, unknown>} */
  const summaryOf = (stats) => {
    const first = stats.firstHeld;
    const last = stats.lastHeld;
    const sinceStart = (/** @type {number | null} */ at) => (at === null ? null : toTenth((at - stats.startedAt) / 1000));
    /** @type {number | null} */
    let leadSec = null;
    if (first && last && stats.leadBytes !== null && last.at > first.at) {
      const rate = (last.held - first.held) / ((last.at - first.at) / 1000);
      if (rate > 0) leadSec = toTenth(stats.leadBytes / rate) ?? null;
    }
    return withoutAbsent({
      recording_id: stats.id,
      driver: stats.driver,
      started_at: new Date(stats.startedAt).toISOString(),
      attempts: stats.attempts,
      parts: stats.parts,
      bytes: stats.bytes,
      failures: stats.failures,
      first_failure: stats.firstFailure,
      resynced: stats.resynced,
      longest_gap_sec: stats.longestGapMs === null ? null : toTenth(stats.longestGapMs / 1000),
      first_part_sec: sinceStart(stats.firstPartAt),
      first_held: first ? first.held : null,
      first_held_sec: first ? sinceStart(first.at) : null,
      last_held: last ? last.held : null,
      last_held_sec: last ? sinceStart(last.at) : null,
      lead_bytes: stats.leadBytes,
      lead_sec: leadSec,
    });
  };

  /** Closes the stats once; the summary goes out then. @param {LiveStats} stats */
  const close = (stats) => {
    if (stats.closed) return;
    stats.closed = true;
    record("live_upload_finished", summaryOf(stats));
  };

  /** @param {LiveStats} stats @param {unknown} failure */
  const failed = (stats, failure) => {
    stats.failures += 1;
    if (stats.firstFailure !== null) return;
    stats.firstFailure = failureText(failure);
    // A discarded recording's chunks are given up anyway: its failures tell nobody anything.
    if (!stats.abandoned) report("live_upload_push", failure, { recording_id: stats.id });
  };

  /** @param {LiveStats} stats @param {LiveAnswer} answer */
  const noteAnswer = (stats, answer) => {
    const now = scheduler.now();
    stats.parts += answer.sent;
    stats.bytes = Math.max(stats.bytes, answer.reach);
    stats.resynced += answer.resynced;
    if (answer.sent > 0 && stats.firstPartAt === null) stats.firstPartAt = now;
    // The growth rate is measured from the file's first size; a smaller file (a new piece) starts it again.
    if (stats.firstHeld === null || answer.held < stats.firstHeld.held) stats.firstHeld = { held: answer.held, at: now };
    stats.lastHeld = { held: answer.held, at: now };
    const lead = answer.held - answer.before;
    stats.leadBytes = stats.leadBytes === null ? lead : Math.max(stats.leadBytes, lead);
  };

  /**
   * One push. Answers whether the burst should push again.
   * @param {LivePart} live @param {LiveStats} stats @returns {Promise<boolean>}
   */
  const pushOnce = async (live, stats) => {
    const startedAt = scheduler.now();
    stats.attempts += 1;
    if (stats.lastPushAt !== null) {
      const gap = startedAt - stats.lastPushAt;
      stats.longestGapMs = stats.longestGapMs === null ? gap : Math.max(stats.longestGapMs, gap);
    }
    stats.lastPushAt = startedAt;
    stats.pushes += 1;
    let goOn = false;
    try {
      const answer = readLiveAnswer(await live.push(stats.id));
      noteAnswer(stats, answer);
      const props = {
        recording_id: stats.id,
        sent: answer.sent,
        held: answer.held,
        before: answer.before,
        reach: answer.reach,
      };
      if (stats.closed) record("live_upload_late", { ...props, failed: answer.failed !== null });
      else if (answer.sent > 0) record("live_upload_part", props);
      if (answer.failed !== null) failed(stats, answer.failed);
      else goOn = answer.sent > 0 && answer.reach < answer.held;
    } catch (failure) {
      failed(stats, failure);
    } finally {
      stats.pushes -= 1;
    }
    return goOn;
  };

  /**
   * One burst: up to 60 pushes while each one makes progress and the recording is still the live one.
   * Never rejects.
   * @returns {Promise<void>}
   */
  const livePushRound = async () => {
    const id = currentId;
    const stats = current;
    const live = livePartOrNull();
    if (id === null || stats === null || live === null) return;
    const handle = lock.take();
    if (handle === null) return;
    holder = handle;
    try {
      for (let n = 0; n < LIVE_MAX_PUSHES; n++) {
        const goOn = await pushOnce(live, stats);
        // A burst whose push answered only after another burst took the lock over stops here: two bursts
        // must never push side by side.
        if (holder !== handle) break;
        lock.alive(handle);
        if (!goOn || currentId !== id || current !== stats || stats.closed) break;
      }
    } finally {
      lock.free(handle);
      if (holder === handle) holder = null;
    }
  };

  const onVisibility = () => {
    if (doc.visibilityState === "visible") void livePushRound();
  };

  const disarm = () => {
    arming += 1;
    if (timer !== null) scheduler.clearTimeout(timer);
    timer = null;
    if (listening) doc.removeEventListener("visibilitychange", onVisibility);
    listening = false;
  };

  // The scheduler has no interval: each tick sets the next one before its burst, so a long burst does not
  // push the cadence back.
  const arm = () => {
    const mine = ++arming;
    const tick = () => {
      if (mine !== arming) return;
      timer = scheduler.setTimeout(tick, LIVE_BURST_MS);
      void livePushRound();
    };
    timer = scheduler.setTimeout(tick, LIVE_BURST_MS);
    doc.addEventListener("visibilitychange", onVisibility);
    listening = true;
  };

  /** Ends the live push of the current recording. Nothing is sent; a push under way still finishes. */
  const stopLive = () => {
    disarm();
    const stats = current;
    currentId = null;
    current = null;
    if (stats) close(stats);
  };

  /**
   * Begins (or renews) pushing a recording. The same id keeps its figures, with one timer and one listener;
   * another id ends the previous recording first.
   * @param {string} recordingId
   */
  const startLive = (recordingId) => {
    if (typeof recordingId !== "string" || recordingId === "") throw new TypeError("a live push needs a recording id");
    if (livePart() === null) {
      stopLive();
      return;
    }
    if (currentId !== recordingId || current === null) {
      stopLive();
      currentId = recordingId;
      current = freshStats(recordingId);
    }
    disarm();
    arm();
    void livePushRound();
  };

  /**
   * Gives up a recording's chunks on the service. Its failures are no longer reported. Never rejects.
   * @param {string} recordingId @returns {Promise<void>}
   */
  const abandonLive = async (recordingId) => {
    const stats = kept.get(recordingId);
    if (stats) stats.abandoned = true;
    if (recordingId === currentId) stopLive();
    try {
      const live = livePart();
      if (live === null || typeof live.abandon !== "function") return;
      await live.abandon(recordingId);
    } catch (failure) {
      report("live_upload_abandon", failure, { recording_id: recordingId });
    }
  };

  /** @returns {string | null} the recording being pushed */
  const liveId = () => currentId;

  /**
   * A copy of a recording's figures (the live one by default), or null when none are kept.
   * @param {string | null} [recordingId] @returns {LiveStats | null}
   */
  const liveStats = (recordingId = currentId) => {
    const stats = recordingId === null ? undefined : kept.get(recordingId);
    return stats ? { ...stats } : null;
  };

  return { startLive, stopLive, abandonLive, liveId, livePushRound, liveStats };
}
