// The sign-in identities of the account (GET /v1/identities): which provider accounts the user signs in with.
// The calendars read them to propose the account to connect, the sign-in methods list them; the screens that
// ask at once share one request.
import { getIdentities } from "../api/calendar.js";
import { apiRequest, signedInUserId } from "../app/page.js";

/** @typedef {import("../calendar/connect.js").Identity} Identity */

/** @type {{ user: string | null, read: Promise<Identity[]> } | null} */
let inFlight = null;

/** @param {unknown} answer @returns {Identity[]} the answer's identities that are records */
function identitiesOf(answer) {
  const list = answer !== null && typeof answer === "object" ? /** @type {any} */ (answer).identities : null;
  return Array.isArray(list) ? list.filter((i) => i !== null && typeof i === "object" && !Array.isArray(i)) : [];
}

/**
 * The identities, read by one request for everyone who asks while it runs (for the same user). It is dropped
 * once it settles, so a later call reads again. A failure rejects every caller that shared it.
 * @returns {Promise<Identity[]>}
 */
export function readIdentities() {
  const user = signedInUserId();
  if (inFlight && inFlight.user === user) return inFlight.read;
  /** @type {Promise<unknown>} */
  let asked;
  try {
    asked = getIdentities(apiRequest);
  } catch (failure) {
    asked = Promise.reject(failure);
  }
  /** @type {{ user: string | null, read: Promise<Identity[]> }} */
  const entry = {
    user,
    read: asked.then(identitiesOf).finally(() => {
      if (inFlight === entry) inFlight = null;
    }),
  };
  inFlight = entry;
  return entry.read;
}

/** Forgets the read in flight (sign-out, tests). */
export function resetIdentities() {
  inFlight = null;
}
