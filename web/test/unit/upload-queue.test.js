import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";
import { createRecordingsApi } from "../../src/api/recordings.js";
import { createApiClient } from "../../src/api/request.js";
import { failureText } from "../../src/diag/report.js";
import { useHost } from "../../src/shared/host.js";
import { createUploadQueue } from "../../src/uploads/queue.js";
import { createTimeLimit } from "../../src/uploads/time-limit.js";
import { audioName, audioStem } from "../../src/uploads/ledgers.js";
import { settle } from "../fakes/bridge.js";
import { manualClock } from "../fakes/clock.js";
import { recordingConsole } from "../fakes/console.js";
import { fakeFetch, jsonResponse } from "../fakes/fetch.js";
import { held } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

const AT = Date.UTC(2026, 2, 28, 23, 30, 0);
const MIN = 60_000;
const DAY = 86_400_000;
const A = "a0000000-0000-4000-8000-00000000000a";
const B = "a0000000-0000-4000-8000-00000000000b";
const C = "a0000000-0000-4000-8000-00000000000c";
const NEW_1 = "b0000000-0000-4000-8000-000000000001";

/** @type {(() => void)[]} */
let undo = [];
afterEach(() => {
  for (const u of undo.reverse()) u();
  undo = [];
});

/** Lets the queue's promise chains (native calls, service answers, storage) run to their end. */
async function flush() {
  for (let i = 0; i < 25; i++) await settle();
}

/** @param {string} file @param {Record<string, unknown>} [extra] */
function capture(file, extra = {}) {
  return {
    audio: "/rec/" + file,
    fileDurationSec: 60,
    wallClockSec: 63.1,
    pausedSec: 1.5,
    pauses: 1,
    lostSec: 0,
    interruptions: 0,
    restartAttempts: 0,
    mime: "audio/ogg",
    client: { build: "test" },
    ...extra,
  };
}

/** A stored record as an earlier page life left it. @param {string} id @param {Record<string, unknown>} [extra] */
function pending(id, extra = {}) {
  return {
    recordingId: id,
    capture: capture(id + ".ogg"),
    at: AT - 10 * MIN,
    attempts: 0,
    user: "u-1",
    startedAt: new Date(AT - 11 * MIN).toISOString(),
    ...extra,
  };
}


/**
 * The service's recordings, answered through the real service client: created, read, patched and deleted
 * like the real ones, with one-off rules that replace the next answer of a route.
 */
function fakeService() {
  /** @type {Map<string, Record<string, any>>} */
  const meetings = new Map();
  /** @type {Set<string>} */
  const deleted = new Set();
  /** @type {{ method: string, path: string, body: any }[]} */
  const log = [];
  /** @type {{ method: string, path: string | null, answer: () => Response | Promise<Response> }[]} */
  const rules = [];

  /** @param {string} method @param {string} path @param {string | null} text @returns {Response} */
  function route(method, path, text) {
    if (path === "/v1/recordings" && method === "POST") {
      const body = JSON.parse(text ?? "{}");
      if (deleted.has(body.id)) return jsonResponse({ error: "gone" }, 410);
      if (meetings.has(body.id)) return jsonResponse({ error: "exists" }, 409);
      const made = { status: "created", audioBytes: 0, retryable: false, error: null, ...body };
      meetings.set(body.id, made);
      return jsonResponse(made, 201);
    }
    const m = /^\/v1\/recordings\/([^/]+)(\/recording)?$/.exec(path);
    if (!m) return jsonResponse({ error: "no route" }, 404);
    const id = decodeURIComponent(m[1]);
    if (deleted.has(id)) return jsonResponse({ error: "gone" }, 410);
    const held = meetings.get(id);
    if (!held) return jsonResponse({ error: "not found" }, 404);
    if (m[2] && method === "POST") {
      held.status = "recording";
      return new Response(null, { status: 204 });
    }
    if (method === "GET") return jsonResponse(held);
    if (method === "PATCH") {
      Object.assign(held, JSON.parse(text ?? "{}"));
      return jsonResponse(held);
    }
    if (method === "DELETE") {
      meetings.delete(id);
      deleted.add(id);
      return new Response(null, { status: 204 });
    }
    return jsonResponse({ error: "no route" }, 405);
  }

  const net = fakeFetch(async ({ url, init }) => {
    const path = new URL(url).pathname;
    const method = init?.method ?? "GET";
    const text = typeof init?.body === "string" ? init.body : null;
    log.push({ method, path, body: text === null ? null : JSON.parse(text) });
    const at = rules.findIndex((r) => r.method === method && (r.path === null || r.path === path));
    if (at >= 0) return rules.splice(at, 1)[0].answer();
    return route(method, path, text);
  });

  return {
    fetch: net.fetch,
    meetings,
    deleted,
    log,
    /** @param {...Record<string, any>} records */
    seed(...records) {
      for (const r of records) meetings.set(r.id, { status: "created", audioBytes: 0, retryable: false, error: null, ...r });
    },
    /** @param {string} method @param {string | null} path @param {() => Response | Promise<Response>} answer */
    once(method, path, answer) {
      rules.push({ method, path, answer });
    },
    /** @param {string} method */
    calls: (method) => log.filter((c) => c.method === method),
  };
}

/**
 * The native side as the queue sees it. Each recording id has its own list of answers, taken one per call;
 * without one the upload succeeds.
 */
function fakePlatform() {
  /** @type {string[]} */
  const uploads = [];
  /** @type {string[]} */
  const discards = [];
  /** @type {Map<string, ({ reject: string } | { hold: ReturnType<typeof latch> } | { resolve: unknown })[]>} */
  const script = new Map();
  let discardFails = false;
  const platform = {
    /** @param {string} id @param {{ audio: string }} _capture */
    upload(id, _capture) {
      uploads.push(id);
      const answer = script.get(id)?.shift();
      if (!answer) return Promise.resolve({ bytes: 307200, status: "uploaded", error: null });
      if ("reject" in answer) return Promise.reject(new Error(answer.reject));
      if ("hold" in answer) return answer.hold.promise;
      return Promise.resolve(answer.resolve);
    },
    /** @param {{ audio: string }} c */
    discard(c) {
      discards.push(c.audio);
      return discardFails ? Promise.reject(new Error("plugin:capture|discard_local: busy")) : Promise.resolve(null);
    },
  };
  return {
    platform,
    uploads,
    discards,
    /** @param {string} id @param {...({ reject: string } | { hold: ReturnType<typeof latch> } | { resolve: unknown })} answers */
    answer(id, ...answers) {
      script.set(id, [...(script.get(id) ?? []), ...answers]);
    },
    failDiscards() {
      discardFails = true;
    },
  };
}

/** Local storage whose next writes of one key fail, or whose reads of it do. */
class FaultyStorage extends MemoryStorage {
  /** @param {string} key */
  constructor(key) {
    super();
    this.key = key;
    this.writeFailures = 0;
    this.readFails = false;
    /** @type {string[]} */
    this.refused = [];
  }
  /** @param {string} key */
  getItem(key) {
    if (this.readFails && key === this.key) throw new Error("SecurityError: storage is off");
    return super.getItem(key);
  }
  /** @param {string} key @param {string} value */
  setItem(key, value) {
    if (key === this.key && this.writeFailures > 0) {
      this.writeFailures--;
      this.refused.push(value);
      throw new Error("QuotaExceededError");
    }
    super.setItem(key, value);
  }
}

