// The side cards beside the meetings list, about recordings that are not on the service yet: audio parked on the
// device, recordings arriving from a watch, and uploads that have waited too long for a connection. Only the last
// can appear here: the first two need a store of parked audio and a watch link, which only a phone's platform
// offers, so on the desktop they stay hidden, do nothing, and the sweep that resends parked audio has nothing to do.
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { clear, el } from "../kit/el.js";
import { scheduler } from "../kit/scheduler.js";
import { dayAndTime } from "../kit/time.js";
import { textOf, textWithCount } from "../strings/index.js";

/**
 * One upload that has waited too long, oldest first, as the upload queue lists them.
 * @typedef {{ recordingId: string, startedAt: string | undefined, at: number }} WaitingUpload
 */
/**
 * What the cards take from the page: the upload queue's reading and its two change feeds (each answers the
 * function that unsubscribes), the clock, the platform and the event trail.
 * @typedef {{ stalledUploads: () => WaitingUpload[],
 *             onPendingCount: (fn: (...args: any[]) => void) => () => void,
 *             onUploadProgress: (fn: (...args: any[]) => void) => () => void,
 *             now?: () => number, platform?: unknown,
 *             record?: (name: string, properties?: Record<string, unknown>) => void }} AsideNeeds
 */
/** @typedef {{ node: HTMLElement, stop: () => void }} AsideCard */

/**
 * Runs a stop without letting its failure stop the caller: the other cards and listeners still get theirs.
 * @param {(() => void) | undefined} stop
 */
function stopQuietly(stop) {
  try {
    stop?.();
  } catch (failure) {
    reportError("crash", failure, { where: "aside_stop" });
  }
}

/**
 * A card of the phone surface: hidden, with nothing to draw and nothing to stop on this one.
 * @param {string} kind @returns {AsideCard}
 */
function inertCard(kind) {
  const node = el("section", "aside-card " + kind);
  node.hidden = true;
  return { node, stop: () => {} };
}

/** @param {WaitingUpload[]} items @returns {string} */
function idsOf(items) {
  return items.map((item) => String(item?.recordingId ?? "")).join(",");
}

/**
 * The card of uploads waiting for a connection. It has no buttons: the queue retries on its own timer and when
 * the window comes back online or into view. It is drawn when made and read again on every save of the queue
 * and every upload's progress, but drawn again only when the waiting ids change, so the progress of an upload
 * that is not listed costs nothing on the page.
 * @param {AsideNeeds} needs @returns {AsideCard}
 */
export function waitingUploadsCard(needs) {
  const now = needs.now ?? (() => scheduler.now());
  const record = needs.record ?? recordEvent;
  const node = el("section", "aside-card stalled-uploads");
  node.hidden = true;
  /** @type {string | null} */
  let drawn = null;
  let stopped = false;

  const draw = () => {
    if (stopped) return;
    const read = needs.stalledUploads();
    const items = Array.isArray(read) ? read : [];
    const ids = idsOf(items);
    if (ids === drawn) return;
    drawn = ids;
    clear(node);
    node.hidden = items.length === 0;
    if (items.length === 0) return;
    const head = items.length === 1 ? textOf("stalledOne") : textWithCount("stalledMany", items.length);
    node.append(el("h2", "watch-head", head), el("p", "stall-act", textOf("stalledHint")));
    const rows = el("ul", "watch-rows");
    const at = now();
    for (const item of items) {
      const row = el("li", "watch-row");
      const main = el("div", "watch-row-main");
      const started = typeof item?.startedAt === "string" ? item.startedAt : "";
      main.append(el("span", "watch-when", dayAndTime(started, at)));
      row.append(main);
      rows.append(row);
    }
    node.append(rows);
    record("upload_stall_shown", { count: items.length });
  };

  const offPending = needs.onPendingCount(() => draw());
  const offProgress = needs.onUploadProgress(() => draw());
  draw();
  return {
    node,
    stop() {
      stopped = true;
      stopQuietly(offPending);
      stopQuietly(offProgress);
    },
  };
}

/**
 * The side cards in their order: parked audio, watch arrivals, waiting uploads. The meetings list places the
 * node and calls stop when it closes.
 * @param {AsideNeeds} needs @returns {AsideCard}
 */
export function asideCards(needs) {
  const cards = [inertCard("parked"), inertCard("watch"), waitingUploadsCard(needs)];
  const node = el("div", "asides");
  node.append(...cards.map((card) => card.node));
  return {
    node,
    stop() {
      for (const card of cards) stopQuietly(card.stop);
    },
  };
}

/**
 * Sends parked audio again for meetings the service still knows. This platform parks no audio, so there is
 * never anything to send.
 * @returns {Promise<number>} how many recordings were sent
 */
export function parkedSweep() {
  return Promise.resolve(0);
}
