import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform } from "../../src/app/page.js";
import { remindersSection } from "../../src/calendar/reminders-section.js";
import {
  DEFAULT_REMINDER,
  currentReminders,
  ensureReminderSettings,
  loadReminderSettings,
  normaliseReminder,
  onReminderChange,
  reminderGeneration,
  reminderLead,
  resetReminderSettings,
  saveReminderSettings,
} from "../../src/calendar/reminders.js";
import { useHost } from "../../src/shared/host.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

const ME = "GET /v1/me";
const PUT = "PUT /v1/me/reminder";
const KEY = "ulvo.reminder";

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {MemoryStorage} */
let storage;
/** @type {Array<{ how: string, leadMin: number, who: string }>} */
let heard;
/** @type {(() => void)[]} */
let stops;

const bed = pageBed({
  start: Date.UTC(2026, 2, 30, 7, 50, 0),
  teardown: () => {
    for (const stop of stops) stop();
  },
});

/** @param {Record<string, string>} [initial] @param {{ failRead?: boolean, failWrite?: boolean }} [faults] */
function useStorage(initial = {}, faults = {}) {
  storage = new MemoryStorage(initial, faults);
  useHost({ storage: () => storage });
}

beforeEach(() => {
  stops = [];
  useStorage();
  resetReminderSettings();
  page = installFakePage();
  heard = [];
  stops.push(onReminderChange((settings) => heard.push(settings)));
});

const stored = () => (storage.map.has(KEY) ? JSON.parse(/** @type {string} */ (storage.map.get(KEY))) : undefined);
/** The service answers a save with what it was sent, as the real one does. */
const echoSaves = () => page.service.on(PUT, (call) => ({ reminder: JSON.parse(String(call.body)) }));
const putBodies = () => page.service.calls.filter((c) => c.method + " " + c.path === PUT).map((c) => c.body);
const reports = () => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] reminder_set:"));

describe("normalising reminder settings", () => {
  it("keeps each allowed field and takes the default for each other one", () => {
    const rows = [
      { what: "nothing", given: undefined, expected: DEFAULT_REMINDER },
      { what: "null", given: null, expected: DEFAULT_REMINDER },
      { what: "a list", given: [{ how: "off", leadMin: 0, who: "all" }], expected: DEFAULT_REMINDER },
      { what: "a text", given: '{"how":"off"}', expected: DEFAULT_REMINDER },
      { what: "an alarm, kept", given: { how: "alarm", leadMin: 0, who: "all" }, expected: { how: "alarm", leadMin: 0, who: "all" } },
      { what: "the lead as a text", given: { how: "off", leadMin: "1", who: "all" }, expected: { how: "off", leadMin: 5, who: "all" } },
      { what: "a lead that is not offered", given: { how: "off", leadMin: 2, who: "all" }, expected: { how: "off", leadMin: 5, who: "all" } },
      { what: "unknown words", given: { how: "ring", leadMin: 1, who: "team" }, expected: { how: "card", leadMin: 1, who: "others" } },
      { what: "a missing field", given: { leadMin: 0 }, expected: { how: "card", leadMin: 0, who: "others" } },
    ];
    for (const row of rows) assert.deepEqual(normaliseReminder(row.given), row.expected, row.what);
  });

  it("answers the fields in one order whatever order they came in, and the lead in ms", () => {
    assert.equal(JSON.stringify(normaliseReminder({ who: "all", leadMin: 1, how: "off" })), '{"how":"off","leadMin":1,"who":"all"}');
    assert.deepEqual([0, 1, 5].map((leadMin) => reminderLead({ how: "card", leadMin, who: "all" })), [0, 60_000, 300_000]);
  });
});

