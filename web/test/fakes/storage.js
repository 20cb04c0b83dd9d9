// Local storage stand-in: a map, with reads or writes that can be made to throw.
export class MemoryStorage {
  /** @param {Record<string, string>} [initial] @param {{ failRead?: boolean, failWrite?: boolean }} [faults] */
  constructor(initial = {}, faults = {}) {
    this.map = new Map(Object.entries(initial));
    this.faults = faults;
    /** @type {string[]} */
    this.writes = [];
  }
  /** @param {string} key */
  getItem(key) {
    if (this.faults.failRead) throw new Error("storage is not readable");
    return this.map.has(key) ? this.map.get(key) : null;
  }
  /** @param {string} key @param {string} value */
  setItem(key, value) {
    if (this.faults.failWrite) throw new Error("QuotaExceededError: storage refused the write");
    this.writes.push(key);
    this.map.set(key, String(value));
  }
  /** @param {string} key */
  removeItem(key) {
    this.map.delete(key);
  }
  keys() {
    return [...this.map.keys()];
  }
}
