import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { checkRestoredSession } from "../../src/api/me.js";
import { createApiClient } from "../../src/api/request.js";
import { createSession } from "../../src/api/session.js";
import { fakeFetch, jsonResponse } from "../fakes/fetch.js";
import { MemoryStorage } from "../fakes/storage.js";

const ADA = { id: "u1", name: "Ada", email: "ada@example.test" };
const BO = { id: "u2", name: "Bo" };
const json = JSON.stringify;

/** Reads of one key answer a stale value on the first `flickers` reads, every other one: a page writing it. */
class FlickeringStorage extends MemoryStorage {
  /** @param {Record<string, string>} initial @param {string} key @param {string} stale @param {number} flickers */
  constructor(initial, key, stale, flickers) {
    super(initial);
    this.flickerKey = key;
    this.stale = stale;
    this.flickers = flickers;
    this.reads = 0;
  }
  /** @param {string} key */
  getItem(key) {
    if (key === this.flickerKey && this.reads < this.flickers) {
      const n = this.reads++;
      if (n % 2 === 0) return this.stale;
    }
    return super.getItem(key);
  }
}

/** Takes every write without a word and keeps none of them. */
class DroppingStorage extends MemoryStorage {
  /** @param {string} _key @param {string} _value */
  setItem(_key, _value) {}
}

/** @param {{ storage?: () => any, cacheClearers?: () => (() => void)[] }} [over] */
function sessionOn(storage, over = {}) {
  /** @type {any[][]} */
  const calls = [];
  const session = createSession({
    storage: () => storage,
    record: (name, props) => void calls.push(["record", name, props]),
    identify: (id) => void calls.push(["identify", id]),
    resetIdentity: () => void calls.push(["resetIdentity"]),
    ...over,
  });
  let lost = 0;
  session.setSessionLostHandler(() => void lost++);
  return { session, calls, lost: () => lost };
}

/** @param {Record<string, string>} before @param {MemoryStorage} storage */
function storageDiff(before, storage) {
  const after = Object.fromEntries(storage.map);
  const written = Object.keys(after).filter((k) => after[k] !== before[k]).sort();
  const removed = Object.keys(before).filter((k) => !(k in after)).sort();
  return { written, removed, after };
}

