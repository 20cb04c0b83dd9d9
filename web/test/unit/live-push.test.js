import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { bindDiagnostics, unbindDiagnostics } from "../../src/diag/report.js";
import { createLivePush, LIVE_BURST_MS, readLiveAnswer } from "../../src/live/push.js";
import { scheduler } from "../../src/kit/scheduler.js";
import { useHost } from "../../src/shared/host.js";
import { settle } from "../fakes/bridge.js";
import { manualClock } from "../fakes/clock.js";
import { recordingConsole } from "../fakes/console.js";

const START = Date.UTC(2026, 2, 28, 9, 0, 0);
const LEASE_MS = 1_800_000;

/**
 * @typedef {{ resolve: unknown } | { reject: unknown } | { hold: true }} Step
 * @typedef {{ id: string, resolve: (v: unknown) => void, reject: (e: unknown) => void }} HeldPush
 */

/** An answer of one push. @param {number} sent @param {number} held @param {number} before @param {number} reach */
const answer = (sent, held, before, reach, failed = /** @type {string | null} */ (null)) => ({
  sent,
  held,
  before,
  reach,
  failed,
});

/** The platform's answer once the capture has stopped: nothing to push. */
const NOTHING = answer(0, 0, 0, 0);
/** The service already holds the whole file. */
const CAUGHT_UP = answer(0, 4096, 4096, 4096);

/**
 * A live part that answers from a script, then from a responder (CAUGHT_UP by default).
 * @param {Step[]} [script] @param {(n: number) => Step} [after]
 */
function scriptedLive(script = [], after = () => ({ resolve: CAUGHT_UP })) {
  /** @type {string[]} */
  const pushes = [];
  /** @type {string[]} */
  const abandons = [];
  /** @type {HeldPush[]} */
  const held = [];
  /** @type {Step[]} */
  const abandonScript = [];
  return {
    pushes,
    abandons,
    held,
    abandonScript,
    /** @param {string} id */
    push(id) {
      pushes.push(id);
      const step = script.length > 0 ? /** @type {Step} */ (script.shift()) : after(pushes.length);
      if ("hold" in step) return new Promise((resolve, reject) => held.push({ id, resolve, reject }));
      if ("reject" in step) return Promise.reject(step.reject);
      return Promise.resolve(step.resolve);
    },
    /** @param {string} id */
    abandon(id) {
      abandons.push(id);
      const step = abandonScript.shift();
      if (step && "reject" in step) return Promise.reject(step.reject);
      return Promise.resolve(null);
    },
  };
}

/** A document that only knows its visibility and counts the listeners it holds. */
function fakeDocument() {
  /** @type {{ type: string, fn: () => void }[]} */
  const listeners = [];
  const doc = {
    visibilityState: "visible",
    /** @param {string} type @param {() => void} fn */
    addEventListener(type, fn) {
      listeners.push({ type, fn });
    },
    /** @param {string} type @param {() => void} fn */
    removeEventListener(type, fn) {
      const at = listeners.findIndex((l) => l.type === type && l.fn === fn);
      if (at >= 0) listeners.splice(at, 1);
    },
    listening: () => listeners.filter((l) => l.type === "visibilitychange").length,
    /** @param {"visible" | "hidden"} state */
    become(state) {
      doc.visibilityState = state;
      for (const l of listeners.filter((x) => x.type === "visibilitychange")) l.fn();
    },
  };
  return doc;
}

/** @type {ReturnType<typeof manualClock>["clock"]} */
let clock;
/** @type {ReturnType<typeof recordingConsole>} */
let out;
/** @type {(() => void)[]} */
let undo = [];
/** @type {{ name: string, props: any }[]} */
let events;
/** @type {{ kind: string, failure: unknown, props: any }[]} */
let reports;
/** @type {ReturnType<typeof fakeDocument>} */
let doc;

