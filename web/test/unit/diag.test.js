import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import {
  bindDiagnostics,
  eventNameOf,
  installCrashReports,
  netKind,
  postDiag,
  reportError,
  resetCrashReports,
  startAnalytics,
  unbindDiagnostics,
} from "../../src/diag/report.js";
import { crumbText, currentScreen, recordEvent, resetTrail, secondsSinceLaunch, setScreen } from "../../src/diag/trail.js";
import { useHost } from "../../src/shared/host.js";
import { manualClock } from "../fakes/clock.js";
import { recordingConsole } from "../fakes/console.js";
import { fakeFetch, jsonResponse } from "../fakes/fetch.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {{ restore: () => void }[]} */
let undo = [];
/** @type {ReturnType<typeof recordingConsole>} */
let out;
/** @type {ReturnType<typeof fakeFetch>} */
let net;

beforeEach(() => {
  out = recordingConsole();
  net = fakeFetch(() => jsonResponse({ ok: true }));
  const clock = manualClock(Date.UTC(2025, 2, 7, 9, 5, 3, 42));
  undo = [{ restore: useHost({ console: out.console, fetch: net.fetch }) }, clock];
  resetTrail();
  resetCrashReports();
  bindDiagnostics({ apiBase: "https://api.test", build: "0.1.144-096b35fc", surface: "windows", secrets: () => ["tok-SECRET-123"] });
});

afterEach(() => {
  unbindDiagnostics();
  for (const u of undo.reverse()) u.restore();
});

/** Lets the posts that reportError starts settle. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("crumb trail", () => {
  it("keeps the last 30 lines, cuts values to 80 and leaves out empty ones", () => {
    for (let i = 1; i <= 31; i++) recordEvent("event_" + i, { i });
    const lines = crumbText().split("\n");
    assert.equal(lines.length, 30);
    assert.equal(lines[0], "09:05:03.042 event_2 i=2");
    resetTrail();
    recordEvent("long", { v: "x".repeat(200), a: undefined, b: null, c: "", d: 0, e: false });
    assert.equal(crumbText(), "09:05:03.042 long v=" + "x".repeat(80) + " d=0 e=false");
  });

  it("never cuts a surrogate pair and hides secrets", () => {
    recordEvent("emoji", { v: "a".repeat(79) + "😀", t: "Bearer tok-SECRET-123 rejected" });
    assert.equal(crumbText(), "09:05:03.042 emoji v=" + "a".repeat(79) + " t=Bearer … rejected");
  });

  it("holds the current screen and the time since launch", () => {
    assert.equal(currentScreen(), null);
    setScreen("meetings");
    assert.equal(currentScreen(), "meetings");
    assert.equal(typeof secondsSinceLaunch(), "number");
  });
});

describe("netKind", () => {
  const table = [
    ["could not connect: api.test: refused", "connect"],
    ["upload failed: timed out: after 30 s", "timeout"],
    ["no answer: reset", "no_answer"],
    ["x: could not be built: bad url", "builder"],
    ["could not connect", null],
    ["it could not connect: here", null],
    ["timed out: could not connect: x", "connect"],
    ["HTTP 500", null],
  ];
  for (const [text, kind] of table) it(JSON.stringify(text), () => assert.equal(netKind(/** @type {string} */ (text)), kind));
});

describe("reportError", () => {
  it("maps the 11 kinds, and adds _failed to every other", () => {
    const mapped = {
      upload: "upload_failed",
      upload_pending: "upload_retry_failed",
      record_permission: "recording_permission_denied",
      record_start: "recording_start_failed",
      record_stop: "recording_stop_failed",
      capture_lost: "recording_lost_audio",
      watch_capture_lost: "watch_recording_lost_audio",
      record_pause: "recording_pause_failed",
      notes_save: "notes_save_failed",
      import: "import_failed",
      crash: "app_crashed",
    };
    for (const [kind, event] of Object.entries(mapped)) assert.equal(eventNameOf(kind), event);
    assert.equal(eventNameOf("qr_encode_failed"), "qr_encode_failed_failed");
    assert.equal(eventNameOf("toString"), "toString_failed");
  });

  it("records the event and the crumb, and posts the detail", async () => {
    const text = reportError("qr_encode_failed", new Error("too long"), { chars: 3000, skipped: null });
    await settle();
    assert.equal(text, "too long");
    assert.deepEqual(crumbText().split("\n"), [
      "09:05:03.042 qr_encode_failed_failed chars=3000 reason=too long",
      "09:05:03.042 qr_encode_failed! reason=too long",
    ]);
    assert.equal(net.calls.length, 1);
    assert.deepEqual(JSON.parse(net.calls[0].init.body), {
      kind: "qr_encode_failed",
      detail: "too long\nsurface=windows chars=3000",
      build: "0.1.144-096b35fc",
    });
  });

  it("adds net_kind, and skips a 401 entirely", async () => {
    reportError("upload", "upload: could not connect: refused");
    const unauthorized = Object.assign(new Error("HTTP 401"), { name: "ApiError", status: 401 });
    assert.equal(reportError("meetings_list", unauthorized), "HTTP 401");
    await settle();
    assert.equal(net.calls.length, 1);
    assert.match(JSON.parse(net.calls[0].init.body).detail, /\nsurface=windows net_kind=connect$/);
    assert.doesNotMatch(crumbText(), /meetings_list/);
  });

  it("answers the failure's text", () => {
    const circular = /** @type {any} */ ({});
    circular.self = circular;
    const table = [
      [new Error("boom"), "boom"],
      [new TypeError(""), "TypeError"],
      ["plain words", "plain words"],
      [{ code: 7 }, '{"code":7}'],
      [circular, "[object Object]"],
      [undefined, "undefined"],
    ];
    for (const [failure, text] of table) assert.equal(reportError("x", failure), text);
  });

  it("stays on the console in a dev build", async () => {
    bindDiagnostics({ apiBase: "https://api.test", build: "dev", surface: "windows" });
    reportError("upload", "could not connect: x", { attempts: 2, gone: null });
    assert.equal(await postDiag("k", "d"), true);
    await settle();
    assert.equal(net.calls.length, 0);
    assert.deepEqual(out.lines, [
      { level: "warn", text: "[ulvo] upload: could not connect: x (attempts=2 net_kind=connect)" },
      { level: "warn", text: "[ulvo] diag (dev build, not sent) k: d" },
    ]);
    assert.equal(crumbText(), "");
  });

  it("writes one console error while unbound", async () => {
    unbindDiagnostics();
    assert.equal(reportError("setting", new Error("no")), "no");
    assert.equal(await postDiag("setting", "no"), false);
    assert.deepEqual(out.lines, [{ level: "error", text: "[ulvo] setting: no" }]);
    assert.equal(net.calls.length, 0);
  });

  it("keeps a secret in the failure text out of the body and the trail", async () => {
    reportError("signin", new Error("rejected token tok-SECRET-123 for user"));
    await settle();
    const body = net.calls[0].init.body;
    assert.doesNotMatch(body, /tok-SECRET-123/);
    assert.match(body, /rejected token … for user/);
    assert.doesNotMatch(crumbText(), /tok-SECRET-123/);
  });
});

