// A meeting's public link and who in the organisation sees the meeting. Every path with an id builds it
// through pathSegment.
import { apiRequest, recordingsApi } from "../app/page.js";
import { pathSegment } from "./request.js";

/** @param {string} id @returns {string} */
const linkPath = (id) => "/v1/recordings/" + pathSegment(id) + "/link";

/**
 * Makes the meeting's public link; the service answers one that exists as it is.
 * @param {string} id @returns {Promise<any>} `{link}`
 */
export function postLink(id) {
  return apiRequest(linkPath(id), { method: "POST" });
}

/**
 * Changes what the link shows. The token proves the caller holds the link it means, not one made since.
 * @param {string} id @param {"summary" | "transcript"} level @param {string} token
 * @returns {Promise<any>} `{link}`
 */
export function patchLinkLevel(id, level, token) {
  return apiRequest(linkPath(id), { method: "PATCH", body: JSON.stringify({ level, token }) });
}

/**
 * Stops the link. With a token the service stops it only when it is still that link; without one, whatever
 * link the meeting has.
 * @param {string} id @param {string | null} [token] @returns {Promise<any>} `{link: null}`
 */
export function deleteLink(id, token) {
  if (typeof token === "string") {
    return apiRequest(linkPath(id), { method: "DELETE", body: JSON.stringify({ token }) });
  }
  return apiRequest(linkPath(id), { method: "DELETE" });
}

/**
 * Who in the organisation sees the meeting.
 * @param {string} id @param {"private" | "own" | "org"} visibility @returns {Promise<any>} the meeting's record
 */
export function patchVisibility(id, visibility) {
  return recordingsApi().patchRecording(id, { visibility });
}
