// Sending a recording's typed notes to the service once its audio is there. The meeting is created before
// anything is typed, so the notes follow the audio; when that send fails the notes are owed, and every later
// pass tries them again until the service takes them or the meeting is gone.
import { apiStatusOf } from "../api/request.js";

/**
 * @typedef {import("./pending.js").PendingUpload} PendingUpload
 * @typedef {ReturnType<typeof import("./drafts.js").createDrafts>} Drafts
 * @typedef {{ text: string, lines: unknown[] }} RecordingNotes
 */

/**
 * Whether the notes hold a line written while the capture ran: only such lines tie the notes to the audio.
 * @param {readonly unknown[]} lines @returns {boolean}
 */
export function hasTimedLine(lines) {
  return lines.some((line) => {
    const at = line && typeof line === "object" ? /** @type {{ at?: unknown }} */ (line).at : undefined;
    return typeof at === "number" && Number.isFinite(at);
  });
}

/**
 * The notes of a record: its draft when one was typed, else what an older version kept inside the record.
 * @param {PendingUpload} rec @param {Drafts} drafts @returns {RecordingNotes}
 */
export function notesOf(rec, drafts) {
  const draft = drafts.readDraft(rec.draftKey ?? rec.recordingId);
  if (draft && draft.text.trim() !== "") return { text: draft.text, lines: draft.timeline };
  return {
    text: typeof rec.notes === "string" ? rec.notes : "",
    lines: Array.isArray(rec.notesTimeline) ? rec.notesTimeline : [],
  };
}

/**
 * @param {{ drafts: Drafts, patchRecording: (id: string, body: Record<string, unknown>) => Promise<unknown>,
 *           record: (name: string, properties?: Record<string, unknown>) => unknown,
 *           schedule: () => void, isQueued: (id: string) => boolean, userId: () => string | null }} needs
 */
export function createNotesPayment({ drafts, patchRecording, record, schedule, isQueued, userId }) {
  let paying = false;

  /**
   * After the audio landed: the notes go out without holding up the pass. Notes without a timed line hold
   * nothing the Record screen's own saves while typing did not send, so only their drafts go.
   * @param {PendingUpload} rec @returns {Promise<void>} settles when the send has
   */
  function payAfterUpload(rec) {
    const { text, lines } = notesOf(rec, drafts);
    const id = rec.recordingId;
    const ids = [id, rec.draftKey, ...(rec.aliases ?? [])];
    if (!hasTimedLine(lines)) {
      drafts.dropDrafts(...ids);
      return Promise.resolve();
    }
    const user = rec.user ?? userId();
    return Promise.resolve()
      .then(() => patchRecording(id, { notes: text, notesTimeline: lines }))
      .then(
        () => drafts.dropDrafts(...ids),
        () => {
          drafts.dropDrafts(...ids);
          drafts.oweNotes(id, text, lines, user);
          schedule();
        },
      );
  }

  /**
   * Sends the owed notes this user may send, one after another. Notes of a recording still queued wait for
   * its audio; another user's wait for that user.
   * @returns {Promise<void>}
   */
  async function payOwed() {
    if (paying) return;
    paying = true;
    try {
      const me = userId();
      for (const owed of drafts.owedNotes()) {
        if (me !== null && owed.user !== undefined && owed.user !== me) continue;
        if (isQueued(owed.id)) continue;
        try {
          await patchRecording(owed.id, { notes: owed.text, notesTimeline: owed.lines });
          drafts.dropOwed(owed.id);
          record("notes_paid_late", { chars: owed.text.length });
        } catch (failure) {
          const status = apiStatusOf(failure);
          if (status === 404 || status === 410) drafts.dropOwed(owed.id);
        }
      }
    } finally {
      paying = false;
    }
    if (drafts.owedNotes().length > 0) schedule();
  }

  return { payAfterUpload, payOwed };
}
