import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { bestInvite, inviteChoiceOf } from "../../src/record/invite.js";
import {
  NOT_RECORDING,
  START_CANCELLED_OPENED,
  START_CANCELLED_UNOPENED,
  callTitle,
  cancellableRecorder,
  deniedDetail,
  isStartCancellation,
  mayDeleteMeeting,
  mayDiscard,
  mergeNoteLines,
  startRefusal,
  stopRow,
} from "../../src/record/logic.js";
import { initLanguage } from "../../src/strings/index.js";
import { held, settle } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});



/**
 * A platform recorder whose starts the test settles; it notes every call in order.
 * @returns {{ recorder: any, calls: string[], starts: ReturnType<typeof deferred>[] }}
 */
function fakeRecorder() {
  /** @type {string[]} */
  const calls = [];
  /** @type {ReturnType<typeof deferred>[]} */
  const starts = [];
  const recorder = {
    /** @param {string} id @param {unknown} texts */
    start(id, texts) {
      calls.push("start " + id + " " + JSON.stringify(texts));
      const d = held();
      starts.push(d);
      return d.promise;
    },
    async stop() {
      calls.push("stop");
      return { audio: "/rec/m-1.ogg", fileDurationSec: 4 };
    },
    async status() {
      return { recording: true };
    },
    pause() {
      return "paused";
    },
  };
  return { recorder, calls, starts };
}

/** @param {Promise<unknown>} promise @returns {Promise<{ ok: boolean, value: unknown }>} */
function outcome(promise) {
  return promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, value: error instanceof Error ? error.message : error }),
  );
}

describe("cancellableRecorder", () => {
  it("keeps the recorder's other members and calls the real start at once, with the id and texts", async () => {
    const { recorder, calls, starts } = fakeRecorder();
    const wrapped = cancellableRecorder(recorder);
    assert.equal(wrapped.status, recorder.status);
    assert.equal(wrapped.pause(), "paused");
    const started = wrapped.start("m-1", { title: "t" });
    // No await in between: the real start must already have been asked.
    assert.deepEqual(calls, ['start m-1 {"title":"t"}']);
    starts[0].resolve({ path: "/rec/m-1.ogg" });
    assert.deepEqual(await started, { path: "/rec/m-1.ogg" });
  });

  it("a stop during a pending start that succeeds waits for it, then stops once", async () => {
    const { recorder, calls, starts } = fakeRecorder();
    const wrapped = cancellableRecorder(recorder);
    const started = outcome(wrapped.start("m-1"));
    const stopped = outcome(wrapped.stop());
    await settle();
    assert.deepEqual(calls, ["start m-1 undefined"], "the real stop waits for the start");
    starts[0].resolve(undefined);
    assert.deepEqual(await started, { ok: false, value: START_CANCELLED_OPENED });
    assert.deepEqual(await stopped, { ok: true, value: { audio: "/rec/m-1.ogg", fileDurationSec: 4 } });
    await settle();
    assert.deepEqual(calls, ["start m-1 undefined", "stop"]);
  });

  it("a stop during a pending start that is refused fails with 'not recording' and never stops", async () => {
    const { recorder, calls, starts } = fakeRecorder();
    const wrapped = cancellableRecorder(recorder);
    const started = outcome(wrapped.start("m-1"));
    const stopped = outcome(wrapped.stop());
    starts[0].reject("a recording is already open");
    assert.deepEqual(await started, { ok: false, value: START_CANCELLED_UNOPENED });
    assert.deepEqual(await stopped, { ok: false, value: NOT_RECORDING });
    await settle();
    assert.deepEqual(calls, ["start m-1 undefined"]);
  });

  it("a start nobody cancelled passes its answer through, and a later stop is the real one", async () => {
    const { recorder, calls, starts } = fakeRecorder();
    const wrapped = cancellableRecorder(recorder);
    const started = wrapped.start("m-1");
    starts[0].resolve("opened");
    assert.equal(await started, "opened");
    assert.deepEqual(await wrapped.stop(), { audio: "/rec/m-1.ogg", fileDurationSec: 4 });
    assert.deepEqual(calls, ["start m-1 undefined", "stop"]);
  });

  it("a start nobody cancelled fails with the native refusal itself", async () => {
    const { recorder, calls, starts } = fakeRecorder();
    const wrapped = cancellableRecorder(recorder);
    const refusal = new Error("permission denied: microphone blocked");
    const started = wrapped.start("m-1");
    starts[0].reject(refusal);
    await assert.rejects(started, (error) => error === refusal);
    // Nothing is pending any more: the stop goes straight to the recorder, whose own answer counts.
    await wrapped.stop();
    assert.deepEqual(calls, ["start m-1 undefined", "stop"]);
  });

  it("a start that throws before it returns a promise is a refusal like any other", async () => {
    const wrapped = cancellableRecorder({
      start() {
        throw new Error("bridge gone");
      },
      async stop() {},
    });
    await assert.rejects(wrapped.start("m-1"), /bridge gone/);
  });

  it("tells its own cancellations from the native refusals", () => {
    /** @type {[unknown, boolean][]} */
    const cases = [
      [START_CANCELLED_OPENED, true],
      [START_CANCELLED_UNOPENED, true],
      [NOT_RECORDING, false],
      ["a recording is already open", false],
      ["start cancelled", false],
      [null, false],
    ];
    for (const [text, expected] of cases) assert.equal(isStartCancellation(text), expected, String(text));
  });
});

