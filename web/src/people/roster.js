// The page's copy of the account's people. Naming a speaker, the People screens and the back button all read
// it, so one request serves every reader until something forces a fresh one (a saved name, a pull to refresh).
// It belongs to one user at a time: a different sign-in finds it empty rather than someone else's list.
import { listPeople } from "../api/people.js";
import { signedInUserId } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { normalizeName } from "../transcript/names.js";

/** @typedef {import("../api/people.js").PersonSummary} PersonSummary */

/**
 * @typedef {{
 *   owner: string | null,
 *   list: PersonSummary[],
 *   pending: Promise<PersonSummary[]> | null,
 *   failedFor: string | null,
 * }} Roster
 * `owner` is the user the list belongs to; `pending` the last load, shared by every caller until a forced
 * load replaces it; `failedFor` the user whose last load failed.
 */

/** @type {Roster} */
export const peopleRoster = { owner: null, list: [], pending: null, failedFor: null };

/** The signed-in user's id; none before the page is installed, so the back button may ask at any time. */
const userId = signedInUserId;

/** Forgets the list of a user who is no longer the one signed in. @returns {string | null} the signed-in user */
function adoptUser() {
  const id = userId();
  if (id !== peopleRoster.owner) {
    peopleRoster.owner = id;
    peopleRoster.list = [];
    peopleRoster.pending = null;
  }
  return id;
}

/** @returns {PersonSummary[]} the signed-in user's people as last loaded; empty for anyone else */
export function rosterNow() {
  const id = userId();
  return id !== null && id === peopleRoster.owner ? peopleRoster.list : [];
}

/**
 * The signed-in user's people. Without `force` a load already made (or under way) answers; a forced load
 * asks the service again. Never rejects: a failure answers the list as it stands.
 * @param {boolean} [force] @returns {Promise<PersonSummary[]>}
 */
export function loadRoster(force = false) {
  const id = adoptUser();
  if (id === null) return Promise.resolve([]);
  if (!force && peopleRoster.pending) return peopleRoster.pending;
  peopleRoster.failedFor = null;
  /** @type {Promise<PersonSummary[]>} */
  const mine = listPeople().then(
    (people) => {
      // Someone else signed in meanwhile, or a newer load decides: this answer is stale.
      if (userId() !== id || peopleRoster.pending !== mine) return rosterNow();
      peopleRoster.list = people;
      return people;
    },
    (failure) => {
      reportError("people", failure, { where: "roster" });
      if (peopleRoster.pending === mine) {
        peopleRoster.pending = null;
        peopleRoster.failedFor = id;
      }
      return rosterNow();
    },
  );
  peopleRoster.pending = mine;
  return mine;
}

/** @returns {Promise<PersonSummary[]>} */
export function reloadRoster() {
  return loadRoster(true);
}

/** @returns {boolean} whether the signed-in user's last load failed */
export function rosterFailed() {
  const id = userId();
  return id !== null && peopleRoster.failedFor === id;
}

/** @param {unknown} id @returns {string | null} the name of that person, when the roster knows them */
export function personName(id) {
  const person = rosterNow().find((p) => p.id === id);
  return person ? person.name : null;
}

/**
 * The first person whose name is the given one as names compare (case, blanks and composition aside).
 * @param {unknown} name @param {readonly PersonSummary[]} [list] @returns {PersonSummary | null}
 */
export function findByName(name, list = rosterNow()) {
  const wanted = normalizeName(name);
  if (wanted === "") return null;
  return list.find((p) => normalizeName(p.name) === wanted) ?? null;
}

/**
 * The people a search finds, best first: those whose name begins with the query, then those with a later word
 * that does (a query of several words may run on across the name's blanks). Each group keeps the list's order,
 * so the service's order still decides among equals. An empty query finds the list as it is.
 * @param {readonly PersonSummary[]} list @param {unknown} query @returns {readonly PersonSummary[]}
 */
export function searchPeople(list, query) {
  const wanted = normalizeName(query);
  if (wanted === "") return list;
  /** @type {PersonSummary[]} */
  const starts = [];
  /** @type {PersonSummary[]} */
  const words = [];
  for (const person of list) {
    const name = normalizeName(person.name);
    if (name.startsWith(wanted)) starts.push(person);
    else if (name.includes(" " + wanted)) words.push(person);
  }
  return [...starts, ...words];
}

/** Takes a person out of the signed-in user's list (deleted or merged elsewhere). @param {unknown} id */
export function dropPerson(id) {
  if (userId() === null || userId() !== peopleRoster.owner) return;
  peopleRoster.list = peopleRoster.list.filter((p) => p.id !== id);
}

/** Empties the roster (sign-out, tests). */
export function resetRoster() {
  peopleRoster.owner = null;
  peopleRoster.list = [];
  peopleRoster.pending = null;
  peopleRoster.failedFor = null;
}
