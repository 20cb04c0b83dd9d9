// The on-screen keyboard's cover (--kb) and the viewport check: a page that does not fill its window is
// reported, so a layout fault on some screen size shows up in the events instead of only in a screenshot.
import { recordEvent } from "../diag/trail.js";
import { scheduler } from "../kit/scheduler.js";

const DEBOUNCE_MS = 500;
const SHORTFALL_PX = 24;
const STEP_PX = 8;
const MAX_REPORTS = 4;
const ZOOMED = 1.01;

/**
 * @typedef {{ height: number, scale?: number, addEventListener(type: string, fn: () => void): void,
 *             removeEventListener(type: string, fn: () => void): void }} VisualViewportLike
 * @typedef {{ innerHeight: number, innerWidth: number, visualViewport?: VisualViewportLike | null,
 *             screen?: { width: number, height: number, orientation?: { type?: string } },
 *             addEventListener(type: string, fn: () => void): void,
 *             removeEventListener(type: string, fn: () => void): void }} WindowLike
 */

/**
 * How many whole pixels the keyboard covers: the window's inner height minus the visual viewport's, 0 when
 * the page is zoomed (then the difference is the zoom, not a keyboard) or there is no visual viewport.
 * @param {WindowLike} win @returns {number}
 */
export function keyboardInset(win) {
  const view = win.visualViewport;
  if (!view) return 0;
  if (typeof view.scale === "number" && view.scale > ZOOMED) return 0;
  return Math.max(0, Math.round(win.innerHeight - view.height));
}

/** @param {HTMLElement} shell @returns {number} */
function kbOf(shell) {
  return parseFloat(shell.style.getPropertyValue("--kb")) || 0;
}

/**
 * Keeps --kb on the shell current, and keeps the focused text field in sight while the keyboard is up.
 * @param {HTMLElement} shell @param {{ win?: WindowLike, doc?: Document }} [env] @returns {() => void} a remover
 */
export function watchKeyboard(shell, { win = /** @type {any} */ (globalThis), doc = document } = {}) {
  const revealFocused = () =>
    scheduler.nextFrame(() => {
      const field = doc.activeElement;
      if (field && (field.tagName === "INPUT" || field.tagName === "TEXTAREA")) {
        field.scrollIntoView?.({ block: "nearest" });
      }
    });
  const update = () => {
    const before = kbOf(shell);
    const kb = keyboardInset(win);
    shell.style.setProperty("--kb", kb + "px");
    if (kb > before) revealFocused();
  };
  const onFocus = () => {
    if (kbOf(shell) > 0) revealFocused();
  };
  const view = win.visualViewport;
  update();
  view?.addEventListener("resize", update);
  view?.addEventListener("scroll", update);
  doc.addEventListener("focusin", onFocus);
  return () => {
    view?.removeEventListener("resize", update);
    view?.removeEventListener("scroll", update);
    doc.removeEventListener("focusin", onFocus);
  };
}

/** @param {number} px @returns {number} */
function step(px) {
  return Math.round(px / STEP_PX) * STEP_PX;
}

/** @param {HTMLElement} shell @param {string} name @returns {number} */
function insetOf(shell, name) {
  try {
    return Math.round(parseFloat(getComputedStyle(shell).getPropertyValue(name)) || 0);
  } catch {
    return 0;
  }
}

/**
 * Measures the page after each trigger settles and reports a page that falls short of its window.
 * @param {HTMLElement} shell
 * @param {{ win?: WindowLike, doc?: Document, record?: typeof recordEvent, startedAt?: number }} [env]
 * @returns {() => void} a remover
 */
export function startViewportCheck(
  shell,
  { win = /** @type {any} */ (globalThis), doc = document, record = recordEvent, startedAt = scheduler.now() } = {},
) {
  /** @type {unknown} */
  let timer = null;
  let reports = 0;
  /** @type {string | null} */
  let lastPair = null;

  /** @param {string} trigger */
  const measure = (trigger) => {
    timer = null;
    if (reports >= MAX_REPORTS) return;
    const screenW = win.screen?.width ?? 0;
    const screenH = win.screen?.height ?? 0;
    if (kbOf(shell) > 0 || screenW === 0 || screenH === 0) return;
    const innerH = win.innerHeight;
    const shellH = Math.round(shell.getBoundingClientRect().height);
    const pageShort = Math.round(innerH - shellH);
    // Only the phone surface loses height to system bars it does not draw.
    const systemShort = 0;
    if (pageShort < SHORTFALL_PX && systemShort < SHORTFALL_PX) return;
    const pair = step(pageShort) + "/" + step(systemShort);
    if (pair === lastPair) return;
    lastPair = pair;
    reports += 1;
    record("viewport_short", {
      page_short: pageShort,
      system_short: systemShort,
      screen_h: screenH,
      inner_h: innerH,
      shell_h: shellH,
      safe_top: insetOf(shell, "--safe-top"),
      safe_bottom: insetOf(shell, "--safe-bottom"),
      orientation: win.screen?.orientation?.type ?? (win.innerWidth > innerH ? "landscape" : "portrait"),
      trigger,
      since_start_ms: Math.round(scheduler.now() - startedAt),
    });
  };

  /** @param {string} trigger */
  const later = (trigger) => {
    if (timer !== null) scheduler.clearTimeout(timer);
    timer = scheduler.setTimeout(() => measure(trigger), DEBOUNCE_MS);
  };
  const onResize = () => later("resize");
  const onOrientation = () => later("orientation");
  const onViewport = () => later("viewport");
  const onVisible = () => {
    if (doc.visibilityState === "visible") later("foreground");
  };
  const view = win.visualViewport;
  win.addEventListener("resize", onResize);
  win.addEventListener("orientationchange", onOrientation);
  view?.addEventListener("resize", onViewport);
  doc.addEventListener("visibilitychange", onVisible);
  later("start");
  return () => {
    if (timer !== null) scheduler.clearTimeout(timer);
    win.removeEventListener("resize", onResize);
    win.removeEventListener("orientationchange", onOrientation);
    view?.removeEventListener("resize", onViewport);
    doc.removeEventListener("visibilitychange", onVisible);
  };
}
