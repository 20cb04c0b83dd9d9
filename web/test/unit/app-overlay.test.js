import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { backButton } from "../../src/app/back.js";
import { currentMeetingId, installPage, publishRouter, resetPage } from "../../src/app/page.js";
import { standIn } from "../../src/app/stand-ins.js";
import { start } from "../../src/app/start.js";
import { keyboardInset, startViewportCheck, watchKeyboard } from "../../src/app/viewport.js";
import { unbindDiagnostics } from "../../src/diag/report.js";
import { crumbText, currentScreen, resetTrail } from "../../src/diag/trail.js";
import { resetLive } from "../../src/record/live.js";
import { useHost } from "../../src/shared/host.js";
import { initLanguage } from "../../src/strings/index.js";
import { manualClock } from "../fakes/clock.js";
import { recordingConsole } from "../fakes/console.js";
import { installDom } from "../fakes/dom.js";
import { fakeFetch, jsonResponse } from "../fakes/fetch.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {ReturnType<typeof installDom>} */
let dom;
/** @type {ReturnType<typeof manualClock>} */
let time;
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
  time = manualClock();
  restoreHost = useHost({ fetch: fakeFetch(() => jsonResponse({ ok: true })).fetch, console: recordingConsole().console });
  resetTrail();
  resetLive();
  resetPage();
  document.body.replaceChildren();
});
afterEach(() => {
  // An overlay a test left open keeps its Escape handler on the shared document: close them all.
  document.body.replaceChildren();
  for (let i = 0; i < 5; i++) press("Escape");
  time.restore();
  restoreHost();
  unbindDiagnostics();
});

/** @param {string} key */
const press = (key) => {
  const event = new window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event;
};

/** A signed-in page at the given width, with profile screens that note how they were built. */
function pageAt(/** @type {number} */ width) {
  let w = width;
  /** @type {Set<() => void>} */
  const listeners = new Set();
  const matchMedia = (/** @type {string} */ query) => {
    const min = Number(/min-width: (\d+)px/.exec(query)?.[1]);
    return {
      get matches() {
        return w >= min;
      },
      addEventListener: (/** @type {string} */ _t, /** @type {() => void} */ fn) => listeners.add(fn),
      removeEventListener: () => {},
    };
  };
  const setWidth = (/** @type {number} */ next) => {
    w = next;
    for (const fn of listeners) fn();
  };
  /** @type {{ options: any, closer: any, stops: number }[]} */
  const profiles = [];
  const session = {
    restoreSession: () => true,
    tokenOrNull: () => "tok",
    currentToken: () => "tok",
    currentUser: () => ({ id: "u", name: "Ana" }),
    isUnverified: () => false,
    checkUnverified() {},
    saveSession: () => ({ adopted: 0 }),
    endSession() {},
    signOut() {},
    setSessionLostHandler() {},
    unauthorized() {},
    onSessionChange: () => () => {},
  };
  installPage({ session, api: { apiRequest: async () => ({}) } });
  const screens = {
    /** @param {any} _r @param {any} options @param {any} closer */
    profile: (_r, options, closer) => {
      const built = { options, closer, stops: 0 };
      profiles.push(built);
      return { ...standIn("profile", "profile"), stop: () => (built.stops += 1) };
    },
  };
  const root = document.createElement("main");
  document.body.append(root);
  const platform = { apiBase: "https://api.test", build: "0.1.144-test", surface: "windows", recorder: { status: async () => null } };
  const { router, shell } = start({ root, platform }, { screens, matchMedia });
  const over = /** @type {HTMLElement} */ (shell.node.querySelector(".over"));
  return { router, shell, over, profiles, setWidth };
}

