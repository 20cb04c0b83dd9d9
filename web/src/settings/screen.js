// The settings, in one of three forms: the overlay of wide windows (every section in one pane beside a rail of
// headings), the main page of narrow ones (the account, the app, this computer, the organisation, the list of
// places and the sign-out), or the page of one place opened from that list.
import { companyRecord, ensureCompany, loadCompany, onCompanyChange } from "../account/company.js";
import { readIdentities } from "../account/identities.js";
import { backButton } from "../app/back.js";
import { currentUser, platform } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { calendarsSection } from "../calendar/calendars-section.js";
import { remindersSection } from "../calendar/reminders-section.js";
import { el } from "../kit/el.js";
import { pullToRefresh } from "../kit/gestures.js";
import { userAvatar } from "../kit/people.js";
import { doorRow } from "../kit/settings-rows.js";
import { textOf } from "../strings/index.js";
import { aboutSection } from "./about.js";
import { appSection } from "./app-section.js";
import { devicesSection } from "./devices.js";
import { doorsSection } from "./doors.js";
import { linksSection } from "./links.js";
import { noticesRow } from "./notices.js";
import { orgSection } from "./org-section.js";
import { SETTINGS_PLACES, placeOf } from "./places.js";
import { privacySection } from "./privacy.js";
import { settingsRail } from "./rail.js";
import { signOutGroup } from "./signout.js";

/** @typedef {import("../app/stand-ins.js").Origin} Origin */
/** @typedef {import("./places.js").PlaceKey} PlaceKey */
/** @typedef {(text: string, bad?: boolean) => void} Say */
/** @typedef {{ node: HTMLElement, reload?: () => unknown, stop?: () => void }} Part */
/** @typedef {"overlay" | "door" | "main"} SettingsMode */
/**
 * @typedef {{ from?: Origin, door?: string, via?: string, close?: () => void }} SettingsOptions
 * @typedef {{ name: "profile", node: HTMLElement, stop: () => void, from?: Origin }} SettingsScreen
 */

/** @param {unknown} value @returns {string} */
const trimmed = (value) => (typeof value === "string" ? value.trim() : "");

/**
 * The header's two lines for the signed-in user: the name, else the e-mail, else the start of the id; below it
 * the e-mail when the name took the first line, or the Apple account's word when the account shows neither
 * (Apple may keep both from the service).
 * @param {Record<string, unknown> | null} user @returns {{ name: string, sub: string | null }}
 */
export function headerLines(user) {
  const name = trimmed(user?.name);
  const email = trimmed(user?.email);
  if (name !== "") return { name, sub: email !== "" ? email : null };
  if (email !== "") return { name: email, sub: null };
  return { name: "#" + String(user?.id ?? "").slice(0, 8), sub: textOf("appleAccount") };
}

/**
 * Which form the settings take. The overlay ignores the door for what it builds (it builds everything); a door
 * that names no place is a caller's fault and throws.
 * @param {SettingsOptions} options @param {boolean} overlay
 * @returns {{ mode: SettingsMode, door: PlaceKey | null }}
 */
export function settingsMode(options, overlay) {
  const door = typeof options.door === "string" && options.door !== "" ? placeOf(options.door).key : null;
  if (overlay) return { mode: "overlay", door };
  return door ? { mode: "door", door } : { mode: "main", door: null };
}

/** @returns {((say: Say) => Part) | null} this computer's block, when the platform has one */
function hostSettingsOf() {
  try {
    const build = platform().hostSettings;
    return typeof build === "function" ? build : null;
  } catch {
    return null;
  }
}

/** @param {Part | null | undefined} part @param {string} where */
function stopQuietly(part, where) {
  try {
    part?.stop?.();
  } catch (failure) {
    reportError("crash", failure, { where });
  }
}

/**
 * @param {any} router
 * @param {SettingsOptions} [options]
 * @param {() => void} [closer] given when the settings are the overlay; `options.close` serves the same
 * @returns {SettingsScreen}
 */
