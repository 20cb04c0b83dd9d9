import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { unbindDiagnostics } from "../../src/diag/report.js";
import { crumbText, currentScreen, redact, resetTrail } from "../../src/diag/trail.js";
import { currentMeetingId, installPage, platform, resetPage } from "../../src/app/page.js";
import { start } from "../../src/app/start.js";
import { standIn } from "../../src/app/stand-ins.js";
import { attachInfo } from "../../src/record/attach.js";
import { currentLive, onLive, publishLive, resetLive } from "../../src/record/live.js";
import { useHost } from "../../src/shared/host.js";
import { initLanguage } from "../../src/strings/index.js";
import { manualClock } from "../fakes/clock.js";
import { recordingConsole } from "../fakes/console.js";
import { installDom } from "../fakes/dom.js";
import { fakeFetch, jsonResponse } from "../fakes/fetch.js";
import { held } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {ReturnType<typeof installDom>} */
let dom;
/** @type {ReturnType<typeof manualClock>} */
let time;
/** @type {ReturnType<typeof fakeFetch>} */
let net;
/** @type {() => void} */
let restoreHost;

before(() => {
  dom = installDom();
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});
after(async () => {
  await dom.close();
});
beforeEach(() => {
  time = manualClock(Date.UTC(2026, 2, 28, 23, 30, 0));
  net = fakeFetch(() => jsonResponse({ ok: true }));
  restoreHost = useHost({ fetch: net.fetch, console: recordingConsole().console });
  resetTrail();
  resetLive();
  resetPage();
  document.body.replaceChildren();
});
afterEach(() => {
  time.restore();
  restoreHost();
  unbindDiagnostics();
});

/** Lets every pending promise callback run. */
const settle = () => new Promise((resolve) => setImmediate(resolve));


/**
 * A session as start sees it, writing what it is asked into the log.
 * @param {string[]} log @param {{ restored?: boolean, unverified?: boolean, user?: any }} [state]
 */
function fakeSession(log, { restored = false, unverified = false, user = { id: "u-1", name: "Ana Petrova" } } = {}) {
  /** @type {(() => void) | null} */
  let lost = null;
  const token = restored ? "tok-SECRET-9" : null;
  return {
    restoreSession: () => {
      log.push("restoreSession");
      return restored;
    },
    tokenOrNull: () => token,
    currentToken: () => {
      if (!token) throw new Error("not signed in");
      return token;
    },
    currentUser: () => (restored ? user : null),
    isUnverified: () => unverified,
    /** @param {string} t @param {unknown} id */
    checkUnverified: (t, id) => log.push("checkUnverified " + t + " " + String(id)),
    saveSession: () => ({ adopted: 0 }),
    endSession: () => {},
    signOut: () => {},
    /** @param {() => void} fn */
    setSessionLostHandler: (fn) => {
      log.push("setSessionLostHandler");
      lost = fn;
    },
    unauthorized: () => lost?.(),
    onSessionChange: () => () => {},
  };
}

/**
 * Deps whose every entry notes its call in the log, and screens that note their builds.
 * @param {string[]} log
 */
