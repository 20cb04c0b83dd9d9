// What the page remembers of each call it has seen, keyed by the source id: whether it was answered, whether it
// had its card (told), whether it was counted as shown, its calendar match, and how many polls in a row missed
// it. A call missed by two polls in a row has ended and is forgotten; one missed poll is a hiccup of the list.

/** Polls in a row without a call before it is forgotten. */
export const MISSES_TO_FORGET = 2;

/**
 * @typedef {import("./rules.js").CallNote} N
 */

/**
 * @param {{ withdraw: (id: string) => void }} needs takes down a call's notice and card
 */
export function offerTracker({ withdraw }) {
  /** @type {Set<string>} */
  const answeredIds = new Set();
  /** @type {Set<string>} */
  const toldIds = new Set();
  /** @type {Set<string>} */
  const countedIds = new Set();
  /** @type {Map<string, N>} */
  const notes = new Map();
  /** @type {Map<string, number>} */
  const misses = new Map();

  /** @param {string} id */
  const untell = (id) => {
    if (!toldIds.delete(id)) return;
    withdraw(id);
  };

  return {
    /** @param {Iterable<string>} inCall the ids of the calls listed now */
    poll(inCall) {
      const present = new Set(inCall);
      const known = new Set([...answeredIds, ...toldIds, ...countedIds, ...notes.keys()]);
      for (const id of known) {
        if (present.has(id)) {
          misses.set(id, 0);
          continue;
        }
        const missed = (misses.get(id) ?? 0) + 1;
        if (missed < MISSES_TO_FORGET) {
          misses.set(id, missed);
          continue;
        }
        untell(id);
        answeredIds.delete(id);
        countedIds.delete(id);
        notes.delete(id);
        misses.delete(id);
      }
    },
    /**
     * The call is done with: answered, its card and notice taken down, and told again so that forgetting it later
     * takes them down once more (a card put up meanwhile by another window goes too).
     * @param {string} id
     */
    settle(id) {
      answeredIds.add(id);
      untell(id);
      toldIds.add(id);
    },
    /** @param {string} id */
    tell(id) {
      toldIds.add(id);
    },
    /** @param {string} id */
    count(id) {
      countedIds.add(id);
    },
    /** @param {string} id */
    counted: (id) => countedIds.has(id),
    /** @param {string} id */
    answered: (id) => answeredIds.has(id),
    /** @param {string} id */
    told: (id) => toldIds.has(id),
    /** @param {string} id @returns {N | undefined} */
    note: (id) => notes.get(id),
    /** @param {string} id @param {N} value */
    jot(id, value) {
      notes.set(id, value);
    },
    /**
     * Replaces the note only while it is still the placeholder this caller put there.
     * @param {string} id @param {N} placeholder @param {N} value @returns {boolean}
     */
    keep(id, placeholder, value) {
      if (notes.get(id) !== placeholder) return false;
      notes.set(id, value);
      return true;
    },
  };
}
