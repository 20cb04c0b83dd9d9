// The box shown when the user's organisation lets only an administrator approve calendar access: what to do,
// a ready mail to send the approval address on, and the address itself to copy.
import { platform } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { copyValue } from "../kit/copy.js";
import { el, errorBox } from "../kit/el.js";
import { fill, textOf } from "../strings/index.js";

/**
 * The mail that carries the approval address to an administrator; the address goes into the body literally.
 * @param {string} adminUrl @returns {string}
 */
export function adminMailAddress(adminUrl) {
  const subject = textOf("calendarAdminMailSubject");
  const body = fill(textOf("calendarAdminMailBody"), "{link}", adminUrl);
  return "mailto:?subject=" + encodeURIComponent(subject) + "&body=" + encodeURIComponent(body);
}

/**
 * @param {string} provider the calendar provider that asked for the approval (events only)
 * @param {string} adminUrl the approval address, already known to be a web address
 * @returns {HTMLDivElement}
 */
export function adminApprovalBox(provider, adminUrl) {
  const box = errorBox(textOf("calendarAdminNeeded"));
  box.classList.add("admin-box");
  const send = el("button", "btn", textOf("calendarAdminSend"));
  send.type = "button";
  send.addEventListener("click", () => {
    platform().openExternal(adminMailAddress(adminUrl));
    recordEvent("calendar_admin_link_sent", { provider });
  });
  const copyAt = el("div", "copy-at copy-box");
  copyAt.append(
    ...copyValue(adminUrl, {
      copy: (value) => platform().textOut.copy(value),
      onCopied: () => recordEvent("calendar_admin_link_copied", { provider }),
      onFailed: (failure) => reportError("calendar_admin_link_copy_failed", failure, { provider }),
    }),
  );
  box.append(el("p", null, textOf("calendarAdminHow")), send, copyAt);
  return box;
}
