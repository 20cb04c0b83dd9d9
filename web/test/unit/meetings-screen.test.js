// The meetings list on the manual clock, against a scripted service installed as the page's. Run under
// TZ=Europe/Sofia; "now" is 29 March 2026, 01:30 there.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ensureCompany, resetCompany } from "../../src/account/company.js";
import { resetAccountFlags } from "../../src/account/flags.js";
import { ApiError } from "../../src/api/request.js";
import { crumbText } from "../../src/diag/trail.js";
import { resetNextPrivate, takeNextPrivate } from "../../src/meetings/audience.js";
import { resetGhostReport } from "../../src/meetings/ghosts.js";
import { reachLine } from "../../src/meetings/row.js";
import { MOVING_MS, RESTING_MS, RETRY_MS, meetingsScreen } from "../../src/meetings/screen.js";
import { publishLive, resetLive } from "../../src/record/live.js";
import { textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { eventWith } from "../fakes/dom.js";
import { held, installFakePage, settle } from "../fakes/page.js";

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {{ stop: () => void }[]} */
let opened = [];

const TEAM = { id: "t-1", name: "Studio $& Co", role: "member", shareDefault: "org", members: 3 };

const SYNC = {
  id: "m-sync", title: "Product sync — roadmap", startedAt: "2026-03-28T22:10:00Z", status: "done",
  durationSec: 95, wallClockSec: 96, visibility: "org", link: { token: "l" },
  speakers: [{ label: "speaker_0", name: "Ana Petrova", source: "user" }], voices: 3,
};
const IVAN = { id: "m-ivan", title: "1:1 с Иван", startedAt: "2026-03-28T21:30:00Z", status: "done", durationSec: 0, wallClockSec: 0 };
const REVIEW = { id: "m-review", title: "Design review", startedAt: "2026-03-27T07:05:00Z", status: "transcribing", durationSec: 600, wallClockSec: 600 };
const CUT = { id: "m-cut", title: "Budget call", startedAt: "2026-03-27T12:00:00Z", status: "done", durationSec: 1500, wallClockSec: 1800, announced: false };
const FRESH = { id: "m-fresh", startedAt: "2026-03-28T20:00:00Z", status: "recording" };
const BORIS = { id: "m-boris", title: "Team offsite", startedAt: "2026-03-28T08:00:00Z", status: "done", visibility: "org", mine: false };
/** @param {string} id @param {Record<string, unknown>} [more] */
const ghost = (id, more = {}) => ({ id, startedAt: "2026-03-26T08:00:00Z", status: "recording", ...more });

const bed = pageBed({
  start: Date.UTC(2026, 2, 28, 23, 30, 0),
  teardown: () => {
    for (const screen of opened) screen.stop();
  },
});
beforeEach(() => {
  resetLive();
  resetCompany();
  resetAccountFlags();
  resetGhostReport();
  resetNextPrivate();
  page = installFakePage();
  opened = [];
});

/** @param {string} kind @returns {number} how many failures of that kind were reported */
const reports = (kind) => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + kind + ":")).length;

/** A stand-in for the upload queue, with the listeners it was given. */
function fakeQueue() {
  /** @type {Map<string, any>} */
  const states = new Map();
  /** @type {Map<string, any>} */
  const progress = new Map();
  /** @type {Set<(count: number) => void>} */
  const pending = new Set();
  /** @type {Set<(id: string) => void>} */
  const reach = new Set();
  /** @type {string[]} */
  const deleted = [];
  const queue = {
    /** @type {any} */
    needs: null,
    states,
    progress,
    pending,
    reach,
    deleted,
    passes: 0,
    /** @type {string | null} */
    deleteFails: null,
  };
  const needs = {
    uploadState: (/** @type {string} */ id) => states.get(id) ?? null,
    uploadProgress: (/** @type {string} */ id) => progress.get(id) ?? null,
    onPendingCount: (/** @type {(count: number) => void} */ fn) => {
      pending.add(fn);
      return () => void pending.delete(fn);
    },
    onUploadProgress: (/** @type {(id: string) => void} */ fn) => {
      reach.add(fn);
      return () => void reach.delete(fn);
    },
    uploadPass: () => {
      queue.passes += 1;
    },
    deleteMeeting: async (/** @type {any} */ meeting) => {
      if (queue.deleteFails) throw new Error(queue.deleteFails);
      deleted.push(meeting.id);
    },
  };
  queue.needs = needs;
  return queue;
}