/**
 * @param {{ stored?: unknown, drafts?: unknown[], user?: string | null, storage?: MemoryStorage }} [options]
 */
function setup({ stored, drafts, user = "u-1", storage } = {}) {
  const { clock, restore } = manualClock(AT);
  const restoreHost = useHost({ console: recordingConsole().console });
  undo.push(restore, restoreHost);
  const store = storage ?? new MemoryStorage();
  if (stored !== undefined) store.map.set("ulvo.pending", typeof stored === "string" ? stored : JSON.stringify(stored));
  if (drafts) store.map.set("ulvo.notes", JSON.stringify(drafts));
  const service = fakeService();
  const { apiRequest } = createApiClient({
    apiBase: "https://api.test",
    fetch: service.fetch,
    session: { tokenOrNull: () => "tok-1", unauthorized() {} },
    language: () => "en",
  });
  let minted = 0;
  const newUuid = () => "b0000000-0000-4000-8000-" + String(++minted).padStart(12, "0");
  const { createRecording, readRecording, patchRecording, deleteRecording } = createRecordingsApi({ apiRequest, surface: "windows", newUuid });
  /** @type {string[]} */
  const hidden = [];
  const plat = fakePlatform();
  /** @type {{ name: string, props: any }[]} */
  const events = [];
  /** @type {{ kind: string, text: string, props: any }[]} */
  const reports = [];
  const doc = Object.assign(new EventTarget(), { visibilityState: "visible", defaultView: new EventTarget() });
  let signedIn = user;
  const queue = createUploadQueue({
    storage: () => store,
    scheduler: clock,
    platform: () => plat.platform,
    api: { createRecording, readRecording, patchRecording, deleteRecording, newUuid, hideMeeting: (id) => hidden.push(id) },
    currentUser: () => (signedIn ? { id: signedIn } : null),
    report: (kind, failure, props) => reports.push({ kind, text: failureText(failure), props }),
    record: (name, props) => events.push({ name, props }),
    doc,
  });
  return {
    queue,
    clock,
    store,
    service,
    plat,
    events,
    reports,
    hidden,
    doc,
    /** @param {string | null} id */
    signIn: (id) => {
      signedIn = id;
    },
    /** @returns {any[] | null} */
    stored: () => {
      const raw = store.map.get("ulvo.pending");
      return raw === undefined ? null : JSON.parse(raw);
    },
    /** @returns {any[]} */
    notes: () => JSON.parse(store.map.get("ulvo.notes") ?? "[]"),
    /** @param {string} key @returns {string[]} */
    ledger: (key) => JSON.parse(store.map.get(key) ?? "[]"),
    /** @param {string} name */
    named: (name) => events.filter((e) => e.name === name).map((e) => e.props),
  };
}

/**
 * Whether the next pass runs exactly `ms` after now: it has not run one millisecond before, and has at it.
 * @param {ReturnType<typeof setup>} t @param {number} ms @param {() => number} [seen] counts what a pass leaves
 */
async function nextPassAfter(t, ms, seen = () => t.named("upload_queue_drained").length) {
  const before = seen();
  t.clock.advance(ms - 1);
  await flush();
  const early = seen();
  t.clock.advance(1);
  await flush();
  return early === before && seen() === before + 1;
}

describe("loading the stored queue", () => {
  const oldDraft = { id: "gone-long-ago", at: AT - 40 * DAY, text: "old", lines: [] };
  const table = [
    {
      name: "an absent key: nothing is written and the drafts are not pruned",
      stored: undefined,
      after: null,
      pruned: false,
    },
    {
      name: "unreadable storage: an empty queue, the drafts pruned",
      stored: "unreadable",
      after: "unreadable",
      pruned: true,
    },
    { name: "bad JSON", stored: "[{", after: "[{", pruned: true },
    { name: "not a list", stored: '{"recordingId":"x"}', after: '{"recordingId":"x"}', pruned: true },
    {
      name: "elements without an id or a text audio are dropped",
      stored: [
        pending(A),
        { capture: { audio: "/rec/x.ogg" } },
        { recordingId: "", capture: { audio: "/rec/y.ogg" } },
        { recordingId: "n", capture: { audio: 5 } },
        { recordingId: "m" },
        null,
        "text",
      ],
      after: [pending(A)],
      pruned: true,
    },
    {
      name: "adoption marks: the client says so, or the id is the .m4a file's name and no UUID",
      stored: [
        pending("p1", { capture: capture("p1.ogg", { client: { adopted: true } }) }),
        pending("rec-7", { capture: capture("rec-7.m4a") }),
        pending(A, { capture: capture(A + ".m4a") }),
        pending("rec-8", { capture: { ...capture("rec-8.ogg"), audio: "rec-8" } }),
        pending("rec-9"),
      ],
      after: [
        pending("p1", { capture: capture("p1.ogg", { client: { adopted: true } }), adopted: true }),
        pending("rec-7", { capture: capture("rec-7.m4a"), adopted: true }),
        pending(A, { capture: capture(A + ".m4a") }),
        pending("rec-8", { capture: { ...capture("rec-8.ogg"), audio: "rec-8" }, adopted: true }),
        pending("rec-9"),
      ],
      pruned: true,
    },
    {
      name: "revival reads the status at the start of the refusal only",
      stored: [
        pending("r1", { terminal: true, attempts: 4, lastError: "upload rejected: HTTP 413 Payload Too Large: big" }),
        pending("r2", { terminal: true, attempts: 2, lastError: "upload rejected: HTTP 401 Unauthorized: {}" }),
        pending("r3", { terminal: true, attempts: 3, lastError: "upload failed: HTTP 503 Unavailable: proxy said HTTP 410" }),
        pending("r4", { terminal: true, audioGone: true, lastError: "upload rejected: HTTP 410 Gone: {}" }),
        pending("r5", { terminal: true, unjoinable: true, lastError: "upload rejected: HTTP 422 Unprocessable: {}" }),
        pending("r6", { terminal: true, lastError: "upload rejected: HTTP 403 Forbidden: {}" }),
        pending("r7", { terminal: true, lastError: "no audio at /rec/HTTP 404.ogg: No such file" }),
      ],
      after: [
        pending("r1", { attempts: 0, lastError: "upload rejected: HTTP 413 Payload Too Large: big", revivedFrom: 413 }),
        pending("r2", { attempts: 0, lastError: "upload rejected: HTTP 401 Unauthorized: {}", revivedFrom: 401 }),
        pending("r3", { terminal: true, attempts: 3, lastError: "upload failed: HTTP 503 Unavailable: proxy said HTTP 410" }),
        pending("r4", { terminal: true, audioGone: true, lastError: "upload rejected: HTTP 410 Gone: {}" }),
        pending("r5", { terminal: true, unjoinable: true, lastError: "upload rejected: HTTP 422 Unprocessable: {}" }),
        pending("r6", { terminal: true, lastError: "upload rejected: HTTP 403 Forbidden: {}" }),
        pending("r7", { terminal: true, lastError: "no audio at /rec/HTTP 404.ogg: No such file" }),
      ],
      revived: { rows: 2, statuses: "401,413", queued: 7 },
      pruned: true,
    },
    {
      name: "one record per audio name: the one not adopted, else the earliest",
      stored: [
        pending("m-1", { capture: capture("m-1.m4a"), at: AT - 50 * MIN }),
        pending(A, { capture: { ...capture("x"), audio: "/other/m-1.m4a" }, at: AT - 5 * MIN }),
        pending(B, { capture: capture("same.ogg"), at: AT - 5 * MIN }),
        pending(C, { capture: { ...capture("x"), audio: "/again/same.ogg" }, at: AT - 6 * MIN }),
      ],
      after: [
        pending(A, { capture: { ...capture("x"), audio: "/other/m-1.m4a" }, at: AT - 5 * MIN }),
        pending(C, { capture: { ...capture("x"), audio: "/again/same.ogg" }, at: AT - 6 * MIN }),
      ],
      pruned: true,
    },
  ];
  for (const row of table) {
    it(row.name, () => {
      const storage = new FaultyStorage("ulvo.pending");
      const unreadable = row.stored === "unreadable";
      storage.readFails = unreadable;
      const t = setup({ stored: unreadable ? undefined : row.stored, drafts: [oldDraft], storage });
      if (unreadable) storage.map.set("ulvo.pending", "unreadable");
      assert.equal(t.queue.uploadState(A), row.after !== null && Array.isArray(row.after) && row.after.some((r) => r.recordingId === A) ? "waiting" : null);
      const raw = storage.map.get("ulvo.pending");
      if (row.after === null) assert.equal(raw, undefined);
      else if (typeof row.after === "string") assert.equal(raw, row.after);
      else assert.deepEqual(JSON.parse(/** @type {string} */ (raw)), row.after);
      assert.equal(t.notes().length === 0, row.pruned, "the old draft is pruned only after a load that read the key");
      assert.deepEqual(t.named("upload_revived"), row.revived ? [row.revived] : []);
    });
  }

  it("leaves a clean stored queue as it was", () => {
    const t = setup({ stored: [pending(A), pending(B)] });
    t.queue.uploadState(A);
    assert.deepEqual(t.store.writes, []);
  });
});

