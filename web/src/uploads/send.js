// The upload of one queued record: the native call, the sorting of what the native side refuses, the rebuild
// of a meeting the service no longer knows, the question whether a lost answer's audio landed after all, and
// the steps once the service holds the audio.
import { apiStatusOf } from "../api/request.js";
import { failureText } from "../diag/report.js";
import { classifyUploadError, uploadStatusOf } from "./classify.js";
import { audioName, rememberUploaded } from "./ledgers.js";
import { hasTimedLine, notesOf } from "./notes-payment.js";
import { isUuid } from "./pending.js";

/**
 * @typedef {import("../shared/host.js").HostStorage} HostStorage
 * @typedef {import("../kit/scheduler.js").Scheduler} Scheduler
 * @typedef {import("../platform/capture-record.js").CaptureRecord} CaptureRecord
 * @typedef {import("./pending.js").PendingUpload} PendingUpload
 * @typedef {ReturnType<typeof import("./pending.js").createPendingStore>} PendingStore
 * @typedef {ReturnType<typeof import("./drafts.js").createDrafts>} Drafts
 * @typedef {ReturnType<typeof import("./notes-payment.js").createNotesPayment>} NotesPayment
 * @typedef {{ bytes: number, status: "uploaded" } | { bytes: number, status: "failed", error: unknown }} Landed
 * @typedef {{ upload(recordingId: string, capture: CaptureRecord): Promise<unknown>,
 *             discard(capture: CaptureRecord): Promise<unknown> }} UploadPlatform
 * @typedef {{
 *   createRecording(startedAt: string, notes: string, extra: undefined, id: string, startedAtSource: string,
 *                   autoTitle: undefined, keepPrivate: boolean): Promise<any>,
 *   readRecording(id: string): Promise<any>,
 *   patchRecording(id: string, body: Record<string, unknown>): Promise<unknown>,
 *   deleteRecording(id: string): Promise<unknown>,
 *   newUuid(): string,
 *   hideMeeting(id: string): void }} QueueApi
 * @typedef {{ inFlight: Set<string>, current: PendingUpload | null }} Flight the ids other passes must leave
 *   alone, and the record whose upload is running now
 */

/** Statuses of a recording whose audio the service holds. */
const LANDED_STATUSES = new Set(["transcribing", "summarising", "done", "failed"]);

/** @param {string} text @returns {"no_audio" | "unreadable" | "transport"} */
function unseenKind(text) {
  if (text.startsWith("no audio at ")) return "no_audio";
  if (text.startsWith("cannot read ")) return "unreadable";
  return "transport";
}

/**
 * @param {{ pending: PendingStore, flight: Flight, platform: () => UploadPlatform, api: QueueApi,
 *           drafts: Drafts, notes: NotesPayment, scheduler: Scheduler, storage: () => HostStorage | null,
 *           userId: () => string | null,
 *           report: (kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown,
 *           record: (name: string, properties?: Record<string, unknown>) => unknown,
 *           removeFromQueue: (id: string) => Promise<void>, deleteRecording: (id: string) => Promise<void>,
 *           renamed: (was: string, now: string) => void }} needs
 */