/** @type {ReturnType<typeof fakeQueue>} */
let q;

/**
 * Serves the lists the test holds: `lists.mine` and `lists.org` are read at each request, a function is called.
 * @param {{ mine?: any, org?: any }} lists
 */
function serveLists(lists) {
  /** @param {any} list */
  const answer = (list) => (typeof list === "function" ? list() : { recordings: list ?? [] });
  page.service.on("GET /v1/recordings", () => answer(lists.mine));
  page.service.on("GET /v1/recordings?scope=org", () => answer(lists.org));
  return lists;
}

/** @param {Record<string, unknown>} [needs] @param {{ adopted?: number, panels?: any }} [options] */
function openList(needs = {}, { adopted = 0, panels = null } = {}) {
  q = q ?? fakeQueue();
  /** @type {any[]} */
  const nav = [];
  const router = {
    toDetail: (/** @type {string} */ id, /** @type {any} */ options) => nav.push(["detail", id, options]),
    toProfile: (/** @type {any} */ options) => nav.push(["profile", options]),
  };
  const screen = meetingsScreen(router, adopted, panels, { ...q.needs, ...needs });
  opened.push(screen);
  document.body.append(screen.node);
  return { screen, nav, node: screen.node };
}

beforeEach(() => {
  q = fakeQueue();
});

const loads = () => page.service.count("GET /v1/recordings");

/** @param {number} ms */
async function advance(ms) {
  bed.time.clock.advance(ms);
  await settle();
}