describe("saving", () => {
  it("keeps the last 500 records: the 501st pushes the oldest out", async () => {
    const t = setup({ stored: Array.from({ length: 500 }, (_, i) => pending("old-" + i)) });
    t.plat.answer("old-1", { reject: "not signed in" });
    await t.queue.enqueueUpload(A, capture("new.ogg"));
    const after = /** @type {any[]} */ (t.stored());
    assert.equal(after.length, 500);
    assert.equal(after[0].recordingId, "old-1");
    assert.equal(after[499].recordingId, A);
    assert.equal(t.queue.uploadState("old-0"), null);
  });

  const retryTable = [
    {
      name: "a refused write is tried once more without the refusal texts, keeping the privacy choice",
      failures: 1,
      written: [{ recordingId: A, keepPrivate: true, lastError: undefined }],
    },
    { name: "a second refusal is given up, and the stored queue stays as it was", failures: 2, written: null },
  ];
  for (const row of retryTable) {
    it(row.name, async () => {
      const storage = new FaultyStorage("ulvo.pending");
      const long = "upload failed: HTTP 503 Busy: " + "x".repeat(300);
      const t = setup({ storage, stored: [pending(A, { keepPrivate: true, attempts: 1, lastError: long }), pending(B)] });
      const before = storage.map.get("ulvo.pending");
      storage.writeFailures = row.failures;
      await t.queue.removeFromQueue(B);
      assert.equal(storage.refused.length, row.failures);
      assert.ok(storage.refused.every((v) => v.includes(long) === (v === storage.refused[0])));
      if (row.written === null) assert.equal(storage.map.get("ulvo.pending"), before);
      else {
        assert.deepEqual(
          /** @type {any[]} */ (t.stored()).map((r) => ({ recordingId: r.recordingId, keepPrivate: r.keepPrivate, lastError: r.lastError })),
          row.written,
        );
      }
      assert.equal(t.queue.uploadState(A), "waiting", "the record itself keeps its refusal in memory");
    });
  }

  it("removes the key when the queue is empty, and tells the pending-count listeners, a throwing one reported", async () => {
    const t = setup({ stored: [pending(A)] });
    /** @type {number[]} */
    const counts = [];
    t.queue.onPendingCount(() => {
      throw new Error("listener broke");
    });
    const stop = t.queue.onPendingCount((n) => counts.push(n));
    await t.queue.uploadPass();
    assert.equal(t.store.map.has("ulvo.pending"), false);
    assert.equal(counts.at(-1), 0);
    assert.ok(t.reports.some((r) => r.kind === "pending_listener" && r.text === "listener broke"));
    stop();
    const heard = counts.length;
    await t.queue.enqueueUpload(B, capture("b.ogg"));
    assert.equal(counts.length, heard);
  });
});

describe("enqueueUpload", () => {
  const table = [
    { name: "wall clock and pauses", extra: { wallClockSec: 63.1, pausedSec: 1.5 }, startedAt: AT - 64_600 },
    { name: "no wall clock", extra: { wallClockSec: null, pausedSec: 2 }, startedAt: AT - 2000 },
    { name: "no figures at all", extra: { wallClockSec: undefined, pausedSec: undefined }, startedAt: AT },
    { name: "a fraction of a millisecond rounds", extra: { wallClockSec: 10.0006, pausedSec: 0 }, startedAt: AT - 10_001 },
  ];
  for (const row of table) {
    it("startedAt: " + row.name, async () => {
      const t = setup();
      t.plat.answer(A, { reject: "upload failed: HTTP 503 Busy: " });
      await t.queue.enqueueUpload(A, capture("a.ogg", row.extra));
      assert.equal(t.stored()?.[0].startedAt, new Date(row.startedAt).toISOString());
    });
  }

  it("stores the record's members in order, saves the draft and sends at once", async () => {
    const t = setup();
    t.plat.answer(A, { reject: "upload failed: HTTP 503 Busy: " });
    const lines = [{ at: 3, text: "agenda" }];
    await t.queue.enqueueUpload(A, capture("a.ogg"), { text: "agenda", timeline: lines, draftKey: "draft-1" }, true);
    assert.deepEqual(Object.keys(/** @type {any[]} */ (t.stored())[0]), [
      "recordingId",
      "capture",
      "at",
      "draftKey",
      "user",
      "attempts",
      "startedAt",
      "keepPrivate",
      "lastError",
    ]);
    assert.deepEqual(t.queue.readDraft("draft-1"), { text: "agenda", timeline: lines });
    assert.deepEqual(t.plat.uploads, [A]);
  });

  it("replaces the capture of a queued id, and leaves out what was not given", async () => {
    const t = setup({ user: null });
    t.plat.answer(A, { reject: "not signed in" }, { reject: "not signed in" });
    await t.queue.enqueueUpload(A, capture("a.ogg"));
    await t.queue.enqueueUpload(A, capture("a2.ogg"), { text: "" });
    const rows = /** @type {any[]} */ (t.stored());
    assert.equal(rows.length, 1);
    assert.equal(rows[0].capture.audio, "/rec/a2.ogg");
    for (const key of ["draftKey", "user", "keepPrivate"]) assert.equal(key in rows[0], false, key);
    assert.deepEqual(t.notes(), []);
  });

  it("never queues a capture without a path", async () => {
    const t = setup();
    await t.queue.enqueueUpload(A, /** @type {any} */ ({ ...capture("a.ogg"), audio: null }));
    assert.equal(t.stored(), null);
    assert.deepEqual(t.plat.uploads, []);
  });
});

