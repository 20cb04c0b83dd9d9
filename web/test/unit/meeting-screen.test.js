import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { loadCompany, resetCompany } from "../../src/account/company.js";
import { createRecordingsApi } from "../../src/api/recordings.js";
import { ApiError } from "../../src/api/request.js";
import { installPage, keepPlatform } from "../../src/app/page.js";
import { crumbText } from "../../src/diag/trail.js";
import { meetingScreen } from "../../src/meeting/screen.js";
import { meetingCalls } from "../../src/meeting/typed.js";
import { pageBed } from "../fakes/bed.js";
import { eventWith } from "../fakes/dom.js";
import { settle } from "../fakes/page.js";

/** @type {ReturnType<typeof fakeMedia>} */
let media;
/** @type {ReturnType<typeof fakeService>} */
let service;
/** @type {{ stop: () => void }[]} */
let opened = [];

const START = Date.UTC(2026, 2, 28, 23, 30, 0);

const SUMMARY = "# Decisions\n- Ship the **beta** on Friday [01:05]\n**Risk** — vendor delays at [1:02:03]\nPlain, [123:45] stays text.";

/** A meeting like the product sync of the test data: done, with audio, a link and a named speaker. */
const SYNC = Object.freeze({
  id: "m-sync",
  title: "Product sync — roadmap",
  startedAt: "2026-03-28T22:10:00Z",
  status: "done",
  durationSec: 95,
  wallClockSec: 96,
  visibility: "org",
  link: { url: "https://notes.test/l/abc", opens: 0, level: "summary", token: "t-1" },
  speakers: [{ label: "speaker_0", name: "Ana Petrova", source: "user" }],
  voices: 3,
  summary: SUMMARY,
  transcript: "speaker_0: Hello all\n\nspeaker_1: Hi Ivan",
  notes: "Follow up with Мария about the plan",
  audioUrl: "https://fake.test/media/m-sync.wav?sig=1",
  audioBytes: 1520044,
  mine: true,
});

/** A media query whose answer the test changes. @param {boolean} matches */
function fakeMedia(matches) {
  /** @type {Set<() => void>} */
  const listeners = new Set();
  const query = {
    matches,
    /** @param {string} _type @param {() => void} fn */
    addEventListener: (_type, fn) => listeners.add(fn),
    /** @param {string} _type @param {() => void} fn */
    removeEventListener: (_type, fn) => listeners.delete(fn),
  };
  return {
    query,
    listeners,
    /** @param {boolean} value */
    set(value) {
      query.matches = value;
      for (const fn of [...listeners]) fn();
    },
  };
}

/**
 * The service as the screen reaches it: the meetings by id, and a rule that may answer a request first.
 * @param {Record<string, any>} meetings
 */
function fakeService(meetings) {
  /** @type {{ at: number, method: string, path: string, body: any }[]} */
  const calls = [];
  /** @type {((call: { method: string, path: string }) => Promise<any> | undefined) | null} */
  let rule = null;
  /** @param {string} path @param {{ method?: string, body?: any }} [options] */
  const apiRequest = async (path, options = {}) => {
    const method = options.method ?? "GET";
    const call = { at: (bed.time.clock.now() - START) / 1000, method, path, body: options.body ?? null };
    calls.push(call);
    const ruled = rule?.(call);
    if (ruled) return ruled;
    if (path === "/v1/me") return { id: "u-ana", team: { id: "t-1", name: "Studio $& Co", role: "member" } };
    const id = decodeURIComponent(path.split("/")[3] ?? "");
    if (!Object.hasOwn(meetings, id)) throw new ApiError("not found", 404);
    if (method === "GET") return structuredClone(meetings[id]);
    return {};
  };
  return {
    calls,
    meetings,
    apiRequest,
    /** @param {typeof rule} next */
    rule(next) {
      rule = next;
    },
    /** @param {string} [id] @returns {number[]} when each GET of the meeting went out, in seconds */
    gets: (id = "m-sync") => calls.filter((c) => c.method === "GET" && c.path === "/v1/recordings/" + id).map((c) => c.at),
  };
}

