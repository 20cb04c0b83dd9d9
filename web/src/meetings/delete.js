// The question in front of deleting a meeting, from its list row or from its own screen.
import { reportError } from "../diag/report.js";
import { scheduler } from "../kit/scheduler.js";
import { confirmSheet } from "../kit/sheet.js";
import { textOf } from "../strings/index.js";
import { withNeeds } from "./needs.js";
import { titleOrWhen } from "./row.js";

/** @typedef {import("./status.js").MeetingRecord} MeetingRecord */
/** @typedef {import("./needs.js").ScreenNeeds} ScreenNeeds */

/**
 * Asks, then deletes through the upload queue's delete (which also drops what waits on this computer). A
 * refusal stays in the sheet with its text, so the user can try again or cancel; once deleted, `after` runs.
 * @param {MeetingRecord} meeting @param {() => void} after
 * @param {Partial<ScreenNeeds>} [needs] @param {() => void} [cancelled] runs when the user backs out
 * @returns {boolean} whether the sheet opened (not while another sheet is busy)
 */
export function confirmDelete(meeting, after, needs, cancelled) {
  const { deleteMeeting } = withNeeds(needs);
  return confirmSheet({
    question: textOf("deleteAsk") + " „" + titleOrWhen(meeting, scheduler.now()) + "“?",
    detail: textOf("deleteWarning"),
    confirmLabel: textOf("delete"),
    tone: "danger",
    onConfirm: async () => {
      await deleteMeeting(meeting);
      // The meeting is gone by now: a fault in the follow-up must not read as a failed delete in the sheet.
      try {
        after();
      } catch (failure) {
        reportError("crash", failure, { where: "delete_after" });
      }
    },
    onCancel: cancelled,
  });
}