describe("a pass over three records", () => {
  const table = [
    { name: "401", text: 'upload rejected: HTTP 401 Unauthorized: {"error":"expired"}', goesOn: false, waits: true },
    {
      name: "404 whose rebuild fails",
      text: 'upload rejected: HTTP 404 Not Found: {"error":"no such recording"}',
      createAnswer: () => jsonResponse({ error: "busy" }, 503),
      goesOn: false,
      waits: true,
      lastError: 'upload rejected: HTTP 404 Not Found: {"error":"no such recording"} / the meeting could not be rebuilt: busy',
    },
    { name: "410", text: 'upload rejected: HTTP 410 Gone: {"error":"gone"}', goesOn: true, removed: true },
    { name: "413", text: "upload rejected: HTTP 413 Payload Too Large: ", goesOn: true, waits: true },
    {
      name: "422",
      text: 'upload rejected: HTTP 422 Unprocessable Entity: {"error":"cannot join"}',
      goesOn: true,
      terminal: 422,
      unjoinable: true,
    },
    { name: "another 4xx", text: 'upload rejected: HTTP 409 Conflict: {"error":"HTTP 410"}', goesOn: true, terminal: 409 },
    { name: "no audio", text: "no audio at /rec/HTTP 410 x.ogg: No such file or directory", goesOn: true, waits: true, asks: true },
    { name: "unreadable", text: "cannot read /rec/a.ogg: Permission denied", goesOn: true, waits: true, asks: true },
    { name: "5xx", text: "upload failed: HTTP 503 Service Unavailable: proxy said HTTP 410 (after 3 attempts)", goesOn: false, waits: true, asks: true },
    { name: "transport", text: "upload failed: could not connect: api.test: refused (after 3 attempts)", goesOn: false, waits: true, asks: true },
    { name: "not signed in", text: "not signed in", goesOn: false, waits: true, asks: true },
  ];
  for (const row of table) {
    it(row.name, async () => {
      const t = setup({ stored: [pending(A), pending(B), pending(C)] });
      t.service.seed({ id: A }, { id: B }, { id: C });
      if (row.createAnswer) t.service.once("POST", "/v1/recordings", row.createAnswer);
      t.plat.answer(A, { reject: row.text });
      await t.queue.uploadPass();
      await flush();
      assert.deepEqual(t.plat.uploads, row.goesOn ? [A, B, C] : [A]);
      const rows = /** @type {any[] | null} */ (t.stored()) ?? [];
      const a = rows.find((r) => r.recordingId === A);
      assert.deepEqual(rows.map((r) => r.recordingId), [...(row.removed ? [] : [A]), ...(row.goesOn ? [] : [B, C])]);
      assert.deepEqual(t.service.calls("GET").map((c) => c.path), row.asks ? ["/v1/recordings/" + A] : []);
      if (row.removed) {
        assert.equal(a, undefined);
        assert.deepEqual(t.plat.discards, ["/rec/" + A + ".ogg", "/rec/" + B + ".ogg", "/rec/" + C + ".ogg"]);
        assert.ok(t.ledger("ulvo.refused.ids").includes(A));
        assert.equal(t.named("upload_meeting_deleted_elsewhere").length, 1);
      } else {
        assert.equal(a.attempts, 1);
        assert.equal(a.lastError, row.lastError ?? row.text);
        assert.equal(a.terminal, row.terminal ? true : undefined);
        assert.equal(a.unjoinable, row.unjoinable ? true : undefined);
        assert.equal(t.queue.uploadState(A), row.terminal ? "refused" : "waiting");
      }
      if (row.terminal) {
        assert.deepEqual(
          t.named("upload_abandoned").map((p) => [p.reason, p.status, p.attempts]),
          [["refused", row.terminal, 1]],
        );
      }
      const report = t.reports.filter((r) => r.kind === "upload_pending");
      assert.deepEqual(
        report.map((r) => r.props),
        [{ recording_id: A, attempts: 1, waited_sec: 600 }],
      );
      const drained = t.named("upload_queue_drained").at(-1);
      assert.deepEqual(
        [drained.sent, drained.failed, drained.stopped_early],
        [row.goesOn ? 2 : 0, 1, !row.goesOn],
      );
      // The next pass follows the first waiting record's attempts; none is set when nothing waits.
      if (row.waits) assert.equal(await nextPassAfter(t, 5_000), true);
      else assert.equal(t.clock.pending(), 0);
    });
  }

  it("backs off 5 s, 15 s, 45 s, then 120 s", async () => {
    const t = setup({ stored: [pending(A)] });
    const busy = { reject: "upload failed: HTTP 502 Bad Gateway: " };
    t.plat.answer(A, busy, busy, busy, busy, busy, busy);
    await t.queue.uploadPass();
    await flush();
    for (const delay of [5_000, 15_000, 45_000, 120_000, 120_000]) assert.equal(await nextPassAfter(t, delay), true, String(delay));
    assert.equal(t.stored()?.[0].attempts, 6);
  });

  it("skips another user's record and never sends it with this token, and stamps a record without a user", async () => {
    const t = setup({ stored: [pending(A, { user: "u-2" }), pending(B, { user: undefined })] });
    await t.queue.uploadPass();
    await flush();
    assert.deepEqual(t.plat.uploads, [B]);
    assert.equal(t.queue.uploadState(A), "waiting");
    assert.deepEqual(t.queue.stalledUploads(), []);
    assert.deepEqual(t.named("upload_queue_drained").at(-1), {
      sent: 1,
      failed: 0,
      skipped: 1,
      remaining: 1,
      terminal: 0,
      oldest_waiting_sec: 600,
      stopped_early: false,
    });
    t.signIn("u-2");
    await t.queue.uploadPass();
    assert.deepEqual(t.plat.uploads, [B, A]);
  });

  it("a stamped user is written before the upload", async () => {
    const t = setup({ stored: [pending(A, { user: undefined })] });
    const hold = held();
    t.plat.answer(A, { hold });
    void t.queue.uploadPass();
    await flush();
    assert.equal(t.stored()?.[0].user, "u-1");
    assert.equal(t.queue.uploadState(A), "uploading");
    hold.resolve({ bytes: 1, status: "uploaded", error: null });
    await flush();
    assert.equal(t.queue.uploadState(A), null);
  });

  it("a second pass while one runs is noted once and tried again in 120 s", async () => {
    const t = setup({ stored: [pending(A), pending(B)] });
    const hold = held();
    t.plat.answer(A, { hold });
    void t.queue.uploadPass();
    await flush();
    await t.queue.uploadPass();
    await t.queue.uploadPass();
    assert.deepEqual(t.named("upload_queue_drained"), [{ blocked: 1 }]);
    assert.deepEqual(t.plat.uploads, [A]);
    hold.resolve({ bytes: 1, status: "uploaded", error: null });
    await flush();
    assert.deepEqual(t.plat.uploads, [A, B]);
    assert.equal(t.named("upload_queue_drained").length, 2);
  });

  it("a refused unjoinable record left by an earlier page is made terminal without a send", async () => {
    const t = setup({ stored: [pending(A, { unjoinable: true, lastError: "upload rejected: HTTP 422 x: " }), pending(B)] });
    await t.queue.uploadPass();
    assert.deepEqual(t.plat.uploads, [B]);
    assert.equal(t.queue.uploadState(A), "refused");
    assert.equal(t.named("upload_abandoned")[0].status, 422);
  });

  it("the triggers: shown again and back online each run a pass, installed once", async () => {
    const t = setup({ stored: [pending(A)] });
    const busy = { reject: "upload failed: HTTP 502 Bad Gateway: " };
    t.plat.answer(A, busy, busy, busy, busy, busy);
    await t.queue.startUploads();
    await t.queue.startUploads();
    assert.equal(t.plat.uploads.length, 2);
    t.doc.dispatchEvent(new Event("visibilitychange"));
    await flush();
    assert.equal(t.plat.uploads.length, 3);
    t.doc.visibilityState = "hidden";
    t.doc.dispatchEvent(new Event("visibilitychange"));
    await flush();
    assert.equal(t.plat.uploads.length, 3);
    t.doc.defaultView.dispatchEvent(new Event("online"));
    await flush();
    assert.equal(t.plat.uploads.length, 4);
  });
});

