// The confirmation sheet: one question, an optional field or picture, a confirm and a cancel button.
// One sheet at a time; while its confirm runs nothing dismisses it and a second press does nothing.
import { textOf } from "../strings/index.js";
import { el } from "./el.js";
import { sheetFrame, sheetLabelId } from "./sheet-frame.js";

/**
 * @typedef {{
 *   question: string,
 *   detail?: string,
 *   input?: { placeholder?: string, maxLength?: number, label?: string },
 *   error?: string,
 *   attach?: { label: string, accept?: string, read: (file: File) => Promise<{ previewUrl: string, blob: Blob }>,
 *              remove: string },
 *   tone?: "danger" | "plain",
 *   confirmLabel: string,
 *   cancelLabel?: string,
 *   onConfirm: (text: string, blob?: Blob) => unknown,
 *   onCancel?: () => void,
 * }} SheetOptions
 */

/** @param {unknown} error @returns {string} */
function messageOf(error) {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/**
 * Opens a sheet. Answers false when another sheet's confirm is running (nothing opens).
 * @param {SheetOptions} options @returns {boolean}
 */
export function confirmSheet(options) {
  let running = false;
  /** @type {{ previewUrl: string, blob: Blob } | null} */
  let attached = null;
  const id = sheetLabelId("sheet-ask-");
  const frame = sheetFrame({
    role: "alertdialog",
    labelledBy: id,
    busy: () => running,
    onClose: (cancelled) => {
      if (attached) URL.revokeObjectURL(attached.previewUrl);
      attached = null;
      if (cancelled) options.onCancel?.();
    },
  });
  if (!frame) return false;
  const { sheet } = frame;
  const card = el("div", "sheet-card");
  const ask = el("p", "sheet-ask", options.question);
  ask.id = id;
  card.append(ask);
  if (options.detail) card.append(el("p", "sheet-detail", options.detail));

  /** @type {HTMLTextAreaElement | null} */
  let field = null;
  if (options.input) {
    field = el("textarea", "sheet-note");
    if (options.input.placeholder) field.setAttribute("placeholder", options.input.placeholder);
    if (options.input.label) field.setAttribute("aria-label", options.input.label);
    if (options.input.maxLength) field.maxLength = options.input.maxLength;
    card.append(field);
  }

  const errorLine = el("p", "sheet-error", options.error ?? "");
  errorLine.hidden = !options.error;

  /** @type {HTMLButtonElement | null} */
  let attachButton = null;
  /** @type {HTMLInputElement | null} */
  let picker = null;
  /** @type {HTMLDivElement | null} */
  let attachRow = null;
  const attach = options.attach;
  if (attach) {
    attachRow = el("div", "sheet-attach");
    picker = el("input", "sheet-pick");
    picker.type = "file";
    picker.hidden = true;
    if (attach.accept) picker.accept = attach.accept;
    attachButton = el("button", "sheet-btn plain", attach.label);
    attachButton.type = "button";
    attachRow.append(picker, attachButton);
    card.append(attachRow);
  }
  card.append(errorLine);

  const confirm = el("button", "sheet-btn " + (options.tone === "plain" ? "plain" : "danger"), options.confirmLabel);
  confirm.type = "button";
  card.append(confirm);
  const cancel = el("button", "sheet-btn sheet-cancel" + (field ? " quiet" : ""), options.cancelLabel ?? textOf("cancel"));
  cancel.type = "button";
  sheet.append(card, cancel);

  const refreshConfirm = () => {
    confirm.disabled = running || (field !== null && field.value.trim() === "");
  };

  /**
   * Every control but confirm, so that a running confirm cannot be raced by a cancel, a new picture or its removal.
   * @param {boolean} locked
   */
  const lockOthers = (locked) => {
    for (const button of sheet.querySelectorAll("button")) if (button !== confirm) button.disabled = locked;
    if (field) field.disabled = locked;
  };

  field?.addEventListener("input", refreshConfirm);
  cancel.addEventListener("click", frame.dismiss);

  confirm.addEventListener("click", async () => {
    if (running || frame.isClosed()) return;
    if (field && field.value.trim() === "") return;
    running = true;
    lockOthers(true);
    errorLine.hidden = true;
    refreshConfirm();
    try {
      await options.onConfirm(field ? field.value.trim() : "", attached ? attached.blob : undefined);
      running = false;
      frame.close(false);
    } catch (error) {
      running = false;
      errorLine.textContent = messageOf(error);
      errorLine.hidden = false;
      lockOthers(false);
      refreshConfirm();
    }
  });

  if (attach && attachButton && picker && attachRow) {
    const row = attachRow;
    const button = attachButton;
    const input = picker;
    button.addEventListener("click", () => input.click());
    input.addEventListener("change", async () => {
      const file = input.files && input.files[0];
      if (!file) return;
      confirm.disabled = true;
      cancel.disabled = true;
      button.disabled = true;
      try {
        const got = await attach.read(file);
        if (frame.isClosed()) {
          URL.revokeObjectURL(got.previewUrl);
          return;
        }
        attached = got;
        const shot = el("img", "sheet-shot");
        shot.setAttribute("src", got.previewUrl);
        shot.setAttribute("alt", "");
        shot.width = 56;
        shot.height = 56;
        const off = el("button", "sheet-shot-off", attach.remove);
        off.type = "button";
        off.addEventListener("click", () => {
          if (attached) URL.revokeObjectURL(attached.previewUrl);
          attached = null;
          input.value = "";
          shot.remove();
          off.remove();
          button.hidden = false;
        });
        button.hidden = true;
        row.append(shot, off);
      } catch (error) {
        errorLine.textContent = messageOf(error);
        errorLine.hidden = false;
        input.value = "";
      } finally {
        cancel.disabled = false;
        button.disabled = false;
        refreshConfirm();
      }
    });
  }

  refreshConfirm();
  frame.show(field ?? cancel);
  return true;
}
