// The sign-in identities of the account (GET /v1/identities): which provider accounts the user signs in with.
// The calendars read them to propose the account to connect, the sign-in methods list them; the screens that
// ask at once share one request.
import { getIdentities } from "../api/calendar.js";
import { apiRequest, signedInUserId } from "../app/page.js";
import { sharedWhileInFlight } from "../shared/in-flight.js";
import { recordsIn } from "../shared/records.js";
import bg from "../strings/bg.json" with { type: "json" };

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

// Product names, the same in every language. The service's own sign-in carries the app's name as its home
// language writes it, taken from that table so that the name lives in one place.
/** @type {Readonly<Record<string, string>>} */
const PROVIDER_NAMES = Object.freeze({
  apple: "Apple",
  google: "Google",
  microsoft: "Microsoft",
  admin: bg.strings.appName,
  email: "Email",
});

/**
 * The name a way of signing in is shown under; a provider the page does not know is shown as its own word.
 * @param {unknown} provider @returns {string}
 */
export function providerName(provider) {
  const key = typeof provider === "string" ? provider : "";
  return Object.hasOwn(PROVIDER_NAMES, key) ? PROVIDER_NAMES[key] : key;
}

/** Forgets the read in flight (sign-out, tests). */
export function resetIdentities() {
  inFlight.forget();
}
