// The service's side of the user's calendars: the meetings it reads from them.

/** @typedef {import("./request.js").ApiRequest} ApiRequest */

/**
 * The meetings of the coming hours from every connected calendar, with the troubles of those it could not read,
 * as the service answers them. The service's default span is the one every screen wants, so no hours are sent.
 * @param {ApiRequest} apiRequest @returns {Promise<any>}
 */
export function getUpcoming(apiRequest) {
  return apiRequest("/v1/calendar/upcoming");
}
