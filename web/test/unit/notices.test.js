import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { keepPlatform } from "../../src/app/page.js";
import { useHost } from "../../src/shared/host.js";
import { forgetNoticeExplainer, noticeExplainer, noticesRow } from "../../src/settings/notices.js";
import { pageBed } from "../fakes/bed.js";
import { held, settle } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

const SPENT = "ulvo.notify.spent";
/** What notice_status and request_notices answer on this build. */
const THIS_BUILD = { canPrompt: false, canAlert: false, canBreakFocus: false, status: "unsupported" };
const THIS_GRANT = { granted: false, status: "unsupported" };
const ASKABLE = { canPrompt: true, canAlert: false, canBreakFocus: false, status: "notDetermined" };
const ALLOWED = { canPrompt: false, canAlert: true, canBreakFocus: false, status: "authorized" };
const DENIED = { canPrompt: false, canAlert: false, canBreakFocus: false, status: "denied" };

const bed = pageBed({
  teardown: () => {
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
  },
});

/** @type {MemoryStorage} */
let storage;
/** @type {[string, boolean][]} */
let said;
/** @type {string[]} */
let asked;

const say = (/** @type {string} */ text, /** @type {boolean | undefined} */ bad) => void said.push([text, bad === true]);

beforeEach(() => {
  storage = new MemoryStorage();
  useHost({ storage: () => storage });
  said = [];
  asked = [];
  forgetNoticeExplainer();
});

/**
 * A recorder whose notice_status answers the statuses in turn (the last one again once they run out).
 * @param {{ statuses: any[], request?: boolean | (() => unknown), settings?: () => unknown, surface?: string }} script
 */
function recorderWith({ statuses, request = true, settings, surface = "windows" }) {
  let next = 0;
  /** @type {Record<string, unknown>} */
  const recorder = {
    noticeStatus: async () => {
      asked.push("status");
      const answer = statuses[Math.min(next++, statuses.length - 1)];
      if (answer instanceof Error) throw answer;
      return answer;
    },
  };
  if (request) {
    recorder.requestNotices = async () => {
      asked.push("request");
      return typeof request === "function" ? request() : THIS_GRANT;
    };
  }
  if (settings) {
    recorder.openNoticeSettings = async () => {
      asked.push("settings");
      return settings();
    };
  }
  keepPlatform({ surface, recorder });
}

/** The row as a user reads it: [name, value, can be pressed] and the notes under it. */
function rowFacts(/** @type {HTMLElement} */ node) {
  const row = /** @type {HTMLButtonElement | null} */ (node.querySelector(".set-row"));
  return {
    row: row ? [row.querySelector(".set-name")?.textContent, row.querySelector(".set-value")?.textContent, !row.disabled] : null,
    notes: [...node.querySelectorAll("p")].map((p) => [p.className, p.textContent]),
  };
}

const warned = (/** @type {string} */ kind) =>
  bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + kind + ":")).length;

