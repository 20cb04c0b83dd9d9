// The frame around every screen: the rail (wide windows), the tab bar (narrow ones), the record pill in one
// of them, and the overlay layer. Built once; the layout follows the screen in front, the window's width and
// the recording in progress.
import { el } from "../kit/el.js";
import { sectionGlyph } from "../kit/glyphs.js";
import { searchIcon } from "../kit/icons.js";
import { userAvatar } from "../kit/people.js";
import { currentLive, onLive } from "../record/live.js";
import { textOf } from "../strings/index.js";
import { createPill } from "./pill.js";

/** @typedef {import("../record/live.js").LiveRecording} LiveRecording */
/** @typedef {{ matches: boolean, addEventListener?: (type: "change", fn: () => void) => void,
 *              removeEventListener?: (type: "change", fn: () => void) => void }} WidthQuery */
/** @typedef {(query: string) => WidthQuery | null} MatchMedia */

export const WIDE_QUERY = "(min-width: 900px)";
export const SPLIT_QUERY = "(min-width: 1240px)";

const BARE = new Set(["signin", "fatal", "calendar-welcome"]);
const TAB_SCREENS = new Set(["meetings", "people", "record"]);

/** The rail's and tab bar's sections, in their order. */
const SECTIONS = /** @type {const} */ (["meetings", "people"]);

/** @param {string | null} name @returns {boolean} */
export function isBare(name) {
  return name === null || BARE.has(name);
}

/** @param {string | null} name @returns {boolean} */
export function isTabScreen(name) {
  return name !== null && TAB_SCREENS.has(name);
}

/**
 * Which rail item and tab item stands for the screen.
 * @param {string | null} name @returns {"meetings" | "people" | "profile" | null}
 */
export function sectionOf(name) {
  if (name === "meetings" || name === "meeting" || name === "assistant") return "meetings";
  if (name === "people" || name === "person") return "people";
  if (name === "profile") return "profile";
  return null;
}

/**
 * @param {{ screen: string | null, atLeast900: boolean, atLeast1240: boolean, live: boolean }} state
 * @returns {{ bare: boolean, wide: boolean, split: boolean, railPill: boolean, barPill: boolean,
 *             tabScreen: boolean, tabbed: boolean }}
 */
export function layoutOf({ screen, atLeast900, atLeast1240, live }) {
  const bare = isBare(screen);
  const wide = atLeast900 && !bare;
  const split = wide && atLeast1240;
  const tabScreen = isTabScreen(screen);
  const railPill = wide && screen !== "record";
  const barPill = !bare && screen !== "record" && (live || tabScreen);
  const tabbed = !wide && !bare && (tabScreen || barPill);
  return { bare, wide, split, railPill, barPill, tabScreen, tabbed };
}

/** @param {string} section @param {number} size @param {string} cls @returns {HTMLButtonElement} */
function sectionButton(section, size, cls) {
  const button = el("button", cls);
  button.type = "button";
  button.dataset.section = section;
  button.append(sectionGlyph(section, size), el("span", null, textOf(/** @type {"meetings" | "people"} */ (section))));
  return button;
}

/** @returns {MatchMedia | null} */
function realMatchMedia() {
  return typeof globalThis.matchMedia === "function" ? (query) => globalThis.matchMedia(query) : null;
}

/**
 * @param {{ toList: () => void, toRecord: () => unknown, toPeople: () => void, toProfile: () => void,
 *           toSearch: () => void }} nav
 * @param {{ matchMedia?: MatchMedia | null, currentUser?: () => { name?: string | null, email?: string | null } | null }} [env]
 */