describe("settings overlay", () => {
  /** @type {[string, (router: any) => void, any, any][]} */
  const origins = [
    ["the meetings list", (r) => r.toList(), {}, undefined],
    ["a person", (r) => r.toPerson("p-1"), {}, { screen: "people" }],
    ["the assistant", (r) => r.toAssistant(), {}, { screen: "assistant" }],
    ["the people list, with an origin given", (r) => r.toPeople(), { from: { screen: "person", id: "p-2" }, door: "google" }, { screen: "person", id: "p-2" }],
  ];
  for (const [name, open, options, from] of origins) {
    it("opens over " + name + " on a wide window, with its origin", () => {
      const { router, over, profiles } = pageAt(1240);
      open(router);
      const under = router.front()?.name;
      router.toProfile(options);
      assert.equal(over.hidden, false);
      assert.deepEqual([...over.children].map((c) => c.className), ["over-scrim", "over-box"]);
      assert.equal(over.querySelector(".over-box > section.screen")?.getAttribute("data-screen"), "profile");
      assert.equal(router.front()?.name, under, "the screen underneath stays in front");
      assert.equal(currentScreen(), "profile");
      assert.deepEqual(profiles[0].options.from, from);
      assert.equal(profiles[0].options.door, options.door);
      assert.equal(typeof profiles[0].closer, "function");
    });
  }

  it("ignores a second request while one is open", () => {
    const { router, profiles } = pageAt(1240);
    router.toProfile();
    router.toProfile({ door: "apple" });
    assert.equal(profiles.length, 1);
  });

  it("closes on Escape, keeps the key from other handlers, and gives back the names underneath without a screen view", () => {
    const { router, over, profiles, shell } = pageAt(1240);
    router.toDetail("m-7", {});
    router.toProfile();
    assert.equal(currentMeetingId(), "m-7");
    assert.ok(shell.node.querySelector(".rail-account.on"), "the rail marks settings while they are open");
    let heard = 0;
    const listener = () => (heard += 1);
    document.addEventListener("keydown", listener);
    const views = (crumbText().match(/screen_viewed/g) ?? []).length;
    press("Escape");
    document.removeEventListener("keydown", listener);
    assert.equal(heard, 0);
    assert.equal(over.hidden, true);
    assert.equal(over.children.length, 0);
    assert.equal(profiles[0].stops, 1);
    assert.equal(currentScreen(), "meeting");
    assert.equal(currentMeetingId(), "m-7");
    assert.equal(shell.node.querySelector(".rail-account.on"), null);
    assert.equal((crumbText().match(/screen_viewed/g) ?? []).length, views);
    press("Escape");
    assert.equal(profiles[0].stops, 1, "a closed overlay is not closed again");
  });

  it("leaves Escape to an open sheet", () => {
    const { router, over } = pageAt(1240);
    router.toProfile();
    const sheet = document.createElement("div");
    sheet.className = "sheet-back";
    document.body.append(sheet);
    let heard = 0;
    const listener = () => (heard += 1);
    document.addEventListener("keydown", listener);
    press("Escape");
    document.removeEventListener("keydown", listener);
    assert.equal(over.hidden, false);
    assert.equal(heard, 1);
  });

  /** @type {[string, (page: ReturnType<typeof pageAt>) => void][]} */
  const closers = [
    ["the scrim", (p) => /** @type {HTMLElement} */ (p.over.querySelector(".over-scrim")).click()],
    ["the screen's closer", (p) => p.profiles[0].closer()],
    ["another screen", (p) => p.router.toPeople()],
    ["the search button", (p) => p.router.toSearch()],
  ];
  for (const [name, close] of closers) {
    it("closes through " + name, () => {
      const page = pageAt(1240);
      page.router.toProfile();
      close(page);
      assert.equal(page.over.hidden, true);
      assert.equal(page.profiles[0].stops, 1);
    });
  }

  it("stays open when the window narrows, and the next request on a narrow window shows settings as a screen", () => {
    const { router, over, profiles, setWidth } = pageAt(1240);
    router.toProfile();
    setWidth(899);
    assert.equal(over.hidden, false);
    profiles[0].closer();
    router.toProfile();
    assert.equal(over.hidden, true);
    assert.equal(router.front()?.name, "profile");
    assert.equal(profiles[1].closer, undefined);
  });

  it("shows settings as a screen when they are already in front", () => {
    const { router, over, setWidth } = pageAt(899);
    router.toProfile();
    setWidth(1240);
    router.toProfile();
    assert.equal(over.hidden, true);
    assert.equal(router.front()?.name, "profile");
  });
});

describe("back button", () => {
  /** @type {[string, any, string, string][]} */
  const cases = [
    ["a person by name", { screen: "person", id: "p-1", name: "Mira Ivanova" }, "‹ Mira Ivanova", "toPerson p-1"],
    ["a person without a name", { screen: "person", id: "p-1" }, "‹ People", "toPerson p-1"],
    ["the people list", { screen: "people" }, "‹ People", "toPeople"],
    ["the assistant", { screen: "assistant" }, "‹ Ask about your meetings", "toAssistant"],
    ["settings opened from people", { screen: "profile", from: { screen: "people" } }, "‹ Settings", "toProfile people"],
    ["no origin", undefined, "‹ Meetings", "toList"],
    ["an unknown origin", { screen: "elsewhere" }, "‹ Meetings", "toList"],
  ];
  for (const [name, origin, label, target] of cases) {
    it(name, () => {
      /** @type {string[]} */
      const went = [];
      publishRouter({
        toPerson: (/** @type {string} */ id) => went.push("toPerson " + id),
        toPeople: () => went.push("toPeople"),
        toAssistant: () => went.push("toAssistant"),
        toProfile: (/** @type {any} */ o) => went.push("toProfile " + o.from?.screen),
        toList: () => went.push("toList"),
      });
      const button = backButton(origin);
      assert.equal(button.className, "back");
      assert.equal(button.textContent, label);
      button.click();
      let closed = 0;
      backButton(origin, () => (closed += 1)).click();
      assert.deepEqual([went, closed], [[target], 1]);
    });
  }
});

/** Listeners by event type, and a way to fire one. */
function listenerTarget() {
  /** @type {Map<string, Set<() => void>>} */
  const byType = new Map();
  return {
    /** @param {string} type @param {() => void} fn */
    addEventListener(type, fn) {
      if (!byType.has(type)) byType.set(type, new Set());
      byType.get(type)?.add(fn);
    },
    /** @param {string} type @param {() => void} fn */
    removeEventListener(type, fn) {
      byType.get(type)?.delete(fn);
    },
    /** @param {string} type */
    fire(type) {
      for (const fn of byType.get(type) ?? []) fn();
    },
  };
}