describe("the notices row", () => {
  it("draws the status as the platform allows", async () => {
    const STUCK = ["muted set-note", "The system did not show the question. Turn notifications on in your device settings."];
    const rows = [
      { what: "this build's answers", script: { statuses: [THIS_BUILD] }, row: null, notes: [] },
      { what: "a system that can still ask", script: { statuses: [ASKABLE] }, row: ["Notifications", "Off", true], notes: [] },
      { what: "allowed, nothing to ask", script: { statuses: [ALLOWED] }, row: null, notes: [] },
      {
        what: "a question spent earlier",
        script: { statuses: [ASKABLE] },
        spent: "notDetermined",
        row: ["Notifications", "Off", false],
        notes: [STUCK],
      },
      {
        what: "a spent status that moved on since",
        script: { statuses: [ASKABLE] },
        spent: "denied",
        row: ["Notifications", "Off", true],
        notes: [],
      },
      {
        what: "the system's settings, when it cannot ask",
        script: { statuses: [DENIED], settings: () => true, surface: "macos" },
        row: ["Notifications", "Off", true],
        notes: [],
      },
      {
        what: "the system's settings, when allowed",
        script: { statuses: [ALLOWED], settings: () => true, surface: "macos" },
        row: ["Notifications", "Allowed", true],
        notes: [],
      },
      {
        what: "the system's settings, when its question was spent",
        script: { statuses: [ASKABLE], settings: () => true, surface: "macos" },
        spent: "notDetermined",
        row: ["Notifications", "Off", true],
        notes: [],
      },
      {
        what: "the system's settings, when the platform cannot ask",
        script: { statuses: [ASKABLE], request: false, settings: () => true, surface: "macos" },
        row: ["Notifications", "Off", true],
        notes: [],
      },
      { what: "a platform that can neither ask nor open", script: { statuses: [ASKABLE], request: false }, row: null, notes: [] },
    ];
    for (const row of rows) {
      storage = new MemoryStorage(row.spent ? { [SPENT]: row.spent } : {});
      recorderWith(row.script);
      const { node } = noticesRow(say);
      await settle();
      assert.deepEqual(rowFacts(node), { row: row.row, notes: row.notes }, row.what);
      if (row.row === null) assert.equal(node.childElementCount, 0, row.what);
    }
    assert.deepEqual(said, []);
  });

  it("stays empty for good without the platform's notice status", async () => {
    keepPlatform({ surface: "windows", recorder: {} });
    const { node, reload } = noticesRow(say);
    await reload();
    assert.equal(node.childElementCount, 0);
  });

  it("asks the system, then draws what the status became", async () => {
    const request = held();
    recorderWith({ statuses: [ASKABLE, ALLOWED], request: () => request.promise, settings: () => true, surface: "macos" });
    const { node } = noticesRow(say);
    await settle();
    const row = /** @type {HTMLButtonElement} */ (node.querySelector(".set-row"));
    row.click();
    await settle();
    assert.ok(row.disabled, "disabled while the system asks");
    request.resolve({ granted: true, status: "authorized" });
    await settle();
    assert.deepEqual(asked, ["status", "request", "status"]);
    assert.deepEqual(rowFacts(node), { row: ["Notifications", "Allowed", true], notes: [] }, "now the settings row");
    assert.equal(storage.map.has(SPENT), false);
  });

  it("stores a question that changed nothing as spent, reports it and shows the note", async () => {
    recorderWith({ statuses: [ASKABLE] });
    const { node } = noticesRow(say);
    await settle();
    /** @type {HTMLButtonElement} */ (node.querySelector(".set-row")).click();
    await settle();
    assert.equal(storage.map.get(SPENT), "notDetermined");
    assert.equal(warned("notify_prompt_ignored"), 1);
    assert.deepEqual(rowFacts(node).notes.map((n) => n[1]), [
      "The system did not show the question. Turn notifications on in your device settings.",
    ]);
    assert.equal(rowFacts(node).row?.[2], false);
  });

  it("gives the row back when the question fails", async () => {
    recorderWith({
      statuses: [ASKABLE],
      request: () => {
        throw new Error("the shell refused");
      },
    });
    const { node } = noticesRow(say);
    await settle();
    const row = /** @type {HTMLButtonElement} */ (node.querySelector(".set-row"));
    row.click();
    await settle();
    assert.ok(!row.disabled);
    assert.deepEqual(said, [["The system did not answer. Try again.", true]]);
    assert.equal(warned("notify_permission"), 1);
    assert.equal(storage.map.has(SPENT), false);
  });

  it("says so when the system's settings do not open", async () => {
    for (const settings of [() => false, () => Promise.reject(new Error("no"))]) {
      said = [];
      recorderWith({ statuses: [DENIED], settings, surface: "macos" });
      const { node } = noticesRow(say);
      await settle();
      /** @type {HTMLButtonElement} */ (node.querySelector(".set-row")).click();
      await settle();
      assert.deepEqual(said, [["The notification settings did not open.", true]]);
    }
    said = [];
    asked = [];
    recorderWith({ statuses: [DENIED], settings: () => true, surface: "macos" });
    const { node } = noticesRow(say);
    await settle();
    /** @type {HTMLButtonElement} */ (node.querySelector(".set-row")).click();
    await settle();
    assert.deepEqual(said, []);
    assert.equal(asked.filter((a) => a === "settings").length, 1);
  });

  it("reports a failed status read and draws only the newest load", async () => {
    recorderWith({ statuses: [new Error("bridge down")] });
    const first = noticesRow(say);
    await settle();
    assert.equal(first.node.childElementCount, 0);
    assert.equal(warned("notify_status"), 1);

    const slow = held();
    let reads = 0;
    keepPlatform({
      surface: "windows",
      recorder: { noticeStatus: () => (++reads === 1 ? slow.promise : Promise.resolve(ASKABLE)), requestNotices: async () => THIS_GRANT },
    });
    const second = noticesRow(say);
    await second.reload();
    assert.equal(rowFacts(second.node).row?.[0], "Notifications");
    slow.resolve(THIS_BUILD);
    await settle();
    assert.equal(rowFacts(second.node).row?.[0], "Notifications", "the older answer is dropped");
  });
});

