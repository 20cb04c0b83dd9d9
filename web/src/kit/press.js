// Press feedback on buttons: class "pressed" while a button is held. Touch and pen wait 100 ms, so a finger
// that starts a scroll does not flash the button it happens to land on.
import { scheduler } from "./scheduler.js";

const TOUCH_DELAY_MS = 100;
const MOVE_SLOP_PX = 8;

/** @param {EventTarget | null} target @returns {HTMLElement | null} */
function buttonOf(target) {
  const node = /** @type {Element | null} */ (target);
  if (!node || typeof node.closest !== "function") return null;
  return /** @type {HTMLElement | null} */ (node.closest("button"));
}

/**
 * Installs the feedback once for the whole document.
 * @param {Document} [doc] @returns {() => void} a remover
 */
export function installPressFeedback(doc = document) {
  /** @type {{ button: HTMLElement, type: string, x: number, y: number, timer: unknown } | null} */
  let press = null;
  /** @type {{ button: HTMLElement, key: string } | null} */
  let keyed = null;

  const release = () => {
    if (!press) return;
    if (press.timer !== null) scheduler.clearTimeout(press.timer);
    press.button.classList.remove("pressed");
    press = null;
  };

  /** @param {PointerEvent} event */
  const onDown = (event) => {
    release();
    if (event.isPrimary === false) return;
    const button = buttonOf(event.target);
    if (!button) return;
    const type = event.pointerType || "mouse";
    press = { button, type, x: event.clientX, y: event.clientY, timer: null };
    if (type === "mouse") {
      button.classList.add("pressed");
    } else {
      const current = press;
      current.timer = scheduler.setTimeout(() => {
        current.timer = null;
        if (press === current) button.classList.add("pressed");
      }, TOUCH_DELAY_MS);
    }
  };

  /** @param {PointerEvent} event */
  const onMove = (event) => {
    if (!press || press.type === "mouse" || event.isPrimary === false) return;
    if (Math.abs(event.clientX - press.x) > MOVE_SLOP_PX || Math.abs(event.clientY - press.y) > MOVE_SLOP_PX) release();
  };

  const onScroll = () => {
    if (press && press.type !== "mouse") release();
  };

  /** @param {KeyboardEvent} event */
  const onKeyDown = (event) => {
    if (event.key !== " " && event.key !== "Enter") return;
    const target = /** @type {HTMLElement | null} */ (event.target);
    if (!target || target.tagName !== "BUTTON") return;
    keyed = { button: target, key: event.key };
    target.classList.add("pressed");
  };

  /** @param {KeyboardEvent} event */
  const onKeyUp = (event) => {
    if (!keyed || event.key !== keyed.key) return;
    keyed.button.classList.remove("pressed");
    keyed = null;
  };

  /** @type {[string, (event: any) => void][]} */
  const listeners = [
    ["pointerdown", onDown],
    ["pointermove", onMove],
    ["pointerup", release],
    ["pointercancel", release],
    ["scroll", onScroll],
    ["keydown", onKeyDown],
    ["keyup", onKeyUp],
  ];
  for (const [type, listener] of listeners) doc.addEventListener(type, listener, { capture: true, passive: true });
  return () => {
    release();
    for (const [type, listener] of listeners) doc.removeEventListener(type, listener, { capture: true });
  };
}
