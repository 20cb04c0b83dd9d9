// The sign-in identities of the account (GET /v1/identities): which provider accounts the user signs in with.
// The calendars read them to propose the account to connect, the sign-in methods list them; the screens that
// ask at once share one request.
import { getIdentities } from "../api/calendar.js";
import { apiRequest, signedInUserId } from "../app/page.js";
import { sharedWhileInFlight } from "../shared/in-flight.js";
import { recordsIn } from "../shared/records.js";

/** @typedef {import("../calendar/connect.js").Identity} Identity */

/** @type {ReturnType<typeof sharedWhileInFlight<Identity[]>>} */
const inFlight = sharedWhileInFlight();

/**
 * The identities, read by one request for everyone who asks while it runs (for the same user). It is dropped
 * once it settles, so a later call reads again. A failure rejects every caller that shared it.
 * @returns {Promise<Identity[]>}
 */
export function readIdentities() {
  const read = () => getIdentities(apiRequest).then((answer) => recordsIn(answer, "identities"));
  return inFlight.run(signedInUserId() ?? "", read);
}

/** Forgets the read in flight (sign-out, tests). */
export function resetIdentities() {
  inFlight.forget();
}
