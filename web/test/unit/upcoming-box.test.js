import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { resetAccountFlags } from "../../src/account/flags.js";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform } from "../../src/app/page.js";
import { INVITE_AWAY_KEY, INVITE_CARDS, inviteCards } from "../../src/calendar/invites.js";
import { takeLastTakenOffer } from "../../src/calendar/offers.js";
import { todaysRows, upcomingBox } from "../../src/calendar/upcoming-box.js";
import {
  EMPTY_UPCOMING,
  forgetUpcoming,
  noteRecordedEvent,
  readUpcoming,
  recordedEventOf,
  resetUpcoming,
  takeUpcomingChoice,
} from "../../src/calendar/upcoming.js";
import { crumbText } from "../../src/diag/trail.js";
import { inviteChoiceOf } from "../../src/record/invite.js";
import { publishLive, resetLive } from "../../src/record/live.js";
import { useHost } from "../../src/shared/host.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

/** 10:50 in Sofia, the day after the clocks went forward. */
const NOW = Date.UTC(2026, 2, 30, 7, 50, 0);
const MIN = 60_000;
const GET = "GET /v1/calendar/upcoming";
const ME = "GET /v1/me";

/** @type {{ stop: () => void }[]} */
let built = [];
const bed = pageBed({
  start: NOW,
  teardown: () => {
    for (const made of built) made.stop();
    built = [];
  },
});

/** @param {number} ms after now @returns {string} */
const iso = (ms) => new Date(NOW + ms).toISOString();

/**
 * A timed meeting of today.
 * @param {string} id @param {number} startIn ms from now @param {Record<string, unknown>} [over]
 */
const meeting = (id, startIn, over = {}) => ({
  id,
  accountId: "acc-1",
  title: "Meeting " + id,
  startsAt: iso(startIn),
  endsAt: iso(startIn + 30 * MIN),
  ...over,
});
/** @param {{ accountId: string, id: string }} e */
const keyOf = (e) => e.accountId + "\u0000" + e.id;

/** @type {ReturnType<typeof installFakePage>} */
let page;
const user = { id: "u-ana" };
/** @type {[string, unknown?][]} */
let moves = [];
const router = {
  toRecord: () => {
    moves.push(["record"]);
    return Promise.resolve();
  },
  /** @param {string} id */
  toDetail: (id) => moves.push(["detail", id]),
  /** @param {unknown} options */
  toProfile: (options) => moves.push(["profile", options]),
  toAssistant: () => moves.push(["assistant"]),
};

beforeEach(() => {
  resetUpcoming();
  resetLive();
  takeLastTakenOffer();
  user.id = "u-ana";
  moves = [];
  page = installFakePage({ user });
  keepPlatform({ calendars: { connect: () => null } });
});

/** @param {() => void} [offering] */
function openBox(offering = () => {}) {
  const box = upcomingBox(router, offering);
  built.push(box);
  document.body.append(box.node);
  return box;
}

/** A box that has read `answer`. @param {unknown} answer @param {() => void} [offering] */
async function boxWith(answer, offering) {
  page.service.on(GET, () => answer);
  const box = openBox(offering);
  await settle();
  return box;
}

/** What each row shows. @param {{ node: HTMLElement }} box */
function rowsOf(box) {
  return [...box.node.querySelectorAll(".up-list > .up-row")].map((row) => ({
    when: row.querySelector(".up-when")?.textContent,
    title: row.querySelector(".up-line > .row-title")?.textContent,
    who: row.querySelector(".up-who")?.textContent ?? null,
    act: row.querySelector(".up-act")?.textContent ?? null,
    now: row.querySelector(".up-when")?.classList.contains("up-now") === true,
    working: row.querySelector(".up-when > .working") !== null,
  }));
}

/** @param {{ node: HTMLElement }} box @param {string} title @returns {HTMLButtonElement} */
function rowTitled(box, title) {
  const row = [...box.node.querySelectorAll(".up-list > .up-row")].find((r) => r.querySelector(".row-title")?.textContent === title);
  if (!row) throw new Error("no row " + title);
  return /** @type {HTMLButtonElement} */ (row);
}

/** @param {string} kind */
const reported = (kind) => bed.out.lines.filter((l) => l.text.startsWith("[ulvo] " + kind + ":")).length;

