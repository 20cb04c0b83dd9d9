// The service's full-text search over the meetings a scope shows.
import { apiRequest, withoutHidden } from "../app/page.js";

/** How many meetings one answer lists. */
export const SEARCH_LIMIT = 12;

/**
 * A hit's field is "title", "notes", "summary" or "transcript"; its text marks each occurrence between U+0002
 * and U+0003.
 * @typedef {{ field: string, text: string }} SearchHit
 * @typedef {{ id: string, title?: string | null, startedAt?: string, durationSec?: number, hits?: SearchHit[] }} SearchResult
 * @typedef {{ results: SearchResult[], broadened: boolean }} SearchAnswer
 */

/**
 * The meetings whose title, notes, summary or transcript hold the query's words, newest first, without those
 * deleted while the page is open. `broadened` says no meeting held every word and these hold some.
 * @param {string} query @param {"mine" | "org"} scope @returns {Promise<SearchAnswer>}
 */
export async function searchMeetings(query, scope) {
  const path = "/v1/search?q=" + encodeURIComponent(query) + "&limit=" + SEARCH_LIMIT + (scope === "org" ? "&scope=org" : "");
  const answer = await apiRequest(path);
  const rows = Array.isArray(answer?.results) ? answer.results : [];
  return { results: withoutHidden(rows), broadened: answer?.broadened === true };
}