/** The list as a user reads it: heads as strings, rows as their parts. @param {ParentNode} node */
function readList(node) {
  const text = (/** @type {Element | null} */ e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  return [...node.querySelectorAll(".list .day-head, .list .row-wrap")].map((e) =>
    e.classList.contains("day-head")
      ? text(e)
      : {
          title: text(e.querySelector(".row-title")),
          people: text(e.querySelector(".people")),
          end: [...e.querySelectorAll(".row-end span")].map(text),
          tags: [...e.querySelectorAll(".tag")].map(text),
          working: text(e.querySelector(".working")),
          status: text(e.querySelector(".row-status")),
          bad: e.querySelector(".row-status")?.classList.contains("bad") ?? false,
          del: e.querySelector(".row-del")?.getAttribute("aria-label") ?? null,
        },
  );
}

/** @param {ParentNode} node @param {string} title @returns {HTMLElement | undefined} */
function rowOf(node, title) {
  return /** @type {HTMLElement[]} */ ([...node.querySelectorAll(".row-wrap")]).find(
    (w) => w.querySelector(".row-title")?.textContent === title,
  );
}

/** @param {Record<string, unknown>} fields */
function live(fields) {
  publishLive({ writtenSec: 65, state: "recording", meetingId: null, eventKey: null, held: false, hold() {}, stop() {}, ...fields });
}

describe("the list's loop", () => {
  /** @type {[string, () => void, number][]} */
  const cadences = [
    ["every meeting final: 30 s", () => serveLists({ mine: [SYNC, CUT] }), RESTING_MS],
    ["one meeting transcribing: 5 s", () => serveLists({ mine: [SYNC, REVIEW] }), MOVING_MS],
    ["all final but a recording runs: 5 s", () => {
      serveLists({ mine: [SYNC] });
      live({ meetingId: "m-new" });
    }, MOVING_MS],
    ["a failed load: 10 s", () => page.service.on("GET /v1/recordings", () => {
      throw new ApiError("down", 500);
    }), RETRY_MS],
  ];
  for (const [what, arrange, ms] of cadences) {
    it(what, async () => {
      arrange();
      openList();
      await settle();
      assert.equal(loads(), 1);
      await advance(ms - 1);
      assert.equal(loads(), 1, "loaded again too early");
      await advance(1);
      assert.equal(loads(), 2);
    });
  }

  it("reports a failure once per streak and shows the error box in place of the list", async () => {
    let failing = true;
    serveLists({ mine: () => {
      if (failing) throw new ApiError("down", 500);
      return { recordings: [SYNC] };
    } });
    const { node } = openList();
    await settle();
    await advance(RETRY_MS);
    assert.equal(loads(), 2);
    assert.equal(reports("meetings_list"), 1, "two failures in a row were reported twice");
    assert.equal(node.querySelector(".list .errbox .bad")?.textContent, textOf("listFailed"));
    assert.equal(node.querySelectorAll(".row-wrap").length, 0);
    failing = false;
    await advance(RETRY_MS);
    assert.equal(node.querySelector(".list .errbox"), null);
    assert.equal(node.querySelectorAll(".row-wrap").length, 1);
    failing = true;
    await advance(RESTING_MS);
    assert.equal(reports("meetings_list"), 2, "a new streak after a success went unreported");
  });

  it("a scope change drops the older scope's answer", async () => {
    page.service.on("GET /v1/me", () => ({ team: TEAM }));
    await ensureCompany();
    const mine = held();
    serveLists({ mine: () => mine.promise, org: [BORIS] });
    const { node } = openList();
    const picks = [...node.querySelectorAll(".scope-pick")];
    assert.deepEqual(picks.map((b) => [b.textContent, b.classList.contains("on")]), [["Mine", true], ["Team", false]]);
    /** @type {HTMLElement} */ (picks[1]).click();
    await settle();
    mine.resolve({ recordings: [SYNC] });
    await settle();
    assert.deepEqual(readList(node).map((r) => (typeof r === "string" ? r : r.title)), ["Yesterday", "Team offsite"]);
    assert.equal(/** @type {any} */ (readList(node)[1]).del, null, "someone else's meeting offers a delete");
    assert.deepEqual(page.service.calls.map((c) => c.path), ["/v1/me", "/v1/recordings", "/v1/recordings?scope=org"]);
    assert.ok(node.querySelector('.scope-pick[data-scope="org"]')?.classList.contains("on"));
    assert.match(crumbText(), /meetings_scope_changed scope=org/);
  });

  it("stop drops the answer under way, clears the timer and lets go of every listener", async () => {
    serveLists({ mine: [SYNC] });
    const { screen, node } = openList();
    await settle();
    assert.equal(bed.time.clock.pending(), 1);
    const next = held();
    serveLists({ mine: () => next.promise });
    for (const fn of q.pending) fn(0);
    screen.stop();
    next.resolve({ recordings: [SYNC, CUT] });
    await settle();
    assert.equal(node.querySelectorAll(".row-wrap").length, 1, "an answer after stop was drawn");
    assert.equal(bed.time.clock.pending(), 0);
    assert.equal(q.pending.size + q.reach.size, 0);
    await advance(RESTING_MS * 2);
    assert.equal(loads(), 2);
  });

  /** @type {[number, number][]} */
  const counts = [
    [0, 2],
    [2, 1],
  ];
  for (const [count, expectedLoads] of counts) {
    it(`a pending count of ${count} ${count === 0 ? "loads" : "only draws again"}`, async () => {
      serveLists({ mine: [FRESH] });
      const { node } = openList();
      await settle();
      q.states.set("m-fresh", "waiting");
      for (const fn of q.pending) fn(count);
      await settle();
      assert.equal(loads(), expectedLoads);
      assert.equal(node.querySelector(".working")?.textContent, textOf("uploadWaiting"));
    });
  }

  it("asks for the account flags once when a meeting turned final, not on the first load", async () => {
    page.service.on("GET /v1/me", () => ({ already: { mac: true } }));
    const lists = serveLists({ mine: [REVIEW, CUT] });
    openList();
    await settle();
    assert.equal(page.service.count("GET /v1/me"), 0);
    lists.mine = [{ ...REVIEW, status: "done" }, CUT];
    await advance(MOVING_MS);
    assert.equal(page.service.count("GET /v1/me"), 1);
    await advance(RESTING_MS);
    assert.equal(loads(), 3);
    assert.equal(page.service.count("GET /v1/me"), 1, "an unchanged count asked again");
  });

  it("runs an upload pass when it opens and whenever the page shows again", async () => {
    serveLists({ mine: [] });
    openList();
    assert.equal(q.passes, 1);
    document.dispatchEvent(new Event("visibilitychange"));
    assert.equal(q.passes, 2);
  });

  it("loads when the recording being made ends, and not while it goes on", async () => {
    live({ meetingId: "m-new" });
    serveLists({ mine: [SYNC] });
    openList();
    await settle();
    live({ meetingId: "m-new", writtenSec: 90 });
    assert.equal(loads(), 1);
    publishLive(null);
    assert.equal(loads(), 2);
  });

  it("loads when a side panel asks, and not once the screen stopped", async () => {
    serveLists({ mine: [SYNC] });
    /** @type {() => void} */
    let ask = () => {};
    const panels = (/** @type {() => void} */ askLoad) => {
      ask = askLoad;
      return { panels: [], stop: () => {} };
    };
    const { screen } = openList({}, { panels });
    await settle();
    ask();
    await settle();
    assert.equal(loads(), 2);
    screen.stop();
    ask();
    await settle();
    assert.equal(loads(), 2);
  });
});

describe("the ghost report", () => {
  it("closes the stale recordings not waiting here, one after the other, then loads once", async () => {
    const stale = [ghost("g-1"), ghost("g-2")];
    const skipped = [FRESH, ghost("g-wait"), ghost("g-other", { mine: false }), ghost("g-odd", { startedAt: "?" })];
    q.states.set("g-wait", "waiting");
    serveLists({ mine: [...stale, ...skipped] });
    const first = held();
    page.service.on("POST /v1/recordings/g-1/lost", () => first.promise);
    page.service.on("POST /v1/recordings/g-2/lost", () => ({}));
    openList();
    await settle();
    const lost = () => page.service.calls.filter((c) => c.path.endsWith("/lost")).map((c) => c.path);
    assert.deepEqual(lost(), ["/v1/recordings/g-1/lost"], "the second went out before the first was answered");
    first.resolve({});
    await settle();
    assert.deepEqual(lost(), ["/v1/recordings/g-1/lost", "/v1/recordings/g-2/lost"]);
    assert.equal(loads(), 2, "two closed meetings gave other than one reload");
    assert.match(crumbText(), /ghosts_reported found=2 closed=2 refused=0 unsent=0/);
    // Once per page life: a list opened again reports nothing more.
    openList();
    await settle();
    assert.equal(lost().length, 2);
  });

  it("reports refusals other than 403, 404 and 409, and reloads only when one closed", async () => {
    serveLists({ mine: ["a", "b", "c", "d", "e"].map((id) => ghost(id)) });
    /** @type {[string, unknown][]} */
    const refusals = [
      ["a", new ApiError("not yours", 403)],
      ["b", new ApiError("gone", 404)],
      ["c", new ApiError("still recording", 409)],
      ["d", new ApiError("down", 500)],
      ["e", new TypeError("Failed to fetch")],
    ];
    for (const [id, failure] of refusals) {
      page.service.on(`POST /v1/recordings/${id}/lost`, () => {
        throw failure;
      });
    }
    openList();
    await settle();
    assert.equal(reports("ghost_report"), 1);
    assert.ok(bed.out.lines.some((l) => l.text.includes("ghost_report: down") && l.text.includes("status=500")));
    assert.equal(loads(), 1);
    assert.match(crumbText(), /ghosts_reported found=5 closed=0 refused=4 unsent=1/);
  });

  it("waits for the user's own list: a team list first reports nothing", async () => {
    page.service.on("GET /v1/me", () => ({ team: TEAM }));
    await ensureCompany();
    const mine = held();
    serveLists({ mine: () => mine.promise, org: [ghost("g-team")] });
    page.service.on("POST /v1/recordings/g-team/lost", () => ({}));
    page.service.on("POST /v1/recordings/g-mine/lost", () => ({}));
    const { node } = openList();
    /** @type {HTMLElement} */ (node.querySelector('.scope-pick[data-scope="org"]')).click();
    await settle();
    assert.equal(page.service.calls.filter((c) => c.path.endsWith("/lost")).length, 0);
    serveLists({ mine: [ghost("g-mine")], org: [] });
    /** @type {HTMLElement} */ (node.querySelector('.scope-pick[data-scope="mine"]')).click();
    await settle();
    assert.deepEqual(page.service.calls.filter((c) => c.path.endsWith("/lost")).map((c) => c.path), ["/v1/recordings/g-mine/lost"]);
  });
});

describe("drawing", () => {
  it("draws days and rows with their times, people, tags and words", async () => {
    const IMPORTED = { id: "m-old", title: "Year-end review", startedAt: "2025-12-30T09:00:00Z", status: "done", origin: "import", published: true, durationSec: 59.6 };
    const FAILED = { id: "m-nosum", title: "Hiring panel", startedAt: "2026-03-26T09:00:00Z", status: "failed", failureKind: "vendor_timeout" };
    const LOST = { id: "m-lost", title: "Standup", startedAt: "2026-03-26T07:30:00Z", status: "failed", failureKind: "no_audio", fragment: "unstitched" };
    const ODD = { id: "m-odd", title: "<img src=x onerror=alert(1)> Q3 $&", startedAt: "not a date", status: "done", link: null, published: true };
    serveLists({ mine: [ODD, IMPORTED, SYNC, IVAN, FRESH, REVIEW, CUT, FAILED, LOST] });
    const { node } = openList();
    await settle();
    assert.deepEqual(readList(node), [
      "Today",
      { title: "Product sync — roadmap", people: "Ana Petrova and 2 more", end: ["2 min", "00:10"], tags: ["Team", "Public"],
        working: "", status: "", bad: false, del: "Delete — Product sync — roadmap" },
      "Yesterday",
      { title: "1:1 с Иван", people: "", end: ["23:30"], tags: [], working: "", status: "", bad: false, del: "Delete — 1:1 с Иван" },
      { title: "Untitled", people: "", end: ["22:00"], tags: [], working: "Queued", status: "", bad: false, del: "Delete — Yesterday 22:00" },
      "27 Mar",
      { title: "Budget call", people: "", end: ["25 min", "14:00"], tags: [], working: "", status: "Recording was cut short", bad: true,
        del: "Delete — Budget call" },
      { title: "Design review", people: "", end: ["10 min", "09:05"], tags: [], working: "Transcribing", status: "", bad: false,
        del: "Delete — Design review" },
      "26 Mar",
      { title: "Hiring panel", people: "", end: ["11:00"], tags: [], working: "", status: "Failed", bad: false, del: "Delete — Hiring panel" },
      { title: "Standup", people: "", end: ["09:30"], tags: [], working: "", status: "Recording is lost", bad: true, del: "Delete — Standup" },
      "30 Dec 2025",
      { title: "Year-end review", people: "", end: ["1 min", "11:00"], tags: ["Imported", "Public"], working: "", status: "", bad: false,
        del: "Delete — Year-end review" },
      "not a date",
      { title: "<img src=x onerror=alert(1)> Q3 $&", people: "", end: ["not a date"], tags: [], working: "", status: "", bad: false,
        del: "Delete — <img src=x onerror=alert(1)> Q3 $&" },
    ]);
    assert.equal(node.querySelectorAll("img").length, 0);
  });

  it("a press on a row opens the meeting", async () => {
    serveLists({ mine: [SYNC] });
    const { node, nav } = openList();
    await settle();
    /** @type {HTMLElement} */ (node.querySelector(".row")).click();
    assert.deepEqual(nav, [["detail", "m-sync", undefined]]);
  });

  it("the meeting being recorded shows the live chip, follows it without drawing again, and keeps only the team tag", async () => {
    live({ meetingId: "m-sync", state: "recording", writtenSec: 65 });
    serveLists({ mine: [SYNC] });
    const { node } = openList();
    await settle();
    const row = /** @type {HTMLElement} */ (rowOf(node, "Product sync — roadmap"));
    const chip = /** @type {HTMLElement} */ (row.querySelector(".live-now"));
    assert.ok(chip.classList.contains("beating"));
    assert.equal(chip.querySelector(".live-word")?.textContent, textOf("cardRecordingShort"));
    assert.equal(chip.querySelector(".dock-clock")?.textContent, "01:05");
    assert.deepEqual([...row.querySelectorAll(".tag")].map((t) => t.textContent), ["Team"]);
    assert.equal(row.querySelector(".row-del"), null);
    live({ meetingId: "m-sync", state: "stopping", writtenSec: 70 });
    assert.equal(rowOf(node, "Product sync — roadmap"), row, "a new state drew the row again");
    assert.deepEqual([chip.classList.contains("beating"), chip.classList.contains("stopping")], [false, true]);
    assert.equal(/** @type {HTMLElement} */ (chip.querySelector(".dock-clock")).hidden, true);
    publishLive(null);
    assert.equal(node.querySelector(".live-now"), null);
    assert.ok(rowOf(node, "Product sync — roadmap")?.querySelector(".row-del"));
  });

  it("shows the upload progress of a recording still on this computer and draws it again as it comes", async () => {
    q.states.set("m-fresh", "uploading");
    q.progress.set("m-fresh", { sent: 1_048_577, total: 3_145_728 });
    serveLists({ mine: [FRESH] });
    const { node } = openList();
    await settle();
    const line = /** @type {HTMLElement} */ (node.querySelector('.reach-line[data-reach-for="m-fresh"]'));
    assert.equal(line.querySelector(".reach-pct")?.textContent, "1 of 3 MB");
    q.progress.set("m-fresh", { sent: 2_200_000, total: 3_145_728 });
    for (const fn of q.reach) fn("m-fresh");
    assert.equal(node.querySelector(".reach-line"), line, "progress drew the list again");
    assert.equal(line.querySelector(".reach-pct")?.textContent, "2 of 3 MB");
  });

  /** @type {[string, any, string | null, string[]][]} */
  const empties = [
    ["a user without a team", null, "mine", ["No meetings yet", "Tap “Record” to start."]],
    ["a team member's own scope", TEAM, "mine", ["No meetings yet", "Tap “Record” to start."]],
    ["the team's scope", TEAM, "org", ["Nobody has shared a meeting with the team."]],
  ];
  for (const [what, team, scope, texts] of empties) {
    it(`an empty list after a load: ${what}`, async () => {
      page.service.on("GET /v1/me", () => ({ team }));
      await ensureCompany();
      const held1 = held();
      serveLists({ mine: () => held1.promise, org: [] });
      const { node } = openList({ upcomingBox: () => ({ node: document.createElement("aside") }) });
      assert.equal(node.querySelector(".list")?.childElementCount, 0, "drew something before any list came");
      held1.resolve({ recordings: [] });
      if (scope === "org") /** @type {HTMLElement} */ (node.querySelector('.scope-pick[data-scope="org"]')).click();
      await settle();
      assert.deepEqual([...node.querySelectorAll(".list .empty p")].map((p) => p.textContent), texts);
      assert.equal(node.querySelectorAll(".scope-pick").length, team ? 2 : 0);
      const upcoming = /** @type {HTMLElement} */ (node.querySelector(".upcoming-slot"));
      assert.equal(upcoming.previousElementSibling, node.querySelector(".list"), "the upcoming box stayed above an empty list");
    });
  }
});

describe("deleting from the list", () => {
  it("asks, deletes, and takes the row away at once", async () => {
    serveLists({ mine: [SYNC, CUT] });
    const { node } = openList();
    await settle();
    /** @type {HTMLElement} */ (rowOf(node, "Budget call")?.querySelector(".row-del")).click();
    assert.equal(document.querySelector(".sheet-ask")?.textContent, "Delete „Budget call“?");
    assert.equal(document.querySelector(".sheet-detail")?.textContent, textOf("deleteWarning"));
    /** @type {HTMLElement} */ (document.querySelector(".sheet-btn.danger")).click();
    await settle();
    assert.deepEqual(q.deleted, ["m-cut"]);
    assert.equal(rowOf(node, "Budget call"), undefined);
    assert.ok(rowOf(node, "Product sync — roadmap"));
  });

  it("a refusal stays in the sheet and the row stays", async () => {
    serveLists({ mine: [CUT] });
    const { node } = openList();
    await settle();
    q.deleteFails = "busy";
    /** @type {HTMLElement} */ (rowOf(node, "Budget call")?.querySelector(".row-del")).click();
    /** @type {HTMLElement} */ (document.querySelector(".sheet-btn.danger")).click();
    await settle();
    const error = /** @type {HTMLElement} */ (document.querySelector(".sheet-error"));
    assert.deepEqual([error.textContent, error.hidden], ["busy", false]);
    assert.ok(rowOf(node, "Budget call"));
  });
});

describe("the header and what stands around the list", () => {
  it("the account button opens the settings; there is no search without the search module", async () => {
    serveLists({ mine: [] });
    const { screen, node, nav } = openList();
    const account = /** @type {HTMLElement} */ (node.querySelector(".head-app .head-account"));
    // Spoken as what it does; the initials are shown but not read out.
    assert.equal(account.querySelector(".spoken")?.textContent, "Settings");
    assert.equal(account.querySelector('[aria-hidden="true"]')?.textContent, "AP");
    assert.equal(account.hasAttribute("aria-label"), false);
    account.click();
    assert.deepEqual(nav, [["profile", {}]]);
    assert.equal(screen.openSearch, undefined);
    assert.equal(node.querySelector(".search-btn"), null);
    document.dispatchEvent(eventWith("keydown", { key: "/" }));
    assert.deepEqual([...node.querySelectorAll(".head-words span")].map((s) => s.textContent), ["Ulvo", "Meetings"]);
  });

  it("with the search module: the button, '/' and Ctrl+F open it; it holds the list's refresh while open", async () => {
    serveLists({ mine: [SYNC] });
    /** @type {any} */
    let options = null;
    let opens = 0;
    const { screen, node, nav } = openList({
      meetingSearch: (/** @type {any} */ given) => {
        options = given;
        return { open: () => { opens += 1; given.onOpen(); }, close: () => given.onClose(), isActive: () => false, stop: () => {} };
      },
    });
    await settle();
    assert.equal(typeof screen.openSearch, "function");
    assert.equal(options.body, node.querySelector(".list"));
    assert.deepEqual(options.items().map((/** @type {any} */ m) => m.id), ["m-sync"]);
    document.dispatchEvent(eventWith("keydown", { key: "/" }));
    document.dispatchEvent(eventWith("keydown", { key: "f", ctrlKey: true }));
    const field = document.createElement("input");
    node.append(field);
    field.dispatchEvent(eventWith("keydown", { key: "/" }));
    /** @type {HTMLElement} */ (node.querySelector(".search-btn")).click();
    assert.equal(opens, 3);
    assert.equal(bed.time.clock.pending(), 0, "the refresh went on under the search");
    options.onPick("m-sync", "road");
    assert.deepEqual(nav, [["detail", "m-sync", { query: "road" }]]);
    options.onClose();
    assert.equal(loads(), 2);
  });

  it("places the slots and panels in order, moves nothing for a full list, and stops them with the screen", async () => {
    page.service.on("GET /v1/me", () => ({ team: TEAM }));
    await ensureCompany();
    serveLists({ mine: [SYNC] });
    /** @type {string[]} */
    const stops = [];
    /** @param {string} name */
    const slot = (name) => () => {
      const node = document.createElement("aside");
      node.className = name;
      return { node, stop: () => stops.push(name) };
    };
    const panelNode = document.createElement("section");
    panelNode.className = "parked";
    const panels = () => ({ panels: [{ node: panelNode }], stop: () => stops.push("panels") });
    const { screen, node } = openList(
      { teamGreeting: slot("greet"), upcomingBox: slot("upcoming"), inviteCards: slot("invite") },
      { adopted: 2, panels },
    );
    await settle();
    const order = [...(/** @type {HTMLElement} */ (node.querySelector(".pull"))).children]
      .filter((c) => !c.hidden && !c.classList.contains("ptr"))
      .map((c) => c.className.split(" ").at(-1));
    assert.deepEqual(order, ["adopted", "greeting-slot", "side-panels", "audience-slot", "upcoming-slot", "invite-slot", "scope-row", "list"]);
    assert.equal(node.querySelector(".adopted")?.textContent, textOf("adopted") + " 2");
    screen.stop();
    assert.deepEqual(stops.sort(), ["greet", "invite", "panels", "upcoming"]);
  });

  it("the next-audience card tells a member the team will see it, and marks the next meeting private", async () => {
    page.service.on("GET /v1/me", () => ({ team: TEAM }));
    await ensureCompany();
    serveLists({ mine: [] });
    const { node } = openList();
    const says = () => node.querySelector(".audience-says")?.textContent;
    assert.equal(says(), "The whole «Studio $& Co» team will be able to open your next meeting.");
    /** @type {HTMLElement} */ (node.querySelector(".audience-pick")).click();
    assert.equal(says(), textOf("nextAudiencePrivate"));
    assert.equal(node.querySelector(".audience-pick")?.textContent, textOf("nextAudienceUndo"));
    assert.equal(takeNextPrivate(), true);
    assert.equal(takeNextPrivate(), false);
  });

  /** @type {[string, any][]} */
  const noCard = [
    ["an owner whose default is private", { ...TEAM, role: "owner", shareDefault: "private" }],
    ["a member whose default is private", { ...TEAM, shareDefault: "private" }],
    ["a user without a team", null],
  ];
  for (const [what, team] of noCard) {
    it(`no next-audience card for ${what}`, async () => {
      page.service.on("GET /v1/me", () => ({ team }));
      await ensureCompany();
      serveLists({ mine: [] });
      const { node } = openList();
      assert.equal(node.querySelector(".audience"), null);
    });
  }
});

describe("reachLine", () => {
  /** @type {[string, { sent: number, total: number }, string, number][]} */
  const cases = [
    ["nothing sent of 3 MB", { sent: 0, total: 3_145_728 }, "0 of 3 MB", 0],
    ["a byte past the first MB", { sent: 1_048_577, total: 3_145_728 }, "1 of 3 MB", 1_048_577 / 3_145_728],
    ["more sent than the total", { sent: 4_000_000, total: 3_145_728 }, "3 of 3 MB", 1],
    ["a part of an MB rounds the whole up", { sent: 10, total: 1_048_577 }, "0 of 2 MB", 10 / 1_048_577],
  ];
  for (const [what, progress, said, share] of cases) {
    it(what, () => {
      const line = reachLine("m-1", progress);
      assert.equal(line.dataset.reachFor, "m-1");
      assert.equal(line.querySelector(".reach-pct")?.textContent, said);
      const bar = /** @type {HTMLElement} */ (line.querySelector(".reach"));
      assert.equal(Number(bar.style.getPropertyValue("--reach")), share);
      assert.ok(bar.querySelector(".reach-fill"));
    });
  }
});