beforeEach(() => {
  out = recordingConsole();
  const manual = manualClock(START);
  clock = manual.clock;
  undo = [useHost({ console: out.console }), manual.restore];
  // The lock reports a takeover through the page's reporter; a development build writes it to the console.
  bindDiagnostics({ apiBase: "https://api.test", build: "dev", surface: "windows" });
  events = [];
  reports = [];
  doc = fakeDocument();
});

afterEach(() => {
  unbindDiagnostics();
  for (const u of undo.reverse()) u();
});

/** @param {{ live?: unknown } | null} platform */
function livePush(platform) {
  return createLivePush({
    platform: () => /** @type {any} */ (platform),
    scheduler,
    record: (name, props) => events.push({ name, props }),
    report: (kind, failure, props) => reports.push({ kind, failure, props }),
    doc,
  });
}

/** Moves the clock on and lets the bursts it started run out. @param {number} ms */
async function advance(ms) {
  clock.advance(ms);
  await settle();
}

/** @param {string} name */
const named = (name) => events.filter((e) => e.name === name);

describe("readLiveAnswer", () => {
  const table = [
    { given: answer(2, 10, 4, 8), want: { sent: 2, held: 10, before: 4, reach: 8, resynced: 0, failed: null } },
    { given: { ...answer(0, 1, 1, 1), failed: "upload failed: HTTP 503" }, failed: "upload failed: HTTP 503" },
    { given: { ...answer(1, 2, 0, 1), failed: "" }, failed: null },
    { given: { sent: NaN, held: Infinity, before: "3", reach: null, resynced: 2 }, want: { sent: 0, held: 0, before: 0, reach: 0, resynced: 2, failed: null } },
    { given: null, want: { sent: 0, held: 0, before: 0, reach: 0, resynced: 0, failed: null } },
    { given: "sent", want: { sent: 0, held: 0, before: 0, reach: 0, resynced: 0, failed: null } },
  ];
  for (const [i, t] of table.entries()) {
    it(`reads answer ${i + 1} without trusting it`, () => {
      const read = readLiveAnswer(t.given);
      if (t.want) assert.deepEqual(read, t.want);
      if ("failed" in t) assert.equal(read.failed, t.failed);
    });
  }
});

describe("live push cadence", () => {
  it("bursts at the start, every 90 s, and each time the window is shown again", async () => {
    const live = scriptedLive([], () => ({ resolve: answer(1, 2048, 1024, 2048) }));
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    assert.equal(push.liveId(), "m-1");
    assert.deepEqual(live.pushes, ["m-1"]);
    await advance(LIVE_BURST_MS - 1);
    assert.equal(live.pushes.length, 1);
    await advance(1);
    assert.equal(live.pushes.length, 2);
    doc.become("hidden");
    await settle();
    assert.equal(live.pushes.length, 2, "hiding the window starts nothing");
    await advance(30_000);
    doc.become("visible");
    await settle();
    assert.equal(live.pushes.length, 3);
    // The shown-again burst leaves the cadence alone: the next tick is 90 s after the last one.
    await advance(LIVE_BURST_MS - 30_000);
    assert.equal(live.pushes.length, 4);
    assert.equal(clock.pending(), 1);
    assert.deepEqual(
      named("live_upload_part").map((e) => e.props),
      Array(4).fill({ recording_id: "m-1", sent: 1, held: 2048, before: 1024, reach: 2048 }),
    );
  });

  const endings = [
    { why: "the capture stopped and the platform answers nothing", steps: [{ resolve: NOTHING }], pushes: 1, failures: 0 },
    { why: "the service holds the whole file", steps: [{ resolve: answer(3, 900, 100, 900) }], pushes: 1, failures: 0 },
    {
      why: "progress goes on until the file is held",
      steps: [{ resolve: answer(2, 900, 100, 500) }, { resolve: answer(2, 900, 500, 800) }, { resolve: answer(1, 900, 800, 900) }],
      pushes: 3,
      failures: 0,
    },
    {
      why: "a push sends nothing although the service lacks bytes",
      steps: [{ resolve: answer(1, 900, 100, 200) }, { resolve: answer(0, 900, 200, 200) }],
      pushes: 2,
      failures: 0,
    },
    { why: "an answer says a chunk failed", steps: [{ resolve: answer(1, 900, 100, 200, "upload failed: HTTP 500") }], pushes: 1, failures: 1 },
    { why: "the push rejects", steps: [{ reject: new Error("no audio at /r/m-1.ogg") }], pushes: 1, failures: 1 },
    { why: "the answer is not a record", steps: [{ resolve: undefined }], pushes: 1, failures: 0 },
  ];
  for (const t of endings) {
    it(`ends a burst when ${t.why}`, async () => {
      const live = scriptedLive([...t.steps], () => ({ resolve: answer(1, 5000, 0, 1) }));
      const push = livePush({ live });
      push.startLive("m-1");
      await settle();
      assert.equal(live.pushes.length, t.pushes);
      assert.equal(push.liveStats()?.attempts, t.pushes);
      assert.equal(push.liveStats()?.failures, t.failures);
      assert.equal(push.liveStats()?.pushes, 0);
    });
  }

  it("stops a backlog at 60 pushes and sends the rest on the next tick", async () => {
    const FILE = 61 * 1024;
    let reach = 0;
    const live = scriptedLive([], () => {
      const before = reach;
      if (reach >= FILE) return { resolve: answer(0, FILE, reach, reach) };
      reach += 1024;
      return { resolve: answer(1, FILE, before, reach) };
    });
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    assert.equal(live.pushes.length, 60);
    assert.equal(push.liveStats()?.bytes, 60 * 1024);
    await advance(LIVE_BURST_MS);
    assert.equal(live.pushes.length, 61);
    assert.equal(push.liveStats()?.parts, 61);
    assert.equal(push.liveStats()?.bytes, FILE);
  });
});

