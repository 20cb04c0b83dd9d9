// The search inside one meeting, across its summary, transcript and notes. Hits are numbered across the tabs
// in that order. The counts come from the raw texts, so tabs not on screen have theirs; a drawn tab's count
// follows what was marked in it, since the drawn text is not the raw one (markup, names, chrome). Each hit
// reached also moves the playback to its moment, without starting it.
import { recordEvent } from "../diag/trail.js";
import { el } from "../kit/el.js";
import { textOf as pageText } from "../strings/index.js";
import { searchBox } from "./box.js";
import { clearHits, hitTime, markHits } from "./marks.js";
import { hitCount, queryWords, searchTerms } from "./terms.js";

/**
 * @typedef {"summary" | "text" | "notes"} Tab
 * @typedef {{ summary: number, text: number, notes: number }} Counts
 * @typedef {{ tab: Tab, root: HTMLElement }} Drawn
 * @typedef {{ drawn: () => Drawn[], textOf: (tab: Tab) => string, currentTab: () => Tab, goToTab: (tab: Tab) => void,
 *             seek: (seconds: number) => boolean, onCounts: () => void }} InMeetingSearchOptions
 * @typedef {{ node: HTMLElement, open: (query?: string) => void, close: () => void, isActive: () => boolean,
 *             counts: () => Counts, refresh: () => void, overruled: () => void, stop: () => void }} InMeetingSearch
 */

/** @type {readonly Tab[]} */
export const TAB_ORDER = ["summary", "text", "notes"];

/** @returns {Counts} */
const noCounts = () => ({ summary: 0, text: 0, notes: 0 });

/**
 * Where hit k of all lies: its tab and its place among the tab's hits; null past the end.
 * @param {Counts} counts @param {number} k @returns {{ tab: Tab, place: number } | null}
 */
export function hitPlace(counts, k) {
  if (k < 0) return null;
  let before = 0;
  for (const tab of TAB_ORDER) {
    if (k < before + counts[tab]) return { tab, place: k - before };
    before += counts[tab];
  }
  return null;
}

/**
 * The hit a step lands on: from none, forward to the first and back to the last; else round the ends.
 * @param {number} current −1 for none @param {1 | -1} step @param {number} total @returns {number}
 */
export function stepTo(current, step, total) {
  if (total <= 0) return -1;
  if (current < 0) return step > 0 ? 0 : total - 1;
  return (current + step + total) % total;
}

