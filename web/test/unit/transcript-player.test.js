import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform } from "../../src/app/page.js";
import { crumbText } from "../../src/diag/trail.js";
import { typedScreen } from "../../src/meeting/typed.js";
import { transcriptAside } from "../../src/transcript/aside.js";
import { transcriptPlayer } from "../../src/transcript/player.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";

/** @type {ReturnType<typeof installFakePage>} */
let page;
let prepared = 0;
/** @type {{ stop: () => void }[]} */
let built = [];

const SEGMENTS_PATH = "GET /v1/recordings/m-sync/segments";

/** m-sync's shape in small: speaker_0 (named), speaker_1 twice in a row, then speaker_2. */
const SEGMENTS = [
  { i: 0, start: 2.4, speaker: "speaker_0", words: [{ t: "Good", s: 2.4 }, { t: "morning", s: 2.9 }] },
  { i: 1, start: 6.1, speaker: "speaker_1", words: [{ t: "So", s: 6.1 }, { t: "first", s: 7.0 }, { t: "the", s: 7.4 }] },
  { i: 2, start: 18, speaker: "speaker_1", words: [{ t: "roadmap", s: 18 }, { t: "now", s: 19.2 }] },
  { i: 3, start: 31.2, speaker: "speaker_2", words: [{ t: "Ivan", s: 31.2 }, { t: "and", s: 31.8 }, { t: "Мария", s: 32.4 }] },
];

const SYNC = Object.freeze({
  id: "m-sync",
  status: "done",
  durationSec: 95,
  speakers: [{ label: "speaker_0", name: "Ana Petrova", source: "user" }],
  transcript: "speaker_0: Good morning\n\nspeaker_1: So first the roadmap now\n\nspeaker_2: Ivan and Мария",
  audioUrl: "https://fake.test/media/m-sync.wav?sig=secret-1",
  invitees: ["Мария Колева"],
  mine: true,
});

/**
 * An audio element that plays nothing: the test moves its clock and fires its events. `refuse` makes play()
 * reject with that failure.
 * @param {{ refuse?: unknown, duration?: number }} [options]
 */
function fakeAudio({ refuse = null, duration = Number.NaN } = {}) {
  const node = /** @type {HTMLAudioElement} */ (document.createElement("audio"));
  const state = { currentTime: 0, paused: true, duration, error: /** @type {{ code: number } | null} */ (null), loads: 0, plays: 0 };
  /** @type {Map<string, Set<() => void>>} */
  const listeners = new Map();
  const emit = (/** @type {string} */ type) => {
    for (const fn of [...(listeners.get(type) ?? [])]) fn();
  };
  Object.defineProperties(node, {
    currentTime: {
      get: () => state.currentTime,
      set: (value) => {
        state.currentTime = value;
      },
    },
    paused: { get: () => state.paused },
    duration: { get: () => state.duration },
    error: { get: () => state.error },
    play: {
      value: () => {
        state.plays += 1;
        if (refuse) return Promise.reject(refuse);
        if (state.paused) {
          state.paused = false;
          emit("play");
        }
        return Promise.resolve();
      },
    },
    pause: {
      value: () => {
        if (state.paused) return;
        state.paused = true;
        emit("pause");
      },
    },
    load: {
      value: () => {
        state.loads += 1;
      },
    },
    addEventListener: {
      value: (/** @type {string} */ type, /** @type {() => void} */ fn) => {
        if (!listeners.has(type)) listeners.set(type, new Set());
        listeners.get(type)?.add(fn);
      },
    },
    removeEventListener: {
      value: (/** @type {string} */ type, /** @type {() => void} */ fn) => {
        listeners.get(type)?.delete(fn);
      },
    },
  });
  return {
    node,
    state,
    emit,
    /** @returns {number} listeners still attached */
    listening: () => [...listeners.values()].reduce((n, set) => n + set.size, 0),
    /** Plays on to `seconds`, as the element's clock would. @param {number} seconds */
    reach(seconds) {
      state.currentTime = seconds;
      emit("timeupdate");
    },
    /** @param {number} code */
    fail(code) {
      state.error = { code };
      emit("error");
    },
  };
}

