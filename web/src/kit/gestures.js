// Touch gestures: pull to refresh and swipe rows. Both stay off for fine hovering pointers where it matters.
import { scheduler } from "./scheduler.js";

const PULL_MAX = 104;
const PULL_FACTOR = 0.55;
const PULL_HOLD = 64;
const PULL_SPRING_MS = 220;

const SWIPE_OPEN = 92;
const SWIPE_THRESHOLD = 0.45 * SWIPE_OPEN;
const SWIPE_SLOP = 10;
const SWIPE_MS = 180;
const FINE_POINTER = "(hover: hover) and (pointer: fine)";

/** A row swipe in progress keeps pull to refresh off. */
let swiping = false;

/** @type {{ close(): void } | null} */
let openRow = null;

/** @param {Element} node @returns {HTMLElement | null} the nearest ancestor that scrolls its content */
function scrollingAncestor(node) {
  for (let at = node.parentElement; at; at = at.parentElement) {
    const style = globalThis.getComputedStyle ? globalThis.getComputedStyle(at) : null;
    const overflow = style ? style.overflowY : "";
    if ((overflow === "auto" || overflow === "scroll") && at.scrollHeight > at.clientHeight + 1) return at;
  }
  return null;
}

/**
 * @param {HTMLElement} node @param {number} ms
 */
function springBack(node, ms) {
  node.style.setProperty("transition", "transform " + ms + "ms ease");
  node.style.setProperty("transform", "translate3d(0, 0, 0)");
  scheduler.setTimeout(() => node.style.removeProperty("transition"), ms);
}

/**
 * Pull the content down to refresh it. Touch only; a second pull while a refresh runs is ignored.
 * @param {HTMLElement} content @param {() => unknown} refresh @param {Document} [doc]
 * @returns {() => void} a remover
 */
export function pullToRefresh(content, refresh, doc = document) {
  const ptr = doc.createElement("div");
  ptr.className = "ptr";
  const spinner = doc.createElement("div");
  spinner.className = "spinner";
  ptr.append(spinner);
  content.prepend(ptr);

  /** @type {{ y: number, offset: number, scroller: HTMLElement | null } | null} */
  let pull = null;
  let refreshing = false;

  // The pull's inline opacity and turn would outrank the style sheet's hidden spinner, so they go with the pull.
  const settle = () => {
    spinner.style.removeProperty("opacity");
    spinner.style.removeProperty("transform");
    springBack(content, PULL_SPRING_MS);
  };

  const end = () => {
    pull = null;
    settle();
  };

  /** @param {TouchEvent} event */
  const onStart = (event) => {
    if (refreshing || event.touches.length !== 1) return;
    const scroller = scrollingAncestor(content);
    if (scroller && scroller.scrollTop > 0) return;
    pull = { y: event.touches[0].clientY, offset: 0, scroller };
  };

  /** @param {TouchEvent} event */
  const onMove = (event) => {
    if (!pull) return;
    const travel = event.touches[0].clientY - pull.y;
    if (swiping || travel < 0 || (pull.scroller && pull.scroller.scrollTop > 0)) {
      end();
      return;
    }
    // Hundredths of a pixel are plenty, and keep 0.55 × 110 from showing as 60.50000000000001.
    pull.offset = Math.round(Math.min(PULL_MAX, PULL_FACTOR * travel) * 100) / 100;
    content.style.setProperty("transition", "none");
    content.style.setProperty("transform", "translate3d(0, " + pull.offset + "px, 0)");
    spinner.style.setProperty("opacity", String(Math.min(1, pull.offset / PULL_HOLD)));
    spinner.style.setProperty("transform", "rotate(" + 3 * pull.offset + "deg)");
    if (event.cancelable) event.preventDefault();
  };

  const onEnd = () => {
    if (!pull) return;
    const offset = pull.offset;
    pull = null;
    if (offset < PULL_HOLD) {
      settle();
      return;
    }
    refreshing = true;
    content.style.setProperty("transition", "transform " + PULL_SPRING_MS + "ms ease");
    content.style.setProperty("transform", "translate3d(0, " + PULL_HOLD + "px, 0)");
    ptr.classList.add("on");
    Promise.resolve()
      .then(refresh)
      .catch(() => {})
      .finally(() => {
        ptr.classList.remove("on");
        refreshing = false;
        settle();
      });
  };

  doc.addEventListener("touchstart", onStart, { passive: true });
  doc.addEventListener("touchmove", onMove, { passive: false });
  doc.addEventListener("touchend", onEnd);
  doc.addEventListener("touchcancel", end);
  return () => {
    doc.removeEventListener("touchstart", onStart);
    doc.removeEventListener("touchmove", onMove);
    doc.removeEventListener("touchend", onEnd);
    doc.removeEventListener("touchcancel", end);
    ptr.remove();
  };
}

