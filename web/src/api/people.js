// The people the service keeps for the signed-in account: everyone a speaker was ever named as.
import { apiRequest } from "../app/page.js";
import { pathSegment } from "./request.js";

/**
 * @typedef {{ id: string, name: string, meetings: number, last_at?: string, relationship?: string }} PersonSummary
 */

/**
 * The account's people in the service's order. Entries that are not records with a name are left out, so the
 * screens that draw them never meet a person without one.
 * @returns {Promise<PersonSummary[]>}
 */
export async function listPeople() {
  const answer = await apiRequest("/v1/people");
  const people = Array.isArray(answer?.people) ? answer.people : [];
  return people.filter((/** @type {any} */ p) => p !== null && typeof p === "object" && typeof p.name === "string");
}

/**
 * @typedef {{ id: string, title?: string, startedAt?: string, durationSec?: number, note?: string,
 *             mentions?: string[] }} PersonMeeting
 * @typedef {{ name: string, dossier?: string, role?: string, organization?: string, topics?: { topic: string }[],
 *             notes?: string, unmerge?: { at: string }, meetings: PersonMeeting[] }} Person
 * @typedef {{ id: string, merged: boolean }} RenameAnswer
 */

/** @param {unknown} id @returns {string} */
const personPath = (id) => "/v1/people/" + pathSegment(id);

/** What the service knows of one person, with the meetings they were in. @param {string} id @returns {Promise<Person>} */
export async function getPerson(id) {
  return apiRequest(personPath(id));
}

/**
 * Renames a person. With `merge` the person becomes the one of that id, who already has the name.
 * @param {string} id @param {string} name @param {string} [merge] @returns {Promise<RenameAnswer>}
 */
export async function renamePerson(id, name, merge) {
  const body = merge === undefined ? { name } : { name, merge };
  return apiRequest(personPath(id), { method: "PATCH", body: JSON.stringify(body) });
}

/**
 * Folds one person into another: the meetings of `goes` move to `into`, and `goes` leaves the list.
 * @param {string} goes @param {string} into @returns {Promise<{ id: string }>} the person who stays
 */
export async function mergePeople(goes, into) {
  return apiRequest(personPath(goes) + "/merge", { method: "POST", body: JSON.stringify({ into }) });
}

/** Undoes the person's last merge. @param {string} id @returns {Promise<{ restored?: { name?: string, meetings?: number } }>} */
export async function unmergePerson(id) {
  return apiRequest(personPath(id) + "/unmerge", { method: "POST" });
}