/** A window stand-in for the viewport: sizes the test sets. */
function fakeWindow({ innerHeight = 720, screenHeight = 900, viewport = /** @type {any} */ (null) } = {}) {
  return { innerHeight, innerWidth: 1100, screen: { width: 1440, height: screenHeight }, visualViewport: viewport, ...listenerTarget() };
}

/** @param {{ height: number, scale?: number }} sizes */
function fakeViewport(sizes) {
  return Object.assign(listenerTarget(), sizes);
}

describe("keyboard inset", () => {
  /** @type {[string, any, number][]} */
  const cases = [
    ["no visual viewport", fakeWindow(), 0],
    ["a keyboard over 300.4 px", fakeWindow({ viewport: { height: 419.6, scale: 1 } }), 300],
    ["zoomed past 1.01", fakeWindow({ viewport: { height: 400, scale: 1.2 } }), 0],
    ["zoomed to exactly 1.01", fakeWindow({ viewport: { height: 420, scale: 1.01 } }), 300],
    ["a viewport taller than the window", fakeWindow({ viewport: { height: 800, scale: 1 } }), 0],
  ];
  for (const [name, win, kb] of cases) it(name, () => assert.equal(keyboardInset(win), kb));

  it("sets --kb and keeps the focused field in sight when the keyboard grows", () => {
    const viewport = fakeViewport({ height: 720, scale: 1 });
    const win = fakeWindow({ viewport });
    const shell = document.createElement("div");
    const field = document.createElement("textarea");
    document.body.append(field);
    /** @type {any[]} */
    const scrolled = [];
    field.scrollIntoView = (/** @type {any} */ how) => scrolled.push(how);
    field.focus();
    watchKeyboard(shell, { win });
    assert.equal(shell.style.getPropertyValue("--kb"), "0px");
    Object.assign(viewport, { height: 400 });
    viewport.fire("resize");
    assert.equal(shell.style.getPropertyValue("--kb"), "320px");
    assert.equal(scrolled.length, 0, "only on the next frame");
    time.clock.runFrames();
    assert.deepEqual(scrolled, [{ block: "nearest" }]);
  });
});

describe("viewport check", () => {
  /** @param {{ shellHeight: number, kb?: string, screenHeight?: number }} start */
  function check({ shellHeight, kb, screenHeight }) {
    const win = fakeWindow({ screenHeight });
    const shell = document.createElement("div");
    if (kb) shell.style.setProperty("--kb", kb);
    const sizes = { shellHeight };
    shell.getBoundingClientRect = () => /** @type {any} */ ({ height: sizes.shellHeight, width: 1100, top: 0, left: 0 });
    /** @type {Record<string, unknown>[]} */
    const reports = [];
    startViewportCheck(shell, { win, record: (name, props) => reports.push({ name, ...props }), startedAt: time.clock.now() });
    return { win, sizes, reports };
  }

  it("measures once each trigger settles for 500 ms and reports a page 24 px or more short", () => {
    const { win, reports } = check({ shellHeight: 690 });
    time.clock.advance(300);
    win.fire("resize");
    time.clock.advance(499);
    assert.equal(reports.length, 0);
    win.fire("resize");
    win.fire("orientationchange");
    time.clock.advance(500);
    assert.equal(reports.length, 1);
    assert.deepEqual(
      { ...reports[0], safe_top: undefined, safe_bottom: undefined },
      { name: "viewport_short", page_short: 30, system_short: 0, screen_h: 900, inner_h: 720, shell_h: 690,
        safe_top: undefined, safe_bottom: undefined, orientation: "landscape", trigger: "orientation", since_start_ms: 1299 },
    );
  });

  it("reports a new shortfall only when it differs by an 8 px step, at most four times", () => {
    const { win, sizes, reports } = check({ shellHeight: 697 });
    // Page shortfalls 23 (none), then 30, 32 (the same step), 40, 50, 60, 70 and 80.
    for (const short of [30, 32, 40, 50, 60, 70, 80]) {
      time.clock.advance(500);
      sizes.shellHeight = 720 - short;
      win.fire("resize");
    }
    time.clock.advance(500);
    assert.deepEqual(reports.map((r) => r.page_short), [30, 40, 50, 60]);
  });

  /** @type {[string, Parameters<typeof check>[0]][]} */
  const silent = [
    ["the keyboard covers the page", { shellHeight: 400, kb: "300px" }],
    ["the screen size reads 0", { shellHeight: 400, screenHeight: 0 }],
    ["the page is short by less than 24 px", { shellHeight: 697 }],
  ];
  for (const [name, setup] of silent) {
    it("stays silent while " + name, () => {
      const { reports } = check(setup);
      time.clock.advance(1000);
      assert.equal(reports.length, 0);
    });
  }
});
