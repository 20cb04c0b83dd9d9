import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { createPill } from "../../src/app/pill.js";
import { createShell } from "../../src/app/shell.js";
import { publishLive, resetLive } from "../../src/record/live.js";
import { initLanguage } from "../../src/strings/index.js";
import { installDom } from "../fakes/dom.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {ReturnType<typeof installDom>} */
let dom;
/** @type {any} */
let realRect;
const TABBAR_HEIGHT = 61.4;

before(() => {
  dom = installDom();
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
  // happy-dom lays nothing out: the tab bar gets a height of its own so the measuring shows.
  const proto = /** @type {any} */ (dom.window).HTMLElement.prototype;
  realRect = proto.getBoundingClientRect;
  proto.getBoundingClientRect = function () {
    const rect = realRect.call(this);
    return this.classList.contains("tabbar") ? { ...rect, height: TABBAR_HEIGHT } : rect;
  };
});
after(async () => {
  /** @type {any} */ (dom.window).HTMLElement.prototype.getBoundingClientRect = realRect;
  await dom.close();
});
beforeEach(() => {
  resetLive();
  document.body.replaceChildren();
});
afterEach(() => resetLive());

/** A window whose width the test sets; the width queries answer from it and say when they change. */
function windowOfWidth(/** @type {number} */ start) {
  let width = start;
  /** @type {{ min: number, matches: boolean, listeners: Set<() => void>, addEventListener: any, removeEventListener: any }[]} */
  const queries = [];
  /** @param {string} query */
  const matchMedia = (query) => {
    const min = Number(/min-width: (\d+)px/.exec(query)?.[1]);
    /** @type {Set<() => void>} */
    const listeners = new Set();
    const q = {
      min,
      matches: width >= min,
      listeners,
      addEventListener: (/** @type {string} */ _t, /** @type {() => void} */ fn) => listeners.add(fn),
      removeEventListener: (/** @type {string} */ _t, /** @type {() => void} */ fn) => listeners.delete(fn),
    };
    queries.push(q);
    return q;
  };
  /** @param {number} next */
  const setWidth = (next) => {
    width = next;
    for (const q of queries) {
      const matches = width >= q.min;
      if (matches === q.matches) continue;
      q.matches = matches;
      for (const fn of q.listeners) fn();
    }
  };
  return { matchMedia, setWidth };
}

/** @param {Partial<import("../../src/record/live.js").LiveRecording>} [over] */
function live(over = {}) {
  return { writtenSec: 187, state: /** @type {const} */ ("recording"), meetingId: "m-1", eventKey: null, held: false, hold: async () => {}, stop: async () => {}, ...over };
}

/** @param {number} width @param {{ user?: any }} [options] */
function shellAt(width, { user = { name: "Ana Petrova", email: "ana@example.com" } } = {}) {
  /** @type {string[]} */
  const calls = [];
  const win = windowOfWidth(width);
  const shell = createShell(
    {
      toList: () => calls.push("toList"),
      toRecord: () => calls.push("toRecord"),
      toPeople: () => calls.push("toPeople"),
      toProfile: () => calls.push("toProfile"),
      toSearch: () => calls.push("toSearch"),
    },
    { matchMedia: win.matchMedia, currentUser: () => user },
  );
  document.body.append(shell.node);
  return { shell, calls, win };
}

/** What the layout shows, read from the elements alone. @param {HTMLElement} node */
function shown(node) {
  const rail = /** @type {HTMLElement} */ (node.querySelector(".rail"));
  const tabbar = node.querySelector(":scope > .tabbar");
  const pill = node.querySelector(".dock");
  return {
    classes: ["wide", "split", "tabbed"].filter((c) => node.classList.contains(c)).join(" "),
    rail: !rail.hidden,
    tabbar: tabbar !== null,
    row: tabbar?.querySelector(":scope > .tabbar-row") != null,
    onlyPill: tabbar?.classList.contains("only-pill") ?? false,
    pill: pill?.parentElement?.classList.contains("rail-record") ? "rail" : pill?.parentElement === tabbar && pill ? "bar" : "none",
    pillFirst: tabbar ? tabbar.firstElementChild === pill : false,
    railOn: [...node.querySelectorAll(".rail-item.on, .rail-account.on")].map((b) => /** @type {HTMLElement} */ (b).dataset.section).join(),
    current: [...node.querySelectorAll("[aria-current]")].map((b) => /** @type {HTMLElement} */ (b).dataset.section + "=" + b.getAttribute("aria-current")).join(),
    tabbarH: node.style.getPropertyValue("--tabbar-h"),
  };
}

