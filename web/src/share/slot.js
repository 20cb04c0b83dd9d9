// The meeting screen's share slot: the share button beside the title, and the share sheet kept in step with
// the screen's meeting.
import { ensureCompany, onCompanyChange } from "../account/company.js";
import { el } from "../kit/el.js";
import { closeShareSheet, shareButton, tellShareSheet } from "./sheet.js";

/**
 * @param {import("../meeting/screen.js").MeetingHandle} handle
 * @returns {import("../meetings/needs.js").MeetingSlot}
 */
export function shareSlot(handle) {
  const node = el("div", "share-holder");
  /** @type {HTMLButtonElement | null} */
  let button = null;
  let stopped = false;

  // Whether a company meeting gets the button depends on the organisation record.
  void ensureCompany();

  /** @param {any} meeting */
  const place = (meeting) => {
    if (stopped) return;
    const wanted = meeting ? shareButton(meeting, handlers) : null;
    // The button reads the screen's newest meeting when pressed, so one that stays wanted is kept: replacing it
    // at every poll would take the keyboard focus away from it.
    if (wanted && button) return;
    button = wanted;
    node.replaceChildren(...(wanted ? [wanted] : []));
  };

  /** @type {import("./sheet.js").ShareHandlers} */
  const handlers = {
    onLink: (link) => {
      handle.change({ link });
      place(handle.meeting());
    },
    onVisibility: (visibility) => {
      handle.change({ visibility });
      place(handle.meeting());
    },
    linkState: handle.field("link"),
    visState: handle.field("visibility"),
    onOpen: () => handle.extendQuiet(),
    current: () => handle.meeting(),
  };

  const unsubscribe = onCompanyChange(() => place(handle.meeting()));

  return {
    node,
    update(meeting) {
      place(meeting);
      tellShareSheet(meeting);
    },
    stop() {
      if (stopped) return;
      stopped = true;
      unsubscribe();
      closeShareSheet(handle.meetingId);
    },
  };
}