/** The window's wheel and touch listeners, counted as the player adds and removes them. */
function windowListeners() {
  const win = /** @type {any} */ (globalThis.window);
  const add = win.addEventListener;
  const remove = win.removeEventListener;
  /** @type {Map<string, number>} */
  const count = new Map();
  win.addEventListener = (/** @type {string} */ type, /** @type {any} */ fn, /** @type {any} */ options) => {
    count.set(type, (count.get(type) ?? 0) + 1);
    add.call(win, type, fn, options);
  };
  win.removeEventListener = (/** @type {string} */ type, /** @type {any} */ fn, /** @type {any} */ options) => {
    count.set(type, (count.get(type) ?? 0) - 1);
    remove.call(win, type, fn, options);
  };
  return {
    /** @param {string} type */
    of: (type) => count.get(type) ?? 0,
    restore() {
      win.addEventListener = add;
      win.removeEventListener = remove;
    },
  };
}

/**
 * Builds a player of `meeting` with a fake element and a fresh "speakers" field showing the meeting's names.
 * @param {{ meeting?: any, startAt?: number | null, canEdit?: boolean, audio?: ReturnType<typeof fakeAudio>,
 *           field?: import("../../src/meeting/typed.js").TypedField }} [options]
 */
function build({ meeting = SYNC, startAt = null, canEdit = true, audio = fakeAudio(), field } = {}) {
  const speakers = field ?? typedScreen(["speakers"]).field("speakers");
  if (!field) speakers.serverSaid(meeting.speakers, 0);
  let drawn = 0;
  /** @type {any[][]} */
  const named = [];
  const player = transcriptPlayer(
    meeting,
    { startAt, onDrawn: () => (drawn += 1), speakers, onNames: (list) => named.push(list), canEdit },
    { makeAudio: () => audio.node },
  );
  built.push(player);
  document.body.append(player.node);
  const q = (/** @type {string} */ selector) => /** @type {HTMLElement | null} */ (player.node.querySelector(selector));
  const all = (/** @type {string} */ selector) => /** @type {HTMLElement[]} */ ([...player.node.querySelectorAll(selector)]);
  return {
    player,
    audio,
    speakers,
    named,
    drawn: () => drawn,
    q,
    all,
    /** @returns {string | null} the lit word */
    lit: () => q(".w.on")?.textContent ?? null,
    /** @returns {number} the place of the lit turn, or -1 */
    litTurn: () => all(".turn").findIndex((t) => t.classList.contains("on")),
    /** @param {string} text */
    word: (text) => {
      const found = all(".w").find((w) => w.textContent === text);
      assert.ok(found, "no word " + text);
      return /** @type {HTMLElement} */ (found);
    },
  };
}

/** @param {string} prefix */
const reports = (prefix) => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + prefix));

const bed = pageBed({
  start: Date.UTC(2026, 2, 28, 23, 30, 0),
  teardown: () => {
    for (const one of built) one.stop();
  },
});
beforeEach(() => {
  page = installFakePage();
  page.service.on(SEGMENTS_PATH, () => ({ segments: structuredClone(SEGMENTS), speakers: structuredClone(SYNC.speakers), durationSec: 95 }));
  prepared = 0;
  keepPlatform({
    preparePlayback: async () => {
      prepared += 1;
    },
    textOut: { copy: async () => {} },
  });
  built = [];
});

