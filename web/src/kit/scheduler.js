// The one way page code reaches the clock and timers, so tests can swap in a manual clock.

/** @typedef {{ now(): number, setTimeout(fn: () => void, ms: number): unknown, clearTimeout(id: unknown): void,
 *              nextFrame(fn: () => void): void }} Scheduler */

/** @type {Scheduler} */
const realScheduler = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(/** @type {any} */ (id)),
  nextFrame: (fn) => {
    if (typeof globalThis.requestAnimationFrame === "function") globalThis.requestAnimationFrame(() => fn());
    else globalThis.setTimeout(fn, 16);
  },
};

/** @type {Scheduler} */
export const scheduler = { ...realScheduler };

/**
 * Replaces parts of the scheduler (tests); answers a function that restores the real one.
 * @param {Partial<Scheduler>} parts
 * @returns {() => void}
 */
export function useScheduler(parts) {
  Object.assign(scheduler, parts);
  return () => Object.assign(scheduler, realScheduler);
}