describe("startRefusal and deniedDetail", () => {
  const gap = (/** @type {number} */ n) => " " + "x".repeat(n - 2) + " ";
  /** @type {[unknown, string, string][]} text, kind, detail */
  const cases = [
    ["a recording is already open", "busy", ""],
    ["Ulvo is already recording", "busy", ""],
    ["ALREADY" + gap(20) + "RECORDING", "busy", ""],
    ["ALREADY" + gap(21) + "RECORDING", "other", ""],
    ["already" + gap(20) + "open", "busy", ""],
    ["already" + gap(21) + "open", "other", ""],
    ["already\nopen", "busy", ""],
    ["Permission denied: mic busy", "denied", "mic busy"],
    ["PERMISSION DENIED:   the microphone is blocked  ", "denied", "the microphone is blocked"],
    ["permission denied", "denied", ""],
    ["permission denied:   ", "denied", ""],
    // Only a leading form carries the system's words.
    ["the microphone says permission denied: blocked", "denied", ""],
    ["permission denied: already recording", "busy", "already recording"],
    ["device not found", "other", ""],
    ["", "other", ""],
    [null, "other", ""],
    [{ message: "permission denied: x" }, "other", ""],
  ];
  for (const [text, kind, detail] of cases) {
    it(JSON.stringify(text) + " → " + kind, () => {
      assert.equal(startRefusal(text), kind);
      assert.equal(deniedDetail(text), detail);
    });
  }
});

describe("callTitle", () => {
  /** @type {[unknown, string | null][]} */
  const cases = [
    ["Zoom", "Call in Zoom"],
    ["Chrome", "Meeting in Chrome"],
    [" Edge ", "Meeting in Edge"],
    ["Safari", "Meeting in Safari"],
    ["firefox", "Meeting in firefox"],
    ["Chromebook Meet", "Call in Chromebook Meet"],
    ["Q3 $& app", "Call in Q3 $& app"],
    ["{app}", "Call in {app}"],
    ["", null],
    ["  \t ", null],
    [null, null],
  ];
  for (const [name, title] of cases) {
    it(JSON.stringify(name) + " → " + JSON.stringify(title), () => assert.equal(callTitle(name), title));
  }
});