/**
 * A row that swipes left to uncover what lies under it (92 px). One row is open in the page at a time.
 * @param {HTMLElement} wrapper the row's "row-wrap", which also holds the "row-del" button that lies under it
 * @param {HTMLElement} content the wrapper's "row" button, which slides @returns {() => void} a remover
 */
export function swipeRow(wrapper, content) {
  const query = typeof globalThis.matchMedia === "function" ? globalThis.matchMedia(FINE_POINTER) : null;
  /** @type {{ x: number, y: number, base: number, offset: number, decided: boolean } | null} */
  let drag = null;

  /** @param {number} offset @param {boolean} animate */
  const place = (offset, animate) => {
    content.style.setProperty("transition", animate ? "transform " + SWIPE_MS + "ms ease" : "none");
    content.style.setProperty("transform", "translate3d(" + -offset + "px, 0, 0)");
  };
  const row = {
    close() {
      wrapper.classList.remove("open");
      place(0, true);
      if (openRow === row) openRow = null;
    },
  };
  const open = () => {
    if (openRow && openRow !== row) openRow.close();
    wrapper.classList.add("open");
    place(SWIPE_OPEN, true);
    openRow = row;
  };

  /** @param {TouchEvent} event */
  const onStart = (event) => {
    if ((query && query.matches) || event.touches.length !== 1) return;
    const base = wrapper.classList.contains("open") ? SWIPE_OPEN : 0;
    drag = { x: event.touches[0].clientX, y: event.touches[0].clientY, base, offset: base, decided: false };
  };

  /** @param {TouchEvent} event */
  const onMove = (event) => {
    if (!drag) return;
    const left = drag.x - event.touches[0].clientX;
    const down = event.touches[0].clientY - drag.y;
    if (!drag.decided) {
      if (Math.max(Math.abs(left), Math.abs(down)) < SWIPE_SLOP) return;
      if (Math.abs(down) > Math.abs(left) || (left < 0 && drag.base === 0)) {
        drag = null;
        return;
      }
      drag.decided = true;
      swiping = true;
    }
    let offset = Math.max(0, drag.base + left);
    if (offset > SWIPE_OPEN) offset = SWIPE_OPEN + (offset - SWIPE_OPEN) / 4;
    drag.offset = offset;
    place(offset, false);
    if (event.cancelable) event.preventDefault();
  };

  const onEnd = () => {
    if (!drag) return;
    const { decided, offset } = drag;
    drag = null;
    if (!decided) return;
    swiping = false;
    if (offset > SWIPE_THRESHOLD) open();
    else row.close();
  };

  /** @param {MouseEvent} event */
  const onClick = (event) => {
    if (!wrapper.classList.contains("open")) return;
    event.preventDefault();
    event.stopPropagation();
    row.close();
  };

  const onQueryChange = () => {
    if (wrapper.classList.contains("open")) row.close();
  };

  content.addEventListener("touchstart", onStart, { passive: true });
  content.addEventListener("touchmove", onMove, { passive: false });
  content.addEventListener("touchend", onEnd);
  content.addEventListener("touchcancel", onEnd);
  content.addEventListener("click", onClick, { capture: true });
  query?.addEventListener?.("change", onQueryChange);
  return () => {
    content.removeEventListener("touchstart", onStart);
    content.removeEventListener("touchmove", onMove);
    content.removeEventListener("touchend", onEnd);
    content.removeEventListener("touchcancel", onEnd);
    content.removeEventListener("click", onClick, { capture: true });
    query?.removeEventListener?.("change", onQueryChange);
    if (openRow === row) openRow = null;
    swiping = false;
  };
}

/** Closes the open swipe row, if any (lists call it before they redraw). */
export function closeSwipeRows() {
  if (openRow) openRow.close();
}