describe("the kept reminder settings", () => {
  it("are read from storage at first use and then kept; storage that cannot be read gives the defaults", () => {
    const rows = [
      { what: "a stored value", storage: new MemoryStorage({ [KEY]: '{"how":"off","leadMin":1,"who":"all"}' }), expected: { how: "off", leadMin: 1, who: "all" } },
      { what: "broken JSON", storage: new MemoryStorage({ [KEY]: "{how" }), expected: DEFAULT_REMINDER },
      { what: "unreadable storage", storage: new MemoryStorage({ [KEY]: '{"how":"off"}' }, { failRead: true }), expected: DEFAULT_REMINDER },
      { what: "no storage at all", storage: null, expected: DEFAULT_REMINDER },
    ];
    for (const row of rows) {
      resetReminderSettings();
      useHost({ storage: () => row.storage });
      assert.deepEqual(currentReminders(), row.expected, row.what);
      row.storage?.map.set(KEY, '{"how":"alarm","leadMin":0,"who":"others"}');
      assert.deepEqual(currentReminders(), row.expected, row.what + ": read once");
    }
  });

  it("a load takes the service's value, keeps it in storage and tells listeners once; an equal value tells nobody", async () => {
    page.service.on(ME, () => ({ user: { id: "u-ana" }, reminder: { how: "off", leadMin: 1, who: "all" } }));
    const before = reminderGeneration();
    await loadReminderSettings();
    assert.deepEqual(currentReminders(), { how: "off", leadMin: 1, who: "all" });
    assert.deepEqual(stored(), { how: "off", leadMin: 1, who: "all" });
    assert.deepEqual(heard, [{ how: "off", leadMin: 1, who: "all" }]);
    assert.equal(reminderGeneration(), before + 1);

    await loadReminderSettings();
    echoSaves();
    await saveReminderSettings({ how: "off", leadMin: 1, who: "all" });
    assert.equal(heard.length, 1, "the same value again is no change");
    assert.equal(reminderGeneration(), before + 1);
  });

  it("a load without a reminder in the answer gives the defaults, and a failed load keeps the value", async () => {
    useStorage({ [KEY]: '{"how":"off","leadMin":0,"who":"all"}' });
    page.service.on(ME, () => {
      throw new ApiError("bad gateway", 502);
    });
    await loadReminderSettings();
    assert.deepEqual(currentReminders(), { how: "off", leadMin: 0, who: "all" });
    assert.deepEqual(heard, []);

    page.service.on(ME, () => ({ user: { id: "u-ana" } }));
    await loadReminderSettings();
    assert.deepEqual(currentReminders(), DEFAULT_REMINDER);
  });

  it("a storage that refuses writes still changes the value for this page", async () => {
    useStorage({}, { failWrite: true });
    echoSaves();
    await saveReminderSettings({ how: "off", leadMin: 0, who: "all" });
    assert.deepEqual(currentReminders(), { how: "off", leadMin: 0, who: "all" });
    assert.equal(heard.length, 1);
  });
});