const bed = pageBed({
  start: START,
  teardown: () => {
    for (const screen of opened) screen.stop();
    delete (/** @type {any} */ (globalThis).matchMedia);
  },
});
beforeEach(() => {
  resetCompany();
  media = fakeMedia(false);
  /** @type {any} */ (globalThis).matchMedia = () => media.query;
  service = fakeService({ "m-sync": structuredClone(SYNC) });
  const session = { tokenOrNull: () => "tok-ana", currentUser: () => ({ id: "u-ana", name: "Ana Petrova" }) };
  installPage(
    /** @type {any} */ ({
      session,
      api: { apiRequest: service.apiRequest },
      recordings: createRecordingsApi({ apiRequest: service.apiRequest, surface: "windows", newUuid: () => "uuid" }),
    }),
  );
  keepPlatform({ textOut: { copy: async () => {}, save: async () => "saved" } });
  opened = [];
});

/** Moves the clock on in half-second steps, letting answers arrive between them. @param {number} ms */
async function runFor(ms) {
  const end = bed.time.clock.now() + ms;
  while (bed.time.clock.now() < end) {
    bed.time.clock.advance(Math.min(500, end - bed.time.clock.now()));
    await settle();
  }
}

/**
 * @param {string} [id] @param {any} [needs] @param {{ query?: string, from?: any }} [options]
 */
async function open(id = "m-sync", needs = {}, options = {}) {
  /** @type {string[]} */
  const routes = [];
  const router = {
    toList: () => routes.push("list"),
    toPeople: () => routes.push("people"),
    /** @param {string} person */
    toPerson: (person) => routes.push("person " + person),
  };
  const screen = meetingScreen(router, id, options, needs);
  opened.push(screen);
  document.body.append(screen.node);
  await settle();
  const q = (/** @type {string} */ selector) => /** @type {HTMLElement | null} */ (screen.node.querySelector(selector));
  const tabs = () => [...screen.node.querySelectorAll(".tabs .tab")].map((b) => (b.classList.contains("on") ? "*" : "") + b.textContent);
  /** @param {string} word */
  const pick = (word) => {
    const tab = [...screen.node.querySelectorAll(".tabs .tab")].find((b) => b.textContent === word);
    assert.ok(tab, "no tab " + word);
    /** @type {HTMLElement} */ (tab).click();
  };
  return { screen, routes, q, tabs, pick, body: () => /** @type {HTMLElement} */ (q(".detail-body")) };
}

/** @param {string} prefix */
const reports = (prefix) => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + prefix)).length;

