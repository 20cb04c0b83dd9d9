// Connecting a calendar: which connections to offer, one attempt through the system browser, the reading of
// what the browser came back with, and the slot where an outcome waits when nobody is there to show it.
// Nothing here touches the document when loaded: the pure parts run in plain Node.
import { claimCalendar } from "../api/calendar.js";
import { apiRequest, platform } from "../app/page.js";
import { failureText, reportError, runReportingCrashes } from "../diag/report.js";
import { recordEvent, secondsSinceLaunch } from "../diag/trail.js";
import { scheduler } from "../kit/scheduler.js";
import { isCancelRefusal, readRefusal } from "../signin/refusal.js";
import { fill, textOf } from "../strings/index.js";
import { isRecord, records } from "../shared/records.js";
import { textOrEmpty } from "../shared/text.js";

/**
 * The platform's way to connect calendars, when it has one; none before the page is installed.
 * @returns {CalendarsPart | null}
 */
export function calendarsPart() {
  try {
    const part = platform().calendars;
    return part && typeof part.connect === "function" ? part : null;
  } catch {
    return null;
  }
}

/**
 * @typedef {{ id?: string, provider?: string, account?: string, read_state?: string, scope_gap?: boolean,
 *             [member: string]: unknown }} Calendar
 * @typedef {{ provider?: string, email?: string, last_used_at?: string, [member: string]: unknown }} Identity
 * @typedef {"guess" | "other" | "first"} OptionKind
 * @typedef {{ provider: string, hint: string | null, kind: OptionKind }} ConnectOption
 * @typedef {"admin" | "declined" | "other"} RefusalKind
 * @typedef {{ provider: string, kind: RefusalKind, message: string, adminUrl?: string }} CalendarRefusal
 * @typedef {{ connected: { provider: string, account: string } } | { refusal: CalendarRefusal } | { error: string }}
 *   CalendarOutcomeOf
 * @typedef {CalendarOutcomeOf | null} CalendarOutcome null: the user dismissed the attempt, nothing to show
 * @typedef {URLSearchParams | string | Record<string, unknown> | null | undefined} ReturnParams
 * @typedef {{ connect(provider: string, hint: string | null | undefined): Promise<ReturnParams> }} CalendarsPart
 * @typedef {"guess" | "picker" | "again"} ConnectHow
 * @typedef {"welcome" | "return" | "list" | "profile"} ConnectDoor
 * @typedef {{ node: { isConnected: boolean }, apply: (outcome: CalendarOutcomeOf) => void }} CalendarReceiver
 */

/** The providers the page can connect, in the order they are offered. */
export const CONNECTABLE = Object.freeze(/** @type {const} */ (["google", "microsoft"]));

// Product names, the same in every language.
/** @type {Readonly<Record<string, string>>} */
const PROVIDER_NAMES = Object.freeze({ google: "Google Calendar", microsoft: "Outlook" });

/**
 * The name a calendar provider is shown under; a provider the page does not know is shown as its own word.
 * @param {unknown} provider @returns {string}
 */
export function providerName(provider) {
  const key = typeof provider === "string" ? provider : "";
  return Object.hasOwn(PROVIDER_NAMES, key) ? PROVIDER_NAMES[key] : key;
}

/**
 * What to offer for each provider: first the sign-in identity most likely to be the calendar the user wants
 * (the one used last whose address has no calendar of that provider yet), then a plain "connect" that lets
 * the provider's page pick the account.
 * @param {readonly string[]} providers
 * @param {readonly Identity[] | null | undefined} identities
 * @param {readonly Calendar[] | null | undefined} calendars
 * @returns {ConnectOption[]}
 */
export function connectOptions(providers, identities, calendars) {
  const known = records(identities);
  const connected = records(calendars);
  /** @type {ConnectOption[]} */
  const options = [];
  for (const provider of providers) {
    const taken = new Set(
      connected.filter((c) => c.provider === provider).map((c) => textOrEmpty(c.account).toLowerCase()),
    );
    /** @type {Record<string, any> | null} */
    let best = null;
    for (const identity of known) {
      if (identity.provider !== provider) continue;
      const email = textOrEmpty(identity.email);
      if (email === "" || taken.has(email.toLowerCase())) continue;
      // Strictly greater: on a tie the earlier identity keeps its place.
      if (best === null || textOrEmpty(identity.last_used_at) > textOrEmpty(best.last_used_at)) best = identity;
    }
    if (best !== null) options.push({ provider, hint: textOrEmpty(best.email), kind: "guess" });
    const more = best !== null || connected.some((c) => c.provider === provider);
    options.push({ provider, hint: null, kind: more ? "other" : "first" });
  }
  return options;
}

/** @param {ConnectOption} option @returns {string} */
export function optionLabel(option) {
  const name = providerName(option.provider);
  if (option.kind === "other") return textOf("connectCalendarOther") + " · " + name;
  const connect = fill(textOf("connectCalendar"), "{name}", name);
  return option.kind === "guess" && option.hint ? connect + " · " + option.hint : connect;
}

/**
 * The first value of a key of the browser's return; an empty value counts as no value.
 * @param {ReturnParams} params @param {string} key @returns {string | null}
 */
