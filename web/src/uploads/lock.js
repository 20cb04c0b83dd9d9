// A named lock with a lease, for the page's long passes (uploads, the live push). A pass that stops answering
// (a native call that never settles) must not block every later pass, so a hold older than the lease is
// taken over and reported. Holds are compared by id: a holder that was taken over can neither refresh nor
// free its successor's hold.
import { reportError } from "../diag/report.js";
import { scheduler } from "../kit/scheduler.js";

/** The default lease: a hold this old is taken as abandoned. */
export const DEFAULT_LEASE_MS = 1_800_000;

/** @typedef {{ key: string, id: number, tookOver: boolean }} LockHandle */

export class BusyLock {
  /** @param {string} name @param {number} [leaseMs] */
  constructor(name, leaseMs = DEFAULT_LEASE_MS) {
    this.name = name;
    this.leaseMs = leaseMs;
    /** @type {Map<string, { id: number, since: number }>} */
    this.holds = new Map();
    this.lastId = 0;
  }

  /**
   * Takes the key, or answers null while a live hold has it.
   * @param {string} [key] @returns {LockHandle | null}
   */
  take(key = "") {
    const now = scheduler.now();
    const hold = this.holds.get(key);
    let tookOver = false;
    if (hold) {
      const age = now - hold.since;
      if (age < this.leaseMs) return null;
      const heldSec = Math.round(age / 1000);
      reportError("busy_" + this.name, `${this.name}: held ${heldSec} s with no answer — starting anyway`, {
        busy: this.name,
        held_sec: heldSec,
        ...(key !== "" ? { key } : {}),
      });
      tookOver = true;
    }
    const id = ++this.lastId;
    this.holds.set(key, { id, since: now });
    return { key, id, tookOver };
  }

  /** Renews the lease of a hold that is still the handle's. @param {LockHandle} handle */
  alive(handle) {
    const hold = this.holds.get(handle.key);
    if (hold && hold.id === handle.id) hold.since = scheduler.now();
  }

  /** Releases a hold that is still the handle's. @param {LockHandle} handle */
  free(handle) {
    const hold = this.holds.get(handle.key);
    if (hold && hold.id === handle.id) this.holds.delete(handle.key);
  }

  /** @param {string} [key] @returns {boolean} */
  held(key = "") {
    return this.holds.has(key);
  }

  /** Drops every hold (sign-out, tests). */
  forget() {
    this.holds.clear();
  }
}
