import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { resetPage } from "../../src/app/page.js";
import {
  currentCalendarMeeting,
  EMPTY_UPCOMING,
  emptyUpcoming,
  forgetRecordedEvent,
  forgetUpcoming,
  normaliseUpcoming,
  noteRecordedEvent,
  readUpcoming,
  readUpcomingResult,
  recordedByKey,
  recordedEventOf,
  recordingOfKey,
  rememberUpcomingChoice,
  resetUpcoming,
  takeUpcomingChoice,
  tidyRecordedEvents,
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

describe("the read's result, for a screen that keeps what it showed", () => {
  it("tells the service's answer, a failure and a read a calendar change overtook apart", async () => {
    const refusal = new ApiError("upstream calendar timeout", 502);
    const rows = [
      { what: "an answer", run: (/** @type {any} */ h) => h.resolve(ANSWER), ok: true, failed: false, reported: 0 },
      { what: "a failure", run: (/** @type {any} */ h) => h.reject(refusal), ok: false, failed: true, reported: 1 },
      {
        what: "overtaken",
        run: (/** @type {any} */ h) => {
          forgetUpcoming();
          h.resolve(ANSWER);
        },
        ok: false,
        failed: false,
        reported: 0,
      },
    ];
    for (const row of rows) {
      resetUpcoming();
      bed.out.lines.length = 0;
      const answer = held();
      page.service.on(GET, () => answer.promise);
      const result = readUpcomingResult();
      row.run(answer);
      const read = await result;
      assert.equal(read.ok, row.ok, row.what);
      assert.equal(read.failed, row.failed, row.what);
      assert.deepEqual(read.answer, row.ok ? ANSWER_READ : EMPTY_UPCOMING, row.what);
      assert.equal(read.failure, row.failed ? refusal : undefined, row.what);
      assert.equal(reports().length, row.reported, row.what);
    }
  });
});

describe("the calendar meeting of a call starting now", () => {
  const NOW = Date.UTC(2026, 2, 30, 7, 50, 0);
  /** Starts in 2 minutes, so the guess prefers it to the standup; it has no join link. */
  const DESK_CHAT = { ...STANDUP, id: "ev-desk", title: "Desk chat", startsAt: "2026-03-30T07:52:00Z", online: undefined };

  it("is the guess among the meetings last read, and only when that one has a join link", async () => {
    assert.equal(currentCalendarMeeting(NOW), null, "nothing read yet");
    const rows = [
      { what: "online and near", events: [STANDUP], expected: STANDUP },
      { what: "the guess has no link, the one with a link is not the guess", events: [DESK_CHAT, STANDUP], expected: null },
      { what: "too far away", events: [{ ...STANDUP, startsAt: "2026-03-30T09:00:00Z", endsAt: "2026-03-30T09:30:00Z" }], expected: null },
      { what: "the service said nothing is coming", events: [], expected: null },
    ];
    for (const row of rows) {
      page.service.on(GET, () => ({ events: row.events }));
      await readUpcoming();
      assert.deepEqual(currentCalendarMeeting(NOW), row.expected, row.what);
    }
  });

  it("keeps the last answer through a failure, and forgets it for a calendar change or another user", async () => {
    page.service.on(GET, () => ANSWER);
    await readUpcoming();
    page.service.on(GET, () => Promise.reject(new ApiError("offline", 0)));
    await readUpcoming();
    assert.equal(currentCalendarMeeting(NOW), STANDUP, "a failed read changes nothing");

    const overtaken = held();
    page.service.on(GET, () => overtaken.promise);
    const late = readUpcoming();
    user.id = "u-boris";
    assert.equal(currentCalendarMeeting(NOW), null, "Ana's meetings are not Boris's");
    user.id = "u-ana";
    forgetUpcoming();
    overtaken.resolve(ANSWER);
    await late;
    assert.equal(currentCalendarMeeting(NOW), null, "a change of calendars forgets the meetings, and a late answer does not bring them back");
  });
});

describe("the recording of a calendar meeting", () => {
  const OTHER = "acc-2\u0000ev-1on1";

  it("is the service's first, else the latest of this page life that was not deleted", () => {
    const service = recordedByKey([
      { accountId: "acc-1", eventId: "ev-standup", recordingId: "rec-svc" },
      { accountId: "acc-1", eventId: "ev-standup", recordingId: "rec-svc-later" },
      { accountId: "acc-2", eventId: "ev-1on1", recordingId: "" },
      /** @type {any} */ (null),
    ]);
    assert.deepEqual([...service], [[KEY, "rec-svc"]], "entries without a recording id are nothing to open");

    noteRecordedEvent("rec-1", OTHER);
    noteRecordedEvent("rec-2", OTHER);
    noteRecordedEvent("rec-3", KEY);
    const rows = [
      { what: "the service knows it", key: KEY, hide: [], expected: "rec-svc" },
      { what: "the latest noted", key: OTHER, hide: [], expected: "rec-2" },
      { what: "the latest was deleted", key: OTHER, hide: ["rec-2"], expected: "rec-1" },
      { what: "all were deleted", key: OTHER, hide: ["rec-1", "rec-2"], expected: null },
      { what: "a meeting nobody recorded", key: "acc-1\u0000ev-none", hide: [], expected: null },
    ];
    for (const row of rows) {
      for (const id of row.hide) page.hidden.hideMeeting(id);
      assert.equal(recordingOfKey(row.key, service), row.expected, row.what);
    }
    assert.equal(recordingOfKey(KEY, new Map()), "rec-3", "without the service's word, ours");
  });

  it("by default asks the last answer read for the signed-in user", async () => {
    page.service.on(GET, () => ({ ...ANSWER, recorded: [{ accountId: "acc-1", eventId: "ev-standup", recordingId: "rec-svc" }] }));
    assert.equal(recordingOfKey(KEY), null);
    await readUpcoming();
    assert.equal(recordingOfKey(KEY), "rec-svc");
    user.id = "u-boris";
    assert.equal(recordingOfKey(KEY), null);
  });

  it("forgets ours once the service lists the same recording for the same meeting", () => {
    noteRecordedEvent("rec-1", KEY);
    noteRecordedEvent("rec-2", KEY);
    noteRecordedEvent("rec-3", OTHER);
    tidyRecordedEvents([
      { accountId: "acc-1", eventId: "ev-standup", recordingId: "rec-1" },
      { accountId: "acc-1", eventId: "ev-review", recordingId: "rec-3" },
      { accountId: "acc-1", eventId: "ev-standup", recordingId: "rec-elsewhere" },
    ]);
    assert.equal(recordedEventOf("rec-1"), null, "the service says it now");
    assert.equal(recordedEventOf("rec-2"), KEY, "not listed by the service yet");
    assert.equal(recordedEventOf("rec-3"), OTHER, "the service has it under another meeting: ours still says which");
  });
});