/** @param {string | null} eventKey @returns {import("../../src/record/live.js").LiveRecording} */
const liveOf = (eventKey, writtenSec = 10) => ({
  writtenSec,
  state: "recording",
  meetingId: "rec-live",
  eventKey,
  held: false,
  hold: () => {},
  stop: () => {},
});

describe("the box's reads", () => {
  it("shares one GET with the Record screen's read", async () => {
    const answer = held();
    page.service.on(GET, () => answer.promise);
    const forRecord = readUpcoming();
    const box = openBox();
    assert.equal(page.service.count(GET), 1);
    assert.equal(box.node.hidden, true, "hidden until read");
    answer.resolve({ events: [meeting("a", 20 * MIN)] });
    assert.equal((await forRecord).events.length, 1);
    await settle();
    assert.equal(box.node.hidden, false);
    assert.deepEqual(rowsOf(box).map((r) => r.title), ["Meeting a"]);
  });

  it("keeps its rows when a calendar change overtakes a read, and takes the read after it", async () => {
    const box = await boxWith({ events: [meeting("a", 20 * MIN)] });
    const overtaken = held();
    page.service.on(GET, () => overtaken.promise);
    box.refresh();
    const otherCaller = readUpcoming();
    forgetUpcoming();
    overtaken.resolve({ events: [meeting("b", 40 * MIN)] });
    assert.deepEqual(await otherCaller, EMPTY_UPCOMING, "every other caller gets the empty answer");
    await settle();
    assert.deepEqual(rowsOf(box).map((r) => r.title), ["Meeting a"]);
    assert.equal(reported("upcoming_section"), 0, "an overtaken read is no failure");

    page.service.on(GET, () => ({ events: [] }));
    box.refresh();
    await settle();
    assert.equal(box.node.hidden, true, "a good read of nothing empties it");
  });

  it("ignores a failure, reporting it, whether it showed something or not", async () => {
    page.service.on(GET, () => Promise.reject(new ApiError("upstream calendar timeout", 502)));
    const box = openBox();
    await settle();
    assert.equal(box.node.hidden, true);
    assert.equal(reported("upcoming_section"), 1);

    page.service.on(GET, () => ({ events: [meeting("a", 20 * MIN)], connected: 0 }));
    box.refresh();
    await settle();
    page.service.on(GET, () => Promise.reject(new ApiError("offline", 0)));
    box.refresh();
    await settle();
    assert.equal(reported("upcoming_section"), 2);
    assert.deepEqual(rowsOf(box).map((r) => r.title), ["Meeting a"], "the rows stay");
    assert.equal(box.offering(), true, "and so does the note");
  });

  it("lets the read started last win, so one user's late answer never shows to the next", async () => {
    const anas = held();
    const boriss = held();
    const answers = [anas.promise, boriss.promise];
    page.service.on(GET, () => answers.shift());
    const box = openBox();
    user.id = "u-boris";
    box.refresh();
    assert.equal(page.service.count(GET), 2);
    boriss.resolve({ events: [meeting("boris", 20 * MIN)] });
    await settle();
    anas.resolve({ events: [meeting("ana", 20 * MIN)] });
    await settle();
    assert.deepEqual(rowsOf(box).map((r) => r.title), ["Meeting boris"]);
  });

  it("reads again when the page is shown and when a recording ends, and not after stop", async () => {
    const box = await boxWith({ events: [meeting("a", 20 * MIN)] });
    const visibility = (/** @type {string} */ state) => {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      document.dispatchEvent(new window.Event("visibilitychange"));
    };
    visibility("hidden");
    assert.equal(page.service.count(GET), 1, "hiding reads nothing");
    visibility("visible");
    assert.equal(page.service.count(GET), 2);
    await settle();

    publishLive(liveOf(null));
    publishLive(liveOf(null, 20));
    assert.equal(page.service.count(GET), 2, "a recording going on reads nothing");
    publishLive(null);
    assert.equal(page.service.count(GET), 3);
    await settle();

    const late = held();
    page.service.on(GET, () => late.promise);
    box.refresh();
    box.stop();
    late.resolve({ events: [] });
    await settle();
    assert.deepEqual(rowsOf(box).map((r) => r.title), ["Meeting a"], "a late answer is dropped");
    publishLive(liveOf(null));
    publishLive(null);
    visibility("visible");
    assert.equal(page.service.count(GET), 4, "no listener is left");
  });
});