describe("the meeting screen's layout", () => {
  it("shows the title, the meta line, the tabs, the summary with chips that play, and the delete", async () => {
    const { screen, q, tabs, body } = await open("m-sync", {}, { from: { screen: "people" } });
    assert.equal(screen.name, "meeting");
    assert.equal(screen.meetingId, "m-sync");
    assert.deepEqual(screen.from, { screen: "people" });
    assert.equal(screen.node.dataset.screen, "meeting");
    assert.deepEqual(
      [...screen.node.children].map((n) => n.className),
      ["bar", "detail-title-row", "detail-head", "detail-cut", "cast", "detail-split"],
    );
    assert.equal(q(".bar .back")?.textContent, "‹ People");
    assert.equal(q(".bar .search-btn"), null, "no search in this build");
    assert.equal(q(".detail-title")?.hidden, false);
    assert.equal(q("h2.title .title-text")?.textContent, "Product sync — roadmap");
    assert.deepEqual([...screen.node.querySelectorAll(".detail-head .row-meta > *")].map((n) => n.textContent), ["Today 00:10", "2 min", "Public"]);
    assert.equal(q(".cast")?.hidden, true);
    assert.deepEqual(tabs(), ["*Summary", "Transcript", "Notes"]);
    assert.equal(body().querySelectorAll("h3.md-h").length, 1);
    assert.deepEqual([...body().querySelectorAll("button.at-chip.on")].map((c) => /** @type {HTMLElement} */ (c).dataset.at), ["65", "3723"]);
    assert.match(body().textContent ?? "", /\[123:45\] stays text/);
    assert.equal(q(".detail-body .btn.ghost")?.textContent, "Write the summary again");
    assert.equal(q(".tab-actions .take-out-row")?.querySelectorAll("button").length, 2);
    assert.equal(q(".detail-foot-slot .detail-foot .btn.danger-ghost")?.textContent, "Delete meeting");
    assert.equal(q(".detail-cut")?.children.length, 0);
  });

  it("the Transcript tab plays nothing yet and shows the turns; Notes shows the notes; the take-out row follows the tab", async () => {
    const { q, pick, body } = await open();
    pick("Transcript");
    assert.deepEqual([...body().querySelectorAll(".turns .turn .who")].map((n) => n.textContent), ["Ana Petrova", "Speaker 2"]);
    assert.ok(q(".tab-actions .take-out-row"));
    pick("Notes");
    assert.equal(q(".detail-body > p.md-p")?.textContent, "Follow up with Мария about the plan");
    assert.equal(q(".tab-actions .take-out-row"), null);
    assert.match(crumbText(), /meeting_tab_viewed tab=text/);
  });

  it("without audio the chips are plain and the transcript is plain turns; without notes it says so", async () => {
    service.meetings["m-sync"] = { ...SYNC, audioUrl: undefined, notes: "  " };
    const { q, pick, body } = await open();
    assert.equal(body().querySelectorAll("button.at-chip").length, 0);
    assert.equal(body().querySelectorAll("span.at-chip").length, 2);
    pick("Transcript");
    assert.equal(q(".turns"), null);
    assert.equal(body().querySelectorAll(":scope > p.turn").length, 2);
    pick("Notes");
    assert.equal(q(".detail-body > p.muted")?.textContent, "No notes.");
  });

  it("tapping a time stamp opens the transcript there", async () => {
    const { tabs, body } = await open();
    /** @type {HTMLElement} */ (body().querySelector("button.at-chip.on")).click();
    assert.deepEqual(tabs(), ["Summary", "*Transcript", "Notes"]);
    assert.ok(body().querySelector(".turns"));
    assert.match(crumbText(), /summary_timestamp_tapped at=65/);
  });

  it("someone else's meeting: a disabled title, no delete, and the team's mark", async () => {
    service.meetings["m-boris"] = { ...SYNC, id: "m-boris", title: "Team offsite", mine: false };
    await loadCompany();
    const { q } = await open("m-boris");
    assert.equal(/** @type {HTMLButtonElement} */ (q("button.title-edit")).disabled, true);
    assert.equal(q(".detail-foot"), null);
    assert.equal(q(".shared-with-you")?.textContent, "Shared with the team");
    assert.equal(q(".detail-body .btn.ghost"), null, "no rewrite of someone else's summary");
  });

  const cuts = [
    { name: "a repaired fragment", members: { fragment: "repaired", durationSec: 754 }, verdict: "12:34 in the file", detail: /rebuilt this recording/ },
    { name: "a fragment without length", members: { fragment: "unstitched", durationSec: 0 }, verdict: null, detail: /still on the phone/ },
    { name: "an unannounced cut", members: { durationSec: 1500, wallClockSec: 1800, announced: false }, verdict: "25:00 of 30:00 — 83%", detail: /suspended in the background/ },
  ];
  for (const { name, members, verdict, detail } of cuts) {
    it("the cut banner for " + name, async () => {
      service.meetings["m-sync"] = { ...SYNC, ...members };
      const { q } = await open();
      assert.equal(q(".detail-cut .cut .cut-title")?.textContent, "Recording was cut short");
      assert.equal(q(".cut .cut-verdict")?.textContent ?? null, verdict);
      assert.match(q(".cut .cut-detail")?.textContent ?? "", detail);
    });
  }

  it("a failed rewrite of the summary comes back and says so once at the end of the body", async () => {
    service.rule((call) => (call.method === "POST" ? Promise.reject(new ApiError("busy", 500)) : undefined));
    const { q, body } = await open();
    const again = /** @type {HTMLButtonElement} */ (q(".detail-body .btn.ghost"));
    again.click();
    assert.equal(again.disabled, true);
    assert.equal(again.textContent, "Summarising");
    await settle();
    assert.equal(again.disabled, false);
    assert.equal(again.textContent, "Write the summary again");
    again.click();
    await settle();
    const boxes = body().querySelectorAll(".errbox");
    assert.equal(boxes.length, 1);
    assert.equal(body().lastElementChild, boxes[0]);
    assert.equal(boxes[0].textContent, "The summary was not rewritten. Try again.");
    assert.equal(reports("resummarise"), 2);
    const posts = service.calls.filter((c) => c.method === "POST");
    assert.deepEqual(posts.map((c) => [c.path, c.body]), [
      ["/v1/recordings/m-sync/process", "{}"],
      ["/v1/recordings/m-sync/process", "{}"],
    ]);
  });

  it("Retry on a failed meeting processes it again, then loads", async () => {
    service.meetings["m-sync"] = { ...SYNC, status: "failed", failureKind: "internal", summary: "", transcript: "" };
    const { q } = await open();
    assert.equal(service.gets().length, 1);
    /** @type {HTMLElement} */ (q(".detail-body .errbox button.btn")).click();
    await settle();
    await settle();
    assert.deepEqual(
      service.calls.slice(1).map((c) => c.method + " " + c.path),
      ["POST /v1/recordings/m-sync/process", "GET /v1/recordings/m-sync"],
    );
  });

  it("deleting from the foot goes back where the user came from", async () => {
    const { q, routes } = await open("m-sync", {}, { from: { screen: "people" } });
    /** @type {HTMLElement} */ (q(".detail-foot .btn")).click();
    const confirm = /** @type {HTMLElement} */ (document.querySelector(".sheet-btn.danger"));
    assert.match(document.querySelector(".sheet-ask")?.textContent ?? "", /„Product sync — roadmap“\?$/);
    confirm.click();
    await settle();
    assert.ok(service.calls.some((c) => c.method === "DELETE" && c.path === "/v1/recordings/m-sync"));
    assert.deepEqual(routes, ["people"]);
  });
});

