// A manual scheduler: time moves only when the test says so.
import { useScheduler } from "../../src/kit/scheduler.js";

export function manualClock(start = Date.UTC(2025, 2, 7, 9, 5, 0)) {
  let now = start;
  let nextId = 1;
  /** @type {Map<number, { at: number, fn: () => void }>} */
  const timers = new Map();
  /** @type {(() => void)[]} */
  let frames = [];
  const clock = {
    now: () => now,
    /** @param {() => void} fn @param {number} ms */
    setTimeout: (fn, ms) => {
      const id = nextId++;
      timers.set(id, { at: now + Math.max(0, ms), fn });
      return id;
    },
    /** @param {unknown} id */
    clearTimeout: (id) => {
      timers.delete(/** @type {number} */ (id));
    },
    /** @param {() => void} fn */
    nextFrame: (fn) => {
      frames.push(fn);
    },
    /** Moves time on by ms, running every timer that falls due, in order. @param {number} ms */
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let first = null;
        for (const [id, t] of timers) if (t.at <= end && (!first || t.at < first[1].at)) first = [id, t];
        if (!first) break;
        const [id, t] = /** @type {[number, { at: number, fn: () => void }]} */ (first);
        timers.delete(id);
        now = t.at;
        t.fn();
      }
      now = end;
    },
    runFrames() {
      const due = frames;
      frames = [];
      for (const fn of due) fn();
    },
    pending: () => timers.size,
  };
  const restore = useScheduler(clock);
  return { clock, restore };
}
