// The armed button: the first press arms it, a second press within the window acts.
import { el } from "./el.js";
import { scheduler } from "./scheduler.js";

/**
 * @param {string} label @param {string} armedLabel @param {() => unknown} action @param {number} [windowMs]
 * @returns {HTMLButtonElement}
 */
export function armedButton(label, armedLabel, action, windowMs = 4000) {
  const button = el("button", "armed-btn");
  button.type = "button";
  const span = el("span", null, label);
  button.append(span);
  /** @type {unknown} */
  let timer = null;
  const disarm = () => {
    if (timer !== null) scheduler.clearTimeout(timer);
    timer = null;
    button.classList.remove("on");
    span.textContent = label;
  };
  button.addEventListener("click", () => {
    if (timer === null) {
      span.textContent = armedLabel;
      button.classList.add("on");
      timer = scheduler.setTimeout(disarm, windowMs);
      return;
    }
    disarm();
    action();
  });
  return button;
}