describe("the player's layout", () => {
  it("loads the audio and the segments, then draws one turn per segment and one who per change of speaker", async () => {
    const answer = held();
    page.service.on(SEGMENTS_PATH, () => answer.promise);
    const p = build();
    assert.equal(p.audio.node.preload, "metadata");
    assert.equal(p.audio.node.getAttribute("src"), SYNC.audioUrl);
    assert.equal(prepared, 1);
    assert.equal(p.q(".turns")?.textContent, "Loading transcript…");
    assert.equal(p.drawn(), 0);

    const buttons = p.all(".play-bar > .transport > .tbtn");
    assert.deepEqual(
      buttons.map((b) => [b.className, b.getAttribute("aria-label"), b.textContent]),
      [
        ["tbtn", "Back 15 seconds", "15"],
        ["tbtn play-btn", "Play", "▶"],
        ["tbtn", "Forward 15 seconds", "15"],
      ],
    );
    const scrub = /** @type {HTMLInputElement} */ (p.q(".play-bar > .axis > input.scrub"));
    assert.deepEqual([scrub.type, scrub.min, scrub.step, scrub.value, scrub.getAttribute("aria-label")], ["range", "0", "0.1", "0", "Position"]);
    assert.equal(p.q(".axis-ends")?.textContent, "00:00" + "01:35");
    const failed = /** @type {HTMLElement} */ (p.q(".bad.play-err"));
    assert.equal(failed.hidden, true);
    assert.equal(failed.textContent, "This recording cannot be played.");
    assert.equal(failed.previousElementSibling, p.q(".turns"));

    answer.resolve({ segments: structuredClone(SEGMENTS), speakers: structuredClone(SYNC.speakers), durationSec: 96 });
    await settle();
    assert.equal(p.drawn(), 1);
    const turns = p.all(".turns > p.turn.seek");
    assert.deepEqual(
      turns.map((t) => t.dataset.at),
      ["2.4", "6.1", "18", "31.2"],
    );
    assert.deepEqual(
      turns.map((t) => t.querySelector(".who")?.textContent ?? null),
      ["Ana Petrova", "Speaker 2", null, "Speaker 3"],
    );
    const first = turns[1];
    assert.equal(first.querySelector(".who")?.getAttribute("aria-label"), "Speaker 2 — Who is speaking?");
    assert.equal(first.querySelector(".at-chip.on")?.textContent, "00:06");
    assert.equal(first.textContent, "Speaker 2" + "00:06" + "So first the ");
    assert.deepEqual(
      [...first.querySelectorAll(".w")].map((w) => [w.textContent, /** @type {HTMLElement} */ (w).dataset.at]),
      [
        ["So", "6.1"],
        ["first", "7"],
        ["the", "7.4"],
      ],
    );
    // The element has no length yet: the answer's stands in.
    assert.equal(scrub.max, "96");
    assert.equal(p.q(".axis-total")?.textContent, "01:36");
    // Search marks stay out of the controls and the speaker buttons.
    for (const chrome of [p.q(".play-bar"), p.q(".transport"), p.q(".axis"), ...p.all(".who")]) {
      assert.ok(chrome?.hasAttribute("data-chrome"), chrome?.className);
    }
  });

  it("gives a who button the right to name the speaker only with a label and the right to edit", async () => {
    const meeting = {
      ...SYNC,
      speakers: [],
      transcript: "x",
    };
    /** @type {[boolean, string, { disabled: boolean, label: string | null, text: string }][]} */
    const table = [
      [true, "speaker_4", { disabled: false, label: "Speaker 5 — Who is speaking?", text: "Speaker 5" }],
      [false, "speaker_4", { disabled: true, label: null, text: "Speaker 5" }],
      [true, "", { disabled: false, label: null, text: "Speaker" }],
      [false, "", { disabled: false, label: null, text: "Speaker" }],
    ];
    for (const [canEdit, label, expected] of table) {
      page.service.on(SEGMENTS_PATH, () => ({ segments: [{ i: 0, start: 1, speaker: label, words: [{ t: "hi", s: 1 }] }], speakers: [] }));
      const p = build({ meeting, canEdit });
      await settle();
      const who = /** @type {HTMLButtonElement} */ (p.q(".turn .who"));
      assert.deepEqual({ disabled: who.disabled, label: who.getAttribute("aria-label"), text: who.textContent }, expected, canEdit + " " + label);
      // A plain button does not reach the turn either: only a click on the paragraph itself seeks.
      who.click();
      assert.equal(p.audio.state.plays, 0);
    }
  });

  it("opens the naming field in place of a turn's who button, and the click does not seek", async () => {
    const p = build();
    await settle();
    const who = /** @type {HTMLElement} */ (p.all(".who")[1]);
    const turn = /** @type {HTMLElement} */ (who.parentElement);
    who.click();
    assert.ok(turn.querySelector(".who-pick"), "the pick stands in the turn");
    assert.equal(who.isConnected, false);
    assert.equal(p.audio.state.currentTime, 0);
    assert.equal(p.audio.state.plays, 0);
  });
});

