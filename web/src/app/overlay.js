// The settings overlay of wide windows: one screen in a box over a scrim, above the screen in front.
import { clear, el } from "../kit/el.js";

/** @typedef {import("./stand-ins.js").Screen} Screen */

/** @param {Screen} screen */
function stopQuietly(screen) {
  try {
    screen.stop?.();
  } catch {
    // A screen that fails to stop must not keep the overlay open.
  }
}

/**
 * @param {{ over: HTMLElement, shown: (screen: Screen) => void, closed: () => void, doc?: Document }} options
 *   `shown` tells the shell and the diagnostics about the overlay's screen; `closed` gives them back the
 *   screen underneath.
 * @returns {{ open: (build: (closer: () => void) => Screen) => boolean, close: () => void,
 *             isOpen: () => boolean, screen: () => Screen | null }}
 */
export function createOverlay({ over, shown, closed, doc = document }) {
  /** @type {{ screen: Screen, onKey: (event: KeyboardEvent) => void } | null} */
  let open = null;

  const close = () => {
    const was = open;
    if (!was) return;
    open = null;
    doc.removeEventListener("keydown", was.onKey, true);
    stopQuietly(was.screen);
    over.hidden = true;
    clear(over);
    closed();
  };

  /** @param {(closer: () => void) => Screen} build @returns {boolean} whether it opened */
  const openWith = (build) => {
    if (open) return false;
    /** @type {{ screen: Screen, onKey: (event: KeyboardEvent) => void } | null} */
    let mine = null;
    const closer = () => {
      if (mine && open === mine) close();
    };
    const screen = build(closer);
    const scrim = el("div", "over-scrim");
    const box = el("div", "over-box");
    scrim.addEventListener("click", closer);
    box.append(screen.node);
    /** @param {KeyboardEvent} event */
    const onKey = (event) => {
      // A sheet over the overlay takes its own Escape first.
      if (event.key !== "Escape" || doc.querySelector(".sheet-back")) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      closer();
    };
    mine = { screen, onKey };
    open = mine;
    over.replaceChildren(scrim, box);
    over.hidden = false;
    doc.addEventListener("keydown", onKey, true);
    shown(screen);
    return true;
  };

  return { open: openWith, close, isOpen: () => open !== null, screen: () => open?.screen ?? null };
}