describe("rebuilding a meeting the service does not know", () => {
  const notFound = { reject: 'upload rejected: HTTP 404 Not Found: {"error":"not found"}' };

  it("under the same id when the page chose it", async () => {
    const lines = [{ at: 4, text: "plan" }];
    const t = setup({
      stored: [pending(A, { keepPrivate: true, draftKey: "d-a" })],
      drafts: [{ id: "d-a", at: AT - MIN, text: "plan", lines }],
    });
    t.plat.answer(A, notFound);
    await t.queue.uploadPass();
    await flush();
    assert.deepEqual(t.plat.uploads, [A, A]);
    const created = t.service.calls("POST")[0];
    assert.deepEqual(Object.keys(created.body), ["id", "startedAt", "notes", "startedAtSource", "keepPrivate", "surface"]);
    assert.deepEqual(created.body, {
      id: A,
      startedAt: new Date(AT - 11 * MIN).toISOString(),
      notes: "plan",
      startedAtSource: "derived",
      keepPrivate: true,
      surface: "windows",
    });
    assert.deepEqual(
      t.service.calls("PATCH").map((c) => [c.path, c.body]),
      [
        ["/v1/recordings/" + A, { notes: "plan", notesTimeline: lines }],
        ["/v1/recordings/" + A, { notes: "plan", notesTimeline: lines }],
      ],
    );
    assert.deepEqual(t.named("upload_meeting_rebuilt"), [{ was: A, now: A, renamed: false, attempts: 1, waited_sec: 600 }]);
    assert.equal(t.stored(), null);
    assert.deepEqual(t.notes(), []);
  });

  it("under a new id: aliases, both ids answer, the listeners hear old and new", async () => {
    const t = setup({ stored: [pending("rec-old", { at: AT - 10 * MIN, startedAt: undefined })] });
    const second = held();
    t.plat.answer("rec-old", notFound);
    t.plat.answer(NEW_1, { hold: second });
    /** @type {string[][]} */
    const heard = [];
    t.queue.onRecordingRenamed(() => {
      throw new Error("listener broke");
    });
    t.queue.onRecordingRenamed((was, now) => heard.push([was, now]));
    void t.queue.uploadPass();
    await flush();
    assert.deepEqual(t.plat.uploads, ["rec-old", NEW_1]);
    assert.equal(t.service.calls("POST")[0].body.startedAt, new Date(AT - 10 * MIN).toISOString());
    assert.deepEqual(heard, [["rec-old", NEW_1]]);
    assert.ok(t.reports.some((r) => r.kind === "rename_listener"));
    assert.equal(t.queue.uploadState("rec-old"), "uploading");
    assert.equal(t.queue.uploadState(NEW_1), "uploading");
    assert.equal(t.queue.currentRecordingId("rec-old"), NEW_1);
    assert.equal(t.queue.currentRecordingId(NEW_1), null);
    second.reject(new Error("upload failed: HTTP 500 Internal Server Error: later"));
    await flush();
    const [row] = /** @type {any[]} */ (t.stored());
    assert.deepEqual([row.recordingId, row.aliases], [NEW_1, ["rec-old"]]);
    assert.equal(t.queue.uploadState("rec-old"), "waiting");
    assert.deepEqual(t.named("upload_meeting_rebuilt")[0], { was: "rec-old", now: NEW_1, renamed: true, attempts: 1, waited_sec: 600 });
    assert.deepEqual(
      t.reports.filter((r) => r.kind === "upload_pending").map((r) => r.text),
      ["upload failed: HTTP 500 Internal Server Error: later"],
    );
    t.queue.noteUploadReach({ recordingId: "rec-old", sent: 10, total: 20 });
    assert.deepEqual(t.queue.uploadProgress(NEW_1), { sent: 10, total: 20 });
  });

  it("a meeting deleted meanwhile (410 on the rebuild) removes the record, and the pass goes on", async () => {
    const t = setup({ stored: [pending(A), pending(B)] });
    t.service.deleted.add(A);
    t.plat.answer(A, notFound);
    await t.queue.uploadPass();
    await flush();
    assert.deepEqual(t.plat.uploads, [A, B]);
    assert.equal(t.stored(), null);
    assert.deepEqual(t.plat.discards, ["/rec/" + A + ".ogg", "/rec/" + B + ".ogg"]);
    assert.equal(t.named("upload_meeting_deleted_elsewhere").length, 1);
  });

  it("a record removed while its meeting is rebuilt: the new meeting is deleted, nothing is sent", async () => {
    const t = setup({ stored: [pending("rec-old")] });
    const creation = held();
    t.service.once("POST", "/v1/recordings", () => creation.promise);
    t.plat.answer("rec-old", notFound);
    /** @type {string[][]} */
    const heard = [];
    t.queue.onRecordingRenamed((was, now) => heard.push([was, now]));
    void t.queue.uploadPass();
    await flush();
    await t.queue.removeFromQueue("rec-old");
    creation.resolve(jsonResponse({ id: NEW_1, status: "created" }, 201));
    t.service.seed({ id: NEW_1 });
    await flush();
    assert.deepEqual(t.plat.uploads, ["rec-old"]);
    assert.deepEqual(t.service.calls("DELETE").map((c) => c.path), ["/v1/recordings/" + NEW_1]);
    assert.deepEqual(heard, []);
    assert.deepEqual(t.hidden, [NEW_1]);
    assert.equal(t.stored(), null);
  });

  it("a failed delete of the unwanted meeting is reported", async () => {
    const t = setup({ stored: [pending("rec-old")] });
    const creation = held();
    t.service.once("POST", "/v1/recordings", () => creation.promise);
    t.service.once("DELETE", null, () => jsonResponse({ error: "down" }, 503));
    t.plat.answer("rec-old", notFound);
    void t.queue.uploadPass();
    await flush();
    await t.queue.removeFromQueue("rec-old");
    creation.resolve(jsonResponse({ id: NEW_1 }, 201));
    await flush();
    assert.deepEqual(t.reports.filter((r) => r.kind === "rebuild_unwanted").map((r) => [r.text, r.props]), [["down", { recording_id: NEW_1 }]]);
  });
});