export function settingsScreen(router, options = {}, closer) {
  const close = typeof closer === "function" ? closer : typeof options.close === "function" ? options.close : null;
  const overlay = close !== null;
  const { mode, door } = settingsMode(options, overlay);
  const from = options.from;

  const node = el("section", "screen settings");
  node.dataset.screen = "profile";
  node.dataset.mode = mode;
  const doc = node.ownerDocument;
  const win = doc.defaultView ?? globalThis;

  const bar = el("div", "bar");
  if (close) {
    node.classList.add("panel");
    bar.classList.add("panel-bar");
    bar.append(backButton(from, close), el("h1", "panel-title", textOf("profile")));
  } else if (mode === "door") {
    bar.append(backButton({ screen: "profile", from }));
  } else {
    bar.append(backButton(from));
  }

  const state = el("p", "state");
  state.hidden = true;
  state.setAttribute("role", "status");
  /** @type {Say} */
  const say = (text, bad = false) => {
    state.className = bad ? "state bad" : "state";
    state.textContent = text;
    state.hidden = false;
  };

  const pull = el("div", "pull settings-body");
  /** @type {(Part | null)[]} */
  const stoppable = [];
  /** @param {HTMLElement} part @param {string} name */
  const place = (part, name) => {
    part.dataset.part = name;
    pull.append(part);
  };

  const frame = mode !== "door";
  if (frame) {
    const user = currentUser();
    const lines = headerLines(user);
    const header = el("div", "profile-id");
    const words = el("div", "profile-words");
    words.append(el("h2", "profile-name", lines.name));
    if (lines.sub !== null) words.append(el("p", "profile-sub", lines.sub));
    header.append(userAvatar(trimmed(user?.name), trimmed(user?.email), 56), words);
    place(header, "header");
  }

  /** @type {Part | null} */
  const app = frame ? appSection(say) : null;
  if (app) place(app.node, "app");
  stoppable.push(app);

  const hostBuild = frame ? hostSettingsOf() : null;
  /** @type {Part | null} */
  const host = hostBuild ? hostBuild(say) : null;
  if (host) place(host.node, "host");
  stoppable.push(host);

  /** @type {Part | null} */
  let org = null;
  const orgHost = el("div", "profile-org");
  const drawOrg = () => {
    stopQuietly(org, "settings_org_stop");
    org = companyRecord() ? orgSection(say) : null;
    orgHost.replaceChildren(...(org ? [org.node] : []));
  };
  /** @type {() => void} */
  let offCompany = () => {};
  if (frame) {
    place(orgHost, "org");
    drawOrg();
    offCompany = onCompanyChange(drawOrg);
    void ensureCompany();
  }

  /** @param {PlaceKey} key */
  const builds = (key) => mode === "overlay" || door === key;
  /** @type {Partial<Record<PlaceKey, Part>>} */
  const places = {};
  /** @type {Part | null} */
  let notices = null;
  for (const { key } of SETTINGS_PLACES) {
    if (!builds(key)) continue;
    /** @type {Part} */
    let part;
    switch (key) {
      case "signin":
        part = doorsSection(say);
        break;
      case "calendar":
        part = calendarsSection(say, readIdentities, { door: options.door, via: options.via, scrollToSelf: overlay });
        break;
      case "reminders":
        notices = noticesRow(say);
        part = remindersSection(say, notices.node);
        break;
      case "devices":
        part = devicesSection(say, { from });
        break;
      case "shared":
        part = linksSection(say);
        break;
      case "privacy":
        part = privacySection(say);
        break;
      default:
        part = aboutSection(say);
    }
    places[key] = part;
    stoppable.push(part);
    place(part.node, key);
  }

  if (mode === "main") {
    const list = el("div", "set-section set-places");
    const group = el("div", "set-group");
    for (const p of SETTINGS_PLACES) {
      group.append(doorRow(p.glyph, textOf(p.title), () => router.toProfile({ from, door: p.key })));
    }
    list.append(group);
    place(list, "places");
  }

  if (frame) place(signOutGroup(say).node, "out");
  place(state, "state");

  const refresh = () => {
    /** @type {unknown[]} */
    const runs = [
      places.devices?.reload?.(),
      places.signin?.reload?.(),
      places.calendar?.reload?.(),
      places.privacy?.reload?.(),
      places.reminders?.reload?.(),
      notices?.reload?.(),
      places.shared?.reload?.(),
      host?.reload?.(),
    ];
    if (frame) runs.push(org?.reload ? org.reload() : loadCompany());
    return Promise.allSettled(runs);
  };
  const offPull = pullToRefresh(pull, refresh, doc);

  // What may have changed elsewhere while the window was away: the system's notice permission, links opened,
  // devices signed in or out.
  const onFocus = () => {
    void notices?.reload?.();
    void places.shared?.reload?.();
    void places.devices?.reload?.();
  };
  const watchesFocus = notices !== null || places.devices !== undefined || places.shared !== undefined;
  if (watchesFocus) win.addEventListener("focus", onFocus);

  /** @type {{ node: HTMLElement, stop: () => void } | null} */
  let rail = null;
  if (overlay) {
    const cols = el("div", "panel-cols");
    const pane = el("div", "panel-pane");
    pane.append(pull);
    rail = settingsRail(pane, pull);
    cols.append(rail.node, pane);
    node.append(bar, cols);
  } else {
    node.append(bar);
    if (mode === "main") node.append(el("h1", "title-lg settings-title", textOf("profile")));
    node.append(pull);
  }

  let stopped = false;
  return {
    name: "profile",
    node,
    from,
    stop: () => {
      if (stopped) return;
      stopped = true;
      if (watchesFocus) win.removeEventListener("focus", onFocus);
      rail?.stop();
      offCompany();
      offPull();
      stopQuietly(org, "settings_org_stop");
      for (const part of stoppable) stopQuietly(part, "settings_section_stop");
    },
  };
}