describe("mergeNoteLines", () => {
  /** @param {string} text @param {number | null} at */
  const line = (text, at) => ({ at, text });

  /** @type {{ name: string, old: { at: number | null, text: string }[], text: string, at: number | null, lines: { at: number | null, text: string }[] }[]} */
  const cases = [
    {
      name: "typing a line in the middle keeps the times around it",
      old: [line("Agenda", 1), line("Decisions", 5)],
      text: "Agenda\nBudget\nDecisions",
      at: 9,
      lines: [line("Agenda", 1), line("Budget", 9), line("Decisions", 5)],
    },
    {
      name: "changing a middle line restamps only that line",
      old: [line("A", 1), line("B", 2), line("C", 3)],
      text: "A\nB, then D\nC",
      at: 7,
      lines: [line("A", 1), line("B, then D", 7), line("C", 3)],
    },
    {
      name: "removing a line keeps the others' times",
      old: [line("A", 1), line("B", 2), line("C", 3)],
      text: "A\nC",
      at: 7,
      lines: [line("A", 1), line("C", 3)],
    },
    {
      name: "a blank or white-space line gets no time",
      old: [line("A", 1)],
      text: "A\n\n  \nB",
      at: 4,
      lines: [line("A", 1), line("", null), line("  ", null), line("B", 4)],
    },
    {
      name: "a line repeated below its twin is new, the twin keeps its time",
      old: [line("x", 1)],
      text: "x\nx",
      at: 5,
      lines: [line("x", 1), line("x", 5)],
    },
    {
      name: "a repeat typed above keeps both old lines' times",
      old: [line("a", 1), line("b", 2)],
      text: "b\na\nb",
      at: 8,
      lines: [line("b", 8), line("a", 1), line("b", 2)],
    },
    {
      name: "before the capture runs every line is unstamped",
      old: [],
      text: "A\nB",
      at: null,
      lines: [line("A", null), line("B", null)],
    },
    {
      name: "unchanged text keeps every time",
      old: [line("A", 1), line("", null), line("B", 2)],
      text: "A\n\nB",
      at: 30,
      lines: [line("A", 1), line("", null), line("B", 2)],
    },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(mergeNoteLines(c.old, c.text, c.at), c.lines));
  }

  it("leaves the old list and its lines untouched", () => {
    const old = [line("A", 1), line("B", 2)];
    const merged = mergeNoteLines(old, "A\nB\nC", 3);
    merged[0].at = 99;
    assert.deepEqual(old, [line("A", 1), line("B", 2)]);
  });
});

describe("stopRow", () => {
  /** @type {[string | null | undefined, boolean, boolean, { id: string, row: string }][]} confirmed, createFailed, attached */
  const cases = [
    ["c-1", false, false, { id: "c-1", row: "ready" }],
    ["c-1", true, true, { id: "c-1", row: "ready" }],
    [null, true, true, { id: "m-1", row: "adopted" }],
    [undefined, true, false, { id: "m-1", row: "failed" }],
    [null, false, false, { id: "m-1", row: "pending" }],
    ["", false, false, { id: "m-1", row: "pending" }],
  ];
  for (const [confirmed, createFailed, attached, expected] of cases) {
    it(`${JSON.stringify(confirmed)}, failed ${createFailed}, attached ${attached} → ${expected.row}`, () => {
      assert.deepEqual(stopRow(confirmed, "m-1", createFailed, attached), expected);
    });
  }
});

describe("mayDiscard and mayDeleteMeeting", () => {
  it("mayDiscard: the user's discard always; a cancel only with a measured file under 10 s", () => {
    /** @type {[string, unknown, boolean][]} */
    const cases = [
      ["button", undefined, true],
      ["button", 3600, true],
      ["too_short", undefined, false],
      ["too_short", null, false],
      ["too_short", Number.NaN, false],
      ["too_short", "5", false],
      ["too_short", 0, true],
      ["too_short", 9.8, true],
      ["too_short", 9.999, true],
      ["too_short", 10, false],
      ["too_short", 10.2, false],
    ];
    for (const [reason, fileSec, expected] of cases) {
      assert.equal(mayDiscard(reason, fileSec), expected, `${reason} ${String(fileSec)}`);
    }
  });

  it("mayDeleteMeeting: only a sweeping platform keeps an opened capture whose file was never measured", () => {
    /** @type {[string, unknown, boolean, boolean, boolean][]} reason, fileSec, sweeps, captureStarted */
    const cases = [
      ["button", undefined, true, true, true],
      ["too_short", undefined, false, true, true],
      ["too_short", undefined, true, false, true],
      ["too_short", undefined, true, true, false],
      ["too_short", null, true, true, false],
      ["too_short", 0, true, true, true],
      ["too_short", 3.5, true, true, true],
    ];
    for (const [reason, fileSec, sweeps, captureStarted, expected] of cases) {
      assert.equal(
        mayDeleteMeeting(reason, fileSec, sweeps, captureStarted),
        expected,
        `${reason} ${String(fileSec)} sweeps ${sweeps} started ${captureStarted}`,
      );
    }
  });
});

