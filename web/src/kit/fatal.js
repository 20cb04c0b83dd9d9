// The screen shown when the page cannot start: a title and a hint in an error box. The title is a heading and
// the box an alert, so that a screen reader finds the one thing on the page and reads it out at once.
import { el } from "./el.js";

/**
 * @param {string} title @param {string} hint @returns {HTMLElement} the screen's section
 */
export function fatalScreen(title, hint) {
  const screen = el("section", "screen");
  const box = el("div", "errbox");
  box.setAttribute("data-chrome", "");
  box.setAttribute("role", "alert");
  box.append(el("h1", "bad", title), el("p", null, hint));
  screen.append(box);
  return screen;
}
