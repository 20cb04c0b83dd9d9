// The copy button: copies a text through the platform, shows a check mark on success and says so on failure.
import { checkIcon, copyIcon } from "./icons.js";
import { el } from "./el.js";
import { scheduler } from "./scheduler.js";
import { textOf } from "../strings/index.js";

const CHECK_MS = 1400;
const FAILED_MS = 2600;

/**
 * @typedef {{ onCopied?: () => void, onFailed?: (failure: unknown) => void,
 *             copy?: (text: string) => Promise<unknown> }} CopyHandlers
 */

/** @param {(() => void) | undefined} fn */
function quietly(fn) {
  try {
    fn?.();
  } catch {
    // A caller's bookkeeping must not leave the button stuck mid-copy.
  }
}

/**
 * Makes the button copy the text (or the text the function answers at the moment of the click).
 * @param {HTMLButtonElement} button
 * @param {string | (() => string)} text
 * @param {CopyHandlers & { said: HTMLElement }} options the status span and the handlers
 */
export function copyButton(button, text, { said, onCopied, onFailed, copy }) {
  const label = textOf("copyText");
  button.classList.add("take-out");
  button.type = "button";
  button.title = label;
  button.setAttribute("aria-label", label);
  button.replaceChildren(copyIcon());
  said.setAttribute("role", "status");

  let copying = false;
  /** @type {unknown} */
  let checkTimer = null;
  /** @type {unknown} */
  let saidTimer = null;

  const endCheck = () => {
    if (checkTimer !== null) scheduler.clearTimeout(checkTimer);
    checkTimer = null;
    button.replaceChildren(copyIcon());
  };
  const endSaid = () => {
    if (saidTimer !== null) scheduler.clearTimeout(saidTimer);
    saidTimer = null;
    said.textContent = "";
  };

  button.addEventListener("click", async () => {
    if (copying) return;
    copying = true;
    endCheck();
    endSaid();
    button.title = label;
    try {
      if (typeof copy !== "function") throw new Error("there is nothing to copy with");
      await copy(typeof text === "function" ? text() : text);
    } catch (failure) {
      copying = false;
      quietly(() => onFailed?.(failure));
      const notCopied = textOf("notCopied");
      button.title = notCopied;
      said.textContent = notCopied;
      saidTimer = scheduler.setTimeout(endSaid, FAILED_MS);
      return;
    }
    copying = false;
    quietly(onCopied);
    button.replaceChildren(checkIcon());
    checkTimer = scheduler.setTimeout(endCheck, CHECK_MS);
  });
}

/**
 * A shown value with its copy button and status span, ready to be appended in that order.
 * @param {string} text @param {CopyHandlers} [handlers]
 * @returns {[HTMLSpanElement, HTMLButtonElement, HTMLSpanElement]}
 */
export function copyValue(text, handlers = {}) {
  const value = el("span", "copy-val", text);
  const button = el("button");
  const said = el("span", "take-out-said");
  copyButton(button, text, { ...handlers, said });
  return [value, button, said];
}