describe("bestInvite", () => {
  const AT = Date.parse("2026-03-29T09:00:00.000Z");
  const MIN = 60_000;
  /**
   * An event starting `from` ms after AT and ending `to` ms after it.
   * @param {string} id @param {number} from @param {number} to @param {Record<string, unknown>} [over]
   */
  const ev = (id, from, to, over = {}) => ({
    id,
    accountId: "acc",
    title: id,
    startsAt: new Date(AT + from).toISOString(),
    endsAt: new Date(AT + to).toISOString(),
    allDay: false,
    ...over,
  });
  const pick = (/** @type {unknown[]} */ events) => /** @type {any} */ (bestInvite(events, AT))?.id ?? null;

  /** @type {[string, unknown[], string | null][]} */
  const cases = [
    // Rank 0 (about to start) beats rank 1 (running) even when the running one started nearer.
    ["starting right now beats one running for a minute", [ev("running", -MIN, 30 * MIN), ev("now", 0, 30 * MIN)], "now"],
    ["exactly 5 min before its start is about to start", [ev("running", -MIN, 30 * MIN), ev("soon", 5 * MIN, 30 * MIN)], "soon"],
    ["5 min and 1 ms before is ranked below a running one", [ev("running", -10 * MIN, 30 * MIN), ev("later", 5 * MIN + 1, 30 * MIN)], "running"],
    ["a running one beats one that ended a minute ago", [ev("ended", -3 * MIN, -MIN), ev("running", -14 * MIN, 30 * MIN)], "running"],
    ["the end itself still counts as running", [ev("later", 5 * MIN + 1, 30 * MIN), ev("ending", -60 * MIN, 0)], "ending"],
    ["1 ms after the end ranks with the far ones, by distance", [ev("later", 5 * MIN + 1, 30 * MIN), ev("ended", -60 * MIN, -1)], "later"],
    ["a start exactly 15 min ahead is still looked at", [ev("far", 15 * MIN, 45 * MIN)], "far"],
    ["a start 15 min and 1 ms ahead is not", [ev("far", 15 * MIN + 1, 45 * MIN)], null],
    ["an end exactly 15 min ago is still looked at", [ev("past", -45 * MIN, -15 * MIN)], "past"],
    ["an end 15 min and 1 ms ago is not", [ev("past", -45 * MIN, -15 * MIN - 1)], null],
    ["all-day events are never guessed", [ev("day", 0, 30 * MIN, { allDay: true }), ev("running", -10 * MIN, 30 * MIN)], "running"],
    ["only all-day events: no guess", [ev("day", 0, 30 * MIN, { allDay: true })], null],
    [
      "events with unreadable times are passed over",
      [
        null,
        "text",
        ev("no-start", 0, 30 * MIN, { startsAt: "soon" }),
        ev("no-end", 0, 30 * MIN, { endsAt: undefined }),
        ev("number", 0, 30 * MIN, { startsAt: AT }),
        ev("running", -10 * MIN, 30 * MIN),
      ],
      "running",
    ],
    ["on equal rank the nearest start wins", [ev("earlier", -10 * MIN, 30 * MIN), ev("nearer", -2 * MIN, 30 * MIN)], "nearer"],
    ["on a full tie the first in the list wins", [ev("first", -2 * MIN, 30 * MIN), ev("second", -2 * MIN, 40 * MIN)], "first"],
    ["ties on both sides of the time: the first (ahead)", [ev("ahead", 6 * MIN, 30 * MIN), ev("behind", -6 * MIN, -MIN)], "ahead"],
    ["ties on both sides of the time: the first (behind)", [ev("behind", -6 * MIN, -MIN), ev("ahead", 6 * MIN, 30 * MIN)], "behind"],
    ["no events: no guess", [], null],
  ];
  for (const [name, events, expected] of cases) {
    it(name, () => assert.equal(pick(events), expected));
  }

  it("answers the event object it was given", () => {
    const event = ev("one", 0, 30 * MIN);
    assert.equal(bestInvite([event], AT), event);
  });

  it("gives no guess without a list or a readable time", () => {
    assert.equal(bestInvite(/** @type {any} */ (null), AT), null);
    assert.equal(bestInvite([ev("one", 0, 30 * MIN)], Number.NaN), null);
  });
});