describe("seeking and the word being heard", () => {
  it("seeks to max(0, seconds), plays only when asked, and lights the word that starts at or before the position", async () => {
    const p = build();
    await settle();
    /** @type {[number, boolean, number, boolean, string | null, number][]} */
    const table = [
      // seconds, play, currentTime after, playing after, lit word, lit turn
      [-5, false, 0, false, null, -1],
      [2.3, false, 2.3, false, null, -1],
      [2.4, false, 2.4, false, "Good", 0],
      [7.0, false, 7.0, false, "first", 1],
      [18.5, true, 18.5, true, "roadmap", 2],
      [40, true, 40, true, "Мария", 3],
      [1, false, 1, true, null, -1],
    ];
    for (const [seconds, play, at, playing, word, turn] of table) {
      assert.equal(p.player.seek(seconds, play), true);
      assert.equal(p.audio.state.currentTime, at, "at " + seconds);
      assert.equal(!p.audio.state.paused, playing, "playing at " + seconds);
      assert.equal(p.lit(), word, "word at " + seconds);
      assert.equal(p.litTurn(), turn, "turn at " + seconds);
      assert.equal(/** @type {HTMLInputElement} */ (p.q(".scrub")).value, String(at));
    }
    // Playing on: each time update draws the position.
    p.audio.reach(19.3);
    assert.equal(p.lit(), "now");
    assert.equal(p.q(".axis-now")?.textContent, "00:19");
  });

  it("steps 15 s back and forward without playing or pausing: back from 7 s lands on 0 with no word lit", async () => {
    const p = build();
    await settle();
    const [back, , forward] = p.all(".tbtn");
    p.player.seek(7.0, false);
    back.click();
    assert.equal(p.audio.state.currentTime, 0);
    assert.equal(p.lit(), null);
    assert.equal(p.audio.state.paused, true);
    p.player.seek(7.0, true);
    forward.click();
    assert.equal(p.audio.state.currentTime, 22);
    assert.equal(p.lit(), "now");
    assert.equal(p.audio.state.paused, false);
    assert.match(crumbText(), /playback_skipped by=-15 at=0/);
    assert.match(crumbText(), /playback_skipped by=15 at=22/);
  });

  it("plays from a word, a time chip and the paragraph itself", async () => {
    const p = build();
    await settle();
    p.word("Ivan").click();
    assert.deepEqual([p.audio.state.currentTime, p.audio.state.paused, p.lit()], [31.2, false, "Ivan"]);
    assert.match(crumbText(), /playback_word_seeked at=31/);
    p.audio.node.pause();
    /** @type {HTMLElement} */ (p.all(".turn")[1].querySelector(".at-chip")).click();
    assert.deepEqual([p.audio.state.currentTime, p.audio.state.paused], [6.1, false]);
    p.audio.node.pause();
    p.all(".turn")[2].click();
    assert.deepEqual([p.audio.state.currentTime, p.audio.state.paused, p.lit()], [18, false, "roadmap"]);
  });

  it("stops following on a wheel or a touch move in the window, and follows again on the next seek", async () => {
    for (const type of ["wheel", "touchmove"]) {
      const p = build();
      await settle();
      /** @type {number[]} */
      const scrolled = [];
      p.all(".turn").forEach((turn, place) => {
        turn.scrollIntoView = () => scrolled.push(place);
      });
      p.player.seek(6.5, true);
      assert.deepEqual(scrolled, [1]);
      window.dispatchEvent(new window.Event(type));
      p.audio.reach(18.2);
      assert.equal(p.litTurn(), 2, "the light moves on");
      assert.deepEqual(scrolled, [1], "but the view stays after a " + type);
      p.player.seek(31.5, false);
      assert.deepEqual(scrolled, [1, 3]);
      // A word of the same turn scrolls nothing.
      p.audio.reach(32.5);
      assert.deepEqual(scrolled, [1, 3]);
      p.player.stop();
    }
  });

  it("draws a held scrub's position without moving the audio, and seeks there and follows again when let go", async () => {
    const p = build();
    await settle();
    const scrub = /** @type {HTMLInputElement} */ (p.q(".scrub"));
    /** @type {number[]} */
    const scrolled = [];
    p.all(".turn").forEach((turn, place) => {
      turn.scrollIntoView = () => scrolled.push(place);
    });
    p.player.seek(2.5, true);
    window.dispatchEvent(new window.Event("wheel"));
    scrub.value = "31.5";
    scrub.dispatchEvent(new window.Event("input"));
    assert.equal(p.audio.state.currentTime, 2.5);
    assert.equal(p.q(".axis-now")?.textContent, "00:31");
    assert.equal(p.lit(), "Ivan");
    // While held, the playing audio leaves the scrub and the times where the finger is.
    p.audio.reach(3);
    assert.equal(scrub.value, "31.5");
    assert.equal(p.q(".axis-now")?.textContent, "00:31");
    scrub.value = "18.4";
    scrub.dispatchEvent(new window.Event("input"));
    scrub.dispatchEvent(new window.Event("change"));
    assert.deepEqual([p.audio.state.currentTime, p.audio.state.paused, p.lit()], [18.4, false, "roadmap"]);
    assert.deepEqual(scrolled, [0], "nothing followed while the wheel had turned it off");
    p.audio.reach(19.5);
    assert.equal(scrub.value, "19.5");
    p.audio.reach(31.3);
    assert.deepEqual(scrolled, [0, 3], "following is on again after the release");
  });

  it("takes the element's length when it is finite, else the meeting's", async () => {
    /** @type {[number, string, string][]} */
    const table = [
      [120.4, "120.4", "02:00"],
      [Number.POSITIVE_INFINITY, "95", "01:35"],
      [Number.NaN, "95", "01:35"],
    ];
    for (const [duration, max, total] of table) {
      const p = build();
      await settle();
      p.audio.state.duration = duration;
      p.audio.emit("durationchange");
      assert.equal(/** @type {HTMLInputElement} */ (p.q(".scrub")).max, max, String(duration));
      assert.equal(p.q(".axis-total")?.textContent, total);
    }
    const p = build({ meeting: { ...SYNC, durationSec: undefined } });
    await settle();
    p.audio.emit("loadedmetadata");
    assert.equal(/** @type {HTMLInputElement} */ (p.q(".scrub")).max, "0");
  });

  it("with startAt seeks there and plays once the turns are drawn", async () => {
    const p = build({ startAt: 31.4 });
    assert.equal(p.audio.state.plays, 0);
    await settle();
    assert.deepEqual([p.audio.state.currentTime, p.audio.state.paused, p.lit(), p.drawn()], [31.4, false, "Ivan", 1]);
  });
});

