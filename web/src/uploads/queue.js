// The page's upload queue: stopped recordings wait in local storage until the service holds their audio.
// A pass sends each waiting recording through the native upload, sorts what the native side refuses, rebuilds
// a meeting the service no longer knows, asks the service whether an upload whose answer was lost landed after
// all, pays the typed notes after the audio, and removes the local file once the service has it.
import { failureText } from "../diag/report.js";
import { finiteNumber } from "../record/values.js";
import { passGoesOn } from "./classify.js";
import { createDrafts } from "./drafts.js";
import { audioStem, rememberDone, rememberRefused, rememberUploaded } from "./ledgers.js";
import { BusyLock } from "./lock.js";
import { createNotesPayment } from "./notes-payment.js";
import { PENDING_MAX, createPendingStore } from "./pending.js";
import { createSender } from "./send.js";
import { createTimeLimit } from "./time-limit.js";

/**
 * @typedef {import("../shared/host.js").HostStorage} HostStorage
 * @typedef {import("../kit/scheduler.js").Scheduler} Scheduler
 * @typedef {import("../platform/capture-record.js").CaptureRecord} CaptureRecord
 * @typedef {import("./pending.js").PendingUpload} PendingUpload
 * @typedef {"noaudio" | "refused" | "uploading" | "waiting"} UploadState
 * @typedef {{ recordingId: string, startedAt: string | undefined, at: number }} StalledUpload
 * @typedef {import("./send.js").UploadPlatform} UploadPlatform
 * @typedef {import("./send.js").QueueApi} QueueApi
 * @typedef {import("./send.js").Flight} Flight
 * @typedef {{ text?: unknown, timeline?: unknown, draftKey?: unknown }} EnqueuedNotes
 * @typedef {{ visibilityState: string, addEventListener(type: string, fn: () => void): void,
 *             defaultView?: { addEventListener(type: string, fn: () => void): void } | null }} QueueDocument
 */

/** The pass's lease: one attempt's time limit and five minutes more. */
const PASS_LEASE_MS = 35 * 60_000;
const BLOCKED_RETRY_MS = 120_000;
/** The wait before the next pass, by the attempts of the first waiting record. */
const BACK_OFF_MS = [120_000, 5_000, 15_000, 45_000];
const RENAMES_KEPT = 32;
const STALLED_AFTER_MS = 300_000;

/**
 * The meeting's start: the queue time less the capture's wall-clock and paused time.
 * @param {CaptureRecord} capture @param {number} at @returns {string}
 */
function startedAtOf(capture, at) {
  const seconds = (finiteNumber(capture.wallClockSec) ?? 0) + (finiteNumber(capture.pausedSec) ?? 0);
  return new Date(Math.round(at - seconds * 1000)).toISOString();
}

/**
 * @param {{ storage: () => HostStorage | null, scheduler: Scheduler, platform: () => UploadPlatform,
 *           api: QueueApi, currentUser: () => ({ id?: unknown } | null),
 *           report: (kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown,
 *           record: (name: string, properties?: Record<string, unknown>) => unknown,
 *           doc: QueueDocument | null }} needs
 */
