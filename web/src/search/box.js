// The search field every search of the page uses, and the button that opens one.
import { el } from "../kit/el.js";
import { searchIcon } from "../kit/icons.js";
import { scheduler } from "../kit/scheduler.js";
import { textOf } from "../strings/index.js";

/**
 * With `onStep` the field steps through hits: the counter, the two step buttons, Enter and Shift+Enter.
 * @typedef {{ placeholder: string, debounceMs?: number, onInput: (value: string) => void, onClose: () => void,
 *             onStep?: ((step: 1 | -1) => void) | null }} SearchBoxOptions
 * @typedef {{ node: HTMLElement, input: HTMLInputElement, focus: () => void,
 *             setCount: (index: number, total: number) => void, busy: (flag: boolean) => void,
 *             cancel: () => void }} SearchBox
 */

/**
 * The counter's text: "k/N" with hits, "0" when something was typed and nothing found, else nothing.
 * @param {number} index the current hit, −1 for none @param {number} total @param {string} typed
 * @returns {string}
 */
export function countText(index, total, typed) {
  if (total > 0) return index + 1 + "/" + total;
  return typed.trim() !== "" ? "0" : "";
}

/** @param {SearchBoxOptions} options @returns {SearchBox} */
export function searchBox({ placeholder, debounceMs = 0, onInput, onClose, onStep = null }) {
  const node = el("div", "search");
  const glass = searchIcon(18);
  glass.classList.add("search-glass");
  const input = el("input", "search-in");
  input.type = "search";
  input.placeholder = placeholder;
  input.setAttribute("aria-label", placeholder);
  input.setAttribute("autocomplete", "off");
  input.setAttribute("spellcheck", "false");
  input.setAttribute("autocapitalize", "off");
  input.setAttribute("autocorrect", "off");
  input.setAttribute("enterkeyhint", onStep ? "next" : "search");
  node.append(glass, input);

  /** @type {unknown} */
  let pending = null;
  const cancel = () => {
    if (pending !== null) scheduler.clearTimeout(pending);
    pending = null;
  };
  const close = () => {
    cancel();
    onClose();
  };

  /** @type {HTMLElement | null} */
  let count = null;
  /** @type {HTMLButtonElement[]} */
  const steps = [];
  if (onStep) {
    const nav = el("div", "hit-nav");
    count = el("span", "hit-count");
    count.setAttribute("aria-live", "polite");
    nav.append(count);
    for (const [glyph, key, step] of /** @type {const} */ ([["‹", "prevHit", -1], ["›", "nextHit", 1]])) {
      const button = el("button", "hit-step", glyph);
      button.type = "button";
      button.setAttribute("aria-label", textOf(key));
      button.title = textOf(key);
      button.addEventListener("click", () => onStep(step));
      steps.push(button);
      nav.append(button);
    }
    node.append(nav);
  }
  const shut = el("button", "search-close", textOf("cancel"));
  shut.type = "button";
  shut.addEventListener("click", close);
  node.append(shut);

  input.addEventListener("input", () => {
    cancel();
    if (debounceMs > 0) {
      pending = scheduler.setTimeout(() => {
        pending = null;
        onInput(input.value);
      }, debounceMs);
    } else {
      onInput(input.value);
    }
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "Enter" && onStep && !event.isComposing) {
      event.preventDefault();
      onStep(event.shiftKey ? -1 : 1);
    }
  });

  /** @param {number} index @param {number} total */
  const setCount = (index, total) => {
    if (count) count.textContent = countText(index, total, input.value);
    for (const button of steps) button.disabled = !(total > 0);
  };
  setCount(-1, 0);

  return {
    node,
    input,
    focus: () => input.focus(),
    setCount,
    busy(flag) {
      node.classList.toggle("busy", flag);
    },
    cancel,
  };
}

/** The round button with the magnifying glass that opens a search. @param {() => void} action @returns {HTMLButtonElement} */
export function searchButton(action) {
  const button = el("button", "icon-btn search-btn");
  button.type = "button";
  button.setAttribute("aria-label", textOf("search"));
  button.title = textOf("search");
  button.append(searchIcon(20));
  button.addEventListener("click", () => action());
  return button;
}