describe("the play button", () => {
  it("plays and pauses, and follows the element's own play and pause", async () => {
    const p = build();
    await settle();
    const button = /** @type {HTMLElement} */ (p.q(".play-btn"));
    button.click();
    assert.deepEqual([p.audio.state.paused, button.textContent, button.getAttribute("aria-label")], [false, "❚❚", "Pause"]);
    assert.match(crumbText(), /playback_started at=0/);
    button.click();
    assert.deepEqual([p.audio.state.paused, button.textContent, button.getAttribute("aria-label")], [true, "▶", "Play"]);
    p.audio.state.paused = false;
    p.audio.emit("play");
    assert.equal(button.textContent, "❚❚");
    p.audio.state.paused = true;
    p.audio.emit("pause");
    assert.equal(button.textContent, "▶");
  });

  it("reports a refused play once per audio address, never with the address, and shows the error line each time", async () => {
    const refusal = Object.assign(new Error("play() failed because the user didn't interact"), { name: "NotAllowedError" });
    const meeting = { ...SYNC, audioUrl: "https://fake.test/media/refused.wav?sig=secret-2" };
    const p = build({ meeting, audio: fakeAudio({ refuse: refusal }) });
    await settle();
    const button = /** @type {HTMLElement} */ (p.q(".play-btn"));
    button.click();
    await settle();
    button.click();
    await settle();
    assert.equal(p.audio.state.plays, 2);
    assert.deepEqual(
      reports("playback").map((l) => l.text),
      ["[ulvo] playback: play refused NotAllowedError"],
    );
    assert.equal(/** @type {HTMLElement} */ (p.q(".play-err")).hidden, false);
    // A seek that plays ignores a refusal: no report, and nothing shown.
    const quiet = build({ meeting: { ...SYNC, audioUrl: "https://fake.test/media/quiet.wav" }, audio: fakeAudio({ refuse: refusal }) });
    await settle();
    quiet.player.seek(10, true);
    await settle();
    assert.equal(reports("playback").length, 1);
    assert.equal(/** @type {HTMLElement} */ (quiet.q(".play-err")).hidden, true);

    // The same address in a new player, failing on its own, is not reported again.
    const again = build({ meeting });
    await settle();
    again.audio.fail(4);
    assert.equal(reports("playback").length, 1);
    assert.equal(/** @type {HTMLElement} */ (again.q(".play-err")).hidden, false);
    for (const line of bed.out.lines) assert.ok(!line.text.includes("secret"), line.text);
  });

  it("reports an element error as its code, and a refusal after it adds nothing", async () => {
    const meeting = { ...SYNC, audioUrl: "https://fake.test/media/gone.wav?sig=secret-3" };
    const refusal = Object.assign(new Error("no supported sources"), { name: "NotSupportedError" });
    const p = build({ meeting, audio: fakeAudio({ refuse: refusal }) });
    await settle();
    p.audio.fail(4);
    /** @type {HTMLElement} */ (p.q(".play-btn")).click();
    await settle();
    assert.deepEqual(
      reports("playback").map((l) => l.text),
      ["[ulvo] playback: media error 4"],
    );
    assert.equal(/** @type {HTMLElement} */ (p.q(".play-err")).hidden, false);
  });

  it("keeps the marks of 50 addresses: the 51st pushes out the first", async () => {
    const address = (/** @type {number} */ n) => "https://fake.test/media/kept-" + n + ".wav";
    const failOn = async (/** @type {number} */ n) => {
      const p = build({ meeting: { ...SYNC, audioUrl: address(n) } });
      p.audio.fail(2);
      p.player.stop();
    };
    for (let n = 0; n <= 50; n += 1) await failOn(n);
    assert.equal(reports("playback").length, 51);
    await failOn(50);
    assert.equal(reports("playback").length, 51, "the newest is still known");
    await failOn(0);
    assert.equal(reports("playback").length, 52, "the first was forgotten");
    // Taking the first back in pushed out the next oldest, and no other.
    await failOn(2);
    assert.equal(reports("playback").length, 52);
    await failOn(1);
    assert.equal(reports("playback").length, 53);
  });
});