describe("the meeting screen's loop", () => {
  it("a done meeting loads once", async () => {
    await open();
    await runFor(60_000);
    assert.deepEqual(service.gets(), [0]);
  });

  it("extendQuiet gives a load every 15 s until 150 s have passed", async () => {
    const { screen } = await open();
    await runFor(10_000);
    screen.extendQuiet();
    await runFor(300_000);
    assert.deepEqual(service.gets(), [0, 25, 40, 55, 70, 85, 100, 115, 130, 145, 160]);
  });

  it("a meeting still being transcribed loads every 5 s until it is done", async () => {
    service.meetings["m-sync"] = { ...SYNC, status: "transcribing", summary: "", transcript: "" };
    const { body } = await open();
    assert.equal(body().querySelector(".waiting .muted")?.textContent, "Transcribing…");
    assert.ok(body().querySelector(".waiting .spinner"));
    await runFor(14_000);
    service.meetings["m-sync"] = { ...SYNC };
    await runFor(60_000);
    assert.deepEqual(service.gets(), [0, 5, 10, 15]);
    assert.equal(body().querySelectorAll("h3.md-h").length, 1);
    assert.match(crumbText(), /meeting_ready/);
  });

  const failures = [
    { name: "while the recording waits to upload", local: "waiting", gaps: [0, 3, 6, 9] },
    { name: "while it uploads", local: "uploading", gaps: [0, 3, 6, 9] },
    { name: "with nothing on this computer", local: null, gaps: [0, 10] },
    { name: "when the upload was refused", local: "refused", gaps: [0, 10] },
  ];
  for (const { name, local, gaps } of failures) {
    it("a failed load retries " + name, async () => {
      service.rule(() => Promise.reject(new ApiError("busy", 500)));
      await open("m-sync", { uploadState: () => local });
      await runFor(10_000);
      assert.deepEqual(service.gets(), gaps);
    });
  }

  it("a 404 for a meeting still on this computer shows the upload box, nothing reported", async () => {
    service.rule(() => Promise.reject(new ApiError("not found", 404)));
    const { body, q } = await open("m-sync", { uploadState: () => "waiting", uploadProgress: () => null });
    assert.ok(body().querySelector(".waiting .spinner"));
    assert.equal(body().querySelector(".waiting .muted")?.textContent, "Waiting for a connection…");
    assert.equal(q(".tab-actions .take-out-row"), null);
    assert.equal(reports("meeting_detail"), 0);
  });

  it("a failure of a meeting whose audio reached the service shows the error once reported, until a load works", async () => {
    service.meetings["m-sync"] = { ...SYNC, status: "transcribing", summary: "" };
    const { body, q, tabs } = await open("m-sync", { uploadState: () => "waiting" });
    service.rule(() => Promise.reject(new Error("could not connect")));
    await runFor(5_000);
    assert.equal(body().textContent, "Could not load this meeting. Ulvo keeps trying.");
    assert.equal(q(".tab-actions .take-out-row"), null, "no take-out after a failed load");
    assert.equal(q("h2.title .title-text")?.textContent, "Product sync — roadmap", "the title stays");
    await runFor(3_000);
    assert.equal(service.gets().length, 3);
    assert.equal(reports("meeting_detail"), 1, "once per streak");
    service.rule(null);
    await runFor(3_000);
    assert.deepEqual(tabs(), ["*Summary", "Transcript", "Notes"]);
    assert.ok(body().querySelector(".waiting"), "the meeting's own state again");
    service.rule(() => Promise.reject(new Error("could not connect")));
    await runFor(5_000);
    assert.equal(reports("meeting_detail"), 2, "a new streak");
  });

  it("every report of the upload queue's count draws the body and loads at once", async () => {
    /** @type {((n: number) => void)[]} */
    const listeners = [];
    const { screen } = await open("m-sync", {
      onPendingCount: (/** @type {(n: number) => void} */ fn) => {
        listeners.push(fn);
        return () => listeners.splice(listeners.indexOf(fn), 1);
      },
    });
    listeners[0](2);
    await settle();
    listeners[0](0);
    await settle();
    assert.deepEqual(service.gets(), [0, 0, 0]);
    screen.stop();
    assert.equal(listeners.length, 0);
  });

  it("the first load waits for the link and visibility calls still running, then loads again", async () => {
    /** @type {(v?: unknown) => void} */
    let release = () => {};
    const held = meetingCalls.run("link:m-sync", () => new Promise((resolve) => (release = resolve)));
    await settle();
    await open();
    await runFor(1_000);
    assert.deepEqual(service.gets(), [0]);
    release();
    await held;
    await settle();
    await settle();
    assert.deepEqual(service.gets(), [0, 1]);
  });

  it("stop drops an answer under way and ends the timer and the listeners", async () => {
    service.meetings["m-sync"] = { ...SYNC, status: "transcribing" };
    /** @type {(v: any) => void} */
    let answer = () => {};
    const { screen, q } = await open();
    service.rule((call) => (call.method === "GET" ? new Promise((resolve) => (answer = resolve)) : undefined));
    await runFor(5_000);
    assert.equal(service.gets().length, 2);
    screen.stop();
    answer({ ...SYNC, title: "Late" });
    await settle();
    await runFor(60_000);
    assert.equal(q("h2.title .title-text")?.textContent, "Product sync — roadmap");
    assert.equal(service.gets().length, 2);
    assert.equal(media.listeners.size, 0);
    assert.equal(bed.time.clock.pending(), 0);
  });
});

