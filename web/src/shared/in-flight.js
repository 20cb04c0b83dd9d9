// One request for everyone who asks while it runs. The request is dropped as soon as it settles, so a caller after
// that asks again rather than getting an old answer: what is shared is the wait, never the result.

/**
 * @template T
 * @returns {{ run: (key: string, start: () => Promise<T>) => Promise<T>, forget: () => void }}
 *   `run` answers the request in flight when it was started under the same key (the user it was made for, say),
 *   else starts one; a `start` that throws gives a rejected request. `forget` lets the next call start afresh.
 */
export function sharedWhileInFlight() {
  /** @type {{ key: string, read: Promise<T> } | null} */
  let entry = null;
  return {
    run(key, start) {
      if (entry && entry.key === key) return entry.read;
      /** @type {Promise<T>} */
      let asked;
      try {
        asked = start();
      } catch (failure) {
        asked = Promise.reject(failure);
      }
      /** @type {{ key: string, read: Promise<T> }} */
      const mine = {
        key,
        read: asked.finally(() => {
          if (entry === mine) entry = null;
        }),
      };
      entry = mine;
      return mine.read;
    },
    forget() {
      entry = null;
    },
  };
}