describe("landedOnService", () => {
  /** @type {{ name: string, answer?: () => Response | Promise<Response>, id?: string, out: unknown }[]} */
  const table = [
    { name: "transcribing", answer: () => jsonResponse({ audioBytes: 1000, status: "transcribing" }), out: { bytes: 1000, status: "uploaded" } },
    { name: "summarising", answer: () => jsonResponse({ audioBytes: 5, status: "summarising" }), out: { bytes: 5, status: "uploaded" } },
    { name: "done", answer: () => jsonResponse({ audioBytes: 5, status: "done" }), out: { bytes: 5, status: "uploaded" } },
    {
      name: "failed for good",
      answer: () => jsonResponse({ audioBytes: 5, status: "failed", retryable: false, error: "undecodable" }),
      out: { bytes: 5, status: "failed", error: "undecodable" },
    },
    { name: "failed, to be retried", answer: () => jsonResponse({ audioBytes: 5, status: "failed", retryable: true, error: "x" }), out: { bytes: 5, status: "uploaded" } },
    { name: "no bytes", answer: () => jsonResponse({ audioBytes: 0, status: "transcribing" }), out: null },
    { name: "bytes as text", answer: () => jsonResponse({ audioBytes: "1000", status: "transcribing" }), out: null },
    { name: "still being recorded", answer: () => jsonResponse({ audioBytes: 5, status: "recording" }), out: null },
    { name: "not found", answer: () => jsonResponse({ error: "not found" }, 404), out: null },
    { name: "a server error", answer: () => jsonResponse({ error: "down" }, 500), out: null },
    { name: "no connection", answer: () => Promise.reject(new TypeError("Failed to fetch")), out: null },
    { name: "an id that cannot stand in a path asks nothing", id: "..", out: null },
  ];
  for (const row of table) {
    it(row.name, async () => {
      const t = setup();
      if (row.answer) t.service.once("GET", null, row.answer);
      assert.deepEqual(await t.queue.landedOnService(row.id ?? A), row.out);
      assert.deepEqual(t.service.calls("GET").map((c) => c.path), row.id ? [] : ["/v1/recordings/" + A]);
    });
  }

  it("a lost answer whose audio landed runs the steps after an upload", async () => {
    const t = setup({ stored: [pending(A, { attempts: 2 })] });
    t.service.seed({ id: A, audioBytes: 307200, status: "transcribing" });
    t.plat.answer(A, { reject: "upload failed: timed out: reading the answer" });
    await t.queue.uploadPass();
    await flush();
    assert.equal(t.stored(), null);
    assert.deepEqual(t.plat.discards, ["/rec/" + A + ".ogg"]);
    assert.deepEqual(t.named("upload_landed_unseen"), [{ kind: "transport", attempts: 3, waited_sec: 600, bytes: 307200, adopted: false }]);
    assert.deepEqual(t.named("upload_recovered"), [{ attempts: 3, waited_sec: 600 }]);
    assert.deepEqual(t.ledger("ulvo.uploaded"), [A + ".ogg"]);
    assert.deepEqual(t.ledger("ulvo.uploaded.ids"), [A]);
    assert.equal(t.reports.length, 0);
  });
});

describe("notes after the audio", () => {
  const timed = [{ at: 12, text: "decide" }];
  const untimed = [{ at: null, text: "decide" }];
  const table = [
    { name: "a draft with a timed line", record: { draftKey: "d-1" }, drafts: [{ id: "d-1", at: AT, text: "decide", lines: timed }], sent: { notes: "decide", notesTimeline: timed } },
    { name: "a draft under the recording id", record: {}, drafts: [{ id: A, at: AT, text: "decide", lines: timed }], sent: { notes: "decide", notesTimeline: timed } },
    { name: "a draft without a timed line", record: { draftKey: "d-1" }, drafts: [{ id: "d-1", at: AT, text: "decide", lines: untimed }], sent: null },
    { name: "inline notes of an older version", record: { notes: "old", notesTimeline: timed }, drafts: [], sent: { notes: "old", notesTimeline: timed } },
    {
      name: "a blank draft gives way to the inline notes",
      record: { draftKey: "d-1", notes: "old", notesTimeline: timed },
      drafts: [{ id: "d-1", at: AT, text: " \n ", lines: untimed }],
      sent: { notes: "old", notesTimeline: timed },
    },
    { name: "inline notes without a timed line", record: { notes: "old", notesTimeline: untimed }, drafts: [], sent: null },
  ];
  for (const row of table) {
    it(row.name, async () => {
      const t = setup({
        stored: [pending(A, { ...row.record, aliases: ["rec-older"] })],
        drafts: [...row.drafts, { id: "rec-older", at: AT, text: "older", lines: [] }, { id: "keep", at: AT, text: "k", lines: [] }],
      });
      t.service.seed({ id: A });
      await t.queue.uploadPass();
      await flush();
      assert.deepEqual(t.service.calls("PATCH").map((c) => c.body), row.sent ? [row.sent] : []);
      assert.deepEqual(t.notes().map((d) => d.id), ["keep"]);
    });
  }

  it("a failed send owes the notes, and a later pass pays them", async () => {
    const t = setup({ stored: [pending(A, { draftKey: "d-1" })], drafts: [{ id: "d-1", at: AT, text: "decide", lines: timed }] });
    t.service.seed({ id: A });
    t.service.once("PATCH", null, () => jsonResponse({ error: "down" }, 503));
    await t.queue.uploadPass();
    await flush();
    assert.deepEqual(t.notes(), [{ id: A, at: AT, text: "decide", lines: timed, owed: true, user: "u-1" }]);
    assert.equal(await nextPassAfter(t, 120_000, () => t.service.calls("PATCH").length), true);
    assert.deepEqual(t.notes(), []);
    assert.deepEqual(t.named("notes_paid_late"), [{ chars: 6 }]);
    assert.equal(t.service.meetings.get(A)?.notes, "decide");
    t.clock.advance(10 * MIN);
    await flush();
    assert.equal(t.service.calls("PATCH").length, 2, "paid notes are not sent again");
  });

  const owedTable = [
    { name: "a meeting gone (410) drops them", answer: () => jsonResponse({ error: "gone" }, 410), left: 0 },
    { name: "an unknown meeting (404) drops them", answer: () => jsonResponse({ error: "not found" }, 404), left: 0 },
    { name: "a server error keeps them", answer: () => jsonResponse({ error: "down" }, 500), left: 1 },
  ];
  for (const row of owedTable) {
    it("owed notes: " + row.name, async () => {
      const t = setup({ drafts: [{ id: B, at: AT, text: "x", lines: timed, owed: true, user: "u-1" }] });
      t.service.once("PATCH", null, row.answer);
      await t.queue.uploadPass();
      await flush();
      assert.equal(t.notes().length, row.left);
    });
  }

  it("owed notes of another user or of a queued recording wait", async () => {
    const t = setup({
      stored: [pending(A, { user: "u-2" })],
      drafts: [
        { id: B, at: AT, text: "theirs", lines: timed, owed: true, user: "u-2" },
        { id: A, at: AT, text: "queued", lines: timed, owed: true, user: "u-1" },
        { id: C, at: AT, text: "nobody's", lines: timed, owed: true },
      ],
    });
    t.service.seed({ id: C });
    await t.queue.uploadPass();
    await flush();
    assert.deepEqual(t.service.calls("PATCH").map((c) => c.path), ["/v1/recordings/" + C]);
    assert.deepEqual(t.notes().map((d) => d.id), [B, A]);
  });
});