describe("shell layout", () => {
  const narrowTab = { classes: "tabbed", rail: false, tabbar: true, row: true, onlyPill: false, pill: "bar", pillFirst: true, tabbarH: "61px" };
  const wide = { classes: "wide", rail: true, tabbar: false, row: false, onlyPill: false, pill: "rail", pillFirst: false, tabbarH: "0px" };
  const bare = { classes: "", rail: false, tabbar: false, row: false, onlyPill: false, pill: "none", pillFirst: false, railOn: "", current: "", tabbarH: "0px" };
  /** @type {[number, string, boolean, Record<string, unknown>][]} */
  const cases = [
    [899, "meetings", false, { ...narrowTab, railOn: "meetings", current: "meetings=page" }],
    [900, "meetings", false, { ...wide, railOn: "meetings", current: "" }],
    [1239, "meetings", true, { ...wide, railOn: "meetings", current: "" }],
    [1240, "meetings", false, { ...wide, classes: "wide split", railOn: "meetings", current: "" }],
    [899, "people", true, { ...narrowTab, railOn: "people", current: "people=page" }],
    [899, "record", false, { ...narrowTab, pill: "none", pillFirst: false, railOn: "", current: "" }],
    [899, "record", true, { ...narrowTab, pill: "none", pillFirst: false, railOn: "", current: "" }],
    [1240, "record", true, { ...wide, classes: "wide split", pill: "none", railOn: "", current: "" }],
    [899, "person", true, { ...narrowTab, row: false, onlyPill: true, railOn: "people", current: "" }],
    [899, "person", false, { ...bare, railOn: "people" }],
    [899, "profile", true, { ...narrowTab, row: false, onlyPill: true, railOn: "profile", current: "" }],
    [900, "meeting", true, { ...wide, railOn: "meetings", current: "" }],
    [1240, "assistant", false, { ...wide, classes: "wide split", railOn: "meetings", current: "" }],
    [1240, "signin", true, bare],
    [899, "calendar-welcome", true, bare],
    [1240, "fatal", false, bare],
  ];
  for (const [width, screen, recording, expected] of cases) {
    it(`${width} px, ${screen}${recording ? ", recording" : ""}`, () => {
      if (recording) publishLive(live());
      const { shell } = shellAt(width);
      shell.setScreen(screen);
      assert.deepEqual(shown(shell.node), expected);
    });
  }

  it("follows the window's width and the recording as they change, and keeps the tab bar height current", () => {
    const { shell, win } = shellAt(1240);
    shell.setScreen("person");
    assert.equal(shown(shell.node).pill, "rail");
    win.setWidth(899);
    assert.deepEqual([shown(shell.node).classes, shown(shell.node).pill, shown(shell.node).tabbarH], ["", "none", "0px"]);
    publishLive(live());
    assert.deepEqual([shown(shell.node).classes, shown(shell.node).pill, shown(shell.node).tabbarH], ["tabbed", "bar", "61px"]);
    publishLive(null);
    win.setWidth(1000);
    assert.deepEqual([shown(shell.node).classes, shown(shell.node).pill], ["wide", "rail"]);
  });

  /** @type {[string, any, string, string][]} */
  const accounts = [
    ["a name", { name: "Ana Petrova", email: "ana@example.com" }, "Ana Petrova", "AP"],
    ["only an e-mail", { name: "", email: "ana@example.com" }, "ana@example.com", "A"],
    ["no user yet", null, "Settings", "?"],
  ];
  for (const [name, user, label, initials] of accounts) {
    it("names the account: " + name, () => {
      const { shell } = shellAt(1240, { user });
      shell.setScreen("meetings");
      assert.equal(shell.node.querySelector(".rail-account-name")?.textContent, label);
      assert.equal(shell.node.querySelector(".rail-account .avatar")?.textContent, initials);
    });
  }

  it("reads the user again on each layout, so a sign-in shows in the rail", () => {
    /** @type {any} */
    let user = null;
    const win = windowOfWidth(1240);
    const shell = createShell(
      { toList() {}, toRecord() {}, toPeople() {}, toProfile() {}, toSearch() {} },
      { matchMedia: win.matchMedia, currentUser: () => user },
    );
    shell.setScreen("signin");
    user = { name: "Boris", email: "b@example.com" };
    shell.setScreen("calendar-welcome");
    shell.setScreen("meetings");
    assert.equal(shell.node.querySelector(".rail-account-name")?.textContent, "Boris");
  });

  it("sends each item to its place", () => {
    publishLive(live());
    const { shell, calls } = shellAt(1240);
    shell.setScreen("meetings");
    const click = (/** @type {string} */ selector) => /** @type {HTMLElement} */ (shell.node.querySelector(selector)).click();
    click(".rail-item[data-section=meetings]");
    click(".rail-item[data-section=people]");
    click(".rail-account");
    click(".rail-search");
    click(".rail-record .dock-start");
    assert.deepEqual(calls, ["toList", "toPeople", "toProfile", "toSearch", "toRecord"]);
  });
});