describe("the split layout", () => {
  it("puts the transcript beside the summary while the window is wide, and follows the window", async () => {
    const { screen, q, tabs, pick } = await open();
    pick("Transcript");
    assert.equal(q(".detail-aside"), null);
    media.set(true);
    assert.deepEqual(tabs(), ["*Summary", "Notes"]);
    assert.ok(screen.node.classList.contains("with-aside"));
    const aside = /** @type {HTMLElement} */ (q(".detail-split > .detail-aside"));
    assert.equal(aside.previousElementSibling?.className, "detail-main");
    assert.deepEqual([...aside.querySelectorAll(".detail-aside-body .turn .who")].map((n) => n.textContent), ["Ana Petrova", "Speaker 2"]);
    assert.equal(aside.querySelector(".detail-aside-name")?.textContent, "Transcript");
    assert.ok(aside.querySelector(".tab-actions .take-out-row"));
    media.set(false);
    assert.equal(q(".detail-aside"), null);
    assert.equal(screen.node.classList.contains("with-aside"), false);
    assert.deepEqual(tabs(), ["*Summary", "Transcript", "Notes"]);
  });

  it("a meeting without a transcript keeps its tabs, and the summary failure drops its hint beside the aside", async () => {
    media.set(true);
    service.meetings["m-sync"] = { ...SYNC, transcript: "" };
    const first = await open();
    assert.deepEqual(first.tabs(), ["*Summary", "Transcript", "Notes"]);
    first.screen.stop();
    document.body.replaceChildren();
    service.meetings["m-sync"] = { ...SYNC, status: "failed", failureKind: "vendor_timeout", summary: "" };
    const second = await open();
    assert.deepEqual([...second.body().querySelectorAll(".errbox p")].map((p) => p.textContent), ["The summary was not written"]);
    media.set(false);
    assert.deepEqual([...second.body().querySelectorAll(".errbox p")].map((p) => p.textContent), [
      "The summary was not written",
      "The text of the meeting is ready, on the Transcript tab.",
    ]);
  });
});