describe("restoreSession", () => {
  const both = { "ulvo.token": "T", "ulvo.user": json(ADA) };
  const valid = { "ulvo.session": json({ token: "T", user: ADA }) };
  const table = [
    { name: "only the older token", initial: { "ulvo.token": "T" }, signedIn: false, written: [], removed: ["ulvo.token"], me: false },
    { name: "only the older user", initial: { "ulvo.user": json(ADA) }, signedIn: false, written: [], removed: ["ulvo.user"], me: false },
    {
      name: "both older keys are carried over",
      initial: both,
      signedIn: true,
      written: ["ulvo.session"],
      removed: ["ulvo.token", "ulvo.user"],
      session: json({ token: "T", user: ADA, unverified: true }),
      me: true,
    },
    {
      name: "an empty-token session stays in place, signed out",
      initial: { "ulvo.session": json({ token: "", user: ADA }) },
      signedIn: false,
      written: [],
      removed: [],
      me: false,
    },
    { name: "a valid session", initial: valid, signedIn: true, written: [], removed: [], me: false },
    {
      name: "a valid session removes the older keys beside it",
      initial: { ...valid, "ulvo.token": "OLD", "ulvo.user": json(BO) },
      signedIn: true,
      written: [],
      removed: ["ulvo.token", "ulvo.user"],
      me: false,
    },
    {
      name: "a carried-over session is checked again at every start",
      initial: { "ulvo.session": json({ token: "T", user: ADA, unverified: true }) },
      signedIn: true,
      written: [],
      removed: [],
      me: true,
    },
    { name: "a session that is not JSON", initial: { "ulvo.session": "{tok" }, signedIn: false, written: [], removed: [], me: false },
    {
      name: "a session whose user has no id",
      initial: { "ulvo.session": json({ token: "T", user: { name: "Ada" } }), "ulvo.token": "T" },
      signedIn: false,
      written: [],
      removed: [],
      me: false,
    },
    { name: "an older user that is not JSON", initial: { "ulvo.token": "T", "ulvo.user": "{" }, signedIn: false, written: [], removed: [], me: false },
    { name: "an empty older token", initial: { "ulvo.token": "", "ulvo.user": json(ADA) }, signedIn: false, written: [], removed: [], me: false },
    {
      name: "older keys that read differently once are taken",
      initial: both,
      storage: (/** @type {Record<string, string>} */ i) => new FlickeringStorage(i, "ulvo.user", json(BO), 1),
      signedIn: true,
      user: ADA,
      written: ["ulvo.session"],
      removed: ["ulvo.token", "ulvo.user"],
      session: json({ token: "T", user: ADA, unverified: true }),
      me: true,
    },
    {
      name: "older keys that never read the same are unreadable",
      initial: both,
      storage: (/** @type {Record<string, string>} */ i) => new FlickeringStorage(i, "ulvo.user", json(BO), Infinity),
      signedIn: false,
      written: [],
      removed: [],
      me: false,
    },
    {
      name: "storage that throws on read",
      initial: both,
      storage: (/** @type {Record<string, string>} */ i) => new MemoryStorage(i, { failRead: true }),
      signedIn: false,
      written: [],
      removed: [],
      me: false,
    },
    {
      name: "storage that throws on write keeps the older keys and the user signed in",
      initial: both,
      storage: (/** @type {Record<string, string>} */ i) => new MemoryStorage(i, { failWrite: true }),
      signedIn: true,
      written: [],
      removed: [],
      me: true,
    },
    {
      name: "storage that drops writes keeps the older keys and the user signed in",
      initial: both,
      storage: (/** @type {Record<string, string>} */ i) => new DroppingStorage(i),
      signedIn: true,
      written: [],
      removed: [],
      me: true,
    },
  ];
  for (const row of table) {
    it(row.name, async () => {
      const initial = { ...row.initial, "ulvo.calendars": "[]" };
      const storage = row.storage ? row.storage(initial) : new MemoryStorage(initial);
      const { session, lost } = sessionOn(storage);
      const net = fakeFetch(() => jsonResponse({ user: { ...ADA } }));
      const { apiRequest } = createApiClient({ apiBase: "https://api.test", fetch: net.fetch, session, language: () => "en" });

      assert.equal(session.restoreSession(), row.signedIn);
      await checkRestoredSession(session, apiRequest);

      assert.equal(session.tokenOrNull(), row.signedIn ? "T" : null);
      assert.deepEqual(session.currentUser(), row.signedIn ? (row.user ?? ADA) : null);
      const { written, removed, after } = storageDiff(initial, storage);
      assert.deepEqual(written, row.written);
      // The calendar cache goes in every row, even where nothing can be read.
      assert.deepEqual(removed, [...row.removed, "ulvo.calendars"].sort());
      if (row.session) assert.equal(after["ulvo.session"], row.session);
      assert.deepEqual(net.calls.map((c) => c.url), row.me ? ["https://api.test/v1/me"] : []);
      assert.equal(lost(), 0);
    });
  }

  it("answers signed out when there is no storage at all", () => {
    for (const storage of [() => null, () => assert.fail("no storage")]) {
      const session = createSession({ storage, record: () => {}, identify: () => {}, resetIdentity: () => {} });
      assert.equal(session.restoreSession(), false);
      assert.equal(session.isUnverified(), false);
    }
  });

  it("identifies the restored user", () => {
    const { session, calls } = sessionOn(new MemoryStorage({ "ulvo.session": json({ token: "T", user: ADA }) }));
    session.restoreSession();
    assert.deepEqual(calls, [["identify", "u1"]]);
  });
});

