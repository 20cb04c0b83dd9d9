// The people the service keeps for the signed-in account: everyone a speaker was ever named as.
import { apiRequest } from "../app/page.js";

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