describe("stopping", () => {
  it("pauses, removes the source, resets the element and drops every listener", async () => {
    const listeners = windowListeners();
    try {
      const p = build();
      await settle();
      assert.equal(listeners.of("wheel"), 1);
      assert.equal(listeners.of("touchmove"), 1);
      assert.ok(p.audio.listening() > 0);
      p.player.seek(20, true);
      p.player.stop();
      assert.equal(p.audio.state.paused, true);
      assert.equal(p.audio.node.hasAttribute("src"), false);
      assert.equal(p.audio.state.loads, 1);
      assert.equal(p.audio.listening(), 0);
      assert.equal(listeners.of("wheel"), 0);
      assert.equal(listeners.of("touchmove"), 0);
      assert.equal(p.player.seek(5, true), false);
      assert.equal(p.audio.state.currentTime, 20);
      p.player.stop();
      assert.equal(p.audio.state.loads, 1, "a second stop does nothing");
    } finally {
      listeners.restore();
    }
  });

  it("drops a segments answer that comes after the stop, whether it brings segments or fails", async () => {
    for (const outcome of ["answer", "failure"]) {
      const answer = held();
      page.service.on(SEGMENTS_PATH, () => answer.promise);
      const p = build({ startAt: 10 });
      p.player.stop();
      if (outcome === "answer") {
        answer.resolve({ segments: structuredClone(SEGMENTS), speakers: [{ label: "speaker_1", name: "Ivo Ivanov", source: "user" }] });
      } else {
        answer.reject(new ApiError("busy", 500));
      }
      await settle();
      assert.equal(p.q(".turns")?.textContent, "Loading transcript…", outcome);
      assert.deepEqual([p.drawn(), p.named.length, p.audio.state.plays], [0, 0, 0], outcome);
      assert.deepEqual(p.speakers.showing(), SYNC.speakers, "the field never heard the late answer");
    }
  });
});

