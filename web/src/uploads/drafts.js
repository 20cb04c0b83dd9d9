// The typed notes of recordings, kept until the service has them: drafts the Record screen saves while the
// user types, and notes the queue still owes the service because sending them after the audio failed.

/**
 * @typedef {import("../shared/host.js").HostStorage} HostStorage
 * @typedef {{ at: number | null, text: string }} NoteLine
 * @typedef {{ id: string, at: number, text: string, lines: unknown[], owed?: true, user?: string }} NoteDraft
 */

export const NOTES_KEY = "ulvo.notes";

const DRAFT_MAX_AGE_MS = 30 * 86_400_000;
const DRAFTS_KEPT = 20;

/** @param {unknown} v @returns {v is NoteDraft} */
function isDraft(v) {
  if (!v || typeof v !== "object") return false;
  const d = /** @type {Record<string, unknown>} */ (v);
  return typeof d.id === "string" && typeof d.text === "string";
}

/** @param {unknown} lines @returns {unknown[]} */
function linesOf(lines) {
  return Array.isArray(lines) ? lines : [];
}

/**
 * @param {{ storage: () => HostStorage | null, now: () => number }} needs
 */
export function createDrafts({ storage, now }) {
  /** @returns {HostStorage | null} */
  const store = () => {
    try {
      return storage();
    } catch {
      return null;
    }
  };

  /** @returns {NoteDraft[]} */
  const read = () => {
    try {
      const raw = store()?.getItem(NOTES_KEY) ?? null;
      const parsed = raw === null ? [] : JSON.parse(raw);
      return Array.isArray(parsed) ? parsed.filter(isDraft) : [];
    } catch {
      return [];
    }
  };

  /** @param {NoteDraft[]} list */
  const write = (list) => {
    const s = store();
    if (!s) return;
    try {
      if (list.length === 0) s.removeItem(NOTES_KEY);
      else s.setItem(NOTES_KEY, JSON.stringify(list));
    } catch {
      // The notes stay on the Record screen; a full storage must not stop the recording's upload.
    }
  };

  /**
   * Replaces the drafts of id; an empty text only removes them.
   * @param {string} id @param {string} text @param {unknown} lines
   */
  function saveDraft(id, text, lines) {
    const list = read().filter((d) => d.id !== id);
    if (typeof text === "string" && text !== "") list.push({ id, at: now(), text, lines: linesOf(lines) });
    write(list);
  }

  /**
   * @param {string} id @returns {{ text: string, timeline: unknown[] } | null}
   */
  function readDraft(id) {
    const list = read();
    for (let i = list.length - 1; i >= 0; i--) {
      const d = list[i];
      if (d.id === id && d.text !== "") return { text: d.text, timeline: linesOf(d.lines) };
    }
    return null;
  }

  /** @param {...(string | null | undefined)} ids */
  function dropDrafts(...ids) {
    const dropping = new Set(ids.filter((id) => typeof id === "string"));
    const list = read();
    const kept = list.filter((d) => !dropping.has(d.id));
    if (kept.length !== list.length) write(kept);
  }

  /**
   * Keeps notes the service did not take, to be sent by a later pass.
   * @param {string} id @param {string} text @param {unknown} lines @param {string | null | undefined} user
   */
  function oweNotes(id, text, lines, user) {
    const list = read().filter((d) => d.id !== id);
    /** @type {NoteDraft} */
    const owed = { id, at: now(), text, lines: linesOf(lines), owed: true };
    if (typeof user === "string" && user !== "") owed.user = user;
    list.push(owed);
    write(list);
  }

  /** @returns {NoteDraft[]} */
  function owedNotes() {
    return read().filter((d) => d.owed === true);
  }

  /** Forgets the owed notes of id, leaving any newer draft of it. @param {string} id */
  function dropOwed(id) {
    const list = read();
    const kept = list.filter((d) => !(d.id === id && d.owed === true));
    if (kept.length !== list.length) write(kept);
  }

  /**
   * Drafts of recordings long gone are dropped, and the list never grows past 20 unless what it holds is
   * still needed: a queued recording's draft, or notes still owed.
   * @param {ReadonlySet<string>} queued the draft keys of the queued recordings
   */
  function pruneDrafts(queued) {
    const list = read();
    const cutoff = now() - DRAFT_MAX_AGE_MS;
    const kept = list.filter((d) => queued.has(d.id) || (typeof d.at === "number" && d.at > cutoff));
    for (let i = 0; kept.length > DRAFTS_KEPT && i < kept.length; ) {
      if (queued.has(kept[i].id) || kept[i].owed === true) i++;
      else kept.splice(i, 1);
    }
    if (kept.length !== list.length) write(kept);
  }

  return { saveDraft, readDraft, dropDrafts, oweNotes, owedNotes, dropOwed, pruneDrafts };
}
