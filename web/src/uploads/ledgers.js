// The lists of recordings that are done with: sent, removed or refused by the service. A surface that finds
// recordings left on disk reads them so that it never adopts one of these again; this one only keeps them.

/** @typedef {import("../shared/host.js").HostStorage} HostStorage */

/** Audio names of the recordings sent or removed. */
export const UPLOADED_KEY = "ulvo.uploaded";
/** File stems of the same recordings. */
export const UPLOADED_IDS_KEY = "ulvo.uploaded.ids";
/** File stems and recording ids the service refused or that were deleted. */
export const REFUSED_IDS_KEY = "ulvo.refused.ids";

const LEDGER_MAX = 500;

/**
 * The file's name: the text after the last "/", or the whole path without one.
 * @param {string} audio @returns {string}
 */
export function audioName(audio) {
  const at = audio.lastIndexOf("/");
  return at < 0 ? audio : audio.slice(at + 1);
}

/**
 * The file's name without its extension; "\" separates folders too, for paths written on another system.
 * @param {string} audio @returns {string}
 */
export function audioStem(audio) {
  const name = audio.slice(Math.max(audio.lastIndexOf("/"), audio.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** @param {HostStorage} store @param {string} key @returns {string[]} */
function readLedger(store, key) {
  try {
    const raw = store.getItem(key);
    const parsed = raw === null ? [] : JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((v) => typeof v === "string") : [];
  } catch {
    return [];
  }
}

/**
 * Adds the values at the end of one list; a value already there moves to the end, and the list keeps its
 * last 500. A storage that refuses the write loses nothing the upload needs.
 * @param {HostStorage | null} store @param {string} key @param {readonly string[]} values
 */
export function addToLedger(store, key, values) {
  if (!store || values.length === 0) return;
  const adding = new Set(values);
  const list = [...readLedger(store, key).filter((v) => !adding.has(v)), ...adding].slice(-LEDGER_MAX);
  try {
    store.setItem(key, JSON.stringify(list));
  } catch {
    // Only the adoption of files found on disk reads these lists.
  }
}

/**
 * The audio's name and stem into the uploaded lists.
 * @param {HostStorage | null} store @param {string} audio
 */
export function rememberUploaded(store, audio) {
  addToLedger(store, UPLOADED_KEY, [audioName(audio)]);
  addToLedger(store, UPLOADED_IDS_KEY, [audioStem(audio)]);
}

/**
 * Stems or recording ids into the refused list.
 * @param {HostStorage | null} store @param {...string} ids
 */
export function rememberRefused(store, ...ids) {
  addToLedger(store, REFUSED_IDS_KEY, ids);
}

/**
 * A recording that is finished with (cancelled, or its file about to be removed): it counts as uploaded and
 * as refused, so that nothing ever sends it again. Does nothing for a capture without a path.
 * @param {HostStorage | null} store @param {{ audio?: unknown } | null | undefined} capture
 */
export function rememberDone(store, capture) {
  const audio = capture?.audio;
  if (typeof audio !== "string") return;
  rememberUploaded(store, audio);
  rememberRefused(store, audioStem(audio));
}