export function createUploadQueue({ storage, scheduler, platform, api, currentUser, report, record, doc }) {
  const lock = new BusyLock("upload_pass", PASS_LEASE_MS);
  /** @type {Flight} */
  const flight = { inFlight: new Set(), current: null };
  /** @type {Map<string, string>} */
  const renames = new Map();
  /** @type {unknown} */
  let passTimer = null;
  let blockedNoted = false;
  let triggersOn = false;
  /** @type {Set<(id: string) => void>} */
  const progressListeners = new Set();
  /** @type {Set<(was: string, now: string) => void>} */
  const renameListeners = new Set();

  /** @returns {HostStorage | null} */
  const store = () => {
    try {
      return storage();
    } catch {
      return null;
    }
  };
  /** @returns {string | null} */
  const userId = () => {
    try {
      const id = currentUser()?.id;
      if (typeof id === "string" && id !== "") return id;
      return typeof id === "number" && Number.isFinite(id) ? String(id) : null;
    } catch {
      return null;
    }
  };
  const drafts = createDrafts({ storage: store, now: () => scheduler.now() });
  const pending = createPendingStore({ storage: store, pruneDrafts: drafts.pruneDrafts, record, report });
  const { load, save, find } = pending;
  const limit = createTimeLimit({ scheduler });
  const notes = createNotesPayment({
    drafts,
    patchRecording: (id, body) => api.patchRecording(id, body),
    record,
    schedule: () => schedule(0),
    isQueued: (id) => find(id) !== null,
    userId,
  });
  const sender = createSender({
    pending,
    flight,
    platform,
    api,
    drafts,
    notes,
    scheduler,
    storage: store,
    userId,
    report,
    record,
    removeFromQueue,
    deleteRecording,
    renamed,
  });

  /**
   * A rebuilt meeting's new id: kept for the router, and told to whoever shows the old one.
   * @param {string} was @param {string} now
   */
  function renamed(was, now) {
    renames.delete(was);
    renames.set(was, now);
    for (const old of renames.keys()) {
      if (renames.size <= RENAMES_KEPT) break;
      renames.delete(old);
    }
    for (const fn of [...renameListeners]) {
      try {
        fn(was, now);
      } catch (failure) {
        report("rename_listener", failure, { recording_id: now });
      }
    }
  }

  // --- scheduling -------------------------------------------------------------------------------------

  /** @param {number} floor */
  function schedule(floor) {
    if (passTimer !== null) return;
    const first = load().find((r) => r.terminal !== true && !flight.inFlight.has(r.recordingId));
    if (!first && drafts.owedNotes().length === 0) return;
    const backOff = first ? BACK_OFF_MS[first.attempts] ?? BACK_OFF_MS[0] : BACK_OFF_MS[0];
    passTimer = scheduler.setTimeout(() => {
      passTimer = null;
      void uploadPass();
    }, Math.max(floor, backOff));
  }

  function cancelPassTimer() {
    if (passTimer !== null) scheduler.clearTimeout(passTimer);
    passTimer = null;
  }

  // --- the pass ---------------------------------------------------------------------------------------

  /** One pass over the queue; it never rejects, and callers need not wait for it. */
  async function uploadPass() {
    const q = load();
    limit.expire();
    cancelPassTimer();
    void notes.payOwed();
    if (q.length === 0) {
      schedule(lock.held() ? BLOCKED_RETRY_MS : 0);
      return;
    }
    const handle = lock.take();
    if (!handle) {
      if (!blockedNoted) record("upload_queue_drained", { blocked: 1 });
      blockedNoted = true;
      schedule(BLOCKED_RETRY_MS);
      return;
    }
    blockedNoted = false;
    let sent = 0;
    let failed = 0;
    let skipped = 0;
    let stoppedEarly = false;
    try {
      for (const rec of [...q]) {
        lock.alive(handle);
        const me = userId();
        const otherUser = rec.user !== undefined && me !== null && rec.user !== me;
        if (!pending.holds(rec) || rec.terminal === true || otherUser || flight.inFlight.has(rec.recordingId)) {
          skipped++;
          continue;
        }
        if (rec.user === undefined && me !== null) {
          rec.user = me;
          save();
        }
        if (rec.unjoinable === true) {
          flight.inFlight.add(rec.recordingId);
          sender.abandonRefused(rec);
          flight.inFlight.delete(rec.recordingId);
          continue;
        }
        try {
          await limit.race(sender.sendOne(rec), () => schedule(0));
          sent++;
        } catch (failure) {
          failed++;
          report("upload_pending", failure, {
            recording_id: rec.recordingId,
            attempts: rec.attempts,
            waited_sec: Math.round((scheduler.now() - rec.at) / 1000),
          });
          if (!passGoesOn(failureText(failure))) {
            stoppedEarly = true;
            break;
          }
        }
      }
    } finally {
      lock.free(handle);
      schedule(0);
      pending.tell();
      const waiting = q.filter((r) => r.terminal !== true);
      const oldest = waiting.reduce((min, r) => Math.min(min, r.at), Infinity);
      record("upload_queue_drained", {
        sent,
        failed,
        skipped,
        remaining: waiting.length,
        terminal: q.length - waiting.length,
        oldest_waiting_sec: Number.isFinite(oldest) ? Math.round((scheduler.now() - oldest) / 1000) : undefined,
        stopped_early: stoppedEarly,
      });
    }
  }

  // --- operations for the screens -------------------------------------------------------------------

  /**
   * Queues a stopped recording and starts a pass. A record already queued under the id gets the new capture.
   * @param {string} id @param {CaptureRecord} capture @param {EnqueuedNotes | null} [typed] @param {boolean} [keepPrivate]
   * @returns {Promise<void>} the pass
   */
  function enqueueUpload(id, capture, typed, keepPrivate) {
    const q = load();
    if (typeof capture?.audio !== "string") return Promise.resolve();
    const audio = /** @type {PendingUpload["capture"]} */ (capture);
    const text = typeof typed?.text === "string" && typed.text !== "" ? typed.text : null;
    const given = typed?.draftKey;
    const draftKey = text === null ? null : typeof given === "string" && given !== "" ? given : id;
    const held = q.find((r) => r.recordingId === id);
    if (held) {
      held.capture = audio;
      if (keepPrivate === true) held.keepPrivate = true;
      if (draftKey !== null) held.draftKey = draftKey;
    } else {
      const at = scheduler.now();
      const user = userId();
      /** @type {PendingUpload} */
      const rec = {
        recordingId: id,
        capture: audio,
        at,
        ...(draftKey !== null ? { draftKey } : {}),
        ...(user !== null ? { user } : {}),
        attempts: 0,
        startedAt: startedAtOf(audio, at),
        ...(keepPrivate === true ? { keepPrivate: /** @type {const} */ (true) } : {}),
      };
      q.push(rec);
      if (q.length > PENDING_MAX) q.splice(0, q.length - PENDING_MAX);
    }
    save();
    if (draftKey !== null && text !== null) drafts.saveDraft(draftKey, text, typed?.timeline);
    return uploadPass();
  }

  /** The first call installs the triggers; every call runs a pass. */
  function startUploads() {
    if (!triggersOn && doc) {
      triggersOn = true;
      doc.addEventListener("visibilitychange", () => {
        if (doc.visibilityState === "visible") void uploadPass();
      });
      doc.defaultView?.addEventListener("online", () => void uploadPass());
    }
    return uploadPass();
  }

  /** @param {string} id @returns {UploadState | null} */
  function uploadState(id) {
    const rec = find(id);
    if (!rec) return null;
    if (rec.audioGone === true) return "noaudio";
    if (rec.terminal === true) return "refused";
    return flight.current === rec ? "uploading" : "waiting";
  }

  /** @param {string} id @returns {{ sent: number, total: number } | null} */
  function uploadProgress(id) {
    const rec = find(id);
    const sent = finiteNumber(rec?.sentBytes);
    const total = finiteNumber(rec?.totalBytes);
    if (sent === undefined || total === undefined || sent < 0 || total <= 0) return null;
    return { sent: Math.min(sent, total), total };
  }

  /** A progress event of the native upload. @param {unknown} payload */
  function noteUploadReach(payload) {
    if (!payload || typeof payload !== "object") return;
    const { recordingId, sent, total } = /** @type {Record<string, unknown>} */ (payload);
    if (typeof recordingId !== "string") return;
    const rec = find(recordingId);
    const s = finiteNumber(sent);
    const t = finiteNumber(total);
    if (!rec || s === undefined || t === undefined || s < 0 || t <= 0) return;
    rec.sentBytes = s;
    rec.totalBytes = t;
    for (const fn of [...progressListeners]) {
      try {
        fn(rec.recordingId);
      } catch {
        // A broken view must not keep the others from showing the progress.
      }
    }
  }

  /**
   * @template {(...args: any[]) => void} F
   * @param {Set<F>} listeners @param {F} fn @returns {() => void}
   */
  function listen(listeners, fn) {
    listeners.add(fn);
    return () => {
      listeners.delete(fn);
    };
  }

  /** The id a rebuilt meeting has now, or null when it was never rebuilt. @param {string} id */
  function currentRecordingId(id) {
    const rebuilt = load().find((r) => r.aliases?.includes(id) === true);
    if (rebuilt) return rebuilt.recordingId;
    let at = id;
    for (let step = 0; step < RENAMES_KEPT && renames.has(at); step++) at = /** @type {string} */ (renames.get(at));
    return at !== id ? at : null;
  }

  /**
   * Takes a recording out of the queue for good (discarded, or its meeting deleted): its drafts go, it is
   * remembered as done, and the local file is removed.
   * @param {string} id the recording id or an earlier one
   */
  async function removeFromQueue(id) {
    const rec = find(id);
    if (!rec) return;
    const audio = rec.capture.audio;
    rememberUploaded(store(), audio);
    rememberRefused(store(), audioStem(audio));
    pending.dropWhere((r) => r === rec || r.recordingId === id || r.aliases?.includes(id) === true);
    if (flight.current === rec) flight.current = null;
    save();
    drafts.dropDrafts(id, rec.recordingId, rec.draftKey, ...(rec.aliases ?? []));
    try {
      await platform().discard(rec.capture);
    } catch (failure) {
      report("discard_after_delete", failure, { recording_id: rec.recordingId });
    }
  }

  /**
   * Deletes the meeting on the service, under the id it has now, and whatever of it waits here.
   * @param {{ id: string, status?: unknown }} meeting
   */
  async function deleteMeeting(meeting) {
    const id = meeting.id;
    const state = uploadState(id);
    const serverId = currentRecordingId(id) ?? id;
    await removeFromQueue(id);
    try {
      await deleteRecording(serverId);
    } catch (failure) {
      report("meeting_delete", failure, {
        recording_id: id,
        ...(serverId !== id ? { server_id: serverId } : {}),
        upload_state: state,
      });
      throw failure;
    }
    const status = typeof meeting.status === "string" && meeting.status !== "" ? meeting.status : "unknown";
    record("meeting_deleted", { status, upload_state: state });
  }

  /**
   * Deletes the service's recording; one already gone counts as deleted. The lists stop showing it at once.
   * @param {string} id
   */
  async function deleteRecording(id) {
    await api.deleteRecording(id);
    api.hideMeeting(id);
    rememberRefused(store(), id);
  }

  /** Uploads that have waited five minutes and more without sending a byte, oldest first. @returns {StalledUpload[]} */
  function stalledUploads() {
    const me = userId();
    const due = scheduler.now() - STALLED_AFTER_MS;
    return load()
      .filter(
        (r) =>
          (r.user === undefined || r.user === me) &&
          r.terminal !== true &&
          r.audioGone !== true &&
          r.unjoinable !== true &&
          r !== flight.current &&
          r.attempts >= 1 &&
          !((finiteNumber(r.sentBytes) ?? 0) > 0) &&
          r.at <= due,
      )
      .sort((a, b) => a.at - b.at)
      .map((r) => ({ recordingId: r.recordingId, startedAt: r.startedAt, at: r.at }));
  }

  return {
    enqueueUpload,
    uploadPass,
    startUploads,
    uploadState,
    uploadProgress,
    onPendingCount: pending.onCount,
    onUploadProgress: (/** @type {(id: string) => void} */ fn) => listen(progressListeners, fn),
    onRecordingRenamed: (/** @type {(was: string, now: string) => void} */ fn) => listen(renameListeners, fn),
    currentRecordingId,
    removeFromQueue,
    deleteMeeting,
    /** @param {{ audio?: unknown } | null | undefined} capture */
    rememberDone: (capture) => rememberDone(store(), capture),
    deleteRecording,
    stalledUploads,
    landedOnService: sender.landedOnService,
    noteUploadReach,
    saveDraft: drafts.saveDraft,
    readDraft: drafts.readDraft,
    dropDrafts: drafts.dropDrafts,
  };
}