describe("record pill", () => {
  /** Reads the pill as the user sees it. @param {HTMLElement} node */
  function read(node) {
    const clock = /** @type {HTMLElement} */ (node.querySelector(".dock-clock"));
    const spoken = /** @type {HTMLElement} */ (node.querySelector(".spoken"));
    return {
      classes: node.className,
      word: node.querySelector(".dock-word")?.textContent,
      clock: clock.hidden ? null : clock.textContent,
      spoken: spoken.hidden ? null : spoken.textContent,
      buttons: [...node.children].map((b) => b.className + (b.classList.contains("dock-start") ? "" : ":" + b.textContent + (b.getAttribute("aria-label") ? "/" + b.getAttribute("aria-label") : ""))),
    };
  }
  /** @type {[string, any, ReturnType<typeof read>][]} */
  const cases = [
    ["idle", null, { classes: "dock idle", word: "Record", clock: null, spoken: null, buttons: ["dock-start"] }],
    ["recording at 187 s", live({ writtenSec: 187.9 }), {
      classes: "dock live beating", word: "Recording", clock: "03:07", spoken: "Open the recording",
      buttons: ["dock-hold:❙❙/Pause", "dock-start", "dock-stop:Stop"],
    }],
    ["recording at 3,723 s", live({ writtenSec: 3723 }), {
      classes: "dock live beating", word: "Recording", clock: "1:02:03", spoken: "Open the recording",
      buttons: ["dock-hold:❙❙/Pause", "dock-start", "dock-stop:Stop"],
    }],
    ["paused", live({ state: "paused", held: true }), {
      classes: "dock live held", word: "Paused", clock: null, spoken: "Open the recording",
      buttons: ["dock-hold:Resume/Resume", "dock-start", "dock-stop:Stop"],
    }],
    ["stalled", live({ state: "stalled" }), {
      classes: "dock live", word: "Interrupted", clock: null, spoken: "Open the recording",
      buttons: ["dock-hold:❙❙/Pause", "dock-start", "dock-stop:Stop"],
    }],
    ["stopping while held", live({ state: "stopping", held: true }), {
      classes: "dock live stopping", word: "Stopping…", clock: null, spoken: "Open the recording", buttons: ["dock-start"],
    }],
  ];
  for (const [name, recording, expected] of cases) {
    it(name, () => {
      const pill = createPill({ toRecord() {} });
      // Drawn from another state first, so every state is also reached by a change.
      pill.draw(recording ? null : live({ state: "paused", held: true }));
      pill.draw(recording);
      assert.deepEqual(read(pill.node), expected);
    });
  }

  it("keeps the hold button disabled until the pause settles, across redraws", async () => {
    /** @type {() => void} */
    let settlePause = () => {};
    let holds = 0;
    let stops = 0;
    const recording = live({
      hold: () => {
        holds += 1;
        return new Promise((resolve) => (settlePause = () => resolve(undefined)));
      },
      stop: async () => {
        stops += 1;
      },
    });
    const pill = createPill({ toRecord() {} });
    pill.draw(recording);
    const hold = /** @type {HTMLButtonElement} */ (pill.node.querySelector(".dock-hold"));
    hold.click();
    await Promise.resolve();
    hold.click();
    pill.draw({ ...recording, writtenSec: 190 });
    assert.equal(hold.disabled, true);
    settlePause();
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(hold.disabled, false);
    assert.equal(holds, 1);
    /** @type {HTMLButtonElement} */ (pill.node.querySelector(".dock-stop")).click();
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(stops, 1);
  });
});
