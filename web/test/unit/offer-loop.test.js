import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { reportError } from "../../src/diag/report.js";
import { recordEvent } from "../../src/diag/trail.js";
import { scheduler } from "../../src/kit/scheduler.js";
import { APP_MEETING_KIND } from "../../src/offers/kinds.js";
import { acceptCallOffer, callOfferLoop, openCallOffer, POLL_MS, resetCallOffers } from "../../src/offers/loop.js";
import { offerRows } from "../../src/offers/rows.js";
import { callCandidates, kindFits, offerText, offerVerdict, pickCall } from "../../src/offers/rules.js";
import { isMuted, mutedApps, offersOn, onMutedChange, setMuted, setOffersOn } from "../../src/offers/store.js";
import { offerTracker } from "../../src/offers/tracker.js";
import { createDesktopPlatform } from "../../src/platform/desktop.js";
import { useHost } from "../../src/shared/host.js";
import { textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { fakeBridge, settle } from "../fakes/bridge.js";
import { held } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

const SWITCH = "ulvo.desktop.offers";
const MUTED = "ulvo.desktop.offers.muted";
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";

/** A source as the capture plug-in lists it. */
const zoom = (more = {}) => ({ id: "4242", name: "Zoom", meetingApp: true, active: true, inCall: true, micOpen: false, ...more });
const teams = (more = {}) => ({ id: "5151", name: "Microsoft Teams", meetingApp: true, active: true, inCall: true, micOpen: false, ...more });
/** A calendar meeting going on, with a join link of this kind. */
const weekly = (kind = "zoom", title = "Weekly sync") => ({
  id: "e1",
  title,
  startsAt: "2025-03-07T09:00:00Z",
  endsAt: "2025-03-07T09:30:00Z",
  online: { kind },
});

/** Storage that takes no write and says nothing of it. */
class DroppingStorage extends MemoryStorage {
  setItem() {}
}

/** A size observer the test calls back by hand. */
class FakeSizeObserver {
  /** @type {FakeSizeObserver[]} */
  static made = [];
  /** @param {() => void} callback */
  constructor(callback) {
    this.callback = callback;
    FakeSizeObserver.made.push(this);
  }
  observe() {}
  disconnect() {}
}

const bed = pageBed({ teardown: () => resetCallOffers() });
/** @type {MemoryStorage} */
let storage;
let restoreStorage = () => {};
beforeEach(() => {
  storage = new MemoryStorage();
  restoreStorage = useHost({ storage: () => storage });
  FakeSizeObserver.made = [];
});
afterEach(() => restoreStorage());

/**
 * A running loop against a fake shell: the sources and the offer state are the test's to change, every native
 * question and calendar read lands in `order`, and the platform, router and calendar are recorded stand-ins.
 * @param {{ sources?: any[], state?: any, meeting?: any, signedIn?: boolean, early?: [string, unknown][] }} [start]
 */
function startLoop({ sources = [zoom()], state = { front: true, recording: false }, meeting = null, signedIn = true, early = [] } = {}) {
  const fake = fakeBridge();
  for (const [event, payload] of early) fake.holdEarly(event, payload);
  const world = {
    sources,
    state,
    /** @type {any} */
    meeting,
    signedIn,
    /** @type {string[]} */
    order: [],
    /** @type {(string | null)[]} */
    pending: [],
    /** @type {any[][]} */
    calendar: [],
    /** @type {string[]} */
    screens: [],
    /** @type {[string, string][]} */
    reports: [],
    /** @type {string[]} */
    events: [],
  };
  for (const [cmd, answer] of /** @type {[string, () => unknown][]} */ ([
    ["plugin:capture|list_sources", () => world.sources],
    ["offer_state", () => world.state],
    ["notice_status", () => "unsupported"],
  ])) {
    fake.answer(cmd, () => {
      world.order.push(cmd);
      return answer();
    });
  }
  const router = {
    toRecord: () => {
      world.screens.push("record:" + String(world.pending[world.pending.length - 1]));
      return Promise.resolve();
    },
  };
  const loop = callOfferLoop({
    bridge: fake.bridge,
    platform: () => ({
      fetchSources: () => fake.bridge.invoke("plugin:capture|list_sources"),
      setPendingSource: (id) => world.pending.push(id),
      openSettings: async (place) => {
        world.screens.push("settings:" + place);
      },
    }),
    router: () => router,
    signedIn: () => world.signedIn,
    calendar: {
      currentCalendarMeeting: () => {
        world.order.push("calendar");
        return typeof world.meeting === "function" ? world.meeting() : world.meeting;
      },
      answerEventOffers: (m) => world.calendar.push(["event", m.id]),
      answerDueOffers: () => world.calendar.push(["due"]),
      takeMeetingOffer: (id, way) => {
        world.calendar.push(["take", id, way ?? "default"]);
        return router.toRecord();
      },
    },
    report: (kind, failure) => world.reports.push([kind, failure instanceof Error ? failure.message : String(failure)]),
    record: (name) => world.events.push(name),
    parent: document.body,
    SizeObserver: FakeSizeObserver,
  });
  const bar = /** @type {HTMLElement} */ (document.querySelector(".coming-up"));
  return {
    fake,
    world,
    loop,
    bar,
    barText: () => (bar.hidden ? null : bar.querySelector(".cu-text")?.textContent ?? ""),
    /** The next poll, run to its end. */
    async nextPoll() {
      bed.time.clock.advance(POLL_MS);
      await settle();
    },
    /** Native commands only, in the order they were sent. */
    commands: () => fake.invoked().map((c) => c.cmd),
  };
}

describe("the offers' stores", () => {
  it("reads the switch: only a stored off is off, and storage that throws leaves it on", () => {
    for (const [stored, on] of /** @type {[string | null, boolean][]} */ ([["off", false], ["on", true], ["OFF", true], [null, true]])) {
      storage = new MemoryStorage(stored === null ? {} : { [SWITCH]: stored });
      assert.equal(offersOn(), on, String(stored));
    }
    storage = new MemoryStorage({ [SWITCH]: "off" }, { failRead: true });
    assert.equal(offersOn(), true, "unreadable storage");
  });

  it("answers whether a flip of the switch held", () => {
    assert.equal(setOffersOn(false), true);
    assert.equal(storage.getItem(SWITCH), "off");
    assert.equal(setOffersOn(true), true);
    assert.equal(storage.getItem(SWITCH), "on");
    storage = new DroppingStorage();
    assert.equal(setOffersOn(false), false);
    storage = new MemoryStorage({}, { failWrite: true });
    assert.equal(setOffersOn(false), false);
  });

  it("keeps only well-formed entries of the mute list", () => {
    const cases = [
      ['[{"id":"1","name":"Zoom"},{"id":2,"name":"x"},"a",null]', [{ id: "1", name: "Zoom" }]],
      ["{}", []],
      ["nope", []],
      [null, []],
    ];
    for (const [text, list] of cases) {
      storage = new MemoryStorage(text === null ? {} : { [MUTED]: /** @type {string} */ (text) });
      assert.deepEqual(mutedApps(), list, String(text));
    }
  });

  it("mutes by name: every source of that name, once in the list, and listeners hear only changes that held", () => {
    let heard = 0;
    const stop = onMutedChange(() => heard++);
    try {
      assert.equal(setMuted("4242", "Zoom", true), true);
      assert.equal(setMuted("9000", "Zoom", true), true);
      assert.deepEqual(mutedApps(), [{ id: "9000", name: "Zoom" }]);
      const sources = [zoom(), zoom({ id: "9001" }), teams()];
      assert.deepEqual(callCandidates(sources, { answered: () => false, muted: isMuted }).map((s) => s.id), ["5151"]);
      assert.equal(isMuted("zoom"), false, "names compare exactly");
      assert.equal(heard, 2);

      storage = new DroppingStorage();
      assert.equal(setMuted("5151", "Microsoft Teams", true), false);
      storage = new MemoryStorage({}, { failWrite: true });
      assert.equal(setMuted("5151", "Microsoft Teams", true), false);
      assert.equal(heard, 2, "a write that did not hold tells nobody");
    } finally {
      stop();
    }
  });
});

describe("the offers' rules", () => {
  it("fits a call to a meeting by the kind of its join link", () => {
    const cases = [
      ["teams", "Zoom", false],
      ["zoom", "Zoom", true],
      ["other", "Zoom", true],
      ["teams", "Chrome", true],
      ["zoom", "Chrome", true],
      [null, "Chrome", true],
      ["teams", "Some Player", true],
      ["teams", "Microsoft Teams", true],
      ["zoom", "Microsoft Teams", false],
    ];
    for (const [kind, app, fits] of cases) assert.equal(kindFits(kind, /** @type {string} */ (app)), fits, `${app} in ${kind}`);
    assert.equal(Object.keys(APP_MEETING_KIND).length, 14);
  });

  it("decides how a call is offered", () => {
    const cases = [
      [{ recording: true, front: false, told: false }, true, "recording"],
      [{ recording: false, front: true, told: false }, true, "bar"],
      [{ recording: false, front: false, told: true }, true, "bar"],
      [{ recording: false, front: false, told: false }, false, "bar"],
      [{ recording: false, front: false, told: false }, true, "banner"],
    ];
    for (const [state, micOpen, verdict] of cases) {
      assert.equal(offerVerdict(zoom({ micOpen }), /** @type {any} */ (state)), verdict, JSON.stringify([state, micOpen]));
    }
  });

  it("picks the first call in the native order, unless another one has its microphone open", () => {
    assert.equal(pickCall([teams(), zoom()])?.id, "5151");
    assert.equal(pickCall([teams(), zoom({ micOpen: true })])?.id, "4242");
    assert.equal(pickCall([]), null);
  });

  it("says the meeting's title, or that the application is in a call", () => {
    assert.equal(offerText(zoom(), null), "Zoom looks like it is in a call");
    assert.equal(offerText(zoom(), weekly("zoom", "  Weekly sync ")), "Weekly sync");
    assert.equal(offerText(zoom(), weekly("zoom", "   ")), "Meeting");
  });
});

describe("the tracker", () => {
  /** @returns {{ tracker: ReturnType<typeof offerTracker>, withdrawn: string[] }} */
  const tracked = () => {
    /** @type {string[]} */
    const withdrawn = [];
    return { tracker: offerTracker({ withdraw: (id) => withdrawn.push(id) }), withdrawn };
  };
  const note = { meeting: null, kind: null };

  it("keeps a call through one missed poll and forgets it at the second", () => {
    const { tracker, withdrawn } = tracked();
    tracker.tell("a");
    tracker.settle("a");
    tracker.jot("a", note);
    tracker.poll([]);
    assert.deepEqual([tracker.answered("a"), tracker.told("a"), tracker.note("a")], [true, true, note]);
    tracker.poll(["a"]);
    tracker.poll([]);
    assert.equal(tracker.answered("a"), true, "the miss count starts again once it is back");
    assert.deepEqual(withdrawn, ["a"], "settling a told call took its card down and kept it told");
    assert.equal(tracker.told("a"), true);
    tracker.poll([]);
    assert.deepEqual([tracker.answered("a"), tracker.told("a"), tracker.note("a")], [false, false, undefined]);
    assert.deepEqual(withdrawn, ["a", "a"], "forgetting a told call takes its card down again");
  });

  it("forgets an untold call without taking anything down", () => {
    const { tracker, withdrawn } = tracked();
    tracker.count("b");
    tracker.poll([]);
    tracker.poll([]);
    assert.equal(tracker.counted("b"), false);
    assert.deepEqual(withdrawn, []);
  });

  it("replaces a note only while it is still the caller's placeholder", () => {
    const { tracker } = tracked();
    const mine = { meeting: null, kind: null };
    tracker.jot("a", mine);
    const later = { meeting: null, kind: "zoom" };
    assert.equal(tracker.keep("a", mine, later), true);
    assert.equal(tracker.keep("a", mine, { meeting: null, kind: "teams" }), false);
    assert.equal(tracker.note("a"), later);
  });
});

describe("the poll", () => {
  it("asks the sources, the calendar once per call, the notices and then the offer state, and shows the bar", async () => {
    const t = startLoop();
    await settle();
    assert.deepEqual(t.world.order, ["plugin:capture|list_sources", "calendar", "notice_status", "offer_state"]);
    assert.equal(t.barText(), "Zoom looks like it is in a call");
    assert.deepEqual(t.world.calendar, [["due"]], "the bar takes over from the offers due now");
    await t.nextPoll();
    assert.deepEqual(t.world.order.slice(4), ["plugin:capture|list_sources", "notice_status", "offer_state"]);
    assert.deepEqual(t.world.calendar, [["due"]], "the same call and meeting change nothing");
    assert.equal(t.world.events.filter((e) => e === "call_offer_shown").length, 1);
  });

  it("matches a meeting going on only when its kind fits the application", async () => {
    const fits = startLoop({ meeting: weekly("zoom") });
    await settle();
    assert.equal(fits.barText(), "Weekly sync");
    assert.deepEqual(fits.world.calendar, [["event", "e1"]]);
    resetCallOffers();

    const other = startLoop({ meeting: weekly("teams") });
    await settle();
    assert.equal(other.barText(), "Zoom looks like it is in a call");
  });

  it("hides the bar while the switch is off, forgets the call after the second poll, and offers it again when on", async () => {
    const t = startLoop();
    await settle();
    t.bar.querySelector(/** @type {any} */ ("button.cu-no"))?.dispatchEvent(new window.Event("click"));
    assert.equal(t.barText(), null, "dismissed");
    await t.nextPoll();
    assert.equal(t.barText(), null, "a dismissed call is not offered again while it lasts");

    setOffersOn(false);
    await t.nextPoll();
    assert.equal(t.barText(), null);
    setOffersOn(true);
    await t.nextPoll();
    assert.equal(t.barText(), null, "one poll off is not enough to forget it");
    setOffersOn(false);
    await t.nextPoll();
    await t.nextPoll();
    setOffersOn(true);
    await t.nextPoll();
    assert.equal(t.barText(), "Zoom looks like it is in a call", "forgotten after two polls off, offered again");
  });

  it("lets a poll that was overtaken end without touching the bar", async () => {
    const t = startLoop();
    t.fake.script("offer_state", { hold: true });
    await settle();
    await t.nextPoll();
    assert.equal(t.barText(), "Zoom looks like it is in a call", "the second poll showed it");
    t.fake.release("offer_state", { resolve: { front: false, recording: true } });
    await settle();
    assert.equal(t.barText(), "Zoom looks like it is in a call");
    assert.equal(t.loop.tracker.answered("4242"), false, "the stale answer settled nothing");
  });

  it("ends a poll in flight when a mute answer comes", async () => {
    const t = startLoop();
    t.fake.script("offer_state", { hold: true });
    await settle();
    t.fake.emit("ulvo://card", { id: "4242", action: "mute", app: "Zoom" });
    t.fake.release("offer_state", { resolve: { front: true, recording: false } });
    await settle();
    assert.equal(t.barText(), null);
    assert.deepEqual(mutedApps(), [{ id: "4242", name: "Zoom" }]);
    await t.nextPoll();
    assert.equal(t.barText(), null, "muted");
  });

  it("matches a call once when two polls overlap on the calendar read", async () => {
    const read = held();
    const t = startLoop({ meeting: () => read.promise });
    await settle();
    await t.nextPoll();
    assert.equal(t.barText(), "Zoom looks like it is in a call", "the overlapping poll used the placeholder");
    read.resolve(weekly("other"));
    await settle();
    await t.nextPoll();
    assert.equal(t.world.order.filter((c) => c === "calendar").length, 1);
    assert.equal(t.barText(), "Weekly sync", "the read that placed the placeholder wrote the match");
  });

  it("settles every call while a recording runs and shows no bar", async () => {
    const t = startLoop({ state: { front: false, recording: true } });
    await settle();
    assert.equal(t.barText(), null);
    assert.equal(t.loop.tracker.answered("4242"), true);
    t.world.state = { front: true, recording: false };
    await t.nextPoll();
    assert.equal(t.barText(), null, "the call was answered by the recording");
  });

  it("puts up the card for an open microphone out of sight, once, with the bar beside it", async () => {
    for (const [meeting, title] of [[null, "Meeting detected"], [weekly("zoom"), "Weekly sync"]]) {
      const t = startLoop({ sources: [zoom({ micOpen: true })], state: { front: false, recording: false }, meeting });
      await settle();
      assert.deepEqual(t.commands().filter((c) => c === "withdraw_call_notice" || c === "show_call_card"),
        ["withdraw_call_notice", "show_call_card"]);
      assert.deepEqual(t.fake.invoked("show_call_card")[0].args, { id: "4242", title, appName: "Zoom" });
      assert.equal(t.barText(), meeting ? "Weekly sync" : "Zoom looks like it is in a call");
      await t.nextPoll();
      assert.equal(t.fake.invoked("show_call_card").length, 1, "a told call gets only the bar");
      assert.equal(t.bar.hidden, false);
      resetCallOffers();
    }
  });

  it("reports the first failure of the poll only, and keeps the bar as it was", async () => {
    const t = startLoop();
    await settle();
    t.fake.script("plugin:capture|list_sources", { reject: "list failed" }, { reject: "list failed again" });
    await t.nextPoll();
    await t.nextPoll();
    assert.deepEqual(t.world.reports, [["coming_up", "list failed"]]);
    assert.equal(t.barText(), "Zoom looks like it is in a call");
  });

  it("publishes the bar's height, rounded up, and 0 while hidden", async () => {
    const t = startLoop({ sources: [] });
    await settle();
    const height = () => document.documentElement.style.getPropertyValue("--coming-up-h");
    assert.equal(height(), "0px");
    t.bar.getBoundingClientRect = () => /** @type {DOMRect} */ ({ height: 41.2 });
    t.world.sources = [zoom()];
    await t.nextPoll();
    assert.equal(height(), "42px");
    t.bar.getBoundingClientRect = () => /** @type {DOMRect} */ ({ height: 60 });
    FakeSizeObserver.made[0].callback();
    assert.equal(height(), "60px", "a size change of the bar is followed");
    t.world.sources = [];
    await t.nextPoll();
    assert.equal(height(), "0px");
  });

  it("shows an application's name as text", async () => {
    const t = startLoop({ sources: [zoom({ name: "<img src=x onerror=alert(1)>" })] });
    await settle();
    assert.equal(t.barText(), "<img src=x onerror=alert(1)> looks like it is in a call");
    assert.equal(t.bar.querySelector("img"), null);
  });
});

describe("accepting and opening an offer", () => {
  it("opens the Record screen for a recording that runs already, and starts nothing", async () => {
    const t = startLoop();
    await settle();
    t.world.state = { front: true, recording: true };
    await acceptCallOffer(zoom(), null, "bar");
    assert.deepEqual(t.world.pending, []);
    assert.deepEqual(t.world.screens, ["record:undefined"]);
    assert.equal(t.loop.tracker.answered("4242"), true);
    assert.equal(t.barText(), null);
  });

  it("sets the pending source for the Record screen and clears it after; a double click opens one", async () => {
    const t = startLoop();
    await settle();
    const go = /** @type {HTMLButtonElement} */ (t.bar.querySelector("button.cu-go"));
    go.click();
    go.click();
    await settle();
    assert.deepEqual(t.world.screens, ["record:4242"]);
    assert.deepEqual(t.world.pending, ["4242", null]);
  });

  it("takes the meeting's calendar offer for a matched call", async () => {
    const t = startLoop({ meeting: weekly("zoom") });
    await settle();
    t.world.calendar.length = 0;
    /** @type {HTMLButtonElement} */ (t.bar.querySelector("button.cu-go")).click();
    await settle();
    assert.deepEqual(t.world.calendar, [["event", "e1"], ["take", "e1", "call"]]);
    assert.deepEqual(t.world.screens, ["record:4242"]);
    assert.deepEqual(t.world.pending, ["4242", null]);
  });

  it("opens from outside only for somebody signed in, with the switch on, and for a call that is still on", async () => {
    const cases = [
      { what: "signed out", signedIn: false, on: true, id: "4242", screens: [], settled: false },
      { what: "the switch off", signedIn: true, on: false, id: "4242", screens: [], settled: true },
      { what: "a call that is gone", signedIn: true, on: true, id: "7777", screens: [], settled: false },
      { what: "a call that is on", signedIn: true, on: true, id: "4242", screens: ["record:4242"], settled: true },
    ];
    for (const c of cases) {
      const t = startLoop({ sources: [], signedIn: c.signedIn });
      await settle();
      t.world.sources = [zoom()];
      setOffersOn(c.on);
      await openCallOffer(c.id, "card");
      assert.deepEqual(t.world.screens, c.screens, c.what);
      assert.equal(t.loop.tracker.answered(c.id), c.settled, c.what);
      resetCallOffers();
      setOffersOn(true);
    }
  });
});

describe("the answers from outside", () => {
  it("acts on each of the card's answers, and on none while signed out", async () => {
    const cases = [
      { action: "record", screens: ["record:4242"], bar: false, muted: [] },
      { action: "open", screens: [], bar: true, muted: [] },
      { action: "expire", screens: [], bar: true, muted: [] },
      { action: "settings", screens: ["settings:card"], bar: true, muted: [] },
      { action: "mute", screens: [], bar: false, muted: [{ id: "4242", name: "Zoom" }] },
      { action: "dismiss", screens: [], bar: false, muted: [] },
    ];
    for (const signedIn of [true, false]) {
      for (const c of cases) {
        storage = new MemoryStorage();
        const t = startLoop();
        await settle();
        t.world.signedIn = signedIn;
        t.fake.emit("ulvo://card", { id: "4242", action: c.action, app: "Zoom" });
        await settle();
        const label = `${c.action}${signedIn ? "" : " signed out"}`;
        assert.deepEqual(t.world.screens, signedIn ? c.screens : [], label);
        assert.equal(t.bar.hidden, signedIn ? !c.bar : false, label);
        assert.deepEqual(mutedApps(), signedIn ? c.muted : [], label);
        resetCallOffers();
      }
    }
  });

  it("reports a mute that did not hold every time", async () => {
    storage = new DroppingStorage();
    const t = startLoop();
    await settle();
    for (let i = 0; i < 2; i++) t.fake.emit("ulvo://card", { id: "4242", action: "mute", app: "Zoom" });
    assert.deepEqual(t.world.reports, [["coming_up", "the mute list would not hold"], ["coming_up", "the mute list would not hold"]]);
  });

  it("opens a clicked call notice and a clicked meeting offer, held ones included", async () => {
    const t = startLoop({ early: [["ulvo://offer", "e7"], ["ulvo://notify", "4242"]] });
    await settle();
    assert.deepEqual(t.world.calendar.filter((c) => c[0] === "take"), [["take", "e7", "default"]]);
    assert.deepEqual(t.world.screens, ["record:undefined", "record:4242"], "the meeting offer, then the call notice with its source");
    assert.deepEqual(t.world.pending, ["4242", null]);

    resetCallOffers();
    const u = startLoop();
    await settle();
    assert.equal(u.barText(), "Zoom looks like it is in a call");
    u.fake.emit("ulvo://offer", "e8");
    await settle();
    assert.equal(u.barText(), null, "the meeting offer takes over from the bar");
    assert.equal(u.loop.tracker.answered("4242"), true);
    assert.deepEqual(u.world.calendar.filter((c) => c[0] === "take"), [["take", "e8", "default"]]);
    u.world.signedIn = false;
    u.fake.emit("ulvo://offer", "e9");
    u.fake.emit("ulvo://notify", "4242");
    await settle();
    assert.equal(u.world.calendar.filter((c) => c[0] === "take").length, 1, "nothing while signed out");
  });
});

describe("the settings rows", () => {
  /** The block for this computer as the desktop platform builds it, with what it says. */
  function block() {
    const fake = fakeBridge();
    fake.answer("autostart_status", () => "unsupported");
    fake.answer("plugin:capture|list_devices", () => ({ inputs: [], outputs: [] }));
    const desktop = createDesktopPlatform({
      bridge: fake.bridge,
      storage: () => storage,
      ua: LINUX,
      settings: { apiBase: "", build: "dev" },
      session: { tokenOrNull: () => "tok", saveSession: () => ({ adopted: 0 }) },
      language: () => "en",
      scheduler,
      report: reportError,
      record: recordEvent,
      router: () => null,
      offersRows: { rows: offerRows, onChange: onMutedChange },
    });
    /** @type {[string, boolean | undefined][]} */
    const said = [];
    const built = desktop.hostSettings((text, bad) => said.push([text, bad]));
    const rows = () =>
      [...built.node.querySelectorAll("[data-setting]")].map((r) => [r.getAttribute("data-setting"), r.textContent, r.getAttribute("aria-checked")]);
    return { built, said, rows, row: (/** @type {string} */ key) => /** @type {HTMLButtonElement} */ (built.node.querySelector(`[data-setting="${key}"]`)) };
  }
  const warnings = () => bed.out.lines.filter((l) => l.level === "warn").map((l) => l.text);

  it("flips the switch, and says so when storage does not keep it, reported as the offers' own failure", async () => {
    const b = block();
    await settle();
    b.row("offers").click();
    await settle();
    assert.equal(storage.getItem(SWITCH), "off");
    assert.equal(b.row("offers").getAttribute("aria-checked"), "false");

    storage = new DroppingStorage({ [SWITCH]: "off" });
    b.row("offers").click();
    await settle();
    assert.deepEqual(b.said, [[textOf("settingsFailed"), true]]);
    assert.deepEqual(warnings(), ["[ulvo] settings_offers: localStorage would not hold the offers preference"]);
    b.built.stop();
  });

  it("lists the muted applications in order, and a flip gives one its offers back and takes its row away", async () => {
    storage = new MemoryStorage({ [MUTED]: JSON.stringify([{ id: "5151", name: "Microsoft Teams" }, { id: "4242", name: "Zoom" }]) });
    const b = block();
    await settle();
    assert.deepEqual(b.rows().map((r) => r[0]), ["offers", "offers-Microsoft Teams", "offers-Zoom"]);
    assert.deepEqual(b.rows()[1].slice(1), ["Offer to record for Microsoft Teams", "false"]);
    b.row("offers-Microsoft Teams").click();
    await settle();
    assert.deepEqual(b.rows().map((r) => r[0]), ["offers", "offers-Zoom"]);
    assert.deepEqual(mutedApps(), [{ id: "4242", name: "Zoom" }]);

    storage = new DroppingStorage({ [MUTED]: storage.getItem(MUTED) ?? "" });
    b.row("offers-Zoom").click();
    await settle();
    assert.deepEqual(b.said, [[textOf("settingsFailed"), true]]);
    assert.deepEqual(warnings(), ["[ulvo] settings_offers: localStorage would not hold the mute list"]);
    assert.deepEqual(b.rows().map((r) => r[0]), ["offers", "offers-Zoom"]);
    b.built.stop();
  });
});
