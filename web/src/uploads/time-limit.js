// The time limit of one upload attempt. The native upload cannot be cancelled, so giving up only frees the
// pass that waits for it: the attempt runs on, and whatever it answers late is still handled by its own steps.

/** @typedef {import("../kit/scheduler.js").Scheduler} Scheduler */

export const ATTEMPT_LIMIT_MS = 30 * 60_000;

/** Timers far in the future are re-armed in steps, since a web view's timer cannot wait arbitrarily long. */
const WATCH_STEP_MS = 86_400_000;

/** @param {number} ageMs @returns {string} */
export function noAnswerText(ageMs) {
  return "upload failed: no answer in " + Math.round(ageMs / 1000) + " s — the attempt has not answered";
}

/**
 * @param {{ scheduler: Scheduler, limitMs?: number }} needs
 */
export function createTimeLimit({ scheduler, limitMs = ATTEMPT_LIMIT_MS }) {
  /** @type {Map<number, { since: number, giveUp: (failure: Error) => void, gaveUp: boolean }>} */
  const watched = new Map();
  /** @type {unknown} */
  let timer = null;
  let lastId = 0;

  function arm() {
    if (timer !== null) scheduler.clearTimeout(timer);
    timer = null;
    if (watched.size === 0) return;
    let due = Infinity;
    for (const w of watched.values()) due = Math.min(due, w.since + limitMs);
    const wait = Math.min(Math.max(0, due - scheduler.now()), WATCH_STEP_MS);
    timer = scheduler.setTimeout(() => {
      timer = null;
      expire();
    }, wait);
  }

  /** Gives up every attempt that has passed its limit. */
  function expire() {
    const now = scheduler.now();
    for (const [id, w] of watched) {
      const age = now - w.since;
      if (age < limitMs) continue;
      watched.delete(id);
      w.gaveUp = true;
      w.giveUp(new Error(noAnswerText(age)));
    }
    arm();
  }

  /**
   * The work's outcome, or a failure once the limit has passed. `onLate` runs when work that was given up
   * settles after all.
   * @template T @param {Promise<T>} work @param {() => void} [onLate] @returns {Promise<T>}
   */
  function race(work, onLate) {
    const id = ++lastId;
    /** @type {(failure: Error) => void} */
    let giveUp = () => {};
    /** @type {Promise<never>} */
    const limit = new Promise((_, reject) => {
      giveUp = reject;
    });
    const watch = { since: scheduler.now(), giveUp, gaveUp: false };
    watched.set(id, watch);
    arm();
    const settled = () => {
      if (watch.gaveUp) onLate?.();
    };
    work.then(settled, settled);
    return Promise.race([work, limit]).finally(() => {
      if (watched.delete(id)) arm();
    });
  }

  return { race, expire, watching: () => watched.size };
}
