import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { resetPage } from "../../src/app/page.js";
import {
  EMPTY_UPCOMING,
  emptyUpcoming,
  forgetRecordedEvent,
  normaliseUpcoming,
  noteRecordedEvent,
  readUpcoming,
  recordedEventOf,
  rememberUpcomingChoice,
  resetUpcoming,
  takeUpcomingChoice,
} from "../../src/calendar/upcoming.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage } from "../fakes/page.js";

const GET = "GET /v1/calendar/upcoming";
const KEY = "acc-1\u0000ev-standup";

const STANDUP = {
  id: "ev-standup",
  accountId: "acc-1",
  title: "Standup",
  startsAt: "2026-03-30T08:00:00Z",
  endsAt: "2026-03-30T08:15:00Z",
  attendees: [{ name: "Ivan Georgiev" }],
  online: { kind: "meet" },
};
/** What a read answers: the service's answer without what only the offer planner reads. */
const ANSWER_READ = {
  events: [STANDUP],
  unread: [{ reason: "reconnect", provider: "google", scopeGap: true }],
  connected: 2,
  dropped: { allDay: 1, declined: 3 },
  recorded: [{ accountId: "acc-1", eventId: "ev-old", recordingId: "rec-7" }],
};
const ANSWER = { ...ANSWER_READ, answered: ["ev-old"] };

/** The signed-in user; a test changes who it is by changing its id. */
const user = { id: "u-ana" };
/** @type {ReturnType<typeof installFakePage>} */
let page;

const bed = pageBed({ start: Date.UTC(2026, 2, 30, 7, 50, 0) });
beforeEach(() => {
  resetUpcoming();
  user.id = "u-ana";
  page = installFakePage({ user });
});

const reports = () => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] invite_read:"));

describe("the shared upcoming read", () => {
  it("serves concurrent callers with one request, and a call after it settled reads again", async () => {
    const first = held();
    page.service.on(GET, () => first.promise);
    const both = [readUpcoming(), readUpcoming()];
    assert.equal(page.service.count(GET), 1);
    first.resolve(ANSWER);
    for (const answer of await Promise.all(both)) assert.deepEqual(answer, ANSWER_READ);

    page.service.on(GET, () => ({ ...ANSWER, events: [] }));
    const again = await readUpcoming();
    assert.equal(page.service.count(GET), 2, "a settled read is not kept");
    assert.deepEqual(again.events, []);
  });

  it("is kept per user: another user signed in meanwhile gets a read of their own", async () => {
    const anas = held();
    const answers = [anas.promise, Promise.resolve({ ...ANSWER, events: [] })];
    page.service.on(GET, () => answers.shift());
    const forAna = readUpcoming();
    user.id = "u-boris";
    const forBoris = readUpcoming();
    assert.equal(page.service.count(GET), 2);
    assert.deepEqual((await forBoris).events, []);
    anas.resolve(ANSWER);
    assert.deepEqual((await forAna).events, [STANDUP]);
  });

  it("a failure is reported once and answers the empty answer to every caller; the next call asks again", async () => {
    const failing = held();
    page.service.on(GET, () => failing.promise);
    const both = [readUpcoming(), readUpcoming()];
    failing.reject(new ApiError("upstream calendar timeout", 502));
    for (const answer of await Promise.all(both)) assert.deepEqual(answer, EMPTY_UPCOMING);
    assert.equal(reports().length, 1);
    assert.match(reports()[0].text, /upstream calendar timeout/);

    page.service.on(GET, () => ANSWER);
    assert.deepEqual(await readUpcoming(), ANSWER_READ);
    assert.equal(page.service.count(GET), 2);
  });

  it("before the page is installed it still answers, empty, and reports why", async () => {
    resetPage();
    assert.deepEqual(await readUpcoming(), EMPTY_UPCOMING);
    assert.equal(reports().length, 1);
  });

  it("a read left over from before a reset does not end the read that followed it", async () => {
    const old = held();
    const current = held();
    const answers = [old.promise, current.promise];
    page.service.on(GET, () => answers.shift());
    const stale = readUpcoming();
    resetUpcoming();
    const fresh = readUpcoming();
    old.resolve(ANSWER);
    assert.deepEqual(await stale, EMPTY_UPCOMING, "an answer from before the reset is not taken");
    const joined = readUpcoming();
    assert.equal(page.service.count(GET), 2, "the newer read is still the one in flight");
    current.resolve(ANSWER);
    assert.deepEqual(await fresh, ANSWER_READ);
    assert.deepEqual(await joined, ANSWER_READ);
  });

  it("reads an answer missing lists or counts as empty, and drops entries that are not records", async () => {
    const rows = [
      { what: "nothing at all", given: null, expected: emptyUpcoming() },
      { what: "a list", given: [ANSWER], expected: emptyUpcoming() },
      { what: "an empty object", given: {}, expected: emptyUpcoming() },
      {
        what: "lists of the wrong kind",
        given: { events: { 0: STANDUP }, unread: "reconnect", recorded: 3, dropped: [1, 2], connected: "2" },
        expected: emptyUpcoming(),
      },
      {
        what: "no calendar connected, one count given",
        given: { connected: 0, dropped: { declined: 2 } },
        expected: { ...emptyUpcoming(), connected: 0, dropped: { allDay: 0, declined: 2 } },
      },
      {
        what: "junk among the entries",
        given: { ...ANSWER, events: [null, STANDUP, "ev", [STANDUP]], dropped: { allDay: Number.NaN, declined: 3 } },
        expected: { ...ANSWER_READ, dropped: { allDay: 0, declined: 3 } },
      },
      { what: "a whole answer", given: ANSWER, expected: ANSWER_READ },
    ];
    for (const row of rows) assert.deepEqual(normaliseUpcoming(row.given), row.expected, row.what);

    page.service.on(GET, () => ({ events: [STANDUP] }));
    assert.deepEqual(await readUpcoming(), { ...emptyUpcoming(), events: [STANDUP] }, "the read answers it normalised");
  });

  it("hands every caller an empty answer of its own", () => {
    const one = emptyUpcoming();
    one.events.push(/** @type {any} */ (STANDUP));
    one.dropped.allDay = 4;
    assert.deepEqual(emptyUpcoming(), EMPTY_UPCOMING);
    assert.throws(() => /** @type {any} */ (EMPTY_UPCOMING.events).push(STANDUP));
  });
});

