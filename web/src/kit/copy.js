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
 * @typedef {{ glyph: () => SVGElement, failedWord: import("../strings/index.js").TextKey,
 *             act: () => Promise<unknown>, onPress?: () => void, onDone?: (answer: unknown) => void,
 *             onFailed?: (failure: unknown) => void }} CheckedAction
 */

/**
 * A button whose action shows a check mark in it for 1,400 ms when it worked, and the failed word in the status
 * span for 2,600 ms when it did not. A press while the action runs does nothing; an action that answers
 * "cancelled" shows nothing.
 * @param {HTMLButtonElement} button @param {HTMLElement} said the status span
 * @param {CheckedAction} action
 */
export function checkedButton(button, said, { glyph, failedWord, act, onPress, onDone, onFailed }) {
  button.type = "button";
  button.replaceChildren(glyph());
  let running = false;
  /** @type {unknown} */
  let checkTimer = null;
  /** @type {unknown} */
  let saidTimer = null;

  const endCheck = () => {
    if (checkTimer !== null) scheduler.clearTimeout(checkTimer);
    checkTimer = null;
    button.replaceChildren(glyph());
  };
  const endSaid = () => {
    if (saidTimer !== null) scheduler.clearTimeout(saidTimer);
    saidTimer = null;
    said.textContent = "";
  };

  button.addEventListener("click", async () => {
    if (running) return;
    running = true;
    endCheck();
    endSaid();
    quietly(onPress);
    /** @type {unknown} */
    let answer;
    try {
      answer = await act();
    } catch (failure) {
      running = false;
      quietly(() => onFailed?.(failure));
      said.textContent = textOf(failedWord);
      saidTimer = scheduler.setTimeout(endSaid, FAILED_MS);
      return;
    }
    running = false;
    if (answer === "cancelled") return;
    quietly(() => onDone?.(answer));
    button.replaceChildren(checkIcon());
    checkTimer = scheduler.setTimeout(endCheck, CHECK_MS);
  });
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
  button.title = label;
  button.setAttribute("aria-label", label);
  said.setAttribute("role", "status");
  checkedButton(button, said, {
    glyph: copyIcon,
    failedWord: "notCopied",
    act: async () => {
      if (typeof copy !== "function") throw new Error("there is nothing to copy with");
      await copy(typeof text === "function" ? text() : text);
    },
    onPress: () => {
      button.title = label;
    },
    onDone: () => onCopied?.(),
    onFailed: (failure) => {
      button.title = textOf("notCopied");
      onFailed?.(failure);
    },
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
