import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { cancellableRecorder } from "../../src/record/logic.js";
import { NOTES_SAVE_MS, POLL_MS, createRecordScreen } from "../../src/record/screen.js";
import { fill, textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { held, settle } from "../fakes/page.js";

const START = Date.UTC(2026, 2, 28, 23, 30, 0);
const START_ISO = new Date(START).toISOString();
const MINTED = "4b0c2f1e-6d1a-4c3e-9f00-00000000a001";
const HOSTILE = "<img src=x onerror=alert(1)>";
const DOLLARS = "Q3 $& costs";

/** @type {{ stop: () => void }[]} */
let built = [];

const bed = pageBed({
  start: START,
  teardown: () => {
    for (const screen of built) screen.stop();
    built = [];
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
  },
});

/** @param {number} min @returns {string} the instant that many minutes after the clock's start */
const at = (min) => new Date(START + min * 60_000).toISOString();

/** Starts 2 min after the recording: the guess. */
const SYNC = Object.freeze({
  id: "ev-sync",
  accountId: "acc-1",
  title: " Weekly sync ",
  startsAt: at(2),
  endsAt: at(32),
  agenda: "Plan",
  attendees: [{ name: "Ana  Petrova" }, { name: "bo@example.test" }],
});
/** An hour out: offered in the picker, never guessed. */
const BUDGET = Object.freeze({ id: "ev-budget", accountId: "acc-1", title: "Budget review", startsAt: at(60), endsAt: at(90) });
const HOLIDAY = Object.freeze({ id: "ev-off", accountId: "acc-1", title: "Holiday", allDay: true, startsAt: at(-90), endsAt: at(1350) });
/** What the service is sent for each choice. */
const SYNC_SAVE = Object.freeze({
  invite: { title: "Weekly sync", attendees: ["Ana Petrova"], agenda: "Plan" },
  event: { accountId: "acc-1", eventId: "ev-sync", startsAt: at(2) },
});
const BUDGET_SAVE = Object.freeze({
  invite: { title: "Budget review", attendees: [], agenda: null },
  event: { accountId: "acc-1", eventId: "ev-budget", startsAt: at(60) },
});
/** @param {{ accountId: string, id: string }} event */
const keyOf = (event) => event.accountId + "\u0000" + event.id;

const BOTH = Object.freeze({ mic: true, sys: true, micLive: true, sysLive: true });
const DEVICES = Object.freeze({ mic: "USB Mic", output: "Speakers" });

/** A capture_status answer of a running capture. @param {Record<string, unknown>} [over] */
const reading = (over = {}) => ({
  recording: true,
  paused: false,
  elapsedSec: 3,
  writtenSec: 3,
  level: 0.5,
  sources: BOTH,
  devices: DEVICES,
  ...over,
});

/** A capture record as the stop answers it. @param {number} fileSec @param {number} [wallSec] */
const recordOf = (fileSec, wallSec = fileSec) => ({ path: "/rec/" + MINTED + ".ogg", fileDurationSec: fileSec, wallClockSec: wallSec });

/**
 * The platform recorder: every call is noted in the log and answers a promise the test settles, oldest first.
 * @param {(what: string, ...args: unknown[]) => void} note
 */
function fakeRecorder(note) {
  /** @type {Record<string, ReturnType<typeof held>[]>} */
  const waiting = { start: [], status: [], pause: [], resume: [], stop: [] };
  /** @param {string} name */
  const call =
    (name) =>
    (/** @type {unknown[]} */ ...args) => {
      note(name, ...args);
      const d = held();
      waiting[name].push(d);
      return d.promise;
    };
  /** @param {string} name */
  const oldest = (name) => {
    const d = waiting[name].shift();
    if (!d) throw new Error("no " + name + " call is waiting");
    return d;
  };
  return {
    recorder: { start: call("start"), status: call("status"), pause: call("pause"), resume: call("resume"), stop: call("stop") },
    /** @param {string} name @param {unknown} [value] */
    answer: (name, value) => oldest(name).resolve(value),
    /** @param {string} name @param {unknown} failure */
    refuse: (name, failure) => oldest(name).reject(failure),
    /** @param {string} name */
    waiting: (name) => waiting[name].length,
  };
}

/**
 * @typedef {{
 *   app?: string | null, keepPrivate?: boolean, events?: unknown[], draft?: { text: string, timeline: unknown[] } | null,
 *   queueId?: string | null, deleteFails?: number, patchFails?: boolean, attach?: any, wrap?: boolean, shown?: boolean,
 *   collab?: Record<string, any>,
 * }} ScreenOptions
 */

/**
 * The collaborators, each noting its calls in the one ordered log. `overrides` replaces members; for the
 * grouped ones (queue, live, recordings, upcoming, nextPrivate) only the members it names.
 * @param {(what: string, ...args: unknown[]) => void} note @param {ReturnType<typeof held>} creation
 * @param {ScreenOptions} options
 */
function makeCollab(note, creation, options) {
  let deletes = 0;
  /** @type {Record<string, any>} */
  const base = {
    hostRecordDevices: () => {
      const node = document.createElement("div");
      node.className = "rec-devices";
      return { node, using: (/** @type {unknown} */ devices) => note("using", devices), stop: () => note("devicesStop") };
    },
    callApp: () => {
      note("callApp");
      return options.app ?? null;
    },
    discard: async (/** @type {unknown} */ record) => note("discard", record),
    queue: {
      enqueueUpload: (/** @type {unknown[]} */ ...args) => note("enqueue", ...args),
      removeFromQueue: async (/** @type {string} */ id) => note("removeFromQueue", id),
      deleteRecording: async (/** @type {string} */ id) => {
        note("delete", id);
        deletes += 1;
        if (deletes <= (options.deleteFails ?? 0)) throw new Error("service unavailable");
      },
      rememberDone: (/** @type {unknown} */ record) => note("rememberDone", record),
      currentRecordingId: () => options.queueId ?? null,
      saveDraft: (/** @type {unknown[]} */ ...args) => note("saveDraft", ...args),
      readDraft: (/** @type {string} */ id) => {
        note("readDraft", id);
        return options.draft ?? null;
      },
      dropDrafts: (/** @type {unknown[]} */ ...ids) => note("dropDrafts", ...ids),
    },
    live: {
      startLive: (/** @type {string} */ id) => note("startLive", id),
      stopLive: () => note("stopLive"),
      abandonLive: async (/** @type {string} */ id) => note("abandonLive", id),
    },
    recordings: {
      createRecording: (/** @type {unknown[]} */ ...args) => {
        note("create", ...args);
        return creation.promise;
      },
      markRecording: async (/** @type {string} */ id) => note("mark", id),
      patchRecording: async (/** @type {string} */ id, /** @type {unknown} */ body) => {
        note("patch", id, body);
        if (options.patchFails) throw new Error("bad gateway");
      },
    },
    newUuid: () => MINTED,
    publishLive: (/** @type {unknown} */ live) => note("publish", live),
    upcoming: {
      readUpcoming: async () => {
        note("readUpcoming");
        return { events: options.events ?? [] };
      },
      takeUpcomingChoice: () => {
        note("takeUpcomingChoice");
        return null;
      },
      noteRecordedEvent: (/** @type {string} */ id, /** @type {string} */ key) => note("noteRecordedEvent", id, key),
      forgetRecordedEvent: (/** @type {string} */ id) => note("forgetRecordedEvent", id),
    },
    nextPrivate: {
      take: () => {
        note("takePrivate");
        return options.keepPrivate === true;
      },
      giveBack: () => note("giveBackPrivate"),
    },
    settleOffersAtStart: () => {
      note("settleOffers");
      return { offer: "none", how: "card" };
    },
    report: (/** @type {string} */ kind, /** @type {unknown} */ failure, /** @type {unknown} */ properties) =>
      note("report", kind, failure, properties),
    record: (/** @type {string} */ name, /** @type {unknown} */ properties) => note("event", name, properties),
    scheduler: bed.time.clock,
  };
  /** @type {Record<string, any>} */
  const collab = { ...base };
  for (const [key, value] of Object.entries(options.collab ?? {})) {
    const grouped = typeof base[key] === "object" && base[key] !== null && key !== "scheduler";
    collab[key] = grouped ? { ...base[key], ...value } : value;
  }
  return /** @type {any} */ (collab);
}

/** @param {ScreenOptions} [options] */
function makeScreen(options = {}) {
  /** @type {unknown[][]} */
  const log = [];
  const note = (/** @type {string} */ what, /** @type {unknown[]} */ ...args) => void log.push([what, ...args]);
  const creation = held();
  const rec = fakeRecorder(note);
  const host = {
    shown: options.shown ?? true,
    showing: () => host.shown,
    ended: () => note("ended"),
    reopen: () => note("reopen"),
  };
  const navigation = {
    toList: () => note("toList"),
    toRecord: () => note("toRecord"),
    toDetail: (/** @type {string} */ id) => note("toDetail", id),
  };
  const recorder = options.wrap ? cancellableRecorder(rec.recorder) : rec.recorder;
  const screen = createRecordScreen(makeCollab(note, creation, options))(navigation, recorder, host, options.attach);
  built.push(screen);
  document.body.append(screen.node);

  /** @param {string} what */
  const seen = (what) => log.filter((entry) => entry[0] === what).map((entry) => entry.slice(1));
  /** @param {string} selector @returns {HTMLElement} */
  const $ = (selector) => {
    const found = screen.node.querySelector(selector);
    if (!found) throw new Error("no " + selector + " on the screen");
    return /** @type {HTMLElement} */ (found);
  };
  const h = {
    screen,
    log,
    rec,
    creation,
    host,
    $,
    seen,
    /** @param {string} what */
    count: (what) => seen(what).length,
    names: () => log.map((entry) => entry[0]),
    /** @param {string} kind */
    reports: (kind) => seen("report").filter((r) => r[0] === kind),
    /** @param {string} name @returns {any[]} the properties of each such event */
    events: (name) => seen("event").filter((e) => e[0] === name).map((e) => e[1]),
    /** @returns {any} the last publication */
    live: () => seen("publish").at(-1)?.[0],
    stateLine: () => $(".state"),
    clock: () => $(".dock-time").textContent,
    stopButton: () => /** @type {HTMLButtonElement} */ ($(".dock-stop")),
    holdButton: () => /** @type {HTMLButtonElement} */ ($(".dock-hold")),
    dock: () => $(".dock").classList,
    level: () => $(".dots").style.getPropertyValue("--lvl"),
    /** The creation answers, the start succeeds; the first status call is then waiting. */
    async running(created = { id: "srv-1" }) {
      creation.resolve(created);
      rec.answer("start");
      await settle();
    },
    /** Answers the waiting status call, then lets the poll come round again. @param {unknown} answer */
    async status(answer) {
      rec.answer("status", answer);
      await settle();
      bed.time.clock.advance(POLL_MS);
      await settle();
    },
    /** A stop once 12 s are written: the button then reads Stop. */
    async pressStopAt12() {
      await h.status(reading({ elapsedSec: 12, writtenSec: 12 }));
      h.stopButton().click();
      await settle();
    },
    /** @param {string} text */
    type(text) {
      const area = /** @type {HTMLTextAreaElement} */ ($("textarea.notes"));
      area.value = text;
      area.dispatchEvent(new window.Event("input"));
    },
  };
  return h;
}

/** @param {string} selector @returns {HTMLElement | null} */
const inSheet = (selector) => document.querySelector(".sheet-back " + selector);

/** @param {HTMLElement | null} node @returns {HTMLElement} */
function must(node) {
  assert.ok(node, "the element is there");
  return node;
}

/** The picker's rows as [title, time, on] and the none row as [text, on]. */
function pickerRows() {
  return [...document.querySelectorAll(".sheet-back .invite-row")].map((row) =>
    row.classList.contains("invite-none")
      ? [row.textContent, row.classList.contains("on")]
      : [
          row.querySelector(".invite-row-title")?.textContent,
          row.querySelector(".invite-row-when")?.textContent,
          row.classList.contains("on"),
        ],
  );
}

/** @param {ReturnType<typeof makeScreen>} h */
function openPicker(h) {
  h.$(".invite-btn").click();
  bed.time.clock.runFrames();
  return must(document.querySelector(".sheet-back"));
}

/** @param {string} title */
function pickRow(title) {
  const row = [...document.querySelectorAll(".sheet-back .invite-row")].find(
    (r) => (r.querySelector(".invite-row-title")?.textContent ?? r.textContent) === title,
  );
  must(/** @type {HTMLElement | null} */ (row ?? null)).click();
}

describe("making the screen", () => {
  it("publishes, names the call, sends the creation and starts, all before any await; the rest waits for the start", async () => {
    const h = makeScreen({ app: "Zoom" });
    assert.deepEqual(h.names(), ["takePrivate", "publish", "callApp", "create", "takeUpcomingChoice", "start"]);
    assert.deepEqual(h.seen("start"), [[MINTED]]);
    const first = h.live();
    assert.deepEqual(
      { writtenSec: first.writtenSec, state: first.state, meetingId: first.meetingId, eventKey: first.eventKey, held: first.held },
      { writtenSec: 0, state: "recording", meetingId: MINTED, eventKey: null, held: false },
    );
    assert.deepEqual(
      [...h.screen.node.children].map((child) => child.className),
      ["bar", "record-when", "record-invite", "record-note", "record-device", "rec-devices", "notes", "dock-wrap"],
    );
    assert.equal(h.$(".record-when").textContent, "Today 01:30");
    assert.equal(h.$("textarea.notes").getAttribute("placeholder"), textOf("notesPlaceholder"));
    assert.equal(h.clock(), "00:00");
    assert.equal(h.stopButton().textContent, textOf("cancel"));
    assert.equal(h.$(".dots").children.length, 5);
    first.hold();
    assert.equal(h.count("pause"), 0, "nothing to pause before the start answered");

    h.creation.resolve({ id: "srv-1" });
    await settle();
    bed.time.clock.advance(5 * POLL_MS);
    await settle();
    for (const what of ["settleOffers", "status", "mark", "startLive"]) {
      assert.equal(h.count(what), 0, what + " before the start answered");
    }

    h.rec.answer("start");
    await settle();
    assert.equal(h.count("settleOffers"), 1);
    assert.equal(h.count("status"), 1);
    assert.deepEqual(h.seen("mark"), [["srv-1"]]);
    assert.deepEqual(h.seen("startLive"), [[MINTED]]);
    assert.deepEqual(h.events("recording_started"), [{ offer: "none", how: "card" }]);
  });

  const titles = [
    { name: "a browser holds a meeting", app: "Chrome", keepPrivate: false, title: "Meeting in Chrome", callName: 0 },
    { name: "another program holds a call, kept private", app: "Zoom", keepPrivate: true, title: "Call in Zoom", callName: 0 },
    { name: "a blank program name gives no title", app: "   ", keepPrivate: false, title: null, callName: 0 },
    { name: "a call name that throws gives no title", app: undefined, keepPrivate: false, title: null, callName: 1 },
  ];
  for (const c of titles) {
    it("creation arguments: " + c.name, () => {
      const throwing = c.app === undefined;
      const h = makeScreen({
        app: c.app,
        keepPrivate: c.keepPrivate,
        collab: throwing ? { callApp: () => { throw new Error("no call window"); } } : {},
      });
      assert.deepEqual(h.seen("create"), [[START_ISO, "", null, MINTED, null, c.title, c.keepPrivate]]);
      assert.equal(h.reports("call_name").length, c.callName);
      assert.equal(h.count("start"), 1, "the start is not held up by the title");
    });
  }

  const marks = [
    {
      name: "the creation answers after the start: the mark goes to its id",
      settle: (/** @type {any} */ h) => h.creation.resolve({ id: "srv-2" }),
      mark: "srv-2",
      failed: 0,
    },
    {
      name: "the creation fails: the mark falls back to the minted id",
      settle: (/** @type {any} */ h) => h.creation.reject(new Error("offline")),
      mark: MINTED,
      failed: 1,
    },
  ];
  for (const c of marks) {
    it(c.name, async () => {
      const h = makeScreen();
      h.rec.answer("start");
      await settle();
      assert.equal(h.count("status"), 1);
      assert.equal(h.count("startLive"), 1);
      assert.equal(h.count("mark"), 0, "no mark before the creation settled");
      c.settle(h);
      await settle();
      assert.deepEqual(h.seen("mark"), [[c.mark]]);
      assert.equal(h.reports("meeting_create").length, c.failed);
      assert.equal(h.events("meeting_create_failed").length, c.failed);
    });
  }
});

describe("a refused start", () => {
  const refusals = [
    {
      name: "busy",
      failure: new Error("a recording is already open"),
      report: "record_start",
      kind: "busy",
      text: () => textOf("recordAlreadyRunning"),
      reopen: 1,
    },
    {
      name: "denied, with the system's words",
      failure: "Permission denied:  blocked by the administrator ",
      report: "record_permission",
      kind: "denied",
      text: () => "blocked by the administrator",
      reopen: 0,
    },
    {
      name: "denied, without words",
      failure: new Error("Permission denied"),
      report: "record_permission",
      kind: "denied",
      text: () => textOf("micDenied") + " — " + textOf("micDeniedHint"),
      reopen: 0,
    },
    {
      name: "other",
      failure: new Error("the device was unplugged"),
      report: "record_start",
      kind: "other",
      text: () => textOf("recordStartFailed") + " — " + textOf("recordStartHint"),
      reopen: 0,
    },
  ];
  for (const c of refusals) {
    it(c.name + ": says why, goes dead, gives the private mark back and deletes the meeting", async () => {
      const h = makeScreen({ keepPrivate: true });
      await settle();
      h.rec.refuse("start", c.failure);
      await settle();

      assert.equal(h.stateLine().textContent, c.text());
      assert.ok(h.stateLine().classList.contains("bad"));
      assert.ok(h.dock().contains("dead"));
      assert.equal(h.stopButton().textContent, textOf("retry"));
      assert.equal(h.holdButton().hidden, true);
      assert.equal(h.clock(), "00:00");
      assert.equal(h.count("giveBackPrivate"), 1);
      assert.deepEqual(
        h.seen("report").map((r) => [r[0], r[2]]),
        [[c.report, { kind: c.kind }]],
      );
      assert.deepEqual(h.seen("delete"), [[MINTED]]);
      assert.deepEqual(h.seen("dropDrafts"), [[MINTED]]);
      assert.equal(h.live(), null);
      assert.equal(h.count("ended"), 1);
      assert.equal(h.count("devicesStop"), 1);
      assert.equal(h.count("reopen"), c.reopen);
      if (c.reopen) assert.ok(h.names().indexOf("ended") < h.names().indexOf("reopen"), "reopened after ending");
      for (const what of ["status", "mark", "startLive", "settleOffers"]) assert.equal(h.count(what), 0, what);

      // The creation was still on its way: the meeting it makes is deleted too.
      h.creation.resolve({ id: "srv-late" });
      await settle();
      assert.deepEqual(h.seen("delete"), [[MINTED], ["srv-late"]]);

      h.stopButton().click();
      assert.equal(h.count("toRecord"), 1);
      assert.equal(h.count("reopen"), c.reopen, "Retry asks for a new screen, not a reopen");
    });
  }
});

describe("a cancel while the start is still pending", () => {
  it("the start then opens the microphone: the cancel stops it, removes the file and deletes the meeting", async () => {
    const h = makeScreen({ wrap: true });
    h.creation.resolve({ id: "srv-1" });
    await settle();
    h.stopButton().click();
    await settle();
    assert.equal(h.count("stop"), 0, "the real stop waits for the start");
    assert.equal(h.live().state, "stopping");

    h.rec.answer("start");
    await settle();
    assert.equal(h.count("stop"), 1);
    const record = recordOf(1.4);
    h.rec.answer("stop", record);
    await settle();

    assert.deepEqual(h.seen("rememberDone"), [[record]]);
    assert.deepEqual(h.seen("abandonLive"), [[MINTED]]);
    assert.deepEqual(h.seen("discard"), [[record]]);
    assert.deepEqual(h.seen("delete"), [["srv-1"]]);
    assert.deepEqual(h.seen("dropDrafts"), [[MINTED]]);
    assert.equal(h.count("toList"), 1);
    assert.equal(h.live(), null);
    assert.equal(h.count("ended"), 1);
    assert.equal(h.count("enqueue"), 0);
    for (const what of ["status", "startLive", "mark", "settleOffers"]) assert.equal(h.count(what), 0, what);
    assert.equal(h.stateLine().textContent, "", "the cancelled start shows nothing");
    assert.ok(!h.dock().contains("dead"));
    assert.equal(h.seen("report").length, 0);
    assert.deepEqual(h.events("recording_discarded"), [{ reason: "too_short", file_sec: 1.4 }]);
  });

  it("the start is then refused: nothing was opened, so nothing is stopped, and the meeting is deleted", async () => {
    const h = makeScreen({ wrap: true });
    h.creation.resolve({ id: "srv-1" });
    await settle();
    h.stopButton().click();
    await settle();
    h.rec.refuse("start", new Error("the device was unplugged"));
    await settle();

    assert.equal(h.count("stop"), 0);
    for (const what of ["rememberDone", "abandonLive", "discard", "enqueue", "status", "startLive", "mark"]) {
      assert.equal(h.count(what), 0, what);
    }
    assert.deepEqual(h.seen("delete"), [["srv-1"]]);
    assert.deepEqual(h.seen("dropDrafts"), [[MINTED]]);
    assert.equal(h.count("toList"), 1);
    assert.equal(h.count("ended"), 1);
    assert.equal(h.count("reopen"), 0);
    assert.equal(h.stateLine().textContent, "");
    assert.deepEqual(h.seen("report"), [], "neither the refusal nor the 'not recording' stop is reported");
  });

  it("the pill's stop before the start answered takes the same road: no Retry left, the meeting deleted", async () => {
    const h = makeScreen({ wrap: true });
    h.creation.resolve({ id: "srv-1" });
    await settle();
    h.live().stop();
    await settle();
    h.rec.refuse("start", new Error("the device was unplugged"));
    await settle();
    assert.deepEqual(h.seen("delete"), [["srv-1"]]);
    assert.equal(h.count("enqueue"), 0);
    assert.ok(!h.dock().contains("dead"), "no Retry that could only fail again");
    assert.equal(h.live(), null);
    assert.deepEqual(h.seen("report"), []);
  });
});

describe("the status poll", () => {
  it("asks again 250 ms after each answer or failure, one call at a time", async () => {
    const h = makeScreen();
    await h.running();
    assert.equal(h.count("status"), 1);
    bed.time.clock.advance(3000);
    await settle();
    assert.equal(h.count("status"), 1, "a slow answer holds the next call back");

    h.rec.answer("status", reading());
    await settle();
    bed.time.clock.advance(POLL_MS - 1);
    assert.equal(h.count("status"), 1);
    bed.time.clock.advance(1);
    assert.equal(h.count("status"), 2);

    h.rec.refuse("status", new Error("capture plug-in busy"));
    await settle();
    assert.equal(h.clock(), "00:03", "a failed status changes nothing");
    bed.time.clock.advance(POLL_MS);
    assert.equal(h.count("status"), 3);
    assert.equal(h.seen("report").length, 0);
  });

  it("shows the channel note, the meter, the device note and the interruption from one sequence of answers", async () => {
    const h = makeScreen();
    await h.running();
    const FAINT = { ...BOTH, micFaint: true };
    const FELL_BACK = { mic: "Built-in Microphone", output: "Speakers", micFellBack: true };
    const both = textOf("capturingBoth");
    const faint = fill(textOf("micFaint"), "{device}", " (USB Mic)");
    const steps = [
      {
        name: "both heard",
        answer: reading(),
        note: [both, false, false],
        lvl: "0.5",
        device: "",
        state: ["", false],
        live: "recording",
        events: [],
      },
      {
        name: "faint and loud beyond the scale",
        answer: reading({ elapsedSec: 4, writtenSec: 4, level: 1.7, sources: FAINT }),
        note: [faint, true, true],
        lvl: "1",
        device: "",
        state: ["", false],
        live: "recording",
        events: [["capture_faint", undefined]],
      },
      {
        name: "the microphone falls silent",
        answer: reading({ elapsedSec: 5, writtenSec: 5, level: 0, sources: { ...BOTH, micSilent: true } }),
        note: [fill(textOf("micSilent"), "{device}", " (USB Mic)"), true, true],
        lvl: "0",
        device: "",
        state: ["", false],
        live: "recording",
        events: [["capture_loud_again", undefined], ["capture_silent", { key: "micSilent" }]],
      },
      {
        name: "heard again through another microphone",
        answer: reading({ elapsedSec: 6, writtenSec: 6, level: 0, devices: FELL_BACK }),
        note: [both, false, false],
        lvl: "0.12",
        device: fill(textOf("captureMicSwitched"), "{name}", "Built-in Microphone"),
        state: ["", false],
        live: "recording",
        events: [["capture_heard_again", { key: "micSilent" }]],
      },
      {
        name: "stalled, still recovering; faint is not taken while stalled",
        answer: reading({ elapsedSec: 7, writtenSec: 7, level: 0.4, sources: FAINT, stalled: true, recovering: true }),
        note: [faint, true, true],
        lvl: "0.4",
        device: "",
        state: [textOf("captureStalled"), true],
        live: "stalled",
        events: [["recording_stalled", { recovering: true }]],
      },
      {
        name: "stalled, given up recovering",
        answer: reading({ elapsedSec: 8, writtenSec: 7, level: 0.4, sources: FAINT, stalled: true, recovering: false }),
        note: [faint, true, true],
        lvl: "0.4",
        device: "",
        state: [textOf("captureStuck"), true],
        live: "stalled",
        events: [],
      },
      {
        name: "the sound is back, and now the faint microphone counts",
        answer: reading({ elapsedSec: 9, writtenSec: 8, level: 0.6, sources: FAINT }),
        note: [faint, true, true],
        lvl: "0.6",
        device: "",
        state: ["", false],
        live: "recording",
        events: [["capture_faint", undefined]],
      },
    ];
    const watched = new Set(["capture_silent", "capture_heard_again", "capture_faint", "capture_loud_again", "recording_stalled"]);
    let eventsBefore = 0;
    for (const step of steps) {
      await h.status(step.answer);
      const events = h.seen("event").filter((e) => watched.has(/** @type {string} */ (e[0])));
      const note = h.$(".record-note");
      const device = h.$(".record-device");
      assert.deepEqual(
        {
          note: [note.textContent, note.classList.contains("bad"), note.classList.contains("record-loss")],
          noteHidden: note.hidden,
          lvl: h.level(),
          device: device.textContent,
          deviceHidden: device.hidden,
          state: [h.stateLine().textContent, h.stateLine().classList.contains("bad")],
          clock: h.clock(),
          live: h.live().state,
          using: h.seen("using").at(-1)?.[0],
          events: events.slice(eventsBefore),
        },
        {
          note: step.note,
          noteHidden: false,
          lvl: step.lvl,
          device: step.device,
          deviceHidden: step.device === "",
          state: step.state,
          clock: "00:0" + Math.floor(step.answer.writtenSec),
          live: step.live,
          using: step.answer.devices,
          events: step.events,
        },
        step.name,
      );
      eventsBefore = events.length;
    }
  });

  const pendingStops = [
    { name: "shown: the meeting opens", shown: true, detail: [["srv-1"]], leftScreen: 0 },
    { name: "not shown: the recording is queued and nothing opens", shown: false, detail: [], leftScreen: 1 },
  ];
  for (const c of pendingStops) {
    it("a pending stop seen by the poll runs the stop; " + c.name, async () => {
      const h = makeScreen({ shown: c.shown });
      await h.running();
      await h.status(reading({ elapsedSec: 30, writtenSec: 30 }));
      h.rec.answer("status", { recording: false, pendingStop: true, elapsedSec: 61, writtenSec: 61 });
      await settle();
      assert.equal(h.count("stop"), 1);
      assert.equal(h.clock(), textOf("stopping"));
      assert.equal(h.live().state, "stopping");
      bed.time.clock.advance(1000);
      assert.equal(h.rec.waiting("status"), 0, "the poll stopped with the stop");

      const record = recordOf(61);
      h.rec.answer("stop", record);
      await settle();
      assert.deepEqual(h.seen("enqueue"), [["srv-1", record, { text: "", timeline: [], draftKey: MINTED }, false]]);
      const [stopped] = h.events("recording_stopped");
      assert.equal(stopped.stopped_by, "lock_screen");
      assert.equal(stopped.recording_id, "srv-1");
      assert.equal(stopped.left_screen, c.leftScreen);
      assert.deepEqual(h.seen("toDetail"), c.detail);
      assert.equal(h.count("toList"), 0);
      assert.equal(h.count("ended"), 1);
      assert.equal(h.live(), null);
    });
  }
});

describe("cancel before 10 s", () => {
  const files = [
    { name: "a file of 10.2 s is queued instead", fileSec: 10.2, queued: true },
    { name: "a file of 9.8 s is discarded", fileSec: 9.8, queued: false },
  ];
  for (const c of files) {
    it("at 9.9 s written the button still cancels; " + c.name, async () => {
      const h = makeScreen();
      await h.running();
      await h.status(reading({ elapsedSec: 9.9, writtenSec: 9.9 }));
      assert.equal(h.stopButton().textContent, textOf("cancel"));
      h.stopButton().click();
      await settle();
      assert.equal(h.count("stop"), 1);
      assert.equal(h.live().state, "stopping");
      assert.equal(h.count("stopLive"), 1);
      assert.equal(h.$(".record-discard").hidden, true);
      assert.ok(!h.dock().contains("busy"), "a cancel keeps the dock's look");
      const polls = h.count("status");
      bed.time.clock.advance(1000);
      assert.equal(h.count("status"), polls, "the poll stopped");

      const record = recordOf(c.fileSec);
      h.rec.answer("stop", record);
      await settle();
      assert.equal(h.count("toList"), 1);
      assert.equal(h.count("toDetail"), 0);
      assert.equal(h.count("ended"), 1);
      if (c.queued) {
        assert.deepEqual(h.reports("discard_refused"), [
          ["discard_refused", "«Отказ» was holding 10s of audio — queued instead", { reason: "too_short" }],
        ]);
        assert.deepEqual(h.seen("enqueue"), [["srv-1", record, { text: "", timeline: [], draftKey: MINTED }, false]]);
        for (const what of ["delete", "discard", "rememberDone", "abandonLive", "dropDrafts"]) assert.equal(h.count(what), 0, what);
      } else {
        assert.equal(h.reports("discard_refused").length, 0);
        assert.equal(h.count("enqueue"), 0);
        assert.deepEqual(h.seen("rememberDone"), [[record]]);
        assert.deepEqual(h.seen("abandonLive"), [[MINTED]]);
        assert.deepEqual(h.seen("discard"), [[record]]);
        assert.deepEqual(h.seen("delete"), [["srv-1"]]);
        assert.deepEqual(h.seen("dropDrafts"), [[MINTED]]);
      }
    });
  }
});

describe("a discarded meeting", () => {
  it("whose creation fails afterwards is deleted under the minted id and not reported", async () => {
    const h = makeScreen();
    h.rec.answer("start");
    await settle();
    await h.status(reading({ elapsedSec: 2, writtenSec: 2 }));
    h.stopButton().click();
    await settle();
    h.rec.answer("stop", recordOf(2));
    await settle();
    assert.deepEqual(h.seen("delete"), [[MINTED]]);
    h.creation.reject(new Error("offline"));
    await settle();
    assert.deepEqual(h.seen("delete"), [[MINTED]]);
    assert.equal(h.reports("meeting_create").length, 0);
    assert.equal(h.reports("meeting_mark").length, 0);
  });
});

describe("stop", () => {
  it("a failed stop leaves the dock dead with Retry; a second press during a stop does nothing", async () => {
    const h = makeScreen();
    await h.running();
    await h.status(reading({ elapsedSec: 12.4, writtenSec: 12.4 }));
    assert.equal(h.stopButton().textContent, textOf("stop"));
    h.stopButton().click();
    await settle();

    assert.equal(h.clock(), textOf("stopping"));
    assert.deepEqual([h.dock().contains("busy"), h.dock().contains("held"), h.dock().contains("dead")], [true, false, false]);
    assert.equal(h.holdButton().disabled, true);
    assert.equal(h.stopButton().disabled, true);
    assert.equal(h.$(".record-discard").hidden, true);
    assert.equal(h.live().state, "stopping");
    assert.equal(h.count("stopLive"), 1);

    h.live().stop();
    h.stopButton().click();
    await settle();
    assert.equal(h.count("stop"), 1, "the second press is ignored");
    const polls = h.count("status");
    bed.time.clock.advance(1000);
    assert.equal(h.count("status"), polls);

    h.rec.refuse("stop", new Error("the file could not be closed"));
    await settle();
    assert.equal(h.reports("record_stop").length, 1);
    assert.equal(h.stateLine().textContent, "the file could not be closed");
    assert.ok(h.stateLine().classList.contains("bad"));
    assert.equal(h.clock(), "00:12");
    assert.deepEqual([h.dock().contains("busy"), h.dock().contains("dead")], [false, true]);
    assert.equal(h.stopButton().textContent, textOf("retry"));
    assert.equal(h.stopButton().disabled, false);
    assert.equal(h.count("ended"), 0);
    assert.equal(h.count("enqueue"), 0);

    h.stopButton().click();
    await settle();
    assert.equal(h.count("stop"), 2);
    assert.equal(h.stateLine().textContent, "");
    assert.equal(h.clock(), textOf("stopping"));
    assert.deepEqual([h.dock().contains("busy"), h.dock().contains("dead")], [true, false]);

    const record = recordOf(12.4);
    h.rec.answer("stop", record);
    await settle();
    assert.deepEqual(h.seen("enqueue"), [["srv-1", record, { text: "", timeline: [], draftKey: MINTED }, false]]);
    assert.deepEqual(h.seen("toDetail"), [["srv-1"]]);
    assert.equal(h.events("recording_stopped")[0].stopped_by, "button");
    assert.equal(h.live(), null);
  });

  it("at the stop the notes are sent, and an invite save that failed is sent again", async () => {
    const h = makeScreen({ events: [SYNC], patchFails: true });
    await h.running();
    await settle();
    const invite = SYNC_SAVE;
    assert.deepEqual(h.seen("patch"), [["srv-1", invite]]);
    assert.deepEqual(h.reports("invite_save").map((r) => r[2]), [{ why: "auto" }]);

    await h.status(reading({ elapsedSec: 12, writtenSec: 12 }));
    h.type("Agenda\nRisks");
    bed.time.clock.advance(NOTES_SAVE_MS / 2);
    h.stopButton().click();
    await settle();
    bed.time.clock.advance(NOTES_SAVE_MS);
    h.rec.answer("stop", recordOf(12));
    await settle();
    await settle();
    const lines = [{ at: 12, text: "Agenda" }, { at: 12, text: "Risks" }];
    assert.deepEqual(h.seen("patch"), [
      ["srv-1", invite],
      ["srv-1", { notes: "Agenda\nRisks", notesTimeline: lines }],
      ["srv-1", invite],
    ]);
    assert.equal(h.reports("notes_save").length, 1);
    assert.deepEqual(h.reports("invite_save").map((r) => r[2]), [{ why: "auto" }, { why: "retry" }]);
    bed.time.clock.advance(NOTES_SAVE_MS * 2);
    await settle();
    assert.equal(h.count("patch"), 3, "the notes timer went with the stop");
  });

  const losses = [
    {
      name: "half the meeting missing is reported as lost",
      record: { ...recordOf(1800, 3600), interruptions: 2 },
      why: "lost 1800s of a 3600s meeting — 50% written — 2 interruption(s)",
    },
    { name: "a whole recording reports no loss", record: recordOf(3599, 3600), why: null },
  ];
  for (const c of losses) {
    it("capture_lost: " + c.name, async () => {
      const h = makeScreen();
      await h.running();
      await h.pressStopAt12();
      h.rec.answer("stop", c.record);
      await settle();
      const lost = h.reports("capture_lost");
      if (c.why === null) {
        assert.equal(lost.length, 0);
        return;
      }
      assert.equal(lost.length, 1);
      const [, why, props] = /** @type {[string, string, any]} */ (lost[0]);
      assert.equal(why, c.why);
      assert.equal(props.recording_id, "srv-1");
      assert.equal(props.stopped_by, "button");
      assert.equal(props.row, "ready");
      assert.equal(props.file_duration_sec, 1800);
      assert.equal(props.wall_clock_sec, 3600);
      assert.equal(props.missing_sec, 1800);
    });
  }
});

describe("the discard sheet", () => {
  /** Opens the sheet while recording 12 s, then the pill stops the recording, and the confirm is refused. */
  async function sheetDuringStop(/** @type {ScreenOptions} */ options = {}) {
    const h = makeScreen(options);
    await h.running();
    await h.status(reading({ elapsedSec: 12, writtenSec: 12 }));
    h.$(".record-discard").click();
    bed.time.clock.runFrames();
    h.live().stop();
    await settle();
    assert.equal(h.count("stop"), 1);
    must(inSheet(".sheet-btn.danger")).click();
    await settle();
    return h;
  }

  it("a confirm while the stop runs says the recording has ended, and the sheet stays", async () => {
    const h = await sheetDuringStop();
    const error = must(inSheet(".sheet-error"));
    assert.equal(error.textContent, textOf("discardEnded"));
    assert.equal(error.hidden, false);
    bed.time.clock.advance(1000);
    assert.ok(document.querySelector(".sheet-back"), "still open");
    for (const what of ["delete", "discard", "removeFromQueue"]) assert.equal(h.count(what), 0, what);
  });

  const endings = [
    {
      name: "confirmed after the stop: the queued recording is taken out and deleted",
      end: () => must(inSheet(".sheet-btn.danger")).click(),
      removed: [["srv-1"]],
      deleted: [["srv-q"], ["srv-1"]],
      toList: 1,
      detail: [],
    },
    {
      name: "cancelled after the stop: the meeting opens then",
      end: () => must(inSheet(".sheet-cancel")).click(),
      removed: [],
      deleted: [],
      toList: 0,
      detail: [["srv-1"]],
    },
  ];
  for (const c of endings) {
    it(c.name, async () => {
      const h = await sheetDuringStop({ queueId: "srv-q" });
      const record = recordOf(12);
      h.rec.answer("stop", record);
      await settle();
      assert.equal(h.count("enqueue"), 1);
      assert.equal(h.count("toDetail"), 0, "nothing opens over the open sheet");

      c.end();
      await settle();
      assert.deepEqual(h.seen("removeFromQueue"), c.removed);
      assert.deepEqual(h.seen("delete"), c.deleted);
      assert.equal(h.count("toList"), c.toList);
      assert.deepEqual(h.seen("toDetail"), c.detail);
      if (c.toList) assert.deepEqual(h.seen("dropDrafts"), [[MINTED, "srv-1"]]);
      bed.time.clock.advance(400);
      assert.equal(document.querySelector(".sheet-back"), null);
    });
  }

  it("a DELETE that fails is shown in the sheet and tried again by the next confirm", async () => {
    const h = await sheetDuringStop({ deleteFails: 1 });
    h.rec.answer("stop", recordOf(12));
    await settle();
    must(inSheet(".sheet-btn.danger")).click();
    await settle();
    assert.equal(must(inSheet(".sheet-error")).textContent, "service unavailable");
    assert.equal(h.reports("discard_queued_delete").length, 1);
    assert.equal(h.count("toList"), 0);

    must(inSheet(".sheet-btn.danger")).click();
    await settle();
    assert.deepEqual(h.seen("delete"), [["srv-1"], ["srv-1"]]);
    assert.equal(h.count("removeFromQueue"), 1, "taken out of the queue once");
    assert.equal(h.count("toList"), 1);
    bed.time.clock.advance(400);
    assert.equal(document.querySelector(".sheet-back"), null);
  });

  it("a discard while recording throws away even a long file", async () => {
    const h = makeScreen();
    await h.running();
    await h.status(reading({ elapsedSec: 42, writtenSec: 42 }));
    h.$(".record-discard").click();
    bed.time.clock.runFrames();
    assert.equal(must(inSheet(".sheet-ask")).textContent, textOf("discardAsk"));
    assert.equal(must(inSheet(".sheet-detail")).textContent, textOf("discardLoses"));
    assert.equal(must(inSheet(".sheet-btn.danger")).textContent, textOf("discard"));
    must(inSheet(".sheet-btn.danger")).click();
    await settle();
    assert.equal(h.count("stop"), 1);
    const record = recordOf(42);
    h.rec.answer("stop", record);
    await settle();

    assert.equal(h.count("enqueue"), 0);
    assert.equal(h.reports("discard_refused").length, 0);
    assert.deepEqual(h.seen("discard"), [[record]]);
    assert.deepEqual(h.seen("delete"), [["srv-1"]]);
    assert.deepEqual(h.seen("dropDrafts"), [[MINTED]]);
    assert.equal(h.count("toList"), 1);
    assert.deepEqual(h.events("recording_discarded"), [{ reason: "button", file_sec: 42 }]);
    bed.time.clock.advance(400);
    assert.equal(document.querySelector(".sheet-back"), null);
  });
});

describe("the invite row", () => {
  it("two choices before the creation answers send one PATCH, with the last", async () => {
    const h = makeScreen({ events: [SYNC, BUDGET, HOLIDAY] });
    await settle();
    assert.equal(h.$(".record-invite").hidden, false);
    assert.equal(h.$(".invite-name").textContent, "Weekly sync");
    const button = h.$(".invite-btn");
    const spoken = button.getAttribute("aria-label") ?? button.textContent ?? "";
    assert.ok(spoken.includes(textOf("inviteChange")), "the button says it changes the meeting: " + spoken);
    assert.equal(h.events("invite_guess").length, 1);

    openPicker(h);
    assert.equal(must(inSheet(".sheet-ask")).textContent, textOf("invitePick"));
    assert.deepEqual(pickerRows(), [
      ["Weekly sync", "01:32", true],
      ["Budget review", "02:30", false],
      [textOf("inviteNone"), false],
    ]);
    pickRow("Budget review");
    assert.equal(h.$(".invite-name").textContent, "Budget review");
    assert.equal(h.events("invite_attached").length, 1);
    await settle();
    assert.equal(h.count("patch"), 0, "nothing is sent before the creation answered");

    h.creation.resolve({ id: "srv-1" });
    await settle();
    await settle();
    assert.deepEqual(h.seen("patch"), [
      ["srv-1", BUDGET_SAVE],
    ]);
    assert.deepEqual(h.seen("noteRecordedEvent"), [[MINTED, keyOf(SYNC)], [MINTED, keyOf(BUDGET)]]);
    assert.equal(h.live().eventKey, keyOf(BUDGET));
    bed.time.clock.advance(400);
    assert.equal(document.querySelector(".sheet-back"), null, "the picker is removed within 400 ms");
  });

  const closers = [
    { name: "Escape", close: () => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" })) },
    { name: "the cancel button", close: () => must(inSheet(".sheet-cancel")).click() },
    { name: "a click beside the sheet", close: () => must(document.querySelector(".sheet-back")).click() },
  ];
  for (const c of closers) {
    it("the picker closes on " + c.name + " and keeps the choice", async () => {
      const h = makeScreen({ events: [SYNC, BUDGET] });
      await h.running();
      await settle();
      assert.deepEqual(h.seen("patch"), [
        ["srv-1", SYNC_SAVE],
      ]);
      openPicker(h);
      c.close();
      bed.time.clock.advance(400);
      assert.equal(document.querySelector(".sheet-back"), null);
      assert.equal(document.activeElement, h.$(".invite-btn"));
      await settle();
      assert.equal(h.$(".invite-name").textContent, "Weekly sync");
      assert.equal(h.count("patch"), 1);
      assert.equal(h.count("forgetRecordedEvent"), 0);
    });
  }

  it("picking the chosen row changes nothing; 'No invite' clears the choice", async () => {
    const h = makeScreen({ events: [SYNC, BUDGET] });
    await h.running();
    await settle();
    openPicker(h);
    pickRow("Weekly sync");
    await settle();
    assert.equal(h.count("patch"), 1);
    assert.equal(h.events("invite_attached").length, 0);

    openPicker(h);
    pickRow(textOf("inviteNone"));
    await settle();
    await settle();
    assert.equal(h.$(".record-invite").hidden, true);
    assert.deepEqual(h.seen("forgetRecordedEvent"), [[MINTED]]);
    assert.deepEqual(h.seen("patch").at(-1), ["srv-1", { invite: null, event: null }]);
    assert.equal(h.live().eventKey, null);
  });

  it("after a failed creation nothing is saved, and the stop queues under the minted id with row 'failed'", async () => {
    const h = makeScreen({ events: [SYNC, BUDGET] });
    h.creation.reject(new Error("offline"));
    h.rec.answer("start");
    await settle();
    assert.equal(h.reports("meeting_create").length, 1);
    assert.equal(h.$(".invite-name").textContent, "Weekly sync", "the guess still shows");

    await h.status(reading({ elapsedSec: 12, writtenSec: 12 }));
    h.type("Agenda");
    assert.deepEqual(h.seen("saveDraft"), [[MINTED, "Agenda", [{ at: 12, text: "Agenda" }]]]);
    bed.time.clock.advance(NOTES_SAVE_MS * 2);
    await settle();
    openPicker(h);
    pickRow("Budget review");
    await settle();
    assert.equal(h.count("patch"), 0);

    h.stopButton().click();
    await settle();
    const record = recordOf(12);
    h.rec.answer("stop", record);
    await settle();
    await settle();
    const notes = { text: "Agenda", timeline: [{ at: 12, text: "Agenda" }], draftKey: MINTED };
    assert.deepEqual(h.seen("enqueue"), [[MINTED, record, notes, false]]);
    assert.equal(h.events("recording_stopped")[0].row, "failed");
    assert.equal(h.count("patch"), 0, "neither the notes nor the invite are sent");
    assert.equal(h.reports("notes_save").length, 0);
    assert.equal(h.reports("invite_save").length, 0);
    assert.deepEqual(h.seen("toDetail"), [[MINTED]]);
  });
});

describe("attaching to a running capture", () => {
  it("takes the meeting, its notes and its time; creates nothing; a guessed invite only sets the key", async () => {
    const h = makeScreen({
      attach: { meetingId: "m-run", startedAt: START - 90_000, writtenSec: 64.6, pendingStop: false },
      draft: { text: "Agenda\nRisks", timeline: [{ at: 5, text: "Agenda" }, { at: 40, text: "Risks" }] },
      events: [SYNC, BUDGET],
    });
    for (const what of ["create", "start", "takePrivate", "takeUpcomingChoice", "callApp"]) assert.equal(h.count(what), 0, what);
    assert.equal(/** @type {HTMLTextAreaElement} */ (h.$("textarea.notes")).value, "Agenda\nRisks");
    assert.equal(h.clock(), "01:04");
    assert.equal(h.stopButton().textContent, textOf("stop"));
    assert.equal(h.$(".record-when").textContent, "Today 01:28");
    assert.deepEqual(h.events("recording_attached"), [{ written_sec: 64, pending_stop: false }]);
    assert.equal(h.count("status"), 1);
    assert.deepEqual(h.seen("startLive"), [["m-run"]]);
    await settle();
    assert.deepEqual(h.seen("mark"), [["m-run"]]);
    assert.equal(h.$(".invite-name").textContent, "Weekly sync");
    assert.equal(h.live().eventKey, keyOf(SYNC));
    assert.equal(h.live().meetingId, "m-run");
    assert.equal(h.count("noteRecordedEvent"), 0);

    await h.status(reading({ elapsedSec: 70, writtenSec: 70 }));
    const text = "Agenda\nBudget\n\nRisks";
    h.type(text);
    const lines = [{ at: 5, text: "Agenda" }, { at: 70, text: "Budget" }, { at: null, text: "" }, { at: 40, text: "Risks" }];
    assert.deepEqual(h.seen("saveDraft"), [["m-run", text, lines]]);
    bed.time.clock.advance(NOTES_SAVE_MS - 1);
    await settle();
    assert.equal(h.count("patch"), 0, "no invite save for a guess, and the notes wait");
    h.rec.answer("status", reading({ elapsedSec: 70, writtenSec: 70 }));
    bed.time.clock.advance(1);
    await settle();
    assert.deepEqual(h.seen("patch"), [["m-run", { notes: text, notesTimeline: lines }]]);

    openPicker(h);
    pickRow("Budget review");
    await settle();
    assert.deepEqual(h.seen("patch").at(-1), ["m-run", BUDGET_SAVE]);
    assert.deepEqual(h.seen("noteRecordedEvent"), [["m-run", keyOf(BUDGET)]]);
  });

  const lengths = [
    { name: "3 s written with a stop pending", writtenSec: 3, pendingStop: true, word: "stop" },
    { name: "9.9 s written", writtenSec: 9.9, pendingStop: false, word: "cancel" },
    { name: "10 s written", writtenSec: 10, pendingStop: false, word: "stop" },
  ];
  for (const c of lengths) {
    it("attached with " + c.name + ": the button reads " + c.word, () => {
      const attach = { meetingId: "m-run", startedAt: START, writtenSec: c.writtenSec, pendingStop: c.pendingStop };
      const h = makeScreen({ attach });
      assert.equal(h.stopButton().textContent, textOf(/** @type {any} */ (c.word)));
    });
  }
});

describe("the publication and the pill", () => {
  it("publishes whole seconds, the state and the invite; the pill's hold pauses and resumes", async () => {
    const h = makeScreen({ events: [SYNC] });
    await h.running();
    await h.status(reading({ elapsedSec: 12.7, writtenSec: 12.7 }));
    const live = h.live();
    assert.deepEqual(
      { writtenSec: live.writtenSec, state: live.state, meetingId: live.meetingId, eventKey: live.eventKey, held: live.held },
      { writtenSec: 12, state: "recording", meetingId: MINTED, eventKey: keyOf(SYNC), held: false },
    );

    live.hold();
    assert.equal(h.holdButton().disabled, true);
    h.live().hold();
    assert.equal(h.count("pause"), 1, "one pause call at a time");
    h.rec.answer("pause");
    await settle();
    assert.deepEqual([h.live().state, h.live().held], ["paused", true]);
    assert.equal(h.holdButton().textContent, textOf("resumeRecording"));
    assert.equal(h.holdButton().getAttribute("aria-label"), textOf("resumeRecording"));
    assert.equal(h.holdButton().disabled, false);
    assert.ok(h.dock().contains("held"));
    assert.equal(h.level(), "0");
    assert.deepEqual(h.events("recording_paused"), [{ counted: true }]);

    await h.status(reading({ elapsedSec: 13, writtenSec: 12.7, paused: true, level: 0.8 }));
    assert.equal(h.level(), "0", "a paused capture shows no level");

    h.live().hold();
    assert.equal(h.count("resume"), 1);
    h.rec.answer("resume");
    await settle();
    assert.deepEqual([h.live().state, h.live().held], ["recording", false]);
    assert.equal(h.holdButton().textContent, "❙❙");
    assert.equal(h.holdButton().getAttribute("aria-label"), textOf("pauseRecording"));
    assert.ok(!h.dock().contains("held"));

    h.live().hold();
    h.rec.refuse("pause", new Error("the capture is not running"));
    await settle();
    assert.deepEqual(
      h.reports("record_pause").map((r) => r[2]),
      [{ wanted: "pause", from: "pill" }],
    );
    assert.equal(h.stateLine().textContent, "the capture is not running");
    assert.equal(h.live().state, "recording");
    // A pause made elsewhere (the tray) is taken over without wiping the failure's text: only the end of an
    // interruption clears the line.
    await h.status(reading({ elapsedSec: 13.5, writtenSec: 13, paused: true }));
    assert.equal(h.stateLine().textContent, "the capture is not running");
    await h.status(reading({ elapsedSec: 13.6, writtenSec: 13 }));

    await h.status(reading({ elapsedSec: 14, writtenSec: 13, stalled: true }));
    assert.equal(h.live().state, "stalled");
    assert.equal(h.stateLine().textContent, textOf("captureStalled"));
    h.live().hold();
    h.rec.answer("pause");
    await settle();
    assert.equal(h.stateLine().textContent, "", "a pause that worked clears the state line");
    assert.equal(h.live().state, "paused");
    await h.status(reading({ elapsedSec: 15, writtenSec: 13, stalled: true, paused: true }));
    assert.deepEqual([h.live().state, h.live().held], ["paused", true], "a pause outranks an interruption");
    assert.equal(h.stateLine().textContent, textOf("captureStalledHeld"));
    assert.ok(h.dock().contains("held"));
    h.live().stop();
    await settle();
    assert.equal(h.live().state, "stopping");
    assert.equal(h.count("stop"), 1);
    assert.deepEqual([h.dock().contains("busy"), h.dock().contains("held")], [true, false], "stopping is busy only");
  });

  it("the pill's stop keeps a recording shorter than 10 s", async () => {
    const h = makeScreen();
    await h.running();
    await h.status(reading({ elapsedSec: 4, writtenSec: 4 }));
    assert.equal(h.stopButton().textContent, textOf("cancel"));
    h.live().stop();
    await settle();
    assert.equal(h.clock(), textOf("stopping"));
    assert.ok(h.dock().contains("busy"));
    const record = recordOf(4);
    h.rec.answer("stop", record);
    await settle();
    assert.deepEqual(h.seen("enqueue"), [["srv-1", record, { text: "", timeline: [], draftKey: MINTED }, false]]);
    for (const what of ["discard", "delete", "rememberDone", "dropDrafts"]) assert.equal(h.count(what), 0, what);
    assert.deepEqual(h.seen("toDetail"), [["srv-1"]]);
    assert.equal(h.events("recording_stopped")[0].stopped_by, "pill");
  });
});

describe("service and native texts", () => {
  it("event titles, attendees and a refusal's words reach the page only as text", async () => {
    const h = makeScreen({
      events: [
        { ...SYNC, title: HOSTILE, attendees: [{ name: HOSTILE }, { name: DOLLARS }] },
        { ...BUDGET, title: DOLLARS },
      ],
    });
    await h.running();
    await settle();
    assert.equal(h.$(".invite-name").textContent, HOSTILE);
    assert.equal(h.$(".invite-name").children.length, 0);
    const [[, body]] = /** @type {any[]} */ (h.seen("patch"));
    assert.equal(body.invite.title, HOSTILE);
    assert.deepEqual(body.invite.attendees, [HOSTILE, DOLLARS]);

    openPicker(h);
    assert.deepEqual(
      pickerRows().map((row) => row[0]),
      [HOSTILE, DOLLARS, textOf("inviteNone")],
    );
    assert.equal(document.querySelectorAll("img").length, 0);
    pickRow(DOLLARS);
    assert.equal(h.$(".invite-name").textContent, DOLLARS);

    const refused = makeScreen();
    await settle();
    refused.rec.refuse("start", new Error("permission denied: " + HOSTILE + " " + DOLLARS));
    await settle();
    assert.equal(refused.stateLine().textContent, HOSTILE + " " + DOLLARS);
    assert.equal(refused.stateLine().children.length, 0);
    assert.equal(document.querySelectorAll("img").length, 0);
  });
});