describe("the time limit of one upload", () => {
  it("gives up after 30 minutes, keeps the record, and still removes it on a late success", async () => {
    const t = setup({ stored: [pending(A), pending(B)] });
    const hold = held();
    t.plat.answer(A, { hold });
    void t.queue.uploadPass();
    await flush();
    t.clock.advance(30 * MIN - 1);
    await flush();
    assert.equal(t.reports.length, 0);
    t.clock.advance(1);
    await flush();
    assert.deepEqual(
      t.reports.map((r) => [r.kind, r.text]),
      [["upload_pending", "upload failed: no answer in 1800 s — the attempt has not answered"]],
    );
    assert.deepEqual(t.plat.uploads, [A], "the time limit stops the pass");
    assert.equal(t.named("upload_queue_drained").at(-1).stopped_early, true);
    assert.equal(t.queue.uploadState(A), "uploading");
    // B waits with no attempt yet: the next pass is due in 120 s and skips A, still in flight.
    assert.equal(await nextPassAfter(t, 120_000), true);
    assert.deepEqual(t.plat.uploads, [A, B]);
    hold.resolve({ bytes: 307200, status: "uploaded", error: null });
    await flush();
    assert.equal(t.stored(), null);
    assert.deepEqual(t.plat.discards, ["/rec/" + B + ".ogg", "/rec/" + A + ".ogg"]);
  });

  it("a late failure still sets the refusal and schedules the next pass", async () => {
    const t = setup({ stored: [pending(A)] });
    const hold = held();
    t.plat.answer(A, { hold });
    const pass = t.queue.uploadPass();
    await flush();
    t.clock.advance(30 * MIN);
    await pass;
    assert.deepEqual(t.reports.map((r) => r.text), ["upload failed: no answer in 1800 s — the attempt has not answered"]);
    assert.equal(t.clock.pending(), 0, "nothing waits while the attempt is in flight");
    hold.reject(new Error("upload rejected: HTTP 413 Payload Too Large: "));
    await flush();
    assert.equal(t.stored()?.[0].lastError, "upload rejected: HTTP 413 Payload Too Large: ");
    assert.equal(t.queue.uploadState(A), "waiting");
    assert.equal(await nextPassAfter(t, 5_000, () => t.plat.uploads.length), true);
  });
});

describe("createTimeLimit", () => {
  /** A web view asleep: its timers never fire, and only the passes look at the clock. */
  function sleepyScheduler() {
    let now = AT;
    return {
      now: () => now,
      setTimeout: () => 0,
      clearTimeout: () => {},
      nextFrame: () => {},
      /** @param {number} ms */
      skip: (ms) => {
        now += ms;
      },
    };
  }

  it("expire gives up the attempts past their limit and no other", async () => {
    const s = sleepyScheduler();
    const limit = createTimeLimit({ scheduler: s });
    let late = 0;
    const first = held();
    const raced = limit.race(first.promise, () => late++).then(
      () => "answered",
      (/** @type {Error} */ e) => e.message,
    );
    s.skip(10 * MIN);
    const second = limit.race(new Promise(() => {}));
    second.catch(() => {});
    s.skip(20 * MIN + 400);
    limit.expire();
    assert.equal(await raced, "upload failed: no answer in 1800 s — the attempt has not answered");
    assert.equal(limit.watching(), 1);
    first.resolve("late");
    await flush();
    assert.equal(late, 1);
  });

  it("an answer in time is the outcome, and onLate is not called", async () => {
    const s = sleepyScheduler();
    const limit = createTimeLimit({ scheduler: s });
    let late = 0;
    assert.equal(await limit.race(Promise.resolve(7), () => late++), 7);
    s.skip(31 * MIN);
    limit.expire();
    await flush();
    assert.deepEqual([late, limit.watching()], [0, 0]);
  });
});

describe("progress", () => {
  it("keeps the native side's figures in memory and tells the listeners", async () => {
    const t = setup({ stored: [pending(A, { aliases: ["rec-old"] })] });
    /** @type {string[]} */
    const heard = [];
    const stop = t.queue.onUploadProgress((id) => heard.push(id));
    const payloads = [
      { recordingId: A, sent: 0, total: 1000 },
      { recordingId: "rec-old", sent: 400, total: 1000 },
      { recordingId: A, sent: 1200, total: 1000 },
      { recordingId: A, sent: -1, total: 1000 },
      { recordingId: A, sent: 5, total: 0 },
      { recordingId: A, sent: "5", total: 1000 },
      { recordingId: B, sent: 5, total: 1000 },
      null,
    ];
    for (const p of payloads) t.queue.noteUploadReach(p);
    assert.deepEqual(heard, [A, A, A]);
    assert.deepEqual(t.queue.uploadProgress(A), { sent: 1000, total: 1000 });
    assert.deepEqual(t.queue.uploadProgress("rec-old"), { sent: 1000, total: 1000 });
    assert.equal(t.queue.uploadProgress(B), null);
    stop();
    t.queue.noteUploadReach({ recordingId: A, sent: 1, total: 2 });
    assert.equal(heard.length, 3);
    t.signIn("u-9");
    await t.queue.enqueueUpload(C, capture("c.ogg"));
    assert.equal("sentBytes" in /** @type {any[]} */ (t.stored())[0], false, "progress is never stored");
  });
});

