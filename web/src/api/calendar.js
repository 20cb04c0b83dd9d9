// The service's side of the user's calendars: the meetings it reads from them, the offers the page armed, the
// reminder settings, the connected calendars themselves and the sign-in identities that suggest which to connect.
import { pathSegment } from "./request.js";

/** @typedef {import("./request.js").ApiRequest} ApiRequest */

/**
 * The meetings of the coming hours from every connected calendar, with the troubles of those it could not read,
 * as the service answers them. The service's default span is the one every screen wants, so no hours are sent.
 * @param {ApiRequest} apiRequest @returns {Promise<any>}
 */
export function getUpcoming(apiRequest) {
  return apiRequest("/v1/calendar/upcoming");
}

/**
 * Tells the service which offers are armed on this computer and which meetings were answered, so that other
 * devices neither offer them again nor miss them.
 * @param {ApiRequest} apiRequest
 * @param {{ cards: { eventId: string, at: string }[], answered: string[] }} state
 * @returns {Promise<any>}
 */
export function postScheduled(apiRequest, state) {
  return apiRequest("/v1/calendar/scheduled", {
    method: "POST",
    body: JSON.stringify({ cards: state.cards, answered: state.answered }),
  });
}

/**
 * Saves the reminder settings; the service answers them back as it keeps them. The keys go in the order the
 * service documents, whatever order the caller built them in.
 * @param {ApiRequest} apiRequest
 * @param {{ how: string, leadMin: number, who: string }} settings
 * @returns {Promise<any>} `{reminder}`
 */
export function putReminder(apiRequest, settings) {
  return apiRequest("/v1/me/reminder", {
    method: "PUT",
    body: JSON.stringify({ how: settings.how, leadMin: settings.leadMin, who: settings.who }),
  });
}

/** @param {ApiRequest} apiRequest @returns {Promise<any>} `{calendars: [...]}` */
export function getCalendars(apiRequest) {
  return apiRequest("/v1/calendars");
}

/** @param {ApiRequest} apiRequest @returns {Promise<any>} `{identities: [...]}` */
export function getIdentities(apiRequest) {
  return apiRequest("/v1/identities");
}

/**
 * Finishes a connection with the claim the browser's return carried.
 * @param {ApiRequest} apiRequest @param {string} code @returns {Promise<any>} `{calendar: {id, provider, account}}`
 */
export function claimCalendar(apiRequest, code) {
  return apiRequest("/v1/calendars/claim", { method: "POST", body: JSON.stringify({ code }) });
}

/**
 * Removes the service's access to one calendar.
 * @param {ApiRequest} apiRequest @param {string} id @returns {Promise<any>} `{provider, revoked, events}`
 */
export function deleteCalendar(apiRequest, id) {
  return apiRequest("/v1/calendars/" + pathSegment(id), { method: "DELETE" });
}
