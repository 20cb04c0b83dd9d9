// The screen shown when the page cannot start: a title and a hint in an error box.
import { el, errorBox } from "./el.js";

/**
 * @param {string} title @param {string} hint @returns {HTMLElement} the screen's section
 */
export function fatalScreen(title, hint) {
  const screen = el("section", "screen");
  const box = errorBox(title);
  box.append(el("p", null, hint));
  screen.append(box);
  return screen;
}
