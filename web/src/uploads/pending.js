// The waiting uploads as local storage keeps them ("ulvo.pending"), and what a load repairs in what an
// earlier page life or an older version left there.
import { uploadStatusOf } from "./classify.js";
import { audioName } from "./ledgers.js";

/**
 * @typedef {import("../shared/host.js").HostStorage} HostStorage
 * @typedef {import("../platform/capture-record.js").CaptureRecord} CaptureRecord
 * @typedef {{ recordingId: string, capture: CaptureRecord & { audio: string }, at: number, attempts: number,
 *             user?: string, startedAt?: string, draftKey?: string, keepPrivate?: true, aliases?: string[],
 *             lastError?: string, terminal?: true, audioGone?: true, unjoinable?: true, revivedFrom?: number,
 *             adopted?: true, notes?: unknown, notesTimeline?: unknown,
 *             sentBytes?: number, totalBytes?: number }} PendingUpload
 * @typedef {{ queue: PendingUpload[], changed: boolean, revived: number[], prune: boolean }} LoadedQueue
 */

export const PENDING_KEY = "ulvo.pending";
export const PENDING_MAX = 500;

/** Refusals an older version gave up on for good, and which the queue now handles otherwise. */
const REVIVED_STATUSES = new Set([401, 404, 410, 413, 422]);

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** @param {unknown} id @returns {boolean} */
export function isUuid(id) {
  return typeof id === "string" && UUID.test(id);
}

/** @param {unknown} v @returns {v is PendingUpload} */
function isPending(v) {
  if (!v || typeof v !== "object") return false;
  const r = /** @type {Record<string, any>} */ (v);
  if (typeof r.recordingId !== "string" || r.recordingId === "") return false;
  return Boolean(r.capture) && typeof r.capture === "object" && typeof r.capture.audio === "string";
}

/** A record found on disk and queued by a surface that does so, not one this page stopped. @param {PendingUpload} r */
function looksAdopted(r) {
  if (r.capture.client && typeof r.capture.client === "object" && r.capture.client.adopted === true) return true;
  const name = audioName(r.capture.audio);
  const bare = name.endsWith(".m4a") ? name.slice(0, -4) : name;
  return r.recordingId === bare && !isUuid(r.recordingId);
}

/** @param {PendingUpload} r @returns {number} */
function queuedAt(r) {
  return typeof r.at === "number" && Number.isFinite(r.at) ? r.at : Infinity;
}

/**
 * One record per audio file: a recording this page stopped beats an adopted copy, then the earlier wins.
 * @param {PendingUpload} a @param {PendingUpload} b @returns {boolean} whether a is kept over b
 */
function preferred(a, b) {
  const aAdopted = a.adopted === true;
  const bAdopted = b.adopted === true;
  if (aAdopted !== bAdopted) return bAdopted;
  return queuedAt(a) < queuedAt(b);
}

/**
 * Reads and repairs the stored queue. `prune` says whether the notes drafts are to be pruned now: not when
 * the key was absent (nothing was ever queued here), but when it could not be read.
 * @param {HostStorage | null} store @returns {LoadedQueue}
 */
export function readPending(store) {
  /** @type {LoadedQueue} */
  const empty = { queue: [], changed: false, revived: [], prune: true };
  if (!store) return empty;
  let parsed;
  try {
    const raw = store.getItem(PENDING_KEY);
    if (raw === null) return { ...empty, prune: false };
    parsed = JSON.parse(raw);
  } catch {
    return empty;
  }
  if (!Array.isArray(parsed)) return empty;

  const kept = parsed.filter(isPending);
  let changed = kept.length !== parsed.length;
  /** @type {number[]} */
  const revived = [];
  for (const r of kept) {
    if (typeof r.attempts !== "number" || !Number.isFinite(r.attempts)) r.attempts = 0;
    if (r.adopted !== true && looksAdopted(r)) {
      r.adopted = true;
      changed = true;
    }
    if (r.terminal === true && r.audioGone !== true && r.unjoinable !== true) {
      const status = uploadStatusOf(r.lastError);
      if (status !== null && REVIVED_STATUSES.has(status)) {
        delete r.terminal;
        r.attempts = 0;
        r.revivedFrom = status;
        revived.push(status);
        changed = true;
      }
    }
  }

  /** @type {Map<string, PendingUpload>} */
  const best = new Map();
  for (const r of kept) {
    const name = audioName(r.capture.audio);
    const held = best.get(name);
    if (!held || preferred(r, held)) best.set(name, r);
  }
  const queue = kept.filter((r) => best.get(audioName(r.capture.audio)) === r);
  if (queue.length !== kept.length) changed = true;
  return { queue, changed, revived, prune: true };
}

