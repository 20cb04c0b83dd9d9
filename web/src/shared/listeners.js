// The subscribers of one page-wide piece of state. Each hears of every change, in the order they came; one
// that throws neither stops the others from hearing nor breaks the change that was being told.

/**
 * @template {unknown[]} A
 * @param {(failure: unknown) => void} [onThrow] told of a subscriber that threw; quiet without it
 * @returns {{ add: (fn: (...args: A) => void) => () => void, tell: (...args: A) => void, clear: () => void }}
 */
export function listenerSet(onThrow) {
  /** @type {Set<(...args: A) => void>} */
  const listeners = new Set();
  return {
    add(fn) {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
    tell(...args) {
      for (const listener of [...listeners]) {
        try {
          listener(...args);
        } catch (failure) {
          onThrow?.(failure);
        }
      }
    },
    clear() {
      listeners.clear();
    },
  };
}