describe("postDiag", () => {
  it("posts kind, detail and build without a token or language", async () => {
    assert.equal(await postDiag("record_start", "detail text"), true);
    const [call] = net.calls;
    assert.equal(call.url, "https://api.test/v1/diag");
    assert.equal(call.init.method, "POST");
    assert.deepEqual(call.init.headers, { "content-type": "application/json" });
    assert.deepEqual(JSON.parse(call.init.body), { kind: "record_start", detail: "detail text", build: "0.1.144-096b35fc" });
  });

  it("cuts the detail to 4,000 without splitting an emoji", async () => {
    await postDiag("k", "a".repeat(3999) + "😀" + "b".repeat(1000));
    assert.equal(JSON.parse(net.calls[0].init.body).detail, "a".repeat(3999));
    await postDiag("k", "a".repeat(3998) + "😀" + "b".repeat(1000));
    assert.equal(JSON.parse(net.calls[1].init.body).detail, "a".repeat(3998) + "😀");
  });

  const answers = [
    ["a rejection", () => Promise.reject(new TypeError("Failed to fetch")), false],
    ["a 500", () => jsonResponse({ ok: true }, 500), false],
    ["non-JSON", () => new Response("<html>", { status: 200 }), false],
    ["ok:false", () => jsonResponse({ ok: false }), false],
    ["an empty object", () => jsonResponse({}), true],
  ];
  for (const [name, answer, want] of answers) {
    it(`resolves ${want} for ${name}`, async () => {
      undo.push({ restore: useHost({ fetch: fakeFetch(/** @type {any} */ (answer)).fetch }) });
      assert.equal(await postDiag("k", "d"), want);
    });
  }

  it("sends nothing without an API base", async () => {
    bindDiagnostics({ apiBase: "", build: "0.1.144-096b35fc", surface: "windows" });
    assert.equal(await postDiag("k", "d"), false);
    assert.equal(net.calls.length, 0);
  });
});

describe("crash reports", () => {
  it("posts each distinct crash once, and rejections under promise", async () => {
    const target = new EventTarget();
    const remove = installCrashReports(/** @type {any} */ (target));
    const error = (/** @type {string} */ message, /** @type {number} */ line) =>
      Object.assign(new Event("error"), { error: new Error(message), filename: "http://x/assets/main.js", lineno: line, colno: 9 });
    target.dispatchEvent(error("poll failed", 12));
    target.dispatchEvent(error("poll failed", 12));
    target.dispatchEvent(error("other", 12));
    target.dispatchEvent(Object.assign(new Event("error"), { message: "Script error." }));
    target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: new Error("lost") }));
    target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: new Error("lost") }));
    await settle();
    remove();
    const details = net.calls.map((c) => JSON.parse(c.init.body).detail);
    assert.deepEqual(details, [
      "poll failed\nsurface=windows where=http://x/assets/main.js:12:9 handled=false",
      "other\nsurface=windows where=http://x/assets/main.js:12:9 handled=false",
      "Script error.\nsurface=windows where=unknown handled=false",
      "lost\nsurface=windows where=promise handled=false",
    ]);
    assert.ok(net.calls.every((c) => JSON.parse(c.init.body).kind === "crash"));
  });

  it("stops posting new crashes after 100 signatures", async () => {
    const target = new EventTarget();
    const remove = installCrashReports(/** @type {any} */ (target));
    for (let i = 0; i < 105; i++) target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "r" + i }));
    await settle();
    remove();
    assert.equal(net.calls.length, 100);
  });
});

describe("analytics", () => {
  it("says it is off once and writes nothing", () => {
    const storage = new MemoryStorage();
    undo.push({ restore: useHost({ storage: () => storage }) });
    startAnalytics(undefined);
    assert.equal(out.lines.length, 1);
    assert.equal(out.lines[0].level, "info");
    assert.match(out.lines[0].text, /^\[ulvo\] analytics off: /);
    assert.deepEqual(storage.keys(), []);
  });
});