describe("inviteChoiceOf", () => {
  /** @param {Record<string, unknown>} [over] */
  const event = (over = {}) => ({
    id: "ev-1",
    accountId: "acc-1",
    title: "  Weekly sync ",
    startsAt: "2026-03-29T09:02:00Z",
    endsAt: "2026-03-29T09:30:00Z",
    allDay: false,
    attendees: [],
    agenda: "  Budget, then hiring \n",
    ...over,
  });
  const named = (/** @type {unknown[]} */ names) => names.map((name) => ({ name }));
  const attendeesOf = (/** @type {unknown[]} */ names) => inviteChoiceOf(event({ attendees: named(names) })).invite.attendees;

  it("makes the choice, its key and what the service is sent", () => {
    assert.deepEqual(inviteChoiceOf(event({ attendees: named(["Bo"]) })), {
      key: "acc-1\u0000ev-1",
      id: "ev-1",
      title: "Weekly sync",
      startsAt: "2026-03-29T09:02:00Z",
      endsAt: "2026-03-29T09:30:00Z",
      invite: { title: "Weekly sync", attendees: ["Bo"], agenda: "Budget, then hiring" },
      event: { accountId: "acc-1", eventId: "ev-1", startsAt: "2026-03-29T09:02:00Z" },
    });
  });

  it("keeps the names a person would write, once each", () => {
    const long = "Maria " + "Lopez".repeat(12);
    assert.deepEqual(
      attendeesOf([
        "Ana  Petrova",
        "ana petrova",
        " ANA\tPETROVA\n",
        "bo@example.test",
        "Bo",
        "  ",
        null,
        42,
        "a.b@host",
        "Ana @ home.office",
        "Ива Петрова",
        "ИВА ПЕТРОВА",
        long,
        long + " the Second",
      ]),
      ["Ana Petrova", "Bo", "a.b@host", "Ana @ home.office", "Ива Петрова", long.slice(0, 60)],
    );
  });

  it("reads attendees without a usable name, or no list at all, as nobody", () => {
    assert.deepEqual(inviteChoiceOf(event({ attendees: [null, {}, { name: "" }, "Bo"] })).invite.attendees, []);
    assert.deepEqual(inviteChoiceOf(event({ attendees: "Bo, Ana" })).invite.attendees, []);
  });

  it("never cuts a name through an emoji", () => {
    assert.deepEqual(attendeesOf(["a".repeat(59) + "😀"]), ["a".repeat(59)]);
    assert.deepEqual(attendeesOf(["a".repeat(58) + "😀z"]), ["a".repeat(58) + "😀"]);
  });

  it("sends up to 25 names, and none at all for more", () => {
    const people = Array.from({ length: 26 }, (_, i) => "Person " + (i + 1));
    assert.equal(attendeesOf(people.slice(0, 25)).length, 25);
    assert.deepEqual(attendeesOf(people), []);
    // What is dropped does not count towards the 25.
    assert.equal(attendeesOf([...people.slice(0, 25), "person 3", "p26@example.test"]).length, 25);
  });

  it("cuts the sent title at 200 and the agenda at 2,000 without splitting an emoji", () => {
    const cases = [
      { title: "a".repeat(199) + "😀", sent: "a".repeat(199) },
      { title: "a".repeat(198) + "😀" + "b", sent: "a".repeat(198) + "😀" },
      { title: "  " + "a".repeat(200) + "  ", sent: "a".repeat(200) },
    ];
    for (const { title, sent } of cases) {
      const choice = inviteChoiceOf(event({ title }));
      assert.equal(choice.invite.title, sent);
      assert.equal(choice.title, title.trim(), "the shown title is not cut");
    }
    assert.equal(inviteChoiceOf(event({ agenda: "b".repeat(1999) + "😀tail" })).invite.agenda, "b".repeat(1999));
    assert.equal(inviteChoiceOf(event({ agenda: "b".repeat(1998) + "😀tail" })).invite.agenda, "b".repeat(1998) + "😀");
    assert.equal(inviteChoiceOf(event({ agenda: "\n " + "b".repeat(2000) + "c" })).invite.agenda, "b".repeat(2000));
  });

  it("sends no agenda when there is none to read", () => {
    for (const agenda of ["", "  \n\t", null, undefined, 7]) {
      assert.equal(inviteChoiceOf(event({ agenda })).invite.agenda, null, String(agenda));
    }
  });

  it("reads missing members as empty texts", () => {
    assert.deepEqual(inviteChoiceOf(null), {
      key: "\u0000",
      id: "",
      title: "",
      startsAt: "",
      endsAt: "",
      invite: { title: "", attendees: [], agenda: null },
      event: { accountId: "", eventId: "", startsAt: "" },
    });
  });
});