describe("without segments", () => {
  it("shows the plain turns when there is a transcript, else no text, and still plays from startAt", async () => {
    /** @type {[string, () => any, any, string[], string | null][]} */
    const table = [
      ["no segments", () => ({ segments: [], speakers: SYNC.speakers, durationSec: 95 }), SYNC, ["Ana PetrovaGood morning", "Speaker 2So first the roadmap now", "Speaker 3Ivan and Мария"], null],
      ["a failed request", () => Promise.reject(new ApiError("not found", 404)), SYNC, ["Ana PetrovaGood morning", "Speaker 2So first the roadmap now", "Speaker 3Ivan and Мария"], null],
      ["no segments and no transcript", () => ({ segments: [], speakers: [] }), { ...SYNC, transcript: "  " }, [], "No transcript yet."],
    ];
    for (const [name, answer, meeting, turns, muted] of table) {
      page.service.on(SEGMENTS_PATH, answer);
      const p = build({ meeting, startAt: 12 });
      await settle();
      assert.deepEqual(
        p.all(".turns > .turn").map((t) => t.textContent),
        turns,
        name,
      );
      assert.equal(p.all(".turn.seek").length, 0, name);
      assert.equal(p.q(".turns > .muted")?.textContent ?? null, muted, name);
      assert.equal(p.drawn(), 1, name);
      assert.deepEqual([p.audio.state.currentTime, p.audio.state.paused], [12, false], name);
    }
    assert.equal(reports("").length, 0, "a missing transcript is nothing to report");
  });

  it("draws the plain turns again with new names", async () => {
    page.service.on(SEGMENTS_PATH, () => ({ segments: [], speakers: SYNC.speakers }));
    const p = build();
    await settle();
    p.player.setNames([...SYNC.speakers, { label: "speaker_1", name: "Ivan Georgiev", source: "user" }]);
    assert.deepEqual(
      p.all(".turn .who").map((w) => w.textContent),
      ["Ana Petrova", "Ivan Georgiev", "Speaker 3"],
    );
    assert.equal(p.drawn(), 2, "search marks go back on");
  });
});

describe("speaker names", () => {
  it("hands the answer's names to the screen when the field shows them, and names the turns from the field", async () => {
    const list = [...SYNC.speakers, { label: "speaker_1", name: "Ivo Ivanov", source: "user" }];
    page.service.on(SEGMENTS_PATH, () => ({ segments: structuredClone(SEGMENTS), speakers: structuredClone(list) }));
    const p = build();
    await settle();
    assert.deepEqual(p.named, [list]);
    assert.deepEqual(
      p.all(".who").map((w) => w.textContent),
      ["Ana Petrova", "Ivo Ivanov", "Speaker 3"],
    );
  });

  it("keeps a name the user gave after the segments were asked for", async () => {
    const answer = held();
    page.service.on(SEGMENTS_PATH, () => answer.promise);
    const speakers = typedScreen(["speakers"]).field("speakers");
    speakers.serverSaid(SYNC.speakers, 0);
    const p = build({ field: speakers });
    // The user names speaker_2 while the segments are on their way, and the save lands first.
    const mine = [...SYNC.speakers, { label: "speaker_2", name: "Мария Колева", source: "user" }];
    const ticket = speakers.sent();
    speakers.shows(mine);
    speakers.landed(ticket, mine);
    p.player.setNames(mine);
    answer.resolve({ segments: structuredClone(SEGMENTS), speakers: structuredClone(SYNC.speakers) });
    await settle();
    assert.deepEqual(p.named, []);
    assert.deepEqual(
      p.all(".who").map((w) => w.textContent),
      ["Ana Petrova", "Speaker 2", "Мария Колева"],
    );
  });

  it("renames the who buttons without drawing the words again", async () => {
    const p = build();
    await settle();
    const word = p.word("first");
    p.player.seek(7.2, false);
    p.player.setNames([{ label: "speaker_1", name: "Ivan Georgiev", source: "user" }]);
    assert.deepEqual(
      p.all(".who").map((w) => [w.textContent, w.getAttribute("aria-label")]),
      [
        ["Speaker 1", "Speaker 1 — Who is speaking?"],
        ["Ivan Georgiev", "Ivan Georgiev — Who is speaking?"],
        ["Speaker 3", "Speaker 3 — Who is speaking?"],
      ],
    );
    assert.equal(p.word("first"), word);
    assert.equal(p.lit(), "first");
    assert.equal(p.drawn(), 1);
  });
});