describe("removing and deleting", () => {
  it("removeFromQueue by an alias: drafts, ledgers and the file", async () => {
    const t = setup({
      stored: [pending(NEW_1, { aliases: ["rec-old"], draftKey: "d-1", capture: capture("rec-old.ogg") }), pending(B)],
      drafts: [
        { id: "d-1", at: AT, text: "a", lines: [] },
        { id: "rec-old", at: AT, text: "b", lines: [] },
        { id: NEW_1, at: AT, text: "c", lines: [] },
        { id: B, at: AT, text: "d", lines: [] },
      ],
    });
    t.plat.failDiscards();
    await t.queue.removeFromQueue("rec-old");
    assert.deepEqual(/** @type {any[]} */ (t.stored()).map((r) => r.recordingId), [B]);
    assert.deepEqual(t.notes().map((d) => d.id), [B]);
    assert.deepEqual(t.plat.discards, ["/rec/rec-old.ogg"]);
    assert.deepEqual(t.ledger("ulvo.uploaded"), ["rec-old.ogg"]);
    assert.deepEqual(t.ledger("ulvo.uploaded.ids"), ["rec-old"]);
    assert.deepEqual(t.ledger("ulvo.refused.ids"), ["rec-old"]);
    assert.deepEqual(t.reports.map((r) => [r.kind, r.props]), [["discard_after_delete", { recording_id: NEW_1 }]]);
    assert.equal(t.store.map.has("ulvo.parked-owner"), false);
  });

  it("deleteMeeting deletes under the current id and removes what waits", async () => {
    const t = setup({ stored: [pending(NEW_1, { aliases: ["rec-old"] })] });
    t.service.seed({ id: NEW_1 });
    await t.queue.deleteMeeting({ id: "rec-old", status: "created" });
    assert.deepEqual(t.service.calls("DELETE").map((c) => c.path), ["/v1/recordings/" + NEW_1]);
    assert.deepEqual(t.hidden, [NEW_1]);
    assert.equal(t.stored(), null);
    assert.deepEqual(t.ledger("ulvo.refused.ids"), [NEW_1]);
    assert.deepEqual(t.named("meeting_deleted"), [{ status: "created", upload_state: "waiting" }]);
  });

  it("deleteMeeting of a meeting that is not queued, whose status is unknown", async () => {
    const t = setup();
    t.service.seed({ id: A });
    await t.queue.deleteMeeting({ id: A });
    assert.deepEqual(t.named("meeting_deleted"), [{ status: "unknown", upload_state: null }]);
    assert.deepEqual(t.plat.discards, []);
  });

  it("a failed delete is reported and passes to the caller", async () => {
    const t = setup({ stored: [pending(NEW_1, { aliases: ["rec-old"], terminal: true })] });
    t.service.once("DELETE", null, () => jsonResponse({ error: "down" }, 503));
    await assert.rejects(t.queue.deleteMeeting({ id: "rec-old" }), { name: "ApiError", status: 503 });
    assert.deepEqual(t.reports.map((r) => [r.kind, r.text, r.props]), [
      ["meeting_delete", "down", { recording_id: "rec-old", server_id: NEW_1, upload_state: "refused" }],
    ]);
    assert.deepEqual(t.hidden, []);
    assert.deepEqual(t.named("meeting_deleted"), []);
  });

  const deleteTable = [
    { name: "deleted", seeded: true, answer: null, done: true },
    { name: "unknown to the service (404)", seeded: false, answer: null, done: true },
    { name: "deleted already (410)", seeded: false, answer: () => jsonResponse({ error: "gone" }, 410), done: true },
    { name: "refused (403)", seeded: true, answer: () => jsonResponse({ error: "not yours" }, 403), done: false },
  ];
  for (const row of deleteTable) {
    it("deleteRecording: " + row.name, async () => {
      const t = setup();
      if (row.seeded) t.service.seed({ id: A });
      if (row.answer) t.service.once("DELETE", null, row.answer);
      const done = await t.queue.deleteRecording(A).then(
        () => true,
        () => false,
      );
      assert.equal(done, row.done);
      assert.deepEqual(t.hidden, row.done ? [A] : []);
      assert.deepEqual(t.ledger("ulvo.refused.ids"), row.done ? [A] : []);
    });
  }

  it("deleteRecording of an id that cannot stand in a path rejects without a request", async () => {
    const t = setup();
    await assert.rejects(t.queue.deleteRecording(".."), /cannot stand in a URL/);
    assert.deepEqual(t.service.log, []);
    assert.deepEqual(t.hidden, []);
  });

  it("rememberDone puts the name and stem into the lists", () => {
    const t = setup();
    t.queue.rememberDone(capture("m-3.ogg"));
    t.queue.rememberDone({ audio: null });
    assert.deepEqual(
      ["ulvo.uploaded", "ulvo.uploaded.ids", "ulvo.refused.ids"].map(t.ledger),
      [["m-3.ogg"], ["m-3"], ["m-3"]],
    );
  });
});

describe("stalledUploads", () => {
  const table = [
    { name: "tried, waiting 4 minutes", record: { at: AT - 4 * MIN, attempts: 1 }, stalled: false },
    { name: "tried, waiting 5 minutes", record: { at: AT - 5 * MIN, attempts: 1 }, stalled: true },
    { name: "never tried", record: { at: AT - 9 * MIN, attempts: 0 }, stalled: false },
    { name: "bytes sent", record: { at: AT - 9 * MIN, attempts: 1 }, progress: 10, stalled: false },
    { name: "another user's", record: { at: AT - 9 * MIN, attempts: 1, user: "u-2" }, stalled: false },
    { name: "nobody's", record: { at: AT - 9 * MIN, attempts: 1, user: undefined }, stalled: true },
    { name: "refused", record: { at: AT - 9 * MIN, attempts: 1, terminal: true }, stalled: false },
    { name: "unjoinable", record: { at: AT - 9 * MIN, attempts: 1, unjoinable: true }, stalled: false },
  ];
  for (const row of table) {
    it(row.name, () => {
      const t = setup({ stored: [pending(A, row.record)] });
      if (row.progress) t.queue.noteUploadReach({ recordingId: A, sent: row.progress, total: 100 });
      const r = pending(A, row.record);
      assert.deepEqual(t.queue.stalledUploads(), row.stalled ? [{ recordingId: A, startedAt: r.startedAt, at: r.at }] : []);
    });
  }

  it("oldest first", () => {
    const t = setup({ stored: [pending(A, { at: AT - 6 * MIN, attempts: 1 }), pending(B, { at: AT - 8 * MIN, attempts: 2 })] });
    assert.deepEqual(t.queue.stalledUploads().map((s) => s.recordingId), [B, A]);
  });
});

describe("drafts", () => {
  it("save, read, replace and drop", () => {
    const t = setup();
    const lines = [{ at: 1, text: "a" }];
    t.queue.saveDraft("d-1", "a", lines);
    t.queue.saveDraft("d-2", "b", undefined);
    t.queue.saveDraft("d-1", "a2", lines);
    assert.deepEqual(t.queue.readDraft("d-1"), { text: "a2", timeline: lines });
    assert.deepEqual(t.queue.readDraft("d-2"), { text: "b", timeline: [] });
    assert.equal(t.queue.readDraft("d-3"), null);
    t.queue.saveDraft("d-2", "", []);
    assert.deepEqual(t.notes().map((d) => d.id), ["d-1"]);
    t.queue.dropDrafts("d-1", undefined);
    assert.equal(t.store.map.has("ulvo.notes"), false);
  });

  it("ignores elements without a text id and text", () => {
    const t = setup({ drafts: [{ id: 5, text: "x" }, { id: "a", text: 5 }, null, { id: "b", text: "ok", lines: "bad" }] });
    assert.equal(t.queue.readDraft("a"), null);
    assert.deepEqual(t.queue.readDraft("b"), { text: "ok", timeline: [] });
  });

  it("pruning at load: old drafts go unless queued, owed ones too, and no more than 20 beyond those needed", () => {
    const old = AT - 30 * DAY;
    const drafts = [
      { id: "d-queued", at: old - 1, text: "q", lines: [] },
      { id: "d-owed-old", at: old, text: "o", lines: [], owed: true },
      { id: "d-old", at: old, text: "x", lines: [] },
      { id: "d-owed", at: old + 1, text: "o", lines: [], owed: true },
      ...Array.from({ length: 21 }, (_, i) => ({ id: "d-" + i, at: old + 10 + i, text: "t", lines: [] })),
    ];
    const t = setup({ stored: [pending(A, { draftKey: "d-queued" }), pending(B)], drafts });
    t.queue.uploadState(A);
    // 23 are young enough or queued; the oldest neither queued nor owed go until 20 remain.
    assert.deepEqual(
      t.notes().map((d) => d.id),
      ["d-queued", "d-owed", ...Array.from({ length: 18 }, (_, i) => "d-" + (i + 3))],
    );
  });
});

describe("ledger names", () => {
  const table = [
    ["/rec/m-1.ogg", "m-1.ogg", "m-1"],
    ["m-1.ogg", "m-1.ogg", "m-1"],
    ["C:\\rec\\m-2.m4a", "C:\\rec\\m-2.m4a", "m-2"],
    ["/rec/m.3.part.ogg", "m.3.part.ogg", "m.3.part"],
    ["/rec/noext", "noext", "noext"],
    ["/rec/.hidden", ".hidden", ".hidden"],
  ];
  for (const [audio, name, stem] of table) {
    it(audio, () => {
      assert.equal(audioName(audio), name);
      assert.equal(audioStem(audio), stem);
    });
  }
});