describe("loads and saves racing each other", () => {
  it("a load overtaken by a save keeps the save's answer, whichever answers first", async () => {
    for (const first of ["load", "save"]) {
      resetReminderSettings();
      heard = [];
      const me = held();
      const put = held();
      page.service.on(ME, () => me.promise);
      page.service.on(PUT, () => put.promise);
      const loading = loadReminderSettings();
      const saving = saveReminderSettings({ how: "card", leadMin: 0, who: "all" });
      const answerLoad = () => me.resolve({ reminder: { how: "off", leadMin: 1, who: "others" } });
      const answerSave = () => put.resolve({ reminder: { how: "card", leadMin: 0, who: "all" } });
      if (first === "load") answerLoad();
      else answerSave();
      await settle();
      if (first === "load") answerSave();
      else answerLoad();
      await Promise.all([loading, saving]);
      assert.deepEqual(currentReminders(), { how: "card", leadMin: 0, who: "all" }, first + " first");
      assert.deepEqual(heard, [{ how: "card", leadMin: 0, who: "all" }], first + " first: one change only");
    }
  });

  it("a save changes nothing before its answer, and an older save's late answer loses to a newer one", async () => {
    const answers = [held(), held()];
    const pending = [...answers];
    page.service.on(PUT, () => /** @type {ReturnType<typeof held>} */ (pending.shift()).promise);
    const older = saveReminderSettings({ how: "off", leadMin: 5, who: "others" });
    const newer = saveReminderSettings({ how: "card", leadMin: 1, who: "others" });
    assert.deepEqual(currentReminders(), DEFAULT_REMINDER, "nothing changes before the answer");
    answers[1].resolve({ reminder: { how: "card", leadMin: 1, who: "others" } });
    await newer;
    answers[0].resolve({ reminder: { how: "off", leadMin: 5, who: "others" } });
    assert.deepEqual(await older, { how: "card", leadMin: 1, who: "others" });
    assert.deepEqual(stored(), { how: "card", leadMin: 1, who: "others" });
  });

  it("sends the keys in the service's order and rejects when the service refuses, keeping the value", async () => {
    page.service.on(PUT, () => {
      throw new ApiError("unavailable", 503);
    });
    await assert.rejects(saveReminderSettings(/** @type {any} */ ({ who: "all", leadMin: 0, how: "off" })), /unavailable/);
    assert.deepEqual(putBodies(), ['{"how":"off","leadMin":0,"who":"all"}']);
    assert.deepEqual(currentReminders(), DEFAULT_REMINDER);
    assert.deepEqual(heard, []);
  });

  it("a reset forgets the value and the stored copy, and drops the load and the save under way", async () => {
    echoSaves();
    await saveReminderSettings({ how: "off", leadMin: 0, who: "all" });
    const rows = [
      { what: "a load", start: () => loadReminderSettings(), route: ME },
      { what: "a save", start: () => saveReminderSettings({ how: "card", leadMin: 1, who: "all" }), route: PUT },
    ];
    for (const row of rows) {
      const answer = held();
      page.service.on(row.route, () => answer.promise);
      const running = row.start();
      const before = reminderGeneration();
      heard = [];

      resetReminderSettings();
      assert.equal(reminderGeneration(), before + 1, row.what);
      assert.equal(storage.map.has(KEY), false, row.what);
      answer.resolve({ reminder: { how: "alarm", leadMin: 1, who: "all" } });
      await running;
      assert.deepEqual(currentReminders(), DEFAULT_REMINDER, row.what + ": the next account starts from the defaults");
      assert.equal(storage.map.has(KEY), false, row.what);
      assert.deepEqual(heard, [], row.what);
    }
  });

  it("ensures one load per sign-in: none while one runs or after one landed, another after a failure or a reset", async () => {
    const me = held();
    page.service.on(ME, () => me.promise);
    const first = ensureReminderSettings();
    void ensureReminderSettings();
    assert.equal(page.service.count(ME), 1, "joined the load under way");
    me.reject(new ApiError("offline", 0));
    await first;

    page.service.on(ME, () => ({ reminder: { how: "off", leadMin: 0, who: "all" } }));
    await ensureReminderSettings();
    assert.equal(page.service.count(ME), 2, "a failed load is tried again");
    await ensureReminderSettings();
    assert.equal(page.service.count(ME), 2, "loaded");

    resetReminderSettings();
    await ensureReminderSettings();
    assert.equal(page.service.count(ME), 3, "the next sign-in loads again");

    const stale = held();
    page.service.on(ME, () => stale.promise);
    resetReminderSettings();
    void ensureReminderSettings();
    resetReminderSettings();
    page.service.on(ME, () => ({ reminder: { how: "card", leadMin: 1, who: "all" } }));
    const fresh = ensureReminderSettings();
    assert.equal(page.service.count(ME), 5, "a load from before a reset is not joined");
    await fresh;
    assert.deepEqual(currentReminders(), { how: "card", leadMin: 1, who: "all" });
    stale.resolve({ reminder: DEFAULT_REMINDER });
  });

  it("a load whose answer lost to a save is not counted as loaded", async () => {
    const me = held();
    page.service.on(ME, () => me.promise);
    echoSaves();
    const loading = ensureReminderSettings();
    await saveReminderSettings({ how: "off", leadMin: 0, who: "all" });
    me.resolve({ reminder: DEFAULT_REMINDER });
    await loading;
    page.service.on(ME, () => ({ reminder: { how: "off", leadMin: 0, who: "all" } }));
    await ensureReminderSettings();
    assert.equal(page.service.count(ME), 2);
  });
});