describe("checking a carried-over session", () => {
  const table = [
    { name: "the service names the same user", answer: () => jsonResponse({ user: { id: "u1" } }), signedIn: true, lost: 0 },
    { name: "the service names another user", answer: () => jsonResponse({ user: { id: "u9" } }), signedIn: false, lost: 1 },
    { name: "the service refuses the token", answer: () => jsonResponse({ error: "unauthorized" }, 401), signedIn: false, lost: 1 },
    { name: "the service fails", answer: () => jsonResponse({ error: "busy" }, 500), signedIn: true, lost: 0 },
    { name: "the network fails", answer: () => Promise.reject(new TypeError("Failed to fetch")), signedIn: true, lost: 0 },
  ];
  for (const row of table) {
    it(row.name, async () => {
      const storage = new MemoryStorage({ "ulvo.token": "T", "ulvo.user": json(ADA) });
      const { session, lost } = sessionOn(storage);
      const net = fakeFetch(row.answer);
      const { apiRequest } = createApiClient({ apiBase: "https://api.test", fetch: net.fetch, session, language: () => "en" });
      assert.equal(session.restoreSession(), true);
      await checkRestoredSession(session, apiRequest);
      assert.equal(net.calls.length, 1);
      assert.equal(net.calls[0].init.headers.get("authorization"), "Bearer T");
      assert.equal(session.tokenOrNull() !== null, row.signedIn);
      assert.equal(lost(), row.lost);
      // A passed check leaves the mark, so the next start checks again; a failed one leaves no session behind.
      assert.equal(storage.getItem("ulvo.session"), row.signedIn ? json({ token: "T", user: ADA, unverified: true }) : null);
      assert.equal(session.isUnverified(), row.signedIn);
    });
  }

  const direct = [
    { name: "a verified session is never ended by a check", verified: true, used: "T", userId: "u9", ended: false },
    { name: "a check with a token no longer current changes nothing", verified: false, used: "OLD", userId: "u9", ended: false },
    { name: "a matching user passes", verified: false, used: "T", userId: "u1", ended: false },
    { name: "another user ends the session", verified: false, used: "T", userId: "u9", ended: true },
  ];
  for (const row of direct) {
    it(`checkUnverified: ${row.name}`, () => {
      const initial = row.verified
        ? { "ulvo.session": json({ token: "T", user: ADA }) }
        : { "ulvo.session": json({ token: "T", user: ADA, unverified: true }) };
      const { session, lost } = sessionOn(new MemoryStorage(initial));
      session.restoreSession();
      session.checkUnverified(row.used, row.userId);
      assert.equal(session.tokenOrNull(), row.ended ? null : "T");
      assert.equal(lost(), row.ended ? 1 : 0);
    });
  }
});

describe("saveSession", () => {
  const older = { "ulvo.token": "OLD", "ulvo.user": json(BO) };
  const table = [
    { name: "a store that keeps it", storage: () => new MemoryStorage(older), stored: true },
    { name: "a store that drops writes", storage: () => new DroppingStorage(older), stored: false },
    { name: "a store that throws on write", storage: () => new MemoryStorage(older, { failWrite: true }), stored: false },
  ];
  for (const row of table) {
    it(`writes {token, user} and removes the older keys only when it reads back: ${row.name}`, () => {
      const storage = row.storage();
      const { session, calls } = sessionOn(storage);
      /** @type {boolean[]} */
      const told = [];
      session.onSessionChange((s) => void told.push(s));
      const answer = { user: ADA, token: "tok-B", adopted: 2 };
      assert.deepEqual(session.saveSession(answer), { adopted: 2 });
      assert.equal(session.currentToken(), "tok-B");
      assert.deepEqual(session.currentUser(), ADA);
      assert.equal(session.isUnverified(), false);
      assert.deepEqual(told, [false, true]);
      assert.deepEqual(calls, [["identify", "u1"]]);
      const text = '{"token":"tok-B","user":{"id":"u1","name":"Ada","email":"ada@example.test"}}';
      assert.equal(storage.map.get("ulvo.session"), row.stored ? text : undefined);
      assert.equal(storage.map.has("ulvo.token"), !row.stored);
      assert.equal(storage.map.has("ulvo.user"), !row.stored);
    });
  }

  const adopted = [
    { answer: { adopted: 3 }, count: 3 },
    { answer: { adoptedRecordings: 2 }, count: 2 },
    { answer: { adopted: 0, adoptedRecordings: 5 }, count: 0 },
    { answer: { adopted: null, adoptedRecordings: 4 }, count: 4 },
    { answer: {}, count: 0 },
    { answer: { adopted: -1 }, count: 0 },
    { answer: { adopted: 1.5 }, count: 0 },
    { answer: { adopted: "3" }, count: 0 },
    { answer: { adoptedRecordings: Infinity }, count: 0 },
  ];
  it("reads the adopted count", () => {
    for (const row of adopted) {
      const { session } = sessionOn(new MemoryStorage());
      assert.deepEqual(session.saveSession({ token: "t", user: ADA, ...row.answer }), { adopted: row.count }, json(row.answer));
    }
  });

  it("refuses an answer without a token and stores nothing", () => {
    for (const token of [undefined, "", 7]) {
      const storage = new MemoryStorage();
      const { session } = sessionOn(storage);
      assert.throws(() => session.saveSession({ token, user: ADA }), { message: "the server returned no access token" });
      assert.equal(session.tokenOrNull(), null);
      assert.deepEqual(storage.keys(), []);
    }
  });

  it("keeps a session whose user is odd; it reads as unreadable at the next start", () => {
    const storage = new MemoryStorage();
    const { session } = sessionOn(storage);
    session.saveSession({ token: "t", user: null });
    assert.equal(session.currentToken(), "t");
    assert.equal(session.currentUser(), null);
    assert.equal(sessionOn(storage).session.restoreSession(), false);
    assert.equal(storage.getItem("ulvo.session"), '{"token":"t","user":null}');
  });
});

