// The Record screen's dock: the state line, the discard button, and the dock itself with the pause button,
// the five-bar level meter, the clock and the stop button. It only draws; the screen decides.
import { el } from "../kit/el.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */
/** @typedef {"" | "busy" | "dead"} DockLook */

/** Each bar's share of the meter; the middle one is the tallest. */
export const BAR_WEIGHTS = Object.freeze([0.45, 0.8, 1, 0.7, 0.35]);

const HOLD_GLYPH = "❙❙";

/**
 * @param {{ onHold: () => void, onStop: () => void, onDiscard: () => void }} actions
 */
export function createDock({ onHold, onStop, onDiscard }) {
  const node = el("div", "dock-wrap");
  const state = el("p", "state");
  state.setAttribute("role", "status");
  const discard = el("button", "record-discard", textOf("discard"));
  discard.type = "button";
  const dock = el("div", "dock");
  const hold = el("button", "dock-hold");
  hold.type = "button";
  const mid = el("div", "dock-mid");
  const dots = el("div", "dots");
  dots.setAttribute("aria-hidden", "true");
  for (const weight of BAR_WEIGHTS) {
    const dot = el("span", "dot");
    // The page-code check refuses style assignment; the weight is a custom property the bar's height reads.
    dot.style.setProperty("--w", String(weight));
    dots.append(dot);
  }
  const time = el("span", "dock-time", "00:00");
  mid.append(dots, time);
  const stop = el("button", "dock-stop", textOf("cancel"));
  stop.type = "button";
  dock.append(hold, mid, stop);
  node.append(state, discard, dock);

  hold.addEventListener("click", () => onHold());
  stop.addEventListener("click", () => onStop());
  discard.addEventListener("click", () => onDiscard());

  /** @param {boolean} paused */
  const held = (paused) => {
    hold.textContent = paused ? textOf("resumeRecording") : HOLD_GLYPH;
    hold.setAttribute("aria-label", textOf(paused ? "resumeRecording" : "pauseRecording"));
    dock.classList.toggle("held", paused);
  };
  held(false);
  dots.style.setProperty("--lvl", "0");

  return {
    node,
    /** The state line: a warning when bad. @param {string} text @param {boolean} [bad] */
    say(text, bad = false) {
      state.textContent = text;
      state.classList.toggle("bad", bad && text !== "");
    },
    /** @param {number} value from 0 to 1 */
    level(value) {
      dots.style.setProperty("--lvl", String(value));
    },
    /** @param {string} text */
    clock(text) {
      time.textContent = text;
    },
    held,
    /**
     * Busy while stopping (and then neither held nor dead), dead after a refused start or a failed stop.
     * @param {DockLook} look
     */
    look(look) {
      dock.classList.toggle("busy", look === "busy");
      dock.classList.toggle("dead", look === "dead");
      if (look !== "") dock.classList.remove("held");
    },
    /** @param {TextKey} key */
    stopWord(key) {
      stop.textContent = textOf(key);
    },
    /** @param {{ hold?: boolean, stop?: boolean }} disabled */
    disable({ hold: holdOff, stop: stopOff }) {
      if (holdOff !== undefined) hold.disabled = holdOff;
      if (stopOff !== undefined) stop.disabled = stopOff;
    },
    /** @param {boolean} hidden */
    hideHold(hidden) {
      hold.hidden = hidden;
    },
    /** @param {boolean} hidden */
    hideDiscard(hidden) {
      discard.hidden = hidden;
    },
  };
}

/** @typedef {ReturnType<typeof createDock>} Dock */
