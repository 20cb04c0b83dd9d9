// The rail of the settings overlay: one button per section heading that shows, which scrolls the pane to it,
// and a mark that follows the reading. This is the one place of the settings that measures the layout.
import { el } from "../kit/el.js";
import { icon, isIconName } from "../kit/icons.js";
import { scheduler } from "../kit/scheduler.js";

/** A scroll this close to the one the rail asked for is the rail's own, not the user's. */
const OWN_SCROLL_SLACK = 1;

/** @param {HTMLElement} head @returns {boolean} */
function headShows(head) {
  const section = head.closest(".set-section");
  if (section instanceof HTMLElement && section.hidden) return false;
  return head.getClientRects().length > 0;
}

/**
 * @param {HTMLElement} pane the column that scrolls
 * @param {HTMLElement} content what it holds; the spacer goes after it
 * @returns {{ node: HTMLElement, stop: () => void }}
 */
export function settingsRail(pane, content) {
  const node = el("nav", "panel-rail");
  const tail = el("div", "panel-tail");
  tail.setAttribute("aria-hidden", "true");
  pane.append(tail);
  const win = pane.ownerDocument.defaultView ?? globalThis;

  /** @type {{ head: HTMLElement, button: HTMLButtonElement }[]} */
  let items = [];
  /** The heading the user pressed, kept at the top through loads and resizes until the user scrolls. */
  /** @type {HTMLElement | null} */
  let pinned = null;
  /** Where the rail last scrolled the pane, so that its own scroll is not taken for the user's. */
  let asked = /** @type {number | null} */ (null);
  let stopped = false;

  /** @param {HTMLElement} head @returns {number} the heading's top within the pane's scrolled content */
  const topOf = (head) => head.getBoundingClientRect().top - pane.getBoundingClientRect().top + pane.scrollTop;

  /** @param {HTMLElement | null} head */
  const mark = (head) => {
    for (const item of items) {
      if (item.head === head) item.button.setAttribute("aria-current", "true");
      else item.button.removeAttribute("aria-current");
    }
  };

  // The spacer lets the last heading reach the top; nothing to reach when the content fits.
  const fitTail = () => {
    tail.style.setProperty("height", "0px");
    const last = items.at(-1);
    const room = pane.scrollHeight - pane.clientHeight;
    if (!last || room <= 0) return;
    const short = Math.ceil(topOf(last.head) - room);
    if (short > 0) tail.style.setProperty("height", short + "px");
  };

  /** @param {HTMLElement} head */
  const scrollTo = (head) => {
    const target = Math.max(0, Math.min(topOf(head), pane.scrollHeight - pane.clientHeight));
    asked = target;
    pane.scrollTop = target;
    // The pane may not land exactly where it was asked (fractions, a clamp): what it took is the rail's too.
    asked = pane.scrollTop;
  };

  const spy = () => {
    const at = pane.scrollTop + 1;
    /** @type {HTMLElement | null} */
    let current = items[0]?.head ?? null;
    for (const item of items) if (topOf(item.head) <= at) current = item.head;
    mark(current);
  };

  /** @param {HTMLElement} head @returns {HTMLButtonElement} */
  const railButton = (head) => {
    const button = el("button", "panel-rail-item");
    button.type = "button";
    const glyph = head.getAttribute("data-glyph");
    if (glyph && isIconName(glyph)) button.append(icon(glyph, 16));
    button.append(el("span", null, head.textContent ?? ""));
    button.addEventListener("click", () => {
      pinned = head;
      fitTail();
      scrollTo(head);
      mark(head);
    });
    return button;
  };

  const rebuild = () => {
    if (stopped) return;
    const heads = [...content.querySelectorAll(".set-head")].filter(
      /** @returns {head is HTMLElement} */ (head) => head instanceof HTMLElement && headShows(head),
    );
    if (pinned && !heads.includes(pinned)) pinned = null;
    // A heading keeps its button across rebuilds, so a button the keyboard is on stays where it was.
    const before = new Map(items.map((item) => [item.head, item.button]));
    items = heads.map((head) => ({ head, button: before.get(head) ?? railButton(head) }));
    const buttons = items.map((item) => item.button);
    const same = buttons.length === node.children.length && buttons.every((b, i) => node.children[i] === b);
    if (!same) node.replaceChildren(...buttons);
    fitTail();
    if (pinned) {
      scrollTo(pinned);
      mark(pinned);
    } else {
      spy();
    }
  };

  const onScroll = () => {
    if (asked !== null && Math.abs(pane.scrollTop - asked) <= OWN_SCROLL_SLACK) return;
    asked = null;
    pinned = null;
    spy();
  };
  pane.addEventListener("scroll", onScroll, { passive: true });

  // Sections load, hide and show as their answers come: the headings that show change with them.
  const mutations = typeof win.MutationObserver === "function" ? new win.MutationObserver(rebuild) : null;
  mutations?.observe(content, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden"] });
  // A resize moves the headings; it also tells when the overlay first has a size at all.
  const resizes = typeof win.ResizeObserver === "function" ? new win.ResizeObserver(rebuild) : null;
  resizes?.observe(pane);
  resizes?.observe(content);
  scheduler.nextFrame(rebuild);

  return {
    node,
    stop: () => {
      stopped = true;
      pane.removeEventListener("scroll", onScroll);
      mutations?.disconnect();
      resizes?.disconnect();
    },
  };
}