describe("the reminders section", () => {
  /** @param {Record<string, unknown> | null} settings @param {HTMLElement | null} [notices] */
  function openSection(settings, notices = null) {
    resetReminderSettings();
    if (settings) useStorage({ [KEY]: JSON.stringify(settings) });
    /** @type {[string, boolean | undefined][]} */
    const said = [];
    const section = remindersSection((text, bad) => said.push([text, bad]), notices);
    stops.push(section.stop);
    document.body.append(section.node);
    return { section, said };
  }
  /** @param {string} setting @returns {HTMLButtonElement} */
  const row = (setting) => {
    const node = document.querySelector(`[data-setting="${setting}"]`);
    assert.ok(node, setting + " is shown");
    return /** @type {HTMLButtonElement} */ (node);
  };
  /** The rows as the user reads them: name and value. */
  const shown = () =>
    [...document.querySelectorAll(".set-group > .set-row")].map(
      (r) => r.querySelector(".set-name")?.textContent + ": " + r.querySelector(".set-value")?.textContent,
    );

  it("shows the notices row first, then How, When and Which; with none only How", () => {
    const notices = document.createElement("div");
    notices.className = "notices-row";
    openSection({ how: "alarm", leadMin: 1, who: "all" }, notices);
    const head = document.querySelector(".set-head");
    assert.equal(head?.getAttribute("data-glyph"), "bell");
    assert.equal(head?.textContent, "Meeting reminders");
    assert.equal(document.querySelector(".set-group")?.firstElementChild, notices);
    assert.deepEqual(shown(), ["How: Alarm", "When: 1 min before", "Which: All meetings"]);

    document.body.replaceChildren();
    openSection({ how: "off", leadMin: 0, who: "others" });
    assert.deepEqual(shown(), ["How: None"]);
  });

  it("steps a pressed row to its next value, saves it and shows the service's answer", async () => {
    const rows = [
      { from: { how: "off", leadMin: 5, who: "others" }, press: "reminder-how", sent: { how: "card", leadMin: 5, who: "others" }, then: ["How: Notification", "When: 5 min before", "Which: Only with other people"] },
      { from: { how: "card", leadMin: 5, who: "others" }, press: "reminder-how", sent: { how: "off", leadMin: 5, who: "others" }, then: ["How: None"] },
      { from: { how: "alarm", leadMin: 1, who: "all" }, press: "reminder-how", sent: { how: "off", leadMin: 1, who: "all" }, then: ["How: None"] },
      { from: { how: "card", leadMin: 0, who: "all" }, press: "reminder-when", sent: { how: "card", leadMin: 1, who: "all" }, then: ["How: Notification", "When: 1 min before", "Which: All meetings"] },
      { from: { how: "card", leadMin: 1, who: "all" }, press: "reminder-when", sent: { how: "card", leadMin: 5, who: "all" }, then: ["How: Notification", "When: 5 min before", "Which: All meetings"] },
      { from: { how: "card", leadMin: 5, who: "all" }, press: "reminder-when", sent: { how: "card", leadMin: 0, who: "all" }, then: ["How: Notification", "When: At the start", "Which: All meetings"] },
      { from: { how: "card", leadMin: 7, who: "all" }, press: "reminder-when", sent: { how: "card", leadMin: 0, who: "all" }, then: ["How: Notification", "When: At the start", "Which: All meetings"], before: "When: 5 min before" },
      { from: { how: "card", leadMin: 5, who: "others" }, press: "reminder-who", sent: { how: "card", leadMin: 5, who: "all" }, then: ["How: Notification", "When: 5 min before", "Which: All meetings"] },
      { from: { how: "card", leadMin: 5, who: "all" }, press: "reminder-who", sent: { how: "card", leadMin: 5, who: "others" }, then: ["How: Notification", "When: 5 min before", "Which: Only with other people"] },
    ];
    echoSaves();
    for (const r of rows) {
      document.body.replaceChildren();
      page.service.calls.length = 0;
      const { said } = openSection(r.from);
      const what = JSON.stringify(r.from) + " " + r.press;
      if (r.before) assert.ok(shown().includes(r.before), what + ": shows " + r.before);
      row(r.press).click();
      await settle();
      assert.deepEqual(putBodies(), [JSON.stringify(r.sent)], what);
      assert.deepEqual(shown(), r.then, what);
      assert.deepEqual(said, [], what);
    }
  });

  it("disables only the pressed row until its save settles, and shows the old value meanwhile", async () => {
    const put = held();
    page.service.on(PUT, () => put.promise);
    openSection({ how: "card", leadMin: 0, who: "others" });
    row("reminder-when").click();
    row("reminder-when").click();
    await settle();
    assert.equal(row("reminder-when").disabled, true);
    assert.equal(row("reminder-how").disabled, false);
    assert.equal(row("reminder-who").disabled, false);
    assert.deepEqual(shown()[1], "When: At the start");
    assert.equal(putBodies().length, 1, "a second press while saving sends nothing");

    put.resolve({ reminder: { how: "card", leadMin: 1, who: "others" } });
    await settle();
    assert.equal(row("reminder-when").disabled, false);
    assert.deepEqual(shown()[1], "When: 1 min before");
  });

  it("keeps the keyboard on the pressed row through the redraws", async () => {
    echoSaves();
    openSection({ how: "card", leadMin: 5, who: "others" });
    row("reminder-who").focus();
    row("reminder-who").click();
    await settle();
    assert.deepEqual(shown()[2], "Which: All meetings");
    assert.equal(document.activeElement, row("reminder-who"));
  });

  it("a failed save says so, is reported, and leaves the row as it was and pressable", async () => {
    page.service.on(PUT, () => {
      throw new ApiError("server error", 500);
    });
    const { said } = openSection({ how: "card", leadMin: 5, who: "all" });
    row("reminder-how").click();
    await settle();
    assert.deepEqual(said, [["Failed", true]]);
    assert.equal(reports().length, 1);
    assert.match(reports()[0].text, /server error/);
    assert.deepEqual(shown(), ["How: Notification", "When: 5 min before", "Which: All meetings"]);
    assert.equal(row("reminder-how").disabled, false);
  });

  it("redraws when the settings change elsewhere, until it is stopped", async () => {
    const { section } = openSection({ how: "card", leadMin: 5, who: "others" });
    page.service.on(ME, () => ({ reminder: { how: "card", leadMin: 0, who: "all" } }));
    row("reminder-when").focus();
    await section.reload();
    assert.deepEqual(shown(), ["How: Notification", "When: At the start", "Which: All meetings"]);
    assert.equal(document.activeElement, row("reminder-when"), "the focus stays on its setting");

    const put = held();
    page.service.on(PUT, () => put.promise);
    row("reminder-who").click();
    section.stop();
    put.resolve({ reminder: { how: "card", leadMin: 0, who: "others" } });
    await settle();
    page.service.on(ME, () => ({ reminder: { how: "off", leadMin: 0, who: "all" } }));
    await loadReminderSettings();
    assert.deepEqual(currentReminders().how, "off");
    assert.deepEqual(shown(), ["How: Notification", "When: At the start", "Which: All meetings"]);
  });

  it("offers alarms only where the platform has them, and falls back to a notification when they are refused", async () => {
    const rows = [
      { what: "refused", status: { supported: true, state: "notDetermined" }, asked: { state: "denied" }, sent: "card", note: true },
      { what: "allowed when asked", status: { supported: true, state: "notDetermined" }, asked: { state: "authorized" }, sent: "alarm", note: false },
      { what: "already allowed", status: { supported: true, state: "authorized" }, asked: null, sent: "alarm", note: false },
    ];
    echoSaves();
    const note = () => document.querySelector(".set-note")?.textContent ?? null;
    for (const r of rows) {
      document.body.replaceChildren();
      page.service.calls.length = 0;
      let requests = 0;
      keepPlatform({
        meetingOffers: {
          alarms: {
            status: async () => r.status,
            request: async () => {
              requests += 1;
              return r.asked;
            },
          },
        },
      });
      openSection({ how: "card", leadMin: 5, who: "others" });
      await settle();
      row("reminder-how").click();
      await settle();
      assert.equal(JSON.parse(String(putBodies()[0])).how, r.sent, r.what);
      assert.equal(requests, r.asked ? 1 : 0, r.what + ": asked the user");
      assert.equal(note(), r.note ? "Alarms are not allowed, so a notification comes instead." : null, r.what);
    }

    row("reminder-how").click();
    await settle();
    assert.equal(JSON.parse(String(putBodies().at(-1))).how, "off", "from an alarm the next is none");
    assert.equal(note(), null);
  });
});
