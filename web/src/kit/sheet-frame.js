// The frame every sheet stands in: the dimmed back, the sheet itself, and the ways out (Escape, a click
// beside the sheet). One sheet at a time: opening one dismisses the last, unless that one is busy (a confirm
// running), and then nothing opens.
import { el } from "./el.js";
import { scheduler } from "./scheduler.js";

/** A sheet is removed at this latest, should its closing transition never end (hidden page, no motion). */
export const SHEET_REMOVAL_MS = 400;

/** @type {{ busy: () => boolean, dismiss: () => void } | null} */
let openSheet = null;

/**
 * @typedef {{ back: HTMLDivElement, sheet: HTMLDivElement, show: (focus: HTMLElement) => void,
 *             close: (cancelled: boolean) => void, dismiss: () => void, isClosed: () => boolean }} SheetFrame
 */

/**
 * A frame for a new sheet, not yet shown, or null when another sheet is busy.
 * @param {{ role: "dialog" | "alertdialog", labelledBy: string, busy?: () => boolean,
 *           onClose?: (cancelled: boolean) => void }} options
 * `busy` holds the sheet open (no dismissal) while it answers true; `onClose` runs once, when the sheet closes.
 * @returns {SheetFrame | null}
 */
export function sheetFrame({ role, labelledBy, busy = () => false, onClose }) {
  if (openSheet && openSheet.busy()) return null;
  if (openSheet) openSheet.dismiss();

  const back = el("div", "sheet-back");
  const sheet = el("div", "sheet");
  sheet.setAttribute("role", role);
  sheet.setAttribute("aria-modal", "true");
  sheet.setAttribute("aria-labelledby", labelledBy);
  back.append(sheet);
  let closed = false;

  /** @param {KeyboardEvent} event */
  const onKey = (event) => {
    if (event.key === "Escape") dismiss();
  };

  /** @param {boolean} cancelled */
  const close = (cancelled) => {
    if (closed) return;
    closed = true;
    if (openSheet === handle) openSheet = null;
    back.classList.remove("on");
    document.removeEventListener("keydown", onKey);
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      back.remove();
    };
    back.addEventListener("transitionend", remove, { once: true });
    scheduler.setTimeout(remove, SHEET_REMOVAL_MS);
    onClose?.(cancelled);
  };

  const dismiss = () => {
    if (busy() || closed) return;
    close(true);
  };

  const handle = { busy, dismiss };
  back.addEventListener("click", (event) => {
    if (event.target === back) dismiss();
  });

  /** @param {HTMLElement} focus the control that takes the focus once the sheet is in */
  const show = (focus) => {
    openSheet = handle;
    document.body.append(back);
    document.addEventListener("keydown", onKey);
    scheduler.nextFrame(() => {
      if (closed) return;
      back.classList.add("on");
      focus.focus({ preventScroll: true });
    });
  };

  return { back, sheet, show, close, dismiss, isClosed: () => closed };
}

/**
 * An id for the element that names a sheet: six random base-36 characters after the prefix.
 * @param {string} prefix @returns {string}
 */
export function sheetLabelId(prefix) {
  let tag = "";
  while (tag.length < 6) tag += Math.floor(Math.random() * 36).toString(36);
  return prefix + tag;
}
