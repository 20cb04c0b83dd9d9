import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { bindDiagnostics, unbindDiagnostics } from "../../src/diag/report.js";
import { useHost } from "../../src/shared/host.js";
import { BusyLock, DEFAULT_LEASE_MS } from "../../src/uploads/lock.js";
import { manualClock } from "../fakes/clock.js";
import { recordingConsole } from "../fakes/console.js";

/** @type {ReturnType<typeof manualClock>["clock"]} */
let clock;
/** @type {ReturnType<typeof recordingConsole>} */
let out;
/** @type {(() => void)[]} */
let undo = [];

beforeEach(() => {
  out = recordingConsole();
  const manual = manualClock();
  clock = manual.clock;
  undo = [useHost({ console: out.console }), manual.restore];
  // A development build writes each report as one console line, properties included.
  bindDiagnostics({ apiBase: "https://api.test", build: "dev", surface: "windows" });
});

afterEach(() => {
  unbindDiagnostics();
  for (const u of undo.reverse()) u();
});

/** @returns {string[]} the takeover reports written so far */
const reports = () => out.lines.filter((l) => l.level === "warn").map((l) => l.text);

describe("BusyLock", () => {
  it("leases 30 minutes unless told otherwise", () => {
    assert.equal(DEFAULT_LEASE_MS, 1_800_000);
    assert.equal(new BusyLock("live_push").leaseMs, 1_800_000);
    assert.equal(new BusyLock("upload_pass", 35 * 60_000).leaseMs, 2_100_000);
  });

  it("answers null to a second take while the hold is younger than the lease", () => {
    const lock = new BusyLock("live_push");
    const first = lock.take();
    assert.deepEqual(first, { key: "", id: 1, tookOver: false });
    assert.equal(lock.take(), null);
    clock.advance(DEFAULT_LEASE_MS - 1);
    assert.equal(lock.take(""), null);
    assert.equal(lock.held(), true);
    assert.deepEqual(reports(), []);
  });

  const takeovers = [
    { name: "live_push", lease: undefined, key: "", age: 1_800_000, sec: 1800, props: "busy=live_push held_sec=1800" },
    { name: "live_push", lease: undefined, key: "", age: 1_800_499, sec: 1800, props: "busy=live_push held_sec=1800" },
    { name: "live_push", lease: undefined, key: "", age: 1_800_500, sec: 1801, props: "busy=live_push held_sec=1801" },
    {
      name: "upload_pass",
      lease: 2_100_000,
      key: "m-1",
      age: 2_100_001,
      sec: 2100,
      props: "busy=upload_pass held_sec=2100 key=m-1",
    },
  ];
  for (const t of takeovers) {
    it(`takes over a ${t.name} hold ${t.age} ms old with one report${t.key ? " naming its key" : ""}`, () => {
      const lock = new BusyLock(t.name, t.lease);
      const stuck = lock.take(t.key);
      assert.ok(stuck);
      clock.advance(t.age);
      const next = lock.take(t.key);
      assert.deepEqual(next, { key: t.key, id: 2, tookOver: true });
      assert.deepEqual(reports(), [
        `[ulvo] busy_${t.name}: ${t.name}: held ${t.sec} s with no answer — starting anyway (${t.props})`,
      ]);
      // The new hold starts now: a take right after it is refused again, without a report.
      assert.equal(lock.take(t.key), null);
      assert.equal(reports().length, 1);
    });
  }

  it("keeps the successor's hold from an old handle that was taken over", () => {
    const lock = new BusyLock("live_push");
    const old = /** @type {import("../../src/uploads/lock.js").LockHandle} */ (lock.take());
    clock.advance(DEFAULT_LEASE_MS);
    const successor = lock.take();
    assert.ok(successor?.tookOver);
    clock.advance(60_000);
    lock.alive(old);
    lock.free(old);
    assert.equal(lock.held(), true);
    // The old handle's alive did not refresh it either: the lease still counts from the takeover.
    clock.advance(DEFAULT_LEASE_MS - 60_001);
    assert.equal(lock.take(), null);
    clock.advance(1);
    assert.equal(lock.take()?.tookOver, true);
  });

  it("refreshes with alive and releases with free", () => {
    const lock = new BusyLock("import_pass");
    const handle = /** @type {import("../../src/uploads/lock.js").LockHandle} */ (lock.take());
    clock.advance(DEFAULT_LEASE_MS - 1);
    lock.alive(handle);
    clock.advance(DEFAULT_LEASE_MS - 1);
    assert.equal(lock.take(), null);
    lock.free(handle);
    assert.equal(lock.held(), false);
    assert.deepEqual(lock.take(), { key: "", id: 2, tookOver: false });
    assert.deepEqual(reports(), []);
  });

  it("holds each key apart and drops every hold on forget", () => {
    const lock = new BusyLock("parked_resend");
    assert.equal(lock.take("a")?.id, 1);
    assert.equal(lock.take("b")?.id, 2);
    assert.equal(lock.take("a"), null);
    assert.equal(lock.held("a"), true);
    assert.equal(lock.held(), false);
    lock.forget();
    assert.equal(lock.held("a"), false);
    assert.equal(lock.held("b"), false);
    assert.deepEqual(lock.take("a"), { key: "a", id: 3, tookOver: false });
  });
});