describe("live push lifecycle", () => {
  it("keeps the figures, one timer and one listener when the same recording starts again", async () => {
    const live = scriptedLive();
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    const first = push.liveStats();
    await advance(40_000);
    push.startLive("m-1");
    await settle();
    assert.equal(live.pushes.length, 2, "the second start bursts at once");
    assert.equal(clock.pending(), 1);
    assert.equal(doc.listening(), 1);
    assert.equal(push.liveStats()?.startedAt, first?.startedAt);
    assert.equal(push.liveStats()?.attempts, 2);
    // The timer counts from the second start, and only one of them runs.
    await advance(LIVE_BURST_MS);
    assert.equal(live.pushes.length, 3);
    assert.deepEqual(named("live_upload_finished"), []);
  });

  it("moves straight to another recording, closing the first", async () => {
    const live = scriptedLive();
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    await advance(10_000);
    push.startLive("m-2");
    await settle();
    assert.equal(push.liveId(), "m-2");
    assert.deepEqual(live.pushes, ["m-1", "m-2"]);
    assert.equal(push.liveStats()?.attempts, 1);
    assert.equal(push.liveStats("m-1")?.closed, true);
    assert.deepEqual(named("live_upload_finished").map((e) => e.props.recording_id), ["m-1"]);
    assert.equal(clock.pending(), 1);
    assert.equal(doc.listening(), 1);
  });

  const withoutLive = [
    { why: "the platform has no live part", platform: {} },
    { why: "the live part cannot push", platform: { live: { abandon: async () => null } } },
  ];
  for (const t of withoutLive) {
    it(`only stops when ${t.why}`, async () => {
      let platform = /** @type {any} */ ({ live: scriptedLive() });
      const push = createLivePush({
        platform: () => platform,
        scheduler,
        record: (name, props) => events.push({ name, props }),
        report: (kind, failure, props) => reports.push({ kind, failure, props }),
        doc,
      });
      push.startLive("m-1");
      await settle();
      platform = t.platform;
      push.startLive("m-2");
      await settle();
      assert.equal(push.liveId(), null);
      assert.equal(clock.pending(), 0);
      assert.equal(doc.listening(), 0);
      assert.deepEqual(named("live_upload_finished").map((e) => e.props.recording_id), ["m-1"]);
      await push.livePushRound();
      assert.equal(platform.live?.pushes, undefined);
    });
  }

  it("lets a push under way at the stop finish without starting another", async () => {
    const live = scriptedLive([{ resolve: answer(1, 9000, 0, 1000) }, { hold: true }]);
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    assert.equal(live.pushes.length, 2);
    push.stopLive();
    push.stopLive();
    assert.equal(push.liveId(), null);
    assert.equal(clock.pending(), 0);
    assert.equal(doc.listening(), 0);
    assert.equal(named("live_upload_finished").length, 1, "the summary goes out once");
    live.held[0].resolve(answer(2, 9000, 1000, 3000));
    await settle();
    assert.equal(live.pushes.length, 2);
    assert.deepEqual(named("live_upload_late").map((e) => e.props), [
      { recording_id: "m-1", sent: 2, held: 9000, before: 1000, reach: 3000, failed: false },
    ]);
    assert.equal(push.liveStats("m-1")?.parts, 3);
    doc.become("visible");
    await advance(LIVE_BURST_MS * 2);
    assert.equal(live.pushes.length, 2);
  });

  it("sums a recording up when it stops", async () => {
    const live = scriptedLive([
      { resolve: answer(0, 1000, 1000, 1000) },
      { resolve: answer(2, 10_000, 1000, 5000) },
      { resolve: answer(1, 10_000, 5000, 10_000) },
      { resolve: answer(3, 19_000, 9000, 19_000) },
    ]);
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    await advance(LIVE_BURST_MS);
    await advance(LIVE_BURST_MS);
    await advance(20_000);
    push.stopLive();
    assert.equal(live.pushes.length, 4);
    assert.deepEqual(named("live_upload_finished").map((e) => e.props), [
      {
        recording_id: "m-1",
        driver: "webview",
        started_at: "2026-03-28T09:00:00.000Z",
        attempts: 4,
        parts: 6,
        bytes: 19_000,
        failures: 0,
        resynced: 0,
        longest_gap_sec: 90,
        first_part_sec: 90,
        first_held: 1000,
        first_held_sec: 0,
        last_held: 19_000,
        last_held_sec: 180,
        // 18,000 bytes in 180 s is 100 bytes a second, so the largest lead of 10,000 bytes is 100 s.
        lead_bytes: 10_000,
        lead_sec: 100,
      },
    ]);
  });

  it("measures growth from the smaller file when the file shrinks, and gives no lead time without growth", async () => {
    const live = scriptedLive([{ resolve: answer(0, 5000, 5000, 5000) }, { resolve: answer(0, 1000, 800, 1000) }]);
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    await advance(LIVE_BURST_MS);
    push.stopLive();
    const [summary] = named("live_upload_finished").map((e) => e.props);
    assert.equal(summary.first_held, 1000);
    assert.equal(summary.first_held_sec, 90);
    assert.equal(summary.lead_bytes, 200);
    assert.equal("lead_sec" in summary, false);
    assert.equal("first_part_sec" in summary, false);
  });
});

