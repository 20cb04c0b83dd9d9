// The organisation the signed-in user belongs to, as the account record (GET /v1/me, member `team`) names it.
// Loaded once per sign-in, when the meetings list first opens, and again after a change made in the settings.
// An answer that comes back after the session changed belongs to someone else and is dropped.
import { apiRequest, pageSession, signedInUserId } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { el } from "../kit/el.js";
import { host } from "../shared/host.js";
import { listenerSet } from "../shared/listeners.js";
import { fill, textOf } from "../strings/index.js";

/**
 * `role` "owner" is the owner; any other role is a member. `shareDefault` is who sees a new meeting.
 * @typedef {"own" | "org" | "private"} ShareDefault
 * @typedef {{ id: string, name: string, role: string, shareDefault: ShareDefault | null, members: number }} CompanyRecord
 */

/** @type {readonly string[]} */
const SHARE_DEFAULTS = ["own", "org", "private"];

/** Not yet known (undefined), no organisation (null), or the record. @type {CompanyRecord | null | undefined} */
let record;
let loaded = false;
/** @type {Promise<CompanyRecord | null> | null} */
let loading = null;
/** Moves on at every reset, so a load begun before it cannot land after it. */
let generation = 0;
/** The greeting read in this page life ("<user id>:<organisation id>"), which holds when storage refuses it. */
/** @type {string | null} */
let toldHere = null;
/** @type {ReturnType<typeof listenerSet<[]>>} */
const listeners = listenerSet((failure) => reportError("crash", failure, { where: "company_listener" }));

/** @returns {string | null} */
function tokenNow() {
  try {
    return pageSession().tokenOrNull();
  } catch {
    return null;
  }
}

const notify = () => listeners.tell();

/**
 * The record from the service's `team`, or null when the user belongs to no organisation (or the member
 * cannot be read as one).
 * @param {unknown} team @returns {CompanyRecord | null}
 */
export function readCompany(team) {
  if (!team || typeof team !== "object") return null;
  const t = /** @type {Record<string, unknown>} */ (team);
  if (typeof t.id !== "string" || t.id === "") return null;
  const share = typeof t.shareDefault === "string" && SHARE_DEFAULTS.includes(t.shareDefault) ? t.shareDefault : null;
  const members = typeof t.members === "number" && Number.isFinite(t.members) ? t.members : 0;
  return {
    id: t.id,
    name: typeof t.name === "string" ? t.name : "",
    role: typeof t.role === "string" ? t.role : "member",
    shareDefault: /** @type {ShareDefault | null} */ (share),
    members,
  };
}

/** @param {CompanyRecord | null} company @returns {boolean} */
export function isCompanyOwner(company) {
  return company !== null && company.role === "owner";
}

/**
 * Who the organisation shows a new meeting to. The owner's "private" reads as "own": for the owner the two are
 * the same audience.
 * @param {CompanyRecord | null} company @returns {ShareDefault | null}
 */
export function teamShareDefault(company) {
  if (!company || company.shareDefault === null) return null;
  if (company.shareDefault === "private" && isCompanyOwner(company)) return "own";
  return company.shareDefault;
}

/** @returns {CompanyRecord | null} the record, or null while none is known */
export function companyRecord() {
  return record ?? null;
}

/** @returns {boolean} whether the service has answered (or failed to) since the last reset */
export function companyKnown() {
  return record !== undefined;
}

/**
 * Asks the service for the record. Answers the record as it stands after the answer; a failure leaves a
 * record that was not yet known as none (so the screens stop waiting for it) and keeps one that was known.
 * @returns {Promise<CompanyRecord | null>}
 */
export async function loadCompany() {
  const asked = generation;
  const token = tokenNow();
  try {
    const answer = await apiRequest("/v1/me");
    if (asked !== generation || tokenNow() !== token) return companyRecord();
    record = readCompany(answer?.team);
    loaded = true;
    notify();
  } catch {
    if (asked !== generation || tokenNow() !== token) return companyRecord();
    if (record === undefined) {
      record = null;
      notify();
    }
  }
  return companyRecord();
}

/**
 * Loads the record unless it is loaded or a load runs; a failed load is tried again at the next call.
 * @returns {Promise<void>}
 */
export function ensureCompany() {
  if (loaded) return Promise.resolve();
  if (!loading) {
    const mine = loadCompany().finally(() => {
      if (loading === mine) loading = null;
    });
    loading = mine;
  }
  return loading.then(() => {});
}

/**
 * Changes who sees the user's new meetings by default; the answered value goes into the record.
 * @param {ShareDefault} value @returns {Promise<ShareDefault | null>}
 */
export async function setShareDefault(value) {
  const asked = generation;
  const token = tokenNow();
  const answer = await apiRequest("/v1/me/sharing", { method: "PUT", body: JSON.stringify({ default: value }) });
  const share = typeof answer?.shareDefault === "string" && SHARE_DEFAULTS.includes(answer.shareDefault)
    ? /** @type {ShareDefault} */ (answer.shareDefault)
    : null;
  if (share !== null && record && asked === generation && tokenNow() === token) {
    record = { ...record, shareDefault: share };
    notify();
  }
  return share;
}

/** @param {() => void} fn called after each change of the record @returns {() => void} unsubscribe */
export function onCompanyChange(fn) {
  return listeners.add(fn);
}

/** Where the read greeting is kept, as its key: the next organisation (or user) is greeted anew. */
export const TEAM_TOLD_KEY = "ulvo.team.told";

/** @returns {string | null} */
function storedTold() {
  try {
    return host.storage()?.getItem(TEAM_TOLD_KEY) ?? null;
  } catch {
    return null;
  }
}

/**
 * The card that tells a user they joined an organisation and who sees what there, or null when there is no
 * organisation or this user already read about this one. `read` runs once the user closed it.
 * @param {() => void} read @returns {HTMLElement | null}
 */
export function teamGreeting(read) {
  const company = companyRecord();
  const user = signedInUserId();
  if (!company || user === null) return null;
  const key = user + ":" + company.id;
  if (toldHere === key || storedTold() === key) return null;
  const card = el("section", "team-hello");
  const says = textOf(isCompanyOwner(company) ? "teamHelloOwner" : "teamHelloMember");
  card.append(el("p", "team-hello-title", textOf("teamHelloTitle")), el("p", "team-hello-says", fill(says, "{org}", company.name)));
  const ok = el("button", "btn", textOf("teamHelloOk"));
  ok.type = "button";
  ok.addEventListener("click", () => {
    toldHere = key;
    try {
      host.storage()?.setItem(TEAM_TOLD_KEY, key);
    } catch {
      // Refused: the memory keeps it read for this page life.
    }
    read();
  });
  card.append(ok);
  return card;
}

/** Forgets the record, the loaded mark, any load under way and the greeting read (sign-out). Listeners stay. */
export function resetCompany() {
  generation += 1;
  record = undefined;
  loaded = false;
  loading = null;
  toldHere = null;
}