describe("the notices explainer", () => {
  const sheet = () => {
    const node = document.querySelector(".sheet");
    return node
      ? [
          node.querySelector(".sheet-ask")?.textContent,
          node.querySelector(".sheet-detail")?.textContent,
          node.querySelector(".sheet-btn.plain")?.textContent,
          node.querySelector(".sheet-cancel")?.textContent,
        ]
      : null;
  };

  it("never shows with this build's answers, and asks only once per page life", async () => {
    recorderWith({ statuses: [THIS_BUILD] });
    await noticeExplainer();
    await noticeExplainer();
    assert.equal(sheet(), null);
    assert.deepEqual(asked, ["status"]);
  });

  it("explains, then asks the system on Allow, once", async () => {
    const rows = [
      { surface: "windows", body: "Ulvo will tell you when it notices a meeting has started, so you can record it with one click. Nothing else." },
      { surface: "macos", body: "Ulvo will tell you when it notices a meeting has started, so you can record it with one click. Nothing else." },
      { surface: "ios", body: "Ulvo will tell you when a meeting’s text and summary are ready, and when a recording is interrupted by a call — and when it carries on. Nothing else." },
    ];
    for (const row of rows) {
      forgetNoticeExplainer();
      asked = [];
      storage = new MemoryStorage();
      recorderWith({ statuses: [ASKABLE, ASKABLE], surface: row.surface });
      await noticeExplainer();
      assert.deepEqual(sheet(), ["Notifications from Ulvo", row.body, "Allow", "Not now"], row.surface);
      /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-btn.plain")).click();
      await settle();
      assert.deepEqual(asked, ["status", "request", "status"], row.surface);
      assert.equal(storage.map.get(SPENT), "notDetermined", "the unchanged status is spent");
      bed.time.clock.advance(1000);
      await noticeExplainer();
      assert.equal(asked.length, 3, "once per page life");
    }
  });

  it("stays away when the question was spent on this status, and keeps quiet about a failed question", async () => {
    storage = new MemoryStorage({ [SPENT]: "notDetermined" });
    recorderWith({ statuses: [ASKABLE] });
    await noticeExplainer();
    assert.equal(sheet(), null);

    forgetNoticeExplainer();
    storage = new MemoryStorage();
    recorderWith({
      statuses: [ASKABLE],
      request: () => {
        throw new Error("the shell refused");
      },
    });
    await noticeExplainer();
    /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-btn.plain")).click();
    await settle();
    assert.equal(warned("notify_permission"), 1);
    bed.time.clock.advance(1000);
    assert.equal(document.querySelector(".sheet-back"), null, "the sheet closes as after any answer");
  });
});
