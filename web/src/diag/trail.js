// The crumb trail: the last 30 events as one line each, sent with problem reports. Also the current screen's
// name and the launch time. Nothing here throws to its caller.
import { scheduler } from "../kit/scheduler.js";
import { cutText } from "../shared/text.js";

const MAX_CRUMBS = 30;
const MAX_VALUE = 80;

/** @typedef {Record<string, unknown>} EventProperties */

/** @type {string[]} */
const crumbs = [];
/** @type {string | null} */
let screenName = null;
/** @type {() => readonly string[]} */
let secretsOf = () => [];

const launchedAt = scheduler.now();

/**
 * Tells the trail (and every diagnostic built from it) which texts must never leave the page.
 * @param {() => readonly (string | null | undefined)[]} provider
 */
export function setSecrets(provider) {
  secretsOf = () => provider().filter((s) => typeof s === "string" && s.length > 0).map(String);
}

/**
 * Every occurrence of a known secret becomes "…".
 * @param {string} text @returns {string}
 */
export function redact(text) {
  let out = text;
  let secrets;
  try {
    secrets = secretsOf();
  } catch {
    secrets = [];
  }
  for (const secret of secrets) out = out.split(secret).join("…");
  return out;
}

/** @param {number} ms @returns {string} "HH:MM:SS.mmm" in UTC */
function timeOfDay(ms) {
  return new Date(ms).toISOString().slice(11, 23);
}

/**
 * The properties as "k=v" pairs; absent, null and "" values are left out, each value cut to 80.
 * @param {EventProperties | null | undefined} properties @returns {string[]}
 */
function crumbPairs(properties) {
  if (!properties) return [];
  /** @type {string[]} */
  const pairs = [];
  for (const [key, value] of Object.entries(properties)) {
    if (value === undefined || value === null || value === "") continue;
    pairs.push(key + "=" + cutText(redact(String(value)), MAX_VALUE));
  }
  return pairs;
}

/**
 * Adds one line to the trail; the oldest goes once there are 30.
 * @param {string} name @param {EventProperties} [properties]
 */
export function addCrumb(name, properties) {
  try {
    const line = [timeOfDay(scheduler.now()), name, ...crumbPairs(properties)].join(" ");
    crumbs.push(line);
    while (crumbs.length > MAX_CRUMBS) crumbs.shift();
  } catch {
    // A value that cannot be turned into text leaves no crumb; the caller goes on.
  }
}

/**
 * Records an event. This build has no analytics service, so the trail is where events go.
 * Properties are figures and short words, never titles, names, notes, addresses or tokens.
 * @param {string} name @param {EventProperties} [properties]
 */
export function recordEvent(name, properties) {
  addCrumb(name, properties);
}

/** @returns {string} the trail's lines joined by line feeds */
export function crumbText() {
  return crumbs.join("\n");
}

/** @param {string} name the screen now in front */
export function setScreen(name) {
  screenName = name;
}

/** @returns {string | null} */
export function currentScreen() {
  return screenName;
}

/** @returns {number} seconds since the page script loaded, to 0.1 s */
export function secondsSinceLaunch() {
  return Math.round((scheduler.now() - launchedAt) / 100) / 10;
}

/** Empties the trail and forgets the screen (tests). */
export function resetTrail() {
  crumbs.length = 0;
  screenName = null;
}
