// The call card's page: it asks the native side what call it offers to record, shows it with a countdown,
// sends the answer and keeps its window as tall as what it shows. It imports only the kit, the texts and the
// bridge, so the card's script stays small.
import { el, svgEl } from "../kit/el.js";
import { productMark } from "../kit/glyphs.js";
import { scheduler } from "../kit/scheduler.js";
import { CALL_CARD_SECONDS } from "../offers/kinds.js";
import { createBridge } from "../platform/bridge.js";
import { isRecord } from "../shared/records.js";
import { textOrEmpty } from "../shared/text.js";
import { fill, textOf } from "../strings/index.js";

/** How often the countdown looks at the clock. */
export const CARD_TICK_MS = 100;

/**
 * @typedef {{ id: string, title: string, app: string }} CardSubject
 * @typedef {"record" | "dismiss" | "open" | "mute" | "settings" | "expire"} CardAction
 * @typedef {Pick<import("../platform/bridge.js").Bridge, "invoke">} CardBridge
 * @typedef {{ observe(target: Element): void }} SizeWatch
 * @typedef {new (report: () => void) => SizeWatch} SizeWatchClass
 */

/**
 * The subject from card_subject's answer: null unless it is an object; its fields that are not text read as "".
 * @param {unknown} answer @returns {CardSubject | null}
 */
function subjectOf(answer) {
  if (!isRecord(answer)) return null;
  return { id: textOrEmpty(answer.id), title: textOrEmpty(answer.title), app: textOrEmpty(answer.app) };
}

/** The caret of the "more" button. @returns {SVGElement} */
function caret() {
  const frame = svgEl("svg", { class: "offer-caret", viewBox: "0 0 12 12", "aria-hidden": "true" });
  frame.append(
    svgEl("path", {
      d: "M2.5 4.25 L6 7.75 L9.5 4.25",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "1.5",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
    }),
  );
  return frame;
}

/** @param {string} classes @param {string | null} text @returns {HTMLButtonElement} */
function button(classes, text) {
  const node = el("button", classes, text);
  node.type = "button";
  return node;
}

/** @param {CSSStyleDeclaration} style @returns {number} */
const verticalPadding = (style) => (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);

/**
 * Starts the card: reads its subject once and, when there is one, builds the card into root and runs it.
 * Without a subject the root stays empty and nothing else is asked of the native side.
 * @param {{ bridge?: CardBridge, root?: HTMLElement, SizeObserver?: SizeWatchClass }} [options]
 * @returns {Promise<void>}
 */
export async function startCardPage({
  bridge = createBridge(),
  root = document.getElementById("card") ?? document.body,
  SizeObserver = /** @type {SizeWatchClass | undefined} */ (globalThis.ResizeObserver),
} = {}) {
  root.replaceChildren();
  /** @type {unknown} */
  let answer = null;
  try {
    answer = await bridge.invoke("card_subject");
  } catch {
    answer = null;
  }
  const subject = subjectOf(answer);
  if (!subject) return;

  const go = button("offer-go", textOf("cardRecord"));
  const more = button("offer-more", null);
  more.setAttribute("aria-label", textOf("cardMore"));
  more.setAttribute("aria-expanded", "false");
  more.append(caret());

  const act = el("div", "offer-act");
  act.append(go, more);

  const mark = productMark();
  mark.className = "mark offer-mark";
  const says = el("div", "offer-says");
  says.append(el("div", "offer-title", subject.title), el("div", "offer-app", subject.app));
  const row = el("div", "offer-row");
  row.append(mark, says, act);

  const bar = el("i");
  const clock = el("div", "offer-clock");
  clock.append(bar);
  const offer = el("div", "offer");
  offer.append(row, clock);

  const close = button("offer-x", "✕");
  close.setAttribute("aria-label", textOf("dismiss"));

  const open = button("", textOf("cardOpen"));
  // Filled once: an application's name is shown as it is, "$&" and "{name}" included.
  const mute = button("", fill(textOf("cardMute"), "{name}", subject.app));
  const settings = button("", textOf("cardSettings"));
  const menu = el("div", "offer-menu");
  menu.hidden = true;
  menu.append(open, el("hr"), mute, settings);

  const wrap = el("div", "offer-wrap");
  wrap.append(offer, close, menu);
  root.append(wrap);

  // Answers. The native side closes the card on any of them, so none is awaited; a failed one changes nothing.
  let answered = false;
  /** @type {unknown} */
  let timer = null;
  /** @param {CardAction} action */
  const send = (action) => {
    answered = true;
    if (timer !== null) scheduler.clearTimeout(timer);
    timer = null;
    bridge.invoke("card_answer", { action, id: subject.id }).catch(() => {});
  };
  go.addEventListener("click", () => send("record"));
  close.addEventListener("click", () => send("dismiss"));
  open.addEventListener("click", () => send("open"));
  mute.addEventListener("click", () => send("mute"));
  settings.addEventListener("click", () => send("settings"));
  more.addEventListener("click", () => {
    menu.hidden = !menu.hidden;
    more.setAttribute("aria-expanded", menu.hidden ? "false" : "true");
  });

  // The countdown counts only the time the card is left alone: a pointer over it or an open menu holds it.
  let pointerIn = false;
  wrap.addEventListener("pointerenter", () => {
    pointerIn = true;
  });
  wrap.addEventListener("pointerleave", () => {
    pointerIn = false;
  });
  const total = CALL_CARD_SECONDS * 1000;
  let elapsed = 0;
  let last = scheduler.now();
  const tick = () => {
    timer = null;
    if (answered) return;
    const now = scheduler.now();
    if (pointerIn || !menu.hidden) {
      last = now;
    } else {
      // A clock set back adds nothing rather than taking time off.
      elapsed += Math.max(0, now - last);
      last = now;
      const part = Math.min(1, elapsed / total);
      bar.style.setProperty("width", part * 100 + "%");
      if (part >= 1) {
        send("expire");
        return;
      }
    }
    timer = scheduler.setTimeout(tick, CARD_TICK_MS);
  };
  timer = scheduler.setTimeout(tick, CARD_TICK_MS);

  // The window's height follows the card's. Steps run one after another, each after the report that queued
  // it, and each sends only the latest height, so a burst of reports costs one resize.
  if (!SizeObserver) return;
  let wanted = 0;
  let sent = -1;
  /** @type {Promise<void>} */
  let steps = Promise.resolve();
  const step = async () => {
    if (wanted === sent) return;
    const height = wanted;
    sent = height;
    try {
      await bridge.invoke("card_height", { height });
    } catch {
      // Forgotten, so the next report asks again.
      sent = -1;
    }
  };
  const watch = new SizeObserver(() => {
    const height = Math.ceil(wrap.getBoundingClientRect().height) + verticalPadding(getComputedStyle(document.body));
    if (!(height > 0)) return;
    wanted = height;
    steps = steps.then(step);
  });
  watch.observe(wrap);
}
