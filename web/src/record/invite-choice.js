// Which calendar meeting a recording is of: the choice taken on the upcoming list, the guess from the
// upcoming meetings, or the user's pick in the row. Each is shown in the invite row and saved on the meeting,
// in order, once the meeting is on the service.
import { bestInvite, inviteChoiceOf } from "./invite.js";
import { createInviteRow } from "./invite-row.js";

/**
 * @typedef {import("./invite.js").InviteChoice} InviteChoice
 * @typedef {"auto" | "list" | "user"} ChoiceWay
 * @typedef {{ minted: string, startedAt: string, attached: boolean, createFailed: boolean, discarded: boolean }} RecordingState
 */

/**
 * @param {{
 *   recording: RecordingState,
 *   whenCreated: () => Promise<string | null>,
 *   ended: () => boolean,
 *   changed: () => void,
 *   upcoming: { readUpcoming: () => Promise<{ events?: unknown[] }>, takeUpcomingChoice: () => InviteChoice | null,
 *               noteRecordedEvent: (recordingId: string, key: string) => unknown,
 *               forgetRecordedEvent: (recordingId: string) => unknown },
 *   patchRecording: (id: string, body: Record<string, unknown>) => Promise<unknown>,
 *   record: (name: string, properties?: Record<string, unknown>) => unknown,
 *   report: (kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown,
 * }} needs
 * `recording` is the screen's own state, read at each step; `whenCreated` answers the id the creation settles
 * with (null when it failed); `changed` hears every new choice.
 */
export function createInviteChoice({ recording: s, whenCreated, ended, changed, upcoming, patchRecording, record, report }) {
  const row = createInviteRow({ choiceOf: inviteChoiceOf, onPick: (picked) => choose(picked, "user") });
  /** @type {InviteChoice | null} */
  let choice = null;
  let generation = 0;
  let pending = false;
  /** @type {Promise<void>} */
  let chain = Promise.resolve();

  /**
   * Queues the save of the current choice behind the previous one; it is skipped when a newer choice comes
   * before its turn.
   * @param {string} why
   */
  const save = (why) => {
    if (s.createFailed) return;
    const mine = ++generation;
    const body = { invite: choice ? choice.invite : null, event: choice ? choice.event : null };
    pending = true;
    chain = chain
      .then(async () => {
        if (mine !== generation) return;
        const id = await whenCreated();
        if (id === null || mine !== generation) return;
        await patchRecording(id, body);
        if (mine === generation) pending = false;
      })
      .catch((failure) => {
        if (!s.discarded) report("invite_save", failure, { why });
      });
  };

  /** @param {InviteChoice | null} next @param {ChoiceWay} via */
  function choose(next, via) {
    if (ended() && via === "user") return;
    if (s.attached && via === "list") return;
    choice = next;
    row.show(next);
    // A screen that took over a running capture keeps the meeting's saved invite unless the user changes it.
    if (s.attached && via === "auto") {
      changed();
      return;
    }
    if (next) upcoming.noteRecordedEvent(s.minted, next.key);
    else upcoming.forgetRecordedEvent(s.minted);
    record(via === "auto" ? "invite_guess" : "invite_attached", { via, chosen: next !== null });
    changed();
    save(via);
  }

  return {
    node: row.node,
    /** @returns {string | null} the chosen meeting's key */
    key: () => choice?.key ?? null,
    /** Takes the upcoming list's choice, reads the upcoming meetings for the picker, and guesses without one. */
    start() {
      try {
        const listChoice = s.attached ? null : upcoming.takeUpcomingChoice();
        if (listChoice) choose(listChoice, "list");
        Promise.resolve()
          .then(() => upcoming.readUpcoming())
          .then((answer) => {
            const events = /** @type {any[]} */ (Array.isArray(answer?.events) ? answer.events : []);
            row.offer(events);
            if (listChoice || choice !== null || ended()) return;
            const best = bestInvite(events, Date.parse(s.startedAt));
            if (best) choose(inviteChoiceOf(best), "auto");
          })
          .catch((failure) => report("invite_row", failure));
      } catch (failure) {
        report("invite_row_start", failure);
      }
    },
    /** Sends the current choice again when its save has not gone through (the recording stopped meanwhile). */
    resendPending() {
      if (pending) save("retry");
    },
    stop: () => row.stop(),
  };
}