describe("the rows", () => {
  it("show today's meetings not yet over, by start, with the time words moving on every 30 s", async () => {
    const events = [
      meeting("15m1s", 15 * MIN + 1000),
      meeting("ended", -60 * MIN, { endsAt: iso(0) }),
      meeting("15m", 15 * MIN),
      meeting("all-day", -60 * MIN, { allDay: true, endsAt: iso(12 * 60 * MIN) }),
      meeting("14m30s", 14 * MIN + 30_000),
      meeting("unreadable", 5 * MIN, { startsAt: "soon" }),
      meeting("started", -5 * MIN),
      meeting("tomorrow", 21 * 60 * MIN),
      meeting("from yesterday", -12 * 60 * MIN, { endsAt: iso(60 * MIN) }),
      meeting("at once", 0),
      meeting("10m10s", 10 * MIN + 10_000),
    ];
    const box = await boxWith({ events });
    const table = [
      { title: "Meeting started", when: "now", now: true, later: "now" },
      { title: "Meeting at once", when: "now", now: true, later: "now" },
      { title: "Meeting 10m10s", when: "in 11 min", now: false, later: "in 10 min" },
      { title: "Meeting 14m30s", when: "in 15 min", now: false, later: "in 14 min" },
      { title: "Meeting 15m", when: "in 15 min", now: false, later: "in 15 min" },
      { title: "Meeting 15m1s", when: "11:05", now: false, later: "in 15 min" },
    ];
    const rows = rowsOf(box);
    assert.deepEqual(
      rows.map((r) => [r.title, r.when, r.now, r.act]),
      table.map((t) => [t.title, t.when, t.now, "Record"]),
    );
    bed.time.clock.advance(30_000);
    assert.deepEqual(
      rowsOf(box).map((r) => [r.title, r.when]),
      table.map((t) => [t.title, t.later]),
    );
    assert.equal(page.service.count(GET), 1, "a redraw reads nothing");
  });

  it("end today at the next local midnight, also on the 23-hour day the clocks go forward", () => {
    const evening = Date.UTC(2026, 2, 29, 20, 0, 0);
    /** @param {string} id @param {string} startsAt */
    const at = (id, startsAt) => ({ id, accountId: "acc-1", startsAt, endsAt: "2026-03-29T23:00:00Z" });
    const events = [
      at("after midnight", "2026-03-29T21:30:00Z"),
      at("at the next midnight", "2026-03-29T21:00:00Z"),
      at("just before it", "2026-03-29T20:59:59Z"),
      at("at this midnight", "2026-03-28T22:00:00Z"),
      at("before this midnight", "2026-03-28T21:59:00Z"),
    ];
    assert.deepEqual(
      todaysRows(events, evening).map((r) => r.event.id),
      ["at this midnight", "just before it"],
    );
  });

  it("name the meeting being recorded, the recorded ones, and offer nothing while another recording runs", async () => {
    const live = meeting("live", -10 * MIN);
    const done = meeting("done", -20 * MIN);
    const other = meeting("other", 30 * MIN, { title: "  " });
    const box = await boxWith({
      events: [live, done, other],
      recorded: [{ accountId: "acc-1", eventId: "done", recordingId: "rec-done" }],
    });
    const byTitle = () => rowsOf(box).map((r) => [r.title, r.when, r.working, r.act]);
    assert.deepEqual(byTitle(), [
      ["Meeting done", "Recorded", false, "Open"],
      ["Meeting live", "now", false, "Record"],
      ["Untitled meeting", "11:20", false, "Record"],
    ]);
    publishLive(liveOf(keyOf(live)));
    assert.deepEqual(byTitle(), [
      ["Meeting done", "Recorded", false, "Open"],
      ["Meeting live", "Recording", true, "Open"],
      ["Untitled meeting", "11:20", false, null],
    ]);
    publishLive(liveOf(null));
    assert.deepEqual(byTitle()[1], ["Meeting live", "now", false, null], "the recording was told it is of no meeting");
    assert.equal(page.service.count(GET), 1, "drawn again without a read");
  });

  it("name up to three attendees and count the rest", async () => {
    /** @param {string[]} names */
    const withNames = (id, /** @type {string[]} */ names) => meeting(id, 20 * MIN, { attendees: names.map((name) => ({ name })) });
    const box = await boxWith({
      events: [
        withNames("none", []),
        withNames("two", ["Ana Petrova", "Boris Ivanov"]),
        withNames("three", ["Ana", "Boris", "Vera"]),
        withNames("five", ["Ana", "Boris", "Vera", "Georgi", "Dora"]),
        withNames("addresses", ["bo@example.test"]),
      ],
    });
    assert.deepEqual(
      rowsOf(box).map((r) => [r.title, r.who]),
      [
        ["Meeting none", null],
        ["Meeting two", "Ana Petrova, Boris Ivanov"],
        ["Meeting three", "Ana, Boris, Vera"],
        ["Meeting five", "Ana, Boris, Vera and 2 more"],
        ["Meeting addresses", null],
      ],
    );
  });

  it("show hostile titles and names as text", async () => {
    const hostile = "<img src=x onerror=alert(1)>";
    const box = await boxWith({ events: [meeting("h", 20 * MIN, { title: hostile, attendees: [{ name: "Q3 $& costs" }] })] });
    assert.deepEqual(rowsOf(box).map((r) => [r.title, r.who]), [[hostile, "Q3 $& costs"]]);
    assert.equal(box.node.querySelector("img"), null);
  });
});