describe("the in-meeting search seam", () => {
  /** @param {Record<string, unknown>} [target] */
  const key = (/** @type {string} */ name, extra = {}) => eventWith("keydown", { key: name, ...extra });

  it("without a search, the keys do nothing", async () => {
    await open();
    const slash = key("/");
    document.dispatchEvent(slash);
    assert.equal(slash.defaultPrevented, false);
  });

  it("with one, the bar has its button and '/' or Ctrl+F outside a field open it; a query opens it at once", async () => {
    /** @type {string[]} */
    const log = [];
    /** @type {any} */
    let given = null;
    const inMeetingSearch = (/** @type {any} */ options) => {
      given = options;
      return {
        node: document.createElement("div"),
        open: (/** @type {string | undefined} */ q) => log.push("open " + (q ?? "")),
        close() {},
        isActive: () => false,
        counts: () => ({ summary: 0, text: 0, notes: 0 }),
        refresh: () => log.push("refresh"),
        overruled: () => log.push("overruled"),
        stop: () => log.push("stop"),
      };
    };
    const { screen, q } = await open("m-sync", { inMeetingSearch }, { query: "beta" });
    assert.ok(q(".bar .search-btn"));
    assert.ok(log.includes("open beta"));
    assert.equal(given.textOf("notes"), "Follow up with Мария about the plan");
    assert.deepEqual(given.drawn().map((/** @type {any} */ d) => d.tab), ["summary"]);
    log.length = 0;
    const slash = key("/");
    document.dispatchEvent(slash);
    assert.equal(slash.defaultPrevented, true);
    const find = key("f", { ctrlKey: true });
    document.dispatchEvent(find);
    const input = document.createElement("input");
    document.body.append(input);
    input.dispatchEvent(key("/"));
    assert.deepEqual(log, ["open ", "open "]);
    screen.stop();
    document.dispatchEvent(key("/"));
    assert.deepEqual(log, ["open ", "open ", "stop"]);
  });
});