describe("the transcript aside", () => {
  /** @param {any} meeting @param {ReturnType<typeof fakeAudio>} [audio] */
  const aside = (meeting, audio = fakeAudio()) => {
    let shown = meeting;
    let drawn = 0;
    const speakers = typedScreen(["speakers"]).field("speakers");
    speakers.serverSaid(meeting.speakers, 0);
    const made = transcriptAside(
      { onDrawn: () => (drawn += 1), speakers, onNames: () => {}, canEdit: true, meeting: () => shown },
      { makeAudio: () => audio.node },
    );
    built.push(made);
    return {
      made,
      audio,
      drawn: () => drawn,
      /** @param {any} next */
      show(next) {
        shown = next;
        made.update(next);
      },
    };
  };

  it("holds a player for a meeting with audio, and hands it the names of an update", async () => {
    const a = aside(SYNC);
    await settle();
    const row = /** @type {HTMLElement} */ (a.made.node.querySelector(".detail-aside-row"));
    assert.ok(row.hasAttribute("data-chrome"));
    assert.equal(row.querySelector(".detail-aside-name")?.textContent, "Transcript");
    assert.ok(row.querySelector(".tab-actions .take-out-row"));
    assert.ok(a.made.body.querySelector(".player .turn.seek"));
    const player = a.made.body.firstElementChild;
    a.show({ ...SYNC, speakers: [{ label: "speaker_2", name: "Мария Колева", source: "user" }] });
    assert.equal(a.made.body.firstElementChild, player, "the player stays");
    assert.deepEqual(
      [...a.made.body.querySelectorAll(".who")].map((w) => w.textContent),
      ["Speaker 1", "Speaker 2", "Мария Колева"],
    );
    assert.equal(a.made.playing(), false);
    assert.equal(a.made.seek(65, true), true);
    assert.deepEqual([a.audio.state.currentTime, a.made.playing()], [65, true]);
    a.made.stop();
    assert.equal(a.made.playing(), false);
    assert.equal(a.audio.node.hasAttribute("src"), false);
  });

  it("holds plain turns without audio, draws them again on an update, and cannot seek", async () => {
    const plain = { ...SYNC, audioUrl: undefined };
    const a = aside(plain);
    await settle();
    assert.equal(page.service.count(SEGMENTS_PATH), 0);
    assert.deepEqual(
      [...a.made.body.querySelectorAll(".turn")].map((t) => t.textContent),
      ["Ana PetrovaGood morning", "Speaker 2So first the roadmap now", "Speaker 3Ivan and Мария"],
    );
    a.show({ ...plain, speakers: [], transcript: "speaker_1: Later" });
    assert.deepEqual(
      [...a.made.body.querySelectorAll(".turn")].map((t) => t.textContent),
      ["Speaker 2Later"],
    );
    assert.equal(a.drawn(), 2);
    assert.equal(a.made.seek(10, true), false);
  });
});