describe("a press on a row", () => {
  it("opens a recorded meeting, goes to the recording under way, or takes the meeting for the Record screen", async () => {
    const done = meeting("done", -20 * MIN);
    const next = meeting("next", 10 * MIN, { title: "Budget review", attendees: [{ name: "Ana Petrova" }] });
    const box = await boxWith({
      events: [done, next],
      recorded: [{ accountId: "acc-1", eventId: "done", recordingId: "rec-done" }],
    });

    rowTitled(box, "Meeting done").click();
    assert.deepEqual(moves, [["detail", "rec-done"]]);

    publishLive(liveOf("acc-9\u0000elsewhere"));
    rowTitled(box, "Budget review").click();
    assert.deepEqual(moves.at(-1), ["record"]);
    assert.equal(takeLastTakenOffer(), null, "nothing taken while recording");
    assert.equal(takeUpcomingChoice(), null);

    publishLive(null);
    await settle();
    bed.time.clock.advance(1000);
    rowTitled(box, "Budget review").click();
    assert.deepEqual(moves.at(-1), ["record"]);
    assert.deepEqual(takeLastTakenOffer(), { eventId: "next", at: NOW + 1000, via: "list", how: "card" });
    assert.deepEqual(takeUpcomingChoice(), inviteChoiceOf(next));
    assert.match(crumbText(), /upcoming_opened/);
    assert.match(crumbText(), /upcoming_taken minutes=10$/);
    assert.doesNotMatch(crumbText(), /Budget|Ana/, "events carry figures only");
  });

  it("knows recordings from the service first and from this page life after, skipping deleted ones", async () => {
    const a = meeting("a", -20 * MIN);
    const b = meeting("b", -10 * MIN);
    const c = meeting("c", 20 * MIN);
    noteRecordedEvent("rec-a", keyOf(a));
    noteRecordedEvent("rec-b-old", keyOf(b));
    noteRecordedEvent("rec-b-deleted", keyOf(b));
    page.hidden.hideMeeting("rec-b-deleted");
    noteRecordedEvent("rec-c-deleted", keyOf(c));
    page.hidden.hideMeeting("rec-c-deleted");
    const box = await boxWith({
      events: [a, b, c],
      recorded: [
        { accountId: "acc-1", eventId: "a", recordingId: "rec-a" },
        { accountId: "acc-1", eventId: "c", recordingId: "rec-c-service" },
      ],
    });
    assert.deepEqual(rowsOf(box).map((r) => r.when), ["Recorded", "Recorded", "Recorded"]);
    assert.equal(recordedEventOf("rec-a"), null, "the service lists it now: ours goes");
    assert.equal(recordedEventOf("rec-b-old"), keyOf(b), "the service does not list it yet");
    for (const [title, id] of [["Meeting a", "rec-a"], ["Meeting b", "rec-b-old"], ["Meeting c", "rec-c-service"]]) {
      rowTitled(box, title).click();
      assert.deepEqual(moves.at(-1), ["detail", id], title);
    }

    page.hidden.hideMeeting("rec-b-old");
    bed.time.clock.advance(30_000);
    assert.equal(rowsOf(box)[1].when, "now", "all of this page's recordings of it were deleted");
  });
});