function spyDeps(log) {
  /** @type {Record<string, any>} */
  const deps = {};
  for (const name of ["startUploads", "loadTeamOnce", "loadReminderOnce", "parkedSweep", "askNoticesOnce"]) {
    deps[name] = () => log.push(name);
  }
  deps.refreshOffers = (/** @type {string} */ reason) => log.push("refreshOffers " + reason);
  deps.giveRouterToOffers = () => log.push("giveRouterToOffers");
  deps.offerFailureReporter = () => log.push("offerFailureReporter");
  deps.onRecordingRenamed = (/** @type {any} */ fn) => {
    log.push("onRecordingRenamed");
    deps.renamed = fn;
  };
  deps.wrapRecorder = (/** @type {any} */ recorder) => {
    log.push("wrapRecorder");
    return { ...recorder, wrapped: true };
  };
  deps.matchMedia = () => ({ matches: true });
  /** @type {Record<string, (...args: any[]) => any>} */
  const screens = {};
  for (const name of ["meetings", "people", "person", "assistant", "profile"]) {
    screens[name] = (/** @type {any[]} */ ...args) => {
      log.push("screen " + name);
      return standIn(name, null, name === "profile" ? { from: args[1]?.from } : {});
    };
  }
  screens.meeting = (/** @type {any} */ _r, /** @type {string} */ id, /** @type {any} */ options) => {
    log.push("screen meeting " + id);
    return standIn("meeting", null, { meetingId: id, from: options?.from });
  };
  screens.record = (/** @type {any} */ _r, /** @type {any} */ _rec, /** @type {any} */ hooks, /** @type {any} */ attach) => {
    log.push("screen record" + (attach ? " attached" : ""));
    deps.hooks = hooks;
    return standIn("record", null);
  };
  screens.signin = (/** @type {any} */ onSignedIn, /** @type {any} */ error) => {
    log.push("screen signin" + (error ? " " + error : ""));
    deps.onSignedIn = onSignedIn;
    return standIn("signin", null);
  };
  screens["calendar-welcome"] = (/** @type {any} */ router, /** @type {number} */ adopted) => {
    log.push("screen calendar-welcome " + adopted);
    queueMicrotask(() => router.toList(adopted));
    return standIn("calendar-welcome", null);
  };
  deps.screens = screens;
  return deps;
}

/**
 * @param {{ apiBase?: string, restored?: boolean, unverified?: boolean, status?: () => Promise<any>,
 *           signedIn?: { adopted: number }, signInError?: string, me?: () => Promise<any>,
 *           deps?: Record<string, any> }} [setup]
 */
function startPage(setup = {}) {
  /** @type {string[]} */
  const log = [];
  const session = fakeSession(log, { restored: setup.restored, unverified: setup.unverified });
  installPage({ session, api: { apiRequest: async () => ({}) }, me: setup.me });
  const status = setup.status ?? (async () => ({ recording: false }));
  const given = {
    apiBase: setup.apiBase ?? "https://api.test",
    build: "0.1.144-test",
    surface: "windows",
    recorder: {
      status: () => {
        log.push("status");
        return status();
      },
    },
  };
  const deps = Object.assign(spyDeps(log), setup.deps ?? {});
  const root = document.createElement("main");
  document.body.append(root);
  const { router } = start({ root, platform: given, signedIn: setup.signedIn, signInError: setup.signInError }, deps);
  return { log, router, deps, root, session };
}

const BEFORE_SCREEN = ["wrapRecorder", "offerFailureReporter", "restoreSession", "setSessionLostHandler", "onRecordingRenamed"];
const LIST = ["loadTeamOnce", "loadReminderOnce", "startUploads", "parkedSweep", "screen meetings", "askNoticesOnce", "refreshOffers open"];