describe("endSession", () => {
  const caches = { "ulvo.offers": "[1]", "ulvo.reminder": "{}", "ulvo.calendars": "[]", "ulvo.theme": "dark" };
  const table = [
    {
      name: "the stored session is this one",
      initial: { "ulvo.session": json({ token: "T", user: ADA }) },
      left: ["ulvo.theme"],
    },
    {
      name: "another sign-in replaced the stored session",
      initial: { "ulvo.session": json({ token: "OTHER", user: BO }), "ulvo.token": "T", "ulvo.user": json(ADA) },
      left: ["ulvo.session", "ulvo.theme", "ulvo.token", "ulvo.user"],
    },
    {
      name: "only the older keys hold this token",
      initial: { "ulvo.token": "T", "ulvo.user": json(ADA) },
      left: ["ulvo.theme"],
    },
    {
      name: "the older keys hold another token",
      initial: { "ulvo.session": json({ token: "T", user: ADA }), "ulvo.token": "OTHER", "ulvo.user": json(BO) },
      left: ["ulvo.theme", "ulvo.token", "ulvo.user"],
    },
    {
      name: "the stored session is unreadable",
      initial: { "ulvo.session": "{not json" },
      left: ["ulvo.session", "ulvo.theme"],
    },
  ];
  for (const row of table) {
    it(row.name, () => {
      const storage = new MemoryStorage({ ...row.initial, ...caches });
      /** @type {string[]} */
      const cleared = [];
      const { session, lost } = sessionOn(storage, {
        cacheClearers: () => [() => void cleared.push("offers:" + storage.getItem("ulvo.offers")), () => assert.fail("a broken clearer"), () => void cleared.push("team")],
      });
      session.saveSession({ token: "T", user: ADA });
      // saveSession wrote its own copy; put the row's store back as it is meant to be found.
      storage.map = new Map(Object.entries({ ...row.initial, ...caches }));
      /** @type {boolean[]} */
      const told = [];
      session.onSessionChange((s) => void told.push(s));
      session.endSession();
      assert.deepEqual(cleared, ["offers:[1]", "team"], "clearers run first, while their keys still exist");
      assert.deepEqual(storage.keys().sort(), row.left);
      assert.equal(session.tokenOrNull(), null);
      assert.equal(session.currentUser(), null);
      assert.deepEqual(told, [true, false]);
      assert.equal(lost(), 0);
    });
  }
});

describe("signOut", () => {
  it("removes every session key whatever it holds, clears the caches and the identity", () => {
    const storage = new MemoryStorage({
      "ulvo.session": json({ token: "OTHER", user: BO }),
      "ulvo.token": "OLDER",
      "ulvo.user": json(BO),
      "ulvo.offers": "[]",
      "ulvo.reminder": "{}",
      "ulvo.calendars": "[]",
      "ulvo.theme": "light",
    });
    let clears = 0;
    const { session, calls } = sessionOn(storage, { cacheClearers: () => [() => void clears++] });
    session.saveSession({ token: "T", user: ADA });
    calls.length = 0;
    /** @type {boolean[]} */
    const told = [];
    session.onSessionChange((s) => void told.push(s));
    session.signOut();
    assert.deepEqual(storage.keys(), ["ulvo.theme"]);
    assert.equal(clears, 1);
    assert.deepEqual(calls, [["record", "signed_out", undefined], ["resetIdentity"]]);
    assert.deepEqual(told, [true, false]);
    assert.throws(() => session.currentToken(), { message: "not signed in" });
  });
});

describe("onSessionChange", () => {
  it("tells each listener at once and on every change; a throwing listener is ignored", () => {
    const storage = new MemoryStorage({ "ulvo.session": json({ token: "T", user: ADA }) });
    const { session } = sessionOn(storage);
    /** @type {boolean[]} */
    const heard = [];
    session.onSessionChange(() => {
      throw new Error("a listener's fault");
    });
    const stop = session.onSessionChange((s) => void heard.push(s));
    session.restoreSession();
    session.saveSession({ token: "T2", user: BO });
    session.endSession();
    session.saveSession({ token: "T3", user: ADA });
    /** @type {boolean[]} */
    const late = [];
    session.onSessionChange((s) => void late.push(s));
    stop();
    session.signOut();
    assert.deepEqual(heard, [false, true, false, true]);
    assert.deepEqual(late, [true, false]);
  });
});