function returnValue(params, key) {
  /** @type {unknown} */
  let value = null;
  if (params instanceof URLSearchParams) value = params.get(key);
  else if (typeof params === "string") value = new URLSearchParams(params).get(key);
  else if (isRecord(params) && Object.hasOwn(params, key)) {
    const raw = params[key];
    value = Array.isArray(raw) ? raw[0] : raw;
  }
  return typeof value === "string" && value !== "" ? value : null;
}

/**
 * The administrator's consent address, kept only when it is a web address. The return comes through the
 * loopback receiver, which any page the browser visits meanwhile can call: a forged "javascript:" or relative
 * address must never reach the mail or the clipboard.
 * @param {string | null} value @returns {string | null}
 */
function webAddress(value) {
  if (value === null) return null;
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? value : null;
  } catch {
    return null;
  }
}

/**
 * What the browser's return means. An error wins over a claim (the claim is then not sent); a claim is made
 * good with the service; anything else is a return the page cannot finish.
 * @param {string} provider @param {ReturnParams} params @returns {Promise<CalendarOutcomeOf>}
 */
export async function readCalendarReturn(provider, params) {
  const error = returnValue(params, "calendar_error");
  if (error !== null) {
    const said = returnValue(params, "calendar_error_kind");
    /** @type {RefusalKind} */
    const kind = said === "admin" || said === "declined" ? said : "other";
    const adminUrl = webAddress(returnValue(params, "calendar_admin_url"));
    /** @type {CalendarRefusal} */
    const refusal = { provider, kind, message: error };
    if (adminUrl !== null) refusal.adminUrl = adminUrl;
    return { refusal };
  }
  const claim = returnValue(params, "calendar_claim");
  if (claim !== null) {
    try {
      const answer = await claimCalendar(apiRequest, claim);
      return { connected: { provider, account: textOrEmpty(answer?.calendar?.account) } };
    } catch (failure) {
      reportError("calendar_claim", failure, { provider });
      return { error: textOf("calendarClaimFailed") };
    }
  }
  // Left in English: these only show when the provider or the service misbehaves, and support reads them.
  if (returnValue(params, "calendar_account") !== null) {
    return { error: provider + " came back without anything to finish the connection with" };
  }
  return { error: provider + " came back without saying what happened" };
}

/** @param {CalendarOutcome} outcome @returns {string} how an attempt ended, for its event */
function endOf(outcome) {
  if (outcome === null) return "dismissed";
  if ("connected" in outcome) return "connected";
  if ("refusal" in outcome) return outcome.refusal.kind;
  return "error";
}

/**
 * One connection attempt. `how` and `door` only label its events. Resolves once it has settled; never rejects.
 * `onOutcome` hears what there is to show (never for a dismissed attempt); `onSettled` runs last, in any case.
 * @param {{ calendars: CalendarsPart, provider: string, hint?: string | null, how: ConnectHow, door: ConnectDoor,
 *           onOutcome: (outcome: CalendarOutcomeOf) => void, onSettled?: () => void }} attempt
 * @returns {Promise<void>}
 */
export async function runCalendarConnect({ calendars, provider, hint = null, how, door, onOutcome, onSettled }) {
  const began = scheduler.now();
  recordEvent("calendar_connect_started", { provider, how, door, hinted: hint ? 1 : 0, sinceLaunch: secondsSinceLaunch() });
  /** @type {CalendarOutcome} */
  let outcome = null;
  try {
    const params = await calendars.connect(provider, hint);
    if (params !== null && params !== undefined) outcome = await readCalendarReturn(provider, params);
  } catch (failure) {
    const said = failureText(failure);
    if (!isCancelRefusal(said)) {
      reportError("calendar_connect", failure, { provider, how, door });
      outcome = { error: readRefusal(said).message };
    }
  }
  recordEvent("calendar_connect_ended", { provider, how, door, end: endOf(outcome), ms: scheduler.now() - began });
  const shown = outcome;
  if (shown !== null) runReportingCrashes("calendar_outcome", () => onOutcome(shown));
  if (onSettled) runReportingCrashes("calendar_settled", onSettled);
}

/** @type {CalendarOutcomeOf | null} */
let parked = null;
/** @type {CalendarReceiver | null} */
let receiver = null;

/**
 * Makes a calendars section the receiver of outcomes, in place of any before it.
 * @param {CalendarReceiver} section @returns {() => void} unregister, which does nothing once another took over
 */
export function registerCalendarSection(section) {
  const mine = { node: section.node, apply: section.apply };
  receiver = mine;
  return () => {
    if (receiver === mine) receiver = null;
  };
}

/** @returns {boolean} whether a calendars section is built and in the document */
export function calendarSectionShowing() {
  return receiver !== null && receiver.node.isConnected === true;
}

/**
 * Hands the outcome to the calendars section being shown; with none, keeps it for the next one to be built
 * (a newer outcome replaces an older one). A dismissed attempt has nothing to hand.
 * @param {CalendarOutcome} outcome
 */
export function deliverCalendarOutcome(outcome) {
  if (outcome === null || outcome === undefined) return;
  const to = receiver;
  if (to !== null && to.node.isConnected === true) {
    runReportingCrashes("calendar_outcome", () => to.apply(outcome));
    return;
  }
  parked = outcome;
}

/** @returns {CalendarOutcomeOf | null} the outcome waiting for a calendars section, once */
export function takeParkedOutcome() {
  const taken = parked;
  parked = null;
  return taken;
}

/** Forgets the waiting outcome and the receiver (tests). */
export function resetCalendarConnect() {
  parked = null;
  receiver = null;
}