describe("start", () => {
  /** @type {{ name: string, setup: Parameters<typeof startPage>[0], order: string[] }[]} */
  const cases = [
    {
      name: "no API base, signed in",
      setup: { apiBase: "", restored: true },
      order: [...BEFORE_SCREEN, "startUploads", "giveRouterToOffers"],
    },
    {
      name: "no API base, signed out",
      setup: { apiBase: "" },
      order: [...BEFORE_SCREEN, "giveRouterToOffers"],
    },
    {
      name: "signed out",
      setup: { signInError: "the link expired" },
      order: [...BEFORE_SCREEN, "giveRouterToOffers", "screen signin the link expired"],
    },
    {
      name: "signed in",
      setup: { restored: true },
      order: [...BEFORE_SCREEN, "startUploads", "giveRouterToOffers", ...LIST, "status"],
    },
    {
      name: "signed in before the page loaded",
      setup: { restored: true, signedIn: { adopted: 3 } },
      order: [...BEFORE_SCREEN, "startUploads", "giveRouterToOffers", "screen calendar-welcome 3", ...LIST, "status"],
    },
    {
      name: "signed in before the page loaded, but no session came back",
      setup: { signedIn: { adopted: 3 } },
      order: [...BEFORE_SCREEN, "giveRouterToOffers", "screen signin"],
    },
  ];
  for (const { name, setup, order } of cases) {
    it("runs its steps in order: " + name, async () => {
      const { log } = startPage(setup);
      await settle();
      assert.deepEqual(log, order);
    });
  }

  it("shows the not-configured screen without an API base and asks no capture status", async () => {
    const { log, root } = startPage({ apiBase: "", restored: true });
    await settle();
    time.clock.advance(5000);
    await settle();
    assert.ok(!log.includes("status"));
    const fatal = root.querySelector(".main > section.screen");
    assert.equal(fatal?.querySelector(".bad")?.textContent, "App is not configured");
    assert.match(fatal?.textContent ?? "", /Missing server address\. Rebuild with ULVO_API\./);
    assert.equal(currentScreen(), "fatal");
    assert.match(crumbText(), /app_not_configured/);
    assert.equal(document.title, "Ulvo");
  });

  it("keeps the platform with the wrapped recorder and binds the token as a secret", () => {
    assert.throws(() => platform(), /no platform: start\(\) was not called/);
    startPage({ restored: true });
    assert.equal(platform().recorder.wrapped, true);
    assert.equal(platform().apiBase, "https://api.test");
    assert.equal(redact("Bearer tok-SECRET-9"), "Bearer …");
    assert.match(crumbText(), /app_opened signed_in=true/);
  });

  it("checks an unverified session in the background with the token it restored", async () => {
    const { log } = startPage({ restored: true, unverified: true, me: async () => ({ user: { id: "u-1" } }) });
    await settle();
    assert.ok(log.includes("checkUnverified tok-SECRET-9 u-1"));
  });

  it("goes on when the unverified check cannot reach the service", async () => {
    const { router } = startPage({ restored: true, unverified: true, me: async () => Promise.reject(new Error("timed out: x")) });
    await settle();
    assert.equal(router.front()?.name, "meetings");
  });

  it("shows the sign-in screen when the service ends the session", () => {
    const { router, session } = startPage({ restored: true });
    session.unauthorized();
    assert.equal(router.front()?.name, "signin");
    assert.match(crumbText(), /session_lost/);
  });

  it("follows the open meeting when the upload queue rebuilds it under a new id", () => {
    const { router, deps, log } = startPage({ restored: true });
    router.toDetail("old", { from: { screen: "people" } });
    deps.renamed("other", "x");
    deps.renamed("old", "new");
    assert.deepEqual(log.filter((l) => l.startsWith("screen meeting ")), ["screen meeting old", "screen meeting new"]);
    assert.deepEqual(router.front()?.from, { screen: "people" });
    assert.equal(currentMeetingId(), "new");
  });

  it("re-attaches to a capture that was running before the reload", async () => {
    const { log, router } = startPage({ restored: true, status: async () => ({ recording: true, meetingId: "m-1", elapsedSec: 30 }) });
    await settle();
    assert.equal(router.front()?.name, "record");
    assert.deepEqual(log.filter((l) => l === "status" || l.startsWith("screen")), ["screen meetings", "status", "status", "screen record attached"]);
    assert.equal(time.clock.pending() > 0, true, "the viewport check's first measure is still due");
  });

  it("does not re-attach when the status loses the 1.5 s race", async () => {
    const answer = held();
    const { log, router } = startPage({ restored: true, status: () => answer.promise });
    await settle();
    time.clock.advance(1499);
    await settle();
    assert.equal(log.filter((l) => l === "status").length, 1);
    time.clock.advance(1);
    answer.resolve({ recording: true, meetingId: "m-1" });
    await settle();
    assert.equal(router.front()?.name, "meetings");
    assert.ok(!log.includes("screen record attached") && !log.includes("screen record"));
  });

  it("reports a failed status at start-up as record_status from the launch", async () => {
    const { router } = startPage({ restored: true, status: async () => Promise.reject(new Error("capture plug-in is gone")) });
    await settle();
    assert.equal(router.front()?.name, "meetings");
    const diag = net.calls.map((c) => JSON.parse(c.init.body));
    assert.equal(diag.length, 1);
    assert.equal(diag[0].kind, "record_status");
    assert.match(diag[0].detail, /^capture plug-in is gone\nsurface=windows place=launch$/);
  });
});