describe("live push failures", () => {
  const failing = [
    { how: "rejects", step: () => ({ reject: new Error("could not connect: api.test") }), text: "could not connect: api.test" },
    { how: "answers failed", step: () => ({ resolve: answer(0, 500, 0, 0, "upload failed: HTTP 502") }), text: "upload failed: HTTP 502" },
  ];
  for (const t of failing) {
    it(`reports a recording whose every push ${t.how} once`, async () => {
      const live = scriptedLive([], t.step);
      const push = livePush({ live });
      push.startLive("m-1");
      await settle();
      await advance(LIVE_BURST_MS);
      doc.become("visible");
      await settle();
      await advance(LIVE_BURST_MS);
      assert.equal(live.pushes.length, 4);
      assert.equal(push.liveStats()?.failures, 4);
      assert.equal(push.liveStats()?.firstFailure, t.text);
      assert.equal(reports.length, 1);
      assert.equal(reports[0].kind, "live_upload_push");
      assert.deepEqual(reports[0].props, { recording_id: "m-1" });
    });
  }

  it("starts counting failures again for the next recording", async () => {
    const live = scriptedLive([], () => ({ reject: "no audio at /r/x.ogg" }));
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    push.startLive("m-2");
    await settle();
    assert.deepEqual(
      reports.map((r) => [r.kind, r.props.recording_id]),
      [
        ["live_upload_push", "m-1"],
        ["live_upload_push", "m-2"],
      ],
    );
  });

  const abandonments = [
    { when: "while it is the live one", stopFirst: false },
    { when: "after it stopped", stopFirst: true },
  ];
  for (const t of abandonments) {
    it(`reports no failure of a recording abandoned ${t.when}`, async () => {
      const live = scriptedLive([{ hold: true }]);
      const push = livePush({ live });
      push.startLive("m-1");
      await settle();
      if (t.stopFirst) push.stopLive();
      await push.abandonLive("m-1");
      assert.deepEqual(live.abandons, ["m-1"]);
      assert.equal(push.liveId(), null);
      assert.equal(clock.pending(), 0);
      live.held[0].reject(new Error("upload failed: HTTP 500"));
      await settle();
      assert.equal(push.liveStats("m-1")?.failures, 1);
      assert.equal(push.liveStats("m-1")?.abandoned, true);
      assert.deepEqual(reports, []);
    });
  }

  it("abandons another recording without touching the live one, and reports a refused abandon", async () => {
    const live = scriptedLive();
    live.abandonScript.push({ reject: new Error("upload failed: HTTP 503") });
    const push = livePush({ live });
    push.startLive("m-2");
    await settle();
    await push.abandonLive("m-1");
    assert.equal(push.liveId(), "m-2");
    assert.equal(clock.pending(), 1);
    assert.deepEqual(live.abandons, ["m-1"]);
    assert.deepEqual(
      reports.map((r) => [r.kind, String(r.failure), r.props]),
      [["live_upload_abandon", "Error: upload failed: HTTP 503", { recording_id: "m-1" }]],
    );
    assert.equal(push.liveStats()?.abandoned, false);
  });
});