/**
 * Writes the queue's last 500 records, without the progress of a running upload, or removes the key when
 * none are left. A write the storage refuses (full) is tried once more without the refusal texts, which are
 * the records' largest part and are written again by the next failure; the privacy choice is never the part
 * given up, since a meeting rebuilt after a restart would be created without it.
 * @param {HostStorage | null} store @param {readonly PendingUpload[]} queue
 */
export function writePending(store, queue) {
  if (!store) return;
  const rows = queue
    .filter((r) => typeof r.capture?.audio === "string")
    .map(({ sentBytes, totalBytes, ...row }) => row)
    .slice(-PENDING_MAX);
  try {
    if (rows.length === 0) store.removeItem(PENDING_KEY);
    else store.setItem(PENDING_KEY, JSON.stringify(rows));
    return;
  } catch {
    // Tried once more below.
  }
  if (rows.length === 0) return;
  try {
    store.setItem(PENDING_KEY, JSON.stringify(rows.map(({ lastError, ...row }) => row)));
  } catch {
    // The queue stays in memory for this page life; the next change writes it again.
  }
}

/**
 * The queue's records for one page life: read at the first use, written after every change. Every
 * operation works on the same list, so a record object stays the record while it is in the queue.
 * @param {{ storage: () => HostStorage | null, pruneDrafts: (queued: ReadonlySet<string>) => void,
 *           record: (name: string, properties?: Record<string, unknown>) => unknown,
 *           report: (kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown }} needs
 */
export function createPendingStore({ storage, pruneDrafts, record, report }) {
  /** @type {PendingUpload[] | null} */
  let queue = null;
  /** @type {Set<(count: number) => void>} */
  const listeners = new Set();

  /** @returns {PendingUpload[]} */
  function load() {
    if (queue) return queue;
    const loaded = readPending(storage());
    queue = loaded.queue;
    if (loaded.changed) save();
    if (loaded.revived.length > 0) {
      const statuses = [...new Set(loaded.revived)].sort((a, b) => a - b).join(",");
      record("upload_revived", { rows: loaded.revived.length, statuses, queued: queue.length });
    }
    if (loaded.prune) pruneDrafts(new Set(queue.map((r) => r.draftKey ?? r.recordingId)));
    return queue;
  }

  /** Tells the pending-count listeners the queue's length. */
  function tell() {
    const count = load().length;
    for (const fn of [...listeners]) {
      try {
        fn(count);
      } catch (failure) {
        report("pending_listener", failure);
      }
    }
  }

  function save() {
    writePending(storage(), load());
    tell();
  }

  /** By the id it has now, else by an earlier one. @param {string} id @returns {PendingUpload | null} */
  function find(id) {
    const q = load();
    return q.find((r) => r.recordingId === id) ?? q.find((r) => r.aliases?.includes(id) === true) ?? null;
  }

  /** @param {PendingUpload} rec */
  const holds = (rec) => load().includes(rec);

  /** @param {(r: PendingUpload) => boolean} gone */
  function dropWhere(gone) {
    const q = load();
    for (let i = q.length - 1; i >= 0; i--) if (gone(q[i])) q.splice(i, 1);
  }

  /** @param {(count: number) => void} fn @returns {() => void} */
  function onCount(fn) {
    listeners.add(fn);
    return () => {
      listeners.delete(fn);
    };
  }

  return { load, save, tell, find, holds, dropWhere, onCount };
}