export function createSender({
  pending,
  flight,
  platform,
  api,
  drafts,
  notes,
  scheduler,
  storage,
  userId,
  report,
  record,
  removeFromQueue,
  deleteRecording,
  renamed,
}) {
  /** A record may be sent with this session's token: it is this user's, or nobody's yet. @param {PendingUpload} rec */
  const userFits = (rec) => rec.user === undefined || rec.user === userId();
  /** @param {PendingUpload} rec */
  const fits = (rec) => pending.holds(rec) && userFits(rec);
  /** @param {PendingUpload} rec */
  const waitedSec = (rec) => Math.round((scheduler.now() - rec.at) / 1000);
  /** @param {PendingUpload} rec */
  const endCurrent = (rec) => {
    if (flight.current === rec) flight.current = null;
  };

  /**
   * The whole upload of one record. It runs to its end even when the pass has stopped waiting for it, and
   * keeps its ids in flight until then.
   * @param {PendingUpload} rec @returns {Promise<unknown>} the upload's answer; rejects with the failure
   *   that reaches the pass
   */
  async function sendOne(rec) {
    /** @type {string[]} */
    const marked = [rec.recordingId];
    flight.inFlight.add(rec.recordingId);
    rec.attempts += 1;
    flight.current = rec;
    pending.save();
    try {
      let result;
      try {
        result = await platform().upload(rec.recordingId, rec.capture);
      } catch (failure) {
        endCurrent(rec);
        return await afterFailure(rec, failure, marked);
      }
      endCurrent(rec);
      await afterUpload(rec);
      return result;
    } finally {
      for (const id of marked) flight.inFlight.delete(id);
    }
  }

  /**
   * @param {PendingUpload} rec @param {unknown} failure the native refusal @param {string[]} marked
   * @returns {Promise<unknown>} the outcome when the audio turned out to be on the service after all
   */
  async function afterFailure(rec, failure, marked) {
    const text = failureText(failure);
    const { status, outcome } = classifyUploadError(text);
    if (outcome === "remove") {
      await deletedElsewhere(rec);
      throw failure;
    }
    const refusedByService = status !== null && status >= 400 && status <= 499;
    if (!refusedByService && fits(rec)) {
      const landed = await landedOnService(rec.recordingId);
      if (landed && pending.holds(rec)) {
        record("upload_landed_unseen", {
          kind: unseenKind(text),
          attempts: rec.attempts,
          waited_sec: waitedSec(rec),
          bytes: landed.bytes,
          adopted: rec.adopted === true,
        });
        await afterUpload(rec);
        return landed;
      }
    }
    /** @type {unknown} */
    let rebuildFailure = null;
    if (outcome === "rebuild" && fits(rec)) {
      let rebuilt = false;
      try {
        await rebuild(rec, marked);
        rebuilt = true;
      } catch (refusal) {
        if (apiStatusOf(refusal) === 410) {
          await deletedElsewhere(rec);
          throw failure;
        }
        rebuildFailure = refusal;
      }
      if (rebuilt && fits(rec)) {
        flight.current = rec;
        let result;
        try {
          result = await platform().upload(rec.recordingId, rec.capture);
        } finally {
          endCurrent(rec);
        }
        await afterUpload(rec);
        return result;
      }
    }
    endCurrent(rec);
    rec.lastError = rebuildFailure === null ? text : text + " / the meeting could not be rebuilt: " + failureText(rebuildFailure);
    if (outcome === "unjoinable" && pending.holds(rec)) {
      rec.unjoinable = true;
      pending.save();
      abandonRefused(rec);
    } else if (outcome === "refused") {
      abandonRefused(rec);
    }
    pending.save();
    throw rebuildFailure ?? failure;
  }

  /**
   * Refused for good. Where audio can be parked the file would be kept aside; here the record stays in the
   * queue, shown as refused until its meeting is deleted.
   * @param {PendingUpload} rec
   */
  function abandonRefused(rec) {
    if (!pending.holds(rec)) return;
    rec.terminal = true;
    const revivedFrom = rec.revivedFrom;
    delete rec.revivedFrom;
    const q = pending.load();
    const terminal = q.filter((r) => r.terminal === true).length;
    record("upload_abandoned", {
      reason: "refused",
      status: uploadStatusOf(rec.lastError),
      revived_from: revivedFrom,
      attempts: rec.attempts,
      waited_sec: waitedSec(rec),
      adopted: rec.adopted === true,
      terminal,
      waiting: q.length - terminal,
    });
    pending.save();
  }

  /** The service deleted the meeting: the recording has nowhere to go. @param {PendingUpload} rec */
  async function deletedElsewhere(rec) {
    record("upload_meeting_deleted_elsewhere", { attempts: rec.attempts, waited_sec: waitedSec(rec) });
    await removeFromQueue(rec.recordingId);
  }

  /**
   * Creates the meeting again after the service answered that it does not know it, under the same id when
   * that is one the page chose (a UUID). The new id is kept out of other passes like the old one.
   * @param {PendingUpload} rec @param {string[]} marked
   */
  async function rebuild(rec, marked) {
    const was = rec.recordingId;
    const { text, lines } = notesOf(rec, drafts);
    const startedAt = typeof rec.startedAt === "string" && rec.startedAt !== "" ? rec.startedAt : new Date(rec.at).toISOString();
    const wanted = isUuid(was) ? was : api.newUuid();
    const mark = (/** @type {string} */ id) => {
      if (!marked.includes(id)) marked.push(id);
      flight.inFlight.add(id);
    };
    mark(wanted);
    const created = await api.createRecording(startedAt, text, undefined, wanted, "derived", undefined, rec.keepPrivate === true);
    const now = typeof created?.id === "string" && created.id !== "" ? created.id : wanted;
    mark(now);
    if (hasTimedLine(lines)) {
      try {
        await api.patchRecording(now, { notes: text, notesTimeline: lines });
      } catch {
        // The notes are sent again after the audio.
      }
    }
    record("upload_meeting_rebuilt", { was, now, renamed: now !== was, attempts: rec.attempts, waited_sec: waitedSec(rec) });
    delete rec.sentBytes;
    delete rec.totalBytes;
    if (now === was) {
      if (pending.holds(rec)) flight.current = rec;
      return;
    }
    rec.aliases = [...(rec.aliases ?? []), was];
    rec.recordingId = now;
    flight.current = rec;
    pending.save();
    if (pending.holds(rec)) {
      renamed(was, now);
      return;
    }
    endCurrent(rec);
    try {
      await deleteRecording(now);
    } catch (failure) {
      report("rebuild_unwanted", failure, { recording_id: now });
    }
  }

  /**
   * The service holds the audio: forget the record and its copies, send the notes, remove the local file.
   * @param {PendingUpload} rec
   */
  async function afterUpload(rec) {
    if (rec.revivedFrom !== undefined) {
      record("upload_revived_sent", { revived_from: rec.revivedFrom, attempts: rec.attempts });
      delete rec.revivedFrom;
    }
    if (rec.attempts > 1) record("upload_recovered", { attempts: rec.attempts, waited_sec: waitedSec(rec) });
    const audio = rec.capture.audio;
    rememberUploaded(storage(), audio);
    const name = audioName(audio);
    pending.dropWhere((r) => r === rec || audioName(r.capture.audio) === name);
    pending.save();
    void notes.payAfterUpload(rec);
    try {
      await platform().discard(rec.capture);
    } catch (failure) {
      report("discard_after_upload", failure, { recording_id: rec.recordingId });
    }
  }

  /**
   * Whether the audio of a recording whose upload answer was lost is on the service; null when it is not or
   * the service cannot say.
   * @param {string} id @returns {Promise<Landed | null>}
   */
  async function landedOnService(id) {
    try {
      const answer = await api.readRecording(id);
      const bytes = typeof answer?.audioBytes === "number" && Number.isFinite(answer.audioBytes) ? answer.audioBytes : 0;
      if (bytes <= 0 || !LANDED_STATUSES.has(answer.status)) return null;
      if (answer.status === "failed" && answer.retryable === false) return { bytes, status: "failed", error: answer.error };
      return { bytes, status: "uploaded" };
    } catch {
      return null;
    }
  }

  return { sendOne, abandonRefused, landedOnService };
}