describe("router", () => {
  it("builds one Record screen for two quick toRecord calls, and answers at once when it is in front", async () => {
    const answer = held();
    const { log, router } = startPage({ restored: true, status: () => answer.promise });
    await settle();
    answer.resolve({ recording: false });
    await settle();
    log.length = 0;
    const first = router.toRecord();
    const second = router.toRecord();
    await Promise.all([first, second]);
    assert.deepEqual(log, ["status", "screen record"]);
    await router.toRecord();
    router.toList();
    await router.toRecord();
    assert.deepEqual(log.filter((l) => l.startsWith("screen record")), ["screen record"], "the kept screen is shown again");
  });

  it("counts a status failure while building as no attach, reported from the Record screen", async () => {
    const { router } = startPage({ restored: true, status: async () => Promise.reject(new Error("no shell bridge")) });
    await settle();
    net.calls.length = 0;
    await router.toRecord();
    assert.equal(router.front()?.name, "record");
    const [diag] = net.calls.map((c) => JSON.parse(c.init.body));
    assert.match(diag.detail, /place=record/);
  });

  it("reopens a fresh Record screen once per toRecord, after the old one ended", async () => {
    const { log, router, deps } = startPage({ restored: true });
    await settle();
    await router.toRecord();
    const hooks = deps.hooks;
    const firstNode = router.front()?.node;
    assert.equal(hooks.showing(firstNode), true);
    hooks.ended();
    hooks.reopen();
    await settle();
    hooks.reopen();
    await settle();
    assert.equal(log.filter((l) => l === "screen record").length, 2);
    router.toList();
    await router.toRecord();
    assert.equal(log.filter((l) => l === "screen record").length, 2, "the fresh screen is the kept one");
    assert.equal(hooks.showing(firstNode), false, "the first screen's node is not shown any more");
  });

  it("does not stop the kept Record screen when another screen comes to the front", async () => {
    const { router } = startPage({ restored: true });
    await settle();
    await router.toRecord();
    const record = router.front();
    let stops = 0;
    if (record) record.stop = () => (stops += 1);
    router.toPeople();
    assert.equal(stops, 0);
  });

  /** @type {{ name: string, live: string | null, rebuilt: Record<string, string>, id: string, front: string, meeting?: string }[]} */
  const details = [
    { name: "the live meeting opens the Record screen", live: "m-live", rebuilt: {}, id: "m-live", front: "record" },
    { name: "a rebuilt id opens under its new id", live: null, rebuilt: { "m-old": "m-new" }, id: "m-old", front: "meeting", meeting: "m-new" },
    { name: "a rebuilt id that is the live meeting", live: "m-new", rebuilt: { "m-old": "m-new" }, id: "m-old", front: "record" },
    { name: "another meeting opens as itself", live: "m-live", rebuilt: {}, id: "m-2", front: "meeting", meeting: "m-2" },
  ];
  for (const c of details) {
    it("toDetail: " + c.name, async () => {
      const currentRecordingId = (/** @type {string} */ id) => c.rebuilt[id];
      const { router } = startPage({ restored: true, deps: { currentRecordingId } });
      await settle();
      if (c.live) publishLive({ writtenSec: 1, state: "recording", meetingId: c.live, eventKey: null, held: false, hold() {}, stop() {} });
      router.toDetail(c.id, {});
      await settle();
      assert.equal(router.front()?.name, c.front);
      if (c.meeting) assert.equal(router.front()?.meetingId, c.meeting);
    });
  }

  it("moves from the sign-in screen through the calendar welcome to the meetings list", async () => {
    const { router, deps, log } = startPage({});
    deps.onSignedIn(2);
    assert.equal(router.front()?.name, "calendar-welcome");
    await settle();
    assert.equal(router.front()?.name, "meetings");
    assert.deepEqual(log.slice(-8), ["screen calendar-welcome 2", ...LIST]);
  });

  it("stops the screen that leaves, and a throwing stop does not keep the next screen out", async () => {
    const { router } = startPage({ restored: true });
    const leaving = router.front();
    if (leaving) leaving.stop = () => { throw new Error("stuck"); };
    router.toPeople();
    assert.equal(router.front()?.name, "people");
    assert.equal(document.querySelectorAll(".main > section.screen").length, 1);
  });

  it("searches on the screen in front, or opens the meetings list first", () => {
    const { router, log } = startPage({ restored: true });
    router.toPeople();
    let searched = "";
    const people = router.front();
    if (people) people.openSearch = () => (searched = "people");
    router.toSearch();
    assert.equal(searched, "people");
    router.toAssistant();
    log.length = 0;
    router.toSearch();
    assert.equal(router.front()?.name, "meetings");
    assert.ok(log.includes("screen meetings"));
  });

  it("stops every side panel of the meetings list, past a throwing one", () => {
    /** @type {string[]} */
    const stopped = [];
    /** @type {string[]} */
    const log = [];
    installPage({ session: fakeSession(log, { restored: true }), api: { apiRequest: async () => ({}) } });
    const deps = spyDeps(log);
    /** @type {any} */
    let panels = null;
    deps.screens.meetings = (/** @type {any} */ _r, /** @type {number} */ _a, /** @type {any} */ sidePanels) => {
      panels = sidePanels();
      return standIn("meetings", null);
    };
    deps.sidePanels = [
      () => ({ stop: () => stopped.push("parked") }),
      () => ({ stop: () => { throw new Error("broken"); } }),
      () => ({ stop: () => stopped.push("stalled") }),
    ];
    const root = document.createElement("main");
    start({ root, platform: { apiBase: "https://api.test", build: "dev", surface: "windows", recorder: { status: async () => null } } }, deps);
    panels.stop();
    assert.deepEqual(stopped, ["parked", "stalled"]);
  });
});