describe("the note card", () => {
  it("asks for a calendar, or for one to be connected again, only where calendars connect", async () => {
    const table = [
      { what: "none connected", answer: { connected: 0 }, row: "Connect a calendar", note: null },
      { what: "the service did not say", answer: {}, row: null, note: null },
      {
        what: "reconnect with access not granted",
        answer: { connected: 2, unread: [{ reason: "partial", provider: "microsoft" }, { reason: "reconnect", provider: "google", scopeGap: true }] },
        row: "Reconnect Google Calendar",
        note: "Allow calendar access when you connect again",
      },
      {
        what: "reconnect of a provider without a name",
        answer: { connected: 1, unread: [{ reason: "reconnect", provider: "zoho", scopeGap: false }] },
        row: "Reconnect zoho",
        note: null,
      },
      { what: "only a partial read", answer: { connected: 1, unread: [{ reason: "partial", provider: "google" }] }, row: null, note: null },
      { what: "no calendars on this platform", answer: { connected: 0 }, platform: {}, row: null, note: null },
    ];
    for (const row of table) {
      if (row.platform) keepPlatform(row.platform);
      let told = 0;
      const box = await boxWith(row.answer, () => (told += 1));
      const button = box.node.querySelector(".up-note > .up-row.up-do");
      assert.equal(button?.querySelector(".row-title")?.textContent ?? null, row.row, row.what);
      assert.equal(box.node.querySelector(".up-note > .muted.set-note")?.textContent ?? null, row.note, row.what);
      assert.equal(box.offering(), row.row !== null, row.what);
      assert.equal(told, row.row !== null ? 1 : 0, row.what);
      assert.equal(box.node.hidden, row.row === null, row.what + ": no rows, so the note decides");
      assert.equal(box.node.querySelector(".up-head")?.hidden, true, row.what + ": no heading without rows");
      if (button) {
        assert.equal(button.querySelector(".up-chev")?.textContent, "›");
        /** @type {HTMLElement} */ (button).click();
        assert.deepEqual(moves.at(-1), ["profile", { door: "calendar", via: "list" }], row.what);
      }
      keepPlatform({ calendars: { connect: () => null } });
    }
  });

  it("tells the invite cards when it comes and goes, and only then", async () => {
    let told = 0;
    const box = await boxWith({ connected: 0, events: [meeting("a", 20 * MIN)] }, () => (told += 1));
    assert.deepEqual([told, box.offering()], [1, true]);
    const order = [...box.node.children].map((c) => c.className);
    assert.deepEqual(order, ["aside-card up-note", "up-head", "aside-card up-list"]);
    for (const [connected, expected] of [[1, [2, false]], [2, [2, false]], [0, [3, true]]]) {
      page.service.on(GET, () => ({ connected, events: [meeting("a", 20 * MIN)] }));
      box.refresh();
      await settle();
      assert.deepEqual([told, box.offering()], expected, "connected " + connected);
    }
  });
});