/** @param {InMeetingSearchOptions} options @returns {InMeetingSearch} */
export function inMeetingSearch({ drawn, textOf, currentTab, goToTab, seek, onCounts }) {
  const node = el("div", "meeting-search");
  /** @type {import("./box.js").SearchBox | null} */
  let box = null;
  /** @type {string[]} */
  let terms = [];
  let counts = noCounts();
  /** @type {Map<Tab, HTMLElement[]>} */
  let marks = new Map();
  /** @type {HTMLElement[]} */
  let markedRoots = [];
  let current = -1;
  /** @type {string | null} */
  let scrolledKey = null;
  /** @type {string | null} */
  let wantedSeek = null;
  /** @type {string | null} */
  let drawnSeen = null;
  let stopped = false;

  const total = () => counts.summary + counts.text + counts.notes;
  /** @param {{ tab: Tab, place: number }} at */
  const keyOf = (at) => at.tab + ":" + at.place;
  /** @param {{ tab: Tab, place: number } | null} at @returns {HTMLElement | null} */
  const markAt = (at) => (at ? marks.get(at.tab)?.[at.place] ?? null : null);

  const showCurrent = () => {
    const on = markAt(hitPlace(counts, current));
    for (const list of marks.values()) for (const mark of list) mark.classList.toggle("on", mark === on);
    box?.setCount(current < total() ? current : -1, total());
  };

  /** @param {{ tab: Tab, place: number }} at */
  const bringIntoView = (at) => {
    const mark = markAt(at);
    const key = keyOf(at);
    if (!mark || key === scrolledKey) return;
    scrolledKey = key;
    if (typeof mark.scrollIntoView === "function") mark.scrollIntoView({ block: "center", behavior: "smooth" });
  };

  /** @param {{ tab: Tab, place: number }} at */
  const seekTo = (at) => {
    if (wantedSeek !== keyOf(at)) return;
    const mark = markAt(at);
    // Not drawn yet: the draw's refresh tries again.
    if (!mark) return;
    const seconds = hitTime(mark);
    if (seconds === null) {
      wantedSeek = null;
      return;
    }
    if (seek(seconds)) {
      wantedSeek = null;
      recordEvent("search_hit_seeked", { at: Math.round(seconds) });
    }
  };

  /** @param {number} k */
  const goTo = (k) => {
    const at = hitPlace(counts, k);
    if (!at) return;
    current = k;
    wantedSeek = keyOf(at);
    if (!drawn().some((d) => d.tab === at.tab)) {
      goToTab(at.tab);
      return;
    }
    showCurrent();
    bringIntoView(at);
    seekTo(at);
  };

  const mark = () => {
    const shown = drawn();
    for (const root of new Set([...markedRoots, ...shown.map((d) => d.root)])) clearHits(root);
    markedRoots = [];
    marks = new Map();
    const seen = shown.map((d) => d.tab).join(" ");
    if (seen !== drawnSeen) scrolledKey = null;
    drawnSeen = seen;
    if (terms.length === 0) {
      showCurrent();
      return;
    }
    for (const { tab, root } of shown) {
      marks.set(tab, [...(marks.get(tab) ?? []), ...markHits(root, terms)]);
      markedRoots.push(root);
    }
    let changed = false;
    for (const [tab, list] of marks) {
      if (list.length === counts[tab]) continue;
      counts = { ...counts, [tab]: list.length };
      changed = true;
    }
    // The current hit keeps its number while a tab still draws (a transcript waiting for its segments has
    // none yet), so it is found again once the tab's marks are there.
    if (changed) onCounts();
    showCurrent();
    if (current < 0) {
      const first = hitPlace(counts, 0);
      if (first && marks.has(first.tab)) goTo(0);
      return;
    }
    const at = hitPlace(counts, current);
    if (at) {
      bringIntoView(at);
      seekTo(at);
    }
  };

  /** @param {string} value */
  const search = (value) => {
    terms = searchTerms(value);
    current = -1;
    wantedSeek = null;
    scrolledKey = null;
    counts = noCounts();
    if (terms.length > 0) for (const tab of TAB_ORDER) counts[tab] = hitCount(textOf(tab), terms);
    onCounts();
    mark();
    if (terms.length === 0) return;
    recordEvent("search_performed", { meeting: 1, words: queryWords(value).length, hits: total(), tab: TAB_ORDER.indexOf(currentTab()) });
    if (current < 0 && total() > 0) goTo(0);
  };

  /** @param {1 | -1} step */
  const onStep = (step) => {
    const all = total();
    if (all === 0) return;
    recordEvent("search_hit_stepped", { step, total: all });
    goTo(stepTo(current, step, all));
  };

  const close = () => {
    if (!box) return;
    box.cancel();
    box.node.remove();
    box = null;
    for (const root of new Set([...markedRoots, ...drawn().map((d) => d.root)])) clearHits(root);
    markedRoots = [];
    marks = new Map();
    terms = [];
    current = -1;
    wantedSeek = null;
    scrolledKey = null;
    drawnSeen = null;
    counts = noCounts();
    onCounts();
  };

  /** @param {string} [query] */
  const open = (query) => {
    if (stopped) return;
    if (!box) {
      box = searchBox({ placeholder: pageText("searchInMeeting"), onInput: search, onClose: close, onStep });
      node.append(box.node);
      recordEvent("search_opened", { meeting: 1 });
    }
    const field = box;
    if (typeof query === "string") field.input.value = query;
    field.focus();
    if (typeof query === "string" && query.trim() !== "") search(field.input.value);
    else field.setCount(current, total());
  };

  return {
    node,
    open,
    close,
    isActive: () => box !== null,
    counts: () => ({ ...counts }),
    refresh() {
      if (box && !stopped) mark();
    },
    overruled() {
      wantedSeek = null;
    },
    stop() {
      stopped = true;
      box?.cancel();
    },
  };
}
