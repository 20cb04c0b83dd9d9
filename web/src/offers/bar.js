// The call offer's bar across the top of the main window, under the title bar. It lives at the end of the body,
// outside the screens, so no change of screen takes it away; its height is published as --coming-up-h, by which
// the shell moves down while it shows.
import { el } from "../kit/el.js";
import { textOf } from "../strings/index.js";
import { offerText } from "./rules.js";

/**
 * @typedef {import("./rules.js").CallSource} CallSource
 * @typedef {import("./rules.js").OfferMeeting} OfferMeeting
 * @typedef {{ observe(target: Element): void, disconnect(): void }} SizeWatch
 * @typedef {new (callback: () => void) => SizeWatch} SizeObserverClass
 */

/**
 * @param {{ onGo: (source: CallSource, meeting: OfferMeeting | null) => void, onNo: (source: CallSource) => void,
 *           onShown?: (meeting: OfferMeeting | null) => void, parent?: HTMLElement,
 *           SizeObserver?: SizeObserverClass | null }} needs
 *   onShown runs each time the bar starts showing a call or another meeting for it
 */
export function comingUpBar({ onGo, onNo, onShown, parent = document.body, SizeObserver = sizeObserverClass() }) {
  const node = el("div", "coming-up");
  node.hidden = true;
  node.setAttribute("role", "region");
  const dot = el("span", "cu-dot");
  dot.setAttribute("aria-hidden", "true");
  const text = el("span", "cu-text");
  text.id = "coming-up-text";
  node.setAttribute("aria-labelledby", text.id);
  const go = el("button", "cu-go", textOf("recordMeeting"));
  go.type = "button";
  const no = el("button", "cu-no", "✕");
  no.type = "button";
  no.setAttribute("aria-label", textOf("dismiss"));
  node.append(dot, text, go, no);
  parent.append(node);

  /** The call and meeting shown, with the meeting's id ("" for none), by which a repeat is told apart. */
  /** @type {{ source: CallSource, meeting: OfferMeeting | null, meetingId: string } | null} */
  let shown = null;

  const root = document.documentElement;
  const refresh = () => {
    const height = node.hidden ? 0 : Math.ceil(node.getBoundingClientRect().height);
    root.style.setProperty("--coming-up-h", height + "px");
  };
  if (SizeObserver) new SizeObserver(refresh).observe(node);

  go.addEventListener("click", () => {
    if (shown) onGo(shown.source, shown.meeting);
  });
  no.addEventListener("click", () => {
    if (shown) onNo(shown.source);
  });

  const hide = () => {
    node.hidden = true;
    shown = null;
    refresh();
  };

  return {
    node,
    /** @param {CallSource} source @param {OfferMeeting | null} meeting */
    show(source, meeting) {
      const meetingId = meeting && typeof meeting.id === "string" ? meeting.id : "";
      if (shown && shown.source.id === source.id && shown.meetingId === meetingId) return;
      shown = { source, meeting, meetingId };
      node.hidden = false;
      text.textContent = offerText(source, meeting);
      onShown?.(meeting);
      refresh();
    },
    hide,
    /** @returns {string | null} the source id of the call the bar shows */
    showing: () => shown?.source.id ?? null,
  };
}

/** @returns {SizeObserverClass | null} */
function sizeObserverClass() {
  const found = /** @type {any} */ (globalThis).ResizeObserver;
  return typeof found === "function" ? found : null;
}
