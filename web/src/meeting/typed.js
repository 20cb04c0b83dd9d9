// What the user typed against what the service answers. A poll answer read before an edit landed must not
// undo the edit, an answer read while edits are under way waits for them, and only the latest failed edit
// may roll a field back. Pure: one instance per meeting screen, and one page-wide queue of keyed calls.

/**
 * @typedef {{
 *   sent(): number,
 *   landed(ticket: number, value: any): void,
 *   failed(ticket: number): boolean,
 *   serverSaid(value: any, stamp: number): boolean,
 *   shows(value: any): void,
 *   opened(): void,
 *   closed(): boolean,
 *   showing(): any,
 *   saved(): any,
 *   isEditing(): boolean,
 *   at(): number,
 * }} TypedField
 * @typedef {{ field(name: string): TypedField, stamp(): number, settle<T extends Record<string, any>>(answer: T, stamp: number): T }} TypedScreen
 */

/**
 * @param {readonly string[]} names the fields the screen reconciles
 * @returns {TypedScreen}
 */
export function typedScreen(names) {
  let t = 0;
  /** @type {Map<string, TypedField>} */
  const fields = new Map();

  /** @returns {TypedField} */
  const makeField = () => {
    /** @type {any} */
    let shown;
    /** @type {any} */
    let saved;
    let editing = false;
    let holding = false;
    /** @type {any} */
    let held;
    let sends = 0;
    let inFlight = 0;
    /** @type {Set<number>} */
    const finished = new Set();
    let landedAt = 0;

    /** @param {number} ticket @returns {boolean} whether the ticket was still open */
    const finish = (ticket) => {
      if (finished.has(ticket) || ticket < 1 || ticket > sends) return false;
      finished.add(ticket);
      inFlight -= 1;
      return true;
    };

    return {
      sent() {
        sends += 1;
        inFlight += 1;
        return sends;
      },
      landed(ticket, value) {
        if (!finish(ticket)) return;
        t += 1;
        landedAt = t;
        saved = value;
      },
      failed(ticket) {
        if (!finish(ticket)) return false;
        return ticket === sends;
      },
      serverSaid(value, stamp) {
        if (stamp < landedAt) return false;
        saved = value;
        if (inFlight > 0) return false;
        if (editing) {
          holding = true;
          held = value;
          return false;
        }
        shown = value;
        return true;
      },
      shows(value) {
        shown = value;
        holding = false;
        held = undefined;
      },
      opened() {
        editing = true;
      },
      closed() {
        editing = false;
        if (!holding) return false;
        shown = held;
        holding = false;
        held = undefined;
        return true;
      },
      showing: () => shown,
      saved: () => saved,
      isEditing: () => editing,
      at: () => landedAt,
    };
  };

  for (const name of names) fields.set(name, makeField());

  /** @param {string} name @returns {TypedField} */
  const field = (name) => {
    const found = fields.get(name);
    if (!found) throw new Error("typedScreen: " + name + " was not declared");
    return found;
  };

  return {
    field,
    stamp: () => t,
    settle(answer, stamp) {
      /** @type {Record<string, any>} */
      const copy = { ...answer };
      for (const [name, one] of fields) {
        one.serverSaid(answer[name], stamp);
        copy[name] = one.showing();
      }
      return /** @type {any} */ (copy);
    },
  };
}

/**
 * @typedef {{ run<T>(key: string, operation: () => T | Promise<T>): Promise<T>,
 *             pendingFor(key: string): Promise<unknown> | null }} KeyedQueue
 */

/**
 * Calls on one key run one after another, each once the one before it settled, whether or not it failed.
 * @returns {KeyedQueue}
 */
export function serialByKey() {
  /** @type {Map<string, Promise<void>>} */
  const tails = new Map();
  /** @type {Map<string, Promise<unknown>>} */
  const running = new Map();
  const nothing = () => {};

  return {
    run(key, operation) {
      const before = tails.get(key) ?? Promise.resolve();
      const result = before.then(() => {
        /** @type {Promise<any>} */
        let current;
        try {
          current = Promise.resolve(operation());
        } catch (failure) {
          current = Promise.reject(failure);
        }
        running.set(key, current);
        const done = () => {
          if (running.get(key) === current) running.delete(key);
        };
        current.then(done, done);
        return current;
      });
      const tail = result.then(nothing, nothing);
      tails.set(key, tail);
      void tail.then(() => {
        if (tails.get(key) === tail) tails.delete(key);
      });
      return result;
    },
    pendingFor: (key) => running.get(key) ?? null,
  };
}

/**
 * The page's calls that must reach the service in order across screens: a meeting's link calls on
 * "link:{id}" and its visibility changes on "visibility:{id}". A screen opened again while one still runs
 * waits for it before it trusts an answer.
 */
export const meetingCalls = serialByKey();
