// The account's own records at the service: the organisation's members, the signed-in devices, the account
// itself. One small wrapper per call; every id in a path goes through pathSegment.
import { pathSegment } from "./request.js";

/** @typedef {import("./request.js").ApiRequest} ApiRequest */

/** @param {ApiRequest} apiRequest @returns {Promise<any>} `{org: {members: [{userId, name, email, role}]}}` */
export function getOrg(apiRequest) {
  return apiRequest("/v1/orgs/me");
}

/**
 * Takes a member out of the organisation; "me" in place of the id leaves it.
 * @param {ApiRequest} apiRequest @param {string} userId @returns {Promise<any>}
 */
export function deleteOrgMember(apiRequest, userId) {
  return apiRequest("/v1/orgs/members/" + pathSegment(userId), { method: "DELETE" });
}

/** @param {ApiRequest} apiRequest @returns {Promise<any>} `{sessions: [{id, name, current, last_seen_at}]}` */
export function getSessions(apiRequest) {
  return apiRequest("/v1/sessions");
}

/**
 * Signs one device out; the current one's token stops working with it.
 * @param {ApiRequest} apiRequest @param {string} id @returns {Promise<any>}
 */
export function deleteSession(apiRequest, id) {
  return apiRequest("/v1/sessions/" + pathSegment(id), { method: "DELETE" });
}

/** @param {ApiRequest} apiRequest @returns {Promise<any>} `{revoked}`: how many devices were signed out */
export function deleteOtherSessions(apiRequest) {
  return apiRequest("/v1/sessions", { method: "DELETE" });
}

/** @param {ApiRequest} apiRequest @returns {Promise<any>} after it the token answers 401 everywhere */
export function deleteAccount(apiRequest) {
  return apiRequest("/v1/me", { method: "DELETE" });
}

/**
 * Removes one way of signing in; the service refuses the last one (409).
 * @param {ApiRequest} apiRequest @param {string} id @returns {Promise<any>} `{provider}`
 */
export function deleteIdentity(apiRequest, id) {
  return apiRequest("/v1/identities/" + pathSegment(id), { method: "DELETE" });
}

/** @param {ApiRequest} apiRequest @returns {Promise<any>} `{links: [{id, title, startedAt, createdAt, opens, token}]}` */
export function getLinks(apiRequest) {
  return apiRequest("/v1/links");
}

/** @param {ApiRequest} apiRequest @returns {Promise<any>} the account record, whose `privacy` this reads */
export function getPrivacy(apiRequest) {
  return apiRequest("/v1/me");
}

/**
 * @param {ApiRequest} apiRequest @param {boolean} improve @returns {Promise<any>} `{privacy: {improve}}`
 */
export function putPrivacy(apiRequest, improve) {
  return apiRequest("/v1/me/privacy", { method: "PUT", body: JSON.stringify({ improve }) });
}