describe("attachInfo", () => {
  const now = Date.UTC(2026, 2, 28, 23, 30, 0);
  /** @type {[string, any, any][]} */
  const cases = [
    ["no answer", null, null],
    ["nothing records", { recording: false, pendingStop: false, elapsedSec: 9 }, null],
    ["a recording with its start", { recording: true, meetingId: "m-1", startedAt: 1700000000123, elapsedSec: 12.5, writtenSec: 12.25 },
      { meetingId: "m-1", startedAt: 1700000000123, writtenSec: 12.25, pendingStop: false }],
    ["no startedAt: now minus the elapsed time", { recording: true, elapsedSec: 90 }, { startedAt: now - 90_000, writtenSec: 90, pendingStop: false }],
    ["a negative elapsedSec counts as 0", { recording: true, elapsedSec: -4 }, { startedAt: now, writtenSec: 0, pendingStop: false }],
    ["a pending stop without recording", { recording: false, pendingStop: true, elapsedSec: 61, writtenSec: 60, meetingId: "" },
      { startedAt: now - 61_000, writtenSec: 60, pendingStop: true }],
    ["a negative writtenSec counts as 0", { recording: true, elapsedSec: 5, writtenSec: -1 }, { startedAt: now - 5000, writtenSec: 0, pendingStop: false }],
  ];
  for (const [name, status, expected] of cases) {
    it(name, () => assert.deepEqual(attachInfo(status, now), expected));
  }
});

describe("publishLive", () => {
  it("drops publications equal to the current one and a null while nothing is published", () => {
    /** @type {any[]} */
    const heard = [];
    onLive((live) => heard.push(live && live.writtenSec + " " + live.state + (live.held ? " held" : "")));
    onLive(() => {
      throw new Error("a broken subscriber");
    });
    const base = { writtenSec: 5, state: /** @type {const} */ ("recording"), meetingId: "m", eventKey: null, held: false, hold() {}, stop() {} };
    publishLive(null);
    publishLive(base);
    publishLive({ ...base, hold() {} });
    publishLive({ ...base, writtenSec: 6 });
    publishLive({ ...base, writtenSec: 6, held: true, state: "paused" });
    publishLive({ ...base, writtenSec: 6, held: true, state: "paused", eventKey: "k" });
    publishLive({ ...base, writtenSec: 6, held: true, state: "paused", eventKey: "k", meetingId: "m2" });
    publishLive(null);
    publishLive(null);
    assert.deepEqual(heard, ["5 recording", "6 recording", "6 paused held", "6 paused held", "6 paused held", null]);
    assert.equal(currentLive(), null);
  });
});