describe("the invite cards", () => {
  /** @type {MemoryStorage} */
  let storage;
  beforeEach(() => {
    resetAccountFlags();
    storage = new MemoryStorage();
    useHost({ storage: () => storage });
  });

  /** @param {() => boolean} [held] */
  function openCards(held = () => false) {
    const cards = inviteCards(router, held);
    built.push(cards);
    document.body.append(cards.node);
    return cards;
  }
  /** @param {{ node: HTMLElement }} cards */
  const cardOf = (cards) => cards.node.querySelector(".aside-card.invite");

  it("offer the assistant only, once the flags are read, with its parts in order", async () => {
    assert.deepEqual(INVITE_CARDS.map((c) => c.name), ["mac", "assistant", "watch"]);
    const me = held();
    page.service.on(ME, () => me.promise);
    const cards = openCards();
    assert.equal(cardOf(cards), null, "nothing before the flags are read");
    assert.equal(cards.node.hidden, true);
    me.resolve({ already: { mac: false, assistant: false } });
    await settle();
    const card = cardOf(cards);
    assert.ok(card);
    assert.deepEqual(
      [...card.children].map((c) => c.className),
      ["invite-head", "invite-why", "invite-actions", "invite-x", "invite-cost"],
    );
    assert.equal(card.querySelector(".invite-head")?.textContent, "Ask your meetings");
    assert.equal(card.querySelector(".invite-cost")?.textContent, "2 minutes, in a browser");
    const x = /** @type {HTMLElement} */ (card.querySelector("button.invite-x"));
    assert.deepEqual([x.textContent, x.getAttribute("aria-label"), x.title], ["×", "Hide", "Hide"]);
    /** @type {HTMLElement} */ (card.querySelector(".invite-actions > button.btn.invite-do")).click();
    assert.deepEqual(moves, [["assistant"]]);
    assert.match(crumbText(), /invite_seen[\s\S]*invite_pressed/);
  });

  it("show nothing while held or once the account has the assistant, and show again when that changes", async () => {
    let holding = true;
    page.service.on(ME, () => ({ already: { assistant: false } }));
    const cards = openCards(() => holding);
    await settle();
    assert.equal(cardOf(cards), null, "held");
    assert.match(crumbText(), /invite_held/);
    holding = false;
    cards.repaint();
    assert.ok(cardOf(cards));

    page.service.on(ME, () => ({ already: { assistant: true } }));
    window.dispatchEvent(new window.Event("focus"));
    await settle();
    assert.equal(cardOf(cards), null, "the flags read again on focus");
    page.service.on(ME, () => ({ already: { assistant: false } }));
    document.dispatchEvent(new window.Event("visibilitychange"));
    await settle();
    assert.ok(cardOf(cards), "and when the page is shown");
    assert.equal(page.service.count(ME), 3);
  });

  it("'×' keeps the card away for that user only, even when storage drops the write", async () => {
    page.service.on(ME, () => ({ already: {} }));
    for (const failWrite of [false, true]) {
      resetAccountFlags();
      storage = new MemoryStorage({ [INVITE_AWAY_KEY]: JSON.stringify({ "u-old:mac": 5, "u-old:watch": "soon" }) }, { failWrite });
      user.id = "u-ana";
      const first = openCards();
      await settle();
      /** @type {HTMLElement} */ (cardOf(first)?.querySelector(".invite-x")).click();
      assert.equal(cardOf(first), null, "gone at once");
      const again = openCards();
      await settle();
      assert.equal(cardOf(again), null, "and on the next list");

      user.id = "u-boris";
      const boris = openCards();
      await settle();
      assert.ok(cardOf(boris), "another user still sees it");

      const stored = JSON.parse(storage.map.get(INVITE_AWAY_KEY) ?? "{}");
      assert.deepEqual(stored, failWrite ? { "u-old:mac": 5, "u-old:watch": "soon" } : { "u-old:mac": 5, "u-ana:assistant": null });

      resetAccountFlags();
      user.id = "u-ana";
      const afterSignOut = openCards();
      await settle();
      assert.equal(cardOf(afterSignOut) === null, !failWrite, "kept for good only where storage took it");
    }
  });

  it("stay away until a stored time, and read junk in storage as nothing away", async () => {
    page.service.on(ME, () => ({ already: {} }));
    for (const text of ["[1]", "not json", JSON.stringify({ "u-ana:assistant": "later" })]) {
      storage = new MemoryStorage({ [INVITE_AWAY_KEY]: text });
      const cards = openCards();
      await settle();
      assert.ok(cardOf(cards), text);
    }
    storage = new MemoryStorage({ [INVITE_AWAY_KEY]: JSON.stringify({ "u-ana:assistant": NOW + 1000 }) });
    const cards = openCards();
    await settle();
    assert.equal(cardOf(cards), null);
    bed.time.clock.advance(1000);
    cards.repaint();
    assert.ok(cardOf(cards), "back at the stored time");
  });
});