export function createShell(nav, { matchMedia = realMatchMedia(), currentUser = () => null } = {}) {
  const node = el("div", "shell");
  const rail = el("nav", "rail");
  const main = el("div", "main");
  const over = el("div", "over");
  over.hidden = true;

  const head = el("div", "rail-head");
  const mark = el("span", "mark");
  mark.setAttribute("aria-hidden", "true");
  const search = el("button", "icon-btn search-btn rail-search");
  search.type = "button";
  search.setAttribute("aria-label", textOf("search"));
  search.append(searchIcon(20));
  search.addEventListener("click", () => nav.toSearch());
  head.append(mark, el("span", "rail-word", textOf("appName")), search);

  const railRecord = el("div", "rail-record");
  const railItems = SECTIONS.map((s) => sectionButton(s, 20, "rail-item"));
  const account = el("button", "rail-account");
  account.type = "button";
  account.dataset.section = "profile";
  const accountName = el("span", "rail-account-name");
  account.append(userAvatar(null, null, 26), accountName);
  account.addEventListener("click", () => nav.toProfile());
  rail.append(head, railRecord, ...railItems, el("div", "rail-gap"), account);

  const tabbar = el("nav", "tabbar");
  const row = el("div", "tabbar-row");
  const tabItems = SECTIONS.map((s) => sectionButton(s, 22, "tabbar-item"));
  row.append(...tabItems);
  tabbar.append(row);

  for (const button of [...railItems, ...tabItems]) {
    button.addEventListener("click", () => (button.dataset.section === "people" ? nav.toPeople() : nav.toList()));
  }

  const pill = createPill({ toRecord: () => nav.toRecord() });
  node.append(rail, main, over);

  /** @type {string | null} */
  let screen = null;
  let lastTriple = "";

  const measureTabbar = () => {
    const height = tabbar.parentNode === node ? Math.round(tabbar.getBoundingClientRect().height) : 0;
    node.style.setProperty("--tabbar-h", height + "px");
  };
  const resizeWatch = typeof ResizeObserver === "function" ? new ResizeObserver(measureTabbar) : null;
  resizeWatch?.observe(tabbar);

  const wideQuery = matchMedia?.(WIDE_QUERY) ?? null;
  const splitQuery = matchMedia?.(SPLIT_QUERY) ?? null;

  const drawAccount = () => {
    const user = currentUser();
    const name = user?.name || user?.email || textOf("profile");
    account.replaceChildren(userAvatar(user?.name, user?.email, 26), accountName);
    accountName.textContent = name;
  };

  const relayout = () => {
    const live = currentLive();
    const layout = layoutOf({
      screen,
      atLeast900: wideQuery?.matches === true,
      atLeast1240: splitQuery?.matches === true,
      live: live !== null,
    });
    node.classList.toggle("wide", layout.wide);
    node.classList.toggle("split", layout.split);
    node.classList.toggle("tabbed", layout.tabbed);
    rail.hidden = !layout.wide;

    if (layout.tabbed) {
      if (tabbar.parentNode !== node) node.append(tabbar);
    } else {
      tabbar.remove();
    }
    if (layout.tabScreen) {
      if (row.parentNode !== tabbar) tabbar.append(row);
    } else {
      row.remove();
    }
    tabbar.classList.toggle("only-pill", !layout.tabScreen);

    pill.draw(live);
    if (layout.railPill) railRecord.append(pill.node);
    else if (layout.tabbed && layout.barPill) tabbar.insertBefore(pill.node, tabbar.firstChild);
    else pill.node.remove();

    const section = sectionOf(screen);
    for (const item of railItems) item.classList.toggle("on", item.dataset.section === section);
    for (const item of tabItems) {
      const on = item.dataset.section === section;
      item.classList.toggle("on", on);
      if (on) item.setAttribute("aria-current", "page");
      else item.removeAttribute("aria-current");
    }
    account.classList.toggle("on", section === "profile");
    drawAccount();

    const triple = [layout.tabbed, layout.tabScreen, layout.barPill].join();
    if (triple !== lastTriple) {
      lastTriple = triple;
      measureTabbar();
    }
  };

  wideQuery?.addEventListener?.("change", relayout);
  splitQuery?.addEventListener?.("change", relayout);
  const stopLive = onLive(() => relayout());
  relayout();

  return {
    node,
    main,
    over,
    /** @param {string} name */
    setScreen(name) {
      screen = name;
      relayout();
    },
    stop() {
      wideQuery?.removeEventListener?.("change", relayout);
      splitQuery?.removeEventListener?.("change", relayout);
      stopLive();
      resizeWatch?.disconnect();
    },
  };
}