describe("the meeting picked from the list", () => {
  const CHOICE = { key: KEY, title: "Standup", event: { accountId: "acc-1", eventId: "ev-standup" } };

  it("counts once, for under 3 minutes, for the user who picked it, and is forgotten in any case", () => {
    const rows = [
      { what: "at once", after: 0, taker: "u-ana", taken: true },
      { what: "at 2:59", after: 179_000, taker: "u-ana", taken: true },
      { what: "a moment before 3:00", after: 179_999, taker: "u-ana", taken: true },
      { what: "at 3:00", after: 180_000, taker: "u-ana", taken: false },
      { what: "another user", after: 1_000, taker: "u-boris", taken: false },
      { what: "signed out", after: 1_000, taker: null, taken: false },
    ];
    for (const row of rows) {
      user.id = "u-ana";
      page.setToken("tok-ana");
      rememberUpcomingChoice(CHOICE);
      bed.time.clock.advance(row.after);
      if (row.taker === null) page.setToken(null);
      else user.id = row.taker;
      assert.equal(takeUpcomingChoice(), row.taken ? CHOICE : null, row.what);
      user.id = "u-ana";
      page.setToken("tok-ana");
      assert.equal(takeUpcomingChoice(), null, row.what + ": not again");
    }
  });

  it("a later pick replaces the earlier one, and a pick made signed out is nobody's", () => {
    const later = { ...CHOICE, key: "acc-1\u0000ev-review", title: "Review" };
    rememberUpcomingChoice(CHOICE);
    rememberUpcomingChoice(later);
    assert.equal(takeUpcomingChoice(), later);

    page.setToken(null);
    rememberUpcomingChoice(CHOICE);
    page.setToken("tok-ana");
    assert.equal(takeUpcomingChoice(), null);

    rememberUpcomingChoice(CHOICE);
    rememberUpcomingChoice(null);
    assert.equal(takeUpcomingChoice(), null, "no pick forgets the one before");
  });
});

describe("the recorded meetings", () => {
  it("notes, replaces and forgets the meeting of each recording", () => {
    noteRecordedEvent("rec-1", KEY);
    noteRecordedEvent("rec-2", "acc-2\u0000ev-1on1");
    assert.equal(recordedEventOf("rec-1"), KEY);
    assert.equal(recordedEventOf("rec-2"), "acc-2\u0000ev-1on1");
    assert.equal(recordedEventOf("rec-3"), null);

    noteRecordedEvent("rec-1", "acc-1\u0000ev-review");
    assert.equal(recordedEventOf("rec-1"), "acc-1\u0000ev-review", "the user changed which meeting it is");
    noteRecordedEvent("rec-2", null);
    assert.equal(recordedEventOf("rec-2"), null, "a recording for no meeting");
    noteRecordedEvent("", KEY);
    assert.equal(recordedEventOf(""), null);

    forgetRecordedEvent("rec-1");
    forgetRecordedEvent("rec-never");
    assert.equal(recordedEventOf("rec-1"), null);
  });

  it("a reset forgets the recorded meetings and the pick", () => {
    noteRecordedEvent("rec-1", KEY);
    rememberUpcomingChoice({ key: KEY });
    resetUpcoming();
    assert.equal(recordedEventOf("rec-1"), null);
    assert.equal(takeUpcomingChoice(), null);
  });
});