describe("live push lock", () => {
  it("skips bursts while one waits on a push, and takes over a burst silent for 30 minutes", async () => {
    const live = scriptedLive([{ hold: true }, { hold: true }]);
    const push = livePush({ live });
    push.startLive("m-1");
    await settle();
    assert.equal(live.pushes.length, 1);
    doc.become("visible");
    await advance(LIVE_BURST_MS);
    assert.equal(live.pushes.length, 1, "the shown-again burst and the tick find the lock held");
    // Twenty ticks make 30 minutes: the twentieth finds the hold as old as the lease and takes it over.
    await advance(LEASE_MS - LIVE_BURST_MS - 1);
    assert.equal(live.pushes.length, 1);
    assert.deepEqual(out.lines, []);
    await advance(1);
    assert.equal(live.pushes.length, 2);
    assert.deepEqual(
      out.lines.map((l) => l.text),
      ["[ulvo] busy_live_push: live_push: held 1800 s with no answer — starting anyway (busy=live_push held_sec=1800)"],
    );
    // The silent push answers at last: its burst must leave the new holder's lock alone.
    live.held[0].resolve(answer(1, 9000, 0, 1000));
    await settle();
    doc.become("visible");
    await settle();
    assert.equal(live.pushes.length, 2, "the old burst stops, and the lock is still the new burst's");
    live.held[1].resolve(CAUGHT_UP);
    await settle();
    doc.become("visible");
    await settle();
    assert.equal(live.pushes.length, 3);
    assert.equal(out.lines.length, 1);
  });

  it("runs no burst without a live recording", async () => {
    const live = scriptedLive();
    const push = livePush({ live });
    await push.livePushRound();
    doc.become("visible");
    await advance(LIVE_BURST_MS);
    assert.deepEqual(live.pushes, []);
    assert.equal(push.liveStats(), null);
    assert.throws(() => push.startLive(""), TypeError);
  });
});
